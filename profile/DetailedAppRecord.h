// An application rule as the profile stores it: one record per executable,
// indexed by its own path, fingerprint and group, and the libraries it loads.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

#include "BasicAppRecord.h"
#include "TextList.h"

namespace AppProtection {

class DetailedAppRecord : public BasicAppRecord {
public:
    DetailedAppRecord() = default;
    /// Keeps the texts and dependencies in `texts` (a loaded store's
    /// memory).
    explicit DetailedAppRecord(std::pmr::memory_resource* texts) : BasicAppRecord(texts), m_dependencies(texts) {}
    /// Takes the rule's fields; fingerprint and dependencies stay empty (the
    /// profile fingerprints the executable itself).
    DetailedAppRecord(const BasicAppRecord& rule) { assignRule(rule); }
    /// Takes the rule's fields; keeps this record's fingerprint and
    /// dependencies.
    DetailedAppRecord& operator=(const BasicAppRecord& rule)
    {
        assignRule(rule);
        return *this;
    }
    DetailedAppRecord(const DetailedAppRecord& other) : BasicAppRecord() { assignDetailed(other); }
    DetailedAppRecord& operator=(const DetailedAppRecord& other)
    {
        if (this != &other)
            assignDetailed(other);
        return *this;
    }
    /// The same value as a copy (the rules sorted and one per order), with
    /// the texts, lists and rules taken over instead of copied.
    DetailedAppRecord(DetailedAppRecord&& other) noexcept
        : BasicAppRecord(std::move(other)), m_dependencies(std::move(other.m_dependencies))
    {
        normaliseNwRules();
    }
    DetailedAppRecord& operator=(DetailedAppRecord&& other) noexcept
    {
        if (this != &other) {
            BasicAppRecord::operator=(std::move(other));
            m_dependencies = std::move(other.m_dependencies);
            normaliseNwRules();
        }
        return *this;
    }
    ~DetailedAppRecord() override = default;

    std::vector<std::string> getDependencies() const
    {
        std::vector<std::string> deps;
        deps.reserve(m_dependencies.size());
        for (std::string_view d : m_dependencies)
            deps.emplace_back(d);
        return deps;
    }
    /// Without copying the list.
    bool hasDependencies() const { return !m_dependencies.empty(); }
    void setDependencies(std::vector<std::string> deps)
    {
        m_dependencies.assign(deps);
    }

    /// Walks the rules in order; the first that matches writes its action and
    /// answers true. False leaves `action` as it was.
    bool customRuleMatch(const sockaddr_in& peer, const Operation& direction, const NWProtocol& protocol,
                         actions& action) const;

    /// Index keys of the application store: the record's own texts, not
    /// copies of them (a record in a store is changed only by replacing it,
    /// so its keys cannot change under the index).
    struct PathKey {
        using result_type = std::string_view;
        std::string_view operator()(const DetailedAppRecord& r) const { return r.appPath; }
    };
    struct GroupKey {
        using result_type = std::string_view;
        std::string_view operator()(const DetailedAppRecord& r) const { return r.appGroup; }
    };
    struct HashKey {
        using result_type = std::string_view;
        std::string_view operator()(const DetailedAppRecord& r) const { return r.applicationHash; }
    };

private:
    friend class ProfileRecordIO;

    void assignRule(const BasicAppRecord& rule)
    {
        setAppPath(rule.getAppPath());
        setAppGroup(rule.getAppGroup());
        execAllowed = rule.getExecAllowed();
        setNwRules(rule.getNwRules());
        appModified = rule.getAppModified();
        changedDeps = rule.getChangedDeps();
        enabled = rule.getEnabled();
        nwAction = rule.getNwAction();
    }
    void assignDetailed(const DetailedAppRecord& other)
    {
        appPath.assign(other.appPath);
        applicationHash.assign(other.applicationHash);
        appGroup.assign(other.appGroup);
        execAllowed = other.execAllowed;
        nwRules = other.nwRules;
        normaliseNwRules();
        appModified = other.appModified;
        changedDeps = other.changedDeps;
        enabled = other.enabled;
        nwAction = other.nwAction;
        m_dependencies = other.m_dependencies;
    }

    /// In a record of a loaded store in the store's memory (see
    /// LoadArena.h); elsewhere on the heap.
    TextList m_dependencies;
};

} // namespace AppProtection
