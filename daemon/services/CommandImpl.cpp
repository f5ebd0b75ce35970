/*
 * Serves the panes' requests arriving through the command broker and handles replies to the
 * daemon's own notifications and alerts. handleCommand first refuses policy-changing commands from
 * senders that are not administrators. It then dispatches by id to a handler that reads the
 * payload, asks the AppProtectionController or ConfigController, and sends one reply through
 * sendReply. Any exception from a handler becomes a failure reply with both flags false, and
 * unserved ids get no reply. Rule results are filtered through callerReach so a sender learns
 * nothing about paths it could not reach itself, and handleCommandResponse routes alert answers to
 * the AlertManager.
 */
#include "CommandImpl.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <string>

#include <boost/archive/archive_exception.hpp>

#include "Administrators.h"
#include "AlertManager.h"
#include "AppProtCommands.h"
#include "AppProtectionController.h"
#include "AppRecordPayload.h"
#include "CallerAccess.h"
#include "ConfigController.h"
#include "VersionFile.h"
#include "ModuleIds.h"
#include "Preferences.h"
#include "Refusals.h"
#include "ReportRecords.h"
#include "ServiceText.h"
#include "TraceLevels.h"

#define CMD_TRACE(threshold, ...) WARD_TRACE(appCmdFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

namespace {

/// The about box's texts were formatted into 100 wide characters.
constexpr size_t kAboutTextLimit = 99;

HVO::HVOCommBroker& broker()
{
    // Looked up on each use; a missing broker throws, which inside a handler ends in
    // handleCommand's failure reply and inside sendFailureReply is caught and traced.
    HVO::HVOCommBroker* b = HVO::HVOCommBroker::getInstance(kHvoSocketPath);
    if (b == nullptr)
        throw HVO::HVOException("No command broker");
    return *b;
}

/// Reads the request's payload; a request whose payload the broker could
/// not read (or that has none) throws.
template <class T> void readPayload(HVO::CommandData& command, T& value)
{
    // Checked first so a request without a readable payload fails with an AppProtException before
    // anything is read into value.
    if (!HVO::PayloadAccess::hasInput(command))
        throw AppProtException("The request's payload cannot be read", UNEXPECTED_EXCEPTION);
    command.getCustomData(value);
}

/// The reply: the request's header, both flags true, `payload` inside.
template <class T> void sendReply(HVO::CommandData& command, T& payload)
{
    HVO::CommandResult result;
    result.setBasicCommandData(command);
    result.setCommandCompleted(true);
    result.setCommandStatus(true);
    result.setCustomData(payload);
    broker().sendCommandResponse(result);
    CMD_TRACE(1, L"CommandImpl::handleCommand - Replied to command %d\n", command.getCommandId());
}

std::wstring aboutText(std::wstring text)
{
    // A 120-character text keeps its first 99 characters, and shorter ones pass unchanged.
    if (text.size() > kAboutTextLimit)
        text.resize(kAboutTextLimit);
    return text;
}

/// Runs `edit` on each record of the request, in order; the reply holds
/// one code per record. The edit sees only what the sender could reach
/// itself: a group it could not is missing, so that the answer tells
/// nothing about what is there.
void editRules(HVO::CommandData& command,
               const std::function<AppProtError(BasicAppRecord&, const ProfileDataController::ReachFilter&)>& edit)
{
    std::vector<BasicAppRecord> records;
    readPayload(command, records);
    const HVO::SenderCredentials& sender = command.getSender();
    // Answers true only for Reachable, with folders also opened for reading; Missing counts as
    // unreachable like Denied. sender is captured by reference, which holds because every edit
    // finishes before editRules returns.
    const ProfileDataController::ReachFilter reach = [&sender](const std::vector<std::string>& paths) {
        std::vector<bool> allowed;
        allowed.reserve(paths.size());
        for (Reach r : callerReach(sender, paths, true))
            allowed.push_back(r == Reach::Reachable);
        return allowed;
    };
    std::vector<AppProtError> results;
    // Results stay in request order, one per record, so they match the records by position.
    results.reserve(records.size());
    for (BasicAppRecord& record : records)
        results.push_back(edit(record, reach));
    sendReply(command, results);
}

/// Leaves out the rules whose program the sender could not stat; one it
/// could look for and not find stays.
void keepReachable(const HVO::SenderCredentials& sender, std::list<BasicAppRecord>& rules)
{
    std::vector<std::string> paths;
    paths.reserve(rules.size());
    for (const BasicAppRecord& rule : rules)
        paths.push_back(rule.getAppPath());
    // Folders are not opened here, so a stat alone decides.
    const std::vector<Reach> reach = callerReach(sender, paths, false);
    size_t i = 0;
    // i advances on every step, erased or not, so reach[i] always belongs to the rule it points
    // to; only Denied rules are removed and Missing ones stay.
    for (auto it = rules.begin(); it != rules.end(); ++i)
        it = reach[i] == Reach::Denied ? rules.erase(it) : std::next(it);
}

/// The store's code; a list of narrow texts in the request.
void setList(HVO::CommandData& command, const std::function<int(std::vector<std::string>&)>& store)
{
    std::vector<std::string> list;
    readPayload(command, list);
    AppProtError result = static_cast<AppProtError>(store(list));
    sendReply(command, result);
}

/// The commands that change the rules, the preferences or the lists.
bool changesPolicy(int id)
{
    switch (id) {
    case APP_PROT_ADD_RULES:
    case APP_PROT_DELETE_RULE:
    case APP_PROT_MODIFY_RULE:
    case APP_PROT_SET_PREFS:
    case APP_PROT_SET_EXCLUSIONS:
    case APP_PROT_SET_SPECIAL_FOLDERS:
        return true;
    default:
        return false;
    }
}

/// Root or an administrator, as the hub saw the sender's socket.
bool mayChangePolicy(const HVO::CommandData& command)
{
    const HVO::SenderCredentials& s = command.getSender();
    // An unknown sender is never treated as an administrator.
    return s.known && HVO::isAdministrator(s.uid, s.gid, s.groups);
}

} // namespace

