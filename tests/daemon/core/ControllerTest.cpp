// The controller in one process: decisions on real files, queues and
// workers, enable and disable, rule operations and preference changes. The
// kernel is a control in memory, the services the double, the
// preferences in memory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <future>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AppProtError.h"
#include "CoreTestSupport.h"
#include "FakeKernelControl.h"
#include "MakeProfile.h"
#include "PrefValues.h"

using AppProtection::AppProtectionController;
using AppProtection::AppProtException;
using AppProtection::BasicAppRecord;
using coretest::FakeKernelControl;
using daemontest::Rule;

namespace {

// The domain of the in-memory preferences the fixture fills through putString, putInt and
// m_store->put.
const char kDomain[] = "com.vantrel.zrm.appprotection";

// networkAction 7 marks the value as sent: an answer that still carries 7 shows the decision left
// the network action untouched.
ScanRequest launch(int pid, int cookie, const std::string& path)
{
    ScanRequest r{};
    r.pid = pid;
    r.requestType = AppProtection::EXEC_ACTION;
    r.cookie = cookie;
    // r was zero-initialised and at most size - 1 bytes are copied, so the last byte stays NUL;
    // longer paths are cut short.
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1); // r.path stays NUL-terminated
    r.networkAction = 7;
    return r;
}

ScanRequest connection(int pid, int cookie, int type = AppProtection::OUTGOING_CONNECTION)
{
    ScanRequest r{};
    r.pid = pid;
    r.requestType = type;
    r.cookie = cookie;
    r.protocol = AppProtection::NW_TCP;
    r.peerAddress.sin_family = AF_INET;
    r.peerAddress.sin_port = 80;
    r.peerAddress.sin_addr.s_addr = inet_addr("10.1.2.3");
    r.networkAction = 7;
    return r;
}

// A launch-shaped request with cookie 0 and another type, used for process-creation and
// file-change notices, which queue no answer.
ScanRequest notice(int pid, int type, const std::string& path)
{
    ScanRequest r = launch(pid, 0, path);
    r.requestType = type;
    return r;
}

using Answer = std::optional<std::pair<int, int>>; // result, networkAction

// Returns -1 if the Threads line is missing; used to check that a failed enable leaves no extra
// thread.
int threadCount()
{
    std::istringstream status(testfiles::readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

/// "Cpus_allowed_list" of a /proc status file.
std::string allowedCpus(const std::string& statusPath)
{
    // Returns the text after the 18-character label and its blanks, such as "0-3"; "?" when the
    // line is missing.
    std::istringstream status(testfiles::readFile(statusPath));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    return "?";
}

/// Every thread of this process named `name` -> its allowed CPUs, in one
/// text ("kext-request 7; decision-worker 7; ...", sorted).
std::string namedThreadCpus(const std::set<std::string>& names)
{
    // Entries such as "kext-request 7" are sorted so the order of /proc/self/task does not matter
    // and the text can be compared whole.
    std::vector<std::string> seen;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm = testfiles::readFile(task.path().string() + "/comm");
        // comm ends in a newline, which would keep the name from matching.
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (names.count(comm))
            seen.push_back(comm + " " + allowedCpus(task.path().string() + "/status"));
    }
    std::sort(seen.begin(), seen.end());
    std::string out;
    for (const std::string& s : seen)
        out += (out.empty() ? "" : "; ") + s;
    return out;
}

// SetUp copies the fixture programs into a temporary apps folder, points ProfilePath and
// PIDFilePath into the temporary folder and writes a profile of three rules: R allowed with custom
// network rules, D not allowed and blocking all, M allowed and allowing all. The controller is
// built only by start(), so a test can change preferences or dependencies first.
class ControllerTest : public coretest::CoreTest {
protected:
    void SetUp() override
    {
        coretest::CoreTest::SetUp();
        apps = dir / "apps";
        std::filesystem::create_directory(apps);
        // R, D and M are in the profile; U is unknown to it, M2 is the content that replaces M,
        // and elf and script are not Mach-O.
        for (const char* name : {"R", "D", "U", "M", "M2", "elf", "script"})
            std::filesystem::copy_file(coretest::fixtures() + "/" + name, apps + "/" + name);
        putString("ProfilePath", dir / "profile.data");
        putString("PIDFilePath", dir / ".AppProtPid");
        // Off: a preference change must not enable protection behind a
        // test's back.
        m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(false));
        daemontest::makeProfile(dir / "profile.data", {Rule{apps + "/R", true, BasicAppRecord::NW_ACTION_CUSTOM},
                                                       Rule{apps + "/D", false, BasicAppRecord::NW_ACTION_BLOCK_ALL},
                                                       Rule{apps + "/M", true, BasicAppRecord::NW_ACTION_ALLOW_ALL}});
    }

    void putString(const char* key, const std::string& value)
    {
        m_store->put(kDomain, key, PrefString::createWithUTF8(value));
    }

    /// Builds the controller on the fake kernel and loads the profile.
    AppProtectionController* start(std::unique_ptr<AppProtection::CodeSignChecker> codesign = nullptr)
    {
        auto control = std::make_unique<FakeKernelControl>();
        // Kept before ownership moves into deps, so tests can inspect and steer the fake while the
        // controller lives.
        fake = control.get();
        AppProtectionController::Dependencies deps;
        deps.kernelControl = std::move(control);
        deps.processSource = std::make_unique<coretest::NoProcesses>();
        deps.codeSignChecker =
            codesign ? std::move(codesign) : std::make_unique<coretest::CountingChecker>(std::set<std::string>{}, false);
        fakeservices::give(deps);
        daemontest::giveProcessPieces(deps);
        controller = makeController(std::move(deps));
        // Rule edits and enable are refused until a profile is loaded (see
        // BeforeAProfileIsLoadedEditsAndEnableAreRefused).
        controller->loadProfile(false);
        return controller;
    }

    /// Decides one request as a worker does; the answer queued, if any.
    Answer decide(ScanRequest request)
    {
        // Runs the decision on this thread, with no worker involved, then drains the response
        // queue.
        controller->processRequest(request);
        const std::vector<ScanRequest> answers = controller->popAllFromResponseQueue();
        // Notices and asks queue nothing; more than one answer or a different cookie fails the
        // test.
        if (answers.empty())
            return std::nullopt;
        EXPECT_EQ(1u, answers.size());
        EXPECT_EQ(request.cookie, answers[0].cookie);
        return std::make_pair(int(answers[0].result), answers[0].networkAction);
    }

    /// Every answer the fake kernel got, by cookie.
    std::map<int, std::vector<std::pair<int, int>>> answersByCookie()
    {
        // A cookie answered twice shows as two entries, which the load tests check; options of
        // another kind or payload size are skipped.
        std::map<int, std::vector<std::pair<int, int>>> out;
        for (const auto& o : fake->options()) {
            if (o.option != kctl::KEXT_OPT_RESPONSE || o.payload.size() != kctl::answer::kSize)
                continue;
            ScanRequest r;
            // The record sits at offset kRecord in the payload bytes, which need not be aligned
            // for ScanRequest, so it is copied out.
            std::memcpy(&r, o.payload.data() + kctl::answer::kRecord, sizeof r);
            out[r.cookie].emplace_back(r.result, r.networkAction);
        }
        return out;
    }

    void push(const std::vector<ScanRequest>& requests)
    {
        // All the records go in one datagram, so the controller gets them in a single receive.
        fake->pushDatagram(requests.data(), requests.size() * sizeof(ScanRequest));
    }

    std::vector<std::string> logTexts()
    {
        std::vector<std::string> out;
        // In the order the services double recorded them.
        for (const auto& l : fakeservices::calls().logs)
            out.push_back(l.text);
        return out;
    }

    testfiles::TempDir dir;
    std::string apps;
    FakeKernelControl* fake = nullptr;
    AppProtectionController* controller = nullptr;
};

