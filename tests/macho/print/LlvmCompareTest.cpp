// wardmacho against llvm-objdump-14 --macho on the same files: the texts
// must be equal once the reviewed differences (llvm_differences.txt) are
// applied to ours, and every reviewed difference must be needed somewhere.
#include "DriverRun.h"
#include "Files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using machotest::fixture;
using machotest::lines;

namespace {

// One reviewed difference. kind ties it to the comparisons whose Comparison::kind is the same;
// pattern must match a whole line of our output; used counts the lines it changed over every
// comparison, so the final check can name rules no comparison needs.
struct Rule {
    std::string kind;
    std::regex pattern;
    std::string replacement; // "<delete>" drops the line
    std::string text;        // as written, for messages
    int used = 0;
};

// Reads the differences file as lines of kind, pattern and replacement split by the first two
// tabs. Blank lines and lines starting with '#' are skipped, and a line with fewer than two tabs
// throws. The replacement is all text after the second tab, so it may hold tabs itself.
std::vector<Rule> loadRules()
{
    std::vector<Rule> rules;
    std::ifstream in(MACHO_LLVM_DIFFERENCES);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            throw std::runtime_error("bad rule: " + line);
        // The pattern is the text strictly between the two tabs, compiled with POSIX extended
        // syntax; the whole line is kept in text for failure messages.
        rules.push_back({line.substr(0, a), std::regex(line.substr(a + 1, b - a - 1), std::regex::extended),
                         line.substr(b + 1), line, 0});
    }
    return rules;
}

// One run of each program on one fixture. name labels the trace, ours and llvm are the option
// lists, and kind picks the rules and, when it is "libraries", how llvm's lines are filtered.
struct Comparison {
    const char* name;
    std::string file;
    std::vector<std::string> ours;
    std::vector<std::string> llvm;
    std::string kind; // which rules apply
};

// Fixed cases first, then loops that add one case per file or section, each pairing our option
// with the llvm-objdump option that prints the same table.
std::vector<Comparison> comparisons()
{
    std::vector<Comparison> c{
        {"lit_hl", "lit_i386.o", {"-hl"}, {"--private-headers", "--non-verbose"}, "private-headers"},
        {"lit_hlv", "lit_i386.o", {"-hlv"}, {"--private-headers"}, "private-headers"},
        {"threads_i386", "thr_i386_llvm", {"-hlv"}, {"--private-headers"}, "private-headers"},
        {"threads_x86_64", "thr_x64_llvm", {"-hlv"}, {"--private-headers"}, "private-headers"},
        {"fat_f", "fat.o", {"-f"}, {"--universal-headers", "--non-verbose"}, "universal"},
        {"fat_fv", "fat.o", {"-fv"}, {"--universal-headers"}, "universal"},
        {"archive_a", "libx.a", {"-a"}, {"--archive-headers", "--non-verbose"}, "archive-headers"},
        {"archive_av", "libx.a", {"-av"}, {"--archive-headers"}, "archive-headers"},
        {"indirect_I", "lit_i386.o", {"-I"}, {"--indirect-symbols", "--non-verbose"}, "indirect"},
        {"indirect_Iv", "lit_i386.o", {"-Iv"}, {"--indirect-symbols"}, "indirect"},
        {"ppc_relocations", "ppc_yaml.o", {"-r"}, {"-r", "--non-verbose"}, "relocations"},
    };
    for (const char* f : {"a_i386.o", "lit_i386.o", "lib_i386.o", "a_x64.o"}) {
        c.push_back({"relocations", f, {"-r"}, {"-r", "--non-verbose"}, "relocations"});
        c.push_back({"relocations_verbose", f, {"-rv"}, {"-r"}, "relocations"});
    }
    for (const char* s : {"__literal4", "__literal8", "__literal16", "__cstring", "__litptr", "__bss"}) {
        // Of these sections only __litptr and __bss are looked for in __DATA; the rest are in
        // __TEXT.
        const std::string seg = std::string(s) == "__litptr" || std::string(s) == "__bss" ? "__DATA" : "__TEXT";
        c.push_back({"section", "lit_i386.o", {"-v", "-s", seg, s}, {"--section=" + seg + "," + s}, "section"});
    }
    // A 64-bit image: 8-byte pointers, 16-digit addresses.
    for (const char* f : {"sel_x64.o", "sel_x64.exe"}) {
        c.push_back({"selrefs", f, {"-v", "-s", "__DATA", "__objc_selrefs"}, {"--section=__DATA,__objc_selrefs"},
                     "section"});
        c.push_back({"cstring", f, {"-v", "-s", "__TEXT", "__cstring"}, {"--section=__TEXT,__cstring"}, "section"});
    }
    // A name starting with "../" is a fixture outside print/; path() strips the prefix.
    for (const char* f : {"a_i386.o", "a_x64.o", "a_x64m.o", "lib_i386.o", "lib_x64.o", "lit_i386.o", "t20.o",
                          "a_x64.exe", "libfoo.A.dylib", "libSystem.B.dylib", "ppc_yaml.o", "thr_i386_llvm",
                          "thr_x64_llvm", "../i386_exe", "../ppc_exe", "../ppc_dylib", "../x86_64_be_free_exe64",
                          "../lld_exe", "../lld_exe_weak", "../lld_libfoo.dylib", "../lld_exe_arm64",
                          "../lld_a-i386.o"}) {
        c.push_back({"header", f, {"-h"}, {"--private-header", "--non-verbose"}, "private-header"});
        c.push_back({"header_verbose", f, {"-hv"}, {"--private-header"}, "private-header"});
    }
    for (const char* f : {"a_x64.exe", "libfoo.A.dylib", "libSystem.B.dylib", "fat.o", "libx.a", "../lld_exe",
                          "../lld_exe_weak", "../lld_libfoo.dylib", "../lld_exe_arm64"})
        c.push_back({"libraries", f, {"-L"}, {"--dylibs-used", "--arch=all"}, "libraries"});
    return c;
}