CommandImpl::CommandImpl(AppProtectionController& controller, AlertManager& alerts, ConfigController& config)
    : m_controller(controller), m_alerts(alerts), m_config(config)
{
    CMD_TRACE(4, L"CommandImpl::CommandImpl - Constructed\n");
}

CommandImpl::~CommandImpl()
{
    CMD_TRACE(4, L"CommandImpl::~CommandImpl - Destroyed\n");
}

bool CommandImpl::handleCommand(HVO::CommandData& command)
{
    const int id = command.getCommandId();
    CMD_TRACE(2, L"CommandImpl::handleCommand - Received command %d\n", id);
    // The check comes before the try, so a refused command runs no handler; its failure reply goes
    // out before the refusal is recorded.
    if (changesPolicy(id) && !mayChangePolicy(command)) {
        const HVO::SenderCredentials& s = command.getSender();
        CMD_TRACE(0, L"CommandImpl::handleCommand - Command %d refused: uid %ld is not an administrator\n", id,
                  s.known ? static_cast<long>(s.uid) : -1L);
        // No text says "not permitted" in the panes: the generic failure.
        sendFailureReply(command);
        m_refusals.record(id, s);
        return true;
    }
    try {
        switch (id) {
        case CMD_DASH_BOARD_REQUEST:
            handleDashBoard(command);
            break;
        case CMD_ABOUT_BOX_REQUEST:
            handleAboutBox(command);
            break;
        case APP_PROT_ADD_RULES:
            handleRuleAddition(command);
            break;
        case APP_PROT_DELETE_RULE:
            handleRuleDeletion(command);
            break;
        case APP_PROT_MODIFY_RULE:
            handleRuleModification(command);
            break;
        case APP_PROT_GET_RULES:
            handleGetRules(command, true);
            break;
        case APP_PROT_GET_PREFS:
            handleGetPrefs(command);
            break;
        case APP_PROT_SET_PREFS:
            handleSetPrefs(command);
            break;
        case APP_PROT_GET_EXCLUSIONS:
            handleGetExclusions(command);
            break;
        case APP_PROT_SET_EXCLUSIONS:
            handleSetExclusions(command);
            break;
        case APP_PROT_ALL_GET_RULES:
            handleGetRules(command, false);
            break;
        case APP_PROT_GET_SPECIAL_FOLDERS:
            handleGetSpecialFolders(command);
            break;
        case APP_PROT_SET_SPECIAL_FOLDERS:
            handleSetSpecialFolders(command);
            break;
        default:
            // 1010 and ids the daemon does not serve get no reply.
            CMD_TRACE(0, L"CommandImpl::handleCommand - Command %d not served\n", id);
            break;
        }
    } catch (const AppProtException& e) {
        // The three catches differ only in what they trace; all send the same failure reply.
        CMD_TRACE(0, L"CommandImpl::handleCommand - Command %d failed: %s\n", id, e.getExceptionMsg().c_str());
        sendFailureReply(command);
    } catch (const std::exception& e) {
        CMD_TRACE(0, L"CommandImpl::handleCommand - Command %d failed: %s\n", id, e.what());
        sendFailureReply(command);
    } catch (...) {
        CMD_TRACE(0, L"CommandImpl::handleCommand - Command %d failed: unknown exception\n", id);
        sendFailureReply(command);
    }
    // Always true, whether the command was served, refused, failed or not served.
    return true;
}