// Each case writes UnknownAppAction before its launch and expects the answer as (result, network
// action).
TEST_F(ControllerTest, LaunchesAreDecidedAsTheTableSays)
{
    start();
    std::vector<std::string> folders = m_config->getSpecialFolderList();
    folders.push_back(dir / "sp");
    // An empty entry among special folders must match no path.
    folders.push_back(""); // matches nothing
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setSpecialFolderList(folders));
    std::filesystem::create_directory(dir / "spX");
    // dir/spX/u begins with the bytes of the special folder dir/sp, though it is not inside that
    // folder.
    std::filesystem::copy_file(apps + "/U", dir / "spX/u");

    struct Case {
        const char* name;
        std::string path;
        int unknownAppAction;
        Answer expected;
    };
    const Case cases[] = {
        {"/usr/bin/true: special folder", "/usr/bin/true", 2, std::make_pair(1, 1)},
        {"an ELF copy: not Mach-O", apps + "/elf", 2, std::make_pair(1, 1)},
        {"a script: not Mach-O", apps + "/script", 2, std::make_pair(1, 1)},
        {"R: allowed, its network action", apps + "/R", 2, std::make_pair(1, 3)},
        {"D: denied, network action untouched", apps + "/D", 2, std::make_pair(2, 7)},
        {"unknown U, allow", apps + "/U", 1, std::make_pair(1, 1)},
        {"unknown U, deny", apps + "/U", 2, std::make_pair(2, 2)},
        {"unknown U, action 0 denies", apps + "/U", 0, std::make_pair(2, 2)},
        {"unknown U, action 7 denies", apps + "/U", 7, std::make_pair(2, 2)},
        {"U by byte prefix of a special folder", dir / "spX/u", 2, std::make_pair(1, 1)},
        {"a file that does not exist: allowed on the exception", "/nonexistent/x", 2, std::make_pair(1, 7)},
        {"unknown U, ask: no answer now", apps + "/U", 3, std::nullopt},
    };
    // The pid is 1000 + cookie, so each case has its own process; after the loop, cookie - 1 is
    // the last case, the ask.
    int cookie = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putInt("UnknownAppAction", c.unknownAppAction);
        EXPECT_EQ(c.expected, decide(launch(1000 + cookie, cookie, c.path)));
        ++cookie;
    }
    // The asked launch waits in the alert manager with network action 4; its
    // process is cached without network.
    const std::vector<ScanRequest> pending = fakeservices::pending();
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(cookie - 1, pending[0].cookie);
    EXPECT_EQ(4, pending[0].networkAction);
    // The asked launch's process is cached under its path, with no network action.
    EXPECT_EQ(apps + "/U", daemontest::processHelper(controller).getNameFromPid(1000 + cookie - 1));
    EXPECT_FALSE(daemontest::processHelper(controller).getNetworkActionFromPid(1000 + cookie - 1));
    // The exception left no cache entry.
    EXPECT_THROW(daemontest::processHelper(controller).getNameFromPid(1011), AppProtException);
    // An unknown application is reported under its own path as group.
    const auto reports = fakeservices::calls().reports;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(apps + "/U", reports.back().group);
    // Reported with action 3, the asked action of the last case.
    EXPECT_EQ(3, reports.back().action);
    // The user's answer is the only one the request gets.
    EXPECT_TRUE(fakeservices::answerPending(cookie - 1, true));
    EXPECT_EQ(1u, controller->popAllFromResponseQueue().size());
}

TEST_F(ControllerTest, FingerprintsComeFromTheFileAsItWasWhenTheRequestCame)
{
    start();
    putInt("UnknownAppAction", 2);
    // R's bytes under another name: found by its fingerprint.
    std::filesystem::copy_file(apps + "/R", apps + "/Rcopy");
    // U with a sparse tail past the limit: never read, an unknown program.
    std::filesystem::copy_file(apps + "/U", apps + "/big");
    // 8 << 30 bytes, 8 GiB, as a sparse tail: it takes no disk, but reading it through would take
    // minutes.
    std::filesystem::resize_file(apps + "/big", uint64_t(8) << 30);
    struct Case {
        const char* name;
        std::string path;
        Answer expected;
    } cases[] = {
        {"a copy of R: allowed by its fingerprint", apps + "/Rcopy", std::make_pair(1, 3)},
        {"again, its fingerprint known", apps + "/Rcopy", std::make_pair(1, 3)},
        {"8 GiB: the unknown-program action", apps + "/big", std::make_pair(2, 2)},
        {"R by its path", apps + "/R", std::make_pair(1, 3)},
    };
    int cookie = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(c.expected, decide(launch(2000 + cookie, cookie, c.path)));
        // Nothing near 8 GiB was read: reading it takes minutes, this one
        // second at most on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
        ++cookie;
    }
}

