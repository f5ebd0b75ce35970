// The trace-flag loader, and opening the trace file at start-up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceLevels.h"
#include "ConfigController.h"
#include "TraceLoader.h"

namespace {

// Ties a trace-flag key to the global level a load must set. One table then drives the sentinels,
// the expected values and the expected trace lines.
struct Row {
    const char* key;
    int* level;
};

// In the order of the trace-flag file's key table.
const std::vector<Row> kRows = {
    {"appTracer", &appTracervalue},       {"appControlFlow", &appControlFlowvalue},
    {"appCmdFlow", &appCmdFlowvalue},     {"configFlow", &configFlowvalue},
    {"appHCFlow", &appHCFlowvalue},       {"kextIfFlow", &kextIfFlowvalue},
    {"appStoreFlow", &appStoreFlowvalue}, {"depGenFlow", &depGenFlowvalue},
    {"depStoreFlow", &depStoreFlowvalue}, {"pdcFlow", &pdcFlowvalue},
    {"hashGenFlag", &hashGenFlagvalue},   {"processHelperFlow", &processHelperFlowvalue},
    {"reportMgrFlow", &reportMgrFlowvalue}, {"alertMgrFlow", &alertMgrFlowvalue},
    {"loggerFlow", &loggerFlowvalue},     {"statsMgrFlow", &statsMgrFlowvalue},
    {"zuvFlow", &zuvFlowvalue},
};

// Reads the whole file as bytes, so trace output can be compared exactly.
std::string slurp(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> g_frameworkPaths;
int g_zuvAtFrameworkCall = 0;
// Installed as the framework hook. It records each path it is given and the zuvFlow level at that
// moment, which shows whether it ran after the levels were stored.
struct RecordingLoader : AppProtection::FrameworkTraceLoader {
    void load(const char* path) override
    {
        g_frameworkPaths.push_back(path ? path : "(null)");
        g_zuvAtFrameworkCall = zuvFlowvalue;
    }
} g_recordingLoader;

class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp creates a unique empty file. The descriptor is closed because the tests rewrite
        // the file by its path.
        char tmpl[] = "/tmp/ward-flags.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
        // Every level starts at its own sentinel, so a stray write shows.
        for (size_t i = 0; i < kRows.size(); ++i)
            *kRows[i].level = 100 + static_cast<int>(i);
        g_frameworkPaths.clear();
        // Every test starts with an empty record and the recorder installed as the hook.
        AppProtection::setFrameworkTraceLoader(&g_recordingLoader);
    }
    void TearDown() override
    {
        AppProtection::setFrameworkTraceLoader(nullptr);
        unlink(path_.c_str());
        for (const Row& r : kRows)
            *r.level = 0;
        // pdcFlow is left at 2, the value the Opening fixture also restores, not at 0 like the
        // other levels.
        pdcFlowvalue = 2;
    }
    void load(const std::string& body)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader reads it.
        std::ofstream(path_) << "<TraceValues>" << body << "</TraceValues>\n";
        AppProtection::loadTraceValues(path_.c_str());
    }
    // Levels other than the named one keep their sentinel.
    void expectOnly(const char* key, int want)
    {
        for (size_t i = 0; i < kRows.size(); ++i) {
            SCOPED_TRACE(kRows[i].key);
            // The sentinel of row i is 100 + i, for example 109 for pdcFlow at index 9. A key such
            // as "none" matches no row, so every level must keep its sentinel.
            EXPECT_EQ(*kRows[i].level, std::string(kRows[i].key) == key ? want : 100 + static_cast<int>(i));
        }
    }
    std::string path_;
};

TEST_F(Loader, OneKeyChangesOneLevel)
{
    load("<pdcFlow>3</pdcFlow>");
    expectOnly("pdcFlow", 3);
    // The second file has no pdcFlow, so pdcFlow keeps 3: a key missing from the file leaves its
    // level alone.
    load("<hashGenFlag>5</hashGenFlag>");
    EXPECT_EQ(hashGenFlagvalue, 5);
    EXPECT_EQ(pdcFlowvalue, 3);
}

TEST_F(Loader, EveryKeyReachesItsOwnLevel)
{
    std::string body;
    // Row i gets i + 1, from appTracer 1 to zuvFlow 17. With every value distinct, a key wired to
    // the wrong level shows up.
    for (size_t i = 0; i < kRows.size(); ++i)
        body += "<" + std::string(kRows[i].key) + ">" + std::to_string(i + 1) + "</" + kRows[i].key + ">";
    load(body);
    for (size_t i = 0; i < kRows.size(); ++i) {
        SCOPED_TRACE(kRows[i].key);
        EXPECT_EQ(*kRows[i].level, static_cast<int>(i + 1));
    }
}

