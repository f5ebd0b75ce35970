// The command handler through the in-process hub: each served command's
// reply byte for byte, failures answered with a failure reply, unserved ids
// with none; the 20005 merge; the health check.
#include "ServicesTestSupport.h"

#include <algorithm>
#include <fstream>
#include <grp.h>

#include "AppProtCommands.h"

namespace {

using namespace servicestest;
using AppProtection::AppProtError;
using AppProtection::BasicAppRecord;
using AppProtection::CommandImpl;

// Fixture that drives CommandImpl through the hub's test peer. The base fixture's start() must run
// before any send(), and the helpers below build the payloads and records the tests exchange.
class CommandImplTest : public ServicesTest {
protected:
    /// Delivers command `id` with `payload` as its archive text (none when
    /// empty) and returns the reply.
    std::optional<HVO::TestPeer::Reply> send(int id, const std::wstring& payload = L"",
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(30000))
    {
        // An empty payload sets no archive text at all, so the command carries no text rather than
        // an empty one.
        HVO::CommandData command(id, 3, false);
        if (!payload.empty())
            HVO::PayloadAccess::setOutputText(command, payload);
        // Gives nullopt when the timeout passes with no reply, which is how the tests tell an
        // unserved id from a failure reply.
        return hub().peer.deliverCommand(command, timeout);
    }
    template <class T> std::wstring text(T value)
    {
        // Serialises the value as custom data on a throwaway command and reads back the archive
        // text. A payload built this way is what a sender of that type would produce.
        HVO::CommandData holder(0, 0, false);
        holder.setCustomData(value);
        return HVO::PayloadAccess::outputText(holder);
    }
    /// The reply's payload text; a failed check when it is no success.
    std::wstring ok(int id, const std::wstring& payload = L"")
    {
        // A missing reply or a failure reply fails the test here. The text is still returned, or
        // empty when there was no reply, so callers can go on comparing.
        auto reply = send(id, payload);
        if (!reply) {
            ADD_FAILURE() << "no reply to " << id;
            return L"";
        }
        EXPECT_TRUE(reply->status);
        EXPECT_TRUE(reply->completed);
        // The reply must carry the id of the command it answers.
        EXPECT_EQ(id, reply->header.getCommandId());
        return reply->text;
    }
    BasicAppRecord rule(const std::string& path, const std::string& group = "")
    {
        // A rule with the group defaulting to the path, execution denied, all network blocked and
        // the rule enabled. The tests vary only the path and the group.
        BasicAppRecord r;
        r.setAppPath(path);
        r.setAppGroup(group.empty() ? path : group);
        r.setExecAllowed(false);
        r.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL);
        r.setEnabled(true);
        return r;
    }
};

TEST(SetPrefsMerge, OneCodeFromFive)
{
    using V = std::vector<AppProtError>;
    const AppProtError S = AppProtection::SUCCESS;
    // Each case pairs the per-key codes with the one code the merge must yield. In this table the
    // range code loses to each other failure it meets. An unexpected exception beats a store
    // failure whichever comes first. A code with no named constant still beats the range code, and
    // an empty list merges to success.
    struct Case {
        V codes;
        AppProtError merged;
    } cases[] = {
        {V{S, S, S, S, S}, S},
        {V{AppProtection::PREFERENCES_STORE_FAILED, S, AppProtection::VALUE_OUT_OF_RANGE, S, S},
         AppProtection::PREFERENCES_STORE_FAILED},
        {V{AppProtection::VALUE_OUT_OF_RANGE, AppProtection::UNEXPECTED_EXCEPTION, AppProtection::PREFERENCES_STORE_FAILED,
           S, S},
         AppProtection::UNEXPECTED_EXCEPTION},
        {V{AppProtection::VALUE_OUT_OF_RANGE, S, S, S, AppProtection::PREFERENCES_STORE_FAILED},
         AppProtection::PREFERENCES_STORE_FAILED},
        {V{S, S, AppProtection::VALUE_OUT_OF_RANGE, static_cast<AppProtError>(20007), S},
         static_cast<AppProtError>(20007)},
        {V{}, S},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.merged, CommandImpl::mergeSetPrefsResults(c.codes));
}

