// Launch and connection decisions: the profile's answer turned into allow,
// deny or ask, with the network action the kernel extension receives.
#include <exception>

#include "AppProtectionController.h"
#include "AppRecordPayload.h"
#include "ConfigController.h"
#include "DependentGenerator.h"
#include "DetailedAppRecord.h"
#include "PathPrefix.h"
#include "TraceLevels.h"

#define CTRL_TRACE(threshold, ...) WARD_TRACE(appControlFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

using boost::logic::indeterminate;
using boost::logic::tribool;

// A tribool tests true only when it is true, and its negation tests true only when it is false, so
// an indeterminate decision fails both tests and reads "ask".
const char* decisionText(tribool decision)
{
    return decision ? "allow" : (!decision ? "deny" : "ask");
}

/// The network action of an unknown application or a disabled rule.
kctl::NetworkAction networkActionFor(tribool decision)
{
    // Uses the same three-way test as decisionText: true gives allow, false gives block, and
    // indeterminate leaves the action unsettled for the kernel.
    return decision ? kctl::NETWORK_ALLOW : (!decision ? kctl::NETWORK_BLOCK : kctl::NETWORK_UNSETTLED);
}

// A rule's network action goes to the kernel as it stands.
static_assert(int(BasicAppRecord::NW_ACTION_ALLOW_ALL) == kctl::NETWORK_ALLOW, "allow-all is the wire's allow");
static_assert(int(BasicAppRecord::NW_ACTION_BLOCK_ALL) == kctl::NETWORK_BLOCK, "block-all is the wire's block");
static_assert(int(BasicAppRecord::NW_ACTION_CUSTOM) == kctl::NETWORK_CUSTOM, "custom is the wire's custom");

/// The network action of a modified application: from its rule and the
/// unknown-application preference, whatever the launch decision was.
kctl::NetworkAction modifiedNetworkAction(const BasicAppRecord& record, ConfigController& config)
{
    // Only block-all is settled without the preference; allow-all becomes allow only when unknown
    // applications are allowed. For example, allow-all with the preference set to ask, or any
    // custom rule, gives unsettled.
    if (record.getNwAction() == BasicAppRecord::NW_ACTION_BLOCK_ALL)
        return kctl::NETWORK_BLOCK;
    if (record.getNwAction() == BasicAppRecord::NW_ACTION_ALLOW_ALL && config.getUnknownAppAction() == UNKNOWN_APP_ALLOW)
        return kctl::NETWORK_ALLOW;
    return kctl::NETWORK_UNSETTLED;
}

/// The profile's answer for a program whose fingerprint could not be had:
/// one changed since its request came, or one too large to read, is an
/// unknown program. One still to be read leaves the decision (nothing was
/// reported or cached yet) to be taken again once it is read.
ProfileDataController::SearchReturnValue unknownFor(const FingerprintUnavailable& file, BasicAppRecord& record)
{
    // Rethrowing the same object leaves record untouched, and both request handlers pass it on
    // past their catch-alls to their own caller.
    if (file.reason == FingerprintUnavailable::NotRead)
        throw file;
    CTRL_TRACE(0, L"AppProtectionController - %s %s: taken as an unknown application\n", file.path.c_str(),
               file.reason == FingerprintUnavailable::Changed ? "changed since its request came"
                                                               : "is larger than the fingerprint limit");
    // Whatever the lookup may have put in the record is replaced by a default record before the
    // caller builds its report from it.
    record = BasicAppRecord();
    return ProfileDataController::UNKNOWN_APP;
}

} // namespace

