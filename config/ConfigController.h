// The process-wide configuration of application protection: one typed getter
// per preference (never failing: a store error gives the key's fallback), one
// setter per writable preference (an AppProtError code), and one change
// callback.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>
#include <vector>

#include "ConfigData.h"

/// Trace level of the configuration's lines; set by the daemon's loader.
extern int configFlowvalue;

namespace AppProtection {

/// What "UnknownAppAction" asks for an application the profile does not
/// allow or deny. Stored in the preferences and carried in payloads: never
/// renumber.
enum UnknownAppAction : int32_t {
    UNKNOWN_APP_ALLOW = 1,
    UNKNOWN_APP_DENY = 2,
    UNKNOWN_APP_ASK = 3,
};

class ConfigController {
public:
    /// Created on first use; the pointer is published once fully built.
    static ConfigController* getInstance();
    static void releaseInstance();
    virtual ~ConfigController();

    ConfigController(const ConfigController&) = delete;
    ConfigController& operator=(const ConfigController&) = delete;

    /// Replaces the change callback; called on the setter's thread.
    void registerCallBack(void (*callback)());

    int getNumWorkerThreads();
    std::string getProfilePath();
    std::string getPidFilePath();
    std::string getTraceFilePath();
    std::string getTraceFlagPath();
    /// An UnknownAppAction value, or any other number the store holds
    /// (which reads as deny).
    int getUnknownAppAction();
    /// Seconds within the pane's range; a stored value outside it (written
    /// by another tool) reads as the nearest bound.
    int getPromptTimeout();
    int getThreadPollInterval();
    bool getAppleSignedAppsFlag();
    int getKextHealthCheckInterval();
    /// "KextLinkCPUs": CPUs of the kernel link's pipeline (1; 0 for none).
    int getKextLinkCPUs();
    /// UTF-8 texts; an entry of 1,024 bytes or more is skipped.
    std::vector<std::string> getExclusionsList();
    std::vector<std::string> getSpecialFolderList();
    bool getEnableAppProtection();
    int getCustomNwFallbackOption();
    bool getProfileSyncNeeded();
    std::string getRecommendedProfilePath();
    bool getExclusionsChanged();
    std::string getTempProfilePath();

    int setUnknownAppAction(int action);
    /// VALUE_OUT_OF_RANGE, nothing stored, outside the pane's range.
    int setPromptTimeout(int seconds);
    int setCustomNwFallbackOption(int option);
    int setAppleSignedAppsFlag(bool flag);
    /// Calls the callback after a stored value; an exception from the
    /// callback passes to the caller.
    int setEnableAppProtection(bool flag);
    int setExclusionsChanged(bool flag);
    int setProfileSyncNeeded(bool flag);
    /// The five settings of one change from the pane.
    struct PreferenceChange {
        bool appleSignedApps = true;
        int promptTimeout = 0;
        int unknownAppAction = 0;
        bool enableAppProtection = true;
        int customNwFallback = 0;
    };
    /// Stores the settings of `change` in one write: every one in range, or
    /// none. One code per setting, in the struct's order: VALUE_OUT_OF_RANGE
    /// for a setting left out for its range (as its setter would);
    /// otherwise SUCCESS when the write was made, else its failure
    /// (PREFERENCES_STORE_FAILED, UNEXPECTED_EXCEPTION). Calls no callback:
    /// the caller calls preferencesChanged() after a write.
    std::vector<int> storePreferences(const PreferenceChange& change);
    /// Calls the change callback; its exception passes to the caller.
    void preferencesChanged() { callCallback(); }
    /// The whole list is written; an entry that is not valid UTF-8 refuses
    /// the list (20022) and nothing is stored.
    int setExclusionsList(std::vector<std::string>& list);
    int setSpecialFolderList(std::vector<std::string>& list);

private:
    ConfigController();

    int getInt(int index);
    bool getBool(int index);
    std::string getPath(int index);
    std::vector<std::string> getList(int index);
    template <typename Store>
    int storeScalar(Store store, bool callbackOnSuccess);
    int storeFlag(const char* method, int index, bool flag);
    int storeList(const char* method, int index, const std::vector<std::string>& list);
    void callCallback();

    ConfigData m_configData;
    void (*m_callback)(); // written by registerCallBack, read by setters (atomic access)

    static std::atomic<ConfigController*> m_pSelf;
    static std::mutex m_instanceMutex;
};

} // namespace AppProtection
