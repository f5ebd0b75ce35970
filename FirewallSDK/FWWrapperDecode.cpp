// FWWrapper's reading side: fetching the kernel's rule list and decoding
// its records. Every byte is read through the bounded views of IpfwLayout.h;
// the list is checked whole before anything is decoded.
#include "FWWrapper.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FWTrace.h"
#include "RuleListSource.h"
#include "Trace.h"

namespace FirewallSDK {

// Fetches the kernel's ipfw rule list into one buffer, checks it whole, and decodes each record
// back into an FWExtDetailedData holding ipfw-style text. Every read goes through withCheckedList:
// releaseRuleList clears state, initFirewallManager opens a raw socket, quaryIPFW fetches the list
// at a growing size, checkRuleList validates it, and the caller's step runs over the records
// before everything is released again. decodeRecord fills numbers and counters, then walks the
// action part with getActionFromRule and the match part with getBodyFromRule, which hands address,
// port and MAC instructions to getIP, getUint16 and getMacAddr. Protocol names are read once per
// read into m_protocolNames and cleared with the buffer. The keyword tables drive flagList and the
// limit text, each ending at its row of value 0.
const FWKeyword ipopts[] = {{"ssrr", 0x02}, {"lsrr", 0x01}, {"rr", 0x04}, {"ts", 0x08}, {"ip option", 0}};
const FWKeyword iptos[] = {{"lowdelay", 0x10},   {"throughput", 0x08}, {"reliability", 0x04},
                           {"mincost", 0x02},    {"congestion", 0x01}, {"ecntransport", 0x02},
                           {"ip tos option", 0}};
const FWKeyword tcpflags[] = {{"syn", 0x02}, {"fin", 0x01}, {"ack", 0x10}, {"psh", 0x08},
                              {"rst", 0x04}, {"urg", 0x20}, {"tcp flag", 0}};
const FWKeyword tcpopts[] = {{"mss", 0x01}, {"maxseg", 0x01},    {"window", 0x02}, {"sack", 0x04},
                             {"ts", 0x08},  {"timestamp", 0x08}, {"cc", 0x10},     {"tcp option", 0}};
const FWKeyword limitmasks[] = {{"all", 0x0F},      {"src-addr", 0x01}, {"src-port", 0x02},
                                {"dst-addr", 0x04}, {"dst-port", 0x08}, {"", 0}};

namespace {

using namespace ipfw;

/// Largest list fetched: far above anything a kernel holds; a source that
/// keeps reporting a full buffer stops here instead of growing for ever.
constexpr size_t kMaxRuleList = 64u << 20;

FWDetailedData::FieldFlags flagOf(const ipfw_insn& insn)
{
    // A negated instruction reports FIELD_NOT even when its or-bit is also set.
    if (insn.isNot())
        return FWDetailedData::FIELD_NOT;
    if (insn.isOr())
        return FWDetailedData::FIELD_OR;
    return FWDetailedData::FIELD_PLAIN;
}

std::string dottedNet(uint32_t hostOrderValue)
{
    struct in_addr a;
    a.s_addr = htonl(hostOrderValue);
    char buf[INET_ADDRSTRLEN];
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

/// A flag list: set bits give the keyword, cleared bits "!keyword".
std::string flagList(const FWKeyword* table, uint16_t arg1)
{
    // arg1's low byte holds the bits listed plainly, the high byte those listed with "!". Each
    // matched bit is removed, so a later row with the same value is skipped: with rows a=0x01,
    // b=0x02, c=0x01 and arg1 0x0203, the result is "a,b,!b".
    uint8_t set = static_cast<uint8_t>(arg1 & 0xff);
    uint8_t clear = static_cast<uint8_t>(arg1 >> 8);
    std::string out;
    auto add = [&out](const std::string& word) {
        if (!out.empty())
            out += ',';
        out += word;
    };
    // Rows are visited in table order, which is therefore the order of the output; bits that no
    // row names are left out.
    for (const FWKeyword* row = table; row->value != 0; ++row) {
        if (set & row->value) {
            set = static_cast<uint8_t>(set & ~row->value);
            add(row->name);
        }
        if (clear & row->value) {
            clear = static_cast<uint8_t>(clear & ~row->value);
            add(std::string("!") + row->name);
        }
    }
    return out;
}

const char* opcodeName(uint8_t op)
{
    static const char* const names[] = {
        "O_NOP",         "O_IP_SRC",     "O_IP_SRC_MASK", "O_IP_SRC_ME",    "O_IP_SRC_SET",   "O_IP_DST",
        "O_IP_DST_MASK", "O_IP_DST_ME",  "O_IP_DST_SET",  "O_IP_SRCPORT",   "O_IP_DSTPORT",   "O_PROTO",
        "O_MACADDR2",    "O_MAC_TYPE",   "O_LAYER2",      "O_IN",           "O_FRAG",         "O_RECV",
        "O_XMIT",        "O_VIA",        "O_IPOPT",       "O_IPLEN",        "O_IPID",         "O_IPTOS",
        "O_IPPRECEDENCE", "O_IPTTL",     "O_IPVER",       "O_UID",          "O_GID",          "O_ESTAB",
        "O_TCPFLAGS",    "O_TCPWIN",     "O_TCPSEQ",      "O_TCPACK",       "O_ICMPTYPE",     "O_TCPOPTS",
        "O_VERREVPATH",  "O_PROBE_STATE", "O_KEEP_STATE", "O_LIMIT",        "O_LIMIT_PARENT", "O_LOG",
        "O_PROB",        "O_CHECK_STATE", "O_ACCEPT",     "O_DENY",         "O_REJECT",       "O_COUNT",
        "O_SKIPTO",      "O_PIPE",       "O_QUEUE",       "O_DIVERT",       "O_TEE",          "O_FORWARD_IP",
        "O_FORWARD_MAC", "O_IPSEC",
    };
    // Opcodes past the name table give "O_UNKNOWN"; the names serve only the traces.
    return op < sizeof names / sizeof names[0] ? names[op] : "O_UNKNOWN";
}

const char* unreachName(uint16_t code)
{
    // Codes without a case give null, and the caller prints the number instead.
    switch (code) {
    case 0: return "net";
    case 2: return "protocol";
    case 3: return "port";
    case 4: return "needfrag";
    case 5: return "srcfail";
    case 6: return "net-unknown";
    case 7: return "host-unknown";
    case 8: return "isolated";
    case 9: return "net-prohib";
    case 10: return "host-prohib";
    case 11: return "tosnet";
    case 12: return "toshost";
    case 13: return "filter-prohib";
    case 14: return "host-precedence";
    case 15: return "precedence-cutoff";
    default: return nullptr;
    }
}

const char* unreachSymbol(uint16_t code)
{
    static const char* const names[] = {
        "ICMP_UNREACH_NET",         "ICMP_UNREACH_HOST",           "ICMP_UNREACH_PROTOCOL",
        "ICMP_UNREACH_PORT",        "ICMP_UNREACH_NEEDFRAG",       "ICMP_UNREACH_SRCFAIL",
        "ICMP_UNREACH_NET_UNKNOWN", "ICMP_UNREACH_HOST_UNKNOWN",   "ICMP_UNREACH_ISOLATED",
        "ICMP_UNREACH_NET_PROHIB",  "ICMP_UNREACH_HOST_PROHIB",    "ICMP_UNREACH_TOSNET",
        "ICMP_UNREACH_TOSHOST",     "ICMP_UNREACH_FILTER_PROHIB",  "ICMP_UNREACH_HOST_PRECEDENCE",
        "ICMP_UNREACH_PRECEDENCE_CUTOFF",
    };
    // Used only in traces; codes 16 and above give "UNREACH".
    return code < 16 ? names[code] : "UNREACH";
}

// 2 MiB, used below both as the huge-page size and as the alignment for large rule-list buffers.
constexpr size_t kHugePage = size_t(2) << 20;

/// Room of `bytes` not yet touched, faulted in 2 MiB pages where the system
/// has them (where it has not, nothing changes): 65,535 records are 98 MB,
/// 24,000 faults of 4 KiB pages, and on a virtual machine a fault is dear.
/// Only the whole 2 MiB pages inside the room can be such pages.
void adviseHugePages(void* start, size_t bytes)
{
    constexpr uintptr_t kHuge = kHugePage;
    // Less than two huge pages may hold no whole aligned one, so nothing is advised. Example: room
    // from 1 MiB to 6 MiB rounds inward to 2 MiB through 6 MiB, and 4 MiB is advised.
    if (bytes < 2 * kHuge)
        return;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kHuge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

/// Faults the whole pages of room about to be written in one call rather
/// than one trap a page (nothing happens where the system cannot).
void populate(void* start, size_t bytes)
{
    // The bounds are rounded inward to 4 KiB pages as in adviseHugePages, so only whole pages
    // inside the room are touched.
    const uintptr_t page = 4096;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

/// Every protocol's name by number (0 to 255; "" where none), from one
/// pass over the protocols database: one open of /etc/protocols for a
/// whole read, where a lookup per field opened it each time. The first
/// entry of a number wins, as in a lookup by number.
std::vector<std::string> readProtocolNames()
{
    // The database's enumeration keeps one position for the process.
    static std::mutex enumeration;
    // 256 slots cover every number a one-byte protocol field can hold; the lock guards the
    // process-wide position shared by setprotoent and getprotoent_r.
    std::vector<std::string> names(256);
    std::lock_guard<std::mutex> lock(enumeration);
    ::setprotoent(0);
    std::vector<char> buf(1024);
    for (;;) {
        struct protoent pe;
        struct protoent* found = nullptr;
        const int rc = ::getprotoent_r(&pe, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit: the buffer doubles and the same entry is asked for
        // again, up to 64 KiB, after which ERANGE ends the pass like any other error.
        if (rc == ERANGE && buf.size() < (1u << 16)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr)
            break;
        // Numbers outside 0 to 255 are skipped, and a slot already filled keeps its first name.
        if (found->p_proto >= 0 && static_cast<size_t>(found->p_proto) < names.size() && found->p_name != nullptr &&
            names[static_cast<size_t>(found->p_proto)].empty())
            names[static_cast<size_t>(found->p_proto)] = found->p_name;
    }
    ::endprotoent();
    // Nothing readable: the lookups give numbers, and the next read tries
    // again; a marker keeps this read from trying once per field.
    if (std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); }))
        names.resize(1);
    return names;
}

void traceStop(WalkStop stop, const char* fn, uint16_t rulenum)
{
    // Only the two short-walk stops are traced; any other WalkStop passes silently.
    if (stop == WalkStop::ZeroLength)
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Rule %u: instruction of length 0, rest of the part not decoded\n",
                   fn, static_cast<unsigned>(rulenum));
    else if (stop == WalkStop::PastEnd)
        WARD_TRACE(fwCommandFlowvalue, 2,
                   L"%s - Rule %u: instruction runs past the end of its part, rest of the part not decoded\n", fn,
                   static_cast<unsigned>(rulenum));
}

} // namespace

// ---- reading the list ------------------------------------------------------

int FWWrapper::initFirewallManager()
{
    // Opened anew for each read and closed by releaseRuleList. Failure throws rather than
    // returning 0, so a return always means the socket is open.
    m_rawSocket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (m_rawSocket < 0) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Failed to open raw socket. You need to have root permission.\n",
                   "initFirewallManager");
        throw FirewallException("Failed to open raw socket", FW_RAW_SOCKET_FAILED);
    }
    return 1;
}

