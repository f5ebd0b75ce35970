// prefsctl: reads and writes stored preference keys for scripts and tests.
//   prefsctl get D K
//   prefsctl set D K -int N | -bool true|false | -string S | -array S...
//   prefsctl delete D K
// Exit status: 0 done, 1 key not stored, 2 error or refused (a value that
// could not be stored is named with the reason).
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Number.h"
#include "Preferences.h"

namespace {

// Prints the three forms and returns 2, so a malformed command line exits with the same status as
// an error or a refused value.
int usage()
{
    std::fprintf(stderr,
                 "usage: prefsctl get DOMAIN KEY\n"
                 "       prefsctl set DOMAIN KEY -int N | -bool true|false | -string S | -array S...\n"
                 "       prefsctl delete DOMAIN KEY\n");
    return 2;
}

// Only the stored value is printed. A key for which GetStoredValue answers null exits 1, and each
// value type prints as text on stdout.
int get(PreferencesBase& store, const char* key)
{
    PrefValueRef v = store.GetStoredValue(key);
    if (!v)
        return 1;
    switch (v->type()) {
    case PrefType::Integer:
        // Widened to long long so the %lld format fits whatever integer width value() returns.
        std::printf("%lld\n", static_cast<long long>(static_cast<const PrefNumber&>(*v).value()));
        return 0;
    case PrefType::Boolean:
        std::printf("%s\n", static_cast<const PrefBoolean&>(*v).value() ? "true" : "false");
        return 0;
    case PrefType::String:
        std::printf("%s\n", static_cast<const PrefString&>(*v).utf8().c_str());
        return 0;
    case PrefType::Array: {
        const auto& a = static_cast<const PrefArray&>(*v);
        // Each element goes on its own line, so an element holding a newline reads back as two. An
        // empty array prints nothing and still exits 0.
        for (size_t i = 0; i < a.count(); ++i)
            std::printf("%s\n", a.at(i)->utf8().c_str());
        return 0;
    }
    // A value of a type this tool cannot print, such as one written by hand, is reported rather
    // than printed.
    case PrefType::Other:
        std::fprintf(stderr, "prefsctl: %s holds a value of another kind\n", key);
        return 2;
    }
    return 2;
}

// Here argc and argv cover only the words after the key, so "set D K -int 5" arrives as argc 2,
// with argv[0] "-int". A word count that does not fit the kind falls to usage.
int set(PreferencesBase& store, const char* key, int argc, char** argv)
{
    if (argc < 1)
        return usage();
    std::string kind = argv[0];
    PrefValueRef value;
    if (kind == "-int" && argc == 2) {
        int n;
        // Text outside the 32-bit range, for example 2147483648, is refused with status 2 rather
        // than wrapped.
        if (!wardnum::parseInt(argv[1], INT32_MIN, INT32_MAX, n)) {
            std::fprintf(stderr, "prefsctl: not a 32-bit decimal: %s\n", argv[1]);
            return 2;
        }
        value = std::make_shared<const PrefNumber>(n);
    } else if (kind == "-bool" && argc == 2 && (!std::strcmp(argv[1], "true") || !std::strcmp(argv[1], "false"))) {
        value = PrefBoolean::get(!std::strcmp(argv[1], "true"));
    } else if (kind == "-string" && argc == 2) {
        value = PrefString::createWithUTF8(argv[1]);
    } else if (kind == "-array") {
        auto array = std::make_shared<PrefArray>();
        // Stops at the first word createWithUTF8 rejects and drops the whole array. That leaves
        // value null, so nothing partial is stored. With no words after -array, an empty array is
        // stored.
        for (int i = 1; i < argc && array; ++i) {
            PrefStringRef s = PrefString::createWithUTF8(argv[i]);
            if (s)
                array->append(s);
            else
                array.reset();
        }
        value = array;
    } else {
        return usage();
    }
    if (!value) {
        std::fprintf(stderr, "prefsctl: not a text the store can keep\n");
        return 2;
    }
    int error = 0;
    // SetValue fills error with an errno value when it refuses, and strerror turns it into the
    // reason printed.
    if (!store.SetValue(key, value, &error)) {
        std::fprintf(stderr, "prefsctl: could not store %s in %s: %s\n", key, store.filePath().c_str(),
                     std::strerror(error));
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Command, domain and key are required. The kind of a set is checked inside set.
    if (argc < 4)
        return usage();
    std::string cmd = argv[1];
    PreferencesBase store;
    // The storage factory installed at this moment decides where this domain's keys live.
    store.initialize(argv[2], nullptr, nullptr, 0);
    // Reads that fail throw PreferencesException, which ends as status 2 with its message.
    try {
        if (cmd == "get" && argc == 4)
            return get(store, argv[3]);
        if (cmd == "set")
            return set(store, argv[3], argc - 4, argv + 4);
        if (cmd == "delete" && argc == 4) {
            bool wasStored = false;
            int error = 0;
            if (store.RemoveValue(argv[3], &wasStored, &error))
                return 0;
            // ENOENT means the key was not stored, reported as 1 just as get reports a missing
            // key.
            if (error == ENOENT)
                return 1;
            std::fprintf(stderr, "prefsctl: could not remove %s from %s: %s\n", argv[3], store.filePath().c_str(),
                         std::strerror(error));
            return 2;
        }
    } catch (const PreferencesException& e) {
        std::fprintf(stderr, "prefsctl: %s\n", e.getMessage().c_str());
        return 2;
    }
    // Reached for an unknown command, or for get or delete given extra words.
    return usage();
}
