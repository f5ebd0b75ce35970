// FWWrapper's writing side: ipfw argument lists, the child process over a
// pipe (started and reaped through the ipfw platform), and the exit-status
// table.
#include "FWWrapper.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "FWTrace.h"
#include "FileIO.h"
#include "Platform.h"
#include "Trace.h"

namespace FirewallSDK {

namespace {

// Turns rule records into ipfw argument lists and runs ipfw as a child process whose standard
// output comes back through a pipe. popen builds the list with buildDeleteArgs or buildAddArgs and
// hands it to startChild, which makes the pipe, spawns the tool through ipfw::platform(), keeps
// the read end as m_childStream and records the child's pid. execCommand then goes through
// runStarted and runCommand, which read every output line, wait for the child through pclose and
// map its exit code to exceptions. The stream, the pipe descriptors and the pid are shared state
// that reapAfterFailure releases on every failure path, and startChild calls it first so nothing
// from a previous command is carried over. execCommands writes many lists to a temporary file and
// runs them all with one start of the tool.
const char* const kSource = __FILE__;

/// "{", entries by flag, "}" (protocols and addresses). Entries with a flag
/// that has no ipfw form are dropped and traced.
template <typename List, typename Text, typename Flag>
void appendGroup(std::vector<std::string>& args, const List& list, Text text, Flag flag, const wchar_t* badFlagLine)
{
    // The group is always braced, even for one entry, so a dropped entry still leaves a balanced
    // pair. For protocols tcp (FIELD_OR) and udp (FIELD_PLAIN) this yields "{", "tcp", "or",
    // "udp", "}": "or" follows its entry, "not" comes before it.
    args.push_back("{");
    for (const auto& entry : list) {
        switch (flag(entry)) {
        case FWDetailedData::FIELD_PLAIN:
            args.push_back(text(entry));
            break;
        case FWDetailedData::FIELD_OR:
            args.push_back(text(entry));
            args.push_back("or");
            break;
        case FWDetailedData::FIELD_NOT:
            args.push_back("not");
            args.push_back(text(entry));
            break;
        // Any other flag value adds nothing for that entry; only the trace records it.
        default:
            WARD_TRACE(fwCommandFlowvalue, 2, badFlagLine, "popen");
            break;
        }
    }
    args.push_back("}");
}

/// Port entries: no braces, no "or".
void appendPorts(std::vector<std::string>& args, const FWDetailedData::PortList& ports, const wchar_t* badFlagLine)
{
    // An empty list, or a first entry with no port text, adds nothing, even if later entries have
    // ports. Otherwise ports [80 plain, 443 not] give "80", "not", "443".
    if (ports.empty() || ports.front().getPortNo().empty())
        return;
    for (const auto& port : ports) {
        switch (port.getPortFlag()) {
        case FWDetailedData::FIELD_PLAIN:
            args.push_back(port.getPortNo());
            break;
        case FWDetailedData::FIELD_NOT:
            args.push_back("not");
            args.push_back(port.getPortNo());
            break;
        // FIELD_OR has no port form, so it lands here with any unknown flag and that port is left
        // out.
        default:
            WARD_TRACE(fwCommandFlowvalue, 2, badFlagLine, "popen");
            break;
        }
    }
}

} // namespace

FWWrapper::FWWrapper()
    : m_ruleListBuffer(nullptr),
      m_ruleListSize(0),
      m_rawSocket(-1),
      m_childStream(nullptr),
      m_pipeFds{-1, -1},
      m_childPid(-1),
      m_childStatus(0)
{
}

FWWrapper::~FWWrapper()
{
    // The child and pipe are released first, then the rule-list buffer and raw socket.
    reapAfterFailure();
    releaseRuleList();
}

void FWWrapper::reapAfterFailure()
{
    // fclose also closes the descriptor the stream was made from, so that descriptor is marked -1
    // here and the next step does not close it a second time.
    if (m_childStream != nullptr) {
        std::fclose(m_childStream);
        m_childStream = nullptr;
        m_pipeFds[0] = -1;
    }
    if (m_pipeFds[0] >= 0) {
        ::close(m_pipeFds[0]);
        m_pipeFds[0] = -1;
    }
    if (m_pipeFds[1] >= 0) {
        ::close(m_pipeFds[1]);
        m_pipeFds[1] = -1;
    }
    // The child is waited for and its status discarded; this path ends the command without
    // reporting a result.
    if (m_childPid > 0) {
        int status = 0;
        ipfw::platform().wait(m_childPid, status);
        m_childPid = -1;
    }
}

std::vector<std::string> FWWrapper::buildDeleteArgs(int ruleNo)
{
    // Example: rule 100 gives {"ipfw", "delete", "100"}.
    return {"ipfw", "delete", std::to_string(ruleNo)};
}

std::vector<std::string> FWWrapper::buildAddArgs(const FWExtDetailedData& rule)
{
    const char* fn = "popen";
    // Words follow ipfw's order: numbers, action and its option, log, protocols, from and to
    // clauses with ports, interfaces, direction, icmptypes. Example: rule 100, action "allow",
    // protocol tcp (plain), no addresses, destination port 80, direction in, not the filter rule,
    // gives ipfw add 100 allow { tcp } from any to any 80 in.
    std::vector<std::string> args{"ipfw", "add"};
    const int ruleNo = rule.getRuleNo();
    // The filter rule number turns on the "me" fill-in for an empty address side and keep-state
    // after the direction word.
    const bool filterRule = ruleNo == QYV_DENY_ALLOW_FILTER_RULE_NO;
    WARD_TRACE(fwCommandFlowvalue, 4, L"Rule action is %d i.e 0 - Unknow, 1 - Allow, 2 = Deny\n",
               static_cast<int>(rule.getAction()));
    WARD_TRACE(fwCommandFlowvalue, 4, L"Rule no. is %d\n", ruleNo);
    if (rule.getAction() == FW_ACTION_DENY)
        WARD_TRACE(fwCommandFlowvalue, 4, L"This rule is a Deny Rule\n");
    else
        WARD_TRACE(fwCommandFlowvalue, 4, L"Rule no is not a Deny Rule\n");

    // A rule number or set of 0 means the word is left out.
    if (ruleNo != 0)
        args.push_back(rule.getRuleNoAsString());
    if (rule.getRuleSet() != 0)
        args.push_back(rule.getRuleSetNoAsString());

    const std::string& action = rule.getActionAsString();
    // An empty action throws here, before startChild, so no child is started for such a rule.
    if (action.empty()) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Unknown action specified\n", fn);
        throw FirewallWrapperException("Unknown action requested", FW_UNKNOWN_ACTION_REQUESTED);
    }
    args.push_back(action);
    // Forward takes address and port only when an address is set; pipe, queue, tee, skipto and
    // divert take the port option as their number; unreach takes the option text; any other action
    // takes nothing more.
    if (action == "fwd" || action == "forward") {
        if (!rule.getActionOptIp().empty()) {
            args.push_back(rule.getActionOptIp());
            args.push_back(rule.getActionOptPortAsString());
        }
    } else if (action == "pipe" || action == "queue" || action == "tee" || action == "skipto" ||
               action == "divert") {
        args.push_back(rule.getActionOptPortAsString());
    } else if (action == "unreach") {
        args.push_back(rule.getActionOpt());
    }

