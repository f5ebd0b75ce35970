// The rule of one application as callers pass it around: path, fingerprint,
// group, launch permission and network policy.
#pragma once

#include <cstdint>
#include <list>
#include <memory_resource>
#include <ostream>
#include <string>
#include <vector>

#include <boost/serialization/split_member.hpp>

#include "NetworkRule.h"

namespace AppProtection {

class ProfileRecordIO;

class BasicAppRecord {
public:
    /// Network treatment of an application. Stored in the profile file.
    enum NetworkAction : int32_t {
        NW_ACTION_ALLOW_ALL = 1,
        NW_ACTION_BLOCK_ALL = 2,
        NW_ACTION_CUSTOM = 3, ///< `nwRules` decide, in order
    };

    BasicAppRecord() = default;
    /// Keeps path, fingerprint and group in `texts` (a loaded store's
    /// memory). A copy keeps them on the heap.
    explicit BasicAppRecord(std::pmr::memory_resource* texts)
        : appPath(texts), applicationHash(texts), appGroup(texts), nwRules(texts)
    {
    }
    BasicAppRecord(const BasicAppRecord&) = default;
    BasicAppRecord& operator=(const BasicAppRecord&) = default;
    BasicAppRecord(BasicAppRecord&&) = default;
    BasicAppRecord& operator=(BasicAppRecord&&) = default;
    virtual ~BasicAppRecord() = default;

    virtual void setAppPath(std::string path) { appPath.assign(path); }
    virtual void setAppGroup(std::string group) { appGroup.assign(group); }
    virtual void setApplicationHash(std::string hash) { applicationHash.assign(hash); }

    std::string getAppPath() const { return std::string(appPath); }
    std::string getApplicationHash() const { return std::string(applicationHash); }
    std::string getAppGroup() const { return std::string(appGroup); }
    std::vector<std::string> getChangedDeps() const { return changedDeps; }
    std::list<NetworkRule> getNwRules() const { return std::list<NetworkRule>(nwRules.begin(), nwRules.end()); }
    bool getExecAllowed() const { return execAllowed; }
    bool getAppModified() const { return appModified; }
    bool getEnabled() const { return enabled; }
    NetworkAction getNwAction() const { return nwAction; }

    void setExecAllowed(bool value) { execAllowed = value; }
    void setAppModified(bool value) { appModified = value; }
    void setEnabled(bool value) { enabled = value; }
    void setNwAction(NetworkAction value) { nwAction = value; }
    void setChangedDeps(std::vector<std::string> deps) { changedDeps = std::move(deps); }
    /// Stores the rules sorted by order (stable); of several rules with one
    /// order the first given is kept.
    void setNwRules(std::list<NetworkRule> rules);

    /// The two rules decide alike: launch permission, network action and,
    /// for custom rules, the rules themselves.
    bool matches(const BasicAppRecord& other) const;
    /// `matches` and the same fingerprint.
    bool operator==(const BasicAppRecord& other) const;
    bool operator!=(const BasicAppRecord& other) const { return !(*this == other); }

    /// Equal group texts: the predicate that reduces a list to one record
    /// per group.
    static bool compareGroupName(BasicAppRecord a, BasicAppRecord b) { return a.appGroup == b.appGroup; }

    /// Diagnostic dump.
    void print(std::ostream& out) const;
    void print() const;

    /// Payload order (command payloads, the generator's temporary profile);
    /// not the profile file's. The texts go as plain strings. The caller
    /// includes boost's string, vector and list serializers.
    template <class Archive> void save(Archive& ar, const unsigned int) const
    {
        const std::string path(appPath), hash(applicationHash), group(appGroup);
        ar & path & hash & group & execAllowed & nwRules & appModified & changedDeps & enabled & nwAction;
    }
    template <class Archive> void load(Archive& ar, const unsigned int)
    {
        std::string path, hash, group;
        ar & path & hash & group & execAllowed & nwRules & appModified & changedDeps & enabled & nwAction;
        appPath.assign(path);
        applicationHash.assign(hash);
        appGroup.assign(group);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

protected:
    friend class ProfileRecordIO;

    /// In a record of a loaded store the texts and the rules' nodes live in
    /// the store's memory (see LoadArena.h); elsewhere on the heap.
    using Text = std::pmr::string;
    using Rules = std::pmr::list<NetworkRule>;

    /// Sorts the stored rules as setNwRules does.
    void normaliseNwRules();

    Text appPath;
    Text applicationHash; ///< 32 lower-case hex digits
    Text appGroup;
    bool execAllowed = false;
    bool appModified = false;
    std::vector<std::string> changedDeps;
    bool enabled = true;
    NetworkAction nwAction = NW_ACTION_ALLOW_ALL;
    Rules nwRules;
};

} // namespace AppProtection
