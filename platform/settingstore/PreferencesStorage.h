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

class PreferencesStorage {
public:
    virtual ~PreferencesStorage() = default;
    /// The stored value of `key`, or null when it is not stored. Throws
    /// PreferencesException when the stored keys cannot be read.
    virtual PrefValueRef stored(const std::string& key) = 0;
    /// Stores `value` under `key`, or removes the key when `value` is null;
    /// called on any thread, also while another thread reads or stores;
    /// other keys stay as they are. True when written; false when not
    /// (nothing changed, a removal of a key not stored included).
    /// `wasStored` tells whether the key was stored before.
    virtual bool store(const std::string& key, PrefValueRef value, bool* wasStored) = 0;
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
/// owner's alone: mode 0600).
std::unique_ptr<PreferencesStorage> plistFileStorage(const std::string& domain);

} // namespace settingstore