void CommandImpl::sendFailureReply(HVO::CommandData& command)
{
    // Exceptions are caught here because this runs inside handleCommand's catch blocks, where one
    // escaping would leave handleCommand.
    try {
        HVO::CommandResult result;
        result.setBasicCommandData(command);
        result.setCommandCompleted(false);
        result.setCommandStatus(false);
        broker().sendCommandResponse(result);
    } catch (const std::exception& e) {
        CMD_TRACE(0, L"CommandImpl::handleCommand - Failure reply to command %d not sent: %s\n",
                  command.getCommandId(), e.what());
    } catch (...) {
        CMD_TRACE(0, L"CommandImpl::handleCommand - Failure reply to command %d not sent\n", command.getCommandId());
    }
}

void CommandImpl::handleDashBoard(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleDashBoard - Received\n");
    DashBoardDispalyContents contents;
    // Disabled when the switch is off, enabled when it is on and protection is not Off, and at
    // risk when it is on but protection is Off.
    if (!m_controller.getEnableAppProtection()) {
        contents.setDisplayString(L"DISABLED_STRING");
        contents.setStatus(DASHBOARD_DISABLED);
    } else if (m_controller.getProtectionStatus() != ProtectionStatus::Off) {
        contents.setDisplayString(L"ENABLED_STRING");
        contents.setStatus(DASHBOARD_ENABLED);
    } else {
        contents.setDisplayString(L"RISK_STRING");
        contents.setStatus(DASHBOARD_RISK);
    }
    std::map<std::wstring, DashBoardDispalyContents> entries;
    entries[L"APPLICATION_PROTECTION_STATUS_KEY"] = contents;
    DashBoardData data;
    data.setHvkId(APP_PROTECTION_HVK_ID);
    data.setDashBoardDispalyData(entries);
    sendReply(command, data);
}

void CommandImpl::handleAboutBox(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleAboutBox - Received\n");
    const VersionFile file = readVersionFile();
    std::map<std::wstring, std::wstring> texts;
    // Version "10.7", patch "P1" and build "123" give "10.7 P1 (123)", or "10.7 (123)" without a
    // patch; the whole text is then cut to 99 characters.
    std::wstring versionText = wideText(file.version);
    if (!file.patch.empty())
        versionText += L" " + wideText(file.patch);
    versionText += L" (" + wideText(file.build) + L")";
    texts[L"Application_Protection_Version"] = aboutText(versionText);
    const std::pair<const std::string*, const wchar_t*> optional[] = {
        {&file.servicePack, L"Application_Protection_SPVersion"},
        {&file.hotfixes, L"Application_Protection_HF"},
    };
    for (const auto& entry : optional) {
        // Only a single blank leaves an entry out; an empty value still inserts an empty text.
        if (*entry.first != " ")
            texts[entry.second] = aboutText(wideText(*entry.first));
    }
    AboutBoxData data;
    data.setHvkId(APP_PROTECTION_HVK_ID);
    data.setAboutBoxDisplayContents(texts);
    sendReply(command, data);
}

void CommandImpl::handleRuleAddition(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleRuleAddition - Received\n");
    // Each of the three rule edits goes through editRules with its controller call, which receives
    // the sender's reach filter.
    editRules(command,
              [this](BasicAppRecord& r, const ProfileDataController::ReachFilter& reach) {
                  return m_controller.addProfileRule(r, reach);
              });
}