TEST(RequestFingerprints, TheFileAsItWasWhenTheRequestCame)
{
    using AppProtection::ArrivalIdentity;
    using AppProtection::FingerprintUnavailable;
    testfiles::TempDir dir;
    const std::string path = dir / "p";
    // Writing a new file and renaming it over path gives each call a new file at the same path,
    // which the swapped case relies on.
    auto make = [&](const std::string& bytes) {
        std::ofstream(path + ".new") << bytes;
        ASSERT_EQ(0, ::rename((path + ".new").c_str(), path.c_str()));
    };
    enum Want { Hash, NotRead, Changed, TooLarge, NotFound };
    struct Case {
        const char* name;
        bool cached;                       ///< its fingerprint put in the cache first
        std::function<void()> afterArrival;
        Want want;
    } cases[] = {
        {"unchanged, unknown: to be read", false, [] {}, NotRead},
        {"unchanged, known: its fingerprint", true, [] {}, Hash},
        {"swapped for another file", true, [&] { make("other"); }, Changed},
        {"removed", true, [&] { ::unlink(path.c_str()); }, Changed},
        {"over the limit", false, [&] { ASSERT_EQ(0, ::truncate(path.c_str(), off_t(1) << 33)); }, Changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new "abc" file; the stat taken now is the identity put in the
        // cache.
        make("abc");
        AppProtection::FingerprintCache cache;
        struct stat st {};
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        if (c.cached)
            cache.put(wardfile::FileId::of(st), "h");
        // Taken before afterArrival, as when a file changes between the request's arrival and its
        // fingerprinting; growing the file past the limit afterwards is expected as Changed, not
        // TooLarge.
        const ArrivalIdentity arrival = ArrivalIdentity::of(path);
        c.afterArrival();
        AppProtection::RequestFingerprints source(cache, arrival);
        Want got = Hash;
        try {
            EXPECT_EQ("h", source.fingerprint(path));
        } catch (const FingerprintUnavailable& f) {
            // Any reason other than NotRead or Changed counts as TooLarge.
            got = f.reason == FingerprintUnavailable::NotRead ? NotRead
                  : f.reason == FingerprintUnavailable::Changed ? Changed
                                                                : TooLarge;
            if (got == NotRead) {
                // A file to be read reports its owner as stat saw it at arrival.
                EXPECT_EQ(st.st_uid, f.owner);
            }
        } catch (const AppProtException&) {
            // No case in the table expects this; it would show the file was not found at all.
            got = NotFound;
        }
        EXPECT_EQ(c.want, got);
    }
    // Without an arrival identity (a connection's program): the size and the
    // file's kind decide.
    AppProtection::FingerprintCache cache;
    // A default ArrivalIdentity stands for no arrival identity at all.
    const ArrivalIdentity none;
    // path is still the last case's file, now made 8 GiB.
    ASSERT_EQ(0, ::truncate(path.c_str(), off_t(1) << 33));
    try {
        AppProtection::RequestFingerprints(cache, none).fingerprint(path);
        ADD_FAILURE() << "an 8 GiB file was taken";
    } catch (const FingerprintUnavailable& f) {
        EXPECT_EQ(FingerprintUnavailable::TooLarge, f.reason);
    }
    // A directory gives an AppProtException, not FingerprintUnavailable.
    EXPECT_THROW(AppProtection::RequestFingerprints(cache, none).fingerprint(dir.path()), AppProtException);
}

TEST_F(ControllerTest, AnAskWithNobodyToAskIsDeniedKeepingItsNetworkAction)
{
    AppProtectionController::Dependencies deps;
    deps.kernelControl = std::make_unique<FakeKernelControl>();
    deps.processSource = std::make_unique<coretest::NoProcesses>();
    deps.codeSignChecker = std::make_unique<coretest::CountingChecker>(std::set<std::string>{}, false);
    fakeservices::give(deps);
    // give() filled alerts; clearing it leaves the controller with no one to ask.
    deps.alerts = nullptr;
    daemontest::giveProcessPieces(deps);
    controller = makeController(std::move(deps));
    controller->loadProfile(false);
    putInt("UnknownAppAction", 3);
    // With UnknownAppAction 3 the launch would be asked; with no one to ask it is denied and keeps
    // network action 4.
    EXPECT_EQ(Answer(std::make_pair(2, 4)), decide(launch(2001, 1, apps + "/U")));
    const auto reports = fakeservices::calls().reports;
    ASSERT_EQ(1u, reports.size());
    // The report carries the denial (2), not the ask.
    EXPECT_EQ(2, reports[0].action);
    // Whose launch it was cannot be told (no such process): not root's.
    EXPECT_EQ(std::optional<uint32_t>(AppProtection::kUnknownProvoker), reports[0].provoker);
}

TEST_F(ControllerTest, ChangedApplicationIsDeniedAfterItsFileChangeNotice)
{
    start();
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(2));
    // M is allowed with all network allowed.
    EXPECT_EQ(std::make_pair(1, 1), decide(launch(50, 1, apps + "/M")));
    // M now has M2's content, so its stored fingerprint no longer matches.
    std::filesystem::copy_file(apps + "/M2", apps + "/M", std::filesystem::copy_options::overwrite_existing);
    // A file-change notice queues no answer.
    EXPECT_EQ(std::nullopt, decide(notice(0, AppProtection::MODIFY_ACTION, apps + "/M")));
    EXPECT_EQ(std::make_pair(2, 4), decide(launch(51, 2, apps + "/M")));
    // Its network: not blocked by the rule, so the unknown-application rule
    // denies; the network action is the modified one.
    daemontest::processHelper(controller).addProcessPid(apps + "/M", 52);
    EXPECT_EQ(std::make_pair(2, 4), decide(connection(52, 3)));
}