TEST_F(CommandImplTest, DashBoard)
{
    // With the preference off, the dashboard reads DISABLED_STRING with status 2.
    start();
    EXPECT_EQ(kHeader + L" 0 0 3 0 0 1 0 0 0 33 APPLICATION_PROTECTION_STATUS_KEY 0 0 15 DISABLED_STRING 2",
              ok(1003));
    // With the preference on but the controller not yet enabled, it reads RISK_STRING 1, so the
    // dashboard weighs both the stored preference and the controller.
    m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(true));
    EXPECT_EQ(kHeader + L" 0 0 3 0 0 1 0 0 0 33 APPLICATION_PROTECTION_STATUS_KEY 0 0 11 RISK_STRING 1", ok(1003));
    // With both on, it reads ENABLED_STRING 0.
    controller->enableAppProtection();
    EXPECT_EQ(kHeader + L" 0 0 3 0 0 1 0 0 0 33 APPLICATION_PROTECTION_STATUS_KEY 0 0 14 ENABLED_STRING 0",
              ok(1003));
    // Turned off again so the controller ends the test as it began.
    controller->disableAppProtection();
}

TEST_F(CommandImplTest, AboutBox)
{
    start();
    // The about box reads this fixed path, so the test writes the file at that location.
    const std::string path = "/usr/local/Vantrel/hvo/config/AppProtection/HVKConfig.xml";
    std::filesystem::create_directories("/usr/local/Vantrel/hvo/config/AppProtection");
    // 150 characters show the cut at 99: the last case expects "99 " followed by 99 x's for both
    // the hotfix and the version value.
    const std::string x150(150, 'x');
    // In the full case, version 8.0 and build 123 become "8.0 (123)", nine characters, hence "9
    // 8.0 (123)". The service pack of one blank is left out, so only two entries follow. With a
    // patch, it goes between version and build ("8.0 P1 (123)", 12 characters), and absent
    // hotfixes give an empty "0 " value. With no file, every value is empty and the version is "
    // ()", 3 characters.
    struct Case {
        const char* what;
        std::optional<std::string> body; // none: no file
        std::wstring reply;
    } cases[] = {
        {"full", std::string("<HVKVersion>8.0</HVKVersion><BuildNumber>123</BuildNumber><ServicePack> </ServicePack>"
                             "<Hotfixes>HF2</Hotfixes>"),
         L" 0 0 3 0 0 2 0 0 0 25 Application_Protection_HF 3 HF2 30 Application_Protection_Version 9 8.0 (123)"},
        {"patch", std::string("<HVKVersion>8.0</HVKVersion><BuildNumber>123</BuildNumber><PatchVersion>P1"
                              "</PatchVersion><ServicePack>SP1</ServicePack>"),
         L" 0 0 3 0 0 3 0 0 0 25 Application_Protection_HF 0  32 Application_Protection_SPVersion 3 SP1 30 "
         L"Application_Protection_Version 12 8.0 P1 (123)"},
        {"no file", std::nullopt,
         L" 0 0 3 0 0 3 0 0 0 25 Application_Protection_HF 0  32 Application_Protection_SPVersion 0  30 "
         L"Application_Protection_Version 3  ()"},
        {"150 characters",
         "<HVKVersion>" + x150 + "</HVKVersion><PatchVersion>P1</PatchVersion><BuildNumber>123</BuildNumber>"
                                 "<ServicePack> </ServicePack><Hotfixes>" + x150 + "</Hotfixes>",
         L" 0 0 3 0 0 2 0 0 0 25 Application_Protection_HF 99 " + std::wstring(99, L'x') +
             L" 30 Application_Protection_Version 99 " + std::wstring(99, L'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first so a case with no body really finds no file, not the one the previous case
        // wrote.
        std::filesystem::remove(path);
        if (c.body) {
            std::ofstream(path) << "<HVKConfiguration>" << *c.body << "</HVKConfiguration>";
        }
        EXPECT_EQ(kHeader + c.reply, ok(1004));
    }
}

TEST_F(CommandImplTest, UnservedIdsGetNoReply)
{
    start();
    // Ids outside the served set get no reply, even with a payload. The 500 ms timeout keeps each
    // miss from waiting the default 30 seconds.
    for (int id : {1010, 777, 60001}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(send(id, text(12345), std::chrono::milliseconds(500)).has_value());
    }
    // This read shows the handler still serves after the unserved ids.
    EXPECT_EQ(kHeader + L" 0 0 60 1 0 0 0", ok(20004)) << "AllowAppleSignedApps forced off";
}

TEST_F(CommandImplTest, RuleCommands)
{
    // apps() gives a folder holding R, D and U. F is added twice below.
    const std::string folder = apps({"R", "D", "U"});
    const std::string F = folder + "/R";
    start();
    // Three records go in: a real path, a missing path and F again. The reply holds one code per
    // record, in order, and the listing read back below holds only one rule, for F.
    std::vector<BasicAppRecord> add{rule(F), rule("/nonexistent"), rule(F)};
    EXPECT_EQ(kHeader + L" 0 0 3 0 20000 20020 20014", ok(20000, text(add)));
    std::list<BasicAppRecord> rules;
    HVO::CommandResult holder;
    // The 20003 reply text is parsed back into records through a CommandResult's custom data.
    HVO::PayloadAccess::setInput(holder, ok(20003));
    holder.getCustomData(rules);
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ(F, rules.front().getAppPath());

    // U was never added, so this 20001 answers one code for its one record.
    std::vector<BasicAppRecord> unstored{rule(folder + "/U")};
    EXPECT_EQ(kHeader + L" 0 0 1 0 20015", ok(20001, text(unstored)));
    std::vector<BasicAppRecord> empty;
    // An empty list is served with an empty code list, not with a failure reply.
    EXPECT_EQ(kHeader + L" 0 0 0 0", ok(20000, text(empty)));

    // Bundle B of two executables: one record per group, or both.
    const std::string B = dir / "B";
    // B holds copies of D and U as x and y. The record names x, but its group is the folder B.
    std::filesystem::create_directory(B);
    std::filesystem::copy_file(folder + "/D", B + "/x");
    std::filesystem::copy_file(folder + "/U", B + "/y");
    std::vector<BasicAppRecord> group{rule(B + "/x", B)};
    // Snapshot of the profile file before the add, to show it is rewritten before the reply
    // returns.
    const std::string before = testfiles::readFile(dir / "profile.data");
    EXPECT_EQ(kHeader + L" 0 0 1 0 20000", ok(20000, text(group)));
    // Stored before the reply, not at the next health check.
    EXPECT_NE(before, testfiles::readFile(dir / "profile.data"));
    // Counts the records a listing command returns, parsing its text as above.
    auto count = [&](int id) {
        std::list<BasicAppRecord> got;
        HVO::CommandResult h;
        HVO::PayloadAccess::setInput(h, ok(id));
        h.getCustomData(got);
        return got.size();
    };
    // With group B stored, the same store lists 2 records through 20003 and 3 through 20008.
    EXPECT_EQ(2u, count(20003));
    EXPECT_EQ(3u, count(20008));

    // The health check still succeeds after these changes.
    EXPECT_TRUE(hub().peer.deliverHealthCheck());
}

TEST_F(CommandImplTest, GroupsTheNarrowingCannotCarryAreMissing)
{
    // A character of a narrow text above U+00FF (a lone surrogate, a value
    // above U+10FFFF) narrows to a NUL: the group would name the folder before
    // it, walked for ever. Refused as missing, one code per record.
    const std::string folder = apps({"R"});
    start();
    // Both path and group of each record end in \x01, so the serialised text holds exactly four
    // markers to swap for the bad character. The assert below checks that no other 1 was in the
    // text.
    std::vector<BasicAppRecord> add{rule(folder + "\x01", folder + "\x01"), rule(folder + "/R\x01", folder + "/R\x01")};
    std::wstring payload = text(add);
    for (const wchar_t bad : {wchar_t(0xD800), wchar_t(0x110000)}) {
        SCOPED_TRACE(static_cast<unsigned>(bad));
        std::wstring sent = payload;
        // One wide character replaces one, so the length prefixes in the archive text stay right.
        std::replace(sent.begin(), sent.end(), wchar_t(1), bad);
        ASSERT_EQ(std::count(sent.begin(), sent.end(), bad), 4);
        // Two records, two codes, the same for both.
        EXPECT_EQ(kHeader + L" 0 0 2 0 20020 20020", ok(20000, sent));
    }
    std::list<BasicAppRecord> rules;
    HVO::CommandResult holder;
    HVO::PayloadAccess::setInput(holder, ok(20003));
    holder.getCustomData(rules);
    // Neither record was stored under either bad character.
    EXPECT_TRUE(rules.empty());
}

TEST_F(CommandImplTest, Preferences)
{
    start();
    // The five values go in together and one merged code comes back. The 4 sent as the second
    // value does not read back: both the config and the 20004 read-back show 1.
    EXPECT_EQ(kHeader + L" 20003", ok(20005, kHeader + L" 0 0 30 4 0 0 1"));
    EXPECT_EQ(30, m_config->getPromptTimeout());
    EXPECT_EQ(1, m_config->getUnknownAppAction());
    EXPECT_EQ(1, m_config->getCustomNwFallbackOption());
    EXPECT_EQ(kHeader + L" 0 0 30 1 0 0 1", ok(20004));
    // A second set answers a different code, and the false last value is written as 0.
    EXPECT_EQ(kHeader + L" 20000", ok(20005, kHeader + L" 0 0 45 2 0 0 0"));
    EXPECT_EQ(0, m_config->getCustomNwFallbackOption()) << "false writes 0";

    // A payload that cannot be read: a failure reply, nothing stored.
    const int writes = m_store->writes();
    for (const std::wstring& payload : {std::wstring(L"garbage"), kHeader + L" 0 0 30", std::wstring()}) {
        auto reply = send(20005, payload);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->status);
        EXPECT_FALSE(reply->completed);
        EXPECT_FALSE(reply->hasData);
        EXPECT_EQ(20005, reply->header.getCommandId());
    }
    EXPECT_EQ(writes, m_store->writes());

    // A store that refuses the write and one that throws something else each give their own single
    // code.
    m_store->failWrites(settingstoretest::MemoryPreferences::Failure::Refuse);
    EXPECT_EQ(kHeader + L" 20022", ok(20005, kHeader + L" 0 0 30 1 0 0 1"));
    m_store->failWrites(settingstoretest::MemoryPreferences::Failure::ThrowOther);
    EXPECT_EQ(kHeader + L" 20001", ok(20005, kHeader + L" 0 0 30 1 0 0 1"));
}

TEST_F(CommandImplTest, SetPrefsIsOneWriteAllOrNothing)
{
    start();
    // Baseline written with one write; its read-back equals what was sent.
    const std::wstring stored = kHeader + L" 0 0 45 2 1 0 1";
    ASSERT_EQ(kHeader + L" 20000", ok(20005, stored));
    ASSERT_EQ(stored, ok(20004));
    const int writes = m_store->writes();
    // The write fails at each key in turn: nothing of the other four is
    // stored either.
    for (const char* key :
         {"AllowAppleSignedApps", "PromptTimeout", "UnknownAppAction", "EnableAppProtection", "CustomNwFallBackAction"}) {
        SCOPED_TRACE(key);
        // Only this key's write fails, yet the whole set is refused, the read-back is unchanged
        // and the write count is unchanged. So the five values go out in a single write.
        m_store->failWritesOf(key);
        EXPECT_EQ(kHeader + L" 20022", ok(20005, kHeader + L" 0 0 60 3 0 0 0"));
        // Cleared before the next key, so only one key fails at a time.
        m_store->failWritesOf(key, false);
        EXPECT_EQ(stored, ok(20004));
        EXPECT_EQ(writes, m_store->writes());
    }
    // One write for the five.
    EXPECT_EQ(kHeader + L" 20000", ok(20005, kHeader + L" 0 0 60 3 0 0 0"));
    // A successful set adds exactly one write.
    EXPECT_EQ(writes + 1, m_store->writes());
    EXPECT_EQ(kHeader + L" 0 0 60 3 0 0 0", ok(20004));
}

TEST_F(CommandImplTest, SetPrefsDisablesProtectionAndAnswersPendingAlerts)
{
    const std::string folder = apps({"U"});
    // Protection is on in both the store and the controller, and unknown-app action 3 is stored,
    // so the alert for U with cookie 77 is pending when the set arrives.
    m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(true));
    putInt("UnknownAppAction", 3);
    start();
    controller->enableAppProtection();
    ScanRequest r = request(4242, 100, 77, folder + "/U");
    services->alerts->sendAlert(r);
    // This set turns protection off, and the controller reports Off afterwards.
    EXPECT_EQ(kHeader + L" 20000", ok(20005, kHeader + L" 0 0 60 3 0 0 0"));
    EXPECT_EQ(AppProtection::ProtectionStatus::Off, controller->getProtectionStatus());
    int answered = 0;
    // Each response option holds a ScanRequest at kctl::answer::kRecord. Exactly one must answer
    // cookie 77 with result 1.
    for (const auto& o : fake->options())
        if (o.option == kctl::KEXT_OPT_RESPONSE) {
            ScanRequest a;
            std::memcpy(&a, o.payload.data() + kctl::answer::kRecord, sizeof a);
            answered += a.cookie == 77 && a.result == 1;
        }
    EXPECT_EQ(1, answered);
}