int FWWrapper::quaryIPFW()
{
    const char* fn = "quaryIPFW";
    // The list's size first, then the list in one fetch at that size, with
    // room for rules added in between. A source that cannot tell its size
    // (0) is offered 64 KiB, doubled while it fills the offer: a full
    // buffer may be a cut list.
    socklen_t listSize = 0;
    if (ipfw::getRuleList(m_rawSocket, nullptr, &listSize) != 0) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Getsockopt failed\n", fn);
        return 0;
    }
    // Example: a reported size of 10,000 gives 14,096 bytes; if that fetch fills all 14,096 it may
    // be cut, so the next round tries 28,192. An unknown size starts at 65,536.
    size_t size = listSize != 0 ? size_t(listSize) + 4096 : size_t(64) << 10;
    for (;;) {
        // kMaxRuleList bounds the doubling, so a source that keeps filling the buffer ends here
        // with 0 instead of looping.
        if (size > kMaxRuleList) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Rule list larger than %u bytes\n", fn,
                       static_cast<unsigned>(kMaxRuleList));
            return 0;
        }
        // From 512 KiB on, whole 2 MiB pages: a list of 65,535 rules (5.5 MB)
        // takes 3 faults instead of some 500 where only its inner pages
        // could be large. The old contents are not kept: each fetch is whole.
        std::free(m_ruleListBuffer);
        m_ruleListBuffer = nullptr;
        void* room = nullptr;
        // Example: 600 KiB rounds up to 2 MiB and 3 MiB to 4 MiB. A failed posix_memalign leaves
        // room null and the read ends with 0.
        if (size >= (size_t(512) << 10)) {
            size = (size + kHugePage - 1) & ~(kHugePage - 1);
            if (::posix_memalign(&room, kHugePage, size) != 0)
                room = nullptr;
            else
                ::madvise(room, size, MADV_HUGEPAGE);
        } else {
            room = std::malloc(size);
        }
        if (room == nullptr) {
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Failed to reallco memory\n", fn);
            return 0;
        }
        m_ruleListBuffer = static_cast<unsigned char*>(room);
        socklen_t len = static_cast<socklen_t>(size);
        // getsockopt(m_rawSocket, IPPROTO_IP, IP_FW_GET, ...) on the original
        // platform; Linux has no such option.
        if (ipfw::getRuleList(m_rawSocket, m_ruleListBuffer, &len) != 0) {
            // After a failed fetch the buffer stays allocated until releaseRuleList frees it.
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Getsockopt failed\n", fn);
            return 0;
        }
        // Only a fetch that leaves room unused is taken as whole; len equal to size counts as a
        // possibly cut list and doubles the size.
        if (len < size) {
            m_ruleListSize = static_cast<uint32_t>(len);
            return 1;
        }
        size *= 2;
    }
}

