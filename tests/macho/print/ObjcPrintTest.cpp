// The Objective-C metadata printers: generated images (both byte orders,
// cut-short and malformed) through wardmacho with exact texts, clang- and
// ld64.lld-made objects against llvm-objdump-14 --objc-meta-data, and the
// entry points called directly on a buffer in memory.
#include "DriverRun.h"
#include "Files.h"

#include "libstuff/reader.h"
#include "print/objc.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using machotest::fixture;
using machotest::lines;
using namespace macho;

namespace {

std::string printFixture(const std::string& name)
{
    return fixture("print/" + name);
}

// Runs WARDMACHO with the options followed by the fixture's path and returns its standard output.
// A nonzero exit status or any text on standard error fails the current test, but the output is
// still returned, so the caller's comparison reports as well.
std::string wardmacho(const std::vector<std::string>& options, const std::string& file)
{
    // Set in this process before each run so the expected texts do not depend on the locale the
    // tests start under; the 1 replaces any value already set.
    setenv("LC_ALL", "C", 1);
    std::vector<std::string> argv{WARDMACHO};
    argv.insert(argv.end(), options.begin(), options.end());
    // The file always comes last, after the options, for example -v -s __OBJC __protocol then the
    // path.
    argv.push_back(printFixture(file));
    const machotest::DriverResult r = machotest::runProgramStreams(argv);
    EXPECT_EQ(0, r.status) << file;
    EXPECT_EQ("", r.err) << file;
    return r.out;
}

// ---- pieces of the Objective-C 1 texts ----

std::string module(const char* addr, const char* size, const char* name)
{
    // Version is always 7 and the name is printed as given. For example module("0x1000", "16",
    // "m") gives "Module 0x1000", "    version 7", "       size 16", "       name m". Without -v
    // the name line shows an address, so those cases spell their text out instead.
    return std::string("Module ") + addr + "\n    version 7\n       size " + size + "\n       name " + name + "\n";
}

std::string symtab(const char* addr, int classes, int categories)
{
    // sel_ref_cnt and refs are fixed at zero; only the two counts vary. For example
    // symtab("0x00003000", 2, 0) ends with cls_def_cnt 2 and cat_def_cnt 0.
    return std::string("     symtab ") + addr + "\n\tsel_ref_cnt 0\n\trefs 0x00000000 (not in an __OBJC section)\n"
           + "\tcls_def_cnt " + std::to_string(classes) + "\n\tcat_def_cnt " + std::to_string(categories) + "\n";
}

std::string imageInfo(const char* flags)
{
    // The flags text is used verbatim, names included, for example "0x1  F&C RR" with its two
    // blanks.
    return std::string("Contents of (__OBJC,__image_info) section\n  version 0\n    flags ") + flags + "\n";
}

// A class without ivars, methods or protocols.
std::string bareClass(const char* isa, const char* name, const char* info)
{
    // Super class, ivars, methods and protocols are all 0 and marked as not in an __OBJC section;
    // version and cache are 0 and instance_size is 8. class_is_its_own_meta_class prints this
    // block twice, once for the class and once for its meta class.
    return std::string("\t\t      isa ") + isa + "\n\t      super_class 0x00000000 (not in an __OBJC section)\n"
           + "\t\t     name " + name + "\n\t\t  version 0x00000000\n\t\t     info " + info + "\n"
           + "\t    instance_size 0x00000008\n\t\t    ivars 0x00000000 (not in an __OBJC section)\n"
           + "\t\t  methods 0x00000000 (not in an __OBJC section)\n\t\t    cache 0x00000000\n"
           + "\t\tprotocols 0x00000000 (not in an __OBJC section)\n";
}

// The same text is expected with -o and with -ov: verbosity does not change the message for an
// image without __module_info.
const std::string kNoModules = "Objective-C segment\n"
                               "can't print objective-C information no (__OBJC,__module_info) section\n";

// One table-driven case: a name for traces, the fixture under print/, the options passed before
// it, and the exact standard output expected.
struct ObjcCase {
    const char* name;
    std::string file;
    std::vector<std::string> options;
    std::string out;
};

// gtest finds this overload by argument-dependent lookup whenever it has to print an ObjcCase, so
// a failure shows the case name instead of raw bytes.
[[maybe_unused]] void PrintTo(const ObjcCase& c, std::ostream* os)
{
    *os << c.name;
}

// LoopsAndStuckWalksEnd picks four of these cases by name and reuses their texts for the direct
// calls. Renaming or changing one of those four changes both tests.
std::vector<ObjcCase> objc1Cases()
{
    const std::vector<std::string> ov{"-ov"};
    // In each cut-short case the printer says what ran past the section and then still prints the
    // image info. In module_size_past_section_ends_walk the size 4294967288 is 2^32 - 8, printed
    // as unsigned decimal after the message. In runtime_setup, PHASH[5] shows a chain whose next
    // pointer returns to 0x3000 being printed once and then left.
    return {
        {"no_module_info", "objc1_no_module_info", {"-o"}, kNoModules},
        {"no_module_info_verbose", "objc1_no_module_info", ov, kNoModules},
        // Zerofill sections hold nothing in the file, whatever size they claim.
        {"zerofill_protocols", "objc1_zerofill_lists", {"-v", "-s", "__OBJC", "__protocol"},
         "Contents of (__OBJC,__protocol) section\nzerofill section and has no contents in the file\n"},
        {"zerofill_string_objects", "objc1_zerofill_lists", {"-v", "-s", "__OBJC", "__string_object"},
         "Contents of (__OBJC,__string_object) section\nzerofill section and has no contents in the file\n"},
        {"symtab_outside_then_next_module", "objc1_symtab_outside", ov,
         "Objective-C segment\n" + module("0x1000", "16", "m")
             + "     symtab 0x00900000 (not in an __OBJC section)\n" + module("0x1010", "16", "second")
             + symtab("0x00003000", 0, 0) + imageInfo("0x1  F&C RR")},
        {"symtab_outside_not_verbose", "objc1_symtab_outside", {"-o"},
         "Objective-C segment\nModule 0x1000\n    version 7\n       size 16\n       name 0x00002000\n"
         "     symtab 0x00900000 (not in an __OBJC section)\n"
         "Module 0x1010\n    version 7\n       size 16\n       name 0x00002002\n"
             + symtab("0x00003000", 0, 0) + imageInfo("0x1  F&C RR")},
        {"class_defs_past_section", "objc1_defs_cut", ov,
         "Objective-C segment\n" + module("0x4000", "16", "m") + symtab("0x00003000", 2, 0)
             + "\tClass Definitions\n\tdefs[0] 0x00001000\n"
             + bareClass("0x00000000", "0x00002000 A", "0x00000000")
             + "\t(remaining class defs entries entends past the end of the section)\n" + imageInfo("0x0 RR")},
        {"method_list_past_section", "objc1_methods_cut", ov,
         "Objective-C segment\n" + module("0x5000", "16", "m") + symtab("0x00004000", 1, 0)
             + "\tClass Definitions\n\tdefs[0] 0x00003000\n"
               "\t\t      isa 0x00000000\n\t      super_class 0x00000000 (not in an __OBJC section)\n"
               "\t\t     name 0x00002008 A\n\t\t  version 0x00000000\n\t\t     info 0x00000000\n"
               "\t    instance_size 0x00000008\n\t\t    ivars 0x00000000 (not in an __OBJC section)\n"
               "\t\t  methods 0x00001000\n\t\t         obsolete 0x00000000\n\t\t     method_count 3\n"
               "\t\t      method_name 0x00002000 a\n\t\t     method_types 0x00002002 v\n"
               "\t\t       method_imp 0x00000000 \n"
               "\t\t      method_name 0x00002004 b\n\t\t     method_types 0x00002006 v\n"
               "\t\t       method_imp 0x00000000 \n"
               "\t\t remaining method's extend past the of the section\n"
               "\t\t    cache 0x00000000\n\t\tprotocols 0x00000000 (not in an __OBJC section)\n"
             + imageInfo("0x0 RR")},
        {"image_info_of_4_bytes", "objc1_image_info_cut", ov,
         "Objective-C segment\n" + module("0x2000", "16", "m") + symtab("0x00001000", 0, 0)
             + "Contents of (__OBJC,__image_info) section\n (imageInfo entends past the end of the section)\n"
               "  version 0\n    flags 0x0 RR\n"},
        {"module_size_zero_ends_walk", "objc1_module_size_zero", ov,
         "Objective-C segment\n" + module("0x2000", "0", "m") + symtab("0x00001000", 0, 0) + imageInfo("0x0 RR")},
        {"module_size_past_section_ends_walk", "objc1_module_size_wraps", ov,
         "Objective-C segment\nmodule extends past end of __module_info section\n"
             + module("0x2000", "4294967288", "m") + symtab("0x00001000", 0, 0) + imageInfo("0x0 RR")},
        {"class_is_its_own_meta_class", "objc1_self_isa", ov,
         "Objective-C segment\n" + module("0x4000", "16", "m") + symtab("0x00003000", 1, 0)
             + "\tClass Definitions\n\tdefs[0] 0x00001000\n"
             + bareClass("0x00001000", "0x00002000 Self", "0x00000001 CLS_CLASS") + "\tMeta Class\n"
             + bareClass("0x00001000", "0x00002000 Self", "0x00000001 CLS_CLASS") + imageInfo("0x0 RR")},
        // 3,292 bytes: the hash table, then one _hashEntry at byte 3284. The
        // chain of word 5 leads back to its first entry.
        {"runtime_setup", "objc1_runtime_setup", {"-v", "-s", "__OBJC", "__runtime_setup"},
         "Contents of (__OBJC,__runtime_setup) section\n"
         "PHASH[  0] 0x3010\n     sel 0x00001000 sel\n    next 0x00000000\n"
         "PHASH[  5] 0x3000\n     sel 0x00001000 sel\n    next 0x00003008\n"
         "\t sel 0x00001000 sel\n\tnext 0x00003000\n"
         "PHASH[  7] 0x900000 (not in an __OBJC section)\n"
         "HASH at 0x00002cd4\n     sel 0x00001000 sel\n    next 0x00002cd4\n"},
        {"protocol_section", "objc1_le", {"-v", "-s", "__OBJC", "__protocol"},
         "Contents of (__OBJC,__protocol) section\nProtocol 0x3000\n              isa 0x00000000\n"
         "    protocol_name 0x0000100b P\n    protocol_list 0x00000000 (not in an __OBJC section)\n"
         " instance_methods 0x00002000\n        count 1\n        list[0]\n             name 0x00001000 req\n"
         "            types 0x00001004 v8@0:4\n    class_methods 0x00000000 (not in an __OBJC section)\n"},
        // A protocol list already being printed further up is not followed.
        {"protocol_list_names_itself", "objc1_protocol_loop", {"-v", "-s", "__OBJC", "__protocol"},
         "Contents of (__OBJC,__protocol) section\nProtocol 0x1000\n              isa 0x00000000\n"
         "    protocol_name 0x00003000 Loop\n    protocol_list 0x00002000\n             next 0x00000000\n"
         "            count 1\n          list[0] 0x00001000\n                  isa 0x00000000\n"
         "        protocol_name 0x00003000 Loop\n        protocol_list 0x00002000\n"
         "     instance_methods 0x00000000 (not in an __OBJC section)\n"
         "        class_methods 0x00000000 (not in an __OBJC section)\n"
         " instance_methods 0x00000000 (not in an __OBJC section)\n"
         "    class_methods 0x00000000 (not in an __OBJC section)\n"},
        {"cstring_object_clang", "o2.o", {"-v", "-s", "__OBJC", "__cstring_object"},
         "Contents of (__OBJC,__cstring_object) section\nString Object 0xc4\n           isa 0x0\n"
         "    characters 0x33 hello\n       _length 5\n"},
    };
}

// Only isa and data vary; superclass, cache and vtable are always 0x0, and data is followed by its
// type, for example "          data 0x3000 (struct class_ro_t *)".
std::string classT(const char* isa, const char* data)
{
    return std::string("           isa ") + isa + "\n    superclass 0x0\n         cache 0x0\n        vtable 0x0\n"
           + "          data " + data + " (struct class_ro_t *)\n";
}

std::vector<ObjcCase> objc2Cases()
{
    const std::vector<std::string> ov{"-ov"};
    // Shared by the little- and big-endian 64-bit fixtures, so both must print identically.
    // Records sit 0x18 bytes apart, at 0x1000, 0x1018 and 0x1030. The second's characters pointer
    // lies outside the file's sections and prints with no string. The third follows the message
    // and prints zeros for what the section no longer holds.
    const std::string stringObjects = "Contents of (__OBJC,__string_object) section\n"
                                      "String Object 0x1000\n           isa 0x900000\n"
                                      "    characters 0x2000 hi\n       _length 2\n          _pad 0\n"
                                      "String Object 0x1018\n           isa 0x0\n"
                                      "    characters 0x900000\n       _length 3\n          _pad 0\n"
                                      "String Object extends past end of __string_object section\n"
                                      "String Object 0x1030\n           isa 0x0\n"
                                      "    characters 0x0\n       _length 0\n          _pad 0\n";
    // class_of_12_bytes: the section holds one 8-byte pointer and 4 more bytes, and after the
    // message the second entry at 0x1008 still prints 0x5678. third_method_cut_short likewise
    // prints method c after its message. no_lists names both bits of flags 0x3.
    return {
        {"class_list_of_12_bytes", "objc2_classlist_cut", ov,
         "Contents of (__DATA,__objc_classlist) section\n0000000000001000 0x1234\n"
         "class list pointer extends past end of (__DATA,__objc_classlist) section\n"
         "0000000000001008 0x5678\n"},
        {"class_data_outside", "objc2_data_outside", ov,
         "Contents of (__DATA,__objc_classlist) section\n0000000000002000 0x1000\n" + classT("0x0", "0x900000")},
        {"third_method_cut_short", "objc2_methods_cut", ov,
         "Contents of (__DATA,__objc_classlist) section\n0000000000005000 0x4000\n" + classT("0x0", "0x3000")
             + "                    flags 0x0\n            instanceStart 0\n             instanceSize 0\n"
               "                 reserved 0x0\n               ivarLayout 0x0\n"
               "                     name 0x200c K\n"
               "              baseMethods 0x1000 (struct method_list_t *)\n"
               "\t\t   entsize 24\n\t\t     count 3\n"
               "\t\t      name 0x2000 a\n\t\t     types 0x2002 v\n\t\t       imp 0x0\n"
               "\t\t      name 0x2004 b\n\t\t     types 0x2006 v\n\t\t       imp 0x0\n"
               "   (method_t entends past the end of the section)\n"
               "\t\t      name 0x2008 c\n\t\t     types 0x200a v\n\t\t       imp 0x0\n"
               "            baseProtocols 0x0\n                    ivars 0x0\n"
               "           weakIvarLayout 0x0\n           baseProperties 0x0\n"},
        {"no_lists", "objc2_no_lists", ov,
         "Contents of (__DATA,__objc_msgrefs) section\n  imp 0x0\n  sel 0x2000 m\n"
         " (message_ref entends past the end of the section)\n  imp 0x7\n  sel 0x0\n"
         "Contents of (__DATA,__objc_imageinfo) section\n  version 0\n"
         "    flags 0x3 OBJC_IMAGE_IS_REPLACEMENT OBJC_IMAGE_SUPPORTS_GC\n"},
        {"zerofill_lists", "objc2_zerofill_lists", ov,
         "Contents of (__DATA,__objc_classlist) section\nzerofill section and has no contents in the file\n"
         "Contents of (__DATA,__objc_msgrefs) section\nzerofill section and has no contents in the file\n"},
        {"string_objects_64", "objc2_string_object", {"-v", "-s", "__OBJC", "__string_object"}, stringObjects},
        {"string_objects_64_big_endian", "objc2_string_object_be", {"-v", "-s", "__OBJC", "__string_object"},
         stringObjects},
    };
}

TEST(ObjcPrintersObjc1, GeneratedImagesPrintExactly)
{
    // EXPECT rather than ASSERT, so every case runs and each failure carries its case name from
    // SCOPED_TRACE.
    for (const ObjcCase& c : objc1Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, wardmacho(c.options, c.file));
    }
}

