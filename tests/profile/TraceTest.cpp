// The trace facility: when a line is written, and how its bytes come out.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Files.h"
#include "RulebookTrace.h"

namespace {

// Each test points the traceInited and logFilePtr globals at its own temporary file. TearDown
// clears them so later tests start with tracing off.
class TraceFile : public ::testing::Test {
protected:
    // The stream is wide-oriented once traced to, so it is read back by name.
    void SetUp() override { reopen(); }
    void TearDown() override
    {
        // The globals are cleared before the stream is closed, so no trace can write to a closed
        // file.
        logFilePtr = nullptr;
        traceInited = 0;
        std::fclose(file_);
        unlink(path_.c_str());
    }
    void reopen()
    {
        // The previous file is closed and removed, so each reopen starts from an empty, newly
        // named file.
        if (file_) {
            std::fclose(file_);
            unlink(path_.c_str());
        }
        char tmpl[] = "/tmp/ward-trace.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        file_ = fdopen(fd, "a+");
        ASSERT_NE(file_, nullptr);
        logFilePtr = file_;
        traceInited = 1;
    }
    std::string contents() { return wardtest::readFile(path_); }
    FILE* file_ = nullptr;
    std::string path_;
};

// A line is written only when the level is strictly greater than the threshold. For example, level
// 3 with threshold 2 writes "X::y - 2", while level 3 with threshold 3 writes nothing; levels -1
// and 0 never write at any threshold from 0 to 4.
TEST_F(TraceFile, LineWrittenOnlyWhenLevelExceedsThreshold)
{
    for (int level : {-1, 0, 1, 3, 5}) {
        for (int threshold = 0; threshold <= 4; ++threshold) {
            SCOPED_TRACE("level " + std::to_string(level) + " threshold " + std::to_string(threshold));
            reopen();
            int lvl = level;
            WARD_TRACE(lvl, threshold, L"X::y - %d\n", threshold);
            EXPECT_EQ(contents(), level > threshold ? "X::y - " + std::to_string(threshold) + "\n" : "");
        }
    }
}

// Both traceInited and logFilePtr must be set for anything to be written.
TEST_F(TraceFile, NothingWithoutTraceInitedOrFile)
{
    int lvl = 5;
    traceInited = 0;
    WARD_TRACE(lvl, 0, L"A - off\n");
    traceInited = 1;
    logFilePtr = nullptr;
    WARD_TRACE(lvl, 0, L"B - no file\n");
    logFilePtr = file_;
    EXPECT_EQ(contents(), "");
}

// The format arguments are evaluated only for a line that is written. WARD_TRACING gives the same
// yes-or-no answer without writing, and only the "written" case leaves a line in the file.
TEST_F(TraceFile, ArgumentsAreEvaluatedOnlyForALineThatIsWritten)
{
    struct Case {
        const char* name;
        int level, inited;
        bool file;
        int evaluations;
    } cases[] = {
        {"written", 1, 1, true, 1},
        {"level too low", 0, 1, true, 0},
        {"no file", 1, 1, false, 0},
        {"not set up", 1, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        traceInited = c.inited;
        logFilePtr = c.file ? file_ : nullptr;
        int evaluations = 0;
        auto argument = [&] {
            ++evaluations;
            return "x";
        };
        EXPECT_EQ(WARD_TRACING(c.level, 0), c.evaluations == 1);
        WARD_TRACE(c.level, 0, L"E - %s\n", argument());
        EXPECT_EQ(evaluations, c.evaluations);
    }
    logFilePtr = file_;
    EXPECT_EQ(contents(), "E - x\n");
}

// Narrow %s arguments are read as UTF-8. The valid two-byte sequence passes through unchanged,
// while the lone byte 0xe9 is written as the text \xe9.
TEST_F(TraceFile, NarrowArgumentsKeepUtf8AndEscapeInvalidBytes)
{
    int lvl = 1;
    WARD_TRACE(lvl, 0, L"P - %s\n", "/tmp/caf\xc3\xa9");
    WARD_TRACE(lvl, 0, L"Q - %s and %d\n", "caf\xe9", 7);
    EXPECT_EQ(contents(), "P - /tmp/caf\xc3\xa9\nQ - caf\\xe9 and 7\n");
}

TEST_F(TraceFile, ControlCharactersInArgumentsAreEscaped)
{
    int lvl = 1;
    WARD_TRACE(lvl, 0, L"A - %s allowed\n", "/tmp/x\nFORGED-LINE appwardd allowed evil");
    WARD_TRACE(lvl, 0, L"B - %ls|%c|%lc|%5s|\n", L"t\tr\r\x7f\x85", '\x1b', L'\n', "\x01");
    EXPECT_EQ(contents(), "A - /tmp/x\\x0aFORGED-LINE appwardd allowed evil allowed\n"
                          "B - t\\x09r\\x0d\\x7f\\u0085|\\x1b|\\x0a| \\x01|\n");
}

/// Lines of `text` that start with `prefix`.
size_t linesStarting(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// A site that repeats quickly writes a burst of kLineBurst lines and then at most kLinesPerSecond
// lines a second. Its next written line is preceded by a summary counting the lines left out,
// which here is 1000 minus the number written.
TEST(TraceWriter, ALineRepeatedFastIsRateLimitedAndItsLeftOutOnesCounted)
{
    wardtest::TempDir dir;
    const std::string path = dir / "t";
    wardtrace::openLogFile(path.c_str());
    int lvl = 1;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        WARD_TRACE(lvl, 0, L"R - %d\n", i);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const size_t written = linesStarting(wardtest::readFile(path), "R - ");
    EXPECT_GE(written, size_t(wardtrace::kLineBurst));
    EXPECT_LE(written, size_t(wardtrace::kLineBurst + wardtrace::kLinesPerSecond * took + 1));
    // Another site is not held up by this one.
    WARD_TRACE(lvl, 0, L"S - other\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    WARD_TRACE(lvl, 0, L"R - %d\n", 1000);
    wardtrace::endTracing();
    const std::string text = wardtest::readFile(path);
    EXPECT_EQ(1u, linesStarting(text, "S - other"));
    const std::string tail = "Trace - " + std::to_string(1000 - written) +
                             " lines of \"R - %d\" left out (more than 10 a second)\nR - 1000\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
}

// Once the file reaches kTraceLimit, it is moved to path + ".1" and writing continues in a new
// file. The old file may run past the limit by at most one line, and the two files together must
// hold all 300 lines.
TEST(TraceWriter, TheFileMovesAsideAtItsLimit)
{
    wardtest::TempDir dir;
    const std::string path = dir / "t";
    wardtrace::openLogFile(path.c_str());
    int lvl = 1;
    // 64 << 10 is 65536 bytes per line.
    const std::string block(64 << 10, 'x');
    // Three sites within their burst: 300 lines of 64 KiB, past the limit.
    for (int i = 0; i < 100; ++i) {
        WARD_TRACE(lvl, 0, L"A - %s\n", block.c_str());
        WARD_TRACE(lvl, 0, L"B - %s\n", block.c_str());
        WARD_TRACE(lvl, 0, L"C - %s\n", block.c_str());
    }
    wardtrace::endTracing();
    const std::string current = wardtest::readFile(path), old = wardtest::readFile(path + ".1");
    EXPECT_LE(old.size(), size_t(wardtrace::kTraceLimit) + block.size() + 8);
    EXPECT_LT(current.size(), size_t(wardtrace::kTraceLimit));
    size_t lines = 0;
    for (const char* site : {"A - ", "B - ", "C - "})
        lines += linesStarting(old, site) + linesStarting(current, site);
    EXPECT_EQ(300u, lines);
}

// With HexEscape, each byte of an overlong sequence, a surrogate, a code point above the Unicode
// range, or a sequence cut short at the end is written as \xNN. A valid four-byte sequence decodes
// to one character.
TEST(TraceDecode, RejectsOverlongSurrogateAndOutOfRange)
{
    struct Case {
        std::string in;
        std::wstring want;
    } cases[] = {
        {"\xc0\xaf", L"\\xc0\\xaf"},
        {"\xed\xa0\x80", L"\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", L"\\xf4\\x90\\x80\\x80"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        {"ab\xc3", L"ab\\xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(wardformat::decode(c.in.data(), c.in.size(), wardformat::InvalidByte::HexEscape), c.want);
    }
}

// These fix the starting values of the three level globals, so a change to any default shows up
// here.
TEST(TraceLevels, RulebookDefaults)
{
    EXPECT_EQ(pdcFlowvalue, 2);
    EXPECT_EQ(appStoreFlowvalue, 0);
    EXPECT_EQ(hashGenFlagvalue, 0);
}

} // namespace
