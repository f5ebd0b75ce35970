/*
 * Fails a sysctl call with EPERM when sysctl/<name>.fail names that call's kind; every other call
 * goes on to the layer below.
 */
#include "FailFileSysctl.h"

#include <cerrno>
#include <string>
#include <vector>

#include "IpfwState.h"

namespace ipfwtest {

int FailFileSysctl::sysctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen)
{
    if (name != nullptr) {
        std::vector<uint8_t> bytes;
        const std::string path = std::string(ipfw::kSysctlDir) + "/" + name + ".fail";
        // Empty names and names containing '/' skip the check, so the fail file is always a single
        // file in the sysctl folder. A missing or unreadable fail file means no failure.
        if (name[0] != '\0' && std::string(name).find('/') == std::string::npos &&
            ipfw::readWholeFile(path, bytes, 64) == 0) {
            std::string kind(bytes.begin(), bytes.end());
            const size_t b = kind.find_first_not_of(" \t\r\n");
            const size_t e = kind.find_last_not_of(" \t\r\n");
            kind = b == std::string::npos ? std::string() : kind.substr(b, e - b + 1);
            const bool sizeCall = oldp == nullptr && oldlenp != nullptr;
            const bool readCall = oldp != nullptr;
            const bool writeCall = newp != nullptr;
            // A call that both reads and writes fails if the file names either kind.
            if ((kind == "size" && sizeCall) || (kind == "read" && readCall) || (kind == "write" && writeCall)) {
                errno = EPERM;
                return -1;
            }
        }
    }
    return below().sysctl(name, oldp, oldlenp, newp, newlen);
}

} // namespace ipfwtest