TEST(ObjcPrintersObjc2, GeneratedImagesPrintExactly)
{
    for (const ObjcCase& c : objc2Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out, wardmacho(c.options, c.file));
    }
}

// The same image in both byte orders prints the same lines, protocol
// records, relocation-entry names and string objects included.
TEST(ObjcPrinters, BothByteOrdersPrintTheSame)
{
    // options[0] goes into the trace, so every entry needs at least one option. objc1_le appears
    // three times so that -ov, -o and a single section are each checked across byte orders.
    const struct {
        const char* little;
        const char* big;
        std::vector<std::string> options;
    } pairs[] = {
        {"objc1_le", "objc1_be", {"-ov"}},
        {"objc1_le", "objc1_be", {"-o"}},
        {"objc1_le", "objc1_be", {"-v", "-s", "__OBJC", "__protocol"}},
        {"objc1_runtime_setup", "objc1_runtime_setup_be", {"-v", "-s", "__OBJC", "__runtime_setup"}},
        {"objc2_le", "objc2_be", {"-ov"}},
        {"objc2_le", "objc2_be", {"-o"}},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.little) + " " + p.options[0]);
        const std::string little = wardmacho(p.options, p.little);
        // Guards the equality below: two empty outputs would otherwise compare equal and pass.
        EXPECT_NE("", little);
        EXPECT_EQ(little, wardmacho(p.options, p.big));
    }
}

