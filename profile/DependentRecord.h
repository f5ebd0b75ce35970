// One dependent library of the profile: its path, fingerprint and the
// applications that load it.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "TextList.h"

namespace AppProtection {

class DependentRecord {
public:
    DependentRecord() = default;
    /// Keeps its texts in `texts` (a loaded store's memory).
    explicit DependentRecord(std::pmr::memory_resource* texts) : m_fileName(texts), m_fileHash(texts), m_appList(texts)
    {
    }
    DependentRecord(const DependentRecord&) = default;
    DependentRecord& operator=(const DependentRecord&) = default;
    DependentRecord(DependentRecord&&) = default;
    DependentRecord& operator=(DependentRecord&&) = default;
    virtual ~DependentRecord() = default;

    std::string getFileName() const { return std::string(m_fileName.data(), m_fileName.size()); }
    void setFileName(std::string name) { m_fileName.assign(name.data(), name.size()); }
    std::string getFileHash() const { return std::string(m_fileHash.data(), m_fileHash.size()); }
    void setFileHash(std::string hash) { m_fileHash.assign(hash.data(), hash.size()); }
    std::vector<std::string> getAppList() const
    {
        std::vector<std::string> apps;
        apps.reserve(m_appList.size());
        for (std::string_view a : m_appList)
            apps.emplace_back(a);
        return apps;
    }
    /// Also sets the application count.
    void setAppList(std::vector<std::string> apps)
    {
        m_appList.assign(apps);
        m_numApps = static_cast<uint32_t>(m_appList.size());
    }
    bool getHashVerified() const { return m_hashVerified; }
    void setHashVerified(bool value) { m_hashVerified = value; }

    /// Index keys of the dependent-library store.
    struct NameKey {
        using result_type = std::string_view;
        std::string_view operator()(const DependentRecord& r) const { return r.m_fileName; }
    };
    struct HashKey {
        using result_type = std::string_view;
        std::string_view operator()(const DependentRecord& r) const { return r.m_fileHash; }
    };
    struct AppCountKey {
        using result_type = uint32_t;
        uint32_t operator()(const DependentRecord& r) const { return r.m_numApps; }
    };

private:
    friend class ProfileRecordIO;

    using Text = std::pmr::string;

    // In a record of a loaded store the texts live in the store's memory
    // (see LoadArena.h); elsewhere on the heap.
    Text m_fileName;
    Text m_fileHash;
    uint32_t m_numApps = 0; ///< entries in m_appList, or as read from the file
    bool m_hashVerified = false; ///< compared with the file since the load; never stored
    TextList m_appList; ///< may list one application twice
};

} // namespace AppProtection
