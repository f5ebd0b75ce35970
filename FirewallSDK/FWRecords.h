// Records of one ipfw rule: header, body and the kernel-side extension, and
// the interface list offered to the user. Values throughout: copies share
// nothing.
//
// The firewall pane's wide texts and the interface list it offers are its own
// free functions (panes/firewall/model/FWPaneRecordText.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/serialization/access.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "FWFieldList.h"
#include "FirewallException.h"

namespace FirewallSDK {

// Stored as 32-bit integers in records and archives: the numbers never change.
enum FWAction : int32_t {
    FW_ACTION_UNKNOWN = 0,
    FW_ACTION_ALLOW = 1,
    FW_ACTION_DENY = 2
};

enum FWProtocol : int32_t {
    FW_PROTOCOL_IP = 1,
    FW_PROTOCOL_TCP = 2,
    FW_PROTOCOL_UDP = 3,
    FW_PROTOCOL_ICMP = 4,
    FW_PROTOCOL_IGMP = 5
};

enum FWTrafficDirection : int32_t {
    FW_DIRECTION_UNSET = 0,
    FW_DIRECTION_BOTH = 1, // ipfw gets neither "in" nor "out"
    FW_DIRECTION_IN = 2,
    FW_DIRECTION_OUT = 3
};

/// Interface keyword chosen by the pane: 1 "recv", 2 "xmit", any other "via".
enum FWInterfaceDirection : int32_t {
    FW_INTERFACE_RECV = 1,
    FW_INTERFACE_XMIT = 2,
    FW_INTERFACE_VIA = 3
};

/// High half of a category: the rule's group.
const uint32_t FW_CUSTOM_RULE_CATEGORY = 0x10000000u;

class NetworkInterfaceInfo {
public:
    NetworkInterfaceInfo() = default;

    /// Position of the rule's interface in getNames(); -1 for none.
    int32_t getIndex() const { return index; }
    const std::vector<std::string>& getNames() const { return names; }

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & index;
        ar & names;
    }

    int32_t index = -1; // position of the rule's interface in names; -1 none
    std::vector<std::string> names;
};

/// Whether a field a record may leave unset is empty.
inline bool isBlank(const NetworkInterfaceInfo& info)
{
    return info.getIndex() == -1 && info.getNames().empty();
}
inline bool isBlank(const std::map<std::string, std::string>& map)
{
    return map.empty();
}
template <std::size_t N> bool isBlank(const std::array<std::string, N>& texts)
{
    for (const std::string& t : texts)
        if (!t.empty())
            return false;
    return true;
}

/// A field nearly every record leaves empty, held apart so that an empty
/// one takes no room in the record. Asked for writing, it makes room; a copy
/// takes room only when the value is not empty. A value: copies share
/// nothing, and a reference to the value stays valid while its record lives.
template <class T> class RarelySet {
public:
    RarelySet() = default;
    RarelySet(const RarelySet& other)
    {
        if (other.isSet())
            m_value = std::make_unique<T>(*other.m_value);
    }
    RarelySet(RarelySet&& other) noexcept = default;
    RarelySet& operator=(const RarelySet& other)
    {
        if (m_value != nullptr)
            *m_value = other.m_value != nullptr ? *other.m_value : T();
        else if (other.isSet())
            m_value = std::make_unique<T>(*other.m_value);
        return *this;
    }
    RarelySet& operator=(RarelySet&& other) noexcept
    {
        if (m_value == nullptr)
            m_value = std::move(other.m_value);
        else if (other.m_value != nullptr)
            *m_value = std::move(*other.m_value);
        else
            *m_value = T();
        return *this;
    }
    ~RarelySet() = default;

    const T& get() const { return m_value != nullptr ? *m_value : blank(); }
    T& get()
    {
        if (m_value == nullptr)
            m_value = std::make_unique<T>();
        return *m_value;
    }

    /// Archives write the value, or an empty one; a value read takes room
    /// only when it is not empty.
    template <class Archive> void serializeValue(Archive& ar)
    {
        if constexpr (Archive::is_saving::value) {
            const T& value = get();
            ar & value;
        } else {
            T value;
            ar & value;
            if (!isBlank(value) || m_value != nullptr)
                get() = std::move(value);
        }
    }

private:
    bool isSet() const { return m_value != nullptr && !isBlank(*m_value); }
    static const T& blank()
    {
        static const T value;
        return value;
    }
    std::unique_ptr<T> m_value; // null: empty
};