// For example "../i386_exe" gives fixture("i386_exe") and "a_x64.o" gives
// fixture("print/a_x64.o").
std::string path(const std::string& f)
{
    return f.rfind("../", 0) == 0 ? fixture(f.substr(3)) : fixture("print/" + f);
}

// llvm's lines less its file-name lines (kept for the library lists, whose
// headings are ours too) and " (compatibility version ...)" tails.
std::vector<std::string> llvmLines(const std::string& text, const std::string& file, bool libraries)
{
    std::vector<std::string> out;
    for (std::string l : lines(text)) {
        // Archive headings are always dropped.
        if (l.rfind("Archive : ", 0) == 0)
            continue;
        // A heading is a line that starts with the file's path and ends in ':'. It is dropped
        // except for library lists, whose headings both programs print.
        if (!libraries && l.rfind(file, 0) == 0 && !l.empty() && l.back() == ':')
            continue;
        const size_t tail = l.find(" (compatibility version ");
        // The compatibility tail is cut only from library lists, and only from the point where it
        // starts.
        if (libraries && tail != std::string::npos)
            l.erase(tail);
        out.push_back(l);
    }
    return out;
}

TEST(AgainstLlvmObjdump, EqualOnceReviewedDifferencesApplied)
{
    // Set before either program runs, so both children print times in one zone and text in one
    // locale.
    setenv("TZ", "UTC", 1);
    setenv("LC_ALL", "C", 1);
    std::vector<Rule> rules = loadRules();
    // A missing differences file reads as no rules, and then every comparison that differs at all
    // would fail; this stops at once instead.
    ASSERT_FALSE(rules.empty());
    for (const Comparison& c : comparisons()) {
        const std::string file = path(c.file);
        SCOPED_TRACE(std::string(c.name) + " " + file);
        std::vector<std::string> argv{WARDMACHO};
        argv.insert(argv.end(), c.ours.begin(), c.ours.end());
        argv.push_back(file);
        const machotest::DriverResult ours = machotest::runProgramStreams(argv);
        ASSERT_EQ(0, ours.status);

        std::vector<std::string> largv{"/usr/bin/llvm-objdump-14", "--macho"};
        largv.insert(largv.end(), c.llvm.begin(), c.llvm.end());
        largv.push_back(file);
        const machotest::DriverResult llvm = machotest::runProgramStreams(largv);
        ASSERT_EQ(0, llvm.status) << llvm.err;

        std::vector<std::string> mine;
        for (const std::string& l : lines(ours.out)) {
            std::string changed = l;
            bool drop = false;
            // Only rules of this comparison's kind are tried, in file order, and the first one
            // that matches the whole line wins; the line is counted once for that rule. The rules
            // change our lines only, never llvm's.
            for (Rule& r : rules) {
                if (r.kind != c.kind || !std::regex_match(changed, r.pattern))
                    continue;
                ++r.used;
                if (r.replacement == "<delete>")
                    drop = true;
                else
                    changed = std::regex_replace(changed, r.pattern, r.replacement);
                // At most one rule is applied to each line, so a rule's replacement is never
                // matched again by a later rule.
                break;
            }
            if (!drop)
                mine.push_back(changed);
        }
        // Lines are compared as vectors, so a missing, extra or reordered line fails as well as a
        // changed one.
        EXPECT_EQ(llvmLines(llvm.out, file, c.kind == "libraries"), mine);
    }
    // Checked after every comparison has run, since a rule may be needed by one file only.
    for (const Rule& r : rules)
        EXPECT_GT(r.used, 0) << "reviewed difference no comparison needs: " << r.text;
}

