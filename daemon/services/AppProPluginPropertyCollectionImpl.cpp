/*
 * Answers the agent's property query with the product's version texts and current protection
 * settings, all inserted into section "General". collectProperties reads the version file once and
 * turns its fields into fixed-size wide texts through getVersionString and the optional-field
 * helpers. It also reads each setting from the ConfigController. addPropertyToSectionData inserts
 * each pair, filtered by the collectAll flag that collectProperties stores first. An exception
 * ends the collection, keeping the keys inserted so far, and the call still returns true.
 */
#include "AppProPluginPropertyCollectionImpl.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <utility>

#include "ConfigController.h"
#include "TraceLevels.h"
#include "Utf8.h"

namespace AppProtection {

namespace {

/// Characters of a version text, its terminator not counted.
constexpr size_t kVersionChars = 99;

VersionText makeText(const std::wstring& text)
{
    // Always allocates kVersionChars + 1 characters; a 150-character text keeps its first 99 plus
    // the terminator, and an empty one is just the terminator.
    VersionText out(new wchar_t[kVersionChars + 1]);
    const size_t n = std::min(text.size(), kVersionChars);
    std::wmemcpy(out.get(), text.data(), n);
    out[n] = L'\0';
    return out;
}

/// The UTF-8 value as wide characters; empty (traced) when it is not UTF-8.
std::wstring widen(const std::string& value, const char* what)
{
    std::optional<std::wstring> wide = wardutf8::toWide(value);
    if (!wide) {
        WARD_TRACE(zuvFlowvalue, 1, L"AppProPluginPropertyCollectionImpl::%s - value is not UTF-8\n", what);
        return std::wstring();
    }
    return std::move(*wide);
}

/// One key of the version file; null when it is empty or a single blank.
VersionText optional(const std::string& value, const char* what)
{
    // Only an exact single blank counts as unset, so "  " or " 1" are still reported.
    if (value.empty() || value == " ")
        return nullptr;
    return makeText(widen(value, what));
}

} // namespace

VersionText getVersionString(const VersionFile& file)
{
    // Version "10.7" and build "123" give " 10.7.123", and the leading blank is part of the text.
    return makeText(L" " + widen(file.version, "getVersionString") + L"." + widen(file.build, "getVersionString"));
}

VersionText getSPVersion(const VersionFile& file) { return optional(file.servicePack, "getSPVersion"); }

VersionText getHFVersion(const VersionFile& file) { return optional(file.hotfixes, "getHFVersion"); }

VersionText getPatchVersion(const VersionFile& file) { return optional(file.patch, "getPatchVersion"); }

bool AppProPluginPropertyCollectionImpl::addPropertyToSectionData(HVOEnterprise::SectionsHandle& sections,
                                                                  const std::wstring& section,
                                                                  const std::wstring& key, const std::wstring& value)
{
    // Every insert in this file names "General", so this filter never drops them here.
    if (!collectAllSections && section != L"General")
        return false;
    return sections.insert(section, key, value);
}

AppProPluginPropertyCollectionImpl::AppProPluginPropertyCollectionImpl(ConfigController& config) : m_config(config)
{
}

bool AppProPluginPropertyCollectionImpl::collectProperties(bool collectAll, HVOEnterprise::SectionsHandle& sections)
{
    WARD_TRACE(zuvFlowvalue, 0, L"AppProPluginPropertyCollectionImpl::collectProperties - Entry\n");
    // Stored before any insert so addPropertyToSectionData filters with this call's flag.
    collectAllSections = collectAll;
    const std::wstring general = L"General";
    try {
        const VersionFile file = readVersionFile();
        VersionText product = getVersionString(file);
        addPropertyToSectionData(sections, general, L"szProductVer", product.get());
        if (VersionText sp = getSPVersion(file))
            addPropertyToSectionData(sections, general, L"szSPVersion", sp.get());

        VersionText patch = getPatchVersion(file);
        VersionText hotfix = getHFVersion(file);
        if (patch)
            WARD_TRACE(zuvFlowvalue, 1, L"AppProPluginPropertyCollectionImpl::collectProperties - Patch %ls\n",
                       patch.get());
        std::wstring fixes;
        // Patch and hotfix are joined as "patch,hotfix"; with only one of them the key holds it
        // alone, and with neither szHotfix is left out.
        if (patch && hotfix)
            fixes = std::wstring(patch.get()) + L"," + hotfix.get();
        else if (patch)
            fixes = patch.get();
        else if (hotfix)
            fixes = hotfix.get();
        if (!fixes.empty())
            addPropertyToSectionData(sections, general, L"szHotfix", fixes);

        addPropertyToSectionData(sections, general, L"zUV_AppProtectionEnabled",
                                 m_config.getEnableAppProtection() ? L"Enabled" : L"Disabled");
        addPropertyToSectionData(sections, general, L"zUV_AllowAppleBinariesEnabled",
                                 m_config.getAppleSignedAppsFlag() ? L"Enabled" : L"Disabled");
        const int action = m_config.getUnknownAppAction();
        // Any action other than allow and deny is reported as "Prompt".
        addPropertyToSectionData(sections, general, L"zUV_UnknownApplications",
                                 action == UNKNOWN_APP_ALLOW  ? L"Allow"
                                 : action == UNKNOWN_APP_DENY ? L"Deny"
                                                              : L"Prompt");
        // The whole number, however many digits it has.
        addPropertyToSectionData(sections, general, L"zUV_UnknownAppPromptTime",
                                 action == UNKNOWN_APP_ASK ? std::to_wstring(m_config.getPromptTimeout()) : std::wstring(L"N/A"));
    } catch (const std::exception& e) {
        WARD_TRACE(zuvFlowvalue, 0, L"AppProPluginPropertyCollectionImpl::collectProperties - Other exception: %s\n",
                   e.what());
    } catch (...) {
        WARD_TRACE(zuvFlowvalue, 0, L"AppProPluginPropertyCollectionImpl::collectProperties - Other exception\n");
    }
    WARD_TRACE(zuvFlowvalue, 0, L"AppProPluginPropertyCollectionImpl::collectProperties - Exit\n");
    return true;
}

// Reports every software as present, whatever the name.
bool AppProPluginPropertyCollectionImpl::isSoftwareExists(const std::wstring&)
{
    return true;
}

} // namespace AppProtection