// Compares whole lines, not substrings, so leading tabs and blanks must match exactly. For example
// "\tMeta Class" does not match "Meta Class".
bool hasLine(const std::string& text, const std::string& line)
{
    for (const std::string& l : lines(text))
        if (l == line)
            return true;
    return false;
}

TEST(ObjcPrintersObjc1, FullImageLines)
{
    // Spot checks on the big-endian verbose output; the exact whole text is compared elsewhere
    // only across byte orders.
    const std::string out = wardmacho({"-ov"}, "objc1_be");
    for (const char* want :
         {"\t\t      isa 0x00006000", "\tMeta Class", "\t\t     info 0x00000002 CLS_META",
          "\t\t      isa 0x00000000 (not in an __OBJC section)", "\t\t       ivar_count 2",
          "\t\t\tivar_type 0x00001022 d", "\t\t      list[0] 0x00003000", "\t\t    protocol_name 0x0000100b P",
          "\tdefs[1] 0x0000a000", "\t       category name 0x00001042 Cat", "    flags 0x2 GC RR"}) {
        EXPECT_TRUE(hasLine(out, want)) << want;
    }
    // Without verbose: no names, no info words.
    const std::string plain = wardmacho({"-o"}, "objc1_le");
    // Without -v the info word prints bare, with no CLS_CLASS name after it, and method_name shows
    // only its address.
    EXPECT_TRUE(hasLine(plain, "\t\t     info 0x00000001")) << plain;
    EXPECT_TRUE(hasLine(plain, "\t\t      method_name 0x00001024")) << plain;
}