TEST_F(CommandImplTest, ListsAndExclusionPush)
{
    start();
    std::vector<std::string> list{"/opt/a"};
    // The stored list reads back through 20006 in the same archive form: one entry, "/opt/a" of
    // length 6.
    EXPECT_EQ(kHeader + L" 20000", ok(20007, text(list)));
    EXPECT_EQ(kHeader + L" 0 0 1 0 6 /opt/a", ok(20006));
    // The list is stored, but no kernel option is sent while protection is off.
    EXPECT_TRUE(fake->options().empty()) << "not pushed while protection is off";

    m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(true));
    controller->enableAppProtection();
    // Options sent before this point are skipped, so only this push is counted.
    const size_t before = fake->options().size();
    std::vector<std::string> two{"/opt/b", "/opt/c"};
    EXPECT_EQ(kHeader + L" 20000", ok(20007, text(two)));
    std::vector<int> pushed;
    auto options = fake->options();
    for (size_t i = before; i < options.size(); ++i)
        if (options[i].option == 7 || options[i].option == 8)
            pushed.push_back(options[i].option);
    // A push is one 7 followed by one 8 per path, so two paths give 7, 8, 8.
    EXPECT_EQ((std::vector<int>{7, 8, 8}), pushed);

    // The kernel refuses the flush or a path: a failure reply, the list
    // stays stored, and the kernel reader pushes it again once the kernel
    // takes it.
    const struct {
        int option;
        std::string path;
    } refusals[] = {{7, "/opt/d"}, {8, "/opt/e"}};
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.option);
        fake->failOption(r.option, EINVAL);
        auto reply = send(20007, text(std::vector<std::string>{r.path}));
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->status);
        EXPECT_FALSE(reply->completed);
        // The refused list still reads back as stored, and the changed flag stays set.
        EXPECT_EQ(kHeader + L" 0 0 1 0 6 " + std::wstring(r.path.begin(), r.path.end()), ok(20006));
        EXPECT_TRUE(m_config->getExclusionsChanged());
        // The flag is cleared only by a push the kernel took.
        fake->failOption(r.option, 0, 0);
        EXPECT_TRUE(fake->waitFor([&] { return !m_config->getExclusionsChanged(); }, 30)) << "not pushed again";
        std::vector<std::string> last;
        // Rebuilds the kernel's last list from the option log: each 7 starts a new list and each 8
        // appends its payload. The final push must be the single stored path.
        for (const auto& o : fake->options())
            if (o.option == 7)
                last.clear();
            else if (o.option == 8)
                last.emplace_back(o.payload.begin(), o.payload.end());
        EXPECT_EQ(std::vector<std::string>{r.path}, last);
    }

    const size_t beforeFolders = fake->options().size();
    std::vector<std::string> folders{"/Applications/x"};
    // A folder list is stored and read back through 20009, and no option 9 is sent for it.
    EXPECT_EQ(kHeader + L" 20000", ok(20010, text(folders)));
    EXPECT_EQ(kHeader + L" 0 0 1 0 15 /Applications/x", ok(20009));
    for (size_t i = beforeFolders; i < fake->options().size(); ++i)
        EXPECT_NE(9, fake->options()[i].option) << "no option 9";
    // Turned off again so the controller ends the test as it began.
    controller->disableAppProtection();
}

