#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FileIO.h"
#include "FileId.h"
#include "Preferences.h"
#include "PreferencesStorage.h"

namespace {

// A file bigger than this is not a preferences file.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

/// Closes a descriptor on every road out.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

PreferencesHelper* PreferencesHelper::getInstance()
{
    static PreferencesHelper helper;
    return &helper;
}

PrefValueRef PreferencesHelper::CreateCFIntNumber(int n) const { return std::make_shared<const PrefNumber>(n); }

PrefValueRef PreferencesHelper::CreateCFBoolean(bool b) const { return PrefBoolean::get(b); }

PrefStringRef PreferencesHelper::CreateCFString(const char* utf8) const { return PrefString::createWithUTF8(utf8); }

PrefMutableArrayRef PreferencesHelper::CreateCFMutableArray() const { return std::make_shared<PrefArray>(); }

namespace {

std::string domainFile(const std::string& domain)
{
    return std::string(settingstore::kPreferencesFolder) + "/" + domain + ".plist";
}

/// The domain's plist file, with the keys as last read from it.
class PlistFileStorage : public PreferencesStorage {
public:
    explicit PlistFileStorage(std::string domain) : m_domain(std::move(domain)), m_path(domainFile(m_domain)) {}
    PrefValueRef stored(const std::string& key) override;
    int store(const PrefEntries& changes, bool* wasStored) override;

private:
    using FileId = wardfile::FileId;
    enum class FileState { Missing, Parsed, Unparseable };

    const std::string& filePath() const { return m_path; }
    /// Re-reads the file when it changed; a read that fails is tried
    /// again. 0, or the errno of the open or read that failed: the file is
    /// then not remembered, so the next access reads it again.
    int refreshLocked() WARD_REQUIRES(m_mutex);
    int readOnceLocked() WARD_REQUIRES(m_mutex);
    /// An unparseable file, still the one read, moved aside; the caller
    /// holds the writers' lock. 0; EAGAIN when the file is no longer the one
    /// read (it is read again at the next access); or keepAside's error.
    int keepAsideLocked() WARD_REQUIRES(m_mutex);
    /// Says `line` once while the file stays in the state it tells of.
    void sayOnceLocked(const std::string& line) WARD_REQUIRES(m_mutex);

