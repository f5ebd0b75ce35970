// The lookups called directly: sections and symbols against
// llvm-readobj-14 on every tool-made fixture, and the name finders on tables
// built in the test.
#include "DriverRun.h"

#include "libstuff/ofile.h"
#include "print/display.h"
#include "libstuff/lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using machotest::fixture;
using namespace macho;

namespace {

// A fixture mapped as the display dispatch sees it.
struct Mapped {
    ofile of{};
    load_commands_view lc{};
    object_bytes object{};
    uint32_t ncmds = 0;
    uint32_t sizeofcmds = 0;
    uint32_t filetype = 0;
    int32_t cputype = 0;

    // Maps the file with ofile_map and throws if that fails or if neither a 32-bit nor a 64-bit
    // header is set. The header is copied and swapped to host order when the file's byte sex
    // differs, so the counts and types kept are in host order.
    explicit Mapped(const std::string& path)
    {
        if (!ofile_map(path.c_str(), nullptr, nullptr, &of, 0) || (of.mh == nullptr && of.mh64 == nullptr))
            throw std::runtime_error("cannot map " + path);
        const bool swapped = of.object_byte_sex != get_host_byte_sex();
        uint64_t header;
        if (of.mh != nullptr) {
            mach_header h = *of.mh;
            if (swapped)
                swap_mach_header(&h, get_host_byte_sex());
            ncmds = h.ncmds;
            sizeofcmds = h.sizeofcmds;
            filetype = h.filetype;
            cputype = h.cputype;
            header = sizeof h;
        } else {
            mach_header_64 h = *of.mh64;
            if (swapped)
                swap_mach_header_64(&h, get_host_byte_sex());
            ncmds = h.ncmds;
            sizeofcmds = h.sizeofcmds;
            filetype = h.filetype;
            cputype = h.cputype;
            header = sizeof h;
        }
        // The object view covers the object's bytes within the mapped file.
        object = {&of.reader, of.object_offset, of.object_size};
        // The command view starts right after the header. Its readable length is capped at the
        // bytes the object holds past the header, while the header's claim is kept as the last
        // field. For example an object of 100 bytes with a 32-byte header and sizeofcmds 672 gives
        // 68 readable bytes and a claim of 672.
        lc = {&of.reader, of.object_offset + header, std::min<uint64_t>(sizeofcmds, of.object_size - header),
              sizeofcmds};
    }
    // Copies are deleted so each mapping is unmapped exactly once.
    ~Mapped() { ofile_unmap(&of); }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

// Returns the text after key up to " (", or all of it when there is none; "Name: __text (5F 5F
// ...)" gives "__text". The result is empty when key is absent.
std::string field(const std::string& line, const char* key)
{
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    std::string v = line.substr(at + strlen(key));
    const size_t paren = v.find(" (");
    return paren == std::string::npos ? v : v.substr(0, paren);
}

// Parses hex after the last "0x" in the line, so "Type: Section (0xE)" gives 14 and "Address:
// 0x10" gives 16.
uint64_t hexOf(const std::string& line)
{
    // "Type: Section (0xE)" and "Address: 0x10" alike.
    const size_t at = line.rfind("0x");
    return strtoull(line.c_str() + at + 2, nullptr, 16);
}

struct ReadobjSection {
    std::string name, segment;
    uint64_t address = 0, size = 0, offset = 0, type = 0, nreloc = 0;
};

struct ReadobjSymbol {
    std::string name;
    uint64_t type = 0, value = 0;
};

// Reads llvm-readobj's block text line by line with leading spaces trimmed. "Section {" and
// "Symbol {" each start a new record, and later keyed lines fill in the last record started.
// Offset and RelocationCount are read as decimal, every other number as hex.
void readobj(const std::string& path, std::vector<ReadobjSection>* sections, std::vector<ReadobjSymbol>* symbols)
{
    const std::string text =
        machotest::runProgram({"/usr/bin/llvm-readobj-14", "--sections", "--symbols", path});
    std::istringstream in(text);
    std::string l;
    enum { NONE, SECTION, SYMBOL } in_block = NONE;
    while (std::getline(in, l)) {
        const size_t first = l.find_first_not_of(' ');
        const std::string t = first == std::string::npos ? "" : l.substr(first);
        if (t == "Section {") {
            in_block = SECTION;
            sections->emplace_back();
        } else if (t == "Symbol {") {
            in_block = SYMBOL;
            symbols->emplace_back();
        } else if (in_block == SECTION) {
            ReadobjSection& s = sections->back();
            if (t.rfind("Name: ", 0) == 0)
                s.name = field(t, "Name: ");
            else if (t.rfind("Segment: ", 0) == 0)
                s.segment = field(t, "Segment: ");
            else if (t.rfind("Address: ", 0) == 0)
                s.address = hexOf(t);
            else if (t.rfind("Size: ", 0) == 0)
                s.size = hexOf(t);
            else if (t.rfind("Offset: ", 0) == 0)
                s.offset = strtoull(t.c_str() + 8, nullptr, 10);
            else if (t.rfind("RelocationCount: ", 0) == 0)
                s.nreloc = strtoull(t.c_str() + 17, nullptr, 10);
            else if (t.rfind("Type: ", 0) == 0)
                s.type = hexOf(t);
        } else if (in_block == SYMBOL) {
            ReadobjSymbol& s = symbols->back();
            if (t.rfind("Name: ", 0) == 0)
                s.name = field(t, "Name: ");
            else if (t.rfind("Type: ", 0) == 0)
                s.type = hexOf(t);
            else if (t.rfind("Value: ", 0) == 0)
                s.value = hexOf(t);
        }
    }
}

TEST(Lookups, EqualToLlvmReadobj)
{
    for (const char* name : {"a_i386.o", "a_x64.o", "a_x64m.o", "lib_i386.o", "lib_x64.o", "lit_i386.o", "t20.o",
                             "sys.o", "a_x64.exe", "libfoo.A.dylib", "libSystem.B.dylib", "ppc_yaml.o"}) {
        const std::string path = fixture(std::string("print/") + name);
        SCOPED_TRACE(path);
        std::vector<ReadobjSection> sections;
        std::vector<ReadobjSymbol> symbols;
        readobj(path, &sections, &symbols);
        ASSERT_FALSE(sections.empty());
        Mapped m(path);
        const std::string bytes = machotest::readFile(path);
        for (const ReadobjSection& s : sections) {
            SCOPED_TRACE(s.segment + "," + s.name);
            char* contents;
            uint64_t size, addr;
            relocation_info* relocs;
            uint32_t nrelocs, flags;
            // The lookups report trouble on stdout, so a fixture that reads cleanly must leave the
            // capture empty.
            testing::internal::CaptureStdout();
            const int found = get_sect_info(s.segment.c_str(), s.name.c_str(), m.lc, m.ncmds, m.sizeofcmds,
                                            m.filetype, m.of.object_byte_sex, m.object, &contents, &size, &addr,
                                            &relocs, &nrelocs, &flags);
            EXPECT_EQ("", testing::internal::GetCapturedStdout());
            ASSERT_EQ(1, found);
            EXPECT_EQ(s.address, addr);
            EXPECT_EQ(s.size, size);
            EXPECT_EQ(s.type, flags & SECTION_TYPE);
            EXPECT_EQ(s.nreloc, nrelocs);
            // Contents are compared to the file's bytes at readobj's offset. A section with no
            // contents is accepted only when it is zero-fill.
            if (contents != nullptr)
                EXPECT_EQ(bytes.substr(s.offset, size), std::string(contents, size));
            else
                EXPECT_EQ(S_ZEROFILL, flags & SECTION_TYPE);
            // The lookup allocates the buffers it returns, so the caller frees them.
            free(contents);
            free(relocs);
        }
        nlist* syms;
        nlist_64* syms64;
        uint32_t nsyms;
        char* strings;
        uint64_t strsize;
        get_symbol_table_info(m.lc, m.ncmds, m.sizeofcmds, m.cputype, m.of.object_byte_sex, m.object, &syms,
                              &syms64, &nsyms, &strings, &strsize);
        ASSERT_EQ(symbols.size(), nsyms);
        // A 64-bit CPU type yields the nlist_64 array and any other yields nlist; exactly one is
        // set, and the loop below reads whichever it is.
        EXPECT_EQ((m.cputype & CPU_ARCH_ABI64) != 0, syms64 != nullptr);
        for (uint32_t i = 0; i < nsyms; ++i) {
            const uint32_t strx = syms != nullptr ? syms[i].n_strx : syms64[i].n_strx;
            const uint8_t type = syms != nullptr ? syms[i].n_type : syms64[i].n_type;
            const uint64_t value = syms != nullptr ? syms[i].n_value : syms64[i].n_value;
            // Symbols are compared in table order, by name, by type bits under N_TYPE, and by
            // value.
            EXPECT_EQ(symbols[i].name, string_at(strings, strsize, strx));
            EXPECT_EQ(symbols[i].type, type & N_TYPE);
            EXPECT_EQ(symbols[i].value, value);
        }
        free(syms);
        free(syms64);
        free(strings);
    }
}

// Tables and a section that reach past the end of the file: each lookup says
// so and keeps what the file holds. Fields of a clang object changed one at
// a time.
TEST(Lookups, TablesAndSectionsPastTheEndOfTheFile)
{
    const std::string original = machotest::readFile(fixture("print/a_x64.o"));
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, original.data() + at, 4);
        return v;
    };
    size_t symtab = 0, text = 0;
    // Walks the load commands of the 64-bit object: they start after the 32-byte header, the count
    // is at offset 16, and each command's size is its second word.
    for (size_t at = 32, i = 0; i < u32(16); ++i, at += u32(at + 4)) {
        if (u32(at) == LC_SYMTAB)
            symtab = at;
        else if (u32(at) == LC_SEGMENT_64 && text == 0)
            text = at + 72; // the first section: __text
    }
    ASSERT_NE(0u, symtab);
    ASSERT_NE(0u, text);
    const uint64_t size = original.size();
    // Offsets of the fields in the symbol table command (8, 12, 16, 20) and in a 64-bit section
    // record (offset 48, reloff 56, nreloc 60); the section size is the 8-byte field at 40.
    const uint32_t symoff = u32(symtab + 8), nsyms = u32(symtab + 12), stroff = u32(symtab + 16),
                   strsize = u32(symtab + 20), textoff = u32(text + 48), reloff = u32(text + 56),
                   nreloc = u32(text + 60);
    uint64_t textsize;
    memcpy(&textsize, original.data() + text + 40, 8);
    ASSERT_EQ(std::string("__text"), original.substr(text, 6));
    ASSERT_GT(nreloc, 0u);

