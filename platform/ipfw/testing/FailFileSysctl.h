// sysctlbyname values for tests that fail on request: a file
// sysctl/<name>.fail in the state folder holding "size", "read" or "write"
// makes that kind of call fail with EPERM, changing nothing; every other
// call goes to the files, as the default does.
#pragma once

#include "Sysctl.h"

namespace ipfwtest {

class FailFileSysctl : public ipfw::SysctlValues {
public:
    /// Installs itself; the destructor puts back the values it replaced.
    FailFileSysctl();
    ~FailFileSysctl() override;
    FailFileSysctl(const FailFileSysctl&) = delete;
    FailFileSysctl& operator=(const FailFileSysctl&) = delete;

    int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) override;

private:
    ipfw::SysctlValues* m_replaced;
};

} // namespace ipfwtest
