/*
 * Serves the application-protection preferences from one ConfigData behind a lazily created
 * process-wide instance. Getters read a key through appProtPrefsKeys[index], and any exception
 * gives the key's fallback: intFallback, boolFallback, appProtDefaultPaths, or an empty or partial
 * list. Setters check ranges and write through storeScalar, storeFlag or storeList, which turn
 * failures into AppProtError codes. Some setters then run the registered change callback.
 * storePreferences writes several settings in one SetValues call and returns one code per setting.
 */
#include "ConfigController.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "AppProtError.h"
#include "Trace.h"

// Starts at 0; every trace line in this file passes it as its flow value.
int configFlowvalue = 0;

namespace AppProtection {

// Stored with release only after construction and read with acquire in getInstance; the mutex
// serialises creation and release.
std::atomic<ConfigController*> ConfigController::m_pSelf{nullptr};
std::mutex ConfigController::m_instanceMutex;

namespace {

// Fallbacks of the scalar getters, by key.
int intFallback(int index)
{
    // These numbers match the defaults ConfigData registers for the same keys; a key not listed
    // here, such as a path key, gives 0.
    switch (index) {
    case kNumWorkerThreads: return 6;
    case kUnknownAppAction: return 1;
    case kPromptTimeout: return 60;
    case kThreadPollInterval: return 1;
    case kKextHCInterval: return 30;
    case kCustomNwFallBackAction: return 2;
    }
    return 0;
}

// True only for the two flags that ConfigData also defaults to true; ProfileSyncNeeded and
// ExclusionsChanged fall back to false.
bool boolFallback(int index) { return index == kAllowAppleSignedApps || index == kEnableAppProtection; }

const char* boolText(bool b) { return b ? "true" : "false"; }

// A list element is copied through a buffer of this size, terminator included.
constexpr size_t kListEntryBuffer = 1024;

} // namespace

ConfigController::ConfigController() : m_callback(nullptr) {}

ConfigController::~ConfigController() = default;

ConfigController* ConfigController::getInstance()
{
    // Fast path: a non-null acquire load sees a fully built object. Under the lock the pointer is
    // read again, so two first callers create only one instance.
    ConfigController* self = m_pSelf.load(std::memory_order_acquire);
    if (self != nullptr)
        return self;
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    self = m_pSelf.load(std::memory_order_relaxed);
    if (self == nullptr) {
        self = new ConfigController();
        m_pSelf.store(self, std::memory_order_release);
    }
    return self;
}

void ConfigController::releaseInstance()
{
    std::lock_guard<std::mutex> lock(m_instanceMutex);
    // exchange clears the published pointer, then the old object is deleted; a second call deletes
    // nullptr, which does nothing.
    delete m_pSelf.exchange(nullptr);
}

void ConfigController::registerCallBack(void (*callback)())
{
    // The release store pairs with the acquire load in callCallback, so a setter on another thread
    // sees the whole registered pointer.
    __atomic_store_n(&m_callback, callback, __ATOMIC_RELEASE);
}

void ConfigController::callCallback()
{
    void (*callback)() = __atomic_load_n(&m_callback, __ATOMIC_ACQUIRE);
    // With no callback registered, nothing happens.
    if (callback != nullptr)
        callback();
}

int ConfigController::getInt(int index)
{
    try {
        // index must be below kAppProtPrefsCount. Any exception from the store gives the key's
        // fallback; for example, PromptTimeout then reads 60.
        return m_configData.GetIntegerValue(appProtPrefsKeys[index]);
    } catch (...) {
        return intFallback(index);
    }
}

bool ConfigController::getBool(int index)
{
    try {
        return m_configData.GetBooleanValue(appProtPrefsKeys[index]);
    } catch (...) {
        return boolFallback(index);
    }
}

std::string ConfigController::getPath(int index)
{
    try {
        // The caller owns the returned text and frees it with delete[]. The inner try frees it
        // even when copying into out throws, then rethrows to the outer handler.
        char* text = m_configData.GetCStringValue(appProtPrefsKeys[index]);
        if (text != nullptr) {
            std::string out;
            try {
                out = text;
            } catch (...) {
                delete[] text;
                throw;
            }
            delete[] text;
            return out;
        }
    } catch (...) {
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::getPath - %s unreadable: the default\n",
                   appProtPrefsKeys[index]);
    }
    // Reached on a null text or an exception: the key's entry in appProtDefaultPaths, such as the
    // profile.data path for ProfilePath.
    return appProtDefaultPaths[index];
}