    // One damaged field per case: width bytes of value are written at at, and the expected results
    // are what a lookup keeps. For example a symbol count of 0x10000000 keeps (size - symoff) / 16
    // symbols, the 64-bit entries that fit, and a relocation count of 0x10000000 keeps (size -
    // reloff) / 8 entries.
    struct Case {
        const char* name;
        size_t at;
        uint64_t value;
        int width;
        std::string out;
        uint64_t nsyms, strsize, textsize, nreloc;
        size_t at2 = 0; // a second field changed, when not 0
        uint64_t value2 = 0;
        int width2 = 0;
    } cases[] = {
        {"symbol table offset", symtab + 8, size, 4, "symbol table offset is past end of file\n", 0, strsize,
         textsize, nreloc},
        {"symbol count", symtab + 12, 0x10000000, 4, "symbol table extends past end of file\n",
         (size - symoff) / sizeof(nlist_64), strsize, textsize, nreloc},
        {"string table offset", symtab + 16, size, 4, "string table offset is past end of file\n", nsyms, 0,
         textsize, nreloc},
        {"string table size", symtab + 20, 0x7fffffff, 4, "string table extends past end of file\n", nsyms,
         size - stroff, textsize, nreloc},
        {"section offset", text + 48, size, 4,
         "section offset for section (__TEXT,__text) is past end of file\n", nsyms, strsize, 0, nreloc},
        {"section size", text + 40, uint64_t(1) << 40, 8, "section (__TEXT,__text) extends past end of file\n", nsyms,
         strsize, size - textoff, nreloc},
        {"relocation offset", text + 56, size, 4,
         "relocation entries offset for (__TEXT,__text): is past end of file\n", nsyms, strsize, textsize, 0},
        {"relocation count", text + 60, 0x10000000, 4,
         "relocation entries for section (__TEXT,__text) extends past end of file\n", nsyms, strsize, textsize,
         (size - reloff) / 8},
        // Nothing is past the end where nothing is to be read: an empty
        // section or no entries at the file's end are no fault.
        {"empty section at the end", text + 48, size, 4, "", nsyms, strsize, 0, nreloc, text + 40, 0, 8},
        {"no relocation entries at the end", text + 56, size, 4, "", nsyms, strsize, textsize, 0, text + 60, 0, 4},
    };
    // One temporary path serves every case, and it is truncated before each write.
    const std::string path = testing::TempDir() + "lookup_cut.o";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = original;
        // Copies the first width bytes of value into the image, so an 8-byte write is used for the
        // 64-bit size field.
        memcpy(&bytes[c.at], &c.value, c.width);
        if (c.at2 != 0)
            memcpy(&bytes[c.at2], &c.value2, c.width2);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        Mapped m(path);
        // Both lookups run under one capture, so a case's expected text is whatever either lookup
        // prints.
        testing::internal::CaptureStdout();
        nlist* syms;
        nlist_64* syms64;
        uint32_t count;
        char* strings;
        uint64_t strsz;
        get_symbol_table_info(m.lc, m.ncmds, m.sizeofcmds, m.cputype, m.of.object_byte_sex, m.object, &syms,
                              &syms64, &count, &strings, &strsz);
        char* contents;
        uint64_t sectsize, addr;
        relocation_info* relocs;
        uint32_t nrelocs = 0, flags;
        const int found = get_sect_info("__TEXT", "__text", m.lc, m.ncmds, m.sizeofcmds, m.filetype,
                                        m.of.object_byte_sex, m.object, &contents, &sectsize, &addr, &relocs,
                                        &nrelocs, &flags);
        // Flushed so text buffered by stdio reaches the captured stream before it is read.
        fflush(stdout);
        EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
        EXPECT_EQ(1, found);
        EXPECT_EQ(c.nsyms, count);
        EXPECT_EQ(c.strsize, strsz);
        EXPECT_EQ(c.textsize, sectsize);
        EXPECT_EQ(c.nreloc, nrelocs);
        // Whatever the section lookup keeps must be the file's own bytes from the section's
        // original offset.
        if (sectsize != 0 && contents != nullptr) {
            EXPECT_EQ(original.substr(textoff, sectsize), std::string(contents, sectsize));
        }
        free(syms);
        free(syms64);
        free(strings);
        free(contents);
        free(relocs);
    }
    std::remove(path.c_str());
}

