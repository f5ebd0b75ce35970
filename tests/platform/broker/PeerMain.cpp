// A module for the broker's process tests: registers with hvod, answers a
// table of command ids and records every call (with whether it ran on the
// main thread) as one line in a file.
//
//   hvo_test_peer --record FILE [--id N]
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include <clocale>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "HubSocket.h"
#include "AppProtRecords.h"
#include "HVOCommBroker.h"
#include "ModuleIds.h"
#include "PeerCommands.h"
#include "ReportRecords.h"

FILE* logFilePtr = nullptr;
int traceInited = 0;

namespace {

const char* kSocket = kHvoSocketPath;
// Set by main before the broker starts any thread. record compares each caller against it, which
// lets the tests tell calls on the main thread (main=1) from calls on other threads (main=0).
std::thread::id g_mainThread;
// Opened by main in append mode. It is never closed, so every line must be flushed as it is
// written.
FILE* g_record = nullptr;
// Handlers can run on several threads at once. This lock keeps each line whole and the lines in
// the order they were written.
std::mutex g_recordMutex;
// Set from getInstance in main before start, and read by the handlers and onTerm. None of them may
// run before main has set it.
HVO::HVOCommBroker* g_broker = nullptr;

// Appends the thread tag and a newline, then flushes. A test can read the file while the peer
// still runs, and lines written before _exit are already on disk. For example, record("health") on
// a dispatcher writes "health main=0".
void record(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::fprintf(g_record, "%s main=%d\n", line.c_str(), std::this_thread::get_id() == g_mainThread ? 1 : 0);
    std::fflush(g_record);
}

// Copies the request's basic data into the reply so the broker can pair the reply with the
// request. A null text leaves the reply without any payload, and status defaults to true.
void answerWith(HVO::CommandData& command, const std::wstring* text, bool status = true)
{
    HVO::CommandResult reply;
    reply.setBasicCommandData(command);
    reply.setCommandStatus(status);
    if (text != nullptr)
        HVO::PayloadAccess::setOutputText(reply, *text);
    g_broker->sendCommandResponse(reply);
}

class Peer : public HVO::CommandInterface, public HVO::HealthCheckInterface {
public:
    // Every call is recorded before the switch, so even commands that throw, refuse or never
    // answer leave a line. Ids not in the table return true and send no reply.
    bool handleCommand(HVO::CommandData& command) override
    {
        int id = command.getCommandId();
        // A sender with no module id shows as -1 here. The tests look for lines such as "command 6
        // from -1 main=0".
        record("command " + std::to_string(id) + " from " + std::to_string(command.getBrokerWord2()));
        switch (id) {
        case peercmd::GET_PREFS: {
            AppProtection::AppProtPrefsData p;
            p.setPromptTimeout(60);
            p.setUnknownAppAction(3);
            p.setAllowAppleSignedBinaries(false);
            p.setEnableAppProtection(true);
            p.setCustomNetworkAction(true);
            HVO::CommandResult reply;
            reply.setBasicCommandData(command);
            reply.setCustomData(p);
            g_broker->sendCommandResponse(reply);
            return true;
        }
        case peercmd::ECHO: {
            // The input is copied into a local, so the pointer handed to answerWith stays valid
            // for the whole call.
            const std::wstring echo = HVO::PayloadAccess::inputText(command);
            // A command that carries no input gets a reply with no payload, not an empty text. The
            // test of a reply without payload relies on this.
            answerWith(command, HVO::PayloadAccess::hasInput(command) ? &echo : nullptr);
            return true;
        }
        // No reply at all, so a waiting sender can only end at its own time-out.
        case peercmd::SILENT:
            return true;
        case peercmd::THROW:
            // The exception leaves the handler. The tests expect the broker to write "threw:
            // handler failed" to the peer's standard error and to send a failure reply.
            throw std::runtime_error("handler failed");
        case peercmd::REFUSE:
            return false;
        // The line "answering" is recorded before the reply goes out. A reply that the sender sees
        // with no such line yet was not sent by the peer.
        case peercmd::LATE_3S:
            std::this_thread::sleep_for(std::chrono::seconds(3));
            record("answering " + std::to_string(id));
            answerWith(command, nullptr);
            return true;
        case peercmd::LATE_1500MS:
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            record("answering " + std::to_string(id));
            answerWith(command, nullptr);
            return true;
        case peercmd::EXIT:
            // _exit skips the flushing that exit does, so every stdio stream is flushed first. The
            // process then ends without replying to this command.
            std::fflush(nullptr);
            _exit(0);
        case peercmd::TWICE:
            // Two replies to one command: true first, then false. Only the first can match the
            // request, so the tests expect the hub to log the second as unmatched.
            answerWith(command, nullptr);
            answerWith(command, nullptr, false);
            return true;
        case peercmd::SEND_ALERT: {
            sockaddr_in addr;
            std::memset(&addr, 0, sizeof addr);
            addr.sin_port = 8080;
            addr.sin_addr.s_addr = 117571776;
            AppProtection::AppProtAlert alert("/opt/x/\xc3\xa9", AppProtection::EXEC_ACTION, addr,
                                              AppProtection::NW_TCP);
            alert.setTimeout(60);
            alert.setCookie(77);
            ReporterData rep;
            rep.setHvkId(3);
            rep.setAlertType(ALERT_TYPE_ALERT);
            rep.setAlertCustomData(alert);
            // This command goes to the reporter module. handleCommandResponse recognizes its reply
            // by this same id, 60001.
            HVO::CommandData alertCommand(60001, REPORTER_HVK_ID, false);
            alertCommand.setCustomData(rep);
            auto before = std::chrono::steady_clock::now();
            // There is no result object and the call does not wait, so it returns even when the
            // reporter cannot answer. The elapsed time is recorded so the test can see this.
            g_broker->sendCommand(alertCommand, nullptr, false, 45);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
            record("alert sent in " + std::to_string(ms.count()) + " ms");
            answerWith(command, nullptr);
            return true;
        }
        case peercmd::READ_STRINGS: {
            std::vector<std::wstring> strings;
            bool read = true;
            // A payload that cannot be read as a vector of wide strings is recorded as "refused "
            // plus the archive error, and the reply carries status false. The large-payload test
            // expects "refused input stream error".
            try {
                command.getCustomData(strings);
            } catch (const boost::archive::archive_exception& e) {
                record(std::string("refused ") + e.what());
                read = false;
            }
            answerWith(command, nullptr, read);
            return true;
        }
        default:
            return true;
        }
    }