// The checks run in a fixed order and the first one that holds allows: Apple-signed (when
// enabled), under a special folder, not a Mach-O executable. Only a Mach-O executable outside all
// of these reaches the unknown-application preference, so an ask preference gives indeterminate
// only for such a program.
tribool AppProtectionController::handleUnknownAppRequest(std::string& path, BasicAppRecord&, Operation)
{
    // The configuration flag is tested first, so a signature is checked only when Apple-signed
    // programs are to be let through.
    if (m_config.getAppleSignedAppsFlag() && checkAppleBinary(path)) {
        CTRL_TRACE(1, L"AppProtectionController::handleUnknownAppRequest - %s is Apple signed\n", path.c_str());
        return true;
    }
    for (const std::string& folder : m_config.getSpecialFolderList()) {
        // Each listed folder is tried as a prefix in list order; an empty list skips this step.
        if (startsWithEntry(path, folder)) {
            CTRL_TRACE(1, L"AppProtectionController::handleUnknownAppRequest - %s is in special folder %s\n",
                       path.c_str(), folder.c_str());
            return true;
        }
    }
    // A file that is not a Mach-O executable is allowed without looking at the preference.
    if (!m_generator.isFileMachOExecutable(path)) {
        CTRL_TRACE(1, L"AppProtectionController::handleUnknownAppRequest - %s is not a Mach-O executable\n",
                   path.c_str());
        return true;
    }
    const int action = m_config.getUnknownAppAction();
    CTRL_TRACE(1, L"AppProtectionController::handleUnknownAppRequest - UnknownAppAction %d for %s\n", action,
               path.c_str());
    switch (action) {
    case UNKNOWN_APP_ALLOW:
        return true;
    case UNKNOWN_APP_ASK:
        return indeterminate;
    // Any value other than allow or ask, the deny setting included, denies.
    default:
        return false;
    }
}

tribool AppProtectionController::handleModifiedAppExecution(std::string& path, BasicAppRecord& record)
{
    // A modified program whose rule forbids execution is denied at once; otherwise the rule's
    // earlier grant is not reused, and the program goes through the unknown-program checks.
    if (!record.getExecAllowed())
        return false;
    return handleUnknownAppRequest(path, record, EXEC_ACTION);
}

tribool AppProtectionController::handleModifiedAppNwAccess(std::string& path, BasicAppRecord& record,
                                                           Operation operation, sockaddr_in& peer,
                                                           NWProtocol protocol)
{
    // Block-all denies before any custom rule is looked at.
    if (record.getNwAction() == BasicAppRecord::NW_ACTION_BLOCK_ALL)
        return false;
    // The action starts as block, so unless the match sets it to allow, a matching custom rule
    // denies. An allowing match, or no match, goes on to the unknown-program checks.
    actions action = ACTION_BLOCK;
    if (DetailedAppRecord(record).customRuleMatch(peer, operation, protocol, action) && action != ACTION_ALLOW)
        return false;
    return handleUnknownAppRequest(path, record, operation);
}

bool AppProtectionController::checkAppleBinary(std::string& path)
{
    // Short-circuits: without codesign available, no signature check runs and the answer is false.
    return m_codesignAvailable && m_processHelper.isAppleSigned(path);
}

void AppProtectionController::updateNetworkActionForPid(std::string path, int pid, bool allow)
{
    m_processHelper.updateNetworkAction(path, pid, allow);
}

// Never throws: an exited process with no uid and a failing lookup both give kUnknownProvoker, so
// the line is counted neither as the daemon's own nor as root's.
uint32_t AppProtectionController::provokerOf(int pid) noexcept
{
    try {
        return m_processHelper.realUidOfPid(pid).value_or(kUnknownProvoker);
    } catch (...) {
        return kUnknownProvoker;
    }
}

void AppProtectionController::reportDecision(AppProtReport& report, tribool decision, const ScanRequest& request)
{
    // The report carries the action whether or not a reporter is set; only the hand-off is skipped
    // when there is none.
    report.setAction(decision);
    if (m_reporter == nullptr)
        return;
    // A grant is only traced, never logged: its user is not looked up.
    m_reporter->handleReport(report, true, decision ? Provoker() : Provoker(provokerOf(request.pid)));
}