void FWWrapper::releaseRuleList()
{
    // The protocol names are cleared and the socket closed too, so each read starts with a fresh
    // socket and reads the names again.
    std::free(m_ruleListBuffer);
    m_ruleListBuffer = nullptr;
    m_ruleListSize = 0;
    m_protocolNames.clear();
    if (m_rawSocket >= 0) {
        ::close(m_rawSocket);
        m_rawSocket = -1;
    }
}

ListCheck FWWrapper::fetchCheckedList(const char* fn)
{
    // Releasing first drops whatever an earlier read on this object left. initFirewallManager
    // throws on its own failure, so only the fetch and the check are tested here.
    releaseRuleList();
    initFirewallManager();
    if (quaryIPFW() == 0) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Failed to fetch the rule list\n", fn);
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    // The check covers exactly the bytes the kernel returned; its records are what the decoders
    // then walk.
    ListCheck check = checkRuleList(ByteSpan(m_ruleListBuffer, m_ruleListSize));
    if (!check.ok) {
        WARD_TRACE(fwCommandFlowvalue, 2, L"%s - Malformed rule list: %s\n", fn, check.problem.c_str());
        throw SystemException("Unknown error", FW_UNKNOWN_ERROR);
    }
    return check;
}

void FWWrapper::withCheckedList(const char* fn, const std::function<void(ListCheck&)>& use)
{
    // The guard exists before the fetch, so buffer and socket are released whether the fetch, the
    // check or use throws, or everything succeeds.
    struct Release {
        FWWrapper* self;
        ~Release() { self->releaseRuleList(); }
    } release{this};
    ListCheck check = fetchCheckedList(fn);
    use(check);
}

