// The property-collection service registered with the management agent: the
// product's versions and protection settings for the console, and the
// version texts it makes of the framework's version file.
#pragma once

#include <memory>
#include <string>

#include "HvoAgent.h"
#include "VersionFile.h"

namespace AppProtection {

/// A version text of at most 99 characters and its terminator, owned by the
/// caller.
using VersionText = std::unique_ptr<wchar_t[]>;

/// " version.build"; a value that is not UTF-8 is empty (" ." at least).
VersionText getVersionString(const VersionFile& file);
/// The value, or null when it is empty or a single blank.
VersionText getSPVersion(const VersionFile& file);
VersionText getHFVersion(const VersionFile& file);
VersionText getPatchVersion(const VersionFile& file);

class ConfigController;

class AppProPluginPropertyCollectionImpl : public HVOEnterprise::IHvoAgentPropertyCollection {
public:
    /// Reports the settings of `config`, which outlives the service.
    explicit AppProPluginPropertyCollectionImpl(ConfigController& config);

    /// Inserts the versions and settings in section "General"; true, also
    /// after an exception (traced), with the keys inserted before it.
    /// Runs on the agent's thread.
    bool collectProperties(bool collectAll, HVOEnterprise::SectionsHandle& sections) override;
    bool isSoftwareExists(const std::wstring& software) override;

    /// Inserts nothing and returns false for a section other than "General"
    /// unless every section is collected; else the handle's answer.
    bool addPropertyToSectionData(HVOEnterprise::SectionsHandle& sections, const std::wstring& section,
                                  const std::wstring& key, const std::wstring& value);

private:
    ConfigController& m_config;
    bool collectAllSections = true;
};

} // namespace AppProtection
