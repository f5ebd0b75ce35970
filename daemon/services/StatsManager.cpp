/*
 * Keeps one record per application group in a mutex-guarded multi-index set keyed by path, with
 * one flag per block kind. Both send calls share firstBlock, which sets that kind's flag and
 * answers true only when the flag was unset. addRecord and findRecord store and copy whole records
 * under the same mutex.
 */
#include "StatsManager.h"

#include <exception>

#include "AppProtError.h"
#include "TraceLevels.h"

#define STATS_TRACE(threshold, ...) WARD_TRACE(statsMgrFlowvalue, threshold, __VA_ARGS__)

namespace AppProtection {

StatsManager::StatsManager() = default;

StatsManager::~StatsManager()
{
    ward::LockGuard<ward::Mutex> lock(m_statsMutex);
    m_statsRecords.clear();
}

// flag points at the member to test and set, so both block kinds share this code; method only
// names the caller in traces.
bool StatsManager::firstBlock(const std::string& group, bool StatsRecord::*flag, const wchar_t* method)
{
    STATS_TRACE(0, L"StatsManager::%ls - %s\n", method, group.c_str());
    bool first = false;
    try {
        // Lookup and update under one hold: of threads reporting the same
        // group at once, exactly one gets true.
        ward::LockGuard<ward::Mutex> lock(m_statsMutex);
        auto& byName = m_statsRecords.get<appNameTag>();
        auto it = byName.find(group);
        if (it == byName.end()) {
            StatsRecord record;
            record.m_appPath = group;
            record.*flag = true;
            // insert reports true here, because the failed find and the insert happen under the
            // same held lock.
            first = byName.insert(record).second;
        } else if (!((*it).*flag)) {
            // modify answers true when the changed record still fits the index, and it does, since
            // the key is untouched.
            first = byName.modify(it, [flag](StatsRecord& r) { r.*flag = true; });
        }
    } catch (const std::exception& e) {
        STATS_TRACE(0, L"StatsManager::%ls - Exception: %s\n", method, e.what());
        // A failure answers false, the same as a group that was already notified.
        first = false;
    } catch (...) {
        STATS_TRACE(0, L"StatsManager::%ls - Unknown exception\n", method);
        first = false;
    }
    STATS_TRACE(0, L"StatsManager::%ls - returning %s\n", method, first ? "true" : "false");
    return first;
}

bool StatsManager::sendExecBlockNotification(const std::string& group)
{
    return firstBlock(group, &StatsRecord::m_execBlockNotified, L"sendExecBlockNotification");
}

bool StatsManager::sendNetworkBlockNotification(const std::string& group)
{
    return firstBlock(group, &StatsRecord::m_networkBlockNotified, L"sendNetworkBlockNotification");
}

void StatsManager::addRecord(const StatsRecord& record)
{
    ward::LockGuard<ward::Mutex> lock(m_statsMutex);
    auto& byName = m_statsRecords.get<appNameTag>();
    try {
        auto inserted = byName.insert(record);
        // insert leaves an existing record of the same path in place, so replace overwrites it;
        // either way the path ends up holding this record.
        if (!inserted.second)
            byName.replace(inserted.first, record);
    } catch (const std::exception& e) {
        STATS_TRACE(0, L"StatsManager::addRecord - %s: %s\n", record.m_appPath.c_str(), e.what());
    }
}

StatsManager::StatsRecord StatsManager::findRecord(const std::string& path)
{
    {
        ward::LockGuard<ward::Mutex> lock(m_statsMutex);
        auto& byName = m_statsRecords.get<appNameTag>();
        auto it = byName.find(path);
        if (it != byName.end())
            return *it;
    }
    // Thrown after the lock is released, once the inner scope has ended.
    throw AppProtException("Could not find entry in cache", ENTRY_NOT_FOUND);
}

} // namespace AppProtection