int FWWrapper::getFirewallRuleNumbers(std::vector<uint16_t>& numbers)
{
    withCheckedList("getFirewallRuleNumbers", [&](ListCheck& check) {
        // Appends to whatever numbers already holds, with one reserve for all records.
        numbers.reserve(numbers.size() + check.records.size());
        for (const ip_fw& record : check.records)
            numbers.push_back(record.rulenum());
    });
    return 1;
}

void FWWrapper::decodeRecord(FWExtDetailedData& rule, ip_fw& record)
{
    rule.isLogging(false); // on only when the action part holds O_LOG
    rule.setRuleSet(record.set());
    rule.setRuleNo(record.rulenum());
    rule.setTimeStamp(record.timestamp());
    rule.setPackCount(record.pcnt());
    rule.setByteCount(record.bcnt());
    getActionFromRule(rule, &record);
    getBodyFromRule(rule, &record);
    // Fields still empty after both walks get ipfw's defaults: protocol "ip", source and
    // destination "any".
    if (rule.getProtocolByRef().empty())
        rule.setProtocol(FWDetailedData::FIELD_PLAIN, "ip");
    if (rule.getSrcIpByRef().empty())
        rule.setSrcIp(FWDetailedData::FIELD_PLAIN, "any");
    if (rule.getDestIpByRef().empty())
        rule.setDestIp(FWDetailedData::FIELD_PLAIN, "any");
}

int FWWrapper::getFirewallRules(std::vector<FWExtDetailedData>& rules)
{
    const char* fn = "getFirewallRules";
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Called\n", fn);
    withCheckedList(fn, [&](ListCheck& check) {
        // A record is some 500 bytes of strings and lists: room is made for
        // all of them once and each is built where it stays.
        rules.reserve(rules.size() + check.records.size());
        // Both calls advise about the memory past the current elements that the reserve has just
        // provided; no emplace_back below goes past that capacity, so the address stays valid and
        // the records are built in the advised pages.
        adviseHugePages(rules.data() + rules.size(), check.records.size() * sizeof(FWExtDetailedData));
        populate(rules.data() + rules.size(), check.records.size() * sizeof(FWExtDetailedData));
        for (ip_fw& record : check.records) {
            // Built in place in its final slot, then filled by decodeRecord.
            FWExtDetailedData& rule = rules.emplace_back();
            try {
                decodeRecord(rule, record);
            } catch (...) {
                rules.pop_back(); // the caller gets the records read before it
                throw;
            }
        }
    });
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", fn);
    return 1;
}

int FWWrapper::forEachFirewallRule(const std::function<void(const FWExtDetailedData&)>& each)
{
    const char* fn = "forEachFirewallRule";
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Called\n", fn);
    withCheckedList(fn, [&](ListCheck& check) {
        for (ip_fw& record : check.records) {
            // Each rule lives for one iteration only; an exception from decodeRecord or from each
            // ends the walk, and withCheckedList still releases the list.
            FWExtDetailedData rule;
            decodeRecord(rule, record);
            each(rule);
        }
    });
    WARD_TRACE(fwCommandFlowvalue, 4, L"%s - Finished\n", fn);
    return 1;
}

// ---- action part -----------------------------------------------------------