TEST_F(ControllerTest, ModifiedApplicationsConnectionGoesByItsCustomRules)
{
    start();
    struct Case {
        const char* name;
        AppProtection::actions action;
        const char* ports; // the connection goes to port 80
        int unknownAppAction;
        int result;
    };
    const Case cases[] = {
        {"a matching block rule denies", AppProtection::ACTION_BLOCK, "80", 1, 2},
        {"a matching allow rule: the unknown-application rule allows", AppProtection::ACTION_ALLOW, "80", 1, 1},
        {"a matching allow rule: the unknown-application rule denies", AppProtection::ACTION_ALLOW, "80", 2, 2},
        {"no rule matches: the unknown-application rule allows", AppProtection::ACTION_BLOCK, "81", 1, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // A copy of U of its own content, stored with one custom rule, then
        // changed.
        const std::string path = apps + "/C" + std::to_string(n);
        std::filesystem::copy_file(apps + "/U", path);
        // The appended text gives each copy content of its own, unlike U and the other copies.
        std::ofstream(path, std::ios::app) << "stored " << n;
        AppProtection::NetworkRule rule;
        rule.setOrder(0);
        rule.setNWProtocol(AppProtection::NW_TCP);
        rule.setDirection(AppProtection::OUTGOING_CONNECTION);
        ASSERT_TRUE(rule.setPortRange(c.ports));
        rule.setAction(c.action);
        BasicAppRecord record;
        record.setAppPath(path);
        record.setAppGroup(path);
        record.setEnabled(true);
        record.setExecAllowed(true);
        record.setNwAction(BasicAppRecord::NW_ACTION_CUSTOM);
        record.setNwRules({rule});
        ASSERT_EQ(AppProtection::SUCCESS, controller->addProfileRule(record));
        // Changed after it was stored, then announced by the notice, so the rule's application
        // counts as modified.
        std::ofstream(path, std::ios::app) << " changed";
        EXPECT_EQ(std::nullopt, decide(notice(0, AppProtection::MODIFY_ACTION, path)));

        // Written after the notice, so the connection's decision reads it then.
        putInt("UnknownAppAction", c.unknownAppAction);
        daemontest::processHelper(controller).addProcessPid(path, 700 + n);
        const Answer answer = decide(connection(700 + n, n));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(c.result, answer->first);
    }
}

TEST_F(ControllerTest, ConnectionsAreDecidedFromTheProcessCache)
{
    start();
    std::vector<std::string> exclusions{"", "/opt/ex"}; // the empty entry matches nothing
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setExclusionsList(exclusions));
    // Pid 99 was never seen: allowed with network action 1.
    EXPECT_EQ(std::make_pair(1, 1), decide(connection(99, 1))); // not cached

    // A process-creation notice caches pid 4242 as D and queues no answer.
    EXPECT_EQ(std::nullopt, decide(notice(4242, AppProtection::PID_CREATION, apps + "/D")));
    // D blocks all network: (2, 2).
    EXPECT_EQ(std::make_pair(2, 2), decide(connection(4242, 2)));

    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(3));
    // The asked launch caches its process without network, so its connection is denied with 4.
    EXPECT_EQ(std::nullopt, decide(launch(4343, 3, apps + "/U")));
    EXPECT_EQ(std::make_pair(2, 4), decide(connection(4343, 4)));

    const size_t reportsBefore = fakeservices::calls().reports.size();
    // The path is under the excluded /opt/ex.
    decide(notice(4444, AppProtection::PID_CREATION, "/opt/ex/tool"));
    EXPECT_EQ(std::make_pair(1, 1), decide(connection(4444, 5)));
    EXPECT_EQ(reportsBefore, fakeservices::calls().reports.size()); // excluded: no report

    // R's custom rules match nothing: the fallback decides, as the
    // preference says now.
    decide(notice(4545, AppProtection::PID_CREATION, apps + "/R"));
    EXPECT_EQ(std::make_pair(2, 4), decide(connection(4545, 6)));
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setCustomNwFallbackOption(1));
    EXPECT_EQ(std::make_pair(1, 4), decide(connection(4545, 7)));
}

TEST_F(ControllerTest, BlockedNoticesAreOnlyReportedAndOtherTypesDropped)
{
    start();
    // Pid 4242 is cached as D, so each notice below concerns a known process.
    decide(notice(4242, AppProtection::PID_CREATION, apps + "/D"));
    struct Case {
        const char* name;
        int type;
        int reportedAs; // 0: no report
    };
    // Types 106 and 107 are reported as operations 102 and 103 with action 2; 104 and 0 are
    // neither answered nor reported.
    for (const Case& c : {Case{"106", AppProtection::BLOCKED_INCOMING_CONNECTION, 102},
                          Case{"107", AppProtection::BLOCKED_OUTGOING_CONNECTION, 103},
                          Case{"104", AppProtection::INCOMING_OUTGOING_CONNECTION, 0}, Case{"0", 0, 0}}) {
        SCOPED_TRACE(c.name);
        const size_t before = fakeservices::calls().reports.size();
        ScanRequest r = connection(4242, 9, c.type);
        // Called directly because no answer is expected; the check below shows the request's type
        // is left as sent.
        controller->processRequest(r);
        EXPECT_TRUE(controller->popAllFromResponseQueue().empty());
        EXPECT_EQ(c.type, r.requestType);
        const auto reports = fakeservices::calls().reports;
        if (c.reportedAs == 0) {
            EXPECT_EQ(before, reports.size());
        } else {
            ASSERT_EQ(before + 1, reports.size());
            EXPECT_EQ(c.reportedAs, reports.back().operation);
            EXPECT_EQ(2, reports.back().action);
        }
    }
}

TEST_F(ControllerTest, BeforeAProfileIsLoadedEditsAndEnableAreRefused)
{
    AppProtectionController::Dependencies deps;
    auto control = std::make_unique<FakeKernelControl>();
    fake = control.get();
    deps.kernelControl = std::move(control);
    deps.processSource = std::make_unique<coretest::NoProcesses>();
    fakeservices::give(deps);
    daemontest::giveProcessPieces(deps);
    // No loadProfile call, so no profile is loaded.
    controller = makeController(std::move(deps));
    BasicAppRecord rule;
    rule.setAppGroup(apps + "/U");
    EXPECT_EQ(AppProtection::UNEXPECTED_EXCEPTION, controller->addProfileRule(rule));
    EXPECT_EQ(AppProtection::UNEXPECTED_EXCEPTION, controller->deleteProfileRule(rule));
    EXPECT_EQ(AppProtection::UNEXPECTED_EXCEPTION, controller->breakdownAppGroupofApp(apps + "/U"));
    // These two throw UNEXPECTED_EXCEPTION where the three edits above return it.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { controller->getAllProfileRules(true); },
             [&] { controller->loadModifiedProfile({rule}); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const AppProtException& e) {
            EXPECT_EQ(AppProtection::UNEXPECTED_EXCEPTION, e.getExceptionId());
        }
    }
    // Enable does not throw here: it stays off, and the fake sees no event, not even an open.
    controller->enableAppProtection();
    EXPECT_EQ(AppProtection::ProtectionStatus::Off, controller->getProtectionStatus());
    EXPECT_TRUE(fake->events().empty());
    // A decision still answers: allowed, as after any failure.
    EXPECT_EQ(std::make_pair(1, 7), decide(launch(5, 5, apps + "/D")));
}

