/*
 * Defines the keys, default paths and default values of the application-protection preferences and
 * hands them to the store when a ConfigData is built. appProtPrefsKeys and appProtDefaultPaths are
 * parallel arrays indexed by the same constants, and a nullptr path marks a key that is not a
 * path. The constructor fills a shared default table once per process and passes it, with the
 * keys, to initialize.
 */
#include "ConfigData.h"

#include <mutex>

namespace AppProtection {

#define APPPROT_VAR "/usr/local/Vantrel/AppProtection/var"

const char* const kAppProtDomain = "com.vantrel.zrm.appprotection";
const char* const kKextLinkCPUsKey = "KextLinkCPUs";

// Entry i is the key for index constant i (kNumWorkerThreads and so on), so this order must match
// those constants.
const char* const appProtPrefsKeys[kAppProtPrefsCount] = {
    "NumWorkerThreads",   "ProfilePath",          "PIDFilePath",
    "TraceFilePath",      "TraceFlagPath",        "UnknownAppAction",
    "PromptTimeout",      "ThreadPollInterval",   "AllowAppleSignedApps",
    "KextHCInterval",     "Exclusions",           "SpecialFolders",
    "EnableAppProtection", "CustomNwFallBackAction", "ProfileSyncNeeded",
    "RecommendedProfilePath", "ExclusionsChanged", "TempProfilePath",
};

// Non-null only at the path keys; the constructor turns each one into a string default, and
// getPath returns it when a read fails.
const char* const appProtDefaultPaths[kAppProtPrefsCount] = {
    nullptr,
    APPPROT_VAR "/profile.data",
    APPPROT_VAR "/.AppProtPid",
    APPPROT_VAR "/appProt.trace",
    APPPROT_VAR "/traceValues.xml",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    APPPROT_VAR "/template.profile",
    nullptr,
    APPPROT_VAR "/tempProfile.data",
};

namespace {

const char* const kSpecialFolderDefaults[] = {
    "/usr/sbin",
    "/System/Library",
    "/bin",
    "/sbin",
    "/usr/bin",
    "/usr/libexec",
    "/Applications/Utilities/",
    "/Library/Vantrel",
    "/usr/local/Vantrel",
    "/Applications/Vantrel Security.app",
    "/Applications/Gendrik.app",
    "/Library/Application Support/Vantrel",
    "/Library/Frameworks/QuendelPreferences.framework",
    "/Applications/Vantrel Strevo.app",
    "/Library/Frameworks/VantrelStrevo.framework",
    "/Applications/VantrelSecurityUninstaller.app",
};

// Filled once per process; every entry is a counted reference, so the store
// and this table each keep the values alive on their own.
PrefValueRef prefsValues[kAppProtPrefsCount];

} // namespace

ConfigData::ConfigData()
{
    PreferencesHelper* helper = PreferencesHelper::getInstance();
    // Both arrays are built on every construction, but only the first construction's arrays go
    // into prefsValues; later ones are released when the constructor returns.
    PrefMutableArrayRef specialFolders = helper->CreateCFMutableArray();
    for (const char* folder : kSpecialFolderDefaults)
        specialFolders->append(helper->CreateCFString(folder));
    PrefMutableArrayRef exclusions = helper->CreateCFMutableArray();

    static std::once_flag filled;
    // call_once makes concurrent constructions wait until the table is filled, so initialize never
    // sees a half-filled table.
    std::call_once(filled, [&] {
        prefsValues[kNumWorkerThreads] = helper->CreateCFIntNumber(6);
        prefsValues[kUnknownAppAction] = helper->CreateCFIntNumber(1);
        prefsValues[kPromptTimeout] = helper->CreateCFIntNumber(60);
        prefsValues[kThreadPollInterval] = helper->CreateCFIntNumber(1);
        prefsValues[kKextHCInterval] = helper->CreateCFIntNumber(30);
        prefsValues[kCustomNwFallBackAction] = helper->CreateCFIntNumber(2);
        prefsValues[kAllowAppleSignedApps] = helper->CreateCFBoolean(true);
        prefsValues[kEnableAppProtection] = helper->CreateCFBoolean(true);
        prefsValues[kProfileSyncNeeded] = helper->CreateCFBoolean(false);
        prefsValues[kExclusionsChanged] = helper->CreateCFBoolean(false);
        prefsValues[kExclusions] = exclusions;
        prefsValues[kSpecialFolders] = specialFolders;
        // The path defaults come from appProtDefaultPaths, so the store's default and getPath's
        // fallback are the same text.
        for (int i = 0; i < kAppProtPrefsCount; ++i)
            if (appProtDefaultPaths[i] != nullptr)
                prefsValues[i] = helper->CreateCFString(appProtDefaultPaths[i]);
    });

    // Every construction registers the same shared table under the same domain and keys.
    initialize(kAppProtDomain, appProtPrefsKeys, prefsValues, kAppProtPrefsCount);
}

ConfigData::~ConfigData() = default;

bool ConfigData::PreferenceCallback() { return true; }

} // namespace AppProtection