    if (rule.isLogging())
        args.push_back("log");

    const auto& protocols = rule.getProtocolByRef();
    // No protocols gives the single word "all" in place of a brace group.
    if (protocols.empty()) {
        args.push_back("all");
    } else {
        appendGroup(
            args, protocols, [](const FWDetailedData::FirewallProtocol& p) { return p.getProtocol(); },
            [](const FWDetailedData::FirewallProtocol& p) { return p.getProtocolFlag(); },
            L"%s - Unknown logical operator for protocol\n");
    }

    if (filterRule)
        WARD_TRACE(fwCommandFlowvalue, 4,
                   L"Rule no is QYV_DENY_ALLOW_FILTER_RULE_NO i.e. a Deny Rule. So, we need to change source and "
                   L"destination strings.\n");

    auto ipText = [](const FWDetailedData::FirewallIp& ip) { return ip.getIPAddress(); };
    auto ipFlag = [](const FWDetailedData::FirewallIp& ip) { return ip.getIPFlag(); };
    const FWTrafficDirection direction = rule.getTrafficDirection();

    args.push_back("from");
    const auto& srcIps = rule.getSrcIpByRef();
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Source IP  SIZE %d\n", fn, static_cast<int>(srcIps.size()));
    // Listed source addresses take precedence; with none, the filter rule going out uses "me", and
    // everything else uses "any". The trace marks a filter rule whose direction is neither in nor
    // out.
    if (!srcIps.empty()) {
        appendGroup(args, srcIps, ipText, ipFlag, L"%s - Invalid source ip flag specified\n");
    } else if (filterRule && direction == FW_DIRECTION_OUT) {
        args.push_back("me");
    } else {
        if (filterRule && direction != FW_DIRECTION_IN)
            WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Unknown on In-Out bound traffic direction specified.\n", fn);
        args.push_back("any");
    }
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s -Source port SIZE %d\n", fn,
               static_cast<int>(rule.getSrcPortByRef().size()));
    appendPorts(args, rule.getSrcPortByRef(), L"%s - Invalid source port flag specified\n");

    args.push_back("to");
    const auto& destIps = rule.getDestIpByRef();
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Destination IP  SIZE %d\n", fn, static_cast<int>(destIps.size()));
    // Mirror of the source side: a filter rule coming in with no destination gets "to me", so it
    // reads "from any to me ... in keep-state".
    if (!destIps.empty()) {
        appendGroup(args, destIps, ipText, ipFlag, L"%s - Invalid destination ip flag specified\n");
    } else if (filterRule && direction == FW_DIRECTION_IN) {
        args.push_back("me");
    } else {
        if (filterRule && direction != FW_DIRECTION_OUT)
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - Unknown or In-Out bound traffic direction specified.\n", fn);
        args.push_back("any");
    }
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - destination port SIZE %d\n", fn,
               static_cast<int>(rule.getDestPortByRef().size()));
    appendPorts(args, rule.getDestPortByRef(), L"%s - Invalid destination port flag specified\n");

    // Each interface entry adds its two words in order, e.g. ("via", "eth0") adds "via", "eth0".
    for (const auto& iface : rule.getInterfaceByRef()) {
        args.push_back(iface.first);
        args.push_back(iface.second);
    }

    // Both directions add no word, so the rule matches either way; an unknown direction also adds
    // none and is only traced. keep-state follows the direction word only for the filter rule.
    switch (direction) {
    case FW_DIRECTION_IN:
        WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Inbound traffic direction specified.\n", fn);
        args.push_back("in");
        if (filterRule) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"It is a Deny Incoming Rule. So, we need to keep-state.\n");
            args.push_back("keep-state");
        }
        break;
    case FW_DIRECTION_OUT:
        WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Outbound traffic direction specified.\n", fn);
        args.push_back("out");
        if (filterRule) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"It is a Deny Outgoing Rule. So, we need to keep-state.\n");
            args.push_back("keep-state");
        }
        break;
    case FW_DIRECTION_BOTH:
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Inbound and outbound traffic direction specified.\n", fn);
        break;
    default:
        WARD_TRACE(fwCommandFlowvalue, 0, L"%s - Unknown traffic direction specified.\n", fn);
        break;
    }

    // The ICMP type text goes as one argument, e.g. "0,8" in the comma form the decoder produces.
    if (!rule.getIcmpType().empty()) {
        args.push_back("icmptypes");
        args.push_back(rule.getIcmpType());
    }
    return args;
}

