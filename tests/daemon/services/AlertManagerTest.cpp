// The alert exchange: the alert sent to module 102, the user's answers
// applied (kernel answer, process network action, "always" rules), and the
// clears and failures that answer every request exactly once.
#include "ServicesTestSupport.h"

namespace {

using namespace servicestest;
using AppProtection::AlertManager;
using AppProtection::AppProtAlert;
using AppProtection::BasicAppRecord;
using Answers = std::vector<std::tuple<int, int, int>>;

class AlertManagerTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        putInt("UnknownAppAction", 3);
        putInt("PromptTimeout", 60);
        folder = apps({"U", "R", "D"});
        U = folder + "/U";
    }

    /// The worker's part: the process recorded, then the alert.
    SentAlert ask(int pid, int cookie, const std::string& path)
    {
        daemontest::processHelper(controller).addProcessPid(path, pid);
        ScanRequest r = request(pid, 100, cookie, path);
        const size_t before = newCommands().size();
        services->alerts->sendAlert(r);
        EXPECT_TRUE(eventually([&] { return newCommands().size() > before; }));
        return newAlerts().back();
    }

    static AppProtAlert answer(const SentAlert& sent, boost::logic::tribool action, bool allowNetwork, bool always)
    {
        AppProtAlert a = sent.alert;
        a.setAction(action);
        a.setAllowNetwork(allowNetwork);
        a.setAlways(always);
        return a;
    }

    /// The answers queued once `n` came (or 30 s passed).
    Answers waitAnswers(size_t n)
    {
        Answers got;
        eventually([&] {
            Answers more = answers();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= n;
        });
        return got;
    }

    /// Waits until `n` more rule writes are done since `from` purges: each
    /// one ends with a purge of the kernel's cache.
    void waitRuleWrites(size_t from, size_t n)
    {
        ASSERT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_PURGE_CACHE) >= from + n; }, 30))
            << fake->count(kctl::KEXT_OPT_PURGE_CACHE) - from;
    }
    size_t purges() { return fake->count(kctl::KEXT_OPT_PURGE_CACHE); }

    std::vector<std::pair<std::string, std::string>> groups()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const BasicAppRecord& r : controller->getAllProfileRules(false))
            out.emplace_back(r.getAppPath(), r.getAppGroup());
        return out;
    }

    std::string folder, U;
};

TEST_F(AlertManagerTest, AlertCarriesTheRequest)
{
    start();
    const SentAlert sent = ask(4242, 77, U);
    EXPECT_EQ(60001, sent.commandId);
    EXPECT_EQ(102, sent.destination);
    EXPECT_FALSE(sent.flag);
    EXPECT_FALSE(hub().peer.commands().back().waited);
    EXPECT_EQ(3, sent.hvkId);
    EXPECT_EQ(32, sent.alertType);
    EXPECT_EQ(U, sent.alert.getAppName());
    EXPECT_EQ(100, sent.alert.getOperation());
    EXPECT_TRUE(sent.alert.getAction() == true);
    EXPECT_EQ(0, sent.alert.getSockAddr().sin_port);
    EXPECT_EQ(0u, sent.alert.getSockAddr().sin_addr.s_addr);
    EXPECT_EQ(0, sent.alert.getNWProtocol());
    EXPECT_EQ(60, sent.alert.getTimeout());
    EXPECT_EQ(77, sent.alert.getCookie());
    EXPECT_FALSE(sent.alert.getAlways());
    EXPECT_FALSE(sent.alert.getAllowNetwork());
    // A failed send answers at once, inside sendAlert: nothing is queued.
    EXPECT_EQ(Answers{}, answers()) << "pending until 102 answers";
    services->alerts->clearAllAlerts(true);
    EXPECT_EQ((Answers{{77, 1, 4}}), answers()) << "still pending, then allowed by the clear";
}