TEST(ObjcPrintersObjc2, FullImageLines)
{
    const std::string out = wardmacho({"-ov"}, "objc2_be");
    for (const char* want :
         {"0000000000006000 0x5028 _OBJC_CLASS_$_Foo", "           isa 0x5000 _OBJC_METACLASS_$_Foo",
          "                layout map: 0x11 0x02 ", "                      count 2",
          "\t\t      list[1] 0x2040 (struct protocol_t *)", "\t\t\tattributes x4028 Ti,Vz",
          "\t\t\t   offset 12292", "\t\t       imp 0x1010 -[Foo(Cat) req]", "  imp 0x1000 -[Foo bar:]",
          "    flags 0x2 OBJC_IMAGE_SUPPORTS_GC"}) {
        EXPECT_TRUE(hasLine(out, want)) << want;
    }
    // Without verbose pointer fields have no names; strings still print.
    const std::string plain = wardmacho({"-o"}, "objc2_le");
    for (const char* want : {"0000000000006000 0x5028", "           isa 0x5000", "                     name 0x4031 Foo",
                             "\t\t      name 0x4000 bar:", "\t\t       imp 0x1000"})
        EXPECT_TRUE(hasLine(plain, want)) << want;
    // The old section names in __OBJC2.
    const std::string old = wardmacho({"-ov"}, "objc2_old_names");
    // find returning 0 demands that the output begin with this header and first class line, not
    // merely contain them.
    EXPECT_EQ(0u, old.find("Contents of (__OBJC2,__class_list) section\n0000000000006000 0x5028 _OBJC_CLASS_$_Foo\n"))
        << old;
    EXPECT_TRUE(hasLine(old, "Contents of (__OBJC,__image_info) section"));
}

// Pointers named by LC_DYSYMTAB's external relocation entries, whose
// addresses count from the first writable segment (0x1000 here), not from
// the section or from 0: the same text as through the sections' own entries.
TEST(ObjcPrintersObjc2, ExternalEntriesNameFromTheRelocationBase)
{
    // Both the class list entry and isa must still be named when the names come only from the
    // dynamic symbol table's external entries.
    const std::string external = wardmacho({"-ov"}, "objc2_external");
    for (const char* want : {"0000000000006000 0x5028 _OBJC_CLASS_$_Foo", "           isa 0x5000 _OBJC_METACLASS_$_Foo"})
        EXPECT_TRUE(hasLine(external, want)) << want;
    // Byte-for-byte equality with objc2_le shows that the relocation base is applied; counting
    // from 0 or from the section would name nothing or the wrong symbols.
    EXPECT_EQ(wardmacho({"-ov"}, "objc2_le"), external);
    EXPECT_EQ(external, wardmacho({"-ov"}, "objc2_external_be"));
}

// ---- against llvm-objdump-14 ----

std::string llvmObjcPath(const std::string& path)
{
    // Uses the fixed path of llvm-objdump-14 with --macho --objc-meta-data; a nonzero status fails
    // the test and shows llvm's standard error.
    const machotest::DriverResult r =
        machotest::runProgramStreams({"/usr/bin/llvm-objdump-14", "--macho", "--objc-meta-data", path});
    EXPECT_EQ(0, r.status) << r.err;
    // Less its first line, the file name.
    const size_t nl = r.out.find('\n');
    // llvm's first line names the file and differs from ours. Output with no newline at all gives
    // an empty string, which then fails the comparison visibly.
    return nl == std::string::npos ? "" : r.out.substr(nl + 1);
}

std::string llvmObjc(const std::string& file)
{
    return llvmObjcPath(printFixture(file));
}

TEST(ObjcAgainstLlvmObjdump, Objc1ClangObjectIsEqual)
{
    // For the clang-made 32-bit object the whole texts must be equal with no rewriting; the line
    // checks then prove both sides actually printed the metadata.
    const std::string ours = wardmacho({"-ov"}, "o32.o");
    EXPECT_EQ(llvmObjc("o32.o"), ours);
    for (const char* want : {"Module 0x1a4", "    version 7", "       size 16", "\tcls_def_cnt 1",
                             "\t\t     info 0x00000001 CLS_CLASS", "\tMeta Class", "\t\t     info 0x00000002 CLS_META",
                             "\tCategory Definitions", "\t\t       method_imp 0x00000000 -[Foo bar:]",
                             "Contents of (__OBJC,__image_info) section", "    flags 0x40 RR"})
        EXPECT_TRUE(hasLine(ours, want)) << want;
}

// Reviewed differences on o64.dylib: each rewrites a line of one side into
// what the other prints, and each must be needed.
struct Difference {
    // why is shown when a difference is never used, so it must say what the rewrite reconciles.
    const char* why;
    bool llvmSide; // rewrites llvm's line, else ours
    // Matched with regex_match, so the pattern must cover the whole line.
    std::regex pattern;
    std::function<std::string(const std::smatch&)> rewrite;
    // Counted on each line rewritten. Tests that check it fail when a difference no longer matches
    // anything, so stale entries cannot pile up.
    int used = 0;
};

