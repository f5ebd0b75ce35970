// sysctlbyname for the two ipfw values, kept as files of the stand-in.
//
// "net.inet.ip.fw.enable" and "net.inet.ip.fw.verbose" are ints stored as
// decimal text in sysctl/<name> of the state folder (absent: 0). glibc has
// no sysctlbyname, so this is the only definition in the process; it asks
// the installed platform (Platform.h), whose default is the files.
#pragma once

#include <cstddef>

extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace ipfw {

/// The stand-in's values: the files of the state folder.
int fileSysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

} // namespace ipfw
