// The preferences store, its file and prefsctl, run inside a private
// /usr/local/Vantrel (tests/ns-run.sh).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files.h"
#include "ProcessSupport.h"
#include "Preferences.h"
#include "Shell.h"

namespace {

// The folder the store writes into, inside the private /usr/local that ns-run.sh mounts. SetUp
// deletes it before every test, so each test begins with no file on disk.
const std::string kFolder = "/usr/local/Vantrel/preferences";

using Outcome = wardtest::ShellResult;
using wardtest::readFile;
using wardtest::runShell;

// The arguments are pasted into a shell command without quoting, so callers quote their own
// arguments. That is why cases below pass '' for an empty value and ' 7' for a value with a
// leading space.
std::string prefsctl(const std::string& args) { return std::string(PREFSCTL) + " " + args; }

// Each test gets store_ for the domain "test.domain", set up with four defaults: Count 6, Flag
// true, Name a path, and List two paths. Tests that need a second reader of the same file build
// their own PreferencesBase.
class Store : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine's own /usr/local is never written: only inside ns-run.sh.
        ASSERT_STREQ(getenv("WARD_NS_INSIDE"), "1") << "run through tests/ns-run.sh";
        // Removing the folder first means no earlier test's file can hide the defaults. It also
        // means a file exists only after a test writes one.
        runShell("rm -rf " + kFolder);
        static const char* const keys[] = {"Count", "Flag", "Name", "List"};
        auto list = PreferencesHelper::getInstance()->CreateCFMutableArray();
        list->append(PrefString::createWithUTF8("/usr/sbin"));
        list->append(PrefString::createWithUTF8("/bin"));
        const PrefValueRef defaults[] = {
            PreferencesHelper::getInstance()->CreateCFIntNumber(6),
            PreferencesHelper::getInstance()->CreateCFBoolean(true),
            PrefString::createWithUTF8("/usr/local/Vantrel/x"),
            list,
        };
        // The store is given four keys and four defaults, which must line up index by index. The
        // count passed must match both arrays.
        store_.initialize("test.domain", keys, defaults, 4);
        // The caller's array goes away: the store kept its own reference.
        list.reset();
    }
    // The stored file is the domain name plus ".plist" inside kFolder. Tests below also use two
    // files next to it: the same name plus ".lock", which other processes lock, and plus
    // ".corrupt", where a damaged file is kept aside.
    std::string file() const { return kFolder + "/test.domain.plist"; }
    // Writes raw bytes behind the store's back, so a test can plant any file, including a broken
    // one. The folder is created first because SetUp removed it.
    void writeFile(const std::string& text)
    {
        runShell("mkdir -p " + kFolder);
        std::ofstream(file(), std::ios::binary) << text;
    }
    // Wraps key and value lines in the exact header and closing tags the store writes. Tests can
    // then compare the whole file byte for byte with readFile.
    static std::string plist(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
               "</dict>\n</plist>\n";
    }
    // A null array gives an empty vector, because the loop checks a before calling count().
    static std::vector<std::string> texts(const PrefArrayRef& a)
    {
        std::vector<std::string> out;
        for (size_t i = 0; a && i < a->count(); ++i)
            out.push_back(a->at(i)->utf8());
        return out;
    }
    // GetCStringValue hands back a buffer that the caller owns and frees with delete[]. A null
    // result is turned into "(null)" so that tests can compare it as a string.
    std::string getString(const char* key)
    {
        char* s = store_.GetCStringValue(key);
        std::string out = s ? s : "(null)";
        delete[] s;
        return out;
    }
    PreferencesBase store_;
};