// Starts from deny, and turns to allow when anything other than a fingerprint still to be read
// throws. Returns true or false for the caller to answer, or indeterminate once the alert sink has
// taken the request. A fingerprint still to be read leaves by exception, with nothing reported or
// cached.
tribool AppProtectionController::handleAppExecutionRequest(ScanRequest& request)
{
    tribool decision(false);
    std::string path = requestPath(request);
    bool alertSent = false;
    try {
        BasicAppRecord record;
        ProfileDataController::SearchReturnValue code;
        {
            // The shared lock covers only the profile lookup; the report, the pid cache and the
            // alert all happen after it is released.
            ward::SharedLockGuard lock(m_profileLock);
            // A missing profile throws an AppProtException, which the outer catch turns into an
            // allow.
            if (!m_profile)
                throw AppProtException("No profile loaded", UNEXPECTED_EXCEPTION);
            try {
                code = m_profile->allowApplicationLaunch(path, record);
            } catch (const FingerprintUnavailable& file) {
                // A fingerprint that could not be had becomes UNKNOWN_APP with a default record,
                // or is rethrown when it is still to be read.
                code = unknownFor(file, record);
            }
        }
        AppProtReport report(path, record, EXEC_ACTION, code);
        switch (code) {
        case ProfileDataController::APP_ALLOWED:
            decision = true;
            // The static asserts above make the rule's network action equal to the wire value, so
            // it is passed on as it stands.
            request.networkAction = record.getNwAction();
            break;
        case ProfileDataController::APP_DENIED:
            decision = false;
            break;
        case ProfileDataController::APP_MODIFIED:
            decision = handleModifiedAppExecution(path, record);
            // The network action comes from the rule and the preference even when the launch was
            // denied or is waiting for the user.
            request.networkAction = modifiedNetworkAction(record, m_config);
            break;
        case ProfileDataController::UNKNOWN_APP:
            decision = handleUnknownAppRequest(path, record, EXEC_ACTION);
            // For an unknown program the record takes the path as its group and is set into the
            // report again, and the path becomes the report's app name.
            record.setAppGroup(path);
            report.setBasicAppRecord(record);
            report.setAppName(path);
            request.networkAction = networkActionFor(decision);
            break;
        case ProfileDataController::DISABLED_RULE:
            // A disabled rule is judged as an unknown program, but the report keeps the rule's
            // record and name.
            decision = handleUnknownAppRequest(path, record, EXEC_ACTION);
            request.networkAction = networkActionFor(decision);
            break;
        }
        // Nobody to ask: denied.
        if (indeterminate(decision) && m_alerts == nullptr)
            decision = false;
        CTRL_TRACE(0, L"AppProtectionController::handleAppExecutionRequest - %s: code %d, %s, networkAction %d\n",
                   path.c_str(), code, decisionText(decision), request.networkAction);
        reportDecision(report, decision, request);
        if (decision) {
            // Only allowed and pending launches are cached by pid; a denied launch leaves no
            // entry.
            m_processHelper.addProcessPid(path, request.pid);
        } else if (indeterminate(decision)) {
            // Cached first: the user's answer then updates this entry.
            m_processHelper.addProcessPid(path, request.pid);
            // The flag is set before the call, so an exception from sendAlert still leads to the
            // indeterminate return rather than the fallback allow.
            alertSent = true;
            m_alerts->sendAlert(request);
        }
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::handleAppExecutionRequest - %s: %s. Allowing\n", path.c_str(),
                   e.getExceptionMsg().c_str());
        // A decision that fails, for instance because no profile is loaded, lets the launch
        // through.
        decision = true;
    } catch (const FingerprintUnavailable&) {
        // This catch must stay before catch (...), which would otherwise turn a fingerprint still
        // to be read into an allow.
        throw; // decided once read
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::handleAppExecutionRequest - %s: unknown exception. Allowing\n",
                   path.c_str());
        decision = true;
    }
    // The alert manager answers what it took; a second answer would be one
    // too many.
    return alertSent ? tribool(indeterminate) : decision;
}