void FWWrapper::popen(int ruleNo)
{
    const char* fn = "popen";
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Called\n", fn);
    // Tokens are traced one per line between dots so that blanks inside a token show. isAdd false
    // selects the delete trace levels here and the delete exit-code mapping in runCommand.
    std::vector<std::string> args = buildDeleteArgs(ruleNo);
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s ---- ipfw tokens ----\n", fn);
    for (const std::string& a : args)
        WARD_TRACE(fwCommandFlowvalue, 4, L" .%s. \n", a.c_str());
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s ----  done ----\n", fn);
    startChild(args, false);
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", fn);
}

void FWWrapper::popen(FWExtDetailedData rule)
{
    const char* fn = "popen";
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s : %s - Called\n", kSource, fn);
    // buildAddArgs may throw here, before startChild, in which case nothing is spawned and no
    // descriptor is open.
    std::vector<std::string> args = buildAddArgs(rule);
    WARD_TRACE(fwCommandFlowvalue, 0, L"%s ---- ipfw tokens ----\n", fn);
    for (const std::string& a : args)
        WARD_TRACE(fwCommandFlowvalue, 2, L" .%s. \n", a.c_str());
    startChild(args, true);
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", fn);
}

void FWWrapper::startChild(const std::vector<std::string>& args, bool isAdd)
{
    const char* fn = "popen";
    reapAfterFailure();  // nothing is held between commands; be sure
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Executing chield process\n", fn);
    // O_CLOEXEC: a child started meanwhile by another thread of the host must
    // not keep the write end, or the read below never ends.
    if (::pipe2(m_pipeFds, O_CLOEXEC) != 0) {
        int e = errno;
        // pipe2 failed: the array is reset so that reapAfterFailure does not close whatever
        // numbers it held.
        m_pipeFds[0] = m_pipeFds[1] = -1;
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Pipe call failed with error [ %s ]\n", fn, std::strerror(e));
        throw SystemException("Failed to open pipe", FW_PIPE_FAILED);
    }
    // The write end is handed to spawn to become the child's output.
    pid_t pid = ipfw::platform().spawn(args, m_pipeFds[1]);
    if (pid < 0) {
        // errno is saved before reapAfterFailure, whose close calls may change it. EAGAIN and
        // ENOMEM are reported as a fork failure, any other errno as an exec failure.
        int e = errno;
        reapAfterFailure();
        if (e == EAGAIN || e == ENOMEM) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Fork call failed\n", fn);
            throw SystemException("Failed to create chield process", FW_FORK_FAILED);
        }
        if (isAdd)
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - Execvp call failed\n", "execCommand");
        else
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Execvp call failed\n", "execCommand");
        throw SystemException("Faile to exec", FW_EXEC_FAILED);
    }
    // The pid is kept before anything else can fail, so the fdopen failure below still waits for
    // the child. Closing the parent's copy of the write end next is what lets readOutput see
    // end-of-file once the child exits.
    m_childPid = pid;
    ::close(m_pipeFds[1]);
    m_pipeFds[1] = -1;
    // The stream takes over the read descriptor; from here on fclose closes it.
    m_childStream = ::fdopen(m_pipeFds[0], "r");
    if (m_childStream == nullptr) {
        if (isAdd)
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - fdopen failed\n", fn);
        else
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - fdopen failed\n", fn);
        reapAfterFailure();
        throw SystemException("Failed to open file from file descriptor", FW_FDOPEN_FAILED);
    }
}

