// hvoctl: a test client of the command broker.
//
//   hvoctl ping [--wait S]
//   hvoctl modules | log | health ID
//   hvoctl send --to ID --cmd N [--as ID] [--payload-text FILE] [--timeout S] [--no-wait]
//       exit 0: reply with both flags true; 1: a flag false; 2: exception
//   hvoctl serve --as ID [--answer MODE] [--delay S] [--reply-file FILE]
//       MODE: allow deny allow-net always-allow always-deny incomplete none
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <clocale>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "AppProtRecords.h"
#include "FileIO.h"
#include "Frame.h"
#include "HVOCommBroker.h"
#include "HubSocket.h"
#include "Json.h"
#include "LogFormat.h"
#include "ModuleIds.h"
#include "Number.h"
#include "ReportRecords.h"
#include "ServeModule.h"
#include "Utf8.h"

namespace {

// Both the raw control connections and the broker singleton in send and serve connect to this one
// hub socket path.
const char* const kSocket = kHvoSocketPath;

// Callers return this 2 as the exit status, so bad arguments exit with the same code as a failed
// request.
int usage()
{
    std::fprintf(stderr,
                 "usage: hvoctl ping [--wait S] | modules | log | health ID\n"
                 "       hvoctl send --to ID --cmd N [--as ID] [--payload-text FILE] [--timeout S] [--no-wait]\n"
                 "       hvoctl serve --as ID [--answer MODE] [--delay S] [--reply-file FILE]\n");
    return 2;
}

/// A raw hub connection for the control requests.
int connectHub()
{
    // SOCK_CLOEXEC keeps the descriptor from passing to programs started by exec.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kSocket);
    // connect is tried only on a valid descriptor. On any failure a created descriptor is closed
    // and the caller gets -1, so callers test only for a negative result.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool writeAll(int fd, const std::vector<uint8_t>& frame)
{
    // True only when the helper reports 0, meaning the whole frame was handed to the socket.
    return wardfile::writeAll(fd, frame.data(), frame.size()) == 0;
}

/// Waits for one CONTROL frame with op `want`; its fields after the op.
bool readControl(int fd, uint8_t want, std::vector<uint8_t>& body, int timeoutMs)
{
    // The assembler collects bytes across recv calls and splits them into complete frames. Frames
    // that are not the wanted CONTROL answer are dropped, so a stray frame before the answer does
    // no harm.
    hvoframe::Assembler frames;
    hvoframe::Span frame;
    uint8_t buf[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Every complete frame already buffered is checked before waiting again. Without this, an
        // answer that arrived in the same recv as an earlier frame would sit unread until the next
        // poll timed out.
        while (frames.next(frame) == hvoframe::Assembler::FRAME)
            if (frame.size >= 2 && frame.data[0] == hvoframe::CONTROL && frame.data[1] == want) {
                body.assign(frame.data, frame.data + frame.size);
                return true;
            }
        // The wait left is recomputed on every round. With a 2000 ms timeout and 1500 ms already
        // spent, poll waits at most 500 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error gives false, as does recv returning 0 (the hub closed the
        // connection) or an error.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        frames.append(buf, static_cast<size_t>(n));
    }
}

std::string narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

int cmdPing(int argc, char** argv)
{
    // With the default of 0 the deadline is already past after the first failed try, so ping makes
    // exactly one attempt.
    double wait = 0;
    for (int i = 0; i < argc; ++i)
        if (std::string(argv[i]) == "--wait" && i + 1 < argc && !wardnum::parseSeconds(argv[++i], 86400, wait))
            return usage();
    // The wait is converted to whole milliseconds, so --wait 1.5 gives a deadline 1500 ms ahead.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait * 1000));
    for (;;) {
        int fd = connectHub();
        if (fd >= 0) {
            std::vector<uint8_t> body;
            // Each attempt opens a fresh connection, sends a CONTROL frame holding only the PING
            // op, and gives the hub 2 s to answer with PONG.
            bool ok = writeAll(fd, hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::PING).finish()) &&
                      readControl(fd, hvoframe::PONG, body, 2000);
            close(fd);
            if (ok) {
                std::puts("pong");
                return 0;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "hvoctl: hvod does not answer\n");
            return 1;
        }
        // Between failed attempts the client sleeps 50 ms, so a hub that is still starting gets
        // retried until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

/// One control request on a connection of its own: the answer's body in
/// `body`; 0, or 2 with the reason on standard error.
int askHub(uint8_t op, uint8_t answer, int moduleId, std::vector<uint8_t>& body)
{
    // Each request uses its own connection, closed before returning, so no state is kept between
    // requests.
    int fd = connectHub();
    if (fd < 0) {
        std::fprintf(stderr, "hvoctl: hvod does not answer\n");
        return 2;
    }
    hvoframe::Writer w(hvoframe::CONTROL);
    w.u8(op);
    // Only a health request carries a module id, and the id is ignored for every other op.
    if (op == hvoframe::HEALTH_REQUEST)
        w.i32(moduleId);
    // The answer gets 30 s. A failed write and a missing or late answer are both reported as "no
    // answer".
    bool ok = writeAll(fd, w.finish()) && readControl(fd, answer, body, 30000);
    close(fd);
    if (!ok) {
        std::fprintf(stderr, "hvoctl: no answer from hvod\n");
        return 2;
    }
    return 0;
}

/// Whether hvod lists module `id` for this process.
bool registeredHere(int id)
{
    std::vector<uint8_t> body;
    // A failed listing counts as not registered, so the caller keeps polling until its own
    // deadline.
    if (askHub(hvoframe::MODULES, hvoframe::MODULES_ANSWER, 0, body) != 0)
        return false;
    // Skips the CONTROL byte and the op that readControl leaves at the front of the body.
    hvoframe::Reader r(body.data() + 2, body.size() - 2);
    // Each listed line starts with the module id and the process id separated by spaces. A leading
    // newline is added so the first line matches the same pattern. For id 7 in process 1234 the
    // search is for "\n7 1234 ", which "17 1234 " cannot match.
    const std::string list = "\n" + narrow(r.text());
    return list.find("\n" + std::to_string(id) + " " + std::to_string(getpid()) + " ") != std::string::npos;
}

int cmdControl(uint8_t op, uint8_t answer, int moduleId)
{
    std::vector<uint8_t> body;
    if (askHub(op, answer, moduleId, body) != 0)
        return 2;
    // Skips the CONTROL byte and the op, as in registeredHere.
    hvoframe::Reader r(body.data() + 2, body.size() - 2);
    if (answer == hvoframe::HEALTH_RESULT) {
        // The answer first repeats the module id, which is read and discarded.
        r.i32();
        uint8_t result = r.u8();
        std::puts(result == hvoframe::HEALTH_TRUE    ? "true"
                  : result == hvoframe::HEALTH_FALSE ? "false"
                                                     : "no such module");
        // The exit status follows the printed word: true gives 0, false gives 1, and any other
        // result ("no such module") gives 2.
        return result == hvoframe::HEALTH_TRUE ? 0 : result == hvoframe::HEALTH_FALSE ? 1 : 2;
    }
    std::string text = narrow(r.text());
    if (answer == hvoframe::LOG_PATH_ANSWER) {
        // The log answer is a path. The file at that path is opened here and copied byte for byte
        // to standard output.
        std::ifstream f(text, std::ios::binary);
        std::cout << f.rdbuf();
        return 0;
    }
    // The modules answer is printed as the hub sent it.
    std::fputs(text.c_str(), stdout);
    return 0;
}

std::wstring readUtf8File(const std::string& path, bool& ok)
{
    // A text longer than a frame could not be sent.
    std::string bytes;
    // The read is capped at the largest frame. ok is false when the helper reports anything but 0.
    ok = wardfile::readFile(path, bytes, hvoframe::kMaxFrame) == 0;
    // Trailing line ends are stripped, so a file holding "allow\r\n" sends "allow".
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r'))
        bytes.pop_back();
    return HVO::detail::decodeUtf8Escaped(bytes);
}

/// UTF-8 of a wide text, for printing; a character without a UTF-8 form
/// prints as U+FFFD.
std::string utf8(const std::wstring& w)
{
    return wardutf8::encode(w, wardutf8::appendReplacement);
}

void printReply(const HVO::CommandResult& r)
{
    // The header line prints the command id, the destination module and both flags as true or
    // false. The payload text follows on its own line only when it is not empty.
    auto h = r.getBasicCommandData();
    std::printf("command %d module %d status %s completed %s\n", h.getCommandId(), h.getDestinationId(),
                r.getCommandStatus() ? "true" : "false", r.getCommandCompleted() ? "true" : "false");
    std::wstring text = HVO::PayloadAccess::inputText(r);
    if (!text.empty())
        std::printf("%s\n", utf8(text).c_str());
    // Flushing at once lets a reader on a pipe see each reply as it arrives. This matters when the
    // process keeps waiting or serving afterwards.
    std::fflush(stdout);
}

/// Collects the one reply of a send without a result object.
struct ReplyCatcher : HVO::CommandInterface {
    // Guards got and ok, which the broker's reply callback writes and the sending thread reads.
    std::mutex m;
    std::condition_variable cv;
    // got becomes true once a reply has arrived. ok then tells whether both its status and
    // completed flags were true.
    bool got = false;
    bool ok = false;
    // This object only catches replies. Returning false means it does not take incoming commands.
    bool handleCommand(HVO::CommandData&) override { return false; }
    void handleCommandResponse(HVO::CommandResult& r) override
    {
        // The reply is printed before the lock is taken, so the waiting thread is not held up by
        // the output.
        printReply(r);
        std::lock_guard<std::mutex> lock(m);
        got = true;
        ok = r.getCommandStatus() && r.getCommandCompleted();
        cv.notify_all();
    }
};

int cmdSend(int argc, char** argv)
{
    // The value -1 marks --to, --cmd or --as as not given. The timeout defaults to 45 s.
    int to = -1, cmd = -1, timeout = 45, as = -1;
    bool wait = true;
    std::string payloadFile;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // An option advances past its value only when the number parses in range. A bad or missing
        // value falls through to the final else and prints usage.
        if (a == "--to" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, INT32_MAX, to))
            ++i;
        else if (a == "--as" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, INT32_MAX, as))
            ++i;
        else if (a == "--cmd" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, INT32_MAX, cmd))
            ++i;
        else if (a == "--payload-text" && i + 1 < argc)
            payloadFile = argv[++i];
        else if (a == "--timeout" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, 86400, timeout))
            ++i;
        else if (a == "--no-wait")
            wait = false;
        else
            return usage();
    }
    // Both the destination and the command number are required.
    if (to < 0 || cmd < 0)
        return usage();
    // The catcher is declared before the try block so it outlives every use by the broker, up to
    // releaseInstance below.
    ReplyCatcher catcher;
    int rc = 2;
    try {
        // The broker is a process-wide instance bound to the hub socket. It must be released on
        // every exit path that leaves it running.
        HVO::HVOCommBroker* b = HVO::HVOCommBroker::getInstance(kSocket);
        b->setCommandInterface(&catcher);
        if (as >= 0) {
            // Sent as module `as`: registered first (refused unless hvod
            // lets this user have it).
            b->setHVKId(as);
            b->start(true);
            // Registration is confirmed by polling the hub's module list every 20 ms for up to 10
            // s. Each poll opens its own control connection.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!registeredHere(as)) {
                if (std::chrono::steady_clock::now() > until) {
                    std::fprintf(stderr, "hvoctl: not registered as module %d\n", as);
                    HVO::HVOCommBroker::releaseInstance();
                    return 2;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        HVO::CommandData command(cmd, to, false);
        if (!payloadFile.empty()) {
            bool ok = false;
            std::wstring text = readUtf8File(payloadFile, ok);
            if (!ok) {
                std::fprintf(stderr, "hvoctl: cannot read %s\n", payloadFile.c_str());
                return 2;
            }
            HVO::PayloadAccess::setOutputText(command, text);
        }
        // In the blocking form the broker fills result itself. The exit status is 0 only when
        // status and completed are both true, and 1 otherwise.
        if (wait) {
            HVO::CommandResult result;
            b->sendCommand(command, &result, true, timeout);
            printReply(result);
            rc = result.getCommandStatus() && result.getCommandCompleted() ? 0 : 1;
        } else {
            // Without a result object the reply reaches catcher.handleCommandResponse on the
            // broker's side. This thread waits on the condition variable. A --timeout 0 waits 45 s
            // here.
            b->sendCommand(command, nullptr, false, timeout);
            std::unique_lock<std::mutex> lock(catcher.m);
            // The predicate covers both a spurious wakeup and a reply that arrived before the wait
            // began.
            if (catcher.cv.wait_for(lock, std::chrono::seconds(timeout > 0 ? timeout : 45), [&] { return catcher.got; }))
                rc = catcher.ok ? 0 : 1;
            else
                std::fprintf(stderr, "hvoctl: no reply\n");
        }
    } catch (const HVO::HVOException& e) {
        // Any broker exception is printed with its message and gives exit status 2.
        std::fprintf(stderr, "hvoctl: %s\n", e.getExceptionMsg().c_str());
        rc = 2;
    }
    HVO::HVOCommBroker::releaseInstance();
    return rc;
}

std::string jsonText(const std::wstring& w)
{
    // wardjson::escape produces the escaped body, and the quotes are added here to make a JSON
    // string.
    return "\"" + wardjson::escape(w) + "\"";
}

std::string jsonBytes(const std::string& s)
{
    // The bytes are decoded to wide text first, so they pass through the same escaping as wide
    // text.
    return jsonText(HVO::detail::decodeUtf8Escaped(s));
}

const char* actionName(boost::logic::tribool t)
{
    // An indeterminate tribool fails both tests, because !t is also indeterminate. It therefore
    // reaches the last branch.
    return t ? "true" : (!t ? "false" : "indeterminate");
}

// Serves one module. It writes each incoming command and log record as one JSON line to the
// output, then answers the command as the chosen mode says.
class Server : public HVO::CommandInterface, public HVO::LogInterface {
public:
    // m_out is only borrowed: cmdServe opens it and closes it after serveModule returns.
    Server(std::string mode, int delay, FILE* out) : m_mode(std::move(mode)), m_delay(delay), m_out(out) {}

    bool handleCommand(HVO::CommandData& command) override
    {
        // The sender comes from broker word 2. The handling thread is shown as its hash mod
        // 1000000, enough to tell concurrent handlers apart in the output.
        std::string line = "{\"command\":" + std::to_string(command.getCommandId()) +
                           ",\"sender\":" + std::to_string(command.getBrokerWord2()) +
                           ",\"thread\":" + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 1000000);
        std::wstring text = HVO::PayloadAccess::inputText(command);
        line += ",\"text\":" + jsonText(text);
        AppProtection::AppProtAlert alert;
        bool haveAlert = false;
        // Commands 60000 and 60001 carry reporter data with an alert. A decoding exception is
        // recorded as an "error" field and the line is still written.
        if (command.getCommandId() == 60000 || command.getCommandId() == 60001) {
            try {
                ReporterData rep;
                command.getCustomData(rep);
                line += ",\"reporter\":{\"hvkId\":" + std::to_string(rep.getHvkId()) +
                        ",\"alertType\":" + std::to_string(rep.getAlertType()) + "}";
                rep.getAlertCustomData(alert);
                // haveAlert is set only after the alert decoded, so a failed decode never sends
                // back a default alert.
                haveAlert = true;
                char addr[INET_ADDRSTRLEN] = "";
                sockaddr_in sa = alert.getSockAddr();
                // An address that cannot be converted leaves the string empty, because addr starts
                // empty.
                inet_ntop(AF_INET, &sa.sin_addr, addr, sizeof addr);
                line += ",\"alert\":{\"appName\":" + jsonBytes(alert.getAppName()) +
                        ",\"operation\":" + std::to_string(alert.getOperation()) + ",\"action\":\"" +
                        actionName(alert.getAction()) + "\",\"port\":" + std::to_string(sa.sin_port) +
                        ",\"address\":\"" + addr + "\",\"protocol\":" + std::to_string(alert.getNWProtocol()) +
                        ",\"timeout\":" + std::to_string(alert.getTimeout()) +
                        ",\"cookie\":" + std::to_string(alert.getCookie()) +
                        ",\"always\":" + (alert.getAlways() ? "true" : "false") +
                        ",\"allowNetwork\":" + (alert.getAllowNetwork() ? "true" : "false") + "}";
            } catch (const std::exception& e) {
                line += ",\"error\":" + jsonBytes(e.what());
            }
        }
        // The line is written before any delay or reply, so it appears even in mode none and while
        // the handler sleeps.
        record(line + "}");
        // In mode none the command is taken but no reply is ever sent.
        if (m_mode == "none")
            return true;
        // The delay sleeps in the handling thread itself, holding back this command's reply.
        if (m_delay > 0)
            std::this_thread::sleep_for(std::chrono::seconds(m_delay));
        HVO::CommandResult reply;
        // The reply starts from the command's basic data, so it goes back for the same command.
        reply.setBasicCommandData(command);
        // In mode incomplete the completed flag is false. The sender's exit status then becomes 1
        // even though any alert is allowed.
        if (m_mode == "incomplete")
            reply.setCommandCompleted(false);
        // Only 60001 with a decoded alert gets an answer alert. In always-deny, for example,
        // action is false, allowNetwork false and always true. In allow-net, action and
        // allowNetwork are true and always is false.
        if (command.getCommandId() == 60001 && haveAlert) {
            alert.setAction(m_mode == "allow" || m_mode == "allow-net" || m_mode == "always-allow" ||
                            m_mode == "incomplete");
            alert.setAllowNetwork(m_mode == "allow-net");
            alert.setAlways(m_mode == "always-allow" || m_mode == "always-deny");
            ReporterData answer;
            answer.setHvkId(REPORTER_HVK_ID);
            answer.setAlertType(ALERT_TYPE_ALERT);
            answer.setAlertCustomData(alert);
            reply.setCustomData(answer);
        }
        // The reply goes through the same broker instance that delivered the command.
        HVO::HVOCommBroker::getInstance(kSocket)->sendCommandResponse(reply);
        return true;
    }

    // A reply to a command this process sent is printed the same way hvoctl send prints one.
    void handleCommandResponse(HVO::CommandResult& r) override { printReply(r); }

    void handleLog(HVO::LogRequest& rec) override
    {
        // One JSON line per log record, holding its sender, type, level, message and detail.
        record("{\"log\":{\"sender\":" + std::to_string(rec.getSender()) +
               ",\"type\":" + std::to_string(rec.getLogType()) + ",\"level\":" + std::to_string(rec.getLogLevel()) +
               ",\"message\":" + jsonText(rec.getMessage()) + ",\"detail\":" + jsonText(rec.getDetailMessage()) +
               "}}");
    }

private:
    void record(const std::string& line)
    {
        // Handlers can run on several threads. The mutex keeps their lines from mixing, and each
        // line is flushed as it is written.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(m_out, "%s\n", line.c_str());
        std::fflush(m_out);
    }
    std::string m_mode;
    int m_delay;
    FILE* m_out;
    std::mutex m_mutex;
};