tribool AppProtectionController::handleNetworkAccessRequest(ScanRequest& request)
{
    std::string name;
    try {
        // The process name comes from the pid cache. A pid missing from it is allowed outright
        // with an allow network action, and nothing is reported.
        name = m_processHelper.getNameFromPid(request.pid);
    } catch (const AppProtException&) {
        CTRL_TRACE(0, L"AppProtectionController::handleNetworkAccessRequest - pid %d not in cache. Allowing\n",
                   request.pid);
        request.networkAction = kctl::NETWORK_ALLOW;
        return true;
    }
    for (const std::string& exclusion : m_config.getExclusionsList()) {
        // Names matching an exclusion by prefix are allowed before the profile is consulted, and
        // nothing is reported for them.
        if (startsWithEntry(name, exclusion)) {
            CTRL_TRACE(0, L"AppProtectionController::handleNetworkAccessRequest - %s is excluded. Allowing\n",
                       name.c_str());
            request.networkAction = kctl::NETWORK_ALLOW;
            return true;
        }
    }
    tribool decision(false);
    try {
        BasicAppRecord record;
        // A local copy is needed because the profile lookup and the custom-rule match take the
        // address by non-const reference.
        sockaddr_in peer = request.peerAddress;
        // The kernel's request type and protocol numbers are cast straight to the daemon's enums.
        const Operation operation = static_cast<Operation>(request.requestType);
        const NWProtocol protocol = static_cast<NWProtocol>(request.protocol);
        ProfileDataController::SearchReturnValue code;
        {
            ward::SharedLockGuard lock(m_profileLock);
            if (!m_profile)
                throw AppProtException("No profile loaded", UNEXPECTED_EXCEPTION);
            try {
                code = m_profile->allowNetworkAccess(name, peer, operation, protocol, record);
            } catch (const FingerprintUnavailable& file) {
                code = unknownFor(file, record);
            }
        }
        AppProtReport report(name, record, operation, code, peer, protocol);
        switch (code) {
        case ProfileDataController::APP_ALLOWED:
            decision = true;
            // An allowed connection is settled at the kernel only under allow-all; under a custom
            // rule the decision is allow but the network action stays unsettled.
            request.networkAction = record.getNwAction() == BasicAppRecord::NW_ACTION_ALLOW_ALL
                                        ? kctl::NETWORK_ALLOW
                                        : kctl::NETWORK_UNSETTLED;
            break;
        case ProfileDataController::APP_DENIED:
            decision = false;
            // This mirrors the allowed case: only block-all settles a block, and a denied
            // connection under any other rule stays unsettled.
            request.networkAction = record.getNwAction() == BasicAppRecord::NW_ACTION_BLOCK_ALL
                                        ? kctl::NETWORK_BLOCK
                                        : kctl::NETWORK_UNSETTLED;
            break;
        case ProfileDataController::APP_MODIFIED:
            // The connection is judged by block-all, then by custom rules, then by the
            // unknown-program checks; the network action follows the rule and the preference, not
            // this decision.
            decision = handleModifiedAppNwAccess(name, record, operation, peer, protocol);
            request.networkAction = modifiedNetworkAction(record, m_config);
            break;
        case ProfileDataController::UNKNOWN_APP:
            decision = handleUnknownAppRequest(name, record, operation);
            record.setAppGroup(name);
            report.setBasicAppRecord(record);
            report.setAppName(name);
            request.networkAction = networkActionFor(decision);
            break;
        case ProfileDataController::DISABLED_RULE:
            decision = handleUnknownAppRequest(name, record, operation);
            request.networkAction = networkActionFor(decision);
            break;
        }
        // A connection never waits for the user: the answer the process got
        // at its launch stands in (deny when it has none).
        if (indeterminate(decision))
            decision = m_processHelper.getNetworkActionFromPid(request.pid);
        CTRL_TRACE(0,
                   L"AppProtectionController::handleNetworkAccessRequest - %s (pid %d, type %d): code %d, %s, "
                   L"networkAction %d\n",
                   name.c_str(), request.pid, request.requestType, code, decisionText(decision),
                   request.networkAction);
        // Unlike a launch, a connection is only reported here: nothing is cached and no alert is
        // sent.
        reportDecision(report, decision, request);
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::handleNetworkAccessRequest - %s: %s. Allowing\n", name.c_str(),
                   e.getExceptionMsg().c_str());
        // As with launches, a failing decision allows the connection; request.networkAction keeps
        // whatever it held when the throw happened.
        decision = true;
    } catch (const FingerprintUnavailable&) {
        throw; // decided once read
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::handleNetworkAccessRequest - %s: unknown exception. Allowing\n",
                   name.c_str());
        decision = true;
    }
    return decision;
}

} // namespace AppProtection
