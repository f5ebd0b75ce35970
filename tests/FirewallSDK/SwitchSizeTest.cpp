// The switches' second call passes one int as the new value, whatever size
// the size query reports: the platform below sysctlbyname answers the size
// query with 8, as a 64-bit kernel might.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "FWCommands.h"
#include "PlatformLayer.h"

namespace {

class EightByteSize : public ipfwtest::PlatformLayer {
public:
    int sysctl(const char*, void* oldp, size_t* oldlenp, void* newp, size_t newlen) override
    {
        if (oldp == nullptr && oldlenp != nullptr) {
            *oldlenp = 8;
            return 0;
        }
        if (oldp != nullptr)
            std::memcpy(oldp, &value, sizeof value);
        if (newp != nullptr) {
            newLengths.push_back(newlen);
            std::memcpy(&value, newp, sizeof value);
        }
        return 0;
    }
    std::vector<size_t> newLengths;
    int value = 0;
};

} // namespace

TEST(SwitchSize, NewValueLengthIsOneInt)
{
    EightByteSize values;
    FirewallSDK::FWCommands* store = FirewallSDK::FWCommands::getInstance();
    EXPECT_EQ(store->setIpfwStatus(true), 0);
    EXPECT_EQ(store->setLogLevel(2), 0);
    EXPECT_EQ(values.newLengths, (std::vector<size_t>{4, 4}));
    EXPECT_EQ(values.value, 2);
    FirewallSDK::FWCommands::releaseInstance();
}
