// The management agent's services in process, on the agent stand-in without
// its control socket: property collection against version files written at
// the framework's path, policies against the configuration in memory and a
// controller on a fake kernel, registration by the agent's failure hooks,
// the agent's log callback and the plug-in requests of SIGUSR2.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <array>
#include <climits>
#include <cwchar>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "AgentControl.h"
#include "AgentFailure.h"
#include "AppHVOAgentWrapper.h"
#include "AppProPluginPolicyEnforcementImpl.h"
#include "AppProPluginPropertyCollectionImpl.h"
#include "AppProtectionController.h"
#include "ConfigController.h"
#include "DetailedAppRecord.h"
#include "CoreTestSupport.h"
#include "FakeKernelControl.h"
#include "HvoAgent.h"
#include "MakeProfile.h"
#include "MemoryPreferences.h"
#include "PluginChange.h"
#include "ThrowingSections.h"
#include "TraceLevels.h"

using namespace AppProtection;
using HVOEnterprise::SectionsHandle;

namespace {

const char kDomain[] = "com.vantrel.zrm.appprotection";

/// Key/value rows of section "General" as the handle holds them.
std::vector<std::pair<std::wstring, std::wstring>> general(const SectionsHandle& h)
{
    // Rows come back in the handle's entry order, so comparing them with an expected vector also
    // checks the order in which the service writes its keys.
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const SectionsHandle::Entry& e : h.entries()) {
        // This is an expectation, not an assertion: a row from another section is reported but
        // still returned, so one misplaced key does not hide the rest of the comparison.
        EXPECT_EQ(e.section, L"General");
        out.emplace_back(e.key, e.value);
    }
    return out;
}

// Each triple is section, key and value, inserted in the order given; an empty list gives an empty
// handle, which the tests pass as a policy with nothing in it.
SectionsHandle policyOf(const std::vector<std::array<std::wstring, 3>>& rows)
{
    SectionsHandle h;
    for (const auto& r : rows)
        h.insert(r[0], r[1], r[2]);
    return h;
}

/// The configuration in memory, a controller on the fake kernel with a
/// profile in a scratch folder, and a trace file the test reads.
class AgentServicesTest : public ::testing::Test {
protected:
    // Each test gets a fresh memory store. The configuration singleton is released before it is
    // fetched again, so the instance used below is made anew after the store is replaced, not one
    // left by an earlier test.
    void SetUp() override
    {
        store.reset(new settingstoretest::MemoryPreferences);
        ConfigController::releaseInstance();
        config = ConfigController::getInstance();
        // The profile and pid files go into the per-test scratch folder, so a controller made here
        // never reads or writes a profile outside it.
        putString("ProfilePath", dir / "profile.data");
        putString("PIDFilePath", dir / ".AppProtPid");
        // Protection starts disabled, which is why the collection cases expect "Disabled" for
        // zUV_AppProtectionEnabled unless a test puts true.
        store->put(kDomain, "EnableAppProtection", PrefBoolean::get(false));
        // As the controller leaves it on a machine without codesign.
        store->put(kDomain, "AllowAppleSignedApps", PrefBoolean::get(false));
        HVOEnterprise::control::setSocketPath("");
        HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::NONE);
        // Tracing goes to a file in the scratch folder at level 5, the highest level the log test
        // uses, so every trace line the services write can be searched for afterwards.
        wardtrace::openLogFile((dir / "trace").c_str());
        wardtrace::setLevel(zuvFlowvalue, 5);
        // writeVersionFile needs this folder to exist. The file itself is removed so that a test
        // sees no version file unless it writes one.
        std::filesystem::create_directories("/usr/local/Vantrel/hvo/config/AppProtection");
        std::filesystem::remove(kVersionFilePath);
    }
    // Teardown runs in dependency order: the controller first, then the agent singleton and the
    // configuration, then the store they read. Failure injection goes back to FROM_ENV so that no
    // failure chosen here outlasts the fixture.
    void TearDown() override
    {
        owned.reset();
        HVOEnterprise::HvoAgent::releaseInstance();
        ConfigController::releaseInstance();
        store.reset();
        wardtrace::endTracing();
        wardtrace::setLevel(zuvFlowvalue, 0);
        HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::FROM_ENV);
    }

    // Values are wrapped in the preference types the configuration reads back: strings as UTF-8
    // PrefString, integers as PrefNumber.
    void putString(const char* key, const std::string& value)
    {
        store->put(kDomain, key, PrefString::createWithUTF8(value));
    }
    void putInt(const char* key, int value) { store->put(kDomain, key, std::make_shared<PrefNumber>(value)); }

    // The controller is built on fakes: a fake kernel control, no running processes and a counting
    // code-sign checker given an empty set. owned is reset before agent is replaced, because the
    // old controller was given the old agent's pointer and has to go first.
    AppProtectionController* makeController(bool load = true)
    {
        AppProtectionController::Dependencies deps;
        deps.kernelControl = std::make_unique<coretest::FakeKernelControl>();
        deps.processSource = std::make_unique<coretest::NoProcesses>();
        deps.codeSignChecker = std::make_unique<coretest::CountingChecker>(std::set<std::string>{}, false);
        owned.reset();
        agent = std::make_unique<AppHVOAgent>(*config);
        deps.agent = agent.get();
        daemontest::giveProcessPieces(deps);
        owned = std::make_unique<AppProtectionController>(std::move(deps));
        AppProtectionController* c = owned.get();
        // With load false the controller is left without a profile; the test that makes a policy
        // wait depends on that.
        if (load)
            c->loadProfile(false);
        return c;
    }

    // Replaces any earlier version file with one whose body sits between the HVKConfiguration
    // tags, after an XML declaration.
    void writeVersionFile(const std::string& body)
    {
        std::ofstream(kVersionFilePath) << "<?xml version=\"1.0\"?>\n<HVKConfiguration>" << body
                                        << "</HVKConfiguration>\n";
    }

    // Reads the whole trace file each time; tests keep its earlier length to look only at what a
    // later call added.
    std::string trace() { return testfiles::readFile(dir / "trace"); }

    testfiles::TempDir dir;
    std::unique_ptr<settingstoretest::MemoryPreferences> store;
    ConfigController* config = nullptr;
    std::unique_ptr<AppHVOAgent> agent; ///< the controller's, made with it
    std::unique_ptr<AppProtectionController> owned; ///< the last makeController's
};

