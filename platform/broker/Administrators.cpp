#include "Administrators.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "Preferences.h"

namespace HVO {

const char* const kAdministratorsDomain = "com.vantrel.zrm.hvo";
const char* const kAdministratorsGroupKey = "AdministratorsGroup";
const char* const kDefaultAdministratorsGroup = "admin";

namespace {

class AdministratorsPreference : public PreferencesBase {
public:
    AdministratorsPreference()
    {
        const char* const keys[] = {kAdministratorsGroupKey};
        const PrefValueRef defaults[] = {PreferencesHelper::getInstance()->CreateCFString(kDefaultAdministratorsGroup)};
        initialize(kAdministratorsDomain, keys, defaults, 1);
    }
};

std::optional<std::string> groupName()
{
    // A fresh reader each time: the question is rare (commands that
    // change something, module 102's registration), and the answer then
    // always follows the store the process has now.
    AdministratorsPreference preference;
    try {
        std::unique_ptr<char[]> name(preference.GetCStringValue(kAdministratorsGroupKey));
        if (name == nullptr || name[0] == '\0')
            return std::nullopt;
        return std::string(name.get());
    } catch (const PreferencesException&) {
        // An unreadable preference names nobody: root alone.
        return std::nullopt;
    }
}

std::optional<uint32_t> gidOf(const std::string& name)
{
    long hint = sysconf(_SC_GETGR_R_SIZE_MAX);
    size_t size = hint > 0 ? static_cast<size_t>(hint) : 4096;
    // A group with many members needs a larger buffer; 4 MiB is beyond any
    // real group file's line.
    for (; size <= (4u << 20); size *= 2) {
        std::vector<char> buf(size);
        group g{};
        group* found = nullptr;
        int rc = getgrnam_r(name.c_str(), &g, buf.data(), buf.size(), &found);
        if (rc == ERANGE)
            continue;
        if (rc != 0 || found == nullptr)
            return std::nullopt;
        return static_cast<uint32_t>(found->gr_gid);
    }
    return std::nullopt;
}

} // namespace

std::optional<uint32_t> administratorsGroup()
{
    std::optional<std::string> name = groupName();
    if (!name)
        return std::nullopt;
    return gidOf(*name);
}

bool isAdministrator(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups)
{
    if (uid == 0)
        return true;
    std::optional<uint32_t> admin = administratorsGroup();
    if (!admin)
        return false;
    return gid == *admin || std::find(groups.begin(), groups.end(), *admin) != groups.end();
}

} // namespace HVO