// Without a file, every read answers from the defaults. For an unknown key, the pointer getters
// return null while the integer getter throws. After one set, the file holds only the key that was
// set.
TEST_F(Store, DefaultsWithoutFileAndFileHoldsStoredKeysOnly)
{
    EXPECT_EQ(store_.GetIntegerValue("Count"), 6);
    EXPECT_TRUE(store_.GetBooleanValue("Flag"));
    EXPECT_EQ(getString("Name"), "/usr/local/Vantrel/x");
    EXPECT_EQ(texts(store_.GetCFArrayValue("List")), (std::vector<std::string>{"/usr/sbin", "/bin"}));
    EXPECT_EQ(store_.GetCStringValue("Unknown"), nullptr);
    EXPECT_EQ(store_.GetCFArrayValue("Unknown"), nullptr);
    EXPECT_THROW(store_.GetIntegerValue("Unknown"), PreferencesException);

    ASSERT_TRUE(store_.SetIntegerValue("Count", 30));
    EXPECT_EQ(store_.GetIntegerValue("Count"), 30);
    // prefsctl is a separate process, so its "30" shows the value reached the file and was not
    // only cached in store_.
    EXPECT_EQ(runShell(prefsctl("get test.domain Count")).out, "30\n");
    // Defaults never reach the file.
    Outcome flag = runShell(prefsctl("get test.domain Flag"));
    // Exit status 1 with empty output is how prefsctl reports a key that the file does not hold.
    EXPECT_EQ(flag.status, 1);
    EXPECT_EQ(flag.out, "");
    EXPECT_EQ(readFile(file()), plist("\t<key>Count</key>\n\t<integer>30</integer>\n"));
}

