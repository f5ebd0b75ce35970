// The hub's log writer: every record and event as one JSON line in
// hvod.jsonl, root's own lines also in "<log>.root", each file moved aside
// to "<file>.1" before a line would take it past the limit. What another
// user provokes is bounded twice: events per uid per window, and records
// of root's per uid in root's own file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "Frame.h"

namespace hvohub {

class HubLog {
public:
    /// The longest line a record or event takes in the log; the texts of a
    /// longer one are cut (and the line says how many characters it lost).
    static constexpr size_t kMaxLine = 1u << 20;
    /// Events about (or provoked by) one other uid written per window; the
    /// rest are counted and their number written with its next one.
    static constexpr int kEventsPerWindow = 100;
    static constexpr std::chrono::seconds kEventWindow{10};
    /// Records of root's modules that one other uid provoked written to
    /// root's own file while the hub runs; the rest go to the shared log
    /// alone.
    static constexpr int kRootsSharePerUid = 10;
    /// Uids whose shares are counted; records of others past these go to
    /// the shared log alone.
    static constexpr size_t kShareUids = 4096;

    /// `path` is the shared log; root's own file is "<path>.root". Each
    /// file moves aside before it would pass `limit` bytes.
    HubLog(std::string path, uint64_t limit);
    ~HubLog();
    HubLog(const HubLog&) = delete;
    HubLog& operator=(const HubLog&) = delete;

    /// Opens both files (append), making their folder: false with the
    /// reason on stderr. A path that names no regular file is not written.
    bool open();
    const std::string& path() const { return m_path; }

    /// Appends one line to the shared log and, with `rootsOwn`, to root's
    /// own file, whose budget no other user's lines use up. The texts are
    /// 4-byte characters as frames carry them; the line is cut at kMaxLine
    /// (and at the log limit).
    void line(const char* kind, int pid, uint32_t uid, int sender, hvoframe::Span component, int type, int level,
              hvoframe::Span message, hvoframe::Span detail, bool rootsOwn);
    /// One of the hub's own events, from process `pid` of `uid` about
    /// module `sender`: `provoker` other than root counts it in that uid's
    /// share of kEventsPerWindow (and then never in root's own file).
    void event(int pid, uint32_t uid, int sender, uint32_t provoker, const std::string& message, bool rootsOwn);
    /// Whether one more record `uid` provoked fits its share of root's own
    /// file (counting it).
    bool rootsShare(uint32_t uid);

private:
    /// A log file and its size; fd -1 when it is not written.
    struct File {
        std::string path;
        int fd = -1;
        uint64_t size = 0;
        std::string rest;     // what a short write left of a line
        uint64_t torn = 0;    // the bytes of that line in the file
        uint64_t dropped = 0; // lines not written since the last that was
        bool failing = false; // a write failed, and none went in since
        int error = 0;        // why the first of those failed
    };
    /// One hub line, as written.
    std::string format(const char* kind, int pid, uint32_t uid, int sender, hvoframe::Span component, int type,
                       int level, hvoframe::Span message, hvoframe::Span detail) const;
    /// Writes all of `data` (retrying short writes): false when a write
    /// fails; what it left of a line begun is kept in `rest`.
    bool put(File& file, const char* data, size_t size);
    /// Writes `line`, moving the file aside first when the line would take
    /// it past the limit. A disk that is full costs whole lines: what a
    /// short write left goes first once there is room, then how many lines
    /// were lost.
    void append(File& file, const std::string& line);
    void rotate(File& file);
    /// Whether an event of `uid` is written now; the events of it left out
    /// before, when a new window opens, go into `skipped`.
    bool eventAllowed(uint32_t uid, uint64_t& skipped);

    const std::string m_path;
    const uint64_t m_limit;
    File m_log;     // every line
    File m_rootLog; // root's records and the events of root's connections
    struct EventWindow {
        std::chrono::steady_clock::time_point start;
        int written = 0;
        uint64_t skipped = 0;
    };
    std::map<uint32_t, EventWindow> m_eventWindows; // of uids other than root
    std::map<uint32_t, int> m_rootsShares;          // records each uid provoked in root's own file
};

} // namespace hvohub
