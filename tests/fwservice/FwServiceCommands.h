// Commands to the firewall service through the broker client, as the pane
// sends them, and what they answer: for tests that run the service with
// FwServiceRun.h (include that first, once per program).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "CommandData.h"
#include "FWRecords.h"
#include "FWServiceRecords.h"
#include "HVOCommBroker.h"
#include "ModuleIds.h"
#include "Utf8.h"

namespace fwrun {

using FirewallSDK::FWDetailedData;
using HVO::PayloadAccess;

template <class T> std::wstring archiveText(T value)
{
    HVO::CommandData c(0, 4, false);
    c.setCustomData(value);
    return PayloadAccess::outputText(c);
}

struct Reply {
    bool status = false;
    std::wstring text; // the reply's payload, whole

    template <class T> T as() const
    {
        HVO::CommandResult r;
        PayloadAccess::setInput(r, text);
        T value{};
        r.getCustomData(value);
        return value;
    }
    /// The code a failed change carries; 0 without one.
    int code() const { return text.empty() ? 0 : as<int>(); }
};

/// One command through the broker client, as the pane sends it.
inline Reply sendText(int id, const std::wstring& payload)
{
    HVO::CommandData c(id, FIREWALL_SERVICE_HVK_ID, false);
    if (!payload.empty())
        PayloadAccess::setOutputText(c, payload);
    HVO::CommandResult r;
    HVO::HVOCommBroker::getInstance(kSocket)->sendCommand(c, &r, true, 45);
    return {r.getCommandStatus(), PayloadAccess::inputText(r)};
}

template <class T> Reply send(int id, T value)
{
    return sendText(id, archiveText(value));
}

inline Reply send(int id)
{
    return sendText(id, L"");
}

inline std::string utf8(const std::wstring& w)
{
    return wardutf8::encode(w, [](std::string&, uint32_t) {});
}

/// One command through hvoctl with an archive text from a file; its status.
inline bool hvoctlSend(int id, const std::wstring& payload)
{
    std::string file = *g_tmp / "payload.txt";
    wardtest::writeFile(file, utf8(payload));
    int rc = -1;
    proc::run({HVOCTL_PATH, "send", "--to", "4", "--cmd", std::to_string(id), "--payload-text", file}, &rc, 60);
    return rc == 0;
}

inline FWDetailedData rule(const std::string& name, const std::string& protocol, const std::string& destPort,
                    FirewallSDK::FWAction action = FirewallSDK::FW_ACTION_ALLOW, int number = 5122)
{
    FWDetailedData r;
    r.setRuleNo(number);
    r.setRuleName(name);
    r.setAction(action);
    r.setTrafficDirection(FirewallSDK::FW_DIRECTION_IN);
    r.setRuleCategory(FirewallSDK::FW_CUSTOM_RULE_CATEGORY);
    r.setProtocol(FWDetailedData::FIELD_PLAIN, protocol);
    r.setSrcIp("me");
    r.setSrcPort(FWDetailedData::FIELD_PLAIN, "");
    r.setDestIp("any");
    r.setDestPort(FWDetailedData::FIELD_PLAIN, destPort);
    return r;
}

struct Row {
    int number;
    std::string name;
    int direction;
    bool operator==(const Row& o) const { return number == o.number && name == o.name && direction == o.direction; }
};

inline std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{" << r.number << ", \"" << r.name << "\", " << r.direction << "}";
}

inline std::vector<Row> rows(FWService::CompleteFWData* options = nullptr)
{
    Reply r = send(10205);
    EXPECT_TRUE(r.status);
    auto data = r.as<FWService::CompleteFWData>();
    if (options)
        *options = data;
    std::vector<Row> out;
    for (const auto& b : data.getRules())
        out.push_back({b.getRuleNo(), b.getRuleName(), b.getTrafficDirection()});
    return out;
}

/// The numbers of the kernel list's lines, 65535 left out.
inline std::vector<int> kernelNumbers()
{
    std::vector<int> out;
    std::istringstream in(kernelList());
    for (std::string line; std::getline(in, line);) {
        const int n = std::atoi(line.c_str());
        if (n != 65535)
            out.push_back(n);
    }
    return out;
}

} // namespace fwrun
