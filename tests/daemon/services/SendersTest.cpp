// The event and log senders: what reaches the hub for each, and texts with
// format directives passed through unchanged.
#include "ServicesTestSupport.h"

#include "AppHVOLogWrapper.h"

namespace {

using namespace servicestest;
using AppProtection::AppHVOLogWrapper;

// Adds nothing to ServicesTest, so each test gets its SetUp: fresh services, the configuration in
// memory, and the hub's log count taken at the start, so newLogs() returns only this test's
// records.
class SendersTest : public ServicesTest {
};

TEST_F(SendersTest, EachEventKindAsOneRecord)
{
    ReportData data;
    data.setName(L"n");
    data.setKind(L"k");
    data.setHvkId(3);
    DetailReportData detail;
    detail.setTitle(L"t");
    detail.setHeader({{L"a", L"b"}});
    detail.setHvkId(3);
    // History and Zuv events take both the report and its detail, while Recent events take only
    // the detail; each call must reach the hub as exactly one record, in call order.
    services->activityLog.sendHistoryEvents(data, detail);
    services->activityLog.sendRecentEvents(detail);
    services->activityLog.sendZuvEvents(data, detail);
    waitLogs(3);
    const auto logs = newLogs();
    ASSERT_EQ(3u, logs.size());
    struct Expected {
        int type;
        std::wstring message, detail;
    } expected[] = {
        {3, data.toWstring(), detail.toWstring()},
        {7, detail.toWstring(), L""},
        {5, data.toWstring(), detail.toWstring()},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Sender 3 is the module id the shared hub gave the broker with setHVKId(3).
        EXPECT_EQ(3, logs[i].sender);
        EXPECT_EQ(expected[i].type, logs[i].type);
        EXPECT_EQ(1, logs[i].level);
        // Event texts are sent as they are, unformatted, unlike the log lines of the next test.
        EXPECT_FALSE(logs[i].formatted);
        EXPECT_EQ(expected[i].message, logs[i].message);
        EXPECT_EQ(expected[i].detail, logs[i].detail);
    }
    // An event text is the report's archive serialization: kHeader, then the fields as written.
    // The name "n" and kind "k" each follow their length, 1, as a boost text archive writes
    // strings.
    EXPECT_EQ(0u, data.toWstring().find(kHeader + L" 0 0 4294967295 1 n 1 k "));
}

TEST_F(SendersTest, LogLinesKeepFormatDirectives)
{
    // The path is an argument to "%s", so its own %s and %n reach the hub verbatim rather than
    // being expanded a second time.
    AppHVOLogWrapper::sendLogMessage(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3, "%s", "/tmp/a%s%n/x");
    // Here the directives belong to the format itself and are filled in before sending, giving
    // "cookie 77 of F".
    AppHVOLogWrapper::sendLogMessage(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_4, "cookie %d of %s", 77, "F");
    waitLogs(2);
    const auto logs = newLogs();
    ASSERT_EQ(2u, logs.size());
    EXPECT_EQ(L"/tmp/a%s%n/x", logs[0].message);
    EXPECT_TRUE(logs[0].formatted);
    EXPECT_EQ(L"AppProtection", logs[0].component);
    // LOG_TYPE_ACTIVITY reaches the hub as type 1, and HVK_LOG_LEVEL_n as level n.
    EXPECT_EQ(1, logs[0].type);
    EXPECT_EQ(3, logs[0].level);
    EXPECT_EQ(L"cookie 77 of F", logs[1].message);
    EXPECT_EQ(4, logs[1].level);
}

TEST_F(SendersTest, LinesAndEventsOfAUsersRequestCarryItsUid)
{
    // A denial of the request uid 65534 made, then one whose process was
    // gone, then the daemon's own: each line and event carries whose it is.
    AppProtection::BasicAppRecord record;
    // The group path holds a "%s" to check that the denial line does not expand it.
    record.setAppGroup("/opt/u/x%s");
    AppProtection::AppProtReport report("/opt/u/x%s", record, AppProtection::EXEC_ACTION,
                                        AppProtection::ProfileDataController::UNKNOWN_APP);
    report.setAction(false);
    // A denial for uid 65534 yields four records, in this order: the line (type 1), then the
    // history, recent and Zuv events. Waiting for all four keeps them ahead of the next two lines.
    services->reports.handleReport(report, false, 65534u);
    waitLogs(4);
    // With kUnknownProvoker the record's provoker is UINT32_MAX, and the message stays "gone %s",
    // as checked at the end.
    services->activityLog.logActivity(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3, "gone %s",
                                      AppProtection::kUnknownProvoker);
    // A line logged with no provoker records none: std::nullopt.
    services->activityLog.logActivity(HVO::LOG_TYPE_ACTIVITY, HVO::HVK_LOG_LEVEL_3, "own");
    waitLogs(6);
    const auto logs = newLogs();
    ASSERT_EQ(6u, logs.size());
    const std::vector<std::pair<int, std::optional<uint32_t>>> want = {
        {1, 65534u}, {3, 65534u}, {7, 65534u}, {5, 65534u}, {1, UINT32_MAX}, {1, std::nullopt}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].first, logs[i].type);
        EXPECT_EQ(want[i].second, logs[i].provoker);
        EXPECT_EQ(3, logs[i].sender);
    }
    // The two spaces before "unknown" are part of the text as it is produced.
    EXPECT_EQ(L"Denied /opt/u/x%s from executing because  unknown applications are blocked as per the settings",
              logs[0].message);
    EXPECT_TRUE(logs[0].formatted);
    EXPECT_EQ(L"AppProtection", logs[0].component);
    EXPECT_EQ(L"gone %s", logs[4].message);
}

} // namespace