void CommandImpl::handleRuleDeletion(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleRuleDeletion - Received\n");
    editRules(command,
              [this](BasicAppRecord& r, const ProfileDataController::ReachFilter& reach) {
                  return m_controller.deleteProfileRule(r, reach);
              });
}

void CommandImpl::handleRuleModification(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleRuleModification - Received\n");
    editRules(command,
              [this](BasicAppRecord& r, const ProfileDataController::ReachFilter& reach) {
                  return m_controller.updateProfileRule(r, reach);
              });
}

void CommandImpl::handleGetRules(HVO::CommandData& command, bool perGroup)
{
    CMD_TRACE(0, L"CommandImpl::handleGetRules - Received (%s)\n", perGroup ? "per group" : "all");
    // perGroup is passed on as is: APP_PROT_GET_RULES asks with true and APP_PROT_ALL_GET_RULES
    // with false.
    std::list<BasicAppRecord> rules = m_controller.getAllProfileRules(perGroup);
    keepReachable(command.getSender(), rules);
    sendReply(command, rules);
}

void CommandImpl::handleGetPrefs(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleGetPrefs - Received\n");
    AppProtPrefsData prefs;
    prefs.setAllowAppleSignedBinaries(m_config.getAppleSignedAppsFlag());
    prefs.setPromptTimeout(m_config.getPromptTimeout());
    prefs.setUnknownAppAction(m_config.getUnknownAppAction());
    prefs.setEnableAppProtection(m_config.getEnableAppProtection());
    prefs.setCustomNetworkAction(m_config.getCustomNwFallbackOption() == 1);
    sendReply(command, prefs);
}

AppProtError CommandImpl::mergeSetPrefsResults(const std::vector<AppProtError>& results)
{
    // UNEXPECTED_EXCEPTION wins at once, PREFERENCES_STORE_FAILED beats any other failure, and
    // among the rest the last wins: {SUCCESS, A, B} gives B, and {A, PREFERENCES_STORE_FAILED, B}
    // gives PREFERENCES_STORE_FAILED.
    AppProtError merged = SUCCESS;
    for (AppProtError code : results) {
        if (code == UNEXPECTED_EXCEPTION)
            return UNEXPECTED_EXCEPTION;
        if (code == PREFERENCES_STORE_FAILED)
            merged = PREFERENCES_STORE_FAILED;
        else if (code != SUCCESS && merged != PREFERENCES_STORE_FAILED)
            merged = code;
    }
    return merged;
}

void CommandImpl::handleSetPrefs(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleSetPrefs - Received\n");
    AppProtPrefsData prefs;
    readPayload(command, prefs);
    // The five settings go in one write: a failure leaves every one as it
    // was.
    ConfigController::PreferenceChange change;
    change.appleSignedApps = prefs.getAllowAppleSignedBinaries();
    change.promptTimeout = prefs.getPromptTimeout();
    change.unknownAppAction = prefs.getUnknownAppAction();
    change.enableAppProtection = prefs.getEnableAppProtection();
    // A false flag writes 0: the pane carries back what it read.
    change.customNwFallback = prefs.getCustomNetworkAction() ? 1 : 0;
    std::vector<AppProtError> results;
    // One code per step of the write, each converted to AppProtError.
    for (int code : m_config.storePreferences(change))
        results.push_back(static_cast<AppProtError>(code));
    // Index of the code that preferencesChanged's outcome overwrites; at throws std::out_of_range
    // when fewer than four codes come back, and handleCommand answers that with a failure reply.
    constexpr size_t kEnableStep = 3;
    // preferencesChanged runs only when at least one step succeeded; otherwise the codes are
    // merged as they are.
    if (std::find(results.begin(), results.end(), SUCCESS) != results.end()) {
        // Once per write: protection follows the stored switch.
        AppProtError& enabled = results.at(kEnableStep);
        try {
            m_config.preferencesChanged();
        } catch (const AppProtException& e) {
            CMD_TRACE(0, L"CommandImpl::handleSetPrefs - %s\n", e.getExceptionMsg().c_str());
            // An exception here does not undo the stored settings; its code replaces the one at
            // kEnableStep and so reaches the merged reply.
            enabled = e.getExceptionId();
        } catch (const PreferencesException& e) {
            CMD_TRACE(0, L"CommandImpl::handleSetPrefs - %s\n", e.what());
            enabled = PREFERENCES_STORE_FAILED;
        } catch (const std::exception& e) {
            CMD_TRACE(0, L"CommandImpl::handleSetPrefs - %s\n", e.what());
            enabled = UNEXPECTED_EXCEPTION;
        } catch (...) {
            CMD_TRACE(0, L"CommandImpl::handleSetPrefs - Unknown exception\n");
            enabled = UNEXPECTED_EXCEPTION;
        }
    }
    AppProtError merged = mergeSetPrefsResults(results);
    // The reply carries one merged code, not the per-step list.
    sendReply(command, merged);
}