int FWWrapper::getActionFromRule(FWExtDetailedData& rule, ip_fw* record)
{
    const char* fn = "getActionFromRule";
    // Every action-part instruction is visited in turn; O_LOG sets only logging and its limit,
    // while the other cases set the action text.
    WalkStop stop = walkPart(record->actionPart(), [&](const ipfw_insn& insn) {
        const uint8_t op = insn.opcode();
        const uint16_t arg1 = insn.arg1();
        WARD_TRACE(fwCommandFlowvalue, 4, L"%s - %s\n", fn, opcodeName(op));
        switch (op) {
        case O_LOG: {
            rule.isLogging(true);
            // A limit of 0, or one not inside the instruction, leaves the log amount unset.
            uint32_t max = readLE32(insn.bytes, kInsnLogMax).value_or(0);
            if (max != 0)
                rule.setLogAmount(max);
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - No action in ipfw rule table. Not a problem.\n", fn);
            break;
        }
        case O_CHECK_STATE: rule.setAction(std::string("check-state")); break;
        case O_ACCEPT: rule.setAction(std::string("allow")); break;
        case O_DENY: rule.setAction(std::string("deny")); break;
        case O_COUNT: rule.setAction(std::string("count")); break;
        case O_REJECT:
            // Two reject codes map to reset and reject; any other code becomes unreach, with its
            // name as option, or its number when unreachName has none.
            if (arg1 == kRejectRst) {
                WARD_TRACE(fwCommandFlowvalue, 4, L"%s - ICMP_REJECT_RST\n", fn);
                rule.setAction(std::string("reset"));
            } else if (arg1 == kRejectPlain) {
                WARD_TRACE(fwCommandFlowvalue, 4, L"%s - ICMP_UNREACH_HOST\n", fn);
                rule.setAction(std::string("reject"));
            } else {
                WARD_TRACE(fwCommandFlowvalue, 4, L"%s - %s\n", fn, unreachSymbol(arg1));
                rule.setAction(std::string("unreach"));
                const char* name = unreachName(arg1);
                rule.setActionOpt(name ? std::string(name) : std::to_string(arg1));
            }
            break;
        case O_SKIPTO:
        case O_PIPE:
        case O_QUEUE:
        case O_DIVERT:
        case O_TEE: {
            // Indexing by op - O_SKIPTO requires the five opcodes to be consecutive in this order.
            static const char* const words[] = {"skipto", "pipe", "queue", "divert", "tee"};
            rule.setAction(std::string(words[op - O_SKIPTO]));
            rule.setActionOptPort(arg1);
            break;
        }
        case O_FORWARD_IP: {
            std::optional<uint32_t> addr = readBE32(insn.bytes, kInsnSaAddr);
            // Without an address inside the instruction no forward action is set; a port of 0
            // leaves the port unset.
            if (!addr) {
                WARD_TRACE(fwCommandFlowvalue, 2, L"%s - No action in ipfw rule table. Not a problem.\n", fn);
                break;
            }
            rule.setAction(std::string("forward"));
            rule.setActionOptIp(dottedNet(*addr));
            uint16_t port = readLE16(insn.bytes, kInsnSaPort).value_or(0);
            if (port != 0)
                rule.setActionOptPort(port);
            break;
        }
        default:
            WARD_TRACE(fwCommandFlowvalue, 2, L"%s - No action in ipfw rule table. Not a problem.\n", fn);
            break;
        }
    });
    traceStop(stop, fn, record->rulenum());
    return 1;
}

// ---- match part --------------------------------------------------------------