TEST_F(ControllerTest, RuleEditsReturnTheProfileCodeAndPurgeUnlessItThrew)
{
    start();
    struct Case {
        const char* name;
        std::function<AppProtection::AppProtError()> edit;
        AppProtection::AppProtError code;
        size_t purges;
    };
    // U is not in the profile, so deleting it finds nothing.
    BasicAppRecord absent;
    absent.setAppGroup(apps + "/U");
    absent.setAppPath(apps + "/U");
    BasicAppRecord added = absent;
    added.setEnabled(true);
    // purges is how many purge-cache options the edit sends: none for the refused delete or the
    // breakdown, one for the add and one for the duplicate add.
    const Case cases[] = {
        {"deleting an absent rule", [&] { return controller->deleteProfileRule(absent); },
         AppProtection::ENTRY_NOT_FOUND, 0},
        {"adding while off: the purge is tried", [&] { return controller->addProfileRule(added); },
         AppProtection::SUCCESS, 1},
        {"a duplicate add", [&] { return controller->addProfileRule(added); }, AppProtection::DUPLICATE_ENTRY, 1},
        {"a breakdown never purges", [&] { return controller->breakdownAppGroupofApp(apps + "/U"); },
         AppProtection::SUCCESS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before each edit so a case sees only its own purges.
        const size_t before = fake->count(kctl::KEXT_OPT_PURGE_CACHE);
        EXPECT_EQ(c.code, c.edit());
        EXPECT_EQ(before + c.purges, fake->count(kctl::KEXT_OPT_PURGE_CACHE));
    }
}

TEST_F(ControllerTest, EnableSendsExclusionsBeforeHookingAndDisableAnswersPendingAlertsFirst)
{
    start();
    std::vector<std::string> exclusions{"/opt/ex", "", "/tmp/e x"};
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setExclusionsList(exclusions));
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(3));
    // An hour between health checks, so no second check falls within the test.
    putInt("KextHCInterval", 3600);
    controller->enableAppProtection();
    ASSERT_EQ(AppProtection::ProtectionStatus::On, controller->getProtectionStatus());
    // Ping and prompt timeout come from another thread after enable returns, so they are waited
    // for.
    ASSERT_TRUE(fake->waitFor(
        [&] { return fake->count(kctl::KEXT_OPT_PING) >= 1 && fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT) >= 1; },
        30));
    std::vector<std::string> events = fake->events();
    std::vector<std::string> untilHooking;
    // Options 9, 5 and 6 are left out of the compared sequence, which runs up to and including
    // option 1.
    for (const std::string& e : events) {
        if (e != "option 9" && e != "option 5" && e != "option 6")
            untilHooking.push_back(e);
        if (e == "option 1")
            break;
    }
    EXPECT_EQ((std::vector<std::string>{"open", "option 7", "option 8", "option 8", "option 1"}), untilHooking);
    std::vector<std::string> paths;
    for (const auto& o : fake->options())
        if (o.option == kctl::KEXT_OPT_ADD_EXCLUSION)
            paths.emplace_back(o.payload.begin(), o.payload.end());
    // The empty entry is not sent.
    EXPECT_EQ((std::vector<std::string>{"/opt/ex", "/tmp/e x"}), paths);

    push({launch(77, 31, apps + "/U")});
    // The asked launch goes through the worker threads and waits in the alert manager.
    ASSERT_TRUE(proc::waitFor([] { return fakeservices::pending().size() == 1; }, 30));
    controller->disableAppProtection();
    // Once each for the whole time protection was on: the enable sends
    // them, the next health check is an hour away.
    EXPECT_EQ(1u, fake->count(kctl::KEXT_OPT_PING));
    EXPECT_EQ(1u, fake->count(kctl::KEXT_OPT_PROMPT_TIMEOUT));
    events = fake->events();
    // The disable's own events run from option 2 to the close.
    const auto stop = std::find(events.begin(), events.end(), "option 2");
    ASSERT_NE(events.end(), stop);
    EXPECT_EQ((std::vector<std::string>{"option 2", "option 4", "close"}), std::vector<std::string>(stop, events.end()));
    // The pending alert got exactly one answer, allowed with network action 4, before the link
    // closed.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 4}}), answersByCookie()[31]);
    EXPECT_EQ((std::vector<std::string>{"Application Protection has been enabled",
                                         "Application Protection has been disabled"}),
              logTexts());
    const auto logs = fakeservices::calls().logs;
    EXPECT_EQ(1, logs.back().type);
    EXPECT_EQ(3, logs.back().level);
}

