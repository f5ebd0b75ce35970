#include "Platform.h"

#include <atomic>

#include "IpfwRunner.h"
#include "RuleListSource.h"
#include "Sysctl.h"

namespace ipfw {

namespace {

class StandIn : public Platform {
public:
    pid_t spawn(const std::vector<std::string>& args, int outFd) override { return spawnProgram(args, outFd); }
    int wait(pid_t child, int& status) override { return waitProgram(child, status); }
    int ruleList(int fd, void* buf, socklen_t* len) override { return stateRuleListSource(fd, buf, len); }
    int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) override
    {
        return fileSysctl(name, oldp, oldlenp, newp, newlen);
    }
};

StandIn s_standIn;
std::atomic<Platform*> s_installed{nullptr};

} // namespace

Platform& platform()
{
    Platform* p = s_installed.load(std::memory_order_acquire);
    return p != nullptr ? *p : s_standIn;
}

Platform& standInPlatform() { return s_standIn; }

Platform* setPlatform(Platform* platform)
{
    return s_installed.exchange(platform, std::memory_order_acq_rel);
}

} // namespace ipfw
