/*
 * Keeps the stored keys of every domain in one State, guarded by its mutex and shared through
 * shared_ptr by the factory and each MemoryStorage it opens, so storages stay usable after the
 * factory is gone. Constructing the factory installs it. PreferencesBase objects initialized
 * afterwards call open and get one MemoryStorage per domain. Their reads and writes first consult
 * the failure switches set by failReads, failWrites and failWritesOf, then work on State. put and
 * get let a test seed and inspect entries directly, skipping the switches and the write count.
 */
#include "MemoryPreferences.h"

#include <cerrno>
#include <map>
#include <set>
#include <mutex>
#include <stdexcept>

namespace settingstoretest {

struct MemoryPreferences::State {
    mutable std::mutex mutex; // guards everything below
    // Each domain's entries are kept in insertion order, the way a file keeps them.
    std::map<std::string, PrefEntries> domains;
    Failure reads = Failure::None;
    Failure writes = Failure::None;
    std::set<std::string> failingKeys;
    // Counts successful store calls only. Neither put nor a failed write adds to it.
    int written = 0;
};

namespace {

using State = MemoryPreferences::State;
using Failure = MemoryPreferences::Failure;

// Returns the first entry with the key. put and store replace in place, so neither adds a second
// one.
PrefEntries::iterator find(PrefEntries& entries, const std::string& key)
{
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->first == key)
            return it;
    return entries.end();
}

class MemoryStorage : public PreferencesStorage {
public:
    MemoryStorage(std::shared_ptr<State> state, std::string domain)
        : m_state(std::move(state)), m_domain(std::move(domain))
    {
    }

    PrefValueRef stored(const std::string& key) override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // stored has no error result, so Refuse throws just as ThrowPreferences does. ThrowOther
        // raises a type outside PreferencesException.
        switch (m_state->reads) {
        case Failure::None:
            break;
        case Failure::Refuse:
        case Failure::ThrowPreferences:
            throw PreferencesException("cannot read domain " + m_domain);
        case Failure::ThrowOther:
            throw std::runtime_error("memory store read failure");
        }
        // operator[] creates an empty domain on first read.
        PrefEntries& entries = m_state->domains[m_domain];
        auto it = find(entries, key);
        return it == entries.end() ? nullptr : it->second;
    }

    int store(const PrefEntries& changes, bool* wasStored) override
    {
        // Cleared before any failure return, so a refused write reports false.
        if (wasStored)
            *wasStored = false;
        std::lock_guard<std::mutex> lock(m_state->mutex);
        switch (m_state->writes) {
        case Failure::None:
            break;
        case Failure::Refuse:
            return EIO;
        case Failure::ThrowPreferences:
            throw PreferencesException("cannot write domain " + m_domain);
        case Failure::ThrowOther:
            throw std::runtime_error("memory store write failure");
        }
        // A write holding a failing key fails whole, as one file write would.
        for (const auto& change : changes)
            if (m_state->failingKeys.count(change.first) != 0)
                return ENOSPC;
        // Changes are applied to a copy, so a write that stops partway leaves the domain as it
        // was: all of it or none.
        PrefEntries entries = m_state->domains[m_domain];
        for (size_t i = 0; i < changes.size(); ++i) {
            auto it = find(entries, changes[i].first);
            // Only the first change's key sets wasStored.
            if (i == 0 && wasStored)
                *wasStored = it != entries.end();
            if (!changes[i].second) {
                if (it == entries.end()) {
                    // An absent key is an error only when it is the sole change. {a: null} with a
                    // absent returns ENOENT and counts no write. {a: null, b: 1} stores b and
                    // returns 0.
                    if (changes.size() == 1)
                        return ENOENT;
                } else {
                    entries.erase(it);
                }
            } else if (it != entries.end()) {
                it->second = changes[i].second;
            } else {
                entries.emplace_back(changes[i].first, changes[i].second);
            }
        }
        m_state->domains[m_domain] = std::move(entries);
        // One increment per successful call, however many changes it carried.
        ++m_state->written;
        return 0;
    }

private:
    std::shared_ptr<State> m_state;
    const std::string m_domain;
};

} // namespace

MemoryPreferences::MemoryPreferences() : m_state(std::make_shared<State>())
{
    // The factory it replaces is discarded, so destruction brings back the plist files and not any
    // earlier factory.
    settingstore::setStorageFactory(this);
}

MemoryPreferences::~MemoryPreferences()
{
    // A store made before this one went (unique_ptr::reset) stays installed.
    settingstore::StorageFactory* current = settingstore::setStorageFactory(nullptr);
    if (current != this)
        settingstore::setStorageFactory(current);
}

std::unique_ptr<PreferencesStorage> MemoryPreferences::open(const std::string& domain)
{
    // Every storage shares m_state, so all domains live in one map and outlive this factory.
    return std::unique_ptr<PreferencesStorage>(new MemoryStorage(m_state, domain));
}

void MemoryPreferences::failReads(Failure failure)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->reads = failure;
}

void MemoryPreferences::failWrites(Failure failure)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->writes = failure;
}

void MemoryPreferences::failWritesOf(const std::string& key, bool fail)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (fail)
        m_state->failingKeys.insert(key);
    else
        m_state->failingKeys.erase(key);
}

void MemoryPreferences::put(const std::string& domain, const std::string& key, PrefValueRef value)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    PrefEntries& entries = m_state->domains[domain];
    auto it = find(entries, key);
    if (it != entries.end())
        it->second = std::move(value);
    else
        entries.emplace_back(key, std::move(value));
}

PrefValueRef MemoryPreferences::get(const std::string& domain, const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // find rather than operator[], so inspecting a domain never creates it.
    auto d = m_state->domains.find(domain);
    if (d == m_state->domains.end())
        return nullptr;
    auto it = find(d->second, key);
    return it == d->second.end() ? nullptr : it->second;
}

int MemoryPreferences::writes() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->written;
}

} // namespace settingstoretest