// ---------------------------------------------------------------------------
// Property collection

TEST_F(AgentServicesTest, CollectionByVersionFileAndSettings)
{
    // Worked example: szProductVer is a blank, then HVKVersion, a dot and BuildNumber, so "8.0"
    // and "123" give " 8.0.123", and empty parts give " .". A ServicePack of one blank yields no
    // szSPVersion row. Patch and hotfixes are joined with a comma as "P1,HF2".
    const std::string full = "<HVKVersion>8.0</HVKVersion><BuildNumber>123</BuildNumber>"
                             "<ServicePack> </ServicePack><PatchVersion>P1</PatchVersion><Hotfixes>HF2</Hotfixes>";
    using Rows = std::vector<std::pair<std::wstring, std::wstring>>;
    // Each case sets the version file and the two integer settings, then lists the exact rows
    // expected in General, in order.
    struct Case {
        const char* name;
        const char* versionFile; // null: no file
        // As the cases show, UnknownAppAction 1 reads as Allow, 2 as Deny and 3 as Prompt with its
        // time. 0 and 7 also read as Prompt, but with the time "N/A".
        int action;
        // PromptTimeout is reported clamped to 10 through 300: 1000 reads as "300" and -100 as
        // "10".
        int timeout;
        Rows versions;                  // the version keys
        const wchar_t* unknown;         // zUV_UnknownApplications
        const wchar_t* promptTime;      // zUV_UnknownAppPromptTime
    } cases[] = {
        {"full file, prompt", full.c_str(), 3, 60, {{L"szProductVer", L" 8.0.123"}, {L"szHotfix", L"P1,HF2"}},
         L"Prompt", L"60"},
        {"no version file", nullptr, 1, 60, {{L"szProductVer", L" ."}}, L"Allow", L"N/A"},
        {"service pack, no patch", "<HVKVersion>8</HVKVersion><ServicePack>SP3</ServicePack><Hotfixes>HF2</Hotfixes>",
         2, 60, {{L"szProductVer", L" 8."}, {L"szSPVersion", L"SP3"}, {L"szHotfix", L"HF2"}}, L"Deny", L"N/A"},
        {"patch and hotfix single blanks, action 0", "<PatchVersion> </PatchVersion><Hotfixes> </Hotfixes>", 0, 60,
         {{L"szProductVer", L" ."}}, L"Prompt", L"N/A"},
        {"patch only, action 7", "<PatchVersion>P1</PatchVersion>", 7, 60,
         {{L"szProductVer", L" ."}, {L"szHotfix", L"P1"}}, L"Prompt", L"N/A"},
        // Stored by another tool: read within the pane's range.
        {"four-digit time-out", "", 3, 1000, {{L"szProductVer", L" ."}}, L"Prompt", L"300"},
        {"negative time-out", "", 3, -100, {{L"szProductVer", L" ."}}, L"Prompt", L"10"},
    };
    // A new service is made for every case, so each collection sees only that case's file and
    // settings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a version file, and "no version file" must find none.
        std::filesystem::remove(kVersionFilePath);
        if (c.versionFile != nullptr)
            writeVersionFile(c.versionFile);
        putInt("UnknownAppAction", c.action);
        putInt("PromptTimeout", c.timeout);
        AppProPluginPropertyCollectionImpl service(*config);
        SectionsHandle h;
        Rows want = c.versions;
        // The four setting rows follow the version rows in this order. The two flags read
        // "Disabled" because SetUp put false for both.
        want.insert(want.end(), {{L"zUV_AppProtectionEnabled", L"Disabled"},
                                 {L"zUV_AllowAppleBinariesEnabled", L"Disabled"},
                                 {L"zUV_UnknownApplications", c.unknown},
                                 {L"zUV_UnknownAppPromptTime", c.promptTime}});
        // Both values of the first argument must give the same rows here, which checks that the
        // selective collection still keeps every General key.
        EXPECT_TRUE(service.collectProperties(true, h));
        EXPECT_EQ(general(h), want);
        SectionsHandle some;
        EXPECT_TRUE(service.collectProperties(false, some));
        EXPECT_EQ(general(some), want) << "every key is in General";
    }
}