int FWWrapper::pclose(FILE* stream)
{
    const char* fn = "pclose";
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Called\n", fn);
    // Any stream passed in is closed, but only this object's own stream clears m_childStream and
    // the read descriptor. With no child held, the result is 0 without any wait.
    if (stream != nullptr) {
        std::fclose(stream);
        if (stream == m_childStream) {
            m_childStream = nullptr;
            m_pipeFds[0] = -1;
        }
    }
    m_childStatus = 0;
    if (m_childPid > 0) {
        int status = 0;
        int rc = ipfw::platform().wait(m_childPid, status);
        // errno is captured right after the wait, before the trace can change it.
        int e = errno;
        m_childPid = -1;
        if (rc != 0) {
            // ECHILD when the host ignores SIGCHLD: the status is unknown, so
            // it must not read as success.
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - waitpid failed with error [ %s ]\n", fn, std::strerror(e));
            throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
        }
        m_childStatus = status;
    }
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", fn);
    return m_childStatus;
}

void FWWrapper::readOutput()
{
    // fgets-sized pieces (at most 511 bytes, ending at a newline), read a
    // character at a time so that a signal interrupting the read loses
    // nothing: EINTR is not the end of the output.
    char buf[512];
    // A piece ends at a newline, at 511 bytes or at end of output: a 1,200-byte line without
    // newline is stored as pieces of 511, 511 and 178 bytes. Every piece is appended to
    // m_outputLines, which keeps growing across commands on this object.
    bool end = false;
    while (!end) {
        size_t n = 0;
        while (n < sizeof buf - 1) {
            int c = std::getc(m_childStream);
            if (c == EOF) {
                // Only an EINTR read error clears the error state and retries; any other error or
                // a real end-of-file ends the whole read.
                if (std::ferror(m_childStream) && errno == EINTR) {
                    std::clearerr(m_childStream);
                    continue;
                }
                end = true;
                break;
            }
            buf[n++] = static_cast<char>(c);
            if (c == '\n')
                break;
        }
        // The last round finds nothing when the output ends right after a newline, and nothing is
        // stored then.
        if (n > 0) {
            m_outputLines.emplace_back(buf, n);
            WARD_TRACE(fwCommandFlowvalue, 4, L"%s - ipfw output [ %s ]\n", "execCommand",
                       m_outputLines.back().c_str());
        }
    }
}