TEST_F(Loader, RejectedValuesLeaveTheLevel)
{
    // The rejected bodies are an empty element, a non-number, 4294967296 (one past 32 bits) and a
    // repeated key, where neither value is taken. Accepted: 4294967295 and 2147483648 wrap to -1
    // and INT_MIN, and " 4x" reads as 4 despite its space and tail.
    struct Case {
        std::string body;
        bool changes;
        int want;
    } cases[] = {
        {"<pdcFlow/>", false, 0},
        {"<pdcFlow>abc</pdcFlow>", false, 0},
        {"<pdcFlow>4294967296</pdcFlow>", false, 0},
        {"<pdcFlow>1</pdcFlow><pdcFlow>2</pdcFlow>", false, 0},
        {"<pdcFlow>4294967295</pdcFlow>", true, -1},
        {"<pdcFlow>-1</pdcFlow>", true, -1},
        {"<pdcFlow>2147483648</pdcFlow>", true, -2147483647 - 1},
        {"<pdcFlow> 4x</pdcFlow>", true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Resets pdcFlow to its own sentinel, 109, because the previous case may have changed it.
        pdcFlowvalue = 100 + 9;
        load(c.body);
        expectOnly("pdcFlow", c.changes ? c.want : 109);
    }
    pdcFlowvalue = 109;
    // With the file gone, the loader must name the quoted path on standard error and change no
    // level.
    unlink(path_.c_str());
    testing::internal::CaptureStderr();
    AppProtection::loadTraceValues(path_.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: unable to parse file \"" + path_ + "\"\n"), std::string::npos);
    expectOnly("none", 0);
}

TEST_F(Loader, FrameworkLoaderCalledLastWithTheSamePath)
{
    load("<zuvFlow>7</zuvFlow>");
    EXPECT_EQ(g_frameworkPaths, std::vector<std::string>{path_});
    // zuvFlow already reads 7 inside the hook, so the hook runs after the levels are stored.
    EXPECT_EQ(g_zuvAtFrameworkCall, 7);
    // Also for a file it could not read.
    unlink(path_.c_str());
    testing::internal::CaptureStderr();
    AppProtection::loadTraceValues(path_.c_str());
    testing::internal::GetCapturedStderr();
    // The hook is called for the unreadable file too, which makes two calls.
    EXPECT_EQ(g_frameworkPaths.size(), 2u);
    AppProtection::setFrameworkTraceLoader(nullptr);
    load("<zuvFlow>8</zuvFlow>"); // no hook: nothing to call
    EXPECT_EQ(g_frameworkPaths.size(), 2u);
}

TEST_F(Loader, TraceValueLinesWhenTracingIsOpen)
{
    char tmpl[] = "/tmp/ward-trace.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    // Tracing is on when traceInited is 1 and logFilePtr is open; appTracer starts at 1.
    logFilePtr = fdopen(fd, "a+");
    traceInited = 1;
    appTracervalue = 1;
    load("<appTracer>2</appTracer><pdcFlow>abc</pdcFlow><zuvFlow>4</zuvFlow>");
    // Tracing is switched off before the file is closed, so nothing writes through a closed FILE*.
    traceInited = 0;
    std::fclose(logFilePtr);
    logFilePtr = nullptr;
    std::string text = slurp(tmpl);
    unlink(tmpl);
    std::string want;
    // The expected text has one line per key, in table order, with the level after the load. That
    // includes pdcFlow's kept 109 after the rejected "abc", and zuvFlow's 4.
    for (const Row& r : kRows)
        if (std::string(r.key) != "appTracer")
            want += "Trace value of " + std::string(r.key) + " = " + std::to_string(*r.level) + "\n";
    // appTracer's own line is written once its new level (2) allows it.
    EXPECT_EQ(text, "Trace value of appTracer = 2\n" + want);
    EXPECT_EQ(pdcFlowvalue, 109);
}

