// Rule operations for the services (commands, alert answers, console
// policies) and the reaction to preference changes.
#include <exception>
#include <string>

#include "AppProtectionController.h"
#include "ConfigController.h"
#include "TraceLevels.h"

// Traces under the control-flow component's level.
#define CTRL_TRACE(threshold, ...) WARD_TRACE(appControlFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

// The shared profile lock is held across the edit and the kernel-cache purge. Exceptions become
// error codes, and the method name labels every trace line.
AppProtError AppProtectionController::editProfile(EditKind kind, const char* method,
                                                  const std::function<AppProtError(ProfileDataController&)>& edit)
{
    AppProtError result = SUCCESS;
    try {
        ward::SharedLockGuard lock(m_profileLock);
        if (!m_profile)
            throw AppProtException("No profile loaded", UNEXPECTED_EXCEPTION);
        // A profile error code still leads to the purge below, since part of the edit may have
        // been applied.
        result = storedEdit(method, edit);
        // Whatever the profile answered: the kernel must not keep decisions
        // made under the old rules.
        if (kind != EditKind::Breakdown)
            purgeKextCache();
    } catch (const AppProtException& e) {
        CTRL_TRACE(0, L"AppProtectionController::%s - Exception: %s\n", method, e.getExceptionMsg().c_str());
        // An AppProtException's own code becomes the answer.
        result = e.getExceptionId();
    } catch (const std::exception& e) {
        CTRL_TRACE(0, L"AppProtectionController::%s - Exception: %s\n", method, e.what());
        result = UNEXPECTED_EXCEPTION;
    } catch (...) {
        CTRL_TRACE(0, L"AppProtectionController::%s - Unknown exception\n", method);
        result = UNEXPECTED_EXCEPTION;
    }
    CTRL_TRACE(1, L"AppProtectionController::%s - returning %d\n", method, static_cast<int>(result));
    return result;
}

// Callers must hold m_profileLock and have checked that m_profile is set.
AppProtError AppProtectionController::storedEdit(const char* method,
                                                 const std::function<AppProtError(ProfileDataController&)>& edit)
{
    // One edit at a time, written before it is answered: the answer then
    // means stored.
    ward::LockGuard persisting(m_persistMutex);
    const std::string path = m_config.getProfilePath();
    // The file lock covers the check, the edit and the store. If the file does not match, the edit
    // never runs.
    ProfileFileLock fileLock(*m_profile, path, method);
    if (!matchFileLocked(path, method))
        return UNEXPECTED_EXCEPTION;
    // What a throwing edit changed is stored or undone too before the
    // exception goes on.
    AppProtError result = UNEXPECTED_EXCEPTION;
    try {
        // A throwing edit is still stored or undone before the exception propagates, and that
        // outcome is not reported.
        result = edit(*m_profile);
    } catch (...) {
        storeOrUndoLocked(path, method);
        throw;
    }
    if (storeOrUndoLocked(path, method))
        return result;
    // Example: an edit returning SUCCESS whose write fails yields UNEXPECTED_EXCEPTION, while an
    // edit that returned its own error keeps that code.
    return result == SUCCESS ? UNEXPECTED_EXCEPTION : result;
}

bool AppProtectionController::storeOrUndoLocked(const std::string& path, const char* method)
{
    // Persisting succeeded, so the in-memory edit stands.
    if (m_profile->persistProfile(path))
        return true;
    // The file still holds the profile as it was before the edit.
    CTRL_TRACE(0, L"AppProtectionController::%s - Could not write %s. Edit undone\n", method, path.c_str());
    // The reload throws away the in-memory edit. If it also fails, the edit stays in memory, yet
    // false is still returned.
    if (!m_profile->reloadProfile(path))
        CTRL_TRACE(0, L"AppProtectionController::%s - Could not read %s back\n", method, path.c_str());
    return false;
}

// The reach filter goes to the profile unchanged.
AppProtError AppProtectionController::addProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach)
{
    return editProfile(EditKind::Add, "addProfileRule",
                       [&rule, &reach](ProfileDataController& p) { return p.addAppToProfile(rule, reach); });
}

