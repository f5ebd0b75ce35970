/*
 * Reads the version file's five fields by XPath under /HVKConfiguration, each as the string value
 * of its element.
 */
#include "VersionFile.h"

#include "LibXmlWrapper.h"

namespace AppProtection {

VersionFile readVersionFile(const char* path)
{
    // The file is parsed once here, and all five queries read the same document.
    LibXmlWrapper xml{std::string(path)};
    VersionFile file;
    file.version = xml.getXPathStringValue("/HVKConfiguration/HVKVersion");
    file.build = xml.getXPathStringValue("/HVKConfiguration/BuildNumber");
    file.patch = xml.getXPathStringValue("/HVKConfiguration/PatchVersion");
    file.servicePack = xml.getXPathStringValue("/HVKConfiguration/ServicePack");
    file.hotfixes = xml.getXPathStringValue("/HVKConfiguration/Hotfixes");
    return file;
}

} // namespace AppProtection