int FWWrapper::getBodyFromRule(FWExtDetailedData& rule, ip_fw* record)
{
    const char* fn = "getBodyFromRule";
    WalkStop stop = walkPart(record->matchPart(), [&](const ipfw_insn& insn) {
        const uint8_t op = insn.opcode();
        const uint16_t arg1 = insn.arg1();
        const size_t words = insn.wordsInside();
        auto noOption = [&] { WARD_TRACE(fwCommandFlowvalue, 4, L"%s - No option\n", fn); };
        WARD_TRACE(fwCommandFlowvalue, 4, L"%s - %s\n", fn, opcodeName(op));
        switch (op) {
        case O_IP_SRC:
        case O_IP_SRC_MASK:
        case O_IP_SRC_ME:
        case O_IP_SRC_SET:
        case O_IP_DST:
        case O_IP_DST_MASK:
        case O_IP_DST_ME:
        case O_IP_DST_SET: {
            // Only "me" lives in the first word; the others need a payload.
            bool me = op == O_IP_SRC_ME || op == O_IP_DST_ME;
            if (!me && words < 2) {
                noOption();
                break;
            }
            _ipfw_insn_ip ip;
            ip.bytes = insn.bytes;
            // The comparison relies on every source opcode being numbered at or below O_IP_SRC_SET
            // and every destination opcode above it.
            getIP(rule, &ip, op <= O_IP_SRC_SET ? IP_SRC : IP_DEST);
            break;
        }
        case O_IP_SRCPORT:
        case O_IP_DSTPORT:
        case O_MAC_TYPE: {
            // Ports and MAC types need at least one value pair after the first word.
            if (words < 2) {
                noOption();
                break;
            }
            _ipfw_insn_u16 u;
            u.bytes = insn.bytes;
            getUint16(rule, &u,
                      op == O_IP_SRCPORT ? TWO_BYTE_SRC_PORT : op == O_IP_DSTPORT ? TWO_BYTE_DEST_PORT : TWO_BYTE_MAC_TYPE);
            break;
        }
        // The number goes through protocolName: the first name the protocols database lists for
        // it, or the digits when there is none.
        case O_PROTO: rule.setProtocol(flagOf(insn), protocolName(arg1)); break;
        case O_MACADDR2: {
            // The four 6-byte fields are copied out only when the instruction is long enough to
            // hold them all.
            if (words < kLenMac) {
                noOption();
                break;
            }
            unsigned char f[4][6];
            std::memcpy(f[0], insn.bytes.data + kInsnMacDst, 6);
            std::memcpy(f[1], insn.bytes.data + kInsnMacDstMask, 6);
            std::memcpy(f[2], insn.bytes.data + kInsnMacSrc, 6);
            std::memcpy(f[3], insn.bytes.data + kInsnMacSrcMask, 6);
            getMacAddr(rule, f[0], f[1], MAC_DEST);
            getMacAddr(rule, f[2], f[3], MAC_SRC);
            break;
        }
        case O_LAYER2: rule.getLayer2() += "layer2"; break;
        case O_FRAG: rule.getFrag() += "frag"; break;
        case O_IN: {
            FWTrafficDirection d = rule.getTrafficDirection();
            bool out = insn.isNot();
            FWTrafficDirection next;
            // Repeated O_IN instructions combine: in followed by not-in gives FW_DIRECTION_BOTH,
            // the same direction twice stays, and BOTH or any other value stays BOTH.
            if (d == FW_DIRECTION_UNSET)
                next = out ? FW_DIRECTION_OUT : FW_DIRECTION_IN;
            else if (d == FW_DIRECTION_IN)
                next = out ? FW_DIRECTION_BOTH : FW_DIRECTION_IN;
            else if (d == FW_DIRECTION_OUT)
                next = out ? FW_DIRECTION_OUT : FW_DIRECTION_BOTH;
            else
                next = FW_DIRECTION_BOTH;
            rule.setTrafficDirection(next);
            break;
        }
        case O_RECV:
        case O_XMIT:
        case O_VIA: {
            if (words < kLenIface) {
                noOption();
                break;
            }
            // The name field holds at most 16 bytes, NUL-terminated or not.
            const char* p = reinterpret_cast<const char*>(insn.bytes.data + kInsnIfName);
            // With a name, the unit number is appended, e.g. "eth" and unit 0 give "eth0"; with no
            // name the same field is read as an address and printed dotted.
            size_t n = ::strnlen(p, kIfNameSize);
            std::string name;
            if (n != 0)
                name = std::string(p, n) + std::to_string(static_cast<int32_t>(*readLE32(insn.bytes, kInsnIfUnit)));
            else
                name = dottedNet(*readBE32(insn.bytes, kInsnIfUnit));
            rule.setInterface(op == O_RECV ? "recv" : op == O_XMIT ? "xmit" : "via", name);
            break;
        }
        case O_IPOPT: rule.getIpOpt() += flagList(ipopts, arg1); break;
        case O_IPTOS: rule.getIpTos() += flagList(iptos, arg1); break;
        case O_TCPOPTS: rule.getTcpOpts() += flagList(tcpopts, arg1); break;
        case O_TCPFLAGS:
            // One exact pair of set and cleared bytes prints as "setup"; every other pair goes
            // through flagList.
            if ((arg1 & 0xff) == 0x02 && (arg1 >> 8) == 0x10)
                rule.getTcpFlags() += "setup";
            else
                rule.getTcpFlags() += flagList(tcpflags, arg1);
            break;
        case O_IPLEN:
        case O_IPID:
        case O_IPTTL: {
            std::string& text = op == O_IPLEN ? rule.getIpLen() : op == O_IPID ? rule.getIpId() : rule.getIpTtl();
            // A one-word instruction carries its single value in arg1; longer ones carry value
            // pairs read by getUint16, which appends to the same field.
            if (insn.flen() == 1) {
                text += std::to_string(arg1);
            } else {
                _ipfw_insn_u16 u;
                u.bytes = insn.bytes;
                getUint16(rule, &u, op == O_IPLEN ? TWO_BYTE_IP_LEN : op == O_IPID ? TWO_BYTE_IP_ID : TWO_BYTE_IP_TTL);
            }
            break;
        }
        // The top three bits of the byte in arg1: 0xA0 >> 5 gives 5.
        case O_IPPRECEDENCE: rule.getIpPrecedence() += std::to_string(arg1 >> 5); break;
        case O_IPVER: rule.getIpVer() += std::to_string(arg1); break;
        case O_UID:
        case O_GID: {
            std::optional<uint32_t> id = readLE32(insn.bytes, kInsnU32);
            if (!id) {
                noOption();
                break;
            }
            // Names of any length: the buffers grow until the entry fits.
            std::string name;
            // Starts at 1 KiB and doubles on ERANGE up to 1 MiB; an id not found, or any other
            // error, falls back to the numeric id.
            std::vector<char> buf(1024);
            for (;;) {
                int rc;
                if (op == O_UID) {
                    struct passwd pw;
                    struct passwd* found = nullptr;
                    rc = ::getpwuid_r(*id, &pw, buf.data(), buf.size(), &found);
                    if (rc == 0 && found != nullptr)
                        name = found->pw_name;
                } else {
                    struct group gr;
                    struct group* found = nullptr;
                    rc = ::getgrgid_r(*id, &gr, buf.data(), buf.size(), &found);
                    if (rc == 0 && found != nullptr)
                        name = found->gr_name;
                }
                if (rc == ERANGE && buf.size() < (1u << 20)) {
                    buf.resize(buf.size() * 2);
                    continue;
                }
                break;
            }
            if (name.empty())
                name = std::to_string(*id);
            (op == O_UID ? rule.getUid() : rule.getGid()) += name;
            break;
        }
        case O_ESTAB: rule.getEstab() += "established"; break;
        case O_TCPWIN: rule.getTcpWin() += std::to_string(*readBE16(insn.bytes, kInsnArg1)); break;
        case O_TCPSEQ:
        case O_TCPACK: {
            std::optional<uint32_t> v = readBE32(insn.bytes, kInsnU32);
            if (!v) {
                noOption();
                break;
            }
            (op == O_TCPSEQ ? rule.getTcpSeq() : rule.getTcpAck()) += std::to_string(*v);
            break;
        }
        case O_ICMPTYPE: {
            std::optional<uint32_t> bits = readLE32(insn.bytes, kInsnU32);
            if (!bits) {
                noOption();
                break;
            }
            std::string text;
            // Each set bit becomes its number: 0x00000009 gives "0,3".
            for (unsigned i = 0; i < 32; ++i) {
                if (*bits & (1u << i)) {
                    if (!text.empty())
                        text += ',';
                    text += std::to_string(i);
                }
            }
            rule.getIcmpType() += text;
            break;
        }
        case O_VERREVPATH: rule.getVerrevpath() += "verrevpath"; break;
        case O_PROBE_STATE: break;
        case O_KEEP_STATE: rule.getKeepState() += "keep-state"; break;
        case O_LIMIT: {
            std::optional<uint8_t> mask = readU8(insn.bytes, kInsnLimitMask);
            std::optional<uint16_t> conn = readLE16(insn.bytes, kInsnLimitConn);
            if (!mask || !conn) {
                noOption();
                break;
            }
            uint8_t m = *mask;
            std::string text;
            // A row counts only when all its bits are in the mask, and those bits are then
            // cleared, so a row covering several bits that comes first keeps the single-bit rows
            // from repeating them. The connection count is appended right after the names.
            for (const FWKeyword* row = limitmasks; row->value != 0; ++row) {
                if ((m & row->value) == row->value) {
                    m = static_cast<uint8_t>(m & ~row->value);
                    if (!text.empty())
                        text += ',';
                    text += row->name;
                }
            }
            rule.getLimit() += text + std::to_string(*conn);
            break;
        }
        case O_PROB: {
            std::optional<uint32_t> v = readLE32(insn.bytes, kInsnU32);
            if (!v) {
                noOption();
                break;
            }
            // The value is scaled by 2^31 - 1: 1073741823 gives about 0.5.
            rule.setProbability(static_cast<double>(*v) / 2147483647.0);
            break;
        }
        case O_IPSEC: rule.getIpSec() += "ipsec"; break;
        default: noOption(); break;
        }
    });
    traceStop(stop, fn, record->rulenum());
    return 1;
}