// The commands that change the rules, preferences or lists are served only
// for root and the administrators' group; the reads for anyone.
TEST_F(CommandImplTest, ChangesAreAnAdministratorsOnly)
{
    const std::string folder = apps({"R"});
    // The administrators' group is named by a preference in its own domain. "staff" must exist on
    // the host, or the test stops.
    m_store->put("com.vantrel.zrm.hvo", "AdministratorsGroup", PrefString::createWithUTF8("staff"));
    group* staff = getgrnam("staff");
    ASSERT_NE(nullptr, staff);
    start();
    // Builds known credentials from a uid, a primary gid and the supplementary groups.
    auto from = [](uint32_t uid, uint32_t gid, std::vector<uint32_t> groups) {
        HVO::SenderCredentials s;
        s.known = true;
        s.uid = uid;
        s.gid = gid;
        s.groups = std::move(groups);
        return s;
    };
    // nobody is 65534 with no groups. byGroup has staff among its supplementary groups, after an
    // unrelated 100. byPrimary has staff as its primary gid.
    const HVO::SenderCredentials nobody = from(65534, 65534, {});
    const HVO::SenderCredentials byGroup = from(65534, 65534, {100, staff->gr_gid});
    const HVO::SenderCredentials byPrimary = from(65534, staff->gr_gid, {});
    // Same as send(), but with the sender's credentials attached and the default timeout.
    auto deliver = [&](int id, const std::wstring& payload, const HVO::SenderCredentials& sender) {
        HVO::CommandData command(id, 3, false);
        if (!payload.empty())
            HVO::PayloadAccess::setOutputText(command, payload);
        HVO::PayloadAccess::setSender(command, sender);
        return hub().peer.deliverCommand(command);
    };
    std::vector<BasicAppRecord> add{rule(folder + "/R")};
    std::vector<std::string> root{"/"};
    // The six changing commands, each with a payload an administrator gets served.
    struct Case {
        int id;
        std::wstring payload;
    } changes[] = {
        {20000, text(add)}, {20002, text(add)}, {20001, text(add)}, {20005, kHeader + L" 0 0 30 1 0 0 1"},
        {20007, text(root)}, {20010, text(root)},
    };
    const int writes = m_store->writes();
    for (const Case& c : changes) {
        SCOPED_TRACE(c.id);
        auto reply = deliver(c.id, c.payload, nobody);
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->status);
        EXPECT_FALSE(reply->completed);
        EXPECT_FALSE(reply->hasData);
    }
    // The refused commands wrote no preference and stored no rule: 20008 lists nothing.
    EXPECT_EQ(writes, m_store->writes()) << "no preference written";
    EXPECT_EQ(kHeader + L" 0 0 0 0", ok(20008)) << "no rule stored";
    // The reads succeed for the same unprivileged sender.
    for (int id : {1003, 20003, 20004, 20006, 20008, 20009}) {
        SCOPED_TRACE(id);
        auto reply = deliver(id, L"", nobody);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->status) << "reads stay open";
    }
    // Membership by either a supplementary or the primary group is enough.
    for (const HVO::SenderCredentials& admin : {byGroup, byPrimary}) {
        auto reply = deliver(20007, text(root), admin);
        ASSERT_TRUE(reply.has_value());
        EXPECT_TRUE(reply->status);
        EXPECT_EQ(kHeader + L" 20000", reply->text);
    }
    // Without the named group nobody but root changes anything.
    m_store->put("com.vantrel.zrm.hvo", "AdministratorsGroup", PrefString::createWithUTF8("no-such-group"));
    // With the named group missing, byGroup is refused, while uid 0 is still served.
    auto reply = deliver(20007, text(root), byGroup);
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->status);
    reply = deliver(20007, text(root), from(0, 0, {}));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->status);
}

} // namespace
