#include "HubLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "FileIO.h"
#include "Json.h"

namespace hvohub {

namespace {

/// What a line needs beyond its three texts' contents.
constexpr size_t kLineFrame = 512;

/// `s` as 4-byte characters, the way frames carry texts.
std::vector<uint8_t> utf32(const std::string& s)
{
    std::vector<uint8_t> out;
    out.reserve(4 * s.size());
    for (unsigned char ch : s) {
        const uint8_t b[4] = {ch, 0, 0, 0};
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

/// Appends the JSON string contents of `text` (4-byte characters) while
/// they fit in `room` bytes; the number of characters left out.
size_t appendEscaped(std::string& out, hvoframe::Span text, size_t room)
{
    const size_t chars = text.size / 4;
    const size_t end = out.size() + room;
    for (size_t i = 0; i < chars; ++i) {
        if (end - out.size() < wardjson::kMaxEscapedChar) {
            // Near the end: this character only if its escape fits.
            std::string one;
            wardjson::appendChar(one, wardframe::getU32(text.data + 4 * i));
            if (one.size() > end - out.size())
                return chars - i;
            out += one;
            continue;
        }
        wardjson::appendChar(out, wardframe::getU32(text.data + 4 * i));
    }
    return 0;
}

/// Ends a line a hub stopped in the middle of (killed while the disk was
/// full): the partial line is taken back, so that the next one starts on a
/// line of its own.
void endTornLine(int fd, uint64_t& size)
{
    if (size == 0)
        return;
    const uint64_t window = std::min<uint64_t>(size, HubLog::kMaxLine + kLineFrame);
    std::string tail(static_cast<size_t>(window), '\0');
    if (pread(fd, &tail[0], tail.size(), static_cast<off_t>(size - window)) != static_cast<ssize_t>(window) ||
        tail.back() == '\n')
        return;
    const size_t end = tail.rfind('\n');
    if (end == std::string::npos && window < size) {
        // No line of the hub's is this long: only ended.
        if (write(fd, "\n", 1) == 1)
            ++size;
        return;
    }
    const uint64_t keep = size - window + (end == std::string::npos ? 0 : end + 1);
    if (ftruncate(fd, static_cast<off_t>(keep)) == 0)
        size = keep;
}

} // namespace

HubLog::HubLog(std::string path, uint64_t limit) : m_path(std::move(path)), m_limit(limit)
{
    m_log.path = m_path;
    m_rootLog.path = m_path + ".root";
}

HubLog::~HubLog()
{
    for (File* log : {&m_log, &m_rootLog}) {
        if (log->fd < 0)
            continue;
        // A line still unfinished is finished, or taken back whole.
        if (!log->rest.empty()) {
            const std::string rest = log->rest;
            log->rest.clear();
            if (!put(*log, rest.data(), rest.size()))
                (void)ftruncate(log->fd, static_cast<off_t>(log->size - log->torn));
        }
        close(log->fd);
    }
}

void HubLog::line(const char* kind, int pid, uint32_t uid, int sender, hvoframe::Span component, int type,
                  int level, hvoframe::Span message, hvoframe::Span detail, bool rootsOwn)
{
    if (m_log.fd < 0 && m_rootLog.fd < 0)
        return;
    const std::string line = format(kind, pid, uid, sender, component, type, level, message, detail);
    append(m_log, line);
    if (rootsOwn)
        append(m_rootLog, line);
}

std::string HubLog::format(const char* kind, int pid, uint32_t uid, int sender, hvoframe::Span component,
                           int type, int level, hvoframe::Span message, hvoframe::Span detail) const
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    char head[200];
    std::snprintf(head, sizeof head, "{\"time\":%ld.%06ld,\"pid\":%d,\"uid\":%ld,\"kind\":\"%s\",\"sender\":%d,",
                  static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec), pid,
                  uid == UINT32_MAX ? -1L : static_cast<long>(uid), kind, sender);
    // Escaped straight into the line, never past its bound: a record of
    // many characters costs the hub no more than the longest line.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(kMaxLine, m_limit));
    const size_t texts = limit > kLineFrame ? limit - kLineFrame : 0;
    std::string line = head;
    line.reserve(std::min(texts, 12 * (component.size + message.size + detail.size) / 4) + kLineFrame);
    const size_t start = line.size();
    auto room = [&] { return texts > line.size() - start ? texts - (line.size() - start) : 0; };
    size_t cut = 0;
    line += "\"component\":\"";
    cut += appendEscaped(line, component, room());
    line += "\",\"type\":" + std::to_string(type) + ",\"level\":" + std::to_string(level) + ",\"message\":\"";
    cut += appendEscaped(line, message, room());
    line += "\",\"detail\":\"";
    cut += appendEscaped(line, detail, room());
    line += "\"";
    if (cut != 0)
        line += ",\"cut\":" + std::to_string(cut);
    line += "}\n";
    return line;
}

bool HubLog::put(File& log, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t r = write(log.fd, data + done, size - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            log.size += static_cast<uint64_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        const int error = r < 0 ? errno : ENOSPC;
        if (!log.failing) {
            std::fprintf(stderr, "hvod: cannot write %s: %s\n", log.path.c_str(), std::strerror(error));
            log.failing = true;
            log.error = error;
        }
        // What a short write left out is written before anything else: a
        // line is never cut, nor glued to the next.
        if (done != 0 || log.torn != 0) {
            log.rest.assign(data + done, size - done);
            log.torn += done;
        }
        return false;
    }
    log.torn = 0;
    return true;
}

void HubLog::append(File& log, const std::string& line)
{
    if (log.fd < 0)
        return;
    if (!log.rest.empty()) {
        std::string rest;
        rest.swap(log.rest);
        if (!put(log, rest.data(), rest.size())) {
            ++log.dropped;
            return;
        }
    }
    if (log.dropped != 0) {
        // Room again: how many lines were lost, once, before the next.
        const std::vector<uint8_t> component = utf32("hvod");
        const std::vector<uint8_t> text =
            utf32(std::to_string(log.dropped) + " lines not logged: " + std::strerror(log.error));
        const std::string note = format("event", getpid(), static_cast<uint32_t>(geteuid()), -1,
                                        {component.data(), component.size()}, 0, 0, {text.data(), text.size()}, {});
        const uint64_t dropped = log.dropped;
        log.dropped = 0;
        if (!put(log, note.data(), note.size())) {
            // Half a note finishes later; no note is written again.
            log.dropped = log.rest.empty() ? dropped + 1 : 1;
            return;
        }
    }
    log.failing = false;
    // The log moves aside before a line would take it past the limit: the
    // two files stay under twice the limit.
    if (log.size != 0 && log.size + line.size() > m_limit)
        rotate(log);
    // One line at a time: lines from one hub never interleave.
    if (!put(log, line.data(), line.size()) && log.rest.empty())
        ++log.dropped;
}

void HubLog::rotate(File& log)
{
    // The full log becomes "<log>.1" (replacing the one before), and a new
    // one, made under a name of its own first, takes its place: no other
    // user's file is ever taken for it.
    const int fd = wardfile::rotateOwnAppending(log.path);
    if (fd < 0) {
        std::fprintf(stderr, "hvod: cannot rotate %s: %s\n", log.path.c_str(), std::strerror(errno));
        log.size = 0; // tried again after another limit's worth
        return;
    }
    close(log.fd);
    log.fd = fd;
    log.size = 0;
}

void HubLog::event(int pid, uint32_t uid, int sender, uint32_t provoker, const std::string& message, bool rootsOwn)
{
    uint64_t skipped = 0;
    if (provoker != 0 && !eventAllowed(provoker, skipped))
        return;
    static const std::vector<uint8_t> hvod = utf32("hvod");
    const hvoframe::Span component{hvod.data(), hvod.size()};
    if (skipped != 0) {
        const std::vector<uint8_t> more =
            utf32(std::to_string(skipped) + " more events of uid " + std::to_string(provoker) + " not logged");
        line("event", pid, uid, sender, component, 0, 0, {more.data(), more.size()}, {}, false);
    }
    const std::vector<uint8_t> text = utf32(message);
    line("event", pid, uid, sender, component, 0, 0, {text.data(), text.size()}, {}, rootsOwn);
}

bool HubLog::eventAllowed(uint32_t uid, uint64_t& skipped)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_eventWindows.size() >= 4096) {
        // Ended windows with nothing counted are forgotten.
        for (auto it = m_eventWindows.begin(); it != m_eventWindows.end();)
            it = now - it->second.start >= kEventWindow && it->second.skipped == 0 ? m_eventWindows.erase(it)
                                                                                    : std::next(it);
    }
    EventWindow& w = m_eventWindows[uid];
    if (w.written == 0 || now - w.start >= kEventWindow) {
        skipped = w.skipped;
        w = EventWindow{now, 0, 0};
    }
    if (w.written >= kEventsPerWindow) {
        ++w.skipped;
        return false;
    }
    ++w.written;
    return true;
}