// The reviewed differences every Objective-C 2 comparison needs.
std::vector<Difference> reviewedDifferences()
{
    // Each entry rewrites one side's line into the other's form. For example ours "\t\t       imp
    // 0x1000 -[Foo bar:]" becomes "\t\t       imp -[Foo bar:]". llvm's "\t\t\t   offset 0x3004
    // <value>" becomes "\t\t\t   offset 12292", since 0x3004 is 12292.
    std::vector<Difference> diffs;
    // Ours only: drops the address when a bracketed method name follows it, so the line matches
    // llvm's name-only form.
    diffs.push_back({"the implementation's address is printed before its name", false,
                     std::regex(R"(^(\t+ +imp) 0x[0-9a-f]+ ([-+]\[.*)$)"),
                     [](const std::smatch& m) { return m[1].str() + " " + m[2].str(); }});
    // Ours only: appends one blank to a bare "imp 0x0" line. This pattern and the one above cannot
    // both match a line, because this one ends right after 0x0.
    diffs.push_back({"llvm leaves a blank after an unnamed implementation", false, std::regex(R"(^(\t+ +imp 0x0)$)"),
                     [](const std::smatch& m) { return m[1].str() + " "; }});
    // llvm only: keeps the hex address, converts it to decimal with stoull base 16, and drops
    // llvm's trailing value.
    diffs.push_back({"an ivar's offset is the offset variable's address in decimal; llvm prints it in hex and "
                     "its value",
                     true, std::regex(R"(^(\t\t\t   offset )0x([0-9a-f]+) [0-9]+$)"),
                     [](const std::smatch& m) {
                         return m[1].str() + std::to_string(std::stoull(m[2].str(), nullptr, 16));
                     }});
    // Ours only: "attributes x4028 Ti,Vz" becomes "attributes 0x4028 Ti,Vz".
    diffs.push_back({"a property's attributes print as x%llx", false,
                     std::regex(R"(^(\t\t\tattributes )x(.*)$)"),
                     [](const std::smatch& m) { return m[1].str() + "0x" + m[2].str(); }});
    // llvm only: keeps the name field and its address and drops whatever llvm prints after them.
    diffs.push_back({"a category's name prints through the symbol lookup, not as a string", true,
                     std::regex(R"(^(              name 0x[0-9a-f]+) .*$)"),
                     [](const std::smatch& m) { return m[1].str(); }});
    // llvm only: strips the bit name from flags 0x40, leaving "    flags 0x40", because our
    // printer names only bits 0x1 and 0x2.
    diffs.push_back({"image flags name only 0x1 and 0x2", true,
                     std::regex(R"(^(    flags 0x40) OBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIES$)"),
                     [](const std::smatch& m) { return m[1].str(); }});
    return diffs;
}

/// The lines of `text` with the differences of its side applied, less
/// llvm's "Meta Class" blocks (llvm follows isa to the meta class; the class
/// printer does not), which it counts into `metaBlocks`.
std::vector<std::string> applyDifferences(const std::string& text, bool llvmSide, std::vector<Difference>& diffs,
                                          int* metaBlocks = nullptr)
{
    // On llvm's side each "Meta Class" block is skipped from its header through its own
    // baseProperties line inclusive. Ours is never skipped, since our class printer prints no such
    // block.
    std::vector<std::string> out;
    bool inMeta = false;
    for (const std::string& l : lines(text)) {
        // The match is exact, so an indented "\tMeta Class", as the Objective-C 1 printer writes
        // it, never starts a skip.
        if (llvmSide && l == "Meta Class") {
            inMeta = true;
            if (metaBlocks != nullptr)
                ++*metaBlocks;
            continue;
        }
        if (inMeta) {
            // The block ends with the first baseProperties line after the header, and that line is
            // dropped too. A meta class block without that line would swallow the rest of the
            // text.
            if (l.rfind("           baseProperties ", 0) == 0)
                inMeta = false;
            continue;
        }
        std::string changed = l;
        // Only differences of this side are tried, in list order, and the first match wins. Each
        // line gets at most one rewrite and adds at most one to used.
        for (Difference& d : diffs) {
            std::smatch m;
            if (d.llvmSide == llvmSide && std::regex_match(l, m, d.pattern)) {
                changed = d.rewrite(m);
                ++d.used;
                break;
            }
        }
        out.push_back(changed);
    }
    return out;
}

TEST(ObjcAgainstLlvmObjdump, Objc2DylibEqualOnceReviewedDifferencesApplied)
{
    std::vector<Difference> diffs = reviewedDifferences();
    int metaBlocks = 0;
    // Meta blocks are counted only from llvm's side, so metaBlocks keeps a running total over both
    // dylibs below.
    auto apply = [&](const std::string& text, bool llvmSide) {
        return applyDifferences(text, llvmSide, diffs, llvmSide ? &metaBlocks : nullptr);
    };
    const std::string ours = wardmacho({"-ov"}, "o64.dylib");
    EXPECT_EQ(apply(llvmObjc("o64.dylib"), true), apply(ours, false));
    // Two meta class blocks dropped from llvm's output of o64.dylib.
    EXPECT_EQ(2, metaBlocks);
    for (const Difference& d : diffs)
        EXPECT_GT(d.used, 0) << "reviewed difference no line needs: " << d.why;
    for (const char* want : {"           isa 0x2040 _OBJC_METACLASS_$_Foo",
                             "          data 0x21a0 (struct class_ro_t *)",
                             "                    flags 0x2 RO_ROOT", "\t\t   entsize 24"})
        EXPECT_TRUE(hasLine(ours, want)) << want;

    // Linked as ld64.lld links by default: the lists in __DATA_CONST.
    const std::string dataConst = wardmacho({"-ov"}, "o64c.dylib");
    const std::vector<std::string> llvmDataConst = apply(llvmObjc("o64c.dylib"), true);
    EXPECT_EQ(llvmDataConst, apply(dataConst, false));
    // Cumulative: 4 means o64c.dylib also contributed exactly 2 meta blocks.
    EXPECT_EQ(4, metaBlocks);
    // More than 100 lines, so two nearly empty outputs cannot pass as equal.
    EXPECT_GT(llvmDataConst.size(), 100u);
    EXPECT_TRUE(hasLine(dataConst, "Contents of (__DATA_CONST,__objc_classlist) section")) << dataConst;
}

// In an MH_OBJECT the pointers are 0 and named through relocation entries:
// only the names on the pointer-list lines compare.
TEST(ObjcAgainstLlvmObjdump, Objc2ObjectNamesThePointerLists)
{
    // Keeps only the trailing symbol name of each pointer-list line. For example "0000000000006000
    // 0x5028 _OBJC_CLASS_$_Foo" yields "_OBJC_CLASS_$_Foo". Lines whose address is not 16 hex
    // digits are ignored.
    auto names = [](const std::string& text) {
        std::vector<std::string> out;
        const std::regex pointer(R"(^[0-9a-f]{16} 0x[0-9a-f]+ (.*)$)");
        for (const std::string& l : lines(text)) {
            std::smatch m;
            if (std::regex_match(l, m, pointer))
                out.push_back(m[1].str());
        }
        return out;
    };
    const std::vector<std::string> want = names(llvmObjc("o64.o"));
    // ASSERT stops here if llvm's list changes, before the names are compared.
    ASSERT_EQ(3u, want.size());
    EXPECT_EQ(want, names(wardmacho({"-ov"}, "o64.o")));
}

