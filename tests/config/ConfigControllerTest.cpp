// libwardconf's logic over the preferences store in memory: defaults,
// fallbacks, result codes, callbacks and list entries. Needs neither root nor
// a private /usr/local/Vantrel; ConfigStoreTest.cpp runs it over the real
// store.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppProtError.h"
#include "ConfigController.h"
#include "MemoryPreferences.h"
#include "Shell.h"
#include "Trace.h"
#include "TraceCapture.h"

using AppProtection::ConfigController;
using settingstoretest::MemoryPreferences;

namespace {

// The domain that every key in these tests is read and written under.
const std::string kDomain = "com.vantrel.zrm.appprotection";

using wardtest::shellOutput;

// This counter is reset in SetUp, so each case counts only the callbacks that its own setter call
// caused.
std::atomic<int> g_calls{0};
void countCall() { ++g_calls; }
// throwingCall counts before it throws, so a rise in g_calls shows the callback was reached even
// when the setter then reports or passes on the exception.
void throwingCall()
{
    ++g_calls;
    throw std::runtime_error("callback");
}

/// What the store holds under `key`, as prefsctl would print it; "-" when
/// nothing is stored.
std::string shown(const MemoryPreferences& store, const char* key)
{
    // A null reference from the store means nothing is stored under the key.
    PrefValueRef v = store.get(kDomain, key);
    if (!v)
        return "-";
    switch (v->type()) {
    case PrefType::Integer:
        return std::to_string(static_cast<const PrefNumber&>(*v).value());
    case PrefType::Boolean:
        return static_cast<const PrefBoolean&>(*v).value() ? "true" : "false";
    case PrefType::String:
        return static_cast<const PrefString&>(*v).utf8();
    // Array items are joined with commas inside brackets, each item as its UTF-8 text. An empty
    // array prints "[]" and an empty item leaves two commas side by side.
    case PrefType::Array: {
        std::string out = "[";
        const auto& a = static_cast<const PrefArray&>(*v);
        for (size_t i = 0; i < a.count(); ++i)
            out += (i ? "," : "") + a.at(i)->utf8();
        return out + "]";
    }
    case PrefType::Other:
        break;
    }
    // PrefType::Other and any value outside the switch both print "?".
    return "?";
}

class Config : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_.reset(new MemoryPreferences);
        // A controller made before this store keeps the one it had.
        ConfigController::releaseInstance();
        // The order matters: new store, then release, then getInstance. This way the controller
        // used below is made after the store it reads.
        g_calls = 0;
        config_ = ConfigController::getInstance();
        // With countCall registered, every setter that runs its callback raises g_calls by one.
        config_->registerCallBack(countCall);
    }
    void TearDown() override
    {
        // The controller is released before the store is reset, so it does not outlive the store
        // it reads.
        ConfigController::releaseInstance();
        store_.reset();
    }
    std::unique_ptr<MemoryPreferences> store_;
    ConfigController* config_ = nullptr;
};