TEST_F(ControllerTest, FailedEnableThrowsAndLeavesNoThreadRunning)
{
    struct Case {
        const char* name;
        int option; // 0: the open fails
        AppProtection::AppProtError code;
    };
    const Case cases[] = {
        {"connect", 0, AppProtection::KEXT_CONNECT_FAILED},
        {"flush exclusions", kctl::KEXT_OPT_FLUSH_EXCLUSIONS, AppProtection::KEXT_FLUSH_EXCLUSIONS_FAILED},
        {"add exclusion", kctl::KEXT_OPT_ADD_EXCLUSION, AppProtection::KEXT_SET_EXCLUSIONS_FAILED},
        {"start hooking", kctl::KEXT_OPT_START_HOOKING, AppProtection::KEXT_START_HOOKING_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh controller with the exclusion set, so the add-exclusion step is
        // reached.
        releaseController();
        start();
        std::vector<std::string> exclusions{"/opt/ex"};
        m_config->setExclusionsList(exclusions);
        // Counted before enable: a failed enable must leave no more threads than this.
        const int threads = threadCount();
        if (c.option == 0)
            fake->failOpen(true);
        else
            fake->failOption(c.option, EINVAL);
        try {
            controller->enableAppProtection();
            ADD_FAILURE() << "no exception";
        } catch (const AppProtException& e) {
            EXPECT_EQ(c.code, e.getExceptionId());
        }
        EXPECT_EQ(AppProtection::ProtectionStatus::Off, controller->getProtectionStatus());
        // A joined thread can still be counted for a moment after the join.
        EXPECT_TRUE(proc::waitFor([&] { return threadCount() <= threads; }, 30)) << threadCount() << " threads";
        if (c.option != 0) {
            // The open succeeded, so the failure must close the link again.
            EXPECT_EQ("close", fake->events().back());
        }
        // Neither an enabled nor a disabled message is logged for a failed enable.
        EXPECT_TRUE(logTexts().empty());
    }
}

TEST_F(ControllerTest, HangUpDisablesOnceOnAnotherThread)
{
    start();
    controller->enableAppProtection();
    // The kernel side hangs up; the controller disables itself on another thread, giving two log
    // texts in all.
    fake->hangUp();
    ASSERT_TRUE(proc::waitFor([&] { return logTexts().size() == 2; }, 30));
    EXPECT_EQ("Application Protection has been disabled", logTexts().back());
    EXPECT_EQ(AppProtection::ProtectionStatus::Off, controller->getProtectionStatus());
    // Already off, so this disable logs nothing more.
    controller->disableAppProtection();
    EXPECT_EQ(2u, logTexts().size());
}

TEST_F(ControllerTest, ProtectionFollowsEnableAppProtection)
{
    start();
    controller->enableAppProtection();
    const size_t purges = fake->count(kctl::KEXT_OPT_PURGE_CACHE);
    // A change that leaves it on: one purge and nothing else.
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setPromptTimeout(61));
    EXPECT_EQ(purges + 1, fake->count(kctl::KEXT_OPT_PURGE_CACHE));
    EXPECT_EQ(1u, fake->count(kctl::KEXT_OPT_START_HOOKING));

    m_config->setEnableAppProtection(false);
    EXPECT_EQ(1u, fake->count(kctl::KEXT_OPT_STOP_HOOKING)); // before the setter returned
    EXPECT_EQ(AppProtection::ProtectionStatus::Off, controller->getProtectionStatus());

    // Turning it back on is not done before the setter returns, so it is waited for.
    m_config->setEnableAppProtection(true);
    EXPECT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_START_HOOKING) == 2; }, 30));
    EXPECT_TRUE(proc::waitFor(
        [&] { return controller->getProtectionStatus() == AppProtection::ProtectionStatus::On; }, 30));
}

TEST_F(ControllerTest, PreferenceChangesReachOnlyALiveController)
{
    start();
    // With no controller, the setter still succeeds and reaches nothing.
    releaseController();
    // Nothing to act on: the change is stored and reaches no one.
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setPromptTimeout(61));
    start();
    controller->enableAppProtection();
    const size_t purges = fake->count(kctl::KEXT_OPT_PURGE_CACHE);
    // Only the live controller's purge is counted.
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setPromptTimeout(62));
    EXPECT_EQ(purges + 1, fake->count(kctl::KEXT_OPT_PURGE_CACHE));
}

TEST_F(ControllerTest, APreferenceChangeUnderWayIsWaitedForByTheControllersEnd)
{
    // Changes from another thread while controllers come and go: a change
    // that found a controller finishes before that controller is gone (the
    // sanitizer builds see a use after its end).
    std::atomic<bool> stop{false};
    // Changes race the twenty starts and releases below.
    std::thread changer([&] {
        for (int t = 0; !stop; ++t)
            m_config->setPromptTimeout(30 + t % 30);
    });
    for (int round = 0; round < 20; ++round) {
        start();
        releaseController();
    }
    stop = true;
    changer.join();

    // One change held inside the controller (at its cache purge): the
    // controller's end returns only after that change has.
    start();
    std::promise<void> entered, proceed;
    std::shared_future<void> go = proceed.get_future().share();
    std::atomic<bool> changeGoesOn{false};
    // The purge blocks inside the controller until proceed is set, then records that the change
    // went on.
    fake->beforeEvent("option " + std::to_string(kctl::KEXT_OPT_PURGE_CACHE), [&entered, &changeGoesOn, go] {
        entered.set_value();
        go.wait();
        changeGoesOn = true;
    });
    // The change runs into the hook and waits there, inside the controller.
    std::thread held([&] { m_config->setPromptTimeout(45); });
    entered.get_future().wait();
    bool wentOnBeforeTheEnd = false;
    // Records whether the held change had gone on when the controller's end returned.
    std::thread ender([&] {
        releaseController();
        wentOnBeforeTheEnd = changeGoesOn;
    });
    // Time for the end to reach its wait; a shorter one only lets a fault
    // through, never fails a sound controller.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    proceed.set_value();
    ender.join();
    held.join();
    // False would show the end returned while a change was still inside the controller.
    EXPECT_TRUE(wentOnBeforeTheEnd);
}

TEST_F(ControllerTest, FileChangeFailureLeavesTheWorkerDeciding)
{
    // One worker takes the notice and then the launch, in that order.
    putInt("NumWorkerThreads", 1);
    start();
    controller->enableAppProtection();
    // A stored application whose file is gone cannot be fingerprinted.
    std::filesystem::remove(apps + "/R");
    push({notice(0, AppProtection::MODIFY_ACTION, apps + "/R"), launch(60, 61, apps + "/D")});
    ASSERT_TRUE(fake->waitFor([&] { return answersByCookie().count(61) == 1; }, 30));
    // The failed fingerprint of R does not stop the worker: D's launch is still answered (2, 7).
    EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 7}}), answersByCookie()[61]);
}

TEST_F(ControllerTest, NoWorkerThreadsAskedStillStartsOne)
{
    for (int asked : {0, -1}) {
        SCOPED_TRACE(asked);
        releaseController();
        // Written before start, which reads it.
        putInt("NumWorkerThreads", asked);
        start();
        controller->enableAppProtection();
        push({launch(60, 61, apps + "/D")});
        ASSERT_TRUE(fake->waitFor([&] { return answersByCookie().count(61) == 1; }, 30)) << "no launch answered";
        EXPECT_EQ((std::vector<std::pair<int, int>>{{2, 7}}), answersByCookie()[61]);
        controller->disableAppProtection();
    }
}

