// sysctlbyname values for tests that fail on request: a file
// sysctl/<name>.fail in the state folder holding "size", "read" or "write"
// makes that kind of call fail with EPERM, changing nothing; every other
// call goes to the platform below.
#pragma once

#include "PlatformLayer.h"

namespace ipfwtest {

class FailFileSysctl : public PlatformLayer {
public:
    /// Installs itself; the destructor puts back the platform it replaced.
    FailFileSysctl() = default;

    int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) override;
};

} // namespace ipfwtest