TEST_F(AlertManagerTest, AnswersApplied)
{
    struct Case {
        const char* what;
        boost::logic::tribool action;
        bool allowNetwork, always;
        int result, network;
        bool processNetwork; // what the process cache then answers
    } cases[] = {
        {"allow", true, false, false, 1, 2, false},
        {"allow-net", true, true, false, 1, 1, true},
        {"deny", false, false, false, 2, 2, false},
        {"action code 3 (indeterminate)", boost::logic::indeterminate, true, false, 2, 1, true},
    };
    int cookie = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        const int pid = 5000 + cookie;
        const SentAlert sent = ask(pid, ++cookie, U);
        const size_t logs = newLogs().size();
        answerAlert(sent, answer(sent, c.action, c.allowNetwork, c.always));
        EXPECT_EQ((Answers{{cookie, c.result, c.network}}), waitAnswers(1));
        EXPECT_EQ(c.processNetwork, daemontest::processHelper(controller).getNetworkActionFromPid(pid));
        // A denial is reported once the kernel has its answer.
        if (c.result == 2)
            waitLogs(logs + 4);
        hub().peer.logs();
        auto after = newLogs();
        if (c.result == 2) {
            // The unknown-deny line and the three events; no notification;
            // each of the launching process's user.
            ASSERT_EQ(logs + 4, after.size());
            EXPECT_EQ(L"Denied " + std::wstring(U.begin(), U.end()) +
                          L" from executing because  unknown applications are blocked as per the settings",
                      after[logs].message);
            for (size_t i = logs; i < after.size(); ++i)
                EXPECT_EQ(std::optional<uint32_t>(pid), after[i].provoker) << i;
        } else {
            EXPECT_EQ(logs, after.size());
        }
        EXPECT_EQ(60001, newAlerts().back().commandId) << "no 60000";
        EXPECT_TRUE(groups().empty()) << "no rule";
    }
}

TEST_F(AlertManagerTest, AlwaysAnswersStoreARule)
{
    start();
    const SentAlert deny = ask(1, 1, U);
    size_t from = purges();
    answerAlert(deny, answer(deny, false, false, true));
    EXPECT_EQ((Answers{{1, 2, 2}}), waitAnswers(1));
    waitRuleWrites(from, 1);
    auto rules = controller->getAllProfileRules(true);
    ASSERT_EQ(1u, rules.size());
    EXPECT_EQ(U, rules.front().getAppPath());
    EXPECT_EQ(U, rules.front().getAppGroup());
    EXPECT_FALSE(rules.front().getExecAllowed());
    EXPECT_EQ(BasicAppRecord::NW_ACTION_BLOCK_ALL, rules.front().getNwAction());
    EXPECT_TRUE(rules.front().getEnabled());

    // The same executable again, allowed with the network: its rule is
    // updated in place.
    const SentAlert allow = ask(2, 2, U);
    from = purges();
    answerAlert(allow, answer(allow, true, true, true));
    EXPECT_EQ((Answers{{2, 1, 1}}), waitAnswers(1));
    waitRuleWrites(from, 2); // the add that finds it, the update
    rules = controller->getAllProfileRules(false);
    ASSERT_EQ(1u, rules.size());
    EXPECT_TRUE(rules.front().getExecAllowed());
    EXPECT_EQ(BasicAppRecord::NW_ACTION_ALLOW_ALL, rules.front().getNwAction());
    // The next launch follows the rule: allowed with the network, no alert.
    const size_t alerts = newCommands().size();
    ScanRequest next = request(4, 100, 4, U);
    controller->processRequest(next);
    EXPECT_EQ((Answers{{4, 1, 1}}), answers());
    EXPECT_EQ(alerts, newCommands().size());

    // Another name in the answer: the rule names the pending request's path.
    const SentAlert other = ask(3, 3, folder + "/R");
    AppProtAlert renamed = answer(other, true, false, true);
    renamed.setAppName("/somewhere/else");
    from = purges();
    answerAlert(other, renamed);
    EXPECT_EQ((Answers{{3, 1, 2}}), waitAnswers(1));
    waitRuleWrites(from, 1);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{folder + "/R", folder + "/R"}, {U, U}}), groups());
}