int FWWrapper::runCommand(bool isAdd, std::vector<std::string>& lines)
{
    const char* fn = "execCommand";
    try {
        // All output is read before the wait in pclose, so the child does not block on a full pipe
        // while the parent waits. A throw while reading reaps the child before passing on.
        readOutput();
        // lines receives a copy of every line read through this object, not only this command's.
        lines = m_outputLines;
    } catch (...) {
        reapAfterFailure();
        throw;
    }
    int status = pclose(m_childStream);
    m_childStream = nullptr;
    // The exit code is the wait status's second byte: a status of 0x4100 gives 65, which for an
    // add throws as an invalid action.
    int code = (status >> 8) & 0xff;
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - ipfw return statur = %d\n", fn, code);
    // A signal or any other non-exit status carries no exit code, so both throw before the code is
    // judged.
    if (WIFSIGNALED(status)) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - ipfw ended by signal %d\n", fn, WTERMSIG(status));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    if (!WIFEXITED(status))
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    if (code == 127) {
        // What a shell reports when it could not execute the tool.
        if (isAdd)
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - Execvp call failed\n", fn);
        else
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Execvp call failed\n", fn);
        throw SystemException("Faile to exec", FW_EXEC_FAILED);
    }
    // Codes not listed, 0 included, are returned to the caller; a delete treats only 69 specially.
    if (isAdd) {
        switch (code) {
        case 64:
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - ipfw unknown option\n", fn);
            throw FirewallException("Invalid command for execution", FW_INVALID_COMMAND_FOR_EXECUTION);
        case 65:
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - ipfw invalid action\n", fn);
            throw FirewallException("Invalid action specified", FW_INVALID_ACTION_SPECIFIED);
        case 68:
            WARD_TRACE(fwCommandFlowvalue, 0, L"%s - ipfw unknown host name\n", fn);
            throw FirewallException("No such ip or host name exist", FW_NO_SUCH_HOST);
        default:
            break;
        }
    } else if (code == 69) {
        WARD_TRACE(fwCommandFlowvalue, 0, L"%s - ipfw no such rule number exist\n", fn);
        throw FirewallException("No such rule number exist", FW_NO_SUCH_RULE_NUMBER);
    }
    return code;
}

