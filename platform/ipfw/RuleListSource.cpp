#include "RuleListSource.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "IpfwLayout.h"
#include "IpfwState.h"
#include "Platform.h"

namespace ipfw {

int stateRuleListSource(int, void* buf, socklen_t* len)
{
    if (buf == nullptr || len == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::vector<uint8_t> list;
    int e = readWholeFile(kRulesFile, list);
    if (e == ENOENT)
        list = defaultRuleRecord();
    else if (e != 0) {
        errno = e;
        return -1;
    }
    size_t n = list.size() < *len ? list.size() : static_cast<size_t>(*len);
    if (n != 0)
        std::memcpy(buf, list.data(), n);
    *len = static_cast<socklen_t>(n);
    return 0;
}

int getRuleList(int fd, void* buf, socklen_t* len)
{
    return platform().ruleList(fd, buf, len);
}

} // namespace ipfw