std::vector<std::string> ConfigController::getList(int index)
{
    std::vector<std::string> out;
    try {
        PrefArrayRef array = m_configData.GetCFArrayValue(appProtPrefsKeys[index]);
        // A missing array gives an empty list.
        if (!array)
            return out;
        for (size_t i = 0; i < array->count(); ++i) {
            char buffer[kListEntryBuffer];
            // Zeroed on each pass, so a short copy leaves no bytes from the previous entry.
            std::memset(buffer, 0, sizeof buffer);
            PrefStringRef entry = array->at(i);
            // An entry that does not fit would read as "", which every path
            // begins with: it is left out instead.
            if (!entry || !entry->getCString(buffer, sizeof buffer))
                continue;
            out.push_back(buffer);
        }
    } catch (...) {
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::getList - %s unreadable: the entries read so far\n",
                   appProtPrefsKeys[index]);
    }
    // After an exception, the entries collected before it are returned rather than an empty list.
    return out;
}

int ConfigController::getNumWorkerThreads()
{
    try {
        // Unlike getInt, this traces both the value read and the fallback.
        int n = m_configData.GetIntegerValue(appProtPrefsKeys[kNumWorkerThreads]);
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::getNumWorkerThreads - returning %d worker threads\n", n);
        return n;
    } catch (...) {
        WARD_TRACE(configFlowvalue, 1,
                   L"ConfigController::getNumWorkerThreads - Got prefs exception. returning default worker thread\n");
        return intFallback(kNumWorkerThreads);
    }
}

std::string ConfigController::getProfilePath() { return getPath(kProfilePath); }
std::string ConfigController::getPidFilePath() { return getPath(kPIDFilePath); }
std::string ConfigController::getTraceFilePath() { return getPath(kTraceFilePath); }
std::string ConfigController::getTraceFlagPath() { return getPath(kTraceFlagPath); }
int ConfigController::getUnknownAppAction() { return getInt(kUnknownAppAction); }
int ConfigController::getPromptTimeout()
{
    // A stored value outside the range reads as the nearer bound. A store error gives 60 first,
    // which is then clamped the same way.
    return std::clamp(getInt(kPromptTimeout), kMinPromptTimeout, kMaxPromptTimeout);
}
int ConfigController::getThreadPollInterval() { return getInt(kThreadPollInterval); }
bool ConfigController::getAppleSignedAppsFlag() { return getBool(kAllowAppleSignedApps); }
int ConfigController::getKextHealthCheckInterval() { return getInt(kKextHCInterval); }

int ConfigController::getKextLinkCPUs()
{
    try {
        // This key is not among appProtPrefsKeys, and ConfigData gives it no default value, so an
        // exception gives kKextLinkCPUsFallback.
        return m_configData.GetIntegerValue(kKextLinkCPUsKey);
    } catch (...) {
        return kKextLinkCPUsFallback;
    }
}
std::vector<std::string> ConfigController::getExclusionsList() { return getList(kExclusions); }
std::vector<std::string> ConfigController::getSpecialFolderList() { return getList(kSpecialFolders); }
bool ConfigController::getEnableAppProtection() { return getBool(kEnableAppProtection); }
int ConfigController::getCustomNwFallbackOption() { return getInt(kCustomNwFallBackAction); }
bool ConfigController::getProfileSyncNeeded() { return getBool(kProfileSyncNeeded); }
std::string ConfigController::getRecommendedProfilePath() { return getPath(kRecommendedProfilePath); }
bool ConfigController::getExclusionsChanged() { return getBool(kExclusionsChanged); }
std::string ConfigController::getTempProfilePath() { return getPath(kTempProfilePath); }