// Worked example: 120 nines with no build number would give a blank, 120 nines and a dot, 122
// characters. The value is cut to 99, the blank and 98 nines, so the dot is lost as well.
TEST_F(AgentServicesTest, CollectionSettingsEnabledAndLongVersionsCut)
{
    // The hotfix bytes are the UTF-8 form of é. The row must hold the single wide character
    // U+00E9, so the text is decoded rather than widened byte by byte.
    writeVersionFile("<HVKVersion>" + std::string(120, '9') + "</HVKVersion><Hotfixes>caf\xc3\xa9</Hotfixes>");
    store->put(kDomain, "EnableAppProtection", PrefBoolean::get(true));
    store->put(kDomain, "AllowAppleSignedApps", PrefBoolean::get(true));
    AppProPluginPropertyCollectionImpl service(*config);
    SectionsHandle h;
    EXPECT_TRUE(service.collectProperties(true, h));
    const auto got = general(h);
    // Only the product version and hotfix rows come before the flags, because the file has no
    // build, service pack or patch; the two flags then sit at positions 2 and 3.
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0].second, L" " + std::wstring(98, L'9')) << "99 characters at most";
    EXPECT_EQ(got[1], std::make_pair(std::wstring(L"szHotfix"), std::wstring(L"caf\u00e9")));
    EXPECT_EQ(got[2].second, L"Enabled");
    EXPECT_EQ(got[3].second, L"Enabled");
}