TEST_F(ControllerTest, TheLinksThreadsAndWorkersShareTheLinkCpus)
{
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    // With one CPU allowed, both cases would give the same set.
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one CPU allowed";
    // With KextLinkCPUs 1 the five threads expect the highest allowed CPU; with 0 they keep the
    // set this thread has.
    int highest = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all))
            highest = cpu;
    const std::string everywhere = allowedCpus("/proc/thread-self/status");
    struct Case {
        int linkCpus;
        std::string cpus;  // of each of the five threads
    };
    const Case cases[] = {{1, std::to_string(highest)}, {0, everywhere}};
    for (const Case& c : cases) {
        SCOPED_TRACE("KextLinkCPUs " + std::to_string(c.linkCpus));
        releaseController();
        putInt("NumWorkerThreads", 3);
        putInt("KextLinkCPUs", c.linkCpus);
        start();
        controller->enableAppProtection();
        // Three workers, then the two kext threads, in the sorted order namedThreadCpus gives.
        const std::string want = "decision-worker " + c.cpus + "; decision-worker " + c.cpus + "; decision-worker " +
                                 c.cpus + "; kext-request " + c.cpus + "; kext-response " + c.cpus;
        const std::set<std::string> names{"decision-worker", "kext-request", "kext-response"};
        // Waited for, since the threads may set their CPUs after enable returns.
        EXPECT_TRUE(proc::waitFor([&] { return namedThreadCpus(names) == want; }, 30)) << namedThreadCpus(names);
        // Still deciding.
        push({launch(60, 61, apps + "/D")});
        ASSERT_TRUE(fake->waitFor([&] { return answersByCookie().count(61) == 1; }, 30));
        controller->disableAppProtection();
    }
    // The thread that enabled stays where it was.
    EXPECT_EQ(allowedCpus("/proc/thread-self/status"), everywhere);
}

TEST_F(ControllerTest, CodesignRunsOncePerPathPerEnable)
{
    // One worker: two workers missing the cache at once may both run the
    // tool for one path (the later result replaces the earlier).
    putInt("NumWorkerThreads", 1);
    auto checker = std::make_unique<coretest::CountingChecker>(std::set<std::string>{});
    coretest::CountingChecker* counts = checker.get();
    start(std::move(checker));
    // The flag is on, so unknown launches run the checker.
    ASSERT_TRUE(m_config->getAppleSignedAppsFlag());
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(2));
    controller->enableAppProtection();
    push({launch(1, 1, apps + "/U"), launch(2, 2, apps + "/U")});
    ASSERT_TRUE(fake->waitFor([&] { return answersByCookie().size() == 2; }, 30));
    // Two launches of U run the checker once: the second found the first result cached.
    EXPECT_EQ(1, counts->runs(apps + "/U"));
    controller->disableAppProtection();
    controller->enableAppProtection();
    push({launch(3, 3, apps + "/U")});
    ASSERT_TRUE(fake->waitFor([&] { return answersByCookie().size() == 3; }, 30));
    // After disable and enable, U's launch runs the checker again.
    EXPECT_EQ(2, counts->runs(apps + "/U"));
}

// The flag starts on; after start with the default checker (second argument false) the controller
// has turned it off.
TEST_F(ControllerTest, WithoutCodesignAppleSignedAppsIsSwitchedOff)
{
    ASSERT_TRUE(m_config->getAppleSignedAppsFlag());
    start();
    EXPECT_FALSE(m_config->getAppleSignedAppsFlag());
}

TEST_F(ControllerTest, TenThousandLaunchesFromThreeSendersGetOneAnswerEach)
{
    start();
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(2));
    controller->enableAppProtection();
    struct Kind {
        std::string path;
        std::pair<int, int> answer;
    };
    // cookie % 4 picks the program and its expected answer.
    const Kind kinds[] = {{apps + "/R", {1, 3}}, {apps + "/D", {2, 7}}, {"/usr/bin/true", {1, 1}}, {apps + "/U", {2, 2}}};
    // 3 × 3334 = 10002 requests.
    constexpr int kPerSender = 3334;
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s) {
        senders.emplace_back([&, s] {
            // Datagrams of 1 to 10 records.
            std::vector<ScanRequest> batch;
            size_t batches = 0;
            for (int i = 0; i < kPerSender; ++i) {
                // Sender s uses cookies s × 3334 + 1 to (s + 1) × 3334, so no cookie repeats.
                const int cookie = s * kPerSender + i + 1;
                batch.push_back(launch(cookie, cookie, kinds[cookie % 4].path));
                // Batch k is pushed once it holds 1 + k % 10 records, giving sizes 1 to 10 in
                // turn.
                if (batch.size() == 1 + batches % 10) {
                    push(batch);
                    batch.clear();
                    ++batches;
                }
            }
            // The records left over after the last full batch.
            if (!batch.empty())
                push(batch);
        });
    }
    for (std::thread& t : senders)
        t.join();
    const size_t total = 3 * kPerSender;
    const bool all = fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_RESPONSE) >= total; }, 120);
    ASSERT_TRUE(all) << fake->count(kctl::KEXT_OPT_RESPONSE) << " answers, " << fake->passes() << " passes";
    // A short wait after the count is reached, so a late second answer to a cookie would still be
    // counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto answers = answersByCookie();
    ASSERT_EQ(total, answers.size());
    for (const auto& [cookie, got] : answers) {
        ASSERT_EQ(1u, got.size()) << "cookie " << cookie;
        ASSERT_EQ(kinds[cookie % 4].answer, got[0]) << "cookie " << cookie;
    }
    controller->disableAppProtection();
}