TEST_F(AlertManagerTest, AlwaysAllowSplitsADisabledGroup)
{
    start();
    // Bundle B holds x and y; its rule is disabled.
    const std::string B = dir / "B";
    std::filesystem::create_directory(B);
    std::filesystem::copy_file(folder + "/R", B + "/x");
    std::filesystem::copy_file(folder + "/D", B + "/y");
    BasicAppRecord rule;
    rule.setAppPath(B + "/x");
    rule.setAppGroup(B);
    rule.setExecAllowed(false);
    rule.setNwAction(BasicAppRecord::NW_ACTION_BLOCK_ALL);
    rule.setEnabled(false);
    ASSERT_EQ(AppProtection::SUCCESS, controller->addProfileRule(rule));
    ASSERT_EQ((std::vector<std::pair<std::string, std::string>>{{B + "/x", B}, {B + "/y", B}}), groups());
    const SentAlert sent = ask(7, 7, B + "/x");
    const size_t from = purges();
    answerAlert(sent, answer(sent, true, false, true));
    EXPECT_EQ((Answers{{7, 1, 2}}), waitAnswers(1));
    waitRuleWrites(from, 2); // the add that conflicts, the update after the split
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{B + "/x", B + "/x"}, {B + "/y", B + "/y"}}),
              groups());
    for (const BasicAppRecord& r : controller->getAllProfileRules(false)) {
        if (r.getAppPath() == B + "/x") {
            EXPECT_TRUE(r.getExecAllowed() && r.getEnabled());
        }
    }
}

TEST_F(AlertManagerTest, AnotherAskDoesNotWaitForAnAlwaysRule)
{
    start();
    // The purge that ends the rule's write hangs until the test lets it go,
    // at the latest when the case ends; its own limit, 300 s, is far longer
    // than the wait for the second alert below.
    struct Hold {
        std::mutex m;
        std::condition_variable cv;
        bool purging = false, released = false;
        void release()
        {
            {
                std::lock_guard<std::mutex> lock(m);
                released = true;
            }
            cv.notify_all();
        }
    };
    const auto hold = std::make_shared<Hold>();
    struct ReleaseAtTheEnd {
        std::shared_ptr<Hold> hold;
        ~ReleaseAtTheEnd() { hold->release(); }
    } releaseAtTheEnd{hold};
    fake->beforeEvent("option " + std::to_string(kctl::KEXT_OPT_PURGE_CACHE), [hold] {
        std::unique_lock<std::mutex> lock(hold->m);
        hold->purging = true;
        hold->cv.notify_all();
        hold->cv.wait_for(lock, std::chrono::seconds(300), [&] { return hold->released; });
    });
    const SentAlert first = ask(50, 50, U);
    answerAlert(first, answer(first, true, true, true));
    EXPECT_EQ((Answers{{50, 1, 1}}), waitAnswers(1)) << "the kernel's answer comes before the rule";
    {
        std::unique_lock<std::mutex> lock(hold->m);
        ASSERT_TRUE(hold->cv.wait_for(lock, std::chrono::seconds(30), [&] { return hold->purging; }));
    }

    // A worker's launch of another unknown application, decided "ask",
    // while the rule's purge hangs.
    const size_t before = newCommands().size();
    ScanRequest launch = request(51, 100, 51, folder + "/R");
    std::thread worker([&] { controller->processRequest(launch); });
    // The purge is held until after this wait: an alert that waited for it
    // would not come at all.
    const bool alerted = eventually([&] { return newCommands().size() > before; });
    hold->release();
    worker.join();
    EXPECT_TRUE(alerted) << "the second alert waited for the first answer's rule";
    ASSERT_TRUE(eventually([&] { return newCommands().size() > before; }));
    EXPECT_EQ(folder + "/R", newAlerts().back().alert.getAppName());
    EXPECT_EQ(51, newAlerts().back().alert.getCookie());

    // The rule is stored all the same, and the second request waits for
    // its own answer.
    ASSERT_TRUE(eventually([&] { return groups().size() == 1; }));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{U, U}}), groups());
    EXPECT_EQ(Answers{}, answers());
    const SentAlert second = newAlerts().back();
    answerAlert(second, answer(second, false, false, false));
    EXPECT_EQ((Answers{{51, 2, 2}}), waitAnswers(1));
}

TEST_F(AlertManagerTest, CookiesMatchFirstAppendedAndUnknownOnesChangeNothing)
{
    start();
    const SentAlert first = ask(10, 5, U);
    const SentAlert second = ask(11, 5, U);
    const SentAlert other = ask(12, 8, U);
    AppProtAlert unknown = answer(first, true, true, false);
    unknown.setCookie(6);
    answerAlert(first, unknown);
    answerAlert(first, answer(first, true, true, false));
    EXPECT_EQ((Answers{{5, 1, 1}}), waitAnswers(1));
    EXPECT_TRUE(daemontest::processHelper(controller).getNetworkActionFromPid(10));
    EXPECT_FALSE(daemontest::processHelper(controller).getNetworkActionFromPid(11));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Answers{}, answers()) << "cookie 6 answered nothing; the second 5 waits";
    (void)second;
    (void)other;
}