TEST_F(Store, EveryKindRoundTripsThroughFileXmllintAndPrefsctl)
{
    auto list = PreferencesHelper::getInstance()->CreateCFMutableArray();
    for (const char* s : {"/opt/caf\xc3\xa9", "a&b<c>", "", "tab\there"})
        list->append(PrefString::createWithUTF8(s));
    // The list covers characters that XML must escape, an empty string, a tab, and a two-byte
    // UTF-8 character.
    ASSERT_TRUE(store_.SetCFArrayValue("List", list));
    ASSERT_TRUE(store_.SetBooleanValue("Flag", false));
    // The literal is written as -2147483647 - 1 because 2147483648 does not fit in an int. The sum
    // is the smallest 32-bit value.
    ASSERT_TRUE(store_.SetIntegerValue("Count", -2147483647 - 1));
    // An empty array must also be written out and read back as an array with zero elements.
    ASSERT_TRUE(store_.SetCFArrayValue("Empty", PreferencesHelper::getInstance()->CreateCFMutableArray()));
    ASSERT_TRUE(store_.SetValue("Name", PrefString::createWithUTF8("line\r\nend")));
    // The later read at 257 expects only four items, so the store must have kept a copy of the
    // array, not the caller's object.
    list->append(PrefString::createWithUTF8("later")); // the store copied the array

    // xmllint --noout exits 0 only if the file is well-formed XML, so any escaping mistake fails
    // here.
    EXPECT_EQ(runShell("xmllint --noout " + file()).status, 0);
    PreferencesBase other; // a fresh reader of the same file
    // This reader has no defaults at all, so every value it returns must come from the file.
    other.initialize("test.domain", nullptr, nullptr, 0);
    EXPECT_EQ(texts(other.GetCFArrayValue("List")), (std::vector<std::string>{"/opt/caf\xc3\xa9", "a&b<c>", "", "tab\there"}));
    EXPECT_FALSE(other.GetBooleanValue("Flag"));
    EXPECT_EQ(other.GetIntegerValue("Count"), -2147483647 - 1);
    EXPECT_EQ(other.GetCFArrayValue("Empty")->count(), 0u);
    char* name = other.GetCStringValue("Name");
    EXPECT_STREQ(name, "line\r\nend");
    delete[] name;

    // prefsctl prints an array one item per line. An empty array prints nothing but still exits 0,
    // which tells it apart from a missing key (status 1).
    struct Case {
        const char* key;
        std::string out;
    } cases[] = {
        {"List", "/opt/caf\xc3\xa9\na&b<c>\n\ntab\there\n"},
        {"Flag", "false\n"},
        {"Count", "-2147483648\n"},
        {"Empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Outcome r = runShell(prefsctl(std::string("get test.domain ") + c.key));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
    // The element after the Flag key must be named "false". A boolean is stored as an empty
    // <false/> element, not as text.
    EXPECT_EQ(runShell("xmllint --xpath 'name(/plist/dict/key[.=\"Flag\"]/following-sibling::*[1])' " + file()).out,
              "false\n");
}

TEST_F(Store, WrongTypesOutOfRangeAndUnparseableFiles)
{
    // The planted file holds a number spelled as a string, an integer too large for 32 bits, a
    // boolean spelled as an integer, and a real, which is a kind the store's getters do not read.
    writeFile(plist("\t<key>Count</key>\n\t<string>30</string>\n"
                    "\t<key>Big</key>\n\t<integer>99999999999</integer>\n"
                    "\t<key>Flag</key>\n\t<integer>1</integer>\n"
                    "\t<key>Real</key>\n\t<real>1.5</real>\n"));
    EXPECT_THROW(store_.GetIntegerValue("Count"), PreferencesException);
    EXPECT_THROW(store_.GetIntegerValue("Big"), PreferencesException);
    EXPECT_THROW(store_.GetBooleanValue("Flag"), PreferencesException);
    EXPECT_THROW(store_.GetCFArrayValue("Count"), PreferencesException);
    // prefsctl prints the wide integer that GetIntegerValue refuses to return. For the real value
    // it exits with status 2.
    EXPECT_EQ(runShell(prefsctl("get test.domain Big")).out, "99999999999\n");
    EXPECT_EQ(runShell(prefsctl("get test.domain Real")).status, 2);
    // A value of another kind survives a rewrite.
    ASSERT_TRUE(store_.SetIntegerValue("Other", 1));
    EXPECT_EQ(runShell("xmllint --xpath 'string(/plist/dict/key[.=\"Real\"]/following-sibling::*[1])' " + file()).out,
              "1.5\n");

    // Each text must be treated as damaged. They are: a truncated file, an empty file, a key with
    // no value, an integer that is not a number, a duplicate key, an array as the root, stray text
    // inside the dict, and documents that use entities.
    const std::string bad[] = {
        "<plist version=\"1.0\"><dict><key>Count</key>",
        "",
        "<plist><dict><key>A</key></dict></plist>",
        "<plist><dict><key>A</key><integer>x</integer></dict></plist>",
        "<plist><dict><key>A</key><integer>1</integer><key>A</key><integer>2</integer></dict></plist>",
        "<plist><array/></plist>",
        "<plist><dict>text<key>A</key><true/></dict></plist>",
        // Entities would be written back without their declarations.
        "<!DOCTYPE plist [<!ENTITY e \"1.5\">]>\n"
        "<plist><dict><key>Name</key><string>kept</string><key>R</key><real>&e;</real></dict></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"kept\">]>\n<plist><dict><key>Name</key><string>&e;</string></dict></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"1\">]>\n<plist><dict><key>R</key><data a=\"&e;\"/></dict></plist>",
        "<!DOCTYPE plist SYSTEM \"plist.dtd\">\n<plist><dict><key>R</key><real>&e;</real></dict></plist>",
    };
    // A damaged file is kept aside whole, whoever meets it first, and said
    // so; the domain starts again from its defaults.
    static std::vector<std::string> notices;
    // A lambda with no captures can still reach the static vector notices, so the handler records
    // every line the store reports.
    settingstore::setNoticeHandler([](const std::string& line) { notices.push_back(line); });
    const std::string kept = file() + ".corrupt";
    // Selects which path meets the damaged file first: a read through store_, a write through
    // store_, or a write by prefsctl in another process. Every path must keep the file aside and
    // fall back to defaults.
    enum class First { Get, Set, Prefsctl };
    for (const auto& text : bad) {
        for (First first : {First::Get, First::Set, First::Prefsctl}) {
            SCOPED_TRACE(text);
            SCOPED_TRACE(static_cast<int>(first));
            // Deleting the old .corrupt copy makes the check at 348 compare this round's copy, not
            // one left by an earlier round.
            runShell("rm -f " + kept);
            notices.clear();
            writeFile(text);
            switch (first) {
            case First::Get:
                EXPECT_EQ(6, store_.GetIntegerValue("Count"));
                EXPECT_EQ("/usr/local/Vantrel/x", getString("Name"));
                // After a read meets the damage, no file remains at the path. It has been moved
                // aside, not left in place.
                EXPECT_FALSE(std::ifstream(file()).good()) << "the damaged file stayed in place";
                break;
            case First::Set:
                EXPECT_TRUE(store_.SetIntegerValue("Count", 5));
                // The file written after the damage holds only Count. Nothing from the damaged
                // text is carried over.
                EXPECT_EQ(readFile(file()), plist("\t<key>Count</key>\n\t<integer>5</integer>\n"));
                break;
            case First::Prefsctl: {
                // stderr is merged into the output so the notice from the other process can be
                // compared as text.
                const Outcome r = runShell(prefsctl("set test.domain Count -int 5") + " 2>&1");
                EXPECT_EQ(0, r.status);
                EXPECT_EQ("preferences: " + file() + " cannot be parsed; kept aside as " + kept + "; defaults apply\n",
                          r.out);
                EXPECT_EQ(readFile(file()), plist("\t<key>Count</key>\n\t<integer>5</integer>\n"));
                break;
            }
            }
            EXPECT_EQ(readFile(kept), text);
            // prefsctl runs in its own process, so its notice never reaches this process's
            // handler. For that case the notice is checked through r.out above.
            if (first != First::Prefsctl) {
                EXPECT_EQ(notices, std::vector<std::string>{"preferences: " + file() +
                                                            " cannot be parsed; kept aside as " + kept +
                                                            "; defaults apply"});
            }
        }
    }
    // The handler is cleared so later tests do not push lines into notices.
    settingstore::setNoticeHandler(nullptr);
}

/// A read error, injected by strace into prefsctl's reads of the file only:
/// a passing one is read again; one that lasts is no damaged file (nothing
/// kept aside, the file unchanged) and refuses the change with the reason;
/// the next change keeps every stored key.
TEST_F(Store, ReadErrorsAreRetriedAndRefuseChangesWithoutLosingTheFile)
{
    // The starting file holds Flag and Name but no Count. The expected result at 393 then shows
    // Count added after the two keys already stored.
    const std::string before = plist("\t<key>Flag</key>\n\t<false/>\n\t<key>Name</key>\n\t<string>n</string>\n");
    // When reads 1 or 1 to 2 fail, the change still succeeds. When reads 1 to 3 all fail, prefsctl
    // exits 2 with both messages and does not change the file.
    struct Case {
        const char* failing; ///< strace's reads of the file that fail
        int status;
        std::string message;
    } cases[] = {
        {"1", 0, ""},
        {"1..2", 0, ""},
        {"1..3", 2,
         "preferences: " + file() + " cannot be read: Input/output error; it is left as it is and changes are refused "
         "until it reads\nprefsctl: could not store Count in " + file() + ": Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // The file is rewritten each round, because the round before may have added Count.
        writeFile(before);
        // LeakSanitizer cannot run under ptrace: a sanitized prefsctl leaves
        // its leak check out.
        const Outcome r = runShell("strace -E ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 -f -qq -o "
                                   "/dev/null -P " + file() +
                                   " -e trace=read -e inject=read:error=EIO:when=" + c.failing + " " +
                                   prefsctl("set test.domain Count -int 5") + " 2>&1");
        // In the strace command, -P traces only calls on this file, so "when" counts only reads of
        // the file. -f follows child processes, and -o /dev/null throws the trace away.
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.message, r.out);
        // A read error is not damage, so no .corrupt copy may appear in any case.
        EXPECT_FALSE(std::ifstream(file() + ".corrupt").good());
        if (c.status != 0) {
            EXPECT_EQ(before, readFile(file()));
            // Once reads work again, a plain set succeeds. This shows the refusal did not leave
            // the store or the file unusable.
            EXPECT_EQ(0, runShell(prefsctl("set test.domain Count -int 5")).status);
        }
        EXPECT_EQ(readFile(file()), plist("\t<key>Flag</key>\n\t<false/>\n\t<key>Name</key>\n\t<string>n</string>\n"
                                          "\t<key>Count</key>\n\t<integer>5</integer>\n"));
    }
}

TEST_F(Store, RefusedDomainsAndTexts)
{
    // The refused names are a name containing a slash, a name starting with a dot, and an empty
    // name. Each is refused by the getter (it throws), by the setter (it returns false) and by
    // prefsctl (status 2). The single quotes still pass the empty name to prefsctl as an argument.
    for (const char* domain : {"a/b", ".hidden", ""}) {
        SCOPED_TRACE(domain);
        PreferencesBase s;
        s.initialize(domain, nullptr, nullptr, 0);
        EXPECT_THROW(s.GetStoredValue("K"), PreferencesException);
        EXPECT_FALSE(s.SetIntegerValue("K", 1));
        EXPECT_EQ(runShell(prefsctl(std::string("set '") + domain + "' K -int 1 2>/dev/null")).status, 2);
    }
    // A lone byte that is not valid UTF-8 is refused, and so is a control character.
    // CreateCFString also refuses the three-byte sequence in its test.
    EXPECT_EQ(PrefString::createWithUTF8("caf\xe9"), nullptr);
    EXPECT_EQ(PrefString::createWithUTF8("bell\x07"), nullptr);
    EXPECT_EQ(PreferencesHelper::getInstance()->CreateCFString("\xed\xa0\x80"), nullptr);
    EXPECT_NE(PrefString::createWithUTF8("caf\xc3\xa9"), nullptr);
    // The buffer holds four bytes. "abcd" needs five with its terminator, so the call fails and
    // the buffer keeps "xyz". "abc" needs exactly four, so it fits.
    char small[4] = "xyz";
    EXPECT_FALSE(PrefString::createWithUTF8("abcd")->getCString(small, sizeof small));
    EXPECT_STREQ(small, "xyz");
    EXPECT_TRUE(PrefString::createWithUTF8("abc")->getCString(small, sizeof small));
    EXPECT_STREQ(small, "abc");
}

// A value of a kind the store does not read is kept as XML text; written
// out and read again, that text stays the same, however the first file
// spelled its characters.
TEST(PlistText, KeptValuesReadBackUnchanged)
{
    // The cases spell characters in different ways: character references, a declared entity, an
    // ISO-8859-1 byte under an encoding declaration, and an escaped carriage return, ampersand and
    // less-than sign.
    const std::string cases[] = {
        "<plist><dict><key>R</key><data a=\".e;&#x10FFFF;\"/></dict></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"1\">]>\n<plist><dict><key>R</key><data a=\"&#xE9;\">&#x263A;</data></dict></plist>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>R</key><real>caf\xe9</real></dict></plist>",
        "<plist><dict><key>R</key><real>a&#13;b &amp; &lt;</real></dict></plist>",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        PrefEntries first, second;
        ASSERT_TRUE(settingstore::parsePlist(text, first));
        ASSERT_EQ(first.size(), 1u);
        // The one entry is assumed to be a PrefOther. Its xml() text is taken after the first
        // parse and compared after a write and a second parse.
        const std::string kept = static_cast<const PrefOther&>(*first[0].second).xml();
        ASSERT_TRUE(settingstore::parsePlist(settingstore::writePlist(first), second));
        ASSERT_EQ(second.size(), 1u);
        EXPECT_EQ(static_cast<const PrefOther&>(*second[0].second).xml(), kept);
    }
}

// The store's idea of UTF-8 agrees with python3's strict decoder (glibc lets
// some of these through).
TEST(PrefText, Utf8AgreesWithPython)
{
    // The inputs are: valid two-byte text, a lone byte, an overlong form, a surrogate, the highest
    // code point, one above it, a four-byte character, a truncated sequence, a five-byte form, and
    // plain ASCII.
    const std::string cases[] = {
        "caf\xc3\xa9", "caf\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
        "\xf0\x9f\x98\x80", "\xe2\x82", "\xf8\x88\x80\x80\x80", "plain",
    };
    // One python run answers every case, a line each: 1 when it decodes.
    std::string script = "import sys\n"
                         "for h in sys.argv[1:]:\n"
                         "    try:\n"
                         "        bytes.fromhex(h).decode('utf-8'); print(1)\n"
                         "    except UnicodeDecodeError:\n"
                         "        print(0)\n";
    // The script is wrapped in double quotes for the shell. It holds no double quote or dollar
    // sign, so the shell passes it on unchanged.
    std::string command = "python3 -c \"" + script + "\"";
    std::vector<std::string> hexes;
    for (const auto& c : cases) {
        std::string hex;
        for (unsigned char b : c) {
            char two[3];
            // Each byte becomes two lowercase hex digits, so no raw byte ever reaches the shell,
            // and bytes.fromhex can read the digits back.
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        hexes.push_back(hex);
        command += " " + hex;
    }
    auto run = runShell(command);
    ASSERT_EQ(0, run.status);
    std::istringstream answers(run.out);
    for (size_t i = 0; i < hexes.size(); ++i) {
        SCOPED_TRACE(hexes[i]);
        std::string line;
        ASSERT_TRUE(std::getline(answers, line));
        // Python prints its answers in argument order, so line i belongs to cases[i]. A value of 1
        // must match a non-null PrefString.
        EXPECT_EQ(PrefString::createWithUTF8(cases[i]) != nullptr, line == "1");
    }
}

// After each command, the get shows the value it left behind. A refused set (status 2) must leave
// the previous value in place.
TEST_F(Store, PrefsctlArguments)
{
    struct Case {
        std::string args;
        int status;
        std::string get; // what "get test.domain K" prints afterwards
    } cases[] = {
        {"set test.domain K -int 2147483647", 0, "2147483647\n"},
        {"set test.domain K -int 2147483648", 2, "2147483647\n"},
        {"set test.domain K -int 12abc", 2, "2147483647\n"},
        {"set test.domain K -int ' 7'", 2, "2147483647\n"},
        {"set test.domain K -int ''", 2, "2147483647\n"},
        {"set test.domain K -bool true", 0, "true\n"},
        {"set test.domain K -bool yes", 2, "true\n"},
        {"set test.domain K -string 'caf\xc3\xa9'", 0, "caf\xc3\xa9\n"},
        {"set test.domain K -string \"$(printf 'caf\\351')\"", 2, "caf\xc3\xa9\n"},
        {"set test.domain K -array a b", 0, "a\nb\n"},
        {"set test.domain K -array", 0, ""},
        {"delete test.domain K", 0, ""},
        {"delete test.domain K", 1, ""},
    };
    // The cases run in order and build on each other. For example, the second delete finds no key,
    // so it exits 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(runShell(prefsctl(c.args) + " 2>/dev/null").status, c.status);
        EXPECT_EQ(runShell(prefsctl("get test.domain K")).out, c.get);
    }
    // After the delete, a get of K exits 1 because the key is missing.
    EXPECT_EQ(runShell(prefsctl("get test.domain K")).status, 1);
}

TEST_F(Store, OtherProcessWritesAreSeenWithoutCallback)
{
    // Counting counts calls to PreferenceCallback. The test then checks it was never called:
    // changes are found by reading the file again.
    struct Counting : PreferencesBase {
        int calls = 0;
        bool PreferenceCallback() override { return ++calls, true; }
    } watched;
    // This store has no defaults, so every value it returns comes from the file.
    watched.initialize("test.domain", nullptr, nullptr, 0);
    // Equal sizes, same second: the inode and nanosecond time tell them apart.
    ASSERT_EQ(runShell(prefsctl("set test.domain PromptTimeout -int 30")).status, 0);
    EXPECT_EQ(watched.GetIntegerValue("PromptTimeout"), 30);
    ASSERT_EQ(runShell(prefsctl("set test.domain PromptTimeout -int 40")).status, 0);
    EXPECT_EQ(watched.GetIntegerValue("PromptTimeout"), 40);
    ASSERT_TRUE(watched.SetIntegerValue("PromptTimeout", 50));
    EXPECT_EQ(watched.GetIntegerValue("PromptTimeout"), 50);
    EXPECT_EQ(runShell(prefsctl("delete test.domain PromptTimeout")).status, 0);
    // After the other process deletes the key, the store must not go on answering from memory.
    EXPECT_THROW(watched.GetIntegerValue("PromptTimeout"), PreferencesException);
    EXPECT_EQ(watched.calls, 0);
}

// Each step changes the file without going through the store. The next read must return what the
// file now holds.
TEST_F(Store, EveryReadSeesTheFileAsItIsNow)
{
    // Each step changes the file behind the store's back; the next read must
    // see it, also when size and modification time stay the same.
    struct Step {
        const char* what;
        // When keepTimes is set, the file's earlier access and modification times are put back
        // after writing. Only the content and the inode then show that the file changed.
        const char* text; // null: the file is removed
        bool keepTimes;   // size and modification time as before the write
        int count;        // the value read
    };
    const Step steps[] = {
        {"first written", "<integer>11</integer>", false, 11},
        {"same size, times put back", "<integer>12</integer>", true, 12},
        {"removed", nullptr, false, 6},
        {"written again", "<integer>13</integer>", false, 13},
        {"unparseable, times put back: kept aside, the default", "<integer>1x</integer>", true, 6},
        {"written after that", "<integer>14</integer>", false, 14},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        struct stat before {};
        // The times are saved before the write so they can be put back afterwards. If there was no
        // file before, there is nothing to put back.
        const bool existed = stat(file().c_str(), &before) == 0;
        if (step.text == nullptr) {
            ASSERT_EQ(unlink(file().c_str()), 0);
        } else {
            writeFile(plist(std::string("\t<key>Count</key>\n\t") + step.text + "\n"));
            if (step.keepTimes && existed) {
                // For utimensat, element 0 is the access time and element 1 the modification time.
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
            }
        }
        // A second read of the unchanged file answers the same.
        for (int read = 0; read < 2; ++read)
            EXPECT_EQ(store_.GetIntegerValue("Count"), step.count);
    }
}

TEST_F(Store, WriterWaitsForLockHeldByAnotherProcess)
{
    // The python holder opens the lock file with "r+", which fails if the file is missing. So the
    // store writes once first, before python runs.
    ASSERT_TRUE(store_.SetIntegerValue("Count", 1));
    // python3 holds the lock file with lockf (the same record locks).
    std::string holder = "python3 -c 'import fcntl,sys,time\n"
                         "f=open(\"" + file() + ".lock\",\"r+\")\n"
                         "fcntl.lockf(f,fcntl.LOCK_EX)\n"
                         "print(\"held\",flush=True)\n"
                         "time.sleep(1.5)\n'";
    FILE* p = popen(holder.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[16] = {};
    // fgets blocks until python prints "held". Timing starts only after the lock is actually
    // taken.
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    ASSERT_STREQ(line, "held\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runShell(prefsctl("set test.domain Count -int 2")).status, 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Python holds the lock for 1.5 seconds, so a wait longer than 0.8 seconds shows prefsctl
    // waited for the lock.
    EXPECT_GT(waited, 0.8);
    // pclose waits for python to exit, after it has let go of the lock.
    pclose(p);
    EXPECT_EQ(store_.GetIntegerValue("Count"), 2);
}

/// Whether the thread `tid` of this process is in a fcntl() call (waiting
/// for a lock, as the store's writer does).
bool inFcntl(pid_t tid)
{
    // The file starts with the number of the system call the thread is blocked in. rfind with
    // position 0 is a prefix test. The trailing space stops a longer number with the same leading
    // digits from matching.
    const std::string call = readFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
    return call.rfind(std::to_string(SYS_fcntl) + " ", 0) == 0;
}

// A writer waiting for another process's lock holds up no reader, of its own
// store object or another.
TEST_F(Store, ReadersGoOnWhileAWriterWaitsForTheLock)
{
    struct Case {
        const char* name;
        bool sameObject; // the reader reads through the writer's object
    };
    const Case cases[] = {{"the writer's own store", true}, {"another store of the process", false}};
    ASSERT_TRUE(store_.SetIntegerValue("Count", 1));
    const std::string lock = file() + ".lock";
    // The holders' output, in a folder of the test's own.
    wardtest::TempDir outputs("settingstore-holder");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = outputs / ("holder." + std::to_string(n++));
        // The holder sleeps far longer than the test runs. Its lock lasts until reset() kills it
        // at 632.
        auto holder = std::make_unique<proc::Child>(
            std::vector<std::string>{"/usr/bin/python3", "-c",
                                     "import fcntl, sys, time\n"
                                     "f = open(sys.argv[1], 'r+')\n"
                                     "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                     "print('held', flush=True)\n"
                                     "time.sleep(120)\n",
                                     lock},
            out);
        ASSERT_TRUE(proc::waitFor([&] { return readFile(out) == "held\n"; }, 30));
        PreferencesBase other;
        other.initialize("test.domain", nullptr, nullptr, 0);
        PreferencesBase& reader = c.sameObject ? store_ : other;
        // The thread writes its own id and the main thread reads it, so the value is atomic. It
        // stays 0 until the thread has started.
        std::atomic<pid_t> writerId{0};
        std::thread writer([&] {
            writerId = static_cast<pid_t>(::syscall(SYS_gettid));
            EXPECT_TRUE(store_.SetIntegerValue("Count", 2));
        });
        // Once the writer is inside fcntl, it is waiting for the lock. The read that follows must
        // return the old value at once, without waiting.
        EXPECT_TRUE(proc::waitFor([&] { return writerId != 0 && inFcntl(writerId); }, 30)) << "the writer waits";
        EXPECT_EQ(reader.GetIntegerValue("Count"), 1);
        holder.reset(); // killed: its lock goes
        writer.join();
        EXPECT_EQ(reader.GetIntegerValue("Count"), 2);
        // Count is set back to 1 so the next case starts from the same value.
        ASSERT_TRUE(store_.SetIntegerValue("Count", 1));
    }
}

TEST_F(Store, ConcurrentWritersOfDifferentKeysLoseNothing)
{
    // This write makes sure the file exists before the concurrent writers start.
    ASSERT_TRUE(store_.SetIntegerValue("Start", 0));
    // Another process loops over its key while threads here loop over theirs.
    FILE* other = popen(("for i in $(seq 1 60); do " + prefsctl("set test.domain Shell -int $i") +
                         " || echo fail; done").c_str(), "r");
    ASSERT_NE(other, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own store object and its own key. Every set must succeed and read
        // back at once.
        threads.emplace_back([t] {
            PreferencesBase s;
            s.initialize("test.domain", nullptr, nullptr, 0);
            std::string key = "Thread" + std::to_string(t);
            for (int i = 1; i <= 60; ++i)
                if (!s.SetIntegerValue(key.c_str(), i) || s.GetIntegerValue(key.c_str()) != i)
                    ADD_FAILURE() << key << " " << i;
        });
    }
    for (auto& t : threads)
        t.join();
    char buf[256];
    std::string out;
    while (fgets(buf, sizeof buf, other))
        out += buf;
    EXPECT_EQ(pclose(other), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(runShell("xmllint --noout " + file()).status, 0);
    // After all writers finish, every key must hold its last value, 60. A lost key would show that
    // one writer overwrote another's change.
    EXPECT_EQ(store_.GetIntegerValue("Shell"), 60);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store_.GetIntegerValue(("Thread" + std::to_string(t)).c_str()), 60);
}

TEST_F(Store, ReadOnlyStoreRefusesWrites)
{
    ASSERT_TRUE(store_.SetIntegerValue("Count", 7));
    const std::string before = readFile(file());
    // Root ignores modes: a read-only bind mount refuses it too.
    ASSERT_EQ(mount(kFolder.c_str(), kFolder.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, kFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(store_.SetIntegerValue("Count", 8));
    EXPECT_FALSE(store_.SetBooleanValue("Flag", false));
    const Outcome refused = runShell(prefsctl("set test.domain Count -int 9 2>&1"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "prefsctl: could not store Count in " + file() + ": Read-only file system\n");
    // A refused write leaves the values read through store_ unchanged: Count stays 7 and Flag
    // keeps its default.
    EXPECT_EQ(store_.GetIntegerValue("Count"), 7);
    EXPECT_TRUE(store_.GetBooleanValue("Flag"));
    EXPECT_EQ(readFile(file()), before);
    // Once the read-only mount is gone, writes succeed again.
    ASSERT_EQ(umount(kFolder.c_str()), 0);
    EXPECT_TRUE(store_.SetIntegerValue("Count", 8));
}

TEST_F(Store, FullDiskIsNamedAndChangesNothing)
{
    runShell("mkdir -p " + kFolder);
    // A 64 KiB tmpfs holds the folder. Count is written first so there is a file to compare
    // against.
    ASSERT_EQ(mount("ward-prefs", kFolder.c_str(), "tmpfs", 0, "size=64k"), 0);
    ASSERT_TRUE(store_.SetIntegerValue("Count", 7));
    const std::string before = readFile(file());
    // Without a count, dd writes until the filesystem is full, so no space is left for the new
    // file.
    runShell("dd if=/dev/zero of=" + kFolder + "/filler bs=4096 2>/dev/null");
    const Outcome r = runShell(prefsctl("set test.domain Name -string " + std::string(8192, 'n') + " 2>&1"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "prefsctl: could not store Name in " + file() + ": No space left on device\n");
    int error = 0;
    // The third argument receives the errno behind the failure, here ENOSPC. The file must read
    // back byte for byte as before.
    EXPECT_FALSE(store_.SetValue("Name", PrefString::createWithUTF8(std::string(8192, 'n')), &error));
    EXPECT_EQ(ENOSPC, error);
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(store_.GetIntegerValue("Count"), 7);
    ASSERT_EQ(umount(kFolder.c_str()), 0);
}

} // namespace