void expectDefaults(ConfigController* c)
{
    // The sixteen special folders are a built-in list. The paths are fixed defaults under one var
    // directory.
    std::vector<std::string> folders = c->getSpecialFolderList();
    ASSERT_EQ(folders.size(), 16u);
    EXPECT_EQ(folders[0], "/usr/sbin");
    EXPECT_EQ(folders[6], "/Applications/Utilities/");
    EXPECT_EQ(folders[15], "/Applications/VantrelSecurityUninstaller.app");
    EXPECT_TRUE(c->getExclusionsList().empty());
    EXPECT_EQ(c->getPromptTimeout(), 60);
    EXPECT_EQ(c->getNumWorkerThreads(), 6);
    EXPECT_EQ(c->getCustomNwFallbackOption(), 2);
    EXPECT_EQ(c->getUnknownAppAction(), 1);
    EXPECT_EQ(c->getThreadPollInterval(), 1);
    EXPECT_EQ(c->getKextHealthCheckInterval(), 30);
    EXPECT_EQ(c->getKextLinkCPUs(), 1);
    EXPECT_TRUE(c->getAppleSignedAppsFlag());
    EXPECT_TRUE(c->getEnableAppProtection());
    EXPECT_FALSE(c->getProfileSyncNeeded());
    EXPECT_FALSE(c->getExclusionsChanged());
    EXPECT_EQ(c->getProfilePath(), "/usr/local/Vantrel/AppProtection/var/profile.data");
    EXPECT_EQ(c->getPidFilePath(), "/usr/local/Vantrel/AppProtection/var/.AppProtPid");
    EXPECT_EQ(c->getTraceFilePath(), "/usr/local/Vantrel/AppProtection/var/appProt.trace");
    EXPECT_EQ(c->getTraceFlagPath(), "/usr/local/Vantrel/AppProtection/var/traceValues.xml");
    EXPECT_EQ(c->getRecommendedProfilePath(), "/usr/local/Vantrel/AppProtection/var/template.profile");
    EXPECT_EQ(c->getTempProfilePath(), "/usr/local/Vantrel/AppProtection/var/tempProfile.data");
}

TEST_F(Config, DefaultsOnEmptyStoreAndAfterRelease)
{
    expectDefaults(config_);
    ConfigController::releaseInstance();
    config_ = ConfigController::getInstance();
    expectDefaults(config_);
    // Defaults are never written.
    EXPECT_EQ(store_->writes(), 0);
}

TEST_F(Config, ConcurrentFirstUseMakesOneObject)
{
    ConfigController::releaseInstance();
    // All eight threads spin on go and are released together, so their first getInstance calls
    // race. Each must get the same object, and so must a later call.
    std::atomic<bool> go{false};
    std::vector<ConfigController*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            seen[i] = ConfigController::getInstance();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    // config_ is set to the object the threads got, so TearDown releases that one.
    config_ = seen[0];
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(ConfigController::getInstance(), seen[0]);
}