// Before any collectProperties(false), a row in any section is accepted. After it, only General
// rows are accepted, and the handle grows by exactly the one General row.
TEST_F(AgentServicesTest, CollectionSectionFlagAndAThrowingHandle)
{
    AppProPluginPropertyCollectionImpl service(*config);
    SectionsHandle h;
    EXPECT_TRUE(service.addPropertyToSectionData(h, L"Other", L"k", L"v")) << "every section is collected at first";
    EXPECT_TRUE(service.collectProperties(false, h));
    const size_t before = h.entries().size();
    EXPECT_FALSE(service.addPropertyToSectionData(h, L"Other", L"k2", L"v"));
    EXPECT_TRUE(service.addPropertyToSectionData(h, L"General", L"k3", L"v"));
    EXPECT_EQ(h.entries().size(), before + 1);

    // Going by the counts checked, the handle throws on its fourth insert: three entries are kept,
    // the third being the Apple flag. The service catches the exception, still returns true and
    // records it in the trace.
    agentbridgetest::ThrowingSections throwing(4);
    EXPECT_TRUE(service.collectProperties(true, throwing));
    ASSERT_EQ(throwing.entries().size(), 3u);
    EXPECT_EQ(throwing.entries()[2].key, L"zUV_AllowAppleBinariesEnabled");
    EXPECT_NE(trace().find("AppProPluginPropertyCollectionImpl::collectProperties - Other exception"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Policy: settings

TEST_F(AgentServicesTest, PolicySettings)
{
    // Each case gives the policy rows, the setting they aim at, its value before and as read
    // after, and the call's expected result.
    struct Case {
        const char* name;
        std::vector<std::array<std::wstring, 3>> policy;
        const char* key;
        int before;
        int after; // the preference read back
        bool result;
    } cases[] = {
        {"EnforcePolicy 0 ignores General",
         {{L"QELVNMAC1100", L"EnforcePolicy", L"0"}, {L"General", L"zUV_UnknownApplications", L"2"}},
         "UnknownAppAction", 1, 1, true},
        {"EnforcePolicy 1 applies",
         {{L"QELVNMAC1100", L"EnforcePolicy", L"1"}, {L"General", L"zUV_UnknownApplications", L"2"}},
         "UnknownAppAction", 1, 2, true},
        {"EnforcePolicy absent applies", {{L"General", L"zUV_UnknownApplications", L"2"}}, "UnknownAppAction", 1, 2,
         true},
        {"EnforcePolicy out of range counts as absent",
         {{L"QELVNMAC1100", L"EnforcePolicy", L"99999999999"}, {L"General", L"zUV_UnknownApplications", L"2"}},
         "UnknownAppAction", 1, 2, true},
        {"action 4 ignored", {{L"General", L"zUV_UnknownApplications", L"4"}}, "UnknownAppAction", 1, 1, true},
        {"action 0 ignored", {{L"General", L"zUV_UnknownApplications", L"0"}}, "UnknownAppAction", 1, 1, true},
        {"action 3 stored", {{L"General", L"zUV_UnknownApplications", L"3"}}, "UnknownAppAction", 1, 3, true},
        {"time-out blank 42", {{L"General", L"zUV_UnknownAppPromptTime", L" 42"}}, "PromptTimeout", 60, 42, true},
        {"time-out +30", {{L"General", L"zUV_UnknownAppPromptTime", L"+30"}}, "PromptTimeout", 60, 30, true},
        {"time-out 30abc", {{L"General", L"zUV_UnknownAppPromptTime", L"30abc"}}, "PromptTimeout", 60, 30, true},
        // Outside the pane's range, 10 to 300: refused.
        {"time-out +3", {{L"General", L"zUV_UnknownAppPromptTime", L"+3"}}, "PromptTimeout", 60, 60, false},
        {"time-out abc", {{L"General", L"zUV_UnknownAppPromptTime", L"abc"}}, "PromptTimeout", 60, 60, false},
        {"time-out -1", {{L"General", L"zUV_UnknownAppPromptTime", L"-1"}}, "PromptTimeout", 60, 60, false},
        {"time-out 301", {{L"General", L"zUV_UnknownAppPromptTime", L"301"}}, "PromptTimeout", 60, 60, false},
        {"time-out 2147483647", {{L"General", L"zUV_UnknownAppPromptTime", L"2147483647"}}, "PromptTimeout", 60,
         60, false},
        {"time-out 300", {{L"General", L"zUV_UnknownAppPromptTime", L"300"}}, "PromptTimeout", 60, 300, true},
        {"time-out 10", {{L"General", L"zUV_UnknownAppPromptTime", L"10"}}, "PromptTimeout", 60, 10, true},
        {"time-out beyond int", {{L"General", L"zUV_UnknownAppPromptTime", L"99999999999"}}, "PromptTimeout", 60,
         60, true},
        {"time-out just beyond int", {{L"General", L"zUV_UnknownAppPromptTime", L"2147483648"}}, "PromptTimeout",
         60, 60, true},
        {"time-out INT_MIN", {{L"General", L"zUV_UnknownAppPromptTime", L"-2147483648"}}, "PromptTimeout", 60,
         60, false},
    };
    // One controller serves every case; each case builds its own service on it.
    makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writes counter is read after the direct put, so only writes made by the service are
        // counted.
        putInt(c.key, c.before);
        const int writes = store->writes();
        AppProPluginPolicyEnforcementImpl service(*owned, *config);
        // As the cases show, the call returns false only for a time-out that parses as an int
        // outside 10 through 300. Values beyond the int range are treated like an absent key: the
        // call returns true and nothing changes. Leading blanks, a plus sign and trailing letters
        // are accepted, so " 42" becomes 42 and "30abc" becomes 30.
        EXPECT_EQ(service.enforcePolicy(L"", policyOf(c.policy)), c.result);
        EXPECT_EQ(std::string(c.key) == "PromptTimeout" ? config->getPromptTimeout() : config->getUnknownAppAction(),
                  c.after);
        // When the value is unchanged, whether through EnforcePolicy 0, an ignored action or a
        // refused time-out, the store must see no write at all, not even a rewrite of the same
        // value.
        if (c.after == c.before) {
            EXPECT_EQ(store->writes(), writes) << "nothing written";
        }
    }
    // At least one refused time-out case must have left this line in the trace.
    EXPECT_NE(trace().find("zUV_UnknownAppPromptTime out of range, ignored"), std::string::npos);
}

TEST_F(AgentServicesTest, PolicyFlagsAndARefusingStore)
{
    makeController();
    AppProPluginPolicyEnforcementImpl service(*owned, *config);
    store->put(kDomain, "AllowAppleSignedApps", PrefBoolean::get(true));
    // No /usr/bin/codesign on this machine: 1 stores false.
    ASSERT_NE(::access("/usr/bin/codesign", F_OK), 0);
    // The store held true before the call; a policy value of 1 still leaves the flag false when
    // codesign is absent.
    EXPECT_TRUE(service.enforcePolicy(L"", policyOf({{L"General", L"zUV_AllowAppleBinariesEnabled", L"1"}})));
    EXPECT_FALSE(config->getAppleSignedAppsFlag());

    EXPECT_TRUE(service.enforcePolicy(L"", policyOf({{L"General", L"zUV_AppProtectionEnabled", L"0"}})));
    EXPECT_FALSE(config->getEnableAppProtection());

    // A refused setting: the others still apply, the call says false.
    putInt("UnknownAppAction", 1);
    // The store is returned to normal straight away, so that later puts in this test are not
    // refused.
    store->failWrites(settingstoretest::MemoryPreferences::Failure::Refuse);
    EXPECT_FALSE(service.enforcePolicy(L"", policyOf({{L"General", L"zUV_UnknownApplications", L"2"}})));
    store->failWrites(settingstoretest::MemoryPreferences::Failure::None);
    EXPECT_EQ(config->getUnknownAppAction(), 1);
    // The second overload does nothing.
    EXPECT_TRUE(service.enforcePolicy(L"", L"user", L"domain", 0, 0,
                                      policyOf({{L"General", L"zUV_UnknownApplications", L"2"}})));
    EXPECT_EQ(config->getUnknownAppAction(), 1);
}

// ---------------------------------------------------------------------------
// Policy: exclusions

TEST_F(AgentServicesTest, PolicyExclusions)
{
    // A lone high surrogate has no UTF-8 form, so an entry holding it must be skipped.
    const std::wstring surrogate(1, wchar_t(0xD800));
    // Each case gives the exclusion rows, the list expected afterwards, and whether the list is
    // marked changed.
    struct Case {
        const char* name;
        std::vector<std::array<std::wstring, 3>> policy;
        std::vector<std::string> stored; // after; empty `written` keeps ["/a", "/b"]
        // When written is false, the store must also record no write during the call.
        bool written;
    } cases[] = {
        {"same entries in another order",
         {{L"Exclusions", L"zUV_NoOfApplications", L"2"}, {L"Exclusions", L"zUV_App_1", L"/b"},
          {L"Exclusions", L"zUV_App_2", L"/a"}},
         {"/a", "/b"}, false},
        {"one entry replaced",
         {{L"Exclusions", L"zUV_NoOfApplications", L"2"}, {L"Exclusions", L"zUV_App_1", L"/a"},
          {L"Exclusions", L"zUV_App_2", L"/c"}},
         {"/a", "/c"}, true},
        {"none", {{L"Exclusions", L"zUV_NoOfApplications", L"0"}}, {}, true},
        {"negative count", {{L"Exclusions", L"zUV_NoOfApplications", L"-3"}}, {}, true},
        {"a repeated entry is not the same multiset",
         {{L"Exclusions", L"zUV_NoOfApplications", L"2"}, {L"Exclusions", L"zUV_App_1", L"/a"},
          {L"Exclusions", L"zUV_App_2", L"/a"}},
         {"/a", "/a"}, true},
        {"absent entry skipped",
         {{L"Exclusions", L"zUV_NoOfApplications", L"3"}, {L"Exclusions", L"zUV_App_1", L"/a"},
          {L"Exclusions", L"zUV_App_3", L"/c"}},
         {"/a", "/c"}, true},
        {"empty, 1,024-byte and surrogate entries skipped",
         {{L"Exclusions", L"zUV_NoOfApplications", L"4"}, {L"Exclusions", L"zUV_App_1", L""},
          {L"Exclusions", L"zUV_App_2", L"/" + std::wstring(1023, L'x')}, {L"Exclusions", L"zUV_App_3", surrogate},
          {L"Exclusions", L"zUV_App_4", L"/c"}},
         {"/c"}, true},
        {"a long path is kept whole",
         {{L"Exclusions", L"zUV_NoOfApplications", L"1"}, {L"Exclusions", L"zUV_App_1", L"/" + std::wstring(299, L'\u00e9')}},
         {"/" + [] {
              // Builds the expected UTF-8 path: a slash and 299 two-byte é, 599 bytes in all. The
              // limit therefore lies somewhere above 599 bytes and at or below 1,024.
              std::string s;
              for (int i = 0; i < 299; ++i)
                  s += "\xc3\xa9";
              return s;
          }()},
         true},
        // Cut at its zero, "/a" would exclude every path that begins so.
        {"an entry with a zero character skipped",
         {{L"Exclusions", L"zUV_NoOfApplications", L"2"}, {L"Exclusions", L"zUV_App_1", std::wstring(L"/a\0b", 4)},
          {L"Exclusions", L"zUV_App_2", L"/c"}},
         {"/c"}, true},
        {"no count: untouched", {{L"Exclusions", L"zUV_App_1", L"/z"}}, {"/a", "/b"}, false},
    };
    // One controller and one service serve every case; the starting list is put back before each
    // case.
    makeController();
    AppProPluginPolicyEnforcementImpl service(*owned, *config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from ["/a", "/b"] with the changed flag cleared, so the flag reflects
        // only this case's call.
        std::vector<std::string> start{"/a", "/b"};
        ASSERT_EQ(config->setExclusionsList(start), SUCCESS);
        ASSERT_EQ(config->setExclusionsChanged(false), SUCCESS);
        // Writes are counted from here, after the reset, so the reset's own writes are not
        // included.
        const int writes = store->writes();
        EXPECT_TRUE(service.enforcePolicy(L"", policyOf(c.policy)));
        EXPECT_EQ(config->getExclusionsList(), c.stored);
        EXPECT_EQ(config->getExclusionsChanged(), c.written);
        if (!c.written) {
            EXPECT_EQ(store->writes(), writes);
        }
    }
    // The names in these lines come from the cases above: zUV_App_2 is absent in the count-3 case,
    // and zUV_App_1 to zUV_App_3 are the empty, 1,024-byte and surrogate entries. zUV_App_1 is
    // also the entry with a zero character.
    const std::string t = trace();
    EXPECT_NE(t.find("zUV_App_2 skipped (absent)"), std::string::npos);
    EXPECT_NE(t.find("zUV_App_1 skipped (empty)"), std::string::npos);
    EXPECT_NE(t.find("zUV_App_2 skipped (too long)"), std::string::npos);
    EXPECT_NE(t.find("zUV_App_3 skipped (no UTF-8 form)"), std::string::npos);
    EXPECT_NE(t.find("zUV_App_1 skipped (zero character)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Policy: custom-rule texts

TEST(PolicyRuleTexts, FieldsOfTheConsolesRuleText)
{
    // Each case gives the text, whether it yields a rule, and the protocol, address, mask bits,
    // port range, direction and action expected.
    struct Case {
        const char* text;
        bool kept;
        int protocol;
        uint32_t address;
        int bits;
        int low, high;
        int direction;
        int action;
    } cases[] = {
        {"2,10.0.0.0/8,DNS,1,1", true, NW_UDP, 0x0A000000, 8, 53, 53, INCOMING_CONNECTION, ACTION_ALLOW},
        {"1,ANY_IP,ANY_PORT,3,0", true, NW_TCP, 0, 0, 0, 0, INCOMING_OUTGOING_CONNECTION, ACTION_BLOCK},
        {"1,,80,1,1", true, NW_TCP, 80, 0, 1, 1, INCOMING_CONNECTION, ACTION_ALLOW},
        {"4294967297,10.0.0.1,80,4294967298,1", true, NW_TCP_UDP, 0x0A000001, 0, 80, 80,
         INCOMING_OUTGOING_CONNECTION, ACTION_ALLOW},
        {"1,ANY_IP", true, NW_TCP, 0, 0, 0, 0, OUTGOING_CONNECTION, ACTION_ALLOW},
        // No address, port or action: dropped, not a rule for every peer.
        {"", false, 0, 0, 0, 0, 0, 0, 0},
        {",,,", false, 0, 0, 0, 0, 0, 0, 0},
        {" ", false, 0, 0, 0, 0, 0, 0, 0},
        {"x", false, 0, 0, 0, 0, 0, 0, 0},
        {"2", false, 0, 0, 0, 0, 0, 0, 0},
        {"1,,,,", false, 0, 0, 0, 0, 0, 0, 0},
        {",,1,", false, 0, 0, 0, 0, 0, 0, 0},
        {" , , ", false, 0, 0, 0, 0, 0, 0, 0},
        {"1,10.0.0.1,1000-2000,2,1,extra", true, NW_TCP, 0x0A000001, 0, 1000, 2000, OUTGOING_CONNECTION,
         ACTION_ALLOW},
        {"1,300.1.1.1,80,1,1", false, 0, 0, 0, 0, 0, 0, 0},
        {"1,10.0.0.1,80-80,1,1", false, 0, 0, 0, 0, 0, 0, 0},
        {"1,10.0.0.1/32,80,1,1", false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NetworkRule rule;
        // The order passed is 3 and the rule reads back order 2, so the stored order is one less
        // than the argument.
        ASSERT_EQ(AppProPluginPolicyEnforcementImpl::getNetWorkRuleFromString(c.text, 3, rule), c.kept);
        if (!c.kept) {
            // A dropped text must leave the caller's rule exactly as default-constructed.
            EXPECT_EQ(rule, NetworkRule()) << "a dropped rule leaves the caller's untouched";
            continue;
        }
        NetworkRule want;
        want.setOrder(2);
        want.setNWProtocol(static_cast<NWProtocol>(c.protocol));
        want.setDirection(static_cast<Operation>(c.direction));
        want.setAction(static_cast<actions>(c.action));
        EXPECT_EQ(rule.getOrder(), 2);
        EXPECT_EQ(rule.getNWProtocol(), c.protocol);
        EXPECT_EQ(rule.getDirection(), c.direction);
        EXPECT_EQ(rule.getAction(), c.action);
        EXPECT_EQ(rule.getPortRangeStart(), c.low);
        EXPECT_EQ(rule.getPortRangeEnd(), c.high);
        std::ostringstream dump;
        rule.print(dump);
        SCOPED_TRACE(dump.str());
        // A peer at the case's address and lowest port must match. For a TCP_UDP rule the check is
        // made with UDP, and for a two-way rule it is made incoming.
        sockaddr_in peer{};
        peer.sin_addr.s_addr = htonl(c.address);
        peer.sin_port = static_cast<in_port_t>(c.low);
        // The stored address: the rule covers exactly its network.
        EXPECT_TRUE(rule.matches(peer, static_cast<short>(c.protocol == NW_TCP_UDP ? NW_UDP : c.protocol),
                                 c.direction == INCOMING_OUTGOING_CONNECTION ? INCOMING_CONNECTION
                                                                             : static_cast<Operation>(c.direction)));
    }
}

// ---------------------------------------------------------------------------
// Policy: rules and the profile gate

TEST_F(AgentServicesTest, PolicyRulesReplaceTheProfilesRules)
{
    // R and D are copied in as real programs. The profile starts with one rule, for R only, which
    // the policy must replace.
    const std::string apps = dir / "apps";
    std::filesystem::create_directory(apps);
    for (const char* name : {"R", "D"})
        std::filesystem::copy_file(coretest::fixtures() + "/" + name, apps + "/" + name);
    daemontest::makeProfile(dir / "profile.data",
                            {daemontest::Rule{apps + "/R", true, BasicAppRecord::NW_ACTION_ALLOW_ALL}});
    AppProtectionController* controller = makeController();
    AppProPluginPolicyEnforcementImpl service(*owned, *config);
    const std::wstring d(apps.begin(), apps.end());
    // The policy announces five detail texts but sends four. The first and third parse; the second
    // has an octet over 255, the fourth is empty and the fifth is absent.
    EXPECT_TRUE(service.enforcePolicy(L"",
                                      policyOf({{L"Rules", L"zUV_NoOfRules", L"1"},
                                                {L"Rules", L"zUV_AppName_1", d + L"/D"},
                                                {L"Rules", L"zUV_AppStatus_1", L"3"},
                                                {L"Rules", L"zUV_AppDetailsNum_1", L"5"},
                                                {L"Rules", L"zUV_AppDetails_1_1", L"2,10.0.0.0/8,DNS,1,1"},
                                                {L"Rules", L"zUV_AppDetails_1_2", L"1,300.1.1.1,80,1,1"},
                                                {L"Rules", L"zUV_AppDetails_1_3", L"1,ANY_IP,ANY_PORT,3,0"},
                                                {L"Rules", L"zUV_AppDetails_1_4", L""}})));
    // Only the policy's rule for D remains, so the profile's rule for R is gone rather than
    // merged.
    const std::list<BasicAppRecord> rules = controller->getAllProfileRules(true);
    ASSERT_EQ(rules.size(), 1u);
    const BasicAppRecord& r = rules.front();
    EXPECT_EQ(r.getAppGroup(), apps + "/D");
    // Status 3 with detail texts gives a rule that allows execution and uses custom network rules.
    EXPECT_TRUE(r.getExecAllowed());
    EXPECT_EQ(r.getNwAction(), BasicAppRecord::NW_ACTION_CUSTOM);
    const std::list<NetworkRule> nw = r.getNwRules();
    // A count past the keys sent and an empty text open nothing.
    ASSERT_EQ(nw.size(), 2u) << "the refused, empty and absent texts are dropped, the others kept";
    // Orders 0 and 2 show that each kept rule keeps its detail index minus one, with no
    // renumbering over the dropped second text.
    EXPECT_EQ(nw.front().getOrder(), 0);
    EXPECT_EQ(nw.back().getOrder(), 2);
    EXPECT_NE(trace().find("address 300.1.1.1 refused, rule dropped"), std::string::npos);
    EXPECT_NE(trace().find("getNetWorkRuleFromString - no address, port or action, rule dropped"),
              std::string::npos);
}

TEST_F(AgentServicesTest, PolicyRuleTextsWithoutAddressPortOrActionOpenNothing)
{
    const std::string apps = dir / "apps";
    std::filesystem::create_directory(apps);
    std::filesystem::copy_file(coretest::fixtures() + "/D", apps + "/D");
    daemontest::makeProfile(dir / "profile.data", {});
    AppProtectionController* controller = makeController();
    AppProPluginPolicyEnforcementImpl service(*owned, *config);
    const std::wstring d(apps.begin(), apps.end());
    // None of these texts has an address, port or action, matching the dropped cases of the table
    // test.
    for (const wchar_t* text : {L" ", L"x", L"2", L"1,,,,"}) {
        SCOPED_TRACE(std::string(text, text + std::wcslen(text)));
        // The search below starts at this offset, so each iteration must add its own dropped-rule
        // line.
        const size_t dropped = trace().size();
        // Custom rules, and what no rule matches is blocked.
        EXPECT_TRUE(service.enforcePolicy(L"", policyOf({{L"Rules", L"zUV_NoOfRules", L"1"},
                                                         {L"Rules", L"zUV_AppName_1", d + L"/D"},
                                                         {L"Rules", L"zUV_AppStatus_1", L"3"},
                                                         {L"Rules", L"zUV_AppDetailsNum_1", L"1"},
                                                         {L"Rules", L"zUV_AppDetails_1_1", text}})));
        const std::list<BasicAppRecord> rules = controller->getAllProfileRules(true);
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules.front().getNwAction(), BasicAppRecord::NW_ACTION_CUSTOM);
        EXPECT_TRUE(rules.front().getNwRules().empty());
        const DetailedAppRecord record(rules.front());
        for (const auto& [protocol, port] : {std::pair<NWProtocol, int>{NW_TCP, 443}, {NW_UDP, 53}}) {
            sockaddr_in peer{};
            inet_pton(AF_INET, "1.2.3.4", &peer.sin_addr);
            peer.sin_port = static_cast<in_port_t>(port);
            actions action = ACTION_BLOCK;
            EXPECT_FALSE(record.customRuleMatch(peer, OUTGOING_CONNECTION, protocol, action)) << port;
        }
        EXPECT_NE(trace().find("getNetWorkRuleFromString - no address, port or action, rule dropped", dropped),
                  std::string::npos);
    }
}

TEST_F(AgentServicesTest, APolicyWaitsForTheProfileAndGivesUpAtShutdown)
{
    // The controller has no profile yet, so enforcePolicy blocks; 300 ms without an answer and the
    // unchanged value of 60 show it has not applied anything.
    AppProtectionController* controller = makeController(false);
    putInt("PromptTimeout", 60);
    AppProPluginPolicyEnforcementImpl service(*controller, *config);
    const SectionsHandle policy = policyOf({{L"General", L"zUV_UnknownAppPromptTime", L"45"}});
    auto waiting = std::async(std::launch::async, [&] { return service.enforcePolicy(L"", policy); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(config->getPromptTimeout(), 60);
    // Loading the profile releases the waiting call, which then returns true and applies 45.
    controller->loadProfile(false);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(config->getPromptTimeout(), 45);

    // Released before a profile: the waiting call changes nothing.
    owned.reset();
    // A second controller, again without a profile. Releasing its agent wrapper ends the wait with
    // false, and the 30 is never applied.
    controller = makeController(false);
    AppProPluginPolicyEnforcementImpl next(*controller, *config);
    auto abandoned = std::async(std::launch::async, [&] {
        return next.enforcePolicy(L"", policyOf({{L"General", L"zUV_UnknownAppPromptTime", L"30"}}));
    });
    EXPECT_EQ(abandoned.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    controller->releaseAppHVOMAgentWrapper();
    EXPECT_FALSE(abandoned.get());
    EXPECT_EQ(config->getPromptTimeout(), 45);
}

// ---------------------------------------------------------------------------
// Registration

TEST_F(AgentServicesTest, RegistrationByTheAgentsAnswer)
{
    using HVOEnterprise::control::Failure;
    // Each case gives the injected failure, whether an agent exists afterwards, the states of the
    // property and policy services, and whether the wrapper's constructor throws.
    struct Case {
        const char* name;
        Failure failure;
        bool agent;
        agentwire::ServiceState property, policy;
        bool wrapperThrows;
    } cases[] = {
        {"none", Failure::NONE, true, agentwire::REGISTERED, agentwire::REGISTERED, false},
        {"create", Failure::CREATE, false, agentwire::NEVER_OFFERED, agentwire::NEVER_OFFERED, false},
        {"property", Failure::PROPERTY, true, agentwire::REFUSED, agentwire::NEVER_OFFERED, false},
        {"policy", Failure::POLICY, true, agentwire::REGISTERED, agentwire::REFUSED, false},
        {"throw", Failure::THROW, false, agentwire::NEVER_OFFERED, agentwire::NEVER_OFFERED, true},
    };
    // The cases show the property service offered before the policy service: when it is refused,
    // the policy service is never offered.
    AppProtectionController* controller = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HVOEnterprise::control::setFailure(c.failure);
        std::unique_ptr<AppHVOAgentWrapper> wrapper;
        if (c.wrapperThrows) {
            EXPECT_THROW(wrapper.reset(new AppHVOAgentWrapper(*controller, *config)), std::runtime_error);
        } else {
            wrapper.reset(new AppHVOAgentWrapper(*controller, *config));
        }
        HVOEnterprise::control::Status s;
        // status reports whether an agent exists; its fields are read only when one does.
        ASSERT_EQ(HVOEnterprise::control::status(s), c.agent);
        if (c.agent) {
            EXPECT_EQ(s.softwareId, "QELVNMAC1100");
            EXPECT_EQ(s.agentId, "ZOVOVORU3700RUZA");
            // The agent must report this test's own process id and /var/tmp as its log directory.
            EXPECT_EQ(s.processId, std::to_string(::getpid()));
            EXPECT_EQ(s.logDirectory, L"/var/tmp");
            EXPECT_EQ(s.property, c.property);
            EXPECT_EQ(s.policy, c.policy);
            SectionsHandle h;
            // A collect request through the agent reaches the service only when it was registered;
            // otherwise the outcome is OUT_NO_SERVICE.
            EXPECT_EQ(HVOEnterprise::control::collectProperties(true, h).outcome,
                      c.property == agentwire::REGISTERED ? agentwire::OUT_TRUE : agentwire::OUT_NO_SERVICE);
        }
        // Destroyed with or without an agent; LeakSanitizer checks that a
        // refused service was deleted.
        wrapper.reset();
        // In every case, including the throwing one, no agent singleton remains once the wrapper
        // is gone.
        EXPECT_EQ(HVOEnterprise::HvoAgent::getInstance(), nullptr);
    }
}

TEST_F(AgentServicesTest, TheDestructorLeavesAnAgentItDoesNotSeeAlone)
{
    AppProtectionController* controller = makeController();
    // With CREATE, no agent is made. Failures are switched back off before the delete, so the
    // destructor runs where an agent could now be made and must still release nothing.
    HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::CREATE);
    auto* wrapper = new AppHVOAgentWrapper(*controller, *config);
    HVOEnterprise::control::setFailure(HVOEnterprise::control::Failure::NONE);
    delete wrapper; // no agent: nothing deleted, nothing released
    EXPECT_EQ(HVOEnterprise::HvoAgent::getInstance(), nullptr);
}

// ---------------------------------------------------------------------------
// The agent's log callback

TEST_F(AgentServicesTest, AgentLogLinesByCategoryAndLevel)
{
    // Categories map to levels: 0 to 1, 1 to 2, 2 to 4, 3 to 5, and anything else, such as 7 or
    // -1, to 1. A line appears only when its mapped level is at or below the set level, so level 0
    // writes nothing.
    const int categories[] = {0, 1, 2, 3, 7, -1};
    const int mapped[] = {1, 2, 4, 5, 1, 1};
    for (int level : {0, 1, 2, 4, 5}) {
        wardtrace::setLevel(zuvFlowvalue, level);
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE("level " + std::to_string(level) + " category " + std::to_string(categories[i]));
            const std::string before = trace();
            // The level and index make every text unique, so the added part of the trace
            // identifies the call that wrote it.
            const std::wstring text = L"agent caf\u00e9 " + std::to_wstring(level) + L"/" + std::to_wstring(i);
            AppHVOAgentWrapper::agentLogger(categories[i], text.c_str());
            const std::string added = trace().substr(before.size());
            const std::string line = "agent caf\xc3\xa9 " + std::to_string(level) + "/" + std::to_string(i) + "\n";
            EXPECT_EQ(added, mapped[i] <= level ? line : std::string());
        }
    }
    // Tracing closed: nothing, at any level.
    wardtrace::setLevel(zuvFlowvalue, 5);
    wardtrace::endTracing();
    AppHVOAgentWrapper::agentLogger(0, L"closed");
    // A null text is passed as well and must write nothing rather than fail.
    AppHVOAgentWrapper::agentLogger(0, nullptr);
    EXPECT_EQ(trace().find("closed"), std::string::npos);
    // Through the agent, on its thread: a character without UTF-8 form is "?".
    wardtrace::openLogFile((dir / "trace").c_str());
    AppHVOAgentWrapper wrapper(*makeController(), *config);
    std::wstring odd = L"x";
    odd += wchar_t(0xDC00);
    // 0xDC00 is a lone low surrogate with no UTF-8 form; it must arrive in the trace as "?" after
    // the x.
    EXPECT_EQ(HVOEnterprise::control::log(2, odd).outcome, agentwire::OUT_TRUE);
    EXPECT_NE(trace().find("x?\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// SIGUSR2: the plug-in change file

TEST_F(AgentServicesTest, PluginChangeFileChoosesReloadOrUnload)
{
    // Each case gives the file's content, or null for no file, and how many reloads and unloads
    // the call must request.
    struct Case {
        const char* name;
        const char* content; // null: no file
        unsigned reloads, unloads;
    } cases[] = {
        {"RELOAD", "RELOAD\n", 1, 0},
        {"blanks and more words", "  RELOAD extra", 1, 0},
        {"lower case", "reload", 0, 1},
        {"longer word", "RELOADX", 0, 1},
        {"UNLOAD", "UNLOAD", 0, 1},
        {"empty", "", 0, 1},
        {"missing", nullptr, 0, 0},
    };
    // The cases show the rule: the first word, after any leading blanks, must be exactly RELOAD to
    // reload. Any other content, an empty file included, unloads. A missing file does neither.
    AppProtectionController* controller = makeController();
    auto wrapper = std::make_unique<AppHVOAgentWrapper>(*controller, *config);
    // The var folder is made once, before the cases write their change files.
    std::filesystem::create_directories("/usr/local/Vantrel/AppProtection/var");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the previous case is removed so that the "missing" case finds none.
        std::filesystem::remove(kPluginChangePath);
        if (c.content != nullptr)
            std::ofstream(kPluginChangePath) << c.content;
        // Counts are taken on both sides of the call, so only the requests this call made are
        // compared.
        HVOEnterprise::control::Counts before, after;
        ASSERT_TRUE(HVOEnterprise::control::counts(before));
        applyPluginChange(agent.get());
        ASSERT_TRUE(HVOEnterprise::control::counts(after));
        EXPECT_EQ(after.reloads - before.reloads, c.reloads);
        EXPECT_EQ(after.unloads - before.unloads, c.unloads);
    }
    // Without an agent: nothing, and nothing breaks.
    wrapper.reset();
    // Both static calls run after the wrapper is destroyed, with no agent left to receive them.
    AppHVOAgentWrapper::reloadMAPlugins();
    AppHVOAgentWrapper::unloadMAPlugins();
}

} // namespace