    const std::string m_domain;
    const std::string m_path;
    ward::Mutex m_mutex; // guards the cache below
    FileState m_state WARD_GUARDED_BY(m_mutex) = FileState::Missing;
    bool m_haveId WARD_GUARDED_BY(m_mutex) = false;
    FileId m_id WARD_GUARDED_BY(m_mutex);
    PrefEntries m_entries WARD_GUARDED_BY(m_mutex);
    std::string m_said WARD_GUARDED_BY(m_mutex); ///< the last notice, until the file reads again
};

std::atomic<settingstore::StorageFactory*> s_factory{nullptr}; ///< null: plistFileStorage

} // namespace

settingstore::StorageFactory* settingstore::setStorageFactory(StorageFactory* factory)
{
    return s_factory.exchange(factory, std::memory_order_acq_rel);
}

std::unique_ptr<PreferencesStorage> settingstore::plistFileStorage(const std::string& domain)
{
    return std::make_unique<PlistFileStorage>(domain);
}

PreferencesBase::PreferencesBase() = default;
PreferencesBase::~PreferencesBase() = default;

bool PreferencesBase::PreferenceCallback() { return false; }

void PreferencesBase::initialize(const char* domain, const char* const keys[], const PrefValueRef defaults[], int count)
{
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    m_domain = domain ? domain : "";
    const bool domainOk = !m_domain.empty() && m_domain.find('/') == std::string::npos && m_domain[0] != '.' &&
                          m_domain.find('\0') == std::string::npos;
    m_defaults.clear();
    for (int i = 0; keys && defaults && i < count; ++i)
        if (keys[i] != nullptr && defaults[i] != nullptr)
            m_defaults[keys[i]] = defaults[i];
    m_storage.reset();
    if (domainOk) {
        settingstore::StorageFactory* factory = s_factory.load(std::memory_order_acquire);
        m_storage = factory != nullptr ? factory->open(m_domain) : settingstore::plistFileStorage(m_domain);
    }
}

std::string PreferencesBase::filePath() const
{
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    return domainFile(m_domain);
}

namespace {

/// `text` with bytes other than printable ASCII as \xNN.
std::string escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void noticeToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::atomic<settingstore::NoticeHandler> s_notice{nullptr}; ///< null: standard error

/// How often a read that fails is tried before it is refused.
constexpr int kReadAttempts = 3;
constexpr std::chrono::milliseconds kReadRetryPause{50};

} // namespace

settingstore::NoticeHandler settingstore::setNoticeHandler(NoticeHandler handler)
{
    return s_notice.exchange(handler, std::memory_order_acq_rel);
}

void PlistFileStorage::sayOnceLocked(const std::string& line)
{
    if (line == m_said)
        return;
    m_said = line;
    settingstore::NoticeHandler handler = s_notice.load(std::memory_order_acquire);
    (handler != nullptr ? handler : noticeToStandardError)(line);
}

int PlistFileStorage::refreshLocked()
{
    int err = 0;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (attempt > 1)
            std::this_thread::sleep_for(kReadRetryPause);
        err = readOnceLocked();
        if (err == 0)
            return 0;
    }
    // Not remembered: the next access reads it again.
    m_haveId = false;
    sayOnceLocked("preferences: " + escaped(filePath()) + " cannot be read: " + std::strerror(err) +
                  "; it is left as it is and changes are refused until it reads");
    return err;
}

int PlistFileStorage::readOnceLocked()
{
    Fd file;
    // Without blocking: a FIFO at the file's path must not hang the reader.
    file.fd = open(filePath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) {
        if (errno != ENOENT)
            return errno;
        m_haveId = false;
        m_state = FileState::Missing;
        m_entries.clear();
        m_said.clear();
        return 0;
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0)
        return errno;
    const FileId id = FileId::of(st);
    if (m_haveId && id == m_id)
        return 0;
    std::string text;
    PrefEntries entries;
    // Anything but a regular file reads as a file that cannot be parsed.
    bool ok = S_ISREG(st.st_mode) && st.st_size <= kMaxFileSize;
    if (ok) {
        const int err = wardfile::readAll(file.fd, text, static_cast<size_t>(kMaxFileSize));
        if (err != 0 && err != EFBIG)
            return err;
        ok = err == 0 && settingstore::parsePlist(text, entries);
    }
    m_id = id;
    m_haveId = true;
    m_state = ok ? FileState::Parsed : FileState::Unparseable;
    m_entries = ok ? std::move(entries) : PrefEntries();
    if (ok)
        m_said.clear();
    return 0;
}

int PlistFileStorage::keepAsideLocked()
{
    struct stat st;
    // Another writer may have replaced it since: only the file read goes,
    // and the new one is read first.
    if (stat(filePath().c_str(), &st) != 0 || !m_haveId || FileId::of(st) != m_id) {
        m_haveId = false;
        return EAGAIN;
    }
    std::string kept;
    if (const int err = wardfile::keepAside(filePath(), kept)) {
        sayOnceLocked("preferences: " + escaped(filePath()) + " cannot be parsed and cannot be kept aside: " +
                      std::strerror(err) + "; defaults apply and changes are refused");
        return err;
    }
    sayOnceLocked("preferences: " + escaped(filePath()) + " cannot be parsed; kept aside as " + escaped(kept) +
                  "; defaults apply");
    // Said for this file: the next damaged one is said again.
    m_said.clear();
    m_haveId = false;
    m_state = FileState::Missing;
    m_entries.clear();
    return 0;
}

