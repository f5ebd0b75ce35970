#include "IpfwTool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <sysexits.h>

#include "FileIO.h"
#include "IpfwCompiler.h"
#include "IpfwLayout.h"
#include "IpfwState.h"

namespace ipfw {

namespace {

int complain(ToolResult& r, int status, const std::string& message)
{
    r.err += "ipfw: " + message + "\n";
    return status;
}

/// The held list as read: its bytes and a view of every record in them, the
/// default rule last. Records are spliced as views, never copied one by one:
/// every addition starts this program and rewrites the whole list.
struct HeldList {
    std::vector<uint8_t> bytes;
    std::vector<ip_fw> records;
};

/// False when the state is unusable.
bool loadList(HeldList& list, std::string& problem)
{
    int e = readWholeFile(kRulesFile, list.bytes);
    if (e == ENOENT)
        list.bytes = defaultRuleRecord();
    else if (e != 0) {
        problem = std::string(kRulesFile) + ": " + std::strerror(e);
        return false;
    }
    ListCheck check = checkRuleList(ByteSpan(list.bytes));
    if (!check.ok) {
        problem = std::string(kRulesFile) + ": " + check.problem;
        return false;
    }
    size_t used = 0;
    for (const ip_fw& r : check.records)
        used += r.bytes.size;
    if (used != list.bytes.size()) {
        problem = std::string(kRulesFile) + ": " + std::to_string(list.bytes.size() - used) +
                  " bytes after the default rule";
        return false;
    }
    list.records = std::move(check.records);
    return true;
}

/// The list read under `lock`: EX_OK, or the refusal's status when the lock
/// or the list is unusable.
int lockedList(const StateLock& lock, HeldList& list, ToolResult& r)
{
    if (lock.error() != 0)
        return complain(r, EX_OSERR, std::string(kLockFile) + ": " + std::strerror(lock.error()));
    std::string problem;
    if (!loadList(list, problem))
        return complain(r, EX_OSERR, problem);
    return EX_OK;
}

/// The number an add without one takes: 100 past `highest`, the highest
/// below the default rule; 0 with the refusal said when none is left.
uint16_t nextNumber(unsigned highest, ToolResult& r)
{
    if (highest + 100 > 65534) {
        complain(r, EX_DATAERR, "no rule number left after " + std::to_string(highest));
        return 0;
    }
    return static_cast<uint16_t>(highest + 100);
}

/// Replaces the list with `pieces` written one after another; pieces that
/// follow each other in memory go out in one write.
bool storeList(const std::vector<ByteSpan>& pieces, std::string& problem)
{
    std::vector<ByteSpan> runs;
    for (const ByteSpan& piece : pieces) {
        if (!runs.empty() && runs.back().data + runs.back().size == piece.data)
            runs.back().size += piece.size;
        else if (piece.size != 0)
            runs.push_back(piece);
    }
    // Under the state lock: what killed writers left can go.
    wardfile::removeLeftovers(kRulesFile);
    int e = wardfile::replaceFile(kRulesFile, 0644, [&](int fd) {
                for (const ByteSpan& run : runs) {
                    int w = wardfile::writeAll(fd, run.data, run.size);
                    if (w != 0)
                        return w;
                }
                return 0;
            }).error;
    if (e != 0) {
        problem = std::string(kRulesFile) + ": " + std::strerror(e);
        return false;
    }
    return true;
}

int addRule(const std::vector<std::string>& words, ToolResult& r)
{
    CompiledRule rule;
    try {
        rule = compileAdd(words);
    } catch (const CompileError& e) {
        return complain(r, e.status, e.message);
    }
    StateLock lock;
    HeldList list;
    if (const int status = lockedList(lock, list, r))
        return status;
    std::string problem;

    uint16_t num = rule.rulenum;
    if (!rule.hasNumber) {
        unsigned highest = 0;
        for (const ip_fw& rec : list.records) {
            unsigned n = rec.rulenum();
            if (n < kDefaultRuleNum && n > highest)
                highest = n;
        }
        if ((num = nextNumber(highest, r)) == 0)
            return EX_DATAERR;
    }
    // After every rule with this number, before the first with a larger one.
    size_t at = 0;
    size_t offset = 0;
    while (at < list.records.size() && list.records[at].rulenum() <= num) {
        offset += list.records[at].bytes.size;
        ++at;
    }
    const std::vector<uint8_t> added = makeRecord(num, rule.set, rule.actOfs, rule.instructions);
    const ByteSpan all(list.bytes);
    if (!storeList({all.sub(0, offset), ByteSpan(added), all.sub(offset, all.size - offset)}, problem))
        return complain(r, EX_OSERR, problem);
    char head[8];
    std::snprintf(head, sizeof head, "%05u", static_cast<unsigned>(num));
    r.out += std::string(head) + " " + rule.shown + "\n";
    return EX_OK;
}

/// The number of "delete N"; EX_OK or the refusal's status.
int deleteNumber(const std::vector<std::string>& words, ToolResult& r, unsigned long& num)
{
    if (words.empty())
        return complain(r, EX_USAGE, "delete: missing rule number");
    if (words.size() > 1)
        return complain(r, EX_USAGE, "delete: unexpected \"" + words[1] + "\"");
    const std::string& text = words[0];
    bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    num = digits ? std::stoul(text) : 0;
    if (!digits || num < 1 || num > 65534)
        return complain(r, EX_DATAERR, "delete: bad rule number \"" + text + "\"");
    return EX_OK;
}

int deleteRule(const std::vector<std::string>& words, ToolResult& r)
{
    unsigned long num = 0;
    if (const int status = deleteNumber(words, r, num))
        return status;
    const std::string& text = words[0];

    StateLock lock;
    HeldList list;
    if (const int status = lockedList(lock, list, r))
        return status;
    std::string problem;
    std::vector<ByteSpan> kept;
    for (const ip_fw& rec : list.records)
        if (rec.rulenum() != num || &rec == &list.records.back())
            kept.push_back(rec.bytes);
    if (kept.size() == list.records.size())
        return complain(r, EX_UNAVAILABLE, "delete: no rule numbered " + text);
    if (!storeList(kept, problem))
        return complain(r, EX_OSERR, problem);
    return EX_OK;
}

/// One command of a file, checked and compiled before anything changes.
struct FileCommand {
    bool add = false;
    CompiledRule rule;       // add
    uint16_t number = 0;     // delete
    size_t line = 0;
};

/// "ipfw [-q] FILE": the add and delete lines of FILE, one command a line
/// (words split at blanks; blank lines and lines starting with '#' skipped),
/// carried out in order. Every line is checked first, and the list is
/// written once at the end: a refused line or a delete of a number the list
/// does not hold by then changes nothing. With `quiet` the adds print
/// nothing.
int runFile(const std::string& path, bool quiet, ToolResult& r)
{
    std::vector<uint8_t> bytes;
    if (const int e = readWholeFile(path, bytes))
        return complain(r, EX_NOINPUT, path + ": " + std::strerror(e));
    std::vector<FileCommand> commands;
    size_t lineNo = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        ++lineNo;
        std::vector<std::string> words;
        std::string word;
        for (size_t k = at; k <= end; ++k) {
            const char c = k < end ? static_cast<char>(bytes[k]) : ' ';
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        at = end + 1;
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string where = path + ": line " + std::to_string(lineNo) + ": ";
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        FileCommand command;
        command.line = lineNo;
        if (words[0] == "add") {
            command.add = true;
            try {
                command.rule = compileAdd(rest);
            } catch (const CompileError& e) {
                return complain(r, e.status, where + e.message);
            }
        } else if (words[0] == "delete") {
            unsigned long num = 0;
            ToolResult refusal;
            if (const int status = deleteNumber(rest, refusal, num))
                return complain(r, status, where + refusal.err.substr(std::strlen("ipfw: "), refusal.err.size() - 7));
            command.number = static_cast<uint16_t>(num);
        } else {
            return complain(r, EX_USAGE, where + "unknown command \"" + words[0] + "\"");
        }
        commands.push_back(std::move(command));
    }

    StateLock lock;
    HeldList list;
    if (const int status = lockedList(lock, list, r))
        return status;
    std::string problem;
    // The records by number, in list order within a number; the default
    // rule stays last, whatever a line does.
    std::map<uint16_t, std::vector<ByteSpan>> byNumber;
    for (size_t k = 0; k + 1 < list.records.size(); ++k)
        byNumber[list.records[k].rulenum()].push_back(list.records[k].bytes);
    std::deque<std::vector<uint8_t>> added; // the new records' bytes, never moved
    std::string out;
    for (const FileCommand& c : commands) {
        if (!c.add) {
            auto it = byNumber.find(c.number);
            if (it == byNumber.end())
                return complain(r, EX_UNAVAILABLE, path + ": line " + std::to_string(c.line) +
                                                       ": delete: no rule numbered " + std::to_string(c.number));
            byNumber.erase(it);
            continue;
        }
        uint16_t num = c.rule.rulenum;
        if (!c.rule.hasNumber) {
            auto last = byNumber.lower_bound(kDefaultRuleNum);
            const unsigned highest = last == byNumber.begin() ? 0 : std::prev(last)->first;
            if ((num = nextNumber(highest, r)) == 0)
                return EX_DATAERR;
        }
        added.push_back(makeRecord(num, c.rule.set, c.rule.actOfs, c.rule.instructions));
        byNumber[num].push_back(ByteSpan(added.back()));
        char head[8];
        std::snprintf(head, sizeof head, "%05u", static_cast<unsigned>(num));
        out += std::string(head) + " " + c.rule.shown + "\n";
    }
    std::vector<ByteSpan> pieces;
    for (const auto& entry : byNumber)
        pieces.insert(pieces.end(), entry.second.begin(), entry.second.end());
    pieces.push_back(list.records.back().bytes);
    if (!storeList(pieces, problem))
        return complain(r, EX_OSERR, problem);
    if (!quiet)
        r.out += out;
    return EX_OK;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& words)
{
    ToolResult r;
    if (words.empty())
        r.status = complain(r, EX_USAGE, "usage: ipfw add [N [SET]] ACTION ... | ipfw delete N | ipfw [-q] FILE");
    else if (words[0] == "add")
        r.status = addRule(std::vector<std::string>(words.begin() + 1, words.end()), r);
    else if (words[0] == "delete")
        r.status = deleteRule(std::vector<std::string>(words.begin() + 1, words.end()), r);
    else if (words.size() == 2 && words[0] == "-q" && !words[1].empty() && words[1][0] == '/')
        r.status = runFile(words[1], true, r);
    else if (words.size() == 1 && words[0][0] == '/')
        r.status = runFile(words[0], false, r);
    else
        r.status = complain(r, EX_USAGE, "unknown command \"" + words[0] + "\"");
    return r;
}

int runProgram(const std::vector<std::string>& words)
{
    ToolResult r = runTool(words);
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    int status = r.status;
    if (std::fflush(stdout) != 0 && status == EX_OK)
        status = EX_IOERR;
    return status;
}

} // namespace ipfw