AppProtError AppProtectionController::updateProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach)
{
    return editProfile(EditKind::Update, "updateProfileRule",
                       [&rule, &reach](ProfileDataController& p) { return p.updateRuleForApp(rule, reach); });
}

AppProtError AppProtectionController::deleteProfileRule(BasicAppRecord& rule, const ProfileDataController::ReachFilter& reach)
{
    return editProfile(EditKind::Delete, "deleteProfileRule",
                       [&rule, &reach](ProfileDataController& p) { return p.deleteAppFromProfile(rule, reach); });
}

// The group is taken by value, and the lambda refers to this copy, which lives until editProfile
// returns.
AppProtError AppProtectionController::breakdownAppGroupofApp(std::string group)
{
    return editProfile(EditKind::Breakdown, "breakdownAppGroupofApp",
                       [&group](ProfileDataController& p) { return p.breakdownAppGroupofApp(group); });
}

// Unlike the edits, a missing profile throws here instead of returning an error code.
std::list<BasicAppRecord> AppProtectionController::getAllProfileRules(bool perGroup)
{
    ward::SharedLockGuard lock(m_profileLock);
    if (!m_profile)
        throw AppProtException("No profile loaded", UNEXPECTED_EXCEPTION);
    return m_profile->getAllProfileRules(perGroup);
}

// A missing profile throws, and a failed store returns false. No kernel cache purge follows,
// unlike editProfile.
bool AppProtectionController::loadModifiedProfile(std::list<BasicAppRecord> rules)
{
    ward::SharedLockGuard lock(m_profileLock);
    if (!m_profile)
        throw AppProtException("No profile loaded", UNEXPECTED_EXCEPTION);
    return storedEdit("loadModifiedProfile", [&rules](ProfileDataController& p) {
               p.syncUpProfile(rules);
               return SUCCESS;
           }) == SUCCESS;
}

// Failures are traced and swallowed, so edits and preference changes proceed either way.
void AppProtectionController::purgeKextCache()
{
    CTRL_TRACE(2, L"AppProtectionController::purgeKextCache - Purging\n");
    try {
        m_kextInterface.purgeKextCache();
    } catch (...) {
        // The cache only speeds the kernel side up; with the link down there
        // is none to purge.
        CTRL_TRACE(2, L"AppProtectionController::purgeKextCache - Not purged\n");
    }
}

void AppProtectionController::pushExclusions()
{
    // Nothing is pushed while protection is Off.
    if (m_protectionStatus != ProtectionStatus::Off)
        m_kextInterface.pushExclusions();
}

// Disabling runs on the calling thread, while enabling runs on a helper thread whose failures are
// only traced.
void AppProtectionController::preferencesCallBack()
{
    const bool wanted = m_config.getEnableAppProtection();
    if (m_protectionStatus != ProtectionStatus::Off && !wanted) {
        disableAppProtection();
    } else if (m_protectionStatus == ProtectionStatus::Off && wanted) {
        startHelperThread([this] {
            try {
                enableAppProtection();
            } catch (const AppProtException& e) {
                CTRL_TRACE(0, L"AppProtectionController::preferencesCallBack - Enable failed: %s\n",
                           e.getExceptionMsg().c_str());
            } catch (...) {
                CTRL_TRACE(0, L"AppProtectionController::preferencesCallBack - Enable failed\n");
            }
        });
    }
    {
        // Decisions follow the fallback the preferences hold now, not the
        // one read when the profile was loaded.
        ward::SharedLockGuard lock(m_profileLock);
        // The fallback is applied whether or not protection changed state.
        if (m_profile)
            m_profile->setCustomNwFallbackAction(
                static_cast<BasicAppRecord::NetworkAction>(m_config.getCustomNwFallbackOption()));
    }
    // Purged on every preference change, so cached kernel decisions follow the new fallback.
    purgeKextCache();
}

} // namespace AppProtection
