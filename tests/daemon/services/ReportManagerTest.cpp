// Decision reports: the activity-log line of each decision, the three events
// of a group's first block of each kind, and the notification.
#include "ServicesTestSupport.h"

#include "ReportManager.h"
#include "TraceCapture.h"
#include "TraceLevels.h"

namespace {

using namespace servicestest;
using AppProtection::AppProtReport;
using AppProtection::BasicAppRecord;

class ReportManagerTest : public ServicesTest {
protected:
    /// The decision code, also one no decision gives.
    static AppProtection::ProfileDataController::SearchReturnValue searchReturnValue(int code)
    {
        // Any int is cast, so a code with no enumerator (9 below) reaches the report manager too.
        return static_cast<AppProtection::ProfileDataController::SearchReturnValue>(code);
    }
    AppProtReport execReport(const std::string& name, const std::string& group, int code)
    {
        BasicAppRecord record;
        record.setAppGroup(group);
        // The record holds only the group; the name is the reported app.
        return AppProtReport(name, record, AppProtection::EXEC_ACTION, searchReturnValue(code));
    }
    AppProtReport networkReport(const std::string& name, const std::string& group, int code,
                                AppProtection::Operation operation, const char* ip, uint16_t port)
    {
        BasicAppRecord record;
        record.setAppGroup(group);
        // Adds a TCP peer address and the given direction to the same record.
        return AppProtReport(name, record, operation, searchReturnValue(code), peerAddress(ip, port),
                             AppProtection::NW_TCP);
    }
    void SetUp() override
    {
        ServicesTest::SetUp();
        // Each test starts with a report manager of its own.
        freshReports();
    }
    /// A report manager of the test's own, on fresh block records.
    void freshReports()
    {
        // The report manager is reset before the StatsManager it was given is replaced, so it
        // never outlives it. Fresh block records make the next denial of any group its first.
        reports.reset();
        stats = std::make_unique<AppProtection::StatsManager>();
        reports = std::make_unique<AppProtection::ReportManager>(*stats, services->activityLog, services->activityLog,
                                                                 services->reporter);
    }
    std::unique_ptr<AppProtection::StatsManager> stats;
    std::unique_ptr<AppProtection::ReportManager> reports;
};

std::wstring wide(const std::string& s)
{
    // Widens byte by byte, which is enough for the ASCII lines compared here.
    return std::wstring(s.begin(), s.end());
}

TEST_F(ReportManagerTest, OneLinePerDenialOrPrompt)
{
    // Denial, prompt and grant are false, indeterminate and true.
    const boost::logic::tribool deny(false), ask(boost::logic::indeterminate), allow(true);
    // Each line has two spaces after "because". Code 9 has no reason text, so its line ends there.
    // Format directives in names are logged as written.
    struct Case {
        const char* what;
        AppProtReport report;
        boost::logic::tribool action;
        const char* line; // nullptr: nothing logged
    } cases[] = {
        {"unknown, deny", execReport("F", "F", 4), deny,
         "Denied F from executing because  unknown applications are blocked as per the settings"},
        {"rule, deny", execReport("F", "G", 2), deny, "Denied F from executing because  of profile rule match with G"},
        {"rule, deny incoming TCP",
         networkReport("F", "G", 2, AppProtection::INCOMING_CONNECTION, "192.0.2.7", 8080), deny,
         "Denied F from accepting a TCP connection from 192.0.2.7:8080 because  of profile rule match with G"},
        {"modified, deny", execReport("F", "G", 3), deny,
         "Denied F from executing because  it matched with profile rule for G . But the app has been modified "
         "after the rule was created"},
        {"disabled, deny", execReport("F", "G", 5), deny,
         "Denied F from executing because  it matched with profile rule for G . But the rule is disabled."},
        {"ask", execReport("F", "F", 4), ask,
         "Prompted user to grant F permission for  executing because  user needs to be prompted for unknown "
         "applications, as per the settings"},
        {"unknown code, deny", execReport("F", "G", 9), deny, "Denied F from executing because "},
        {"format directives", execReport("/tmp/a%s%n/x", "/tmp/a%s%n/x", 2), deny,
         "Denied /tmp/a%s%n/x from executing because  of profile rule match with /tmp/a%s%n/x"},
        {"grant by rule", execReport("F", "G", 1), allow, nullptr},
        {"grant, unknown", execReport("F", "F", 4), allow, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh manager per case makes each denial its group's first, so it emits its events.
        freshReports();
        const size_t before = newLogs().size();
        c.report.setAction(c.action);
        reports->handleReport(c.report, false);
        // Reading the peer's logs waits until the writes reached the hub, so newLogs() is
        // complete.
        hub().peer.logs(); // everything written so far has reached the hub
        auto logs = newLogs();
        // Only the lines of this case are kept.
        logs.erase(logs.begin(), logs.begin() + static_cast<long>(before));
        if (c.line == nullptr) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_FALSE(logs.empty());
        // The decision line is formatted, from sender 3 and component AppProtection, with type 1
        // and level 3.
        EXPECT_TRUE(logs[0].formatted);
        EXPECT_EQ(3, logs[0].sender);
        EXPECT_EQ(L"AppProtection", logs[0].component);
        EXPECT_EQ(1, logs[0].type);
        EXPECT_EQ(3, logs[0].level);
        EXPECT_EQ(wide(c.line), logs[0].message);
        // Events only for a denial with an operation.
        const bool events = static_cast<bool>(!c.action);
        EXPECT_EQ(events ? 4u : 1u, logs.size());
    }
}

TEST_F(ReportManagerTest, EveryDecisionsLineIsTracedAboveLevelZeroOnly)
{
    const boost::logic::tribool deny(false), ask(boost::logic::indeterminate), allow(true);
    struct Case {
        const char* what;
        boost::logic::tribool action;
        int level;        // the report trace's
        const char* line; // the trace's, nullptr: none
    } cases[] = {
        {"allow, level 1", allow, 1,
         "ReportManager::handleReport - Granted permission to F for  executing because  of profile rule match with "
         "G (level 4)\n"},
        {"deny, level 1", deny, 1,
         "ReportManager::handleReport - Denied F from executing because  of profile rule match with G (level 3)\n"},
        {"ask, level 1", ask, 1,
         "ReportManager::handleReport - Prompted user to grant F permission for  executing because  of profile rule "
         "match with G (level 3)\n"},
        {"allow, level 0", allow, 0, nullptr},
        {"deny, level 0", deny, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshReports();
        AppProtReport report = execReport("F", "G", 1);
        report.setAction(c.action);
        // The report trace runs at this case's level.
        wardtest::TraceCapture trace({{&reportMgrFlowvalue, c.level}});
        reports->handleReport(report, false);
        // Other components may trace meanwhile: only the report's line counts.
        const std::string text = trace.text();
        // At level 0 there is no line. At level 1 a grant is traced at level 4, and a denial or
        // prompt at 3.
        if (c.line == nullptr)
            EXPECT_EQ(std::string::npos, text.find("ReportManager::handleReport")) << text;
        else
            EXPECT_NE(std::string::npos, text.find(c.line)) << text;
    }
}

TEST_F(ReportManagerTest, LaunchEventsAreByteExact)
{
    // Code 4, denied, with notify false.
    AppProtReport report = execReport("/opt/x/app", "/opt/x/app", 4);
    report.setAction(false);
    reports->handleReport(report, false);
    const auto logs = newLogs();
    ASSERT_EQ(4u, logs.size());
    // The time is taken from the first event; all three events must share it.
    const std::wstring T = eventTime(logs[1].message);
    EXPECT_EQ(T, eventTime(logs[1].detail));
    EXPECT_EQ(T, eventTime(logs[2].message));
    // The three events have types 3, 7 and 5. Each length prefix counts the text after it, as 10
    // for "/opt/x/app". The second event has no detail.
    struct Expected {
        int type;
        std::wstring message, detail;
    } expected[] = {
        {3, kHeader + L" 0 0 4294967295 18 HE_ApplicationName 20 HE_ApplicationAccess " + T + L" 3",
         kHeader + L" 0 0 20 HE_ApplicationAccess 0 0 1 0 0 0 18 HE_ApplicationPath 10 /opt/x/app 0 0 0 0 " + T +
             L" 3"},
        {7,
         kHeader + L" 0 0 20 RE_ApplicationAccess 0 0 2 0 0 0 26 RE_ApplicationAccessStatus 25 "
                   L"RE_BlockApplicationAccess 18 RE_ApplicationPath 10 /opt/x/app 0 0 0 0 " +
             T + L" 3",
         L""},
        {5, kHeader + L" 0 0 4294967295 18 HE_ApplicationName 20 HE_ApplicationAccess " + T + L" 3",
         kHeader + L" 0 0 0  0 0 3 0 0 0 12 ZUV_EVENT_ID 5 20601 14 ZUV_EVENT_KIND 9 EventData 18 "
                   L"ZUV_EVENT_SEVERITY 1 1 0 0 4 0 15 ZUV_EVENT_TAG_1 15 ApplicationPath 15 ZUV_EVENT_TAG_2 11 "
                   L"ActionTaken 17 ZUV_EVENT_VALUE_1 10 /opt/x/app 17 ZUV_EVENT_VALUE_2 7 Blocked " +
             T + L" 3"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Events are unformatted, from sender 3, at level 1.
        EXPECT_FALSE(logs[i + 1].formatted);
        EXPECT_EQ(3, logs[i + 1].sender);
        EXPECT_EQ(expected[i].type, logs[i + 1].type);
        EXPECT_EQ(1, logs[i + 1].level);
        EXPECT_EQ(expected[i].message, logs[i + 1].message);
        EXPECT_EQ(expected[i].detail, logs[i + 1].detail);
    }
    // With notify false, no command is sent.
    EXPECT_TRUE(newCommands().empty()) << "no notification for notify false";
}

TEST_F(ReportManagerTest, ConnectionEvents)
{
    AppProtReport report =
        networkReport("/usr/bin/nc", "/usr/bin/nc", 2, AppProtection::OUTGOING_CONNECTION, "10.0.0.5", 443);
    report.setAction(false);
    reports->handleReport(report, false);
    const auto logs = newLogs();
    ASSERT_EQ(4u, logs.size());
    // The connection line names direction, protocol and peer in place of "executing".
    EXPECT_EQ(L"Denied /usr/bin/nc from creating a TCP connection to 10.0.0.5:443 because  of profile rule match "
              L"with /usr/bin/nc",
              logs[0].message);
    const std::wstring T = eventTime(logs[1].message);
    EXPECT_EQ(kHeader + L" 0 0 4294967295 14 HE_NetworkName 16 HE_NetworkAccess " + T + L" 3", logs[1].message);
    EXPECT_EQ(kHeader + L" 0 0 16 HE_NetworkAccess 0 0 4 0 0 0 16 HE_NetworkIPPort 12 10.0.0.5:443 28 "
                        L"HE_NetworkOperationAttempted 46 HE_NetworkOperationAttemptedOutgoingConnection 14 "
                        L"HE_NetworkPath 11 /usr/bin/nc 18 HE_NetworkProtocol 3 TCP 0 0 0 0 " +
                  T + L" 3",
              logs[1].detail);
    EXPECT_EQ(kHeader + L" 0 0 16 RE_NetworkAccess 0 0 2 0 0 0 22 RE_NetworkAccessStatus 27 "
                        L"RE_BlockNetworkAccessStatus 14 RE_NetworkPath 11 /usr/bin/nc 0 0 0 0 " +
                  T + L" 3",
              logs[2].message);
    // The fourth event's message repeats the first's. Its detail lists six tags, adding protocol,
    // IP, port and direction to the launch event's two.
    EXPECT_EQ(logs[1].message, logs[3].message);
    EXPECT_EQ(kHeader + L" 0 0 0  0 0 3 0 0 0 12 ZUV_EVENT_ID 5 20602 14 ZUV_EVENT_KIND 9 EventData 18 "
                        L"ZUV_EVENT_SEVERITY 1 1 0 0 12 0 15 ZUV_EVENT_TAG_1 15 ApplicationPath 15 ZUV_EVENT_TAG_2 "
                        L"11 ActionTaken 15 ZUV_EVENT_TAG_3 8 Protocol 15 ZUV_EVENT_TAG_4 2 IP 15 ZUV_EVENT_TAG_5 4 "
                        L"Port 15 ZUV_EVENT_TAG_6 9 Direction 17 ZUV_EVENT_VALUE_1 11 /usr/bin/nc 17 "
                        L"ZUV_EVENT_VALUE_2 7 Blocked 17 ZUV_EVENT_VALUE_3 3 TCP 17 ZUV_EVENT_VALUE_4 8 10.0.0.5 17 "
                        L"ZUV_EVENT_VALUE_5 3 443 17 ZUV_EVENT_VALUE_6 19 OUTGOING_CONNECTION " +
                  T + L" 3",
              logs[3].detail);
}

TEST_F(ReportManagerTest, ModifiedRowsAndTextsThatAreNotUtf8)
{
    BasicAppRecord record;
    // The group and the name hold a byte that is not UTF-8, and so does one changed dependency.
    record.setAppGroup("/opt/\xe9");
    record.setAppModified(true);
    record.setChangedDeps({"/lib/a.dylib", "/lib/\xff.dylib", "/lib/b.dylib"});
    AppProtReport report("/opt/\xe9", record, AppProtection::EXEC_ACTION,
                         AppProtection::ProfileDataController::APP_MODIFIED);
    report.setAction(false);
    reports->handleReport(report, false);
    const auto logs = newLogs();
    ASSERT_EQ(4u, logs.size());
    // Byte 0xE9 comes out as the single wide character 0xDCE9, so the group is 6 characters long.
    const std::wstring group{L'/', L'o', L'p', L't', L'/', static_cast<wchar_t>(0xDCE9)};
    EXPECT_EQ(L"Denied " + group + L" from executing because  it matched with profile rule for " + group +
                  L" . But the app has been modified after the rule was created",
              logs[0].message);
    const std::wstring T = eventTime(logs[1].message);
    // The dependency whose name is not UTF-8 is left out: two of the three rows appear, each
    // marked Changed.
    EXPECT_EQ(kHeader + L" 0 0 20 HE_ApplicationAccess 0 0 1 0 0 0 18 HE_ApplicationPath 6 " + group +
                  L" 0 0 2 0 12 /lib/a.dylib 7 Changed 12 /lib/b.dylib 7 Changed " + T + L" 3",
              logs[1].detail);
    // The ZUV value carries the same 6-character group.
    EXPECT_NE(std::wstring::npos, logs[3].detail.find(L"17 ZUV_EVENT_VALUE_1 6 " + group + L" "));
}

TEST_F(ReportManagerTest, EventsAndNotificationOncePerGroupAndKind)
{
    // Denies with the given notify flag, then waits until the logs reach the hub.
    auto deny = [&](AppProtReport r, bool notify) {
        r.setAction(false);
        reports->handleReport(r, notify);
        hub().peer.logs();
    };
    // The first exec block of B gives the line, three events and one notification command.
    deny(execReport("/b/x", "B", 2), true);
    EXPECT_EQ(4u, newLogs().size());
    waitCommands(1);
    auto alerts = newAlerts();
    ASSERT_EQ(1u, alerts.size());
    // The notification goes as command 60000 to 102, alert type 31, with operation 100 for the
    // launch. It has no peer address, and its cookie and timeout are 0.
    EXPECT_EQ(60000, alerts[0].commandId);
    EXPECT_EQ(102, alerts[0].destination);
    EXPECT_FALSE(alerts[0].flag);
    EXPECT_EQ(3, alerts[0].hvkId);
    EXPECT_EQ(31, alerts[0].alertType);
    const AppProtection::AppProtAlert& a = alerts[0].alert;
    EXPECT_EQ("/b/x", a.getAppName());
    EXPECT_EQ(100, a.getOperation());
    EXPECT_TRUE(!a.getAction());
    EXPECT_EQ(0, a.getSockAddr().sin_port);
    EXPECT_EQ(0u, a.getSockAddr().sin_addr.s_addr);
    EXPECT_EQ(1, a.getNWProtocol());
    EXPECT_EQ(0, a.getTimeout());
    EXPECT_EQ(0, a.getCookie());
    EXPECT_FALSE(a.getAlways());
    EXPECT_FALSE(a.getAllowNetwork());

    // Another app of B blocked from executing adds only its line: the events go once per group and
    // kind.
    deny(execReport("/b/y", "B", 2), true);
    EXPECT_EQ(5u, newLogs().size()) << "the line only";
    // The first network block of B adds four logs and a second notification, with operation 103.
    deny(networkReport("/b/x", "B", 2, AppProtection::OUTGOING_CONNECTION, "10.0.0.5", 443), true);
    EXPECT_EQ(9u, newLogs().size()) << "the line and network events";
    waitCommands(2);
    EXPECT_EQ(103, newAlerts()[1].alert.getOperation());
    // An incoming connection counts as the same kind as the outgoing one, so it adds the line
    // only.
    deny(networkReport("/b/y", "B", 2, AppProtection::INCOMING_CONNECTION, "10.0.0.5", 443), true);
    EXPECT_EQ(10u, newLogs().size());

    // A denial the user chose: line and events, no notification.
    deny(execReport("/c", "/c", 4), false);
    // The line and the three events of /c's first block, with no new command.
    EXPECT_EQ(14u, newLogs().size());
    // Waits for the peer's commands, so the count below is complete.
    hub().peer.commands();
    EXPECT_EQ(2u, newCommands().size());
}

} // namespace