bool HubLog::rootsShare(uint32_t uid)
{
    auto it = m_rootsShares.find(uid);
    if (it == m_rootsShares.end()) {
        if (m_rootsShares.size() >= kShareUids)
            return false;
        it = m_rootsShares.emplace(uid, 0).first;
    }
    if (it->second >= kRootsSharePerUid)
        return false;
    ++it->second;
    return true;
}

bool HubLog::open()
{
    for (File* log : {&m_log, &m_rootLog}) {
        // Root's alone: the lines name every user's programs. A folder that
        // cannot be made shows in the open.
        (void)wardfile::makeDirectories(wardfile::parentPath(log->path));
        log->fd = wardfile::openOwnAppending(log->path);
        if (log->fd < 0 && (errno == ELOOP || errno == EINVAL || errno == EPERM || errno == EMLINK)) {
            // Nothing is written through a link, into a FIFO or device, or
            // into a file someone else made or links to: the hub serves
            // without that file rather than not at all (and makes no file
            // of root's beside a log that is none).
            std::fprintf(stderr, "hvod: %s %s: not written\n", log->path.c_str(),
                         errno == EPERM || errno == EMLINK ? "is not hvod's own file" : "is not a regular file");
            log->fd = -1;
            if (log == &m_log)
                return true;
            continue;
        }
        if (log->fd < 0) {
            std::fprintf(stderr, "hvod: cannot open log %s: %s\n", log->path.c_str(), std::strerror(errno));
            return false;
        }
        struct stat st {};
        log->size = fstat(log->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        endTornLine(log->fd, log->size);
    }
    return true;
}

} // namespace hvohub
