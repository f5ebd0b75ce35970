// The base of the ipfw platform's fakes: installed over the platform in
// place for its lifetime, it passes every call down to that one; a fake
// overrides only what it fakes, so fakes stack (an in-process tool under
// failing sysctl values, say).
#pragma once

#include <functional>

#include "Platform.h"

namespace ipfwtest {

class PlatformLayer : public ipfw::Platform {
public:
    /// Installs itself; the destructor puts back the platform it replaced.
    PlatformLayer() : m_replaced(ipfw::setPlatform(this)) {}
    ~PlatformLayer() override { ipfw::setPlatform(m_replaced); }
    PlatformLayer(const PlatformLayer&) = delete;
    PlatformLayer& operator=(const PlatformLayer&) = delete;

    pid_t spawn(const std::vector<std::string>& args, int outFd) override { return below().spawn(args, outFd); }
    int wait(pid_t child, int& status) override { return below().wait(child, status); }
    int ruleList(int fd, void* buf, socklen_t* len) override { return below().ruleList(fd, buf, len); }
    int sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) override
    {
        return below().sysctl(name, oldp, oldlenp, newp, newlen);
    }

protected:
    /// The platform this one was installed over.
    ipfw::Platform& below() { return m_replaced != nullptr ? *m_replaced : ipfw::standInPlatform(); }

private:
    ipfw::Platform* const m_replaced;
};

/// A rule list served by a function with getRuleList's arguments and return
/// convention.
class ServedRuleList : public PlatformLayer {
public:
    using Source = std::function<int(int fd, void* buf, socklen_t* len)>;
    explicit ServedRuleList(Source source) : m_source(std::move(source)) {}
    int ruleList(int fd, void* buf, socklen_t* len) override { return m_source(fd, buf, len); }

private:
    Source m_source;
};

} // namespace ipfwtest
