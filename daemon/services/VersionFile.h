// The framework's version file, installed with the daemon: the about box and
// the console's properties read it through this one reader.
#pragma once

#include <string>

namespace AppProtection {

constexpr char kVersionFilePath[] = "/usr/local/Vantrel/hvo/config/AppProtection/HVKConfig.xml";

/// Each key's text as stored (UTF-8); "" for a missing key, or for all of
/// them when the file is missing or does not parse.
struct VersionFile {
    std::string version;     ///< HVKVersion
    std::string build;       ///< BuildNumber
    std::string patch;       ///< PatchVersion
    std::string servicePack; ///< ServicePack
    std::string hotfixes;    ///< Hotfixes
};

/// Parses the file once (bounded, without blocking: LibXmlWrapper).
VersionFile readVersionFile(const char* path = kVersionFilePath);

} // namespace AppProtection
