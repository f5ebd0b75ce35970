// The process's trace file: one facility for every library and program.
//
// The host program defines `logFilePtr` and `traceInited` and exports them
// (link with -rdynamic); libraries only declare them. A line is written when
// the component's level is above the line's threshold, `traceInited` is
// non-zero and `logFilePtr` is set. All three are checked before anything is
// formatted, so a line that no file receives costs a few loads.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileIO.h"
#include "WideFormat.h"

extern FILE* logFilePtr;
extern int traceInited;

namespace wardtrace {

/// The one lock around every line and every open, reopen and close of
/// `logFilePtr`. An inline function's static: one object per process (a GNU
/// unique symbol), as long as it keeps default visibility: the attribute keeps
/// it shared even in a library built with -fvisibility=hidden.
__attribute__((visibility("default"))) inline std::mutex& traceMutex()
{
    static std::mutex m;
    return m;
}

/// Levels are plain ints written by the loader while other threads trace.
inline int level(const int& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
inline void setLevel(int& v, int value) { __atomic_store_n(&v, value, __ATOMIC_RELAXED); }

/// Tracing is set up and a file is open. Read without the lock: a line is
/// formatted only when this holds, and written only when it still holds under
/// the lock (a file closed in between receives nothing).
inline bool fileOpen()
{
    return __atomic_load_n(&traceInited, __ATOMIC_RELAXED) != 0
           && __atomic_load_n(&logFilePtr, __ATOMIC_RELAXED) != nullptr;
}

/// Formats a whole line with the formatter the broker's log uses, invalid
/// bytes escaped as "\xNN" and control characters in the arguments escaped:
/// a path with a newline in it cannot start a line of its own.
inline std::wstring formatLine(const wchar_t* fmt, va_list ap)
{
    return wardformat::format(fmt, ap, wardformat::InvalidByte::HexEscape, wardformat::Controls::Escape);
}

/// The trace file moves aside to "<path>.1" (replacing the one before)
/// before it grows past this; the two stay under twice the limit.
constexpr long kTraceLimit = 16L << 20;

/// Lines one call site writes at once before the rate applies, and per
/// second after: what another user makes the daemon repeat (a health check
/// a request, a refused command) cannot fill the disk or push out the rest.
constexpr double kLineBurst = 100;
constexpr double kLinesPerSecond = 10;

/// What the writer keeps, under traceMutex().
struct WriterState {
    std::string path; ///< the file open as logFilePtr; empty: none to rotate
    struct Site {
        double tokens = kLineBurst;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        uint64_t left = 0; ///< lines left out since the last one written
    };
    std::unordered_map<const wchar_t*, Site> sites; ///< by format
};

__attribute__((visibility("default"))) inline WriterState& writerState()
{
    static WriterState state;
    return state;
}

/// Takes a line of `fmt` within its rate; false: left out (and counted).
/// `left`: the lines left out before this one. Under traceMutex().
inline bool admitLocked(const wchar_t* fmt, uint64_t& left)
{
    WriterState& state = writerState();
    // A bound on the table too: formats are the code's own, so this holds
    // every one of them many times over.
    if (state.sites.size() > 4096 && state.sites.find(fmt) == state.sites.end())
        state.sites.clear();
    WriterState::Site& site = state.sites[fmt];
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - site.last).count();
    site.last = now;
    site.tokens = std::min(kLineBurst, site.tokens + seconds * kLinesPerSecond);
    if (site.tokens < 1) {
        ++site.left;
        return false;
    }
    site.tokens -= 1;
    left = site.left;
    site.left = 0;
    return true;
}

inline FILE* openAppending(const char* path);

/// Moves a full trace aside and opens a new one at its path. Under
/// traceMutex(), with logFilePtr open.
inline void rotateLocked()
{
    const std::string& path = writerState().path;
    if (path.empty())
        return;
    const long size = std::ftell(logFilePtr);
    if (size < kTraceLimit)
        return;
    const std::string old = path + ".1";
    if (::rename(path.c_str(), old.c_str()) != 0)
        return; // written on; tried again at the next line
    FILE* fresh = openAppending(path.c_str());
    if (fresh == nullptr)
        return; // goes on in "<path>.1"
    std::fclose(logFilePtr);
    __atomic_store_n(&logFilePtr, fresh, __ATOMIC_RELAXED);
}

inline void writeFormatted(const std::wstring& line)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    if (__atomic_load_n(&traceInited, __ATOMIC_RELAXED) == 0 || logFilePtr == nullptr)
        return;
    rotateLocked();
    std::fputws(line.c_str(), logFilePtr);
    std::fflush(logFilePtr);
}

/// Ends tracing: `traceInited` 0 and the file closed, both under the lock.
inline void endTracing()
{
    std::lock_guard<std::mutex> lock(traceMutex());
    __atomic_store_n(&traceInited, 0, __ATOMIC_RELAXED);
    if (logFilePtr != nullptr) {
        std::fclose(logFilePtr);
        __atomic_store_n(&logFilePtr, nullptr, __ATOMIC_RELAXED);
    }
    writerState().path.clear();
}

/// The trace file opened for appending as wardfile::openOwnAppending opens
/// it (0600: it names every user's programs); null when it cannot be opened,
/// is not a regular file, is a symbolic link, or is someone else's.
inline FILE* openAppending(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const int fd = wardfile::openOwnAppending(path);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "a+");
    if (f == nullptr)
        ::close(fd);
    return f;
}

/// Opens the trace file for appending under the lock (null when it cannot be
/// opened) and marks tracing set up, also when the open failed.
inline void openLogFile(const char* path)
{
    std::lock_guard<std::mutex> lock(traceMutex());
    if (logFilePtr != nullptr)
        std::fclose(logFilePtr);
    __atomic_store_n(&logFilePtr, openAppending(path), __ATOMIC_RELAXED);
    writerState().path = logFilePtr != nullptr ? path : "";
    __atomic_store_n(&traceInited, 1, __ATOMIC_RELAXED);
}

inline void writeLine(const wchar_t* fmt, ...)
{
    uint64_t left = 0;
    {
        std::lock_guard<std::mutex> lock(traceMutex());
        if (!admitLocked(fmt, left))
            return;
    }
    va_list ap;
    va_start(ap, fmt);
    std::wstring line = formatLine(fmt, ap);
    va_end(ap);
    if (left != 0) {
        std::wstring kind = fmt != nullptr ? fmt : L"";
        while (!kind.empty() && kind.back() == L'\n')
            kind.pop_back();
        line = L"Trace - " + std::to_wstring(left) + L" lines of \"" + wardformat::escapeControls(kind) +
               L"\" left out (more than " + std::to_wstring(static_cast<int>(kLinesPerSecond)) + L" a second)\n" +
               line;
    }
    writeFormatted(line);
}

} // namespace wardtrace

/// True when a line of `threshold` would be written now; for work done only
/// to feed a trace line.
#define WARD_TRACING(levelVar, threshold) (::wardtrace::level(levelVar) > (threshold) && ::wardtrace::fileOpen())

/// WARD_TRACE(levelVariable, threshold, L"Class::method - text %s\n", args...)
/// The arguments are evaluated only for a line that is to be written.
#define WARD_TRACE(levelVar, threshold, ...)                          \
    do {                                                              \
        if (WARD_TRACING(levelVar, threshold))                        \
            ::wardtrace::writeLine(__VA_ARGS__);                      \
    } while (0)