template <typename Store>
int ConfigController::storeScalar(Store store, bool callbackOnSuccess)
{
    // The callback runs inside the guard: its exception becomes a result code.
    try {
        // store returns false when the write was refused: PREFERENCES_STORE_FAILED, and no
        // callback runs.
        if (!store())
            return PREFERENCES_STORE_FAILED;
        if (callbackOnSuccess)
            callCallback();
        return SUCCESS;
    } catch (const PreferencesException&) {
        return PREFERENCES_STORE_FAILED;
    } catch (...) {
        return UNEXPECTED_EXCEPTION;
    }
}

int ConfigController::setUnknownAppAction(int action)
{
    // No lower bound: 0 and negative values are stored (and read as deny).
    if (action > UNKNOWN_APP_ASK)
        return VALUE_OUT_OF_RANGE;
    return storeScalar([&] { return m_configData.SetIntegerValue(appProtPrefsKeys[kUnknownAppAction], action); }, true);
}

int ConfigController::setPromptTimeout(int seconds)
{
    // The kernel side and the alert panel take only what the pane's field
    // allows: 0 or less would never time out.
    if (seconds < kMinPromptTimeout || seconds > kMaxPromptTimeout)
        return VALUE_OUT_OF_RANGE;
    return storeScalar([&] { return m_configData.SetIntegerValue(appProtPrefsKeys[kPromptTimeout], seconds); }, true);
}

int ConfigController::setCustomNwFallbackOption(int option)
{
    // No range check: any option is stored, and the callback runs after the write.
    return storeScalar(
        [&] { return m_configData.SetIntegerValue(appProtPrefsKeys[kCustomNwFallBackAction], option); }, true);
}

int ConfigController::setAppleSignedAppsFlag(bool flag)
{
    return storeScalar([&] { return m_configData.SetBooleanValue(appProtPrefsKeys[kAllowAppleSignedApps], flag); },
                       true);
}

std::vector<int> ConfigController::storePreferences(const PreferenceChange& change)
{
    PreferencesHelper* helper = PreferencesHelper::getInstance();
    // One row per setting, in PreferenceChange's order; the returned codes follow the same order.
    // Every value is created even when out of range, but only in-range rows join the write.
    const struct {
        int index;
        PrefValueRef value;
        bool inRange;
    } settings[] = {
        {kAllowAppleSignedApps, helper->CreateCFBoolean(change.appleSignedApps), true},
        {kPromptTimeout, helper->CreateCFIntNumber(change.promptTimeout),
         change.promptTimeout >= kMinPromptTimeout && change.promptTimeout <= kMaxPromptTimeout},
        // No lower bound, as setUnknownAppAction.
        {kUnknownAppAction, helper->CreateCFIntNumber(change.unknownAppAction),
         change.unknownAppAction <= UNKNOWN_APP_ASK},
        {kEnableAppProtection, helper->CreateCFBoolean(change.enableAppProtection), true},
        {kCustomNwFallBackAction, helper->CreateCFIntNumber(change.customNwFallback), true},
    };
    PrefEntries values;
    for (const auto& setting : settings)
        if (setting.inRange)
            values.emplace_back(appProtPrefsKeys[setting.index], setting.value);
    // One result shared by every in-range setting, since they are all written in a single call.
    int stored = SUCCESS;
    try {
        // A non-zero result is an errno-style code; strerror turns it into text for the trace.
        if (const int err = m_configData.SetValues(values)) {
            WARD_TRACE(configFlowvalue, 0, L"ConfigController::storePreferences - not stored: %s\n",
                       std::strerror(err));
            stored = PREFERENCES_STORE_FAILED;
        }
    } catch (const PreferencesException& e) {
        WARD_TRACE(configFlowvalue, 0, L"ConfigController::storePreferences - not stored: %s\n", e.what());
        stored = PREFERENCES_STORE_FAILED;
    } catch (const std::exception& e) {
        WARD_TRACE(configFlowvalue, 0, L"ConfigController::storePreferences - not stored: %s\n", e.what());
        stored = UNEXPECTED_EXCEPTION;
    } catch (...) {
        stored = UNEXPECTED_EXCEPTION;
    }
    std::vector<int> codes;
    for (const auto& setting : settings)
        codes.push_back(setting.inRange ? stored : VALUE_OUT_OF_RANGE);
    return codes;
}

