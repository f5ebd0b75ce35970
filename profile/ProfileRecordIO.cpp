/*
 * Writes and reads the profile's record types field by field: network rules, detailed and basic
 * application records, and dependent-library records. Each save starts with its type's class tag
 * and each load expects the same tag, so a save and its load must keep the same field order. Loads
 * refuse a stored fingerprint that is neither empty nor 32 lower-case hex digits through
 * ProfileLayout::refuse.
 */
#include "ProfileRecordIO.h"

#include <string_view>

#include "ProfileArchiveLayout.h"

namespace AppProtection {

namespace {

/// A stored fingerprint is empty or 32 lower-case hex digits, as the
/// fingerprinting writes it: any other text would match no file.
void checkFingerprint(std::string_view hash)
{
    // An empty fingerprint passes unchecked; 31 digits fail the size test, and 32 digits holding
    // one 'A' fail the loop, since only lower-case a to f are allowed.
    if (hash.empty())
        return;
    if (hash.size() != 32)
        ProfileLayout::refuse();
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            ProfileLayout::refuse();
}

} // namespace

void ProfileRecordIO::save(ProfileOArchive& ar, const NetworkRule& rule)
{
    ar.beginClass(ProfileClass::NetworkRule);
    ar.writeInt(rule.order);
    ar.writeUnsigned(rule.ipAddress);
    ar.writeText(rule.ipRange);
    ar.writeInt(rule.portRangeStart);
    ar.writeInt(rule.portRangeEnd);
    ar.writeInt(rule.subnetBits);
    ar.writeInt(rule.protocol);
    ar.writeInt(rule.action);
    ar.writeInt(rule.direction);
    ar.writeText(rule.portRange);
}

void ProfileRecordIO::load(ProfileIArchive& ar, NetworkRule& rule)
{
    ar.beginClass(ProfileClass::NetworkRule);
    rule.order = ar.readInt32();
    rule.ipAddress = ar.readUInt32();
    rule.ipRange = ar.readText();
    rule.portRangeStart = ar.readInt32();
    rule.portRangeEnd = ar.readInt32();
    rule.subnetBits = ar.readInt16();
    rule.protocol = static_cast<NWProtocol>(ar.readInt32());
    rule.action = static_cast<actions>(ar.readInt32());
    rule.direction = static_cast<Operation>(ar.readInt32());
    rule.portRange = ar.readText();
}

void ProfileRecordIO::save(ProfileOArchive& ar, const DetailedAppRecord& r)
{
    ar.beginClass(ProfileClass::DetailedAppRecord);
    ar.writeText(r.appPath);
    ar.writeText(r.applicationHash);
    ar.writeText(r.appGroup);
    ar.writeBool(r.appModified);
    ar.writeTextVector(r.m_dependencies);
    ar.writeTextVector(r.changedDeps);
    ar.writeBool(r.execAllowed);
    saveRules(ar, r.nwRules);
    ar.writeBool(r.enabled);
    ar.writeInt(r.nwAction);
}

// The basic record has no dependency list and writes execAllowed and the rules before appModified
// and changedDeps, unlike the detailed record, so the two layouts cannot be read as each other.
void ProfileRecordIO::save(ProfileOArchive& ar, const BasicAppRecord& r)
{
    ar.beginClass(ProfileClass::BasicAppRecord);
    ar.writeText(r.appPath);
    ar.writeText(r.applicationHash);
    ar.writeText(r.appGroup);
    ar.writeBool(r.execAllowed);
    saveRules(ar, r.nwRules);
    ar.writeBool(r.appModified);
    ar.writeTextVector(r.changedDeps);
    ar.writeBool(r.enabled);
    ar.writeInt(r.nwAction);
}

void ProfileRecordIO::saveRules(ProfileOArchive& ar, const std::pmr::list<NetworkRule>& rules)
{
    saveAll(ar, ProfileClass::NetworkRuleList, rules);
}

void ProfileRecordIO::load(ProfileIArchive& ar, DetailedAppRecord& r, SharedTexts* pool)
{
    ar.beginClass(ProfileClass::DetailedAppRecord);
    ar.readText(r.appPath);
    ar.readText(r.applicationHash);
    checkFingerprint(r.applicationHash);
    ar.readText(r.appGroup);
    r.appModified = ar.readBool();
    ar.readTextVector(r.m_dependencies, pool);
    r.changedDeps = ar.readTextVector();
    r.execAllowed = ar.readBool();
    // The rule list is read inline: the list's tag, its count, then that many rules, each built in
    // place at the end; a count of 0 leaves the list empty.
    ar.beginClass(ProfileClass::NetworkRuleList);
    uint32_t count = ar.readCount();
    // Emptied first so rules already held by the record do not stay ahead of the stored ones.
    r.nwRules.clear();
    for (uint32_t i = 0; i < count; ++i)
        load(ar, r.nwRules.emplace_back());
    r.enabled = ar.readBool();
    r.nwAction = static_cast<BasicAppRecord::NetworkAction>(ar.readInt32());
}

void ProfileRecordIO::save(ProfileOArchive& ar, const DependentRecord& r)
{
    ar.beginClass(ProfileClass::DependentRecord);
    ar.writeText(r.m_fileName);
    ar.writeText(r.m_fileHash);
    ar.writeUnsigned(r.m_numApps);
    ar.writeTextVector(r.m_appList);
}

void ProfileRecordIO::load(ProfileIArchive& ar, DependentRecord& r)
{
    ar.beginClass(ProfileClass::DependentRecord);
    ar.readText(r.m_fileName);
    ar.readText(r.m_fileHash);
    checkFingerprint(r.m_fileHash);
    r.m_numApps = ar.readUInt32();
    ar.readTextVector(r.m_appList);
    // m_hashVerified is not in the file, so every loaded library starts unverified.
    r.m_hashVerified = false;
}

} // namespace AppProtection