int cmdServe(int argc, char** argv)
{
    // The default mode is allow with no delay. as stays -1 until --as gives a valid id.
    int as = -1, delay = 0;
    std::string mode = "allow", replyFile;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--as" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, INT32_MAX, as))
            ++i;
        else if (a == "--answer" && i + 1 < argc)
            mode = argv[++i];
        else if (a == "--delay" && i + 1 < argc && wardnum::parseInt(argv[i + 1], 0, 86400, delay))
            ++i;
        else if (a == "--reply-file" && i + 1 < argc)
            replyFile = argv[++i];
        else
            return usage();
    }
    // The mode is checked only after all options are parsed, so an unknown mode prints usage like
    // a missing --as.
    const char* modes[] = {"allow", "deny", "allow-net", "always-allow", "always-deny", "incomplete", "none"};
    bool known = false;
    for (const char* m : modes)
        known = known || mode == m;
    if (as < 0 || !known)
        return usage();
    FILE* out = stdout;
    // The reply file is opened for appending, so successive runs add to the same file.
    if (!replyFile.empty() && (out = std::fopen(replyFile.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "hvoctl: cannot open %s\n", replyFile.c_str());
        return 2;
    }
    Server server(mode, delay, out);
    // The server object is passed both as the command handler and as the log handler. Its return
    // value becomes the exit status once the reply file is closed.
    const int rc = HVO::serveModule("hvoctl", as, &server, &server);
    if (out != stdout)
        std::fclose(out);
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    // The character-type locale is set to UTF-8 before any text is converted.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // A hub that hangs up fails the write (EPIPE) instead of ending hvoctl.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usage();
    // Each subcommand gets only the words after its name.
    std::string cmd = argv[1];
    if (cmd == "ping")
        return cmdPing(argc - 2, argv + 2);
    if (cmd == "modules")
        return cmdControl(hvoframe::MODULES, hvoframe::MODULES_ANSWER, 0);
    if (cmd == "log")
        return cmdControl(hvoframe::LOG_PATH, hvoframe::LOG_PATH_ANSWER, 0);
    int id = 0;
    // health needs exactly one argument, a valid non-negative id. Anything else falls through to
    // usage.
    if (cmd == "health" && argc == 3 && wardnum::parseInt(argv[2], 0, INT32_MAX, id))
        return cmdControl(hvoframe::HEALTH_REQUEST, hvoframe::HEALTH_RESULT, id);
    if (cmd == "send")
        return cmdSend(argc - 2, argv + 2);
    if (cmd == "serve")
        return cmdServe(argc - 2, argv + 2);
    return usage();
}