int FWWrapper::runStarted(bool isAdd, std::vector<std::string>& lines, const std::function<void()>& whileRunning)
{
    // whileRunning runs between start and reading; a throw from it leaves the output unread and
    // waits for the child before passing on.
    if (whileRunning) {
        try {
            whileRunning();
        } catch (...) {
            reapAfterFailure();
            throw;
        }
    }
    return runCommand(isAdd, lines);
}

int FWWrapper::execCommand(int ruleNo, std::vector<std::string>& lines)
{
    // An empty std::function makes runStarted skip the callback.
    return execCommand(ruleNo, lines, std::function<void()>());
}

int FWWrapper::execCommand(int ruleNo, std::vector<std::string>& lines, const std::function<void()>& whileRunning)
{
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - %s Called\n", kSource, "execCommand");
    popen(ruleNo);
    int code = runStarted(false, lines, whileRunning);
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", "execCommand");
    return code;
}

int FWWrapper::execCommand(FWExtDetailedData rule, std::vector<std::string>& lines)
{
    return execCommand(std::move(rule), lines, std::function<void()>());
}

int FWWrapper::execCommand(FWExtDetailedData rule, std::vector<std::string>& lines,
                           const std::function<void()>& whileRunning)
{
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - %s Called\n", kSource, "execCommand");
    popen(std::move(rule));
    int code = runStarted(true, lines, whileRunning);
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Finished\n", "execCommand");
    return code;
}

bool FWWrapper::fitsOneLine(const std::vector<std::string>& args)
{
    // argv[0] is skipped because the command file holds only what follows the tool's name; a list
    // of "ipfw" alone has nothing to write and fails the size test.
    for (size_t k = 1; k < args.size(); ++k) {
        const std::string& word = args[k];
        if (word.empty() || word[0] == '#' || word.find_first_of(" \t\r\n") != std::string::npos)
            return false;
    }
    return args.size() > 1;
}

int FWWrapper::execCommands(const std::vector<std::vector<std::string>>& commands, const std::string& folder)
{
    const char* fn = "execCommand";
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - %s Called ( %d commands )\n", kSource, fn,
               static_cast<int>(commands.size()));
    // Example: {"ipfw", "delete", "100"} and {"ipfw", "add", "200", "deny", "all", "from", "any",
    // "to", "any"} become "delete 100\n" and "add 200 deny all from any to any\n". The whole batch
    // is checked before any file is made, so one bad list throws without touching the disk.
    std::string text;
    for (const std::vector<std::string>& args : commands) {
        if (!fitsOneLine(args)) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - a command does not fit one line\n", fn);
            throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
        }
        for (size_t k = 1; k < args.size(); ++k) {
            text += args[k];
            text += k + 1 < args.size() ? ' ' : '\n';
        }
    }
    std::string path = folder + "/ipfw-commands.XXXXXX";
    // mkostemp replaces the trailing XXXXXX of path in place, so afterwards path names the file
    // actually made, which is what both the unlink and ipfw use.
    const int fd = ::mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - The command file could not be made ( %s )\n", fn,
                   std::strerror(errno));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // Its result is tested only after the descriptor is closed and the removal guard exists, so a
    // failed write still deletes the file; a nonzero result is an error number for strerror.
    const int written = wardfile::writeAll(fd, text.data(), text.size());
    ::close(fd);
    // Removed however the run ends.
    struct Remove {
        // A reference is enough: path lives in the same scope and is destroyed after the guard.
        const std::string& path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{path};
    if (written != 0) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - The command file could not be written ( %s )\n", fn,
                   std::strerror(written));
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // -q with the file runs every line in one start of the tool; its exit code is judged with the
    // add mapping.
    startChild({"ipfw", "-q", path}, true);
    std::vector<std::string> lines;
    const int code = runCommand(true, lines);
    WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Finished\n", fn);
    return code;
}

} // namespace FirewallSDK
