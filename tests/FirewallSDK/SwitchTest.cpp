// The firewall switches over the stand-in's file-backed sysctlbyname.
#include <fstream>

#include <gtest/gtest.h>

#include "FailFileSysctl.h"
#include "FwTestSupport.h"
#include "StoreTestSupport.h"

using namespace fwstore;
using FirewallSDK::FirewallException;

namespace {

// Each switch is a file under the ipfw state folder, named after its sysctl variable, so a test
// sets a value by writing that file and checks a write by reading it back.
const std::string kSysctl = kIpfwState + "/sysctl/";
const std::string kEnable = kSysctl + "net.inet.ip.fw.enable";
const std::string kVerbose = kSysctl + "net.inet.ip.fw.verbose";

class SwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // resetState removes the whole ipfw state folder, the sysctl folder included, so that
        // folder is made again for every test.
        resetState();
        shellOutput("mkdir -p " + kSysctl);
    }
    // Releasing the instance after each test, as resetState does before it, keeps one test's store
    // instance out of the next.
    void TearDown() override { FWCommands::releaseInstance(); }
    static FWCommands& store() { return *FWCommands::getInstance(); }
    static void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string get(const std::string& path) { return shellOutput("cat " + path); }
};

TEST_F(SwitchTest, EnableReadsTrueOnlyForOne)
{
    // Only the text "1" reads as enabled; "2" and "-1" read as disabled, as "0" does.
    const std::pair<const char*, bool> cases[] = {{"1", true}, {"2", false}, {"0", false}, {"-1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        put(kEnable, c.first);
        // Starts as the opposite of the expected answer, so a call that never wrote it fails the
        // check.
        bool enabled = !c.second;
        EXPECT_EQ(store().getIpfwStatus(enabled), 0);
        EXPECT_EQ(enabled, c.second);
    }
}

TEST_F(SwitchTest, WritesReportTheOldAndNewValue)
{
    fwtest::TraceCapture trace;
    fwtest::LevelGuard levels;
    // Trace level 5 makes the store write the "changed from" lines that are checked at the end.
    fwCommandFlowvalue = 5;
    EXPECT_EQ(store().setIpfwStatus(true), 0);
    // After a write the switch file ends in a newline, unlike the texts put() writes.
    EXPECT_EQ(get(kEnable), "1\n");
    bool enabled = false;
    store().getIpfwStatus(enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(store().setIpfwStatus(false), 0);
    EXPECT_EQ(get(kEnable), "0\n");
    EXPECT_EQ(store().setLogLevel(3), 0);
    int level = 0;
    EXPECT_EQ(store().getLogLevel(level), 0);
    EXPECT_EQ(level, 3);
    const std::string text = trace.text();
    EXPECT_NE(text.find("setIpfwStatus - Firewall state changed from [ 0 ] to [ 1 ]\n"), std::string::npos);
    EXPECT_NE(text.find("setIpfwStatus - Firewall state changed from [ 1 ] to [ 0 ]\n"), std::string::npos);
    EXPECT_NE(text.find("setLogLevel - Firewall logging changed from [ 0 ] to [ 3 ]\n"), std::string::npos);
    logFilePtr = nullptr; // the capture closes its own file
}

TEST_F(SwitchTest, FailuresThrowTheirCodes)
{
    // Makes the sysctl step named in a "<variable>.fail" file fail: read, size or write.
    ipfwtest::FailFileSysctl failing;
    struct Case {
        const char* name;
        const std::string* variable;
        const char* failing;
        int code;
        const char* message;
    };
    // For a set, a failing size query throws a get-side message and only a failing write throws
    // the set message; getLogLevel's failing read shares getIpfwStatus's code and message.
    const Case cases[] = {
        {"getIpfwStatus", &kEnable, "read", 13041, "Failed to get firewall state"},
        {"getLogLevel", &kVerbose, "read", 13041, "Failed to get firewall state"},
        {"setIpfwStatus", &kEnable, "size", 13041, "Failed to get firewall state"},
        {"setIpfwStatus", &kEnable, "write", 13040, "Failed to set firewall state"},
        {"setLogLevel", &kVerbose, "size", 13043, "Failed to get filewall log state"},
        {"setLogLevel", &kVerbose, "write", 13042, "Failed to set filewall log state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.failing);
        put(kEnable, "0");
        put(kVerbose, "0");
        // Both switches start at "0" in every round, and only the case's variable gets a fail
        // file, which is removed at the end of the round.
        put(*c.variable + ".fail", c.failing);
        bool enabled = true;
        int level = 7;
        try {
            const std::string op = c.name;
            if (op == "getIpfwStatus")
                store().getIpfwStatus(enabled);
            else if (op == "getLogLevel")
                store().getLogLevel(level);
            else if (op == "setIpfwStatus")
                store().setIpfwStatus(true);
            else
                store().setLogLevel(2);
            // Reached only when the call returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const FirewallException& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_EQ(e.getErrorMsg(), c.message);
        }
        // After the throw, the out values are still as preset and both files still read "0" with
        // no newline, so nothing was written.
        EXPECT_TRUE(enabled);
        EXPECT_EQ(level, 7);
        EXPECT_EQ(get(kEnable), "0");
        EXPECT_EQ(get(kVerbose), "0");
        ::unlink((*c.variable + ".fail").c_str());
    }
}

} // namespace
