/*
 * Records sit in a multi-index set guarded by m_storeMutex, and each basic operation locks it for
 * one call. addAppToDependent, removeAppFromDependent and validateHashes also hold m_changeMutex
 * across a copy-out, edit and replace-by-name cycle, so two such changes cannot interleave on one
 * record. Records are never edited in place, because the index keys are views into the record's
 * own texts. load builds a complete new set and swaps it in; clear swaps in an empty one. In both
 * cases the old content is destroyed after the lock is released.
 */
#include "DependentStore.h"

#include "AppProtError.h"
#include "HashGenerator.h"
#include "ProfileRecordIO.h"
#include "RulebookTrace.h"

namespace AppProtection {

void DependentStore::addDependent(DependentRecord& record)
{
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addDependent - Entry\n");
    ward::LockGuard lock(m_storeMutex);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addDependent - Acquired Lock\n");
    // The unique name index refuses a second record with the same file name.
    m_dependents.insert(record);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addDependent - Exit\n");
}

void DependentStore::updateDependent(DependentRecord& record)
{
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::updateDependent - Entry\n");
    ward::LockGuard lock(m_storeMutex);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::updateDependent - Acquired Lock\n");
    auto& byName = m_dependents.get<fileNameTag>();
    auto it = byName.find(record.getFileName());
    if (it != byName.end())
        byName.replace(it, record);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::updateDependent - Exit\n");
}

bool DependentStore::findByName(const std::string& name, DependentRecord& out)
{
    ward::LockGuard lock(m_storeMutex);
    auto& byName = m_dependents.get<fileNameTag>();
    auto it = byName.find(name);
    if (it == byName.end())
        return false;
    out = *it;
    return true;
}

bool DependentStore::findByHash(const std::string& hash, DependentRecord& out)
{
    ward::LockGuard lock(m_storeMutex);
    auto& byHash = m_dependents.get<fileHashTag>();
    auto it = byHash.find(hash);
    if (it == byHash.end())
        return false;
    out = *it;
    return true;
}

void DependentStore::clear()
{
    // With its nodes goes the memory of a load, freed outside the mutex.
    DependentSet old;
    // old is declared before the lock, so it is destroyed after the lock is released, together
    // with the swapped-out nodes.
    ward::LockGuard lock(m_storeMutex);
    m_dependents.swap(old);
}

void DependentStore::addAppToDependent(const std::string& library, std::string application)
{
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - Adding %s to %s\n", application.c_str(),
               library.c_str());
    // Held across the look-up, the fingerprinting and the write-back. findByName, addDependent and
    // updateDependent each take m_storeMutex on their own, always after this mutex.
    std::lock_guard<std::mutex> change(m_changeMutex);
    DependentRecord record;
    bool known = findByName(library, record);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - findByName returned %s\n",
               known ? "true" : "false");
    if (!known) {
        std::string hash;
        try {
            hash = HashGenerator::generateHash(library);
        } catch (const AppProtException& e) {
            WARD_TRACE(depStoreFlowvalue, 0,
                       L"DependentStore::addAppToDependent - Caught excpetion which calculating hash. %s\n",
                       e.getExceptionMsg().c_str());
            return;
        }
        // The same content under another path joins the stored record.
        known = findByHash(hash, record);
        WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - findByHash returned %s\n",
                   known ? "true" : "false");
        if (!known) {
            record.setFileName(library);
            record.setFileHash(hash);
        }
    }
    std::vector<std::string> apps = record.getAppList();
    apps.push_back(std::move(application));
    record.setAppList(std::move(apps));
    if (known) {
        WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - Updating known library %s\n",
                   record.getFileName().c_str());
        updateDependent(record);
    } else {
        WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - Adding new library %s\n",
                   library.c_str());
        // A new record starts with this one application, so its count is 1.
        addDependent(record);
    }
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::addAppToDependent - Done\n");
}

void DependentStore::removeAppFromDependent(const std::string& library, std::string application)
{
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::removeAppFromDependent - Entry %s %s\n", library.c_str(),
               application.c_str());
    std::lock_guard<std::mutex> change(m_changeMutex);
    DependentRecord record;
    if (!findByName(library, record)) {
        WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::removeAppFromDependent - %s not stored\n",
                   library.c_str());
        return;
    }
    std::vector<std::string> apps = record.getAppList();
    // Only the first listing is removed, because the list can hold the same application twice.
    for (auto it = apps.begin(); it != apps.end(); ++it) {
        if (*it == application) {
            apps.erase(it);
            break;
        }
    }
    record.setAppList(std::move(apps));
    // setAppList also updated the count, so the replace moves the record within the count index.
    updateDependent(record);
    WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::removeAppFromDependent - Exit\n");
}

std::vector<std::string> DependentStore::validateHashes()
{
    std::vector<std::string> changed;
    // The walk order is fixed up front (highest application count first);
    // each library is then handled under the locks on its own, so other
    // threads are held up for one fingerprint at a time.
    std::vector<std::string> names;
    {
        ward::LockGuard lock(m_storeMutex);
        const auto& byCount = m_dependents.get<appCountTag>();
        // Walking in reverse gives the highest count first; among equal counts, the latest entry
        // comes first.
        for (auto it = byCount.rbegin(); it != byCount.rend(); ++it)
            names.emplace_back(DependentRecord::NameKey()(*it));
    }
    // A name that was removed or renamed since the snapshot is not found and is skipped.
    for (const std::string& name : names) {
        std::lock_guard<std::mutex> change(m_changeMutex);
        ward::LockGuard lock(m_storeMutex);
        auto& byName = m_dependents.get<fileNameTag>();
        auto it = byName.find(name);
        if (it == byName.end() || it->getHashVerified())
            continue;
        // The record is marked verified before it is fingerprinted, so later calls skip it even if
        // the file turns out unreadable or changed.
        DependentRecord record(*it);
        record.setHashVerified(true);
        byName.replace(it, record); // the stored fingerprint stays the old one
        WARD_TRACE(depStoreFlowvalue, 0, L"DependentStore::validateHashes - Checking %s stored hash %s\n",
                   name.c_str(), record.getFileHash().c_str());
        try {
            // The fingerprint is computed with both mutexes held, so this one library's check
            // blocks every other store operation while it runs.
            if (HashGenerator::generateHash(name) != record.getFileHash())
                changed.push_back(name);
        } catch (const AppProtException&) {
            // Unreadable: counts as unchanged.
        }
    }
    return changed;
}

void DependentStore::save(ProfileOArchive& ar, unsigned int) const
{
    ward::LockGuard lock(m_storeMutex);
    ProfileRecordIO::saveAll(ar, ProfileClass::DependentVector, m_dependents.get<fileNameTag>());
}

void DependentStore::load(ProfileIArchive& ar, unsigned int)
{
    // The nodes and the records' texts are cut from memory of the load's
    // own, a region no larger than the input left.
    StoreAllocator<DependentRecord> memory(std::make_shared<StoreMemory>(ar.bytesLeft()));
    DependentSet loaded = ProfileRecordIO::loadSet<DependentSet>(ar, ProfileClass::DependentVector, memory);
    // What the store allocates from now on comes from the heap.
    memory.memory()->close();
    {
        ward::LockGuard lock(m_storeMutex);
        // If loadSet threw, control never reaches this point and the store keeps its old content;
        // otherwise loaded now holds the old content and is freed when it goes out of scope.
        m_dependents.swap(loaded);
    }
    // The previous content is freed here, outside the mutex.
}

} // namespace AppProtection