class FWBasicData {
public:
    FWBasicData() = default;
    FWBasicData(const FWBasicData&) = default;
    FWBasicData(FWBasicData&&) = default;
    FWBasicData& operator=(const FWBasicData&) = default;
    FWBasicData& operator=(FWBasicData&&) = default;
    /// Virtual, as the records have virtual members: one deleted through a
    /// pointer to its base is destroyed whole.
    virtual ~FWBasicData() = default;

    int32_t getRuleNo() const { return ruleNo; }
    /// Any number of 1 or more; below 1 throws 13013.
    void setRuleNo(int32_t n);
    /// The number ipfw reports: decimal, 1 to 65534, else 13013.
    void setRuleNoAsString(const std::string& text);
    std::string getRuleNoAsString() const;

    std::string getRuleName() const { return ruleName; }
    void setRuleName(const std::string& name) { ruleName = name; }

    /// 1 "allow", 2 "deny"; anything else throws 13014.
    void setAction(FWAction a);
    /// Any text, unchecked (the kernel reader's setter).
    void setAction(const std::string& text) { action = text; }
    const std::string& getActionAsString() const { return action; }
    std::string& getActionAsString() { return action; }
    /// "allow" 1, "deny" 2, anything else 0 (exact, case-sensitive).
    FWAction getAction() const;

    FWTrafficDirection getTrafficDirection() const { return direction; }
    void setTrafficDirection(FWTrafficDirection d) { direction = d; }

    uint32_t getRuleCategory() const { return category; }
    /// Stores c when its high half is one of the four groups, else 13015.
    void setRuleCategory(uint32_t c);

    /// Diagnostic dump of the header to standard output.
    virtual void DumpBasicData();

protected:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & ruleNo;
        ar & ruleName;
        ar & action;
        ar & direction;
        ar & category;
    }

    int32_t ruleNo = 5122;
    std::string ruleName;
    std::string action;
    FWTrafficDirection direction = FW_DIRECTION_UNSET;
    uint32_t category = 0;
};

class FWDetailedData : public FWBasicData {
public:
    enum FieldFlags : int32_t {
        FIELD_PLAIN = 0,
        FIELD_NOT = 1, // ipfw "not" before the entry
        FIELD_OR = 2   // ipfw "or" after it (protocols and addresses)
    };

    /// One entry of a field: its flag and text. Each kind below is a type
    /// of its own (`Self`), so archives keep one class header per kind.
    template <class Self> class FlagText {
    public:
        FlagText() = default; // for archive readers
        FlagText(FieldFlags f, const std::string& text) : m_flag(f), m_text(text) {}

    protected:
        FieldFlags flag() const { return m_flag; }
        const std::string& text() const { return m_text; }
        std::string& text() { return m_text; }

    private:
        friend class boost::serialization::access;
        template <class Archive>
        void serialize(Archive& ar, const unsigned int /*version*/)
        {
            ar & m_flag;
            ar & m_text;
        }
        FieldFlags m_flag = FIELD_PLAIN;
        std::string m_text;
    };

    class FirewallProtocol : public FlagText<FirewallProtocol> {
    public:
        using FlagText::FlagText;
        FieldFlags getProtocolFlag() const { return flag(); }
        const std::string& getProtocol() const { return text(); }
        std::string& getProtocol() { return text(); }
    };

    class FirewallIp : public FlagText<FirewallIp> {
    public:
        using FlagText::FlagText;
        FieldFlags getIPFlag() const { return flag(); }
        const std::string& getIPAddress() const { return text(); }
        std::string& getIPAddress() { return text(); }
    };

    class FirewallPort : public FlagText<FirewallPort> {
    public:
        using FlagText::FlagText;
        FieldFlags getPortFlag() const { return flag(); }
        const std::string& getPortNo() const { return text(); }
        std::string& getPortNo() { return text(); }
    };

    // The first entry of each is kept in the record: reading the kernel's
    // list allocates nothing for a rule with one entry per field.
    using ProtocolList = FieldList<FirewallProtocol>;
    using IpList = FieldList<FirewallIp>;
    using PortList = FieldList<FirewallPort>;
    using InterfaceMap = std::map<std::string, std::string>;

    FWDetailedData() = default;

    /// Appends (f, text); an empty text throws 13016.
    void setProtocol(FieldFlags f, const std::string& text);
    /// Appends the protocol's plain text; a value outside 1..5 throws 13026.
    void setProtocol(FWProtocol p);
    ProtocolList& getProtocolByRef() { return protocols; }
    const ProtocolList& getProtocolByRef() const { return protocols; }