    // Receives the replies to this peer's own sends that had no result object, such as the alert's
    // reply. Only a 60001 reply that has both status and completed set is opened up to show the
    // alert's answer.
    void handleCommandResponse(HVO::CommandResult& result) override
    {
        auto h = result.getBasicCommandData();
        std::string line = "response " + std::to_string(h.getCommandId()) + " status " +
                           std::to_string(result.getCommandStatus()) + " completed " +
                           std::to_string(result.getCommandCompleted());
        if (h.getCommandId() == 60001 && result.getCommandStatus() && result.getCommandCompleted()) {
            try {
                ReporterData rep;
                result.getCustomData(rep);
                AppProtection::AppProtAlert alert;
                rep.getAlertCustomData(alert);
                // The action value is tested twice, so a value that is neither true nor false
                // prints "indeterminate". The test expects "cookie 77 always 1 action false app
                // /opt/x/é".
                line += " cookie " + std::to_string(alert.getCookie()) + " always " +
                        std::to_string(alert.getAlways()) + " action " +
                        (alert.getAction() ? "true" : (!alert.getAction() ? "false" : "indeterminate")) +
                        " app " + alert.getAppName();
            } catch (const std::exception& e) {
                // Unreadable payloads are noted on the same line, so every response still gives
                // exactly one record line.
                line += std::string(" unreadable ") + e.what();
            }
        }
        record(line);
    }

    bool handleHealthCheck() override
    {
        // The tests count "health main=0" to check that health calls come off the main thread and
        // arrive once per request.
        record("health");
        return true;
    }
};

void onTerm(int)
{
    // Makes the blocked start in main return. main then records "start returned", releases the
    // broker and exits.
    g_broker->stop();
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    g_mainThread = std::this_thread::get_id();
    const char* recordPath = nullptr;
    int id = APP_PROTECTION_HVK_ID;
    bool stopFirst = false;
    // Arguments are read in pairs, and a pair is taken only if its value exists. A flag given as
    // the last argument is ignored, which is why the test passes "--stop-first 1".
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--record") == 0)
            recordPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--id") == 0)
            id = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--stop-first") == 0)
            stopFirst = true;
    }
    // Exit status 2 covers both a missing --record and a file that cannot be opened. Nothing can
    // be recorded in either case.
    if (recordPath == nullptr || (g_record = std::fopen(recordPath, "a")) == nullptr)
        return 2;
    if (stopFirst) {
        // Release without a broker, stop before start: start returns at once.
        HVO::HVOCommBroker::releaseInstance();
        HVO::HVOCommBroker::releaseInstance();
        g_broker = HVO::HVOCommBroker::getInstance(kSocket);
        // The id is set, and stop is called, before any start. The test expects the start that
        // follows to return at once, without registering module 9.
        g_broker->setHVKId(id);
        g_broker->stop();
        auto t0 = std::chrono::steady_clock::now();
        g_broker->start(false);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        record("start returned after " + std::to_string(ms.count()) + " ms");
        // The tests expect a second start on the same instance to throw "command broker already
        // started".
        try {
            g_broker->start(false);
        } catch (const HVO::HVOException& e) {
            record("second start: " + e.getExceptionMsg());
        }
        HVO::HVOCommBroker::releaseInstance();
        HVO::HVOCommBroker::releaseInstance();
        record("released");
        return 0;
    }
    Peer peer;
    int rc = 0;
    try {
        g_broker = HVO::HVOCommBroker::getInstance(kSocket);
        g_broker->setHVKId(id);
        // Both interfaces are installed before start, so the first command or health check already
        // reaches peer.
        g_broker->setCommandInterface(&peer);
        g_broker->setHealthCheckInterface(&peer);
        // The value-initialized sigaction has zero flags. onTerm then runs for SIGTERM only, with
        // no signals masked.
        struct sigaction sa {};
        sa.sa_handler = onTerm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        record("starting");
        // start blocks the main thread until stop. Handlers run meanwhile on other threads, and
        // the final test expects "start returned main=1".
        g_broker->start(false);
        record("start returned");
    } catch (const HVO::HVOException& e) {
        record(std::string("exception ") + e.getExceptionMsg());
        // A registration refusal arrives here as an HVOException. The tests expect exit status 3
        // and the message in the record file.
        rc = 3;
    }
    HVO::HVOCommBroker::releaseInstance();
    HVO::HVOCommBroker::releaseInstance();
    record("released");
    return rc;
}
