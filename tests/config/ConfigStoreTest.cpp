// libwardconf over the real preferences store, inside a private
// /usr/local/Vantrel (tests/ns-run.sh): what the store itself decides (a
// read-only folder, an unparseable file, the file's form, other processes).
// The configuration's logic is tested over the store in memory
// (ConfigControllerTest.cpp).
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppProtError.h"
#include "ConfigController.h"
#include "Files.h"
#include "Shell.h"
#include "Trace.h"

using AppProtection::ConfigController;

namespace {

// Each SetUp removes this folder and makes it again, so every test and table case starts with no
// file in the store.
const std::string kFolder = "/usr/local/Vantrel/preferences";
// The tests read this file directly (readFile, xmllint), overwrite it with writeFile, and expect
// an unparseable copy of it under the same name plus ".corrupt".
const std::string kFile = kFolder + "/com.vantrel.zrm.appprotection.plist";
// The tests expect PREFSCTL, under this domain, to read and write the same values the controller
// keeps in kFile.
const std::string kDomain = "com.vantrel.zrm.appprotection";

using Outcome = wardtest::ShellResult;
using wardtest::readFile;
using wardtest::runShell;

// Runs PREFSCTL as a separate process; a list comes back one item per line.
Outcome prefsGet(const std::string& key) { return runShell(std::string(PREFSCTL) + " get " + kDomain + " " + key); }

// Reset to 0 by each SetUp; each callback adds one, and the tests compare the total with the
// expected count.
std::atomic<int> g_calls{0};
void countCall() { ++g_calls; }

// SetUp gives an empty preferences folder and the controller with countCall registered; TearDown
// undoes the read-only mount and the registration. The table test calls both itself once per case,
// so both must be repeatable.
class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine's own /usr/local is never written: only inside ns-run.sh.
        ASSERT_STREQ(getenv("WARD_NS_INSIDE"), "1") << "run through tests/ns-run.sh";
        // Not checked, since the folder may not exist yet; only the mkdir that follows must
        // succeed.
        runShell("rm -rf " + kFolder);
        ASSERT_EQ(runShell("mkdir -p " + kFolder).status, 0);
        g_calls = 0;
        config_ = ConfigController::getInstance();
        config_->registerCallBack(countCall);
    }
    void TearDown() override
    {
        // Removing the bind leaves the writable folder, so the next SetUp can remove it.
        if (readOnly_)
            umount(kFolder.c_str());
        // Null when SetUp stopped at an assertion before getting the controller.
        if (config_)
            config_->registerCallBack(nullptr);
    }
    // Bind the folder onto itself, then remount that bind with MS_RDONLY: a first bind does not
    // take the read-only flag, only the remount does.
    void makeReadOnly()
    {
        // Root ignores modes: only a read-only mount refuses it.
        ASSERT_EQ(mount(kFolder.c_str(), kFolder.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(mount(nullptr, kFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        readOnly_ = true;
    }
    // Binary mode writes the text byte for byte over any existing file.
    void writeFile(const std::string& text) { std::ofstream(kFile, std::ios::binary) << text; }
    ConfigController* config_ = nullptr;
    bool readOnly_ = false;
};

// What the setters decide (ranges, which setters call back, the store's
// failures) is ConfigControllerTest's table; here only what the real store
// decides: each kind of value as the file keeps it, and a read-only folder.
TEST_F(Config, StoreKeepsEachKindOfValueAndRefusesAReadOnlyFolder)
{
    // Each row runs one setter, then checks its return, what PREFSCTL reads back for key and how
    // many callbacks came.
    struct Case {
        const char* name;
        bool readOnly;
        std::function<int(ConfigController*)> call;
        int result;
        const char* key;
        Outcome stored; // prefsctl get afterwards (status 1: not stored)
        int calls;
    } cases[] = {
        {"integer", false, [](ConfigController* c) { return c->setPromptTimeout(30); }, 20000, "PromptTimeout",
         {0, "30\n"}, 1},
        {"boolean", false, [](ConfigController* c) { return c->setEnableAppProtection(false); }, 20000,
         "EnableAppProtection", {0, "false\n"}, 1},
        {"empty list", false,
         [](ConfigController* c) {
             // Stored as an empty list, so PREFSCTL exits 0 with no output, unlike an absent key's
             // status 1.
             std::vector<std::string> none;
             return c->setExclusionsList(none);
         },
         20000, "Exclusions", {0, ""}, 0},
        {"integer, read-only", true, [](ConfigController* c) { return c->setPromptTimeout(30); }, 20022,
         "PromptTimeout", {1, ""}, 0},
        {"boolean, read-only", true, [](ConfigController* c) { return c->setEnableAppProtection(false); }, 20022,
         "EnableAppProtection", {1, ""}, 0},
        {"list, read-only", true,
         [](ConfigController* c) {
             std::vector<std::string> one{"/a"};
             return c->setSpecialFolderList(one);
         },
         20022, "SpecialFolders", {1, ""}, 0},
    };
    // TEST_F runs SetUp and TearDown only around the whole body, so each case calls them itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.readOnly)
            makeReadOnly();
        EXPECT_EQ(c.call(config_), c.result);
        Outcome got = prefsGet(c.key);
        EXPECT_EQ(got.status, c.stored.status);
        EXPECT_EQ(got.out, c.stored.out);
        // No callback for an empty list or a refused write; one for each stored value.
        EXPECT_EQ(g_calls, c.calls);
        TearDown();
        // TearDown leaves the flag set; clearing it keeps the next TearDown from unmounting again.
        readOnly_ = false;
    }
    // The empty list is stored as an empty array.
    SetUp();
    std::vector<std::string> none;
    ASSERT_EQ(config_->setExclusionsList(none), 20000);
    // Names the element that follows the Exclusions key in the file itself.
    EXPECT_EQ(runShell("xmllint --xpath 'name(/plist/dict/key[.=\"Exclusions\"]/following-sibling::*[1])' " + kFile).out,
              "array\n");
}


TEST_F(Config, CorruptFileIsKeptAsideAndGivesDefaults)
{
    // A plist cut off inside its dict, which the store cannot parse.
    const std::string garbage = "<plist version=\"1.0\"><dict><key>PromptTimeout</key>";
    writeFile(garbage);
    // The first read meets the unparseable file, and each getter returns its default.
    EXPECT_TRUE(config_->getEnableAppProtection());
    EXPECT_FALSE(config_->getProfileSyncNeeded());
    EXPECT_EQ(config_->getPromptTimeout(), 60);
    EXPECT_EQ(config_->getProfilePath(), "/usr/local/Vantrel/AppProtection/var/profile.data");
    EXPECT_TRUE(config_->getExclusionsList().empty());
    // The unparseable file is kept aside byte for byte.
    EXPECT_EQ(readFile(kFile + ".corrupt"), garbage);
    // Not refused for good: a change is stored, over the defaults.
    EXPECT_EQ(config_->setPromptTimeout(30), 20000);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(config_->getPromptTimeout(), 30);
    // A key never written still reads as its default after the new file is written.
    EXPECT_EQ(config_->getNumWorkerThreads(), 6);
    EXPECT_EQ(readFile(kFile + ".corrupt"), garbage);
}

TEST_F(Config, OtherProcessesReadAndWriteTheSameStore)
{
    ASSERT_EQ(config_->setPromptTimeout(25), 20000);
    std::vector<std::string> list{"/opt/caf\xc3\xa9", "/x"};
    ASSERT_EQ(config_->setExclusionsList(list), 20000);
    EXPECT_EQ(prefsGet("PromptTimeout").out, "25\n");
    EXPECT_EQ(prefsGet("Exclusions").out, "/opt/caf\xc3\xa9\n/x\n");
    EXPECT_EQ(runShell("xmllint --xpath 'string(/plist/dict/key[.=\"PromptTimeout\"]/following-sibling::*[1])' " + kFile)
                  .out,
              "25\n");
    // --noout exits 0 only for well-formed XML.
    EXPECT_EQ(runShell("xmllint --noout " + kFile).status, 0);

    // Only PREFSCTL writes from here on, so the count stays 0 if outside writes call nothing back.
    g_calls = 0;
    // Each getter must see the outside write just made, not a value read earlier.
    for (int v : {30, 40}) {
        ASSERT_EQ(runShell(std::string(PREFSCTL) + " set " + kDomain + " PromptTimeout -int " + std::to_string(v)).status, 0);
        EXPECT_EQ(config_->getPromptTimeout(), v);
    }
    // Outside the registered keys, read all the same.
    ASSERT_EQ(runShell(std::string(PREFSCTL) + " set " + kDomain + " KextLinkCPUs -int 0").status, 0);
    EXPECT_EQ(config_->getKextLinkCPUs(), 0);
    EXPECT_EQ(g_calls, 0);
}

// A shell loop and the controller write their own keys 40 times each into the one file at once; a
// lost write shows in the final values.
TEST_F(Config, WritersInTwoProcessesLoseNeither)
{
    // "echo fail" puts a line on the pipe for each failed set, so any failure shows as output.
    FILE* other = popen(("for i in $(seq 1 40); do " + std::string(PREFSCTL) + " set " + kDomain +
                         " KextHCInterval -int $i || echo fail; done").c_str(),
                        "r");
    ASSERT_NE(other, nullptr);
    for (int i = 1; i <= 40; ++i)
        ASSERT_EQ(config_->setPromptTimeout(100 + i), 20000);
    char buf[64];
    std::string out;
    // fgets reaches end of file only once the loop has finished.
    while (fgets(buf, sizeof buf, other))
        out += buf;
    EXPECT_EQ(pclose(other), 0);
    EXPECT_EQ(out, "");
    // The controller's last write was 100 + 40; the loop's last value is 40.
    EXPECT_EQ(config_->getPromptTimeout(), 140);
    EXPECT_EQ(config_->getKextHealthCheckInterval(), 40);
    EXPECT_EQ(runShell("xmllint --noout " + kFile).status, 0);
}

} // namespace