    void setSrcIp(const std::string& text) { srcIpText = text; }
    void setSrcIp(FieldFlags f, const std::string& text) { srcIps.emplace_back(f, text); }
    std::string getSrcIp() const { return srcIpText; }
    IpList& getSrcIpByRef() { return srcIps; }
    const IpList& getSrcIpByRef() const { return srcIps; }

    void setDestIp(const std::string& text) { destIpText = text; }
    void setDestIp(FieldFlags f, const std::string& text) { destIps.emplace_back(f, text); }
    std::string getDestIp() const { return destIpText; }
    IpList& getDestIpByRef() { return destIps; }
    const IpList& getDestIpByRef() const { return destIps; }

    void setSrcPort(FieldFlags f, const std::string& text) { srcPorts.emplace_back(f, text); }
    PortList& getSrcPortByRef() { return srcPorts; }
    const PortList& getSrcPortByRef() const { return srcPorts; }
    /// The first entry's text, or "" without entries.
    std::string getSrcPort() const;

    void setDestPort(FieldFlags f, const std::string& text) { destPorts.emplace_back(f, text); }
    PortList& getDestPortByRef() { return destPorts; }
    const PortList& getDestPortByRef() const { return destPorts; }
    std::string getDestPort() const;

    bool isLogging() const { return logging; }
    void isLogging(bool on) { logging = on; }

    /// Inserts (keyword, name); a keyword already present keeps its name.
    void setInterface(const std::string& keyword, const std::string& name);
    InterfaceMap& getInterfaceByRef() { return interfaces.get(); }
    const InterfaceMap& getInterfaceByRef() const { return interfaces.get(); }

    const NetworkInterfaceInfo& getNetworkInterface() const { return interfaceInfo.get(); }

protected:
    friend class boost::serialization::access;
    // The header fields are written here, not as a base object, so an
    // FWDetailedData carries no class information for FWBasicData.
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & ruleNo;
        ar & ruleName;
        ar & action;
        ar & direction;
        ar & category;
        ar & protocols;
        ar & srcIps;
        ar & srcIpText;
        ar & srcPorts;
        ar & destIps;
        ar & destIpText;
        ar & destPorts;
        ar & logging;
        interfaces.serializeValue(ar);
        interfaceInfo.serializeValue(ar);
    }

    ProtocolList protocols;
    IpList srcIps;
    std::string srcIpText;
    PortList srcPorts;
    IpList destIps;
    std::string destIpText;
    PortList destPorts;
    bool logging = true;
    RarelySet<InterfaceMap> interfaces;
    RarelySet<NetworkInterfaceInfo> interfaceInfo;
};

/// A rule as the kernel holds it: the body plus set, counters, probability,
/// action options and the ipfw option texts. Nothing here validates.
class FWExtDetailedData : public FWDetailedData {
    // The option texts' places.
    enum Option : int {
        OPTION_srcMacAddr,
        OPTION_srcMacMask,
        OPTION_destMacAddr,
        OPTION_destMacMask,
        OPTION_macType,
        OPTION_frag,
        OPTION_layer2,
        OPTION_ipId,
        OPTION_ipTtl,
        OPTION_ipVer,
        OPTION_ipPrecedence,
        OPTION_ipLen,
        OPTION_ipOpt,
        OPTION_ipTos,
        OPTION_ipSec,
        OPTION_icmpType,
        OPTION_estab,
        OPTION_tcpFlags,
        OPTION_tcpOpts,
        OPTION_tcpWin,
        OPTION_tcpAck,
        OPTION_tcpSeq,
        OPTION_uid,
        OPTION_gid,
        OPTION_verrevpath,
        OPTION_keepState,
        OPTION_limit,
        OPTIONS_IN_ORDER = OPTION_limit + 1, // the ones the file holds after the action option
        OPTION_actionOpt = OPTIONS_IN_ORDER,
        OPTION_actionOptIp,
        OPTION_COUNT
    };

public:
    FWExtDetailedData() = default;

    uint8_t getRuleSet() const { return ruleSet; }
    void setRuleSet(uint8_t set) { ruleSet = set; }
    std::string getRuleSetNoAsString() const;

    void setTimeStamp(uint32_t t) { timeStamp = t; }
    void setPackCount(uint64_t n) { packCount = n; }
    void setByteCount(uint64_t n) { byteCount = n; }

    double getProbability() const { return probability; }
    void setProbability(double p) { probability = p; }

    uint32_t getLogAmount() const { return logAmount; }
    void setLogAmount(uint32_t n) { logAmount = n; }