// clang -c objects for x86_64 and arm64: every pointer holds an addend and
// is followed through its relocation entry, so each class, protocol and
// category prints as llvm-objdump-14 prints it; a pointer without an entry
// is null, never a record or a string read at address 0 (code).
TEST(ObjcAgainstLlvmObjdump, Objc2ObjectsFollowRelocationEntries)
{
    // This test runs its program directly rather than through wardmacho(), so it sets the locale
    // itself.
    setenv("LC_ALL", "C", 1);
    wardtest::TempDir dir("objc2-objects");
    for (const char* arch : {"x86_64", "arm64"}) {
        SCOPED_TRACE(arch);
        const std::string object = dir / (std::string(arch) + ".o");
        // Compiles the shared Objective-C source for the current target into the temporary
        // directory; a failing clang stops this run at once.
        ASSERT_EQ(0, machotest::runQuiet({"/usr/bin/clang", "-target", std::string(arch) + "-apple-macosx11", "-c",
                                          MACHO_OBJC2_OBJECT_SOURCE, "-o", object}));
        // Each architecture starts from a fresh copy of the reviewed differences and appends its
        // own. Those are tried after the reviewed ones, because the first match wins.
        std::vector<Difference> diffs = reviewedDifferences();
        // llvm only: for example "    superclass 0x0 _first_fn" loses its name, matching our null
        // pointer line.
        diffs.push_back({"llvm names a null pointer of an object file by the code at address 0", true,
                         std::regex(R"(^(.* 0x0) _first_fn$)"), [](const std::smatch& m) { return m[1].str(); }});
        // llvm only: "imp _first_fn" becomes "imp 0x0 " with the trailing blank. That is the form
        // our bare "imp 0x0" takes after the reviewed blank rule.
        diffs.push_back({"llvm names a null implementation of an object file by the code at address 0", true,
                         std::regex(R"(^(\t+ +imp) _first_fn$)"),
                         [](const std::smatch& m) { return m[1].str() + " 0x0 "; }});
        // llvm only: when the offset is a symbol name, the decimal value after it is dropped.
        diffs.push_back({"the offset variable's value is not printed", true,
                         std::regex(R"(^(\t\t\t   offset [_A-Za-z]\S*) [0-9]+$)"),
                         [](const std::smatch& m) { return m[1].str(); }});
        // Ours only: "              name 0x0 <symbol>" loses the 0x0 field value, leaving name and
        // symbol as llvm shows them.
        diffs.push_back({"a category's name prints its field and the symbol its entry names", false,
                         std::regex(R"(^(              name) 0x0 (\S+)$)"),
                         [](const std::smatch& m) { return m[1].str() + " " + m[2].str(); }});
        diffs.push_back({"a category's name prints through the symbol lookup, not as a string", true,
                         std::regex(R"(^(              name [A-Za-z_]\S*) .*$)"),
                         [](const std::smatch& m) { return m[1].str(); }});

        // Standard error is not required to be empty here, unlike in wardmacho(); arm64 expects
        // one line on it.
        const machotest::DriverResult ours = machotest::runProgramStreams({WARDMACHO, "-ov", object});
        ASSERT_EQ(0, ours.status);
        int metaBlocks = 0;
        // Only llvm's side counts meta blocks; our side is passed no counter.
        const std::vector<std::string> want = applyDifferences(llvmObjcPath(object), true, diffs, &metaBlocks);
        const std::vector<std::string> got = applyDifferences(ours.out, false, diffs);
        EXPECT_EQ(want, got);
        EXPECT_EQ(3, metaBlocks); // Base, Sub, and Base again through the category
        // More than 200 lines, so the equality compares real output.
        EXPECT_GT(want.size(), 200u);
        for (const char* line : {"          data __OBJC_CLASS_RO_$_Sub (struct class_ro_t *)",
                                 "    superclass 0x0 _OBJC_CLASS_$_Base", "\t\t      list[0] __OBJC_PROTOCOL_$_Q (struct protocol_t *)",
                                 "         protocols __OBJC_CATEGORY_PROTOCOLS_$_Base_$_Cat",
                                 "\t\t       imp 0x0 +[Base(Cat) catClassMethod]"})
            EXPECT_TRUE(hasLine(ours.out, line)) << line;
        // No pointer in our output is named by the code at address 0.
        EXPECT_EQ(std::string::npos, ours.out.find("_first_fn")) << ours.out;
        // arm64's relocation types have no pair table: said once for the file
        EXPECT_EQ(std::string(arch) == "arm64"
                      ? "wardmacho: internal error: reloc_has_pair() called with unknown cputype (16777228)\n"
                      : "",
                  ours.err);
    }
}

// ---- the entry points on a buffer ----

/// An image in memory as the dispatch hands it over.
struct Buffer {
    // The whole file. reader is opened on these bytes, so they must stay in place as long as the
    // Buffer lives.
    std::string bytes;
    byte_reader reader{};
    load_commands_view lc{};
    object_bytes object{};
    byte_sex sex = UNKNOWN_BYTE_SEX;
    uint32_t ncmds = 0;
    uint32_t sizeofcmds = 0;
    int32_t cputype = 0;