PrefValueRef PlistFileStorage::stored(const std::string& key)
{
    // One stat() tells whether the file is still the one last read (or still
    // missing); only a changed file is opened and read again.
    struct stat st;
    const bool statted = stat(filePath().c_str(), &st) == 0;
    const bool missing = !statted && errno == ENOENT;
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    const bool unchanged = statted ? m_haveId && FileId::of(st) == m_id : missing && m_state == FileState::Missing;
    if (!unchanged) {
        if (const int err = refreshLocked())
            throw PreferencesException("cannot read " + filePath() + ": " + std::strerror(err));
    }
    if (m_state == FileState::Unparseable) {
        // Moved aside only under the writers' lock, and without waiting for
        // it: a reader never waits for a writer, which moves it itself.
        wardfile::Locked writers = wardfile::tryLockFile(filePath() + ".lock", wardfile::LockKind::OpenFileDescription,
                                                         0600, [](pid_t) { return true; });
        if (writers.fd >= 0) {
            keepAsideLocked();
            close(writers.fd);
        }
        if (m_state == FileState::Unparseable)
            throw PreferencesException("cannot parse " + filePath());
    }
    for (const auto& entry : m_entries)
        if (entry.first == key)
            return entry.second;
    return nullptr;
}

PrefValueRef PreferencesBase::GetStoredValue(const char* key)
{
    if (key == nullptr)
        throw PreferencesException("no key");
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    if (!m_storage)
        throw PreferencesException("preferences domain \"" + m_domain + "\" refused");
    return m_storage->stored(key);
}

PrefValueRef PreferencesBase::lookup(const char* key)
{
    PrefValueRef value = GetStoredValue(key);
    if (value)
        return value;
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    auto it = m_defaults.find(key);
    return it == m_defaults.end() ? nullptr : it->second;
}

bool PreferencesBase::GetBooleanValue(const char* key)
{
    PrefValueRef v = lookup(key);
    if (!v || v->type() != PrefType::Boolean)
        throw PreferencesException(std::string("no boolean for ") + key);
    return static_cast<const PrefBoolean&>(*v).value();
}

int PreferencesBase::GetIntegerValue(const char* key)
{
    PrefValueRef v = lookup(key);
    if (!v || v->type() != PrefType::Integer)
        throw PreferencesException(std::string("no integer for ") + key);
    int64_t n = static_cast<const PrefNumber&>(*v).value();
    if (n < INT_MIN || n > INT_MAX)
        throw PreferencesException(std::string("integer out of range for ") + key);
    return static_cast<int>(n);
}

