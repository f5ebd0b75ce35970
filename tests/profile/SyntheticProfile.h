// Profiles of N realistic applications for the benchmarks: paths of about
// 60 characters, 2 to 5 of 400 shared libraries each, a third with custom
// network rules; about 2.5 KiB per application in the file. Application i's
// rule is a function of i alone (planOf), so a benchmark can check every
// answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "ProfileDataController.h"

namespace syntheticprofile {

using namespace AppProtection;

/// splitmix64: one independent stream per application index.
inline uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(mix(seed)) {}
    uint64_t next() { return s = mix(s); }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

inline std::string hex32(Rng& rng)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (int i = 0; i < 32; ++i)
        h.push_back(digits[rng.below(16)]);
    return h;
}

inline const char* const kVendors[] = {"Acme", "Globex", "Initech", "Umbrella", "Soylent", "Hooli", "Vandelay", "Wonka"};
inline const char* const kProducts[] = {"Editor", "Viewer", "Studio", "Player", "Sync", "Mail", "Notes", "Terminal"};

inline std::string groupOf(unsigned i)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "/Applications/%s %s %06u.app", kVendors[i % 8], kProducts[i / 8 % 8], i);
    return buf;
}

inline std::string pathOf(unsigned i) { return groupOf(i) + "/Contents/MacOS/" + kProducts[i / 8 % 8]; }

/// One of 400 libraries shared by many applications.
inline std::string systemLibrary(unsigned k)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "/System/Library/Frameworks/Kit%03u.framework/Versions/A/Kit%03u", k, k);
    return buf;
}

/// What the bench expects of application i; the record is built from it.
struct Plan {
    bool enabled, modified, exec;
    BasicAppRecord::NetworkAction nw;
    bool customAllows; ///< with nw 3: a rule allows the bench's peer
    unsigned ruleCount;
};

inline Plan planOf(unsigned i)
{
    Rng rng(i * 7919ULL + 1);
    Plan p;
    p.enabled = rng.below(100) >= 5;
    p.modified = rng.below(100) < 2;
    p.exec = rng.below(100) >= 10;
    unsigned nw = rng.below(3);
    p.nw = nw == 0 ? BasicAppRecord::NW_ACTION_CUSTOM
                   : nw == 1 ? BasicAppRecord::NW_ACTION_ALLOW_ALL : BasicAppRecord::NW_ACTION_BLOCK_ALL;
    p.customAllows = rng.below(2) == 0;
    p.ruleCount = 1 + rng.below(3);
    return p;
}

inline NetworkRule makeRule(int order, const char* ip, const char* port, actions action)
{
    NetworkRule r;
    r.setOrder(order);
    r.setIpRange(ip);
    r.setPortRange(port);
    r.setNWProtocol(NW_TCP_UDP);
    r.setDirection(INCOMING_OUTGOING_CONNECTION);
    r.setAction(action);
    return r;
}

/// The bench's peer: 10.1.2.3, port 443, TCP, outgoing.
inline sockaddr_in benchPeer()
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(0x0a010203);
    peer.sin_port = 443; // the port number itself, as the kernel link gives it
    return peer;
}

inline DetailedAppRecord recordOf(unsigned i)
{
    Plan p = planOf(i);
    Rng rng(i * 104729ULL + 3);
    DetailedAppRecord r;
    r.setAppPath(pathOf(i));
    r.setAppGroup(groupOf(i));
    r.setApplicationHash(hex32(rng));
    r.setEnabled(p.enabled);
    r.setAppModified(p.modified);
    r.setExecAllowed(p.exec);
    r.setNwAction(p.nw);
    std::vector<std::string> deps;
    unsigned count = 2 + rng.below(4);
    for (unsigned k = 0; k < count; ++k)
        deps.push_back(systemLibrary(rng.below(400)));
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
    r.setDependencies(deps);
    if (p.modified)
        r.setChangedDeps({deps.front()});
    if (p.nw == BasicAppRecord::NW_ACTION_CUSTOM) {
        std::list<NetworkRule> rules;
        rules.push_back(makeRule(1, "192.168.0.0/16", "ANY_PORT", ACTION_BLOCK));
        if (p.ruleCount > 1)
            rules.push_back(makeRule(2, "172.16.0.0/12", "1-1023", ACTION_ALLOW));
        if (p.customAllows)
            rules.push_back(makeRule(3, "10.0.0.0/8", "443", ACTION_ALLOW));
        r.setNwRules(rules);
    }
    return r;
}

/// The controller with its stores and dirty flag in reach.
class BenchProfile : public ProfileDataController {
public:
    ApplicationStore& apps() { return m_appStore; }
    DependentStore& deps() { return m_depStore; }
    void touch() { m_profileChanged = true; }
    /// One change that no decision looks at: a new changed-library list for
    /// application i.
    void change(unsigned i)
    {
        std::string mark = "/bench/change/" + std::to_string(++m_changes);
        m_appStore.modifyApp(pathOf(i), [&](DetailedAppRecord& r) { r.setChangedDeps({mark}); });
        m_profileChanged = true;
    }

private:
    unsigned m_changes = 0;
};

/// Adds the n applications and their shared libraries to `p`; false when
/// one is refused.
inline bool addApplications(BenchProfile& p, unsigned n)
{
    std::map<std::string, std::vector<std::string>> users; // shared library -> applications
    for (unsigned i = 0; i < n; ++i) {
        DetailedAppRecord r = recordOf(i);
        for (const std::string& d : r.getDependencies())
            users[d].push_back(r.getAppPath());
        if (!p.apps().addApp(r))
            return false;
    }
    Rng rng(42);
    for (auto& shared : users) {
        DependentRecord d;
        d.setFileName(shared.first);
        d.setFileHash(hex32(rng));
        d.setAppList(std::move(shared.second));
        p.deps().addDependent(d);
    }
    return true;
}

/// Writes a profile of the n applications to `path`; false when it fails.
inline bool writeProfileOf(unsigned n, const std::string& path)
{
    BenchProfile p;
    if (!addApplications(p, n))
        return false;
    p.touch();
    return p.persistProfile(path);
}

} // namespace syntheticprofile