    std::string getActionOpt() const { return options.get()[OPTION_actionOpt]; }
    void setActionOpt(const std::string& text) { options.get()[OPTION_actionOpt] = text; }
    std::string getActionOptIp() const { return options.get()[OPTION_actionOptIp]; }
    void setActionOptIp(const std::string& text) { options.get()[OPTION_actionOptIp] = text; }
    uint16_t getActionOptPort() const { return actionOptPort; }
    void setActionOptPort(uint16_t port) { actionOptPort = port; }
    std::string getActionOptPortAsString() const;

#define FW_EXT_OPTION(accessor, member)                                  \
    std::string& accessor() { return options.get()[OPTION_##member]; } \
    const std::string& accessor() const { return options.get()[OPTION_##member]; }
    FW_EXT_OPTION(getSrcMacAddr, srcMacAddr)
    FW_EXT_OPTION(getSrcMacMask, srcMacMask)
    FW_EXT_OPTION(getDestMacAddr, destMacAddr)
    FW_EXT_OPTION(getDestMacMask, destMacMask)
    FW_EXT_OPTION(getMacType, macType)
    FW_EXT_OPTION(getFrag, frag)
    FW_EXT_OPTION(getLayer2, layer2)
    FW_EXT_OPTION(getIpId, ipId)
    FW_EXT_OPTION(getIpTtl, ipTtl)
    FW_EXT_OPTION(getIpVer, ipVer)
    FW_EXT_OPTION(getIpPrecedence, ipPrecedence)
    FW_EXT_OPTION(getIpLen, ipLen)
    FW_EXT_OPTION(getIpOpt, ipOpt)
    FW_EXT_OPTION(getIpTos, ipTos)
    FW_EXT_OPTION(getIpSec, ipSec)
    FW_EXT_OPTION(getIcmpType, icmpType)
    FW_EXT_OPTION(getEstab, estab)
    FW_EXT_OPTION(getTcpFlags, tcpFlags)
    FW_EXT_OPTION(getTcpOpts, tcpOpts)
    FW_EXT_OPTION(getTcpWin, tcpWin)
    FW_EXT_OPTION(getTcpAck, tcpAck)
    FW_EXT_OPTION(getTcpSeq, tcpSeq)
    FW_EXT_OPTION(getUid, uid)
    FW_EXT_OPTION(getGid, gid)
    FW_EXT_OPTION(getVerrevpath, verrevpath)
    FW_EXT_OPTION(getKeepState, keepState)
    FW_EXT_OPTION(getLimit, limit)
#undef FW_EXT_OPTION

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/)
    {
        ar & boost::serialization::base_object<FWDetailedData>(*this);
        ar & ruleSet;
        ar & timeStamp;
        ar & packCount;
        ar & byteCount;
        ar & probability;
        ar & logAmount;
        serializeOption(ar, OPTION_actionOpt);
        serializeOption(ar, OPTION_actionOptIp);
        ar & actionOptPort;
        // The option texts in their order: the file's layout.
        for (int i = 0; i < OPTIONS_IN_ORDER; ++i)
            serializeOption(ar, i);
    }
    /// Writing takes no room for an empty text; reading only for a text.
    template <class Archive> void serializeOption(Archive& ar, int i)
    {
        const std::string& now = std::as_const(options).get()[i];
        if constexpr (Archive::is_saving::value) {
            ar & now;
        } else {
            std::string text;
            ar & text;
            if (!text.empty() || !now.empty())
                options.get()[i] = std::move(text);
        }
    }

    uint8_t ruleSet = 0;
    uint32_t timeStamp = 0;
    uint64_t packCount = 0;
    uint64_t byteCount = 0;
    double probability = 1.0;
    uint32_t logAmount = 0;
    uint16_t actionOptPort = 0;
    // The option texts and the action option's texts: nearly every rule
    // has none.
    RarelySet<std::array<std::string, OPTION_COUNT>> options;
};

/// The kernel rule comparison: true when a stored and a kernel rule are the
/// same ipfw rule. Both are compared through one normalisation (what the
/// builder adds and the reader fills in), so operand order does not matter
/// and neither operand changes.
bool operator==(const FWExtDetailedData& a, const FWExtDetailedData& b);

/// Copies category, name and address texts of matching stored rules into the
/// kernel rules; returns 1.
int markRuleTypes(std::map<uint16_t, FWExtDetailedData>& store,
                  std::vector<FWExtDetailedData>& kernelRules);

} // namespace FirewallSDK