char* PreferencesBase::GetCStringValue(const char* key)
{
    PrefValueRef v = lookup(key);
    if (!v)
        return nullptr;
    if (v->type() != PrefType::String)
        throw PreferencesException(std::string("no string for ") + key);
    const std::string& s = static_cast<const PrefString&>(*v).utf8();
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

PrefArrayRef PreferencesBase::GetCFArrayValue(const char* key)
{
    PrefValueRef v = lookup(key);
    if (!v)
        return nullptr;
    if (v->type() != PrefType::Array)
        throw PreferencesException(std::string("no array for ") + key);
    return std::static_pointer_cast<const PrefArray>(v);
}

bool PreferencesBase::SetBooleanValue(const char* key, bool value) { return SetValue(key, PrefBoolean::get(value)); }

bool PreferencesBase::SetIntegerValue(const char* key, int value)
{
    return SetValue(key, std::make_shared<const PrefNumber>(value));
}

bool PreferencesBase::SetCFArrayValue(const char* key, PrefArrayRef array)
{
    if (!array)
        return false;
    // Stored as a copy: the caller may go on appending to its own array.
    auto copy = std::make_shared<PrefArray>();
    for (size_t i = 0; i < array->count(); ++i) {
        if (!array->at(i))
            return false;
        copy->append(array->at(i));
    }
    return SetValue(key, copy);
}

namespace {

/// Whether the store can keep `value` as it is.
bool storable(const PrefValueRef& value)
{
    if (!value)
        return false;
    if (value->type() == PrefType::String && !PrefString::createWithUTF8(static_cast<const PrefString&>(*value).utf8()))
        return false;
    if (value->type() == PrefType::Array) {
        const auto& array = static_cast<const PrefArray&>(*value);
        for (size_t i = 0; i < array.count(); ++i)
            if (!array.at(i) || !PrefString::createWithUTF8(array.at(i)->utf8()))
                return false;
    }
    return true;
}

} // namespace

bool PreferencesBase::SetValue(const char* key, PrefValueRef value, int* error)
{
    const int err = key == nullptr ? EINVAL : SetValues({{key, std::move(value)}});
    if (error)
        *error = err;
    return err == 0;
}

int PreferencesBase::SetValues(const PrefEntries& values)
{
    for (const auto& entry : values)
        if (!storable(entry.second))
            return EINVAL;
    return update(values, nullptr);
}

bool PreferencesBase::RemoveValue(const char* key, bool* wasStored, int* error)
{
    if (wasStored)
        *wasStored = false;
    const int err = key == nullptr ? EINVAL : update({{key, nullptr}}, wasStored);
    if (error)
        *error = err;
    return err == 0;
}

int PreferencesBase::update(const PrefEntries& changes, bool* wasStored)
{
    if (wasStored)
        *wasStored = false;
    if (changes.empty())
        return 0;
    for (const auto& change : changes)
        if (!PrefString::createWithUTF8(change.first))
            return EINVAL;
    std::shared_ptr<PreferencesStorage> storage;
    {
        ward::LockGuard<ward::Mutex> lock(m_mutex);
        storage = m_storage;
    }
    // Outside the lock: the storage may wait for another process, and every
    // Get needs the lock.
    return storage ? storage->store(changes, wasStored) : EPERM;
}

int PlistFileStorage::store(const PrefEntries& changes, bool* wasStored)
{
    if (wasStored)
        *wasStored = false;
    if (const int err = wardfile::makeDirectories(settingstore::kPreferencesFolder))
        return err;
    const std::string path = filePath();
    // The open file description's lock keeps this process's threads apart
    // too. It is waited for before the cache's mutex is taken: readers go on
    // from the cache while another process holds the lock.
    Fd lockFile;
    const wardfile::Locked locked = wardfile::lockFile(path + ".lock", wardfile::LockKind::OpenFileDescription);
    lockFile.fd = locked.fd;
    if (lockFile.fd < 0)
        return locked.error != 0 ? locked.error : EIO;
    ward::LockGuard<ward::Mutex> lock(m_mutex);
    // What writers killed before their rename left behind.
    wardfile::removeLeftovers(path);
    // Under the lock: the file as the last writer left it. One that cannot
    // be read is not written over.
    if (const int err = refreshLocked())
        return err;
    if (m_state == FileState::Unparseable) {
        if (const int err = keepAsideLocked())
            return err;
    }
    PrefEntries entries = m_entries;
    for (size_t i = 0; i < changes.size(); ++i) {
        const std::string& key = changes[i].first;
        const PrefValueRef& value = changes[i].second;
        auto it = entries.begin();
        while (it != entries.end() && it->first != key)
            ++it;
        const bool found = it != entries.end();
        if (i == 0 && wasStored)
            *wasStored = found;
        if (!value && !found) {
            if (changes.size() == 1)
                return ENOENT;
        } else if (!value) {
            entries.erase(it);
        } else if (found) {
            it->second = value;
        } else {
            entries.emplace_back(key, value);
        }
    }

    std::string text = settingstore::writePlist(entries);
    if (const int err = wardfile::replaceFile(path, 0644, text.data(), text.size()).error)
        return err;
    // The next Get re-reads (the inode changed), so the cache is just dropped.
    m_haveId = false;
    return 0;
}