class Opening : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests delete and create folders under /usr/local/Vantrel, so they run only inside
        // the namespace that tests/ns-run.sh sets up.
        ASSERT_STREQ(getenv("WARD_NS_INSIDE"), "1") << "run through tests/ns-run.sh";
        // Each test starts with no trace folder and no stored preferences.
        std::system("rm -rf /usr/local/Vantrel/AppProtection /usr/local/Vantrel/preferences");
        traceInited = 0;
        logFilePtr = nullptr;
    }
    void TearDown() override
    {
        wardtrace::endTracing();
        traceInited = 0;
        appControlFlowvalue = 0;
        pdcFlowvalue = 2;
    }
    const std::string var_ = "/usr/local/Vantrel/AppProtection/var";
};

TEST_F(Opening, StartUpLoadsLevelsThenOpensForAppending)
{
    ASSERT_EQ(std::system(("mkdir -p " + var_).c_str()), 0);
    std::ofstream(var_ + "/traceValues.xml") << "<TraceValues><pdcFlow>4</pdcFlow></TraceValues>";
    // The trace file already holds a line, which must survive because the file is opened for
    // appending.
    std::ofstream(var_ + "/appProt.trace") << "earlier run\n";
    AppProtection::openTracing(*AppProtection::ConfigController::getInstance());
    EXPECT_EQ(pdcFlowvalue, 4);
    EXPECT_EQ(traceInited, 1);
    ASSERT_NE(logFilePtr, nullptr);
    // With pdcFlow at 4, this level-3 line is written, and the narrow argument's bytes reach the
    // file unchanged.
    WARD_TRACE(pdcFlowvalue, 3, L"ProfileDataController::x - caf%s\n", "\xc3\xa9");
    EXPECT_EQ(slurp(var_ + "/appProt.trace"), "earlier run\nProfileDataController::x - caf\xc3\xa9\n");
    // Already set up: the file is not opened again.
    FILE* before = logFilePtr;
    AppProtection::openTracing(*AppProtection::ConfigController::getInstance());
    EXPECT_EQ(logFilePtr, before);
}

TEST_F(Opening, FailedOpenStillMarksTracingSetUp)
{
    testing::internal::CaptureStderr();
    AppProtection::openTracing(*AppProtection::ConfigController::getInstance()); // no folder: neither file can be opened
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(traceInited, 1);
    EXPECT_EQ(logFilePtr, nullptr);
    int level = 5;
    WARD_TRACE(level, 0, L"X::y - nowhere\n"); // must not crash

    // A reload that can open it starts tracing.
    ASSERT_EQ(std::system(("mkdir -p " + var_).c_str()), 0);
    std::ofstream(var_ + "/traceValues.xml") << "<TraceValues><appControlFlow>3</appControlFlow></TraceValues>";
    AppProtection::reloadTracing(*AppProtection::ConfigController::getInstance(), SIGUSR1); // not SIGHUP: nothing happens
    EXPECT_EQ(logFilePtr, nullptr);
    AppProtection::reloadTracing(*AppProtection::ConfigController::getInstance(), SIGHUP);
    ASSERT_NE(logFilePtr, nullptr);
    // SIGHUP rereads the flags and opens the file. The reload line is the first line in it.
    EXPECT_EQ(slurp(var_ + "/appProt.trace"), "AppProtectionController::reloadHandler  - reloaded tracing\n");
}

TEST_F(Opening, ConfiguredPathsAreUsed)
{
    ASSERT_EQ(std::system("mkdir -p /usr/local/Vantrel/elsewhere"), 0);
    // The trace file is opened for appending, so an earlier run's file would break the exact
    // comparison at the end.
    std::remove("/usr/local/Vantrel/elsewhere/t.trace"); // an earlier run's
    // Both preferences point the trace file and the flag file away from the var folder.
    ASSERT_EQ(std::system((std::string(PREFSCTL) + " set com.vantrel.zrm.appprotection TraceFilePath -string "
                           "/usr/local/Vantrel/elsewhere/t.trace && " PREFSCTL
                           " set com.vantrel.zrm.appprotection TraceFlagPath -string /usr/local/Vantrel/elsewhere/f.xml")
                              .c_str()),
              0);
    std::ofstream("/usr/local/Vantrel/elsewhere/f.xml") << "<TraceValues><pdcFlow>9</pdcFlow></TraceValues>";
    AppProtection::openTracing(*AppProtection::ConfigController::getInstance());
    EXPECT_EQ(pdcFlowvalue, 9);
    WARD_TRACE(pdcFlowvalue, 0, L"P - here\n");
    EXPECT_EQ(slurp("/usr/local/Vantrel/elsewhere/t.trace"), "P - here\n");
}

} // namespace