std::string FWWrapper::protocolName(uint16_t number)
{
    // Loaded at the first protocol of a read; the one-slot marker from readProtocolNames keeps
    // this from reloading, and every number then prints as digits.
    if (m_protocolNames.empty())
        m_protocolNames = readProtocolNames();
    if (number < m_protocolNames.size() && !m_protocolNames[number].empty())
        return m_protocolNames[number];
    return std::to_string(number);
}

int FWWrapper::getIP(FWExtDetailedData& rule, _ipfw_insn_ip* insn, IPType type)
{
    const uint8_t op = insn->opcode();
    std::string text;
    if (op == O_IP_SRC_ME || op == O_IP_DST_ME) {
        text = "me";
    } else if (op == O_IP_SRC_SET || op == O_IP_DST_SET) {
        const uint16_t count = insn->arg1();
        const uint32_t base = readLE32(insn->bytes, kInsnU32).value_or(0);
        // A count of 256 gives 0xFFFFFF00, whose contigmask is 24, so the text starts with the
        // base followed by "/24".
        uint32_t prefixMask = ~(static_cast<uint32_t>(count) - 1u);
        unsigned char net[4] = {static_cast<unsigned char>(prefixMask >> 24),
                                static_cast<unsigned char>(prefixMask >> 16),
                                static_cast<unsigned char>(prefixMask >> 8), static_cast<unsigned char>(prefixMask)};
        text = dottedNet(base) + "/" + std::to_string(contigmask(net, 32));
        // Only the bitmap words inside the instruction are read.
        const size_t words = insn->wordsInside();
        const size_t bitsInside = words > 2 ? (words - 2) * 32 : 0;
        // Bitmap words beyond those inside the instruction are never read, even when count asks
        // for more.
        const size_t bits = count < bitsInside ? count : bitsInside;
        auto member = [&](size_t i) {
            uint32_t w = readLE32(insn->bytes, kInsnSetBitmap + (i / 32) * 4).value_or(0);
            return (w >> (i % 32)) & 1u;
        };
        const unsigned last = base & 0xff;
        std::string members;
        // Runs of set bits print relative to the base's last byte: with last 0 and bits 1, 2, 3, 7
        // and 8 set, the text is "1-3,7,8"; three or more in a row become a range, two stay
        // separate.
        for (size_t i = 0; i < bits;) {
            if (!member(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j + 1 < bits && member(j + 1))
                ++j;
            if (!members.empty())
                members += ',';
            if (j - i >= 2) {
                members += std::to_string(last + i) + "-" + std::to_string(last + j);
            } else {
                members += std::to_string(last + i);
                if (j > i)
                    members += "," + std::to_string(last + j);
            }
            i = j + 1;
        }
        text += "{" + members + "}";
    } else {
        const bool noMask = op == O_IP_SRC || op == O_IP_DST;
        // Address and mask pairs sit 8 bytes apart; a pair not wholly inside the instruction ends
        // the list.
        const size_t pairs = insn->flen() / 2;
        for (size_t k = 0; k < pairs; ++k) {
            std::optional<uint32_t> addr = readBE32(insn->bytes, kInsnIpAddr + 8 * k);
            if (!addr)
                break;
            int len = 32;
            uint32_t mask = 0xffffffffu;
            if (!noMask) {
                std::optional<uint32_t> m = readBE32(insn->bytes, kInsnIpMask + 8 * k);
                if (!m)
                    break;
                mask = *m;
                unsigned char bytes[4] = {static_cast<unsigned char>(mask >> 24), static_cast<unsigned char>(mask >> 16),
                                          static_cast<unsigned char>(mask >> 8), static_cast<unsigned char>(mask)};
                len = contigmask(bytes, 32);
            }
            if (k != 0)
                text += ',';
            if (len == 0) {
                text += "any";
                continue;
            }
            text += dottedNet(*addr);
            if (len < 0)
                text += ":" + dottedNet(mask);
            else if (len < 32)
                text += "/" + std::to_string(len);
        }
    }
    if (type == IP_SRC)
        rule.setSrcIp(flagOf(*insn), text);
    else
        rule.setDestIp(flagOf(*insn), text);
    return 1;
}

int FWWrapper::getUint16(FWExtDetailedData& rule, _ipfw_insn_u16* insn, TwoByteType type)
{
    const size_t words = insn->wordsInside();
    std::string text;
    // Each word after the first holds one low/high pair: (1000, 2000) prints "1000-2000", (80, 80)
    // prints "80".
    for (size_t k = 0; k + 1 < words; ++k) {
        uint16_t lo = readLE16(insn->bytes, kInsnU16Pairs + 4 * k).value_or(0);
        uint16_t hi = readLE16(insn->bytes, kInsnU16Pairs + 4 * k + 2).value_or(0);
        if (k != 0)
            text += ',';
        text += std::to_string(lo);
        if (hi != lo)
            text += "-" + std::to_string(hi);
    }
    switch (type) {
    case TWO_BYTE_SRC_PORT: rule.setSrcPort(flagOf(*insn), text); break;
    case TWO_BYTE_DEST_PORT: rule.setDestPort(flagOf(*insn), text); break;
    case TWO_BYTE_MAC_TYPE: rule.getMacType() += text; break;
    case TWO_BYTE_IP_ID: rule.getIpId() += text; break;
    case TWO_BYTE_IP_TTL: rule.getIpTtl() += text; break;
    default: rule.getIpLen() += text; break;
    }
    return 1;
}

int FWWrapper::getMacAddr(FWExtDetailedData& rule, unsigned char* addr, unsigned char* mask, MACType type)
{
    std::string& addrText = type == MAC_SRC ? rule.getSrcMacAddr() : rule.getDestMacAddr();
    std::string& maskText = type == MAC_SRC ? rule.getSrcMacMask() : rule.getDestMacMask();
    // An all-zero mask matches any address, so only "any" is added and the mask text is left as it
    // is.
    bool zero = true;
    for (int i = 0; i < 6; ++i)
        zero = zero && mask[i] == 0;
    if (zero) {
        addrText += "any";
        return 1;
    }
    auto fmt = [](const unsigned char* b) {
        char buf[18];
        // 18 bytes hold the 17 characters of six hex pairs joined by colons, plus the terminator.
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
        return std::string(buf);
    };
    addrText += fmt(addr);
    maskText += fmt(mask);
    return 1;
}

int FWWrapper::contigmask(unsigned char* bits, int len)
{
    // Counts the leading one bits, then requires no one bit after them: ff ff ff 00 gives 24, ff
    // 00 ff 00 gives -1, all zero gives 0.
    int i = 0;
    for (; i < len; ++i)
        if ((bits[i / 8] & (0x80 >> (i % 8))) == 0)
            break;
    for (int n = i + 1; n < len; ++n)
        if (bits[n / 8] & (0x80 >> (n % 8)))
            return -1;
    return i;
}

} // namespace FirewallSDK