// Labels in a 64-bit image: each label line is followed by the address
// llvm-objdump gives it (ld64.lld puts __TEXT above 4 GiB).
TEST(AgainstLlvmObjdump, LabelsAndAddressesOf64BitCode)
{
    const std::string file = path("a_x64.exe");
    const auto ours = machotest::runProgramStreams({WARDMACHO, "-tv", file});
    const auto llvm =
        machotest::runProgramStreams({"/usr/bin/llvm-objdump-14", "--macho", "-d", "--full-leading-addr", file});
    // Pairs each line that starts with '_' and ends in ':' with the next line up to and including
    // its first tab. For example "_init:" followed by "0000000100000660\t..." gives "_init:
    // 0000000100000660\t". A next line with no tab gives an empty address part, because npos + 1
    // is 0.
    auto labels = [](const std::string& text) {
        std::vector<std::string> out;
        const std::vector<std::string> l = lines(text);
        for (size_t i = 0; i + 1 < l.size(); ++i)
            if (!l[i].empty() && l[i].back() == ':' && l[i][0] == '_')
                out.push_back(l[i] + " " + l[i + 1].substr(0, l[i + 1].find('\t') + 1));
        return out;
    };
    const std::vector<std::string> want = labels(llvm.out);
    // llvm-objdump must find exactly two labels here, so an empty list on both sides cannot pass.
    ASSERT_EQ(2u, want.size());
    EXPECT_EQ("_init: 0000000100000660\t", want[0]);
    EXPECT_EQ(want, labels(ours.out));
}

// An initialiser pointer of an object file holds only an addend: its
// relocation entry names the function, not the symbol at the addend's
// address (first_fn is at 0). clang -c objects for three CPUs.
TEST(AgainstLlvmObjdump, InitPointersOfObjectsNamedByRelocation)
{
    setenv("LC_ALL", "C", 1);
    wardtest::TempDir dir("init-pointers");
    // The constructor attribute puts a pointer to init in __mod_init_func of each object.
    wardtest::writeFile(dir / "init.c", "void first_fn(void) {}\n"
                                        "__attribute__((constructor)) static void init(void) { first_fn(); }\n");
    const struct {
        const char* target;
        const char* line; // llvm-objdump-14's
    } cases[] = {
        {"x86_64-apple-macos10.15", "0x0000000000000020 0x0000000000000000 _init"},
        {"arm64-apple-macos11", "0x0000000000000018 0x0000000000000000 _init"},
        {"i386-apple-darwin10", "0x00000020 0x00000010 _init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string object = dir / (std::string(c.target) + ".o");
        // One object per target from the same source, so the pointer's width and addend differ per
        // CPU.
        ASSERT_EQ(0, machotest::runQuiet({"/usr/bin/clang", "-target", c.target, "-c", dir / "init.c", "-o", object}));
        const auto ours = machotest::runProgramStreams({WARDMACHO, "-vV", "-s", "__DATA", "__mod_init_func", object});
        const auto llvm = machotest::runProgramStreams(
            {"/usr/bin/llvm-objdump-14", "--macho", "--section=__DATA,__mod_init_func", object});
        ASSERT_EQ(0, ours.status);
        EXPECT_EQ("", ours.err);
        // Our output has the section heading and the line only; llvm-objdump puts the object's
        // path and a colon before them.
        const std::string want = std::string("Contents of (__DATA,__mod_init_func) section\n") + c.line + "\n";
        EXPECT_EQ(want, ours.out);
        EXPECT_EQ(object + ":\n" + want, llvm.out);
    }
}

} // namespace