    // Loads a fixture under print/ and goes on as with raw bytes.
    explicit Buffer(const std::string& file) : Buffer(machotest::readFile(printFixture(file)), true) {}
    /// A buffer of these bytes.
    Buffer(std::string contents, bool) : bytes(std::move(contents))
    {
        uint32_t magic;
        memcpy(&magic, bytes.data(), 4);
        // These are the well-known MH_MAGIC and MH_MAGIC_64 values as read on the other byte
        // order, so swapped means the file's order is not the host's.
        const bool swapped = magic == 0xcefaedfe || magic == 0xcffaedfe;
        // sex records the file's byte order: the host's when not swapped, otherwise the opposite
        // one.
        sex = swapped ? (get_host_byte_sex() == LITTLE_ENDIAN_BYTE_SEX ? BIG_ENDIAN_BYTE_SEX : LITTLE_ENDIAN_BYTE_SEX)
                      : get_host_byte_sex();
        auto word = [&](size_t at) {
            uint32_t w;
            memcpy(&w, bytes.data() + at, 4);
            // Reads 32 bits at a byte offset and brings them into host order.
            return swapped ? SWAP_LONG(w) : w;
        };
        // The magic's lowest bit is set for MH_MAGIC_64 and clear for MH_MAGIC, which selects the
        // 32- or 28-byte header.
        const bool is64 = (word(0) & 1) != 0;
        // cputype, ncmds and sizeofcmds sit at byte offsets 4, 16 and 20 of the header in both
        // widths.
        cputype = static_cast<int32_t>(word(4));
        ncmds = word(16);
        sizeofcmds = word(20);
        const uint64_t header = is64 ? 32 : 28;
        reader_open_memory(&reader, bytes.data(), bytes.size());
        // The view starts after the header and holds what the file really has, next to the size
        // the header claims. For example a 100-byte 32-bit file claiming 200 bytes of commands
        // gives 68 present and 200 claimed.
        lc = {&reader, header, std::min<uint64_t>(sizeofcmds, bytes.size() - header), sizeofcmds};
        // The object covers the whole buffer from offset 0.
        object = {&reader, 0, bytes.size()};
    }
    // Closed once here. Copying is deleted because a copy would hold a reader opened on the first
    // Buffer's bytes and close it a second time.
    ~Buffer() { reader_close(&reader); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Hex MD5 of the bytes, taken before and after a printer runs to show the buffer was not
    // written. MD5 gives 16 bytes, so the result is 32 hex digits.
    std::string md5() const
    {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
        std::string hex;
        char b[3];
        for (unsigned i = 0; i < n; ++i) {
            // b holds two hex digits and the NUL that snprintf writes.
            snprintf(b, sizeof b, "%02x", d[i]);
            hex += b;
        }
        return hex;
    }
};

/// What `call` prints on standard output.
std::string printed(const std::function<void()>& call)
{
    // Flushed first so output buffered earlier is not captured, and again after the call so
    // everything the printer buffered is included.
    fflush(stdout);
    testing::internal::CaptureStdout();
    call();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

/// The symbol and string tables of a buffer, host order.
struct Symbols {
    // Filled by get_symbol_table_info; the test passes symbols64 and the strings on to the
    // printers.
    nlist* symbols = nullptr;
    nlist_64* symbols64 = nullptr;
    uint32_t nsymbols = 0;
    char* strings = nullptr;
    uint64_t strings_size = 0;

    explicit Symbols(const Buffer& b)
    {
        get_symbol_table_info(b.lc, b.ncmds, b.sizeofcmds, b.cputype, b.sex, b.object, &symbols, &symbols64,
                              &nsymbols, &strings, &strings_size);
    }
    // free does nothing on a null pointer, so fields the call leaves null need no check.
    ~Symbols()
    {
        free(symbols);
        free(symbols64);
        free(strings);
    }
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;
};

// Prints the Objective-C 2 metadata of the buffer with only its 64-bit symbols and strings, the
// other pointer and count pairs null and 0.
std::string objc2(const Buffer& b, const Symbols& s)
{
    return printed([&] {
        print_objc2(b.cputype, b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object, s.symbols64, s.nsymbols, s.strings,
                    s.strings_size, nullptr, 0, nullptr, 0, nullptr, 0, 1);
    });
}

// The 64-bit string object printer for the section named __string_object, with the same symbol
// tables.
std::string stringObjects64(const Buffer& b, const Symbols& s)
{
    return printed([&] {
        print_objc_string_object_section_64("__string_object", b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object,
                                            b.cputype, s.symbols64, s.nsymbols, s.strings, s.strings_size, nullptr,
                                            0, 1);
    });
}

// Names come only through the section relocation entries here (no sorted
// symbols): the big-endian twin names the same, the buffer is never
// written, and calling the other 64-bit entry point first changes nothing.
TEST(ObjcEntryPoints, ForeignOrderRelocationEntriesNameTheSameAndLeaveTheObjectAlone)
{
    Buffer little("objc2_le");
    Buffer big("objc2_be");
    // The cputype, read through word(), proves the big-endian header was swapped into host order.
    ASSERT_EQ(0x01000012, big.cputype);
    Symbols ls(little);
    Symbols bs(big);
    // Taken before any printing, so each later comparison covers every call made so far.
    const std::string md5 = big.md5();

    const std::string want = objc2(little, ls);
    EXPECT_TRUE(hasLine(want, "0000000000006000 0x5028 _OBJC_CLASS_$_Foo")) << want;
    EXPECT_TRUE(hasLine(want, "           isa 0x5000 _OBJC_METACLASS_$_Foo")) << want;
    EXPECT_EQ(want, objc2(big, bs));
    EXPECT_EQ(md5, big.md5());
    // The string object printer runs first on the same buffer; the next objc2 call must still
    // match the little-endian text.
    stringObjects64(big, bs);
    EXPECT_EQ(want, objc2(big, bs));
    EXPECT_EQ(md5, big.md5());

    // The reverse order on another image: the string objects print the same before and after an
    // Objective-C 2 pass.
    Buffer strings("objc2_string_object_be");
    Symbols ss(strings);
    const std::string first = stringObjects64(strings, ss);
    objc2(strings, ss);
    EXPECT_EQ(first, stringObjects64(strings, ss));
}

// The relocation entries -o reads grow with the object, not with its square:
// each table is keyed once and each pointer looks its entry up by a binary
// search (a scan of every entry for every pointer made -ov quadratic). clang
// objects of 50 and 200 classes: 4 times the classes, at most 4.5 times the
// entries read, every class printed.
TEST(ObjcEntryPoints, RelocationEntriesReadGrowWithTheObject)
{
    wardtest::TempDir dir("objc2-classes");
    // Filled through print_objc2's last argument with the number of relocation entries read for
    // each object.
    uint64_t read[2] = {0, 0};
    const int counts[2] = {50, 200};
    for (int k = 0; k < 2; ++k) {
        const int n = counts[k];
        SCOPED_TRACE(n);
        // A root class with an ivar and a method, then n subclasses. Each has two ivars, a
        // synthesized property, an instance method and a class method, so the relocation entries
        // grow with n.
        std::string source = "__attribute__((objc_root_class)) @interface Root { int r; } - (int)r; @end\n"
                             "@implementation Root - (int)r { return r; } @end\n";
        for (int i = 0; i < n; ++i) {
            const std::string c = "C" + std::to_string(i);
            source += "@interface " + c + " : Root { int a; double b; } @property int p; - (int)m:(int)x; + (void)k; "
                      "@end\n@implementation " + c + " @synthesize p; - (int)m:(int)x { return x + a; } "
                      "+ (void)k { } @end\n";
        }
        const std::string src = dir / ("classes" + std::to_string(n) + ".m");
        const std::string obj = dir / ("classes" + std::to_string(n) + ".o");
        // The temporary stream is closed at the end of this statement, so the source file is
        // complete before clang runs.
        std::ofstream(src) << source;
        ASSERT_EQ(0, machotest::runQuiet({"/usr/bin/clang", "-target", "x86_64-apple-macosx11", "-c", src, "-o", obj}));
        Buffer b(machotest::readFile(obj), true);
        Symbols s(b);
        const std::string out = printed([&] {
            print_objc2(b.cputype, b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object, s.symbols64, s.nsymbols, s.strings,
                        s.strings_size, nullptr, 0, nullptr, 0, nullptr, 0, 1, &read[k]);
        });
        // The first and the last class must both be printed, each followed by its isa line with a
        // null pointer.
        for (const int i : {0, n - 1})
            EXPECT_NE(std::string::npos, out.find(" _OBJC_CLASS_$_C" + std::to_string(i) + "\n           isa 0x0 "))
                << i;
        EXPECT_GT(read[k], 0u);
    }
    RecordProperty("read50", std::to_string(read[0]));
    RecordProperty("read200", std::to_string(read[1]));
    // read200 must be at most 4.5 times read50. For example 1,000 entries for 50 classes allow
    // 4,500 for 200, while a quadratic walk would come near 16,000.
    EXPECT_LE(read[1] * 2, read[0] * 9) << read[0] << " then " << read[1];
}

// A name at the very end of a string table without its NUL ends there.
TEST(ObjcEntryPoints, SymbolNameEndsAtTheStringTableEnd)
{
    Buffer b("objc2_le");
    Symbols s(b);
    ASSERT_GT(s.nsymbols, 0u);
    const std::string name = "_OBJC_CLASS_$_Foo";
    // A leading NUL, so index 0 is an empty name, then the 17 characters of the name with no NUL:
    // 18 bytes.
    const uint64_t size = 1 + name.size();
    char* table = static_cast<char*>(malloc(size)); // exactly the table: ASan sees a read past it
    table[0] = '\0';
    memcpy(table + 1, name.data(), name.size());
    // A copy, so the symbols owned by s are left unchanged for its destructor.
    std::vector<nlist_64> symbols(s.symbols64, s.symbols64 + s.nsymbols);
    for (nlist_64& n : symbols)
        n.n_strx = 1;
    const std::string out = printed([&] {
        print_objc2(b.cputype, b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object, symbols.data(), s.nsymbols, table,
                    size, nullptr, 0, nullptr, 0, nullptr, 0, 1);
    });
    // Freed only after the printer has returned.
    free(table);
    EXPECT_TRUE(hasLine(out, "0000000000006000 0x5028 _OBJC_CLASS_$_Foo")) << out;
}

// Lists without a loop that name one protocol twice at every level: each
// walk prints at most 4,096 entries (protocols from lists and method
// descriptions), every one of them whole.
TEST(ObjcPrint, ProtocolWalksStopAfterTheirShare)
{
    // The first case's totals work out as 24 + 49152 + 8166 = 57342 protocol_name lines and 57318
    // entries. The second's entries are 77824 + 5752 = 83576.
    struct Case {
        const char* file;
        size_t protocols; ///< protocol_name lines (0: not counted)
        size_t entries;   ///< protocols from lists and method descriptions
    } cases[] = {
        // The 24 protocols of the section, then from the walk starting at
        // protocol i the 2^(24-i) - 2 of its lists, at most 4,096: twelve
        // walks stopped and 4094 + 2046 + ... + 2 + 0 = 8166 from the others.
        {"objc1_protocol_fanout", 24 + 12 * 4096 + 8166, 12 * 4096 + 8166},
        // With 100 methods each, the walk from protocol i has 101 entries
        // for each of its lists' 2^(24-i) - 2 protocols and its own 100:
        // more than 4,096 for the first 19, then 3130, 1514, 706, 302 and
        // 100 (protocols not counted: where a walk stops depends on the
        // order of its lists and methods).
        {"objc1_protocol_fanout_methods", 0, 19 * 4096 + 3130 + 1514 + 706 + 302 + 100},
    };
    // A protocol in a list prints "list[n]" with an 8-digit address after it, a method description
    // only "list[n]", so each entry line matches exactly one of these.
    const std::regex protocolEntry(R"(^\s*list\[\d+\] 0x[0-9a-f]{8}$)"), methodEntry(R"(^\s*list\[\d+\]$)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = wardmacho({"-v", "-s", "__OBJC", "__protocol"}, c.file);
        size_t protocols = 0, entries = 0, stops = 0;
        for (const std::string& line : lines(out)) {
            // Each line adds 0 or 1 to every counter.
            protocols += line.find("protocol_name ") != std::string::npos;
            entries += std::regex_match(line, protocolEntry) || std::regex_match(line, methodEntry);
            stops += line.find(" more entries than are printed in one walk (4096)") != std::string::npos;
        }
        // 0 means the protocol_name lines of this case are not checked.
        if (c.protocols != 0) {
            EXPECT_EQ(protocols, c.protocols);
        }
        EXPECT_EQ(entries, c.entries);
        // At least one stop message for each of the twelve walks that reach the 4,096 limit in the
        // first case.
        EXPECT_GE(stops, 12u);
    }
}

// The walks that could go on for ever end, called directly as well.
TEST(ObjcEntryPoints, LoopsAndStuckWalksEnd)
{
    // Only the four cases whose walks could run forever are repeated. Their exact expected texts
    // must also come out when the entry points are called on a buffer.
    for (const ObjcCase& c : objc1Cases()) {
        const std::string name = c.name;
        if (name != "module_size_zero_ends_walk" && name != "module_size_past_section_ends_walk"
            && name != "class_is_its_own_meta_class" && name != "runtime_setup")
            continue;
        SCOPED_TRACE(name);
        Buffer b(c.file);
        const std::string md5 = b.md5();
        const std::string out = printed([&] {
            // runtime_setup prints one section, so it goes through the section printer; the other
            // three go through the whole __OBJC segment printer with no symbols.
            if (name == "runtime_setup")
                print_objc_runtime_setup_section(b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object, 1);
            else
                print_objc_segment(b.lc, b.ncmds, b.sizeofcmds, b.sex, b.object, nullptr, 0, 1);
        });
        EXPECT_EQ(c.out, out);
        // The walk must end and must also leave the bytes it read unchanged.
        EXPECT_EQ(md5, b.md5());
    }
}

} // namespace
