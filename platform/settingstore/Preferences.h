// The preferences store: one property-list file per domain,
// "/usr/local/Vantrel/preferences/<domain>.plist", holding the stored keys
// only (the storage of PreferencesStorage.h). Gets answer the stored value or
// the registered default and re-read the file when it changed on disk; Sets
// rewrite it whole (temporary file, fsync, rename) under a lock shared with
// other processes. A change made by another process never calls this
// process's PreferenceCallback().
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PrefValues.h"
#include "PreferencesStorage.h"
#include "ThreadSafety.h"

class PreferencesException : public std::exception {
public:
    explicit PreferencesException(std::string message) : m_message(std::move(message)) {}
    std::string getMessage() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

/// Factory of store values.
class PreferencesHelper {
public:
    static PreferencesHelper* getInstance();
    PrefValueRef CreateCFIntNumber(int n) const;
    PrefValueRef CreateCFBoolean(bool b) const;
    /// Null when `utf8` is not a text the store can keep.
    PrefStringRef CreateCFString(const char* utf8) const;
    PrefMutableArrayRef CreateCFMutableArray() const;
};

class PreferencesBase {
public:
    PreferencesBase();
    virtual ~PreferencesBase();
    PreferencesBase(const PreferencesBase&) = delete;
    PreferencesBase& operator=(const PreferencesBase&) = delete;

    /// Nothing in the store calls it.
    virtual bool PreferenceCallback();

    /// Registers the domain and the keys with their defaults (the store keeps
    /// its own reference to each). A domain that is empty, holds "/" or starts
    /// with "." is refused: every Get then throws and every Set fails.
    void initialize(const char* domain, const char* const keys[], const PrefValueRef defaults[], int count);

    /// Stored value or default. Throw PreferencesException on a wrong type, an
    /// integer outside int, an unparseable file, or a key with neither.
    bool GetBooleanValue(const char* key);
    int GetIntegerValue(const char* key);
    /// A new[] copy the caller deletes, or null when neither stored nor
    /// registered.
    char* GetCStringValue(const char* key);
    /// An immutable snapshot, or null when neither stored nor registered.
    PrefArrayRef GetCFArrayValue(const char* key);

    /// True when stored. False when the file cannot be read or written.
    bool SetBooleanValue(const char* key, bool value);
    bool SetIntegerValue(const char* key, int value);
    bool SetCFArrayValue(const char* key, PrefArrayRef array);
    /// Stores every value in one write: all of them or none. 0 when stored;
    /// EINVAL for a null or unstorable key or value, EPERM for a refused
    /// domain, else the errno of the read or write that failed.
    int SetValues(const PrefEntries& values);

    /// For the command-line tool: the stored value only (null when not
    /// stored), any value, and removal (false when not stored or not
    /// written). `error`: 0, or why not, as SetValues.
    PrefValueRef GetStoredValue(const char* key);
    bool SetValue(const char* key, PrefValueRef value, int* error = nullptr);
    bool RemoveValue(const char* key, bool* wasStored = nullptr, int* error = nullptr);

    /// "/usr/local/Vantrel/preferences/<domain>.plist".
    std::string filePath() const;

private:
    PrefValueRef lookup(const char* key);
    int update(const PrefEntries& changes, bool* wasStored);

    mutable ward::Mutex m_mutex; // also held over the storage's reads
    std::string m_domain WARD_GUARDED_BY(m_mutex);
    std::map<std::string, PrefValueRef> m_defaults WARD_GUARDED_BY(m_mutex);
    /// Null while the domain is refused. Writes go to it without the lock.
    std::shared_ptr<PreferencesStorage> m_storage WARD_GUARDED_BY(m_mutex);
};

namespace settingstore {
/// The folder of every domain's file.
extern const char* const kPreferencesFolder;
/// Parses plist text; false when it is not a well-formed store file.
bool parsePlist(const std::string& text, PrefEntries& out);
/// Writes entries as an indented UTF-8 plist.
std::string writePlist(const PrefEntries& entries);
} // namespace settingstore