TEST_F(ControllerTest, RequestsReachingSleepingThreadsAreAnsweredWithoutWaitingForThePoll)
{
    // Each round finds every worker and the response thread asleep and
    // hands them one receive of 1 to 10 records. The poll (600 s) outlasts
    // each round's 30 s wait many times over: a lost wake-up leaves its
    // round unanswered through the wait instead of being saved by the poll.
    putInt("ThreadPollInterval", 600);
    start();
    ASSERT_EQ(AppProtection::SUCCESS, m_config->setUnknownAppAction(2));
    controller->enableAppProtection();
    int cookie = 0;
    for (int round = 0; round < 60; ++round) {
        std::vector<ScanRequest> batch;
        // Round r sends r % 10 + 1 records; cookies are consecutive, so after pushing, cookie
        // equals the total answers wanted.
        for (int i = 0; i <= round % 10; ++i) {
            ++cookie;
            // Odd cookies launch R, expected (1, 3); even ones launch D, expected (2, 7).
            batch.push_back(launch(cookie, cookie, apps + (cookie % 2 ? "/R" : "/D")));
        }
        push(batch);
        const size_t want = static_cast<size_t>(cookie);
        ASSERT_TRUE(fake->waitFor([&] { return fake->count(kctl::KEXT_OPT_RESPONSE) >= want; }, 30))
            << "round " << round << ": " << fake->count(kctl::KEXT_OPT_RESPONSE) << " of " << want << " answers";
    }
    const auto answers = answersByCookie();
    ASSERT_EQ(static_cast<size_t>(cookie), answers.size());
    for (const auto& [c, got] : answers) {
        ASSERT_EQ(1u, got.size()) << "cookie " << c;
        EXPECT_EQ(c % 2 ? std::make_pair(1, 3) : std::make_pair(2, 7), got[0]) << "cookie " << c;
    }
    controller->disableAppProtection();
}

TEST_F(ControllerTest, PersistsOfOneProfileNeverOverlap)
{
    start();
    // Each persist writes a temporary file beside the profile and renames it
    // over the profile: overlapping persists show as a second temporary
    // file made before the first was renamed or removed.
    const std::string profile = "profile.data";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads, each 25 rounds of add, persist, delete, persist, on the same rule.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                BasicAppRecord rule;
                rule.setAppGroup(apps + "/U");
                rule.setAppPath(apps + "/U");
                rule.setEnabled(true);
                // Another thread may have added the same rule first, so the result is not checked.
                controller->addProfileRule(rule);
                controller->persistProfile();
                controller->deleteProfileRule(rule);
                controller->persistProfile();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // After every delete, so the last file written holds only the three rules made at start.
    controller->persistProfile();
    int open = 0, most = 0, replaced = 0;
    alignas(inotify_event) char events[64 * 1024];
    // The watch is non-blocking, so read fails once the queue is empty and the loop ends.
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(at);
            // Each event is a header followed by len bytes of name.
            at += sizeof(inotify_event) + e->len;
            const std::string name = e->len != 0 ? e->name : "";
            EXPECT_EQ(0u, e->mask & IN_Q_OVERFLOW) << "events were lost";
            // A rename onto the profile ends a temporary file, as does any event other than a
            // create on a temporary name.
            if (name == profile && (e->mask & IN_MOVED_TO) != 0) {
                --open;
                ++replaced;
            } else if (name.rfind(profile + ".", 0) == 0) {
                open += (e->mask & IN_CREATE) != 0 ? 1 : -1;
            }
            most = std::max(most, open);
        }
    }
    close(watch);
    // Exactly one temporary file at a time: persists ran one after another.
    EXPECT_EQ(1, most) << "temporary files at once";
    // At least two persists replaced the profile.
    EXPECT_GE(replaced, 2);
    // What was written last loads, and holds the three rules made at start.
    AppProtection::ProfileDataController check;
    check.loadProfile(dir / "profile.data");
    EXPECT_EQ(3u, check.getAllProfileRules(false).size());
}

TEST_F(ControllerTest, AgentWrapperFailureIsTracedNotThrown)
{
    start();
    // The next wrapper fails; the call must not throw and no wrapper is counted.
    fakeservices::failNextAgentWrapper();
    EXPECT_NO_THROW(controller->createAppHVOMAgentWrapper());
    EXPECT_EQ(0, fakeservices::calls().agentWrappers);
    controller->createAppHVOMAgentWrapper();
    controller->createAppHVOMAgentWrapper();
    // The second call made no new wrapper while one existed.
    EXPECT_EQ(1, fakeservices::calls().agentWrappers);
    controller->releaseAppHVOMAgentWrapper();
    EXPECT_EQ(1, fakeservices::calls().agentWrappersReleased);
}

TEST_F(ControllerTest, ShutdownAfterAFailedStartStillPersistsTheProfile)
{
    struct Case {
        const char* name;
        int option; // 0: the open fails
    };
    const Case cases[] = {
        {"kernel link refused", 0},
        {"hooking refused", kctl::KEXT_OPT_START_HOOKING},
    };
    const std::string profile = dir / "profile.data";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseController();
        // On, so run() tries to enable and meets the refused step.
        m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(true));
        start();
        const std::string event = c.option == 0 ? "open" : "option " + std::to_string(c.option);
        // A rule edited while the daemon starts, just before the step that
        // fails: only the shutdown's persist can write it.
        AppProtection::AppProtError edited = AppProtection::UNEXPECTED_EXCEPTION;
        // Runs just before the refused step, so the rule is added during start-up.
        fake->beforeEvent(event, [&] {
            BasicAppRecord rule;
            rule.setAppGroup(apps + "/U");
            rule.setAppPath(apps + "/U");
            rule.setEnabled(true);
            edited = controller->addProfileRule(rule);
        });
        if (c.option == 0)
            fake->failOpen(true);
        else
            fake->failOption(c.option, EINVAL);
        // run() returns 0 though the start failed.
        EXPECT_EQ(0, controller->run());
        EXPECT_EQ(AppProtection::SUCCESS, edited);
        AppProtection::ProfileDataController check;
        check.loadProfile(profile);
        std::set<std::string> paths;
        for (const BasicAppRecord& r : check.getAllProfileRules(false))
            paths.insert(r.getAppPath());
        // U is among the rules, so the shutdown wrote the profile.
        EXPECT_EQ((std::set<std::string>{apps + "/R", apps + "/D", apps + "/M", apps + "/U"}), paths);
        EXPECT_FALSE(std::filesystem::exists(dir / ".AppProtPid"));
        // Restores the preference and the profile the next case starts from.
        m_store->put(kDomain, "EnableAppProtection", PrefBoolean::get(false));
        daemontest::makeProfile(profile, {Rule{apps + "/R", true, BasicAppRecord::NW_ACTION_CUSTOM},
                                          Rule{apps + "/D", false, BasicAppRecord::NW_ACTION_BLOCK_ALL},
                                          Rule{apps + "/M", true, BasicAppRecord::NW_ACTION_ALLOW_ALL}});
    }
}

} // namespace