void CommandImpl::handleGetExclusions(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleGetExclusions - Received\n");
    std::vector<std::string> list = m_config.getExclusionsList();
    sendReply(command, list);
}

void CommandImpl::handleSetExclusions(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleSetExclusions - Received\n");
    setList(command, [this](std::vector<std::string>& list) {
        // The kernel push happens only after the list was stored.
        const int result = m_config.setExclusionsList(list);
        if (result == SUCCESS) {
            // The list stays stored when the kernel refuses it; the kernel
            // reader pushes it again on its next pass, and the failure goes
            // to the caller.
            try {
                m_controller.pushExclusions();
            } catch (...) {
                m_config.setExclusionsChanged(true);
                // The rethrow ends setList before its reply, and handleCommand sends the failure
                // reply instead.
                throw;
            }
        }
        return result;
    });
}

void CommandImpl::handleGetSpecialFolders(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleGetSpecialFolders - Received\n");
    std::vector<std::string> list = m_config.getSpecialFolderList();
    sendReply(command, list);
}

void CommandImpl::handleSetSpecialFolders(HVO::CommandData& command)
{
    CMD_TRACE(0, L"CommandImpl::handleSetSpecialFolders - Received\n");
    setList(command, [this](std::vector<std::string>& list) {
        // Stores the list without pushing it anywhere.
        return m_config.setSpecialFolderList(list);
    });
}

void CommandImpl::handleCommandResponse(HVO::CommandResult& result)
{
    const int id = result.getBasicCommandData().getCommandId();
    const bool completed = result.getCommandCompleted();
    const bool status = result.getCommandStatus();
    switch (id) {
    // Replies to notifications and to other ids are only traced.
    case CMD_APP_PROT_NOTIFICATION:
        CMD_TRACE(0, L"CommandImpl::handleCommandResponse - Reply to a notification: completed %s, status %s\n",
                  completed ? "true" : "false", status ? "true" : "false");
        return;
    case CMD_APP_PROT_ALERT:
        break;
    default:
        CMD_TRACE(0, L"CommandImpl::handleCommandResponse - Reply to command %d\n", id);
        return;
    }
    // An incomplete or failed alert reply denies every pending alert, not only the one it
    // answered.
    if (!completed || !status) {
        CMD_TRACE(0, L"CommandImpl::handleCommandResponse - Alert reply: completed %s, status %s. Denying every "
                     L"pending alert\n",
                  completed ? "true" : "false", status ? "true" : "false");
        m_alerts.clearAllAlerts(false);
        return;
    }
    AppProtAlert answer;
    try {
        // The alert sits inside a ReporterData payload, and each layer is unpacked in turn.
        if (!HVO::PayloadAccess::hasInput(result))
            throw AppProtException("The alert reply has no readable payload", UNEXPECTED_EXCEPTION);
        ReporterData reporter;
        result.getCustomData(reporter);
        reporter.getAlertCustomData(answer);
    } catch (const AppProtException& e) {
        // Its cookie is unknown: nothing changes, and the alert it answered
        // stays pending until the pane's own time-out answers it.
        CMD_TRACE(0, L"CommandImpl::handleCommandResponse - %s\n", e.getExceptionMsg().c_str());
        return;
    } catch (const std::exception& e) {
        CMD_TRACE(0, L"CommandImpl::handleCommandResponse - Unreadable alert reply: %s\n", e.what());
        return;
    }
    // Reached only when the payload parsed.
    m_alerts.processAlertResponse(answer);
}

} // namespace AppProtection
