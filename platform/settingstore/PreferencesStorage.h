// Where the stored keys of a preference domain live: the library's one seam.
//
// PreferencesBase keeps the registered defaults, the checks of keys and
// values and the typed answers; a storage keeps the stored keys of one
// domain. The default storage is the domain's plist file. PreferencesBase is
// subclassed by its users with its constructor fixed, so a storage factory is
// installed for the process rather than passed in; tests install another
// (testing/MemoryPreferences.h) before a PreferencesBase is initialized.
#pragma once

#include <memory>
#include <string>

#include "PrefValues.h"

#include <utility>
#include <vector>

/// Stored keys of one domain, in file order; or changes to them.
using PrefEntries = std::vector<std::pair<std::string, PrefValueRef>>;

class PreferencesStorage {
public:
    virtual ~PreferencesStorage() = default;
    /// The stored value of `key`, or null when it is not stored. Throws
    /// PreferencesException when the stored keys cannot be read.
    virtual PrefValueRef stored(const std::string& key) = 0;
    /// Stores each of `changes` (a null value removes its key) in one write:
    /// all of them or none; other keys stay as they are. Called on any
    /// thread, also while another thread reads or stores. 0 when written;
    /// ENOENT, nothing written, when the only change removes a key that is
    /// not stored; else why nothing was written, as an errno value.
    /// `wasStored` tells whether the first change's key was stored before.
    virtual int store(const PrefEntries& changes, bool* wasStored) = 0;
};

namespace settingstore {

class StorageFactory {
public:
    virtual ~StorageFactory() = default;
    /// Makes the storage of one domain (a name already checked).
    virtual std::unique_ptr<PreferencesStorage> open(const std::string& domain) = 0;
};

/// Installs a factory for the PreferencesBase objects initialized from now
/// on; null restores the plist files. The caller keeps ownership and keeps
/// it alive until it is replaced; the storages it made may outlive it.
/// Returns the one it replaces (null for the default).
StorageFactory* setStorageFactory(StorageFactory* factory);

/// The default: "<kPreferencesFolder>/<domain>.plist", re-read when it
/// changed on disk, written whole under "<domain>.plist.lock" (its
/// owner's alone: mode 0600). A read that fails is tried again (three
/// times), then refused (Gets throw, stores fail with its errno) and tried
/// again at the next access; the file is left as it is. A file that reads
/// but does not parse is kept aside (wardfile::keepAside: "<path>.corrupt",
/// ...) and the domain starts again from its defaults; while it cannot be
/// kept aside, Gets throw and stores fail. Each is said once through the
/// notice handler.
std::unique_ptr<PreferencesStorage> plistFileStorage(const std::string& domain);

/// Where the store says what happened to an unreadable file: one line,
/// without its newline, outside text escaped. The default writes it to
/// standard error; null restores it. Returns the one it replaces.
using NoticeHandler = void (*)(const std::string& line);
NoticeHandler setNoticeHandler(NoticeHandler handler);

} // namespace settingstore