TEST_F(Config, SettersResultStoredValueAndCallbacks)
{
    using F = MemoryPreferences::Failure;
    // In this table, 20000 goes with success, 20003 with a value out of range, 20022 with a
    // refused write or a store exception, and 20001 with any other exception. The unknown-app
    // action takes 0 and -1 but not 4. The prompt timeout takes only 10 to 300. The changed-flag
    // and list setters store without a callback.
    struct Case {
        const char* name;
        F writes;
        std::function<int(ConfigController*)> call;
        int result;
        const char* key;
        std::string stored; // "-": not stored
        int calls;
    } cases[] = {
        {"setUnknownAppAction(4)", F::None, [](ConfigController* c) { return c->setUnknownAppAction(4); }, 20003,
         "UnknownAppAction", "-", 0},
        {"setUnknownAppAction(0)", F::None, [](ConfigController* c) { return c->setUnknownAppAction(0); }, 20000,
         "UnknownAppAction", "0", 1},
        {"setUnknownAppAction(-1)", F::None, [](ConfigController* c) { return c->setUnknownAppAction(-1); }, 20000,
         "UnknownAppAction", "-1", 1},
        {"setPromptTimeout(30)", F::None, [](ConfigController* c) { return c->setPromptTimeout(30); }, 20000,
         "PromptTimeout", "30", 1},
        // Only the pane's range: the kernel side would take 0 and -1.
        {"setPromptTimeout(-1)", F::None, [](ConfigController* c) { return c->setPromptTimeout(-1); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(0)", F::None, [](ConfigController* c) { return c->setPromptTimeout(0); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(9)", F::None, [](ConfigController* c) { return c->setPromptTimeout(9); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(301)", F::None, [](ConfigController* c) { return c->setPromptTimeout(301); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(INT_MAX)", F::None,
         [](ConfigController* c) { return c->setPromptTimeout(std::numeric_limits<int>::max()); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(INT_MIN)", F::None,
         [](ConfigController* c) { return c->setPromptTimeout(std::numeric_limits<int>::min()); }, 20003,
         "PromptTimeout", "-", 0},
        {"setPromptTimeout(10)", F::None, [](ConfigController* c) { return c->setPromptTimeout(10); }, 20000,
         "PromptTimeout", "10", 1},
        {"setPromptTimeout(300)", F::None, [](ConfigController* c) { return c->setPromptTimeout(300); }, 20000,
         "PromptTimeout", "300", 1},
        {"setCustomNwFallbackOption(1)", F::None, [](ConfigController* c) { return c->setCustomNwFallbackOption(1); },
         20000, "CustomNwFallBackAction", "1", 1},
        {"setPromptTimeout(30) refused", F::Refuse, [](ConfigController* c) { return c->setPromptTimeout(30); },
         20022, "PromptTimeout", "-", 0},
        {"setPromptTimeout(30) store exception", F::ThrowPreferences,
         [](ConfigController* c) { return c->setPromptTimeout(30); }, 20022, "PromptTimeout", "-", 0},
        {"setPromptTimeout(30) other exception", F::ThrowOther,
         [](ConfigController* c) { return c->setPromptTimeout(30); }, 20001, "PromptTimeout", "-", 0},
        {"setAppleSignedAppsFlag(false) refused", F::Refuse,
         [](ConfigController* c) { return c->setAppleSignedAppsFlag(false); }, 20022, "AllowAppleSignedApps", "-", 0},
        {"setEnableAppProtection(false) refused", F::Refuse,
         [](ConfigController* c) { return c->setEnableAppProtection(false); }, 20022, "EnableAppProtection", "-", 0},
        {"setEnableAppProtection(false) other exception", F::ThrowOther,
         [](ConfigController* c) { return c->setEnableAppProtection(false); }, 20001, "EnableAppProtection", "-", 0},
        {"setEnableAppProtection(false)", F::None, [](ConfigController* c) { return c->setEnableAppProtection(false); },
         20000, "EnableAppProtection", "false", 1},
        {"setExclusionsChanged(true) refused", F::Refuse,
         [](ConfigController* c) { return c->setExclusionsChanged(true); }, 20022, "ExclusionsChanged", "-", 0},
        {"setExclusionsChanged(true)", F::None, [](ConfigController* c) { return c->setExclusionsChanged(true); },
         20000, "ExclusionsChanged", "true", 0},
        {"setProfileSyncNeeded(true) refused", F::Refuse,
         [](ConfigController* c) { return c->setProfileSyncNeeded(true); }, 20022, "ProfileSyncNeeded", "-", 0},
        {"setExclusionsList({})", F::None,
         [](ConfigController* c) {
             std::vector<std::string> none;
             return c->setExclusionsList(none);
         },
         20000, "Exclusions", "[]", 0},
        {"setSpecialFolderList({/a}) refused", F::Refuse,
         [](ConfigController* c) {
             std::vector<std::string> one{"/a"};
             return c->setSpecialFolderList(one);
         },
         20022, "SpecialFolders", "-", 0},
        {"setSpecialFolderList({/a}) store exception", F::ThrowPreferences,
         [](ConfigController* c) {
             std::vector<std::string> one{"/a"};
             return c->setSpecialFolderList(one);
         },
         20022, "SpecialFolders", "-", 0},
        {"setExclusionsList({/a}) other exception", F::ThrowOther,
         [](ConfigController* c) {
             std::vector<std::string> one{"/a"};
             return c->setExclusionsList(one);
         },
         20001, "Exclusions", "-", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs SetUp and TearDown itself, so each gets a fresh store, a fresh controller
        // and g_calls back at zero.
        SetUp();
        // The write failure is set after SetUp, so only the call under test meets it.
        store_->failWrites(c.writes);
        EXPECT_EQ(c.call(config_), c.result);
        EXPECT_EQ(shown(*store_, c.key), c.stored);
        EXPECT_EQ(g_calls, c.calls);
        TearDown();
    }
}

TEST_F(Config, NoCallbackRegisteredAndThrowingCallback)
{
    // With no callback registered, a setter still stores its value and returns 20000.
    config_->registerCallBack(nullptr);
    EXPECT_EQ(config_->setAppleSignedAppsFlag(false), 20000);
    EXPECT_FALSE(config_->getAppleSignedAppsFlag());

    // With a throwing callback, four setters store their value and return 20001.
    config_->registerCallBack(throwingCall);
    EXPECT_EQ(config_->setPromptTimeout(31), 20001);
    EXPECT_EQ(config_->getPromptTimeout(), 31); // stored before the callback threw
    EXPECT_EQ(config_->setUnknownAppAction(2), 20001);
    EXPECT_EQ(config_->setCustomNwFallbackOption(1), 20001);
    EXPECT_EQ(config_->setAppleSignedAppsFlag(true), 20001);
    // Unlike the other setters, this one lets the callback's exception through, yet the next line
    // shows the value was still stored.
    EXPECT_THROW(config_->setEnableAppProtection(false), std::runtime_error);
    EXPECT_FALSE(config_->getEnableAppProtection());
    // The five setter calls made after throwingCall was registered each reached the callback once.
    // The setter called with no callback registered added nothing.
    EXPECT_EQ(g_calls, 5);
}

using wardtest::TraceCapture;

TEST_F(Config, UnreadableStoreGivesFallbacks)
{
    using F = MemoryPreferences::Failure;
    for (F failure : {F::ThrowPreferences, F::ThrowOther}) {
        SCOPED_TRACE(failure == F::ThrowOther ? "other exception" : "store exception");
        // A stored 30 proves that the 60 read below comes from the read failure, not from an empty
        // store. The put comes before failReads so it is not affected.
        store_->put(kDomain, "PromptTimeout", PreferencesHelper::getInstance()->CreateCFIntNumber(30));
        store_->failReads(failure);
        EXPECT_TRUE(config_->getEnableAppProtection());
        EXPECT_TRUE(config_->getAppleSignedAppsFlag());
        EXPECT_FALSE(config_->getExclusionsChanged());
        EXPECT_FALSE(config_->getProfileSyncNeeded());
        EXPECT_EQ(config_->getPromptTimeout(), 60);
        EXPECT_EQ(config_->getProfilePath(), "/usr/local/Vantrel/AppProtection/var/profile.data");
        EXPECT_TRUE(config_->getExclusionsList().empty());
        // On a failed read, the special folder list comes back empty, not as the sixteen built-in
        // entries seen on an empty store.
        EXPECT_TRUE(config_->getSpecialFolderList().empty());
        TraceCapture trace;
        // Only the call made while configFlowvalue is 2 is expected in the captured text, which
        // must hold exactly the one fallback line. Setting it back to 0 keeps later calls out of
        // the trace.
        configFlowvalue = 2;
        EXPECT_EQ(config_->getNumWorkerThreads(), 6);
        configFlowvalue = 0;
        EXPECT_EQ(trace.text(),
                  "ConfigController::getNumWorkerThreads - Got prefs exception. returning default worker thread\n");
    }
}

TEST_F(Config, BadlyTypedValuesReadAsFallback)
{
    PreferencesHelper* h = PreferencesHelper::getInstance();
    const struct {
        const char* name;
        PrefValueRef value;
    } cases[] = {
        {"string", h->CreateCFString("30")},
        {"integer beyond int", std::make_shared<const PrefNumber>(99999999999LL)},
        {"boolean", h->CreateCFBoolean(true)},
        {"array", h->CreateCFMutableArray()},
    };
    // Each wrong type under PromptTimeout is read as 60. So are a number under a boolean key, an
    // array under a path key and a string under a list key. A number beyond int also reads as 60,
    // not as a clamped 300.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_->put(kDomain, "PromptTimeout", c.value);
        store_->put(kDomain, "EnableAppProtection", std::make_shared<const PrefNumber>(0));
        store_->put(kDomain, "ProfilePath", h->CreateCFMutableArray());
        store_->put(kDomain, "Exclusions", h->CreateCFString("/a"));
        EXPECT_EQ(config_->getPromptTimeout(), 60);
        EXPECT_TRUE(config_->getEnableAppProtection());
        EXPECT_EQ(config_->getProfilePath(), "/usr/local/Vantrel/AppProtection/var/profile.data");
        EXPECT_TRUE(config_->getExclusionsList().empty());
    }
}

TEST_F(Config, StoredPromptTimeoutReadsWithinThePanesRange)
{
    // Written by another tool: read as the nearest bound.
    const struct {
        long long stored;
        int read;
    } cases[] = {
        {-2147483648LL, 10}, {-1, 10},   {0, 10},     {9, 10},           {10, 10},
        {45, 45},            {300, 300}, {301, 300}, {2147483647LL, 300},
    };
    // Values inside int are clamped to 10 to 300. For example, 0 reads as 10 and 301 reads as 300,
    // and INT_MIN and INT_MAX reach the same bounds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        store_->put(kDomain, "PromptTimeout", std::make_shared<const PrefNumber>(c.stored));
        EXPECT_EQ(config_->getPromptTimeout(), c.read);
    }
}

TEST_F(Config, ListEntries)
{
    // fits is 1023 bytes and tooLong is 1024, so the reader keeps an entry of 1023 bytes but drops
    // one of 1024. Empty entries are kept.
    const std::string fits(1023, 'a'), tooLong = "/" + std::string(1023, 'b');
    std::vector<std::string> list{"/first", fits, tooLong, "/opt/caf\xc3\xa9", "", "/last"};
    ASSERT_EQ(config_->setExclusionsList(list), 20000);
    EXPECT_EQ(config_->getExclusionsList(), (std::vector<std::string>{"/first", fits, "/opt/caf\xc3\xa9", "", "/last"}));
    // The store keeps the long one; only the reader leaves it out.
    EXPECT_EQ(shown(*store_, "Exclusions"), "[/first," + fits + "," + tooLong + ",/opt/caf\xc3\xa9,,/last]");

    // A lone 0xE9 byte is not UTF-8. The whole write is refused with 20022 and nothing is stored,
    // so the getter still gives the sixteen built-in folders.
    std::vector<std::string> bad{"\xe9"};
    EXPECT_EQ(config_->setSpecialFolderList(bad), 20022);
    EXPECT_EQ(shown(*store_, "SpecialFolders"), "-");
    EXPECT_EQ(config_->getSpecialFolderList().size(), 16u);
    // A bad entry after a good one, or an embedded NUL, also refuses the whole list. The earlier
    // five entries stay in place.
    std::vector<std::string> badLater{"/ok", "/opt/caf\xe9"};
    EXPECT_EQ(config_->setExclusionsList(badLater), 20022);
    std::vector<std::string> withNul{std::string("/a\0b", 4)};
    EXPECT_EQ(config_->setExclusionsList(withNul), 20022);
    EXPECT_EQ(config_->getExclusionsList().size(), 5u);
}

TEST(WardconfLibrary, LeavesHostSymbolsToTheHostAndSharesTheTraceLock)
{
    // In nm -D output, " U " means the library only references the symbol, so the host must supply
    // logFilePtr and traceInited. " B " means the library itself defines configFlowvalue in
    // uninitialised data.
    std::string dyn = shellOutput(std::string("nm -D ") + WARDCONF_SO);
    EXPECT_NE(dyn.find(" U logFilePtr\n"), std::string::npos);
    EXPECT_NE(dyn.find(" U traceInited\n"), std::string::npos);
    EXPECT_NE(dyn.find(" B configFlowvalue\n"), std::string::npos);
    // In nm -C output, " u " marks a unique global symbol. So the static mutex inside
    // wardtrace::traceMutex resolves to one object shared by the host and the library.
    std::string all = shellOutput(std::string("nm -C ") + WARDCONF_SO);
    EXPECT_NE(all.find(" u wardtrace::traceMutex()::m\n"), std::string::npos);
}

} // namespace