int ConfigController::storeFlag(const char* method, int index, bool flag)
{
    WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - setting %s to %s\n", method, appProtPrefsKeys[index],
               boolText(flag));
    // A refusal is reported: a caller must not believe the flag was stored.
    int rc = storeScalar([&] { return m_configData.SetBooleanValue(appProtPrefsKeys[index], flag); }, false);
    if (rc == SUCCESS)
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - successfully set %s\n", method, appProtPrefsKeys[index]);
    else
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - setting %s failed, error %d\n", method,
                   appProtPrefsKeys[index], rc);
    return rc;
}

int ConfigController::setEnableAppProtection(bool flag)
{
    int rc = storeFlag("setEnableAppProtection", kEnableAppProtection, flag);
    // Outside the guard: the callback's exception reaches the caller.
    if (rc == SUCCESS)
        callCallback();
    return rc;
}

int ConfigController::setExclusionsChanged(bool flag)
{
    return storeFlag("setExclusionsChanged", kExclusionsChanged, flag);
}

int ConfigController::setProfileSyncNeeded(bool flag)
{
    return storeFlag("setProfileSyncNeeded", kProfileSyncNeeded, flag);
}

int ConfigController::storeList(const char* method, int index, const std::vector<std::string>& list)
{
    int rc = SUCCESS;
    try {
        PreferencesHelper* helper = PreferencesHelper::getInstance();
        // The whole array is built before the single SetCFArrayValue, so an entry that fails to
        // convert throws before anything is written. An empty list stores an empty array.
        PrefMutableArrayRef array = helper->CreateCFMutableArray();
        for (const std::string& entry : list) {
            WARD_TRACE(configFlowvalue, 2, L"ConfigController::%s - Appending to array %s\n", method, entry.c_str());
            PrefStringRef text = PrefString::createWithUTF8(entry);
            if (!text)
                throw AppProtException("entry is not a storable UTF-8 text", PREFERENCES_STORE_FAILED);
            array->append(text);
        }
        if (!m_configData.SetCFArrayValue(appProtPrefsKeys[index], array)) {
            WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - setting %s failed\n", method,
                       appProtPrefsKeys[index]);
            rc = PREFERENCES_STORE_FAILED;
        }
    } catch (const PreferencesException&) {
        rc = PREFERENCES_STORE_FAILED;
    } catch (const AppProtException& e) {
        WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - %s\n", method, e.getExceptionMsg().c_str());
        rc = e.getExceptionId();
    } catch (...) {
        rc = UNEXPECTED_EXCEPTION;
    }
    WARD_TRACE(configFlowvalue, 1, L"ConfigController::%s - returning %d\n", method, rc);
    return rc;
}

int ConfigController::setExclusionsList(std::vector<std::string>& list)
{
    // The list is only read, even though it is passed by non-const reference.
    return storeList("setExclusionsList", kExclusions, list);
}

int ConfigController::setSpecialFolderList(std::vector<std::string>& list)
{
    return storeList("setSpecialFolderList", kSpecialFolders, list);
}

} // namespace AppProtection