TEST_F(AlertManagerTest, FailedOrIncompleteRepliesDenyEveryPendingAlertUnreadableOnesNone)
{
    struct Case {
        const char* what;
        std::function<void(const SentAlert&)> reply;
        bool deniesAll;
    } cases[] = {
        {"incomplete", [](const SentAlert& s) { answerAlert(s, s.alert, false, true); }, true},
        {"status false", [](const SentAlert& s) { answerAlert(s, s.alert, true, false); }, true},
        {"complete, no payload",
         [](const SentAlert& s) {
             HVO::CommandResult reply;
             reply.setBasicCommandData(s.header);
             hub().peer.deliverResponse(reply);
         },
         false},
        {"complete, not an alert",
         [](const SentAlert& s) {
             HVO::CommandResult reply;
             reply.setBasicCommandData(s.header);
             HVO::PayloadAccess::setOutputText(reply, kHeader + L" 0 0 102 32 5 hello");
             hub().peer.deliverResponse(reply);
         },
         false},
    };
    start();
    int cookie = 0;
    int userDenials = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SentAlert a = ask(20, ++cookie, U);
        const SentAlert b = ask(21, ++cookie, U);
        const size_t logs = newLogs().size();
        c.reply(a);
        if (c.deniesAll) {
            // Denied with the network action they carried; nothing logged.
            EXPECT_EQ((Answers{{cookie - 1, 2, 4}, {cookie, 2, 4}}), waitAnswers(2));
        } else {
            // Checked again below: b's answer is then the only one.
            EXPECT_EQ(Answers{}, answers()) << "an unreadable reply answers nothing";
        }
        hub().peer.logs();
        EXPECT_EQ(logs, newLogs().size());
        answerAlert(b, answer(b, true, true, false));
        if (c.deniesAll) {
            // Replies are handled in order: the next alert's answer is the
            // only one that comes after b's.
            const SentAlert next = ask(22, ++cookie, U);
            answerAlert(next, answer(next, true, true, false));
            EXPECT_EQ((Answers{{cookie, 1, 1}}), waitAnswers(1)) << "b answered once";
        } else {
            EXPECT_EQ((Answers{{cookie, 1, 1}}), waitAnswers(1)) << "the other alert is still answered";
            const size_t before = newLogs().size();
            answerAlert(a, answer(a, false, false, false));
            EXPECT_EQ((Answers{{cookie - 1, 2, 2}}), waitAnswers(1)) << "the one answered unreadably is pending";
            // The denial is reported once the kernel has its answer: its
            // line, and the three events the first time U is blocked. The
            // next case counts the logs from there.
            waitLogs(before + (++userDenials == 1 ? 4 : 1));
        }
    }
}

TEST_F(AlertManagerTest, NotificationRepliesChangeNothing)
{
    start();
    const SentAlert pending = ask(30, 30, U);
    HVO::CommandData notification(60000, 102, false);
    HVO::CommandResult failed;
    failed.setBasicCommandData(notification);
    failed.setCommandStatus(false);
    failed.setCommandCompleted(false);
    hub().peer.deliverResponse(failed);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Answers{}, answers());
    answerAlert(pending, answer(pending, true, false, false));
    EXPECT_EQ((Answers{{30, 1, 2}}), waitAnswers(1));
}

TEST_F(AlertManagerTest, ClearAllowsAndDestructionAllows)
{
    start();
    ask(40, 40, U);
    ask(41, 41, U);
    services->alerts->clearAllAlerts(true);
    EXPECT_EQ((Answers{{40, 1, 4}, {41, 1, 4}}), answers());
    services->alerts->clearAllAlerts(false);
    EXPECT_EQ(Answers{}, answers());
    ask(42, 42, U);
    services->alerts.reset();
    EXPECT_EQ((Answers{{42, 1, 4}}), answers());
}

} // namespace
