// sysctlbyname for the two ipfw values, kept as files of the stand-in.
//
// "net.inet.ip.fw.enable" and "net.inet.ip.fw.verbose" are ints stored as
// decimal text in sysctl/<name> of the state folder (absent: 0). glibc has
// no sysctlbyname, so this is the only definition in the process; it asks
// the installed values, the files by default. Tests may install their own.
#pragma once

#include <cstddef>

extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace ipfw {

/// What sysctlbyname answers from: same arguments, 0 or -1 with errno.
class SysctlValues {
public:
    virtual ~SysctlValues() = default;
    virtual int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) = 0;
};

/// The default: the files of the state folder.
SysctlValues& fileSysctlValues();

/// Installs the values sysctlbyname answers from; null restores the
/// default. The caller keeps ownership. Returns the values it replaces
/// (null for the default).
SysctlValues* setSysctlValues(SysctlValues* values);

} // namespace ipfw