TEST(Lookups, IndirectSymbolNames)
{
    // stub_size_zero: stubs at 0 (10 bytes, stub size 0), lazy pointers at 10
    // (entries 2, 3, 4 of the indirect table: LOCAL, _f2, _f3).
    Mapped m(fixture("print/stub_size_zero"));
    nlist* syms;
    nlist_64* syms64;
    uint32_t nsyms;
    char* strings;
    uint64_t strsize;
    get_symbol_table_info(m.lc, m.ncmds, m.sizeofcmds, m.cputype, m.of.object_byte_sex, m.object, &syms, &syms64,
                          &nsyms, &strings, &strsize);
    // Lazy pointers are 4 bytes from 10, so address 14 is the second pointer, which is indirect
    // entry 3. That entry holds symbol index 1, named _f2, and 18 reaches entry 4, symbol 2.
    const uint32_t indirect[] = {0, 1, 0x80000000, 1, 2};
    struct Case {
        uint64_t address;
        const char* want; // none: nullptr
    } cases[] = {
        {0, nullptr},  // a stub whose size is 0: no entry, and no division by it
        {4, nullptr},  // the same section
        {10, nullptr}, // the local marker
        {14, "_f2"},
        {18, "_f3"},
        {22, nullptr}, // past every section
        {0x100000000 + 14, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const char* got = guess_indirect_symbol(c.address, m.ncmds, m.sizeofcmds, m.lc, m.of.object_byte_sex, indirect,
                                                5, syms, syms64, nsyms, strings, strsize);
        if (c.want == nullptr)
            EXPECT_EQ(nullptr, got);
        else
            EXPECT_STREQ(c.want, got);
    }
    free(syms);
    free(strings);
}

TEST(Lookups, ShortNames)
{
    struct Case {
        const char* name;
        const char* want; // nullptr: none
        bool framework;
        const char* suffix;
    } cases[] = {
        {"/System/Library/Frameworks/Foo.framework/Versions/A/Foo", "Foo", true, nullptr},
        {"/System/Library/Frameworks/Foo.framework/Foo", "Foo", true, nullptr},
        {"Foo.framework/Foo_debug", "Foo", true, "_debug"},
        {"/usr/lib/libfoo.A.dylib", "libfoo", false, nullptr},
        {"/usr/lib/libfoo_debug.dylib", "libfoo", false, "_debug"},
        {"/usr/lib/libFoo.A_profile.dylib", "libFoo", false, "_profile"},
        {"libbar.dylib", "libbar", false, nullptr},
        {"/x/Foo.A.qtx", "Foo", false, nullptr},
        {"/x/libfoo.so", nullptr, false, nullptr},
        {"/libfoo.dylib", nullptr, false, nullptr},
        {".dylib", nullptr, false, nullptr},
        {"noextension", nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // framework starts true, so a case expecting false shows that the call clears it.
        bool framework = true;
        char* suffix = nullptr;
        char* got = guess_short_name(c.name, &framework, &suffix);
        if (c.want == nullptr)
            EXPECT_EQ(nullptr, got);
        else
            EXPECT_STREQ(c.want, got);
        EXPECT_EQ(c.framework, framework);
        if (c.suffix == nullptr)
            EXPECT_EQ(nullptr, suffix);
        else
            EXPECT_STREQ(c.suffix, suffix);
        // Both the name and the suffix are allocated by the call and freed here.
        free(got);
        free(suffix);
    }
    // The backward scan stops at the name's first character.
    const char name[] = "abc";
    // "abc" holds no slash; the scan must return null at the first character rather than read
    // before it.
    EXPECT_EQ(nullptr, look_back_for_slash(name, name + 3));
}

// Builds a scattered entry: the R_SCATTERED bit, length 2 at bits 28 and 29, type at bits 24 to
// 27, and the address in the low 24 bits, with value as the second word. For example scattered(4,
// 2, 0x20) has the first word 0xA2000004.
relocation_info scattered(uint32_t address, uint32_t type, uint32_t value)
{
    return {static_cast<int32_t>(R_SCATTERED | (2u << 28) | (type << 24) | address), value};
}

// Builds a plain entry: the address in the first word, and in the second the symbol number with
// length 2 at bit 25 and the external flag at bit 27.
relocation_info plain(uint32_t address, uint32_t symbolnum, bool external)
{
    return {static_cast<int32_t>(address), symbolnum | (2u << 25) | (external ? 1u << 27 : 0)};
}

// Traced cases. difference_with_addend: value 0x14 against _b (0x20) minus _a (0x10) leaves 0x4,
// giving "_b-_a+0x4". difference_to_dot: 0x18 is 0x20 - 0x8, and 0x8 is dot, giving "_b-.".
// vanilla_scattered: entry value 0x10 is _a, and 0x18 - 0x10 gives "_a+0x8". external: symbol 0's
// string index 1 is "_ext", giving "_ext+0x8".
TEST(Lookups, SymbolicOperands)
{
    const sorted_symbol sorted[] = {{"_a", 0x10}, {"_b", 0x20}, {"_c", 0x30}};
    const nlist syms[] = {{1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}};
    const char strings[] = "\0_ext";
    struct Case {
        const char* name;
        std::vector<relocation_info> relocs;
        uint32_t value, r_address, dot;
        bool printed;
        std::string out, err;
    } cases[] = {
        {"difference_to_dot", {scattered(4, 2, 0x20), scattered(0, 1, 0x8)}, 0x18, 4, 0x8, true, "_b-.", ""},
        {"difference_with_addend", {scattered(4, 4, 0x20), scattered(0, 1, 0x10)}, 0x14, 4, 0x0, true, "_b-_a+0x4", ""},
        // The difference is the last entry: no pair is read past the array.
        {"difference_last", {scattered(4, 2, 0x20)}, 0x30, 4, 0, true, "_c",
         "No GENERIC_RELOC_PAIR relocation entry after entry 0\n"},
        {"stray_pair", {scattered(0, 1, 0)}, 0x10, 4, 0, true, "_a", "Stray GENERIC_RELOC_PAIR relocation entry 0\n"},
        {"external", {plain(4, 0, true)}, 8, 4, 0, true, "_ext+0x8", ""},
        {"external_no_name", {plain(4, 1, true)}, 0x10, 4, 0, false, "", ""},
        // A local entry at the operand ends the scan: the name is a label's.
        {"local_stops_scan", {plain(4, 1, false), plain(4, 0, true)}, 0x20, 4, 0, true, "_b", ""},
        {"vanilla_scattered", {scattered(4, 0, 0x10)}, 0x18, 4, 0, true, "_a+0x8", ""},
        {"nothing", {}, 0x11, 4, 0, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Passes 2 plain symbols, 3 sorted ones and the string table with its size, so string
        // index 1 reads "_ext".
        const bool printed = print_symbol(c.value, c.r_address, c.dot, c.relocs.data(),
                                          static_cast<uint32_t>(c.relocs.size()), syms, nullptr, 2, sorted, 3,
                                          strings, sizeof strings, 1);
        fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.printed, printed);
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.err, err);
    }
}

TEST(Lookups, SortOrdersAndPairs)
{
    // The values straddle 2^32, so a comparison cut to 32 bits would put c (low word 0) first.
    sorted_symbol s[] = {{"c", 0x100000000}, {"a", 1}, {"b", 0xffffffff}};
    qsort(s, 3, sizeof *s, sym_compare);
    EXPECT_STREQ("a", s[0].name);
    EXPECT_STREQ("b", s[1].name);
    EXPECT_STREQ("c", s[2].name);
    // Scattered entries by the low 24 bits of their first word.
    relocation_info r[] = {plain(0x30, 0, false), scattered(0x10, 2, 0), plain(0x20, 0, false)};
    // After the sort the scattered entry at 0x10 comes first, found by bsearch on the key 0x10,
    // and the plain entry at 0x20 is second.
    qsort(r, 3, sizeof *r, rel_compare);
    const uint32_t key = 0x10;
    EXPECT_EQ(&r[0], bsearch(&key, r, 3, sizeof *r, rel_bsearch));
    EXPECT_EQ(0x20, r[1].r_address);

    // Pairs depend on CPU type and entry type together; the same type number may need a pair for
    // one CPU and not another.
    EXPECT_TRUE(reloc_has_pair(7, GENERIC_RELOC_SECTDIFF));
    EXPECT_FALSE(reloc_has_pair(0x01000007, 5));
    EXPECT_TRUE(reloc_has_pair(18, 13));
    testing::internal::CaptureStderr();
    // An unknown CPU type answers false and reports an internal error on stderr.
    EXPECT_FALSE(reloc_has_pair(99, 2));
    EXPECT_EQ("(null): internal error: reloc_has_pair() called with unknown cputype (99)\n",
              testing::internal::GetCapturedStderr());
}

} // namespace
