// Who may change the policy: root and the members of the administrators'
// group the installation names. The daemon and the firewall service ask it
// for every command that changes state, hvod for module 102.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace HVO {

/// The preference that names the administrators' group (a string): prefsctl
/// set com.vantrel.zrm.hvo AdministratorsGroup -string NAME.
extern const char* const kAdministratorsDomain;
extern const char* const kAdministratorsGroupKey;
/// The group named when the preference is not stored.
extern const char* const kDefaultAdministratorsGroup;

/// The gid of the administrators' group; nothing when the named group does
/// not exist or the preference cannot be read (root alone then). Read
/// again at every call: a change takes effect at the next command.
std::optional<uint32_t> administratorsGroup();

/// Root, or a member of the administrators' group by its primary group or
/// one of its supplementary groups.
bool isAdministrator(uint32_t uid, uint32_t gid, const std::vector<uint32_t>& groups);

} // namespace HVO
