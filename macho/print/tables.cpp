// The dynamic symbol table's tables (table of contents, modules, references),
// the indirect symbols by section, and the two-level namespace hints.
#include "print/display.h"

#include "libstuff/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace macho {

namespace {

// Gives the byte order of the running machine, compared against the object's byte order to decide
// whether load commands read from the file need swapping.
byte_sex host()
{
    return get_host_byte_sex();
}

// Reads symbol fields from whichever of the 32-bit or 64-bit symbol arrays was supplied,
// preferring the 32-bit one when it is non-null. The field accessors do no bounds checking, so
// callers test has() with the same index first.
struct symbol_view {
    const nlist* symbols;
    const nlist_64* symbols64;
    uint32_t nsymbols;

    uint32_t strx(uint32_t i) const { return symbols != nullptr ? symbols[i].n_strx : symbols64[i].n_strx; }
    uint8_t type(uint32_t i) const { return symbols != nullptr ? symbols[i].n_type : symbols64[i].n_type; }
    uint16_t desc(uint32_t i) const
    {
        return symbols != nullptr ? static_cast<uint16_t>(symbols[i].n_desc) : symbols64[i].n_desc;
    }
    // True only when the index is below nsymbols and at least one array exists, so a missing table
    // makes every index count as out of range.
    bool has(uint32_t i) const { return i < nsymbols && (symbols != nullptr || symbols64 != nullptr); }
};

// Chooses the 32-bit module array when present, otherwise the 64-bit one; the index is not checked
// here, so callers bound it by nmodtab first.
uint32_t module_name(const dylib_module* mods, const dylib_module_64* mods64, uint32_t i)
{
    return mods != nullptr ? mods[i].module_name : mods64[i].module_name;
}

// Shared by the 32-bit and 64-bit module printers, since both layouts have the same field names;
// wide only changes how the ObjC module info address is formatted.
template <typename M>
void print_modules(const M* mods, uint32_t nmodtab, const char* strings, uint64_t strings_size, int verbose,
                   bool wide)
{
    printf("Module table (%lu entries)\n", static_cast<unsigned long>(nmodtab));
    for (uint32_t i = 0; i < nmodtab; ++i) {
        const M& m = mods[i];
        printf("module %lu\n", static_cast<unsigned long>(i));
        const char* name = string_at(strings, strings_size, m.module_name);
        // A null name means the string index lies outside the string table, and that is reported
        // even when verbose is off.
        if (name == nullptr)
            printf("    module_name = %u (past end of string table)\n", m.module_name);
        else if (verbose)
            printf("    module_name = %s\n", name);
        else
            printf("    module_name = %u\n", m.module_name);
        printf("     iextdefsym = %u\n", m.iextdefsym);
        printf("     nextdefsym = %u\n", m.nextdefsym);
        printf("        irefsym = %u\n", m.irefsym);
        printf("        nrefsym = %u\n", m.nrefsym);
        printf("      ilocalsym = %u\n", m.ilocalsym);
        printf("      nlocalsym = %u\n", m.nlocalsym);
        printf("        iextrel = %u\n", m.iextrel);
        printf("        nextrel = %u\n", m.nextrel);
        // Each packed word holds the init value in its low 16 bits and the term value in its high
        // 16 bits, so 0x00030002 prints as "2 3".
        printf("    iinit_iterm = %u %u\n", m.iinit_iterm & 0xffff, m.iinit_iterm >> 16);
        printf("    ninit_nterm = %u %u\n", m.ninit_nterm & 0xffff, m.ninit_nterm >> 16);
        // For 32-bit modules the address is cast to 32 bits and printed unpadded; 64-bit modules
        // get a 16-digit zero-padded value.
        if (wide)
            printf("      objc_addr = 0x%016llx\n", static_cast<unsigned long long>(m.objc_module_info_addr));
        else
            printf("      objc_addr = 0x%x\n", static_cast<uint32_t>(m.objc_module_info_addr));
        printf("      objc_size = %u\n", m.objc_module_info_size);
    }
}

} // namespace

// Lists each table-of-contents entry as a module/symbol pair. Without verbose both are raw
// indices; with verbose each is resolved to a name, and every failed lookup falls back to printing
// the index with a reason.
void print_toc(const load_commands_view&, uint32_t, uint32_t, byte_sex, const object_bytes&,
               const dylib_table_of_contents* tocs, uint32_t ntocs, const dylib_module* mods,
               const dylib_module_64* mods64, uint32_t nmodtab, const nlist* symbols, const nlist_64* symbols64,
               uint32_t nsymbols, const char* strings, uint64_t strings_size, int verbose)
{
    const symbol_view sv{symbols, symbols64, nsymbols};
    printf("Table of contents (%lu entries)\n", static_cast<unsigned long>(ntocs));
    printf(verbose ? "module name      symbol name\n" : "module index symbol index\n");
    for (uint32_t i = 0; i < ntocs; ++i) {
        const dylib_table_of_contents& t = tocs[i];
        if (!verbose) {
            printf("%-12u %u\n", t.module_index, t.symbol_index);
            continue;
        }
        // The module index is resolved only when it is inside the module table and one of the
        // module arrays exists.
        if (t.module_index < nmodtab && (mods != nullptr || mods64 != nullptr)) {
            const char* name = string_at(strings, strings_size, module_name(mods, mods64, t.module_index));
            if (name != nullptr)
                printf("%-16s ", name);
            else
                printf("%-16u (string index past the end of string table) ", t.module_index);
        } else {
            printf("%-16u (past the end of the module table) ", t.module_index);
        }
        // The symbol index is range-checked before its string index is read.
        if (!sv.has(t.symbol_index)) {
            printf("%u (past the end of the symbol table)\n", t.symbol_index);
            continue;
        }
        const char* name = string_at(strings, strings_size, sv.strx(t.symbol_index));
        if (name == nullptr) {
            printf("%u (string index past the end of the string table)\n", t.symbol_index);
            continue;
        }
        printf("%s", name);
        // Symbols without the N_EXT bit are tagged as private.
        printf((sv.type(t.symbol_index) & N_EXT) ? "\n" : " [private]\n");
    }
}

void print_module_table(const dylib_module* mods, uint32_t nmodtab, const char* strings, uint64_t strings_size,
                        int verbose)
{
    print_modules(mods, nmodtab, strings, strings_size, verbose, false);
}

void print_module_table_64(const dylib_module_64* mods64, uint32_t nmodtab, const char* strings,
                           uint64_t strings_size, int verbose)
{
    print_modules(mods64, nmodtab, strings, strings_size, verbose, true);
}

// Walks the module table rather than the reference table, printing each module's run of references
// starting at irefsym. References belonging to no module's range are therefore never shown.
void print_refs(const dylib_reference* refs, uint32_t nrefs, const dylib_module* mods,
                const dylib_module_64* mods64, uint32_t nmodtab, const nlist* symbols, const nlist_64* symbols64,
                uint32_t nsymbols, const char* strings, uint64_t strings_size, int verbose)
{
    const symbol_view sv{symbols, symbols64, nsymbols};
    printf("Reference table (%lu entries)\n", static_cast<unsigned long>(nrefs));
    for (uint32_t i = 0; i < nmodtab; ++i) {
        const uint32_t name_index = module_name(mods, mods64, i);
        const uint32_t irefsym = mods != nullptr ? mods[i].irefsym : mods64[i].irefsym;
        const uint32_t nrefsym = mods != nullptr ? mods[i].nrefsym : mods64[i].nrefsym;
        const char* name = string_at(strings, strings_size, name_index);
        if (name == nullptr)
            printf("    module %u (past end of string table)", name_index);
        else if (verbose)
            printf("    module %s", name);
        else
            printf("    module %u", name_index);
        // The checks run from worst to mildest: a start past the table, then a run that overruns
        // it. The sum is widened to 64 bits so that, for example, irefsym 0xfffffff0 plus nrefsym
        // 0x20 cannot wrap and pass the check.
        if (irefsym > nrefs)
            printf(" %u entries, at index %u (past end of reference table)\n", nrefsym, irefsym);
        else if (uint64_t(irefsym) + nrefsym > nrefs)
            printf(" %u entries (extends past the end of the reference table), at index %u\n", nrefsym, irefsym);
        else
            printf(" %u entries, at index %u\n", nrefsym, irefsym);
        // Bounded by both the module's run and nrefs, so an overrunning run prints only the
        // entries that exist.
        for (uint64_t j = irefsym; j < uint64_t(irefsym) + nrefsym && j < nrefs; ++j) {
            // The reference word packs the symbol index in its low 24 bits and the flags in its
            // high 8; 0x02000005 gives isym 5 and flags 2, printed as "defined" in verbose mode.
            const uint32_t isym = refs[j].word & 0xffffff;
            const uint32_t flags = refs[j].word >> 24;
            if (!sv.has(isym)) {
                printf("\t%u (past the end of the symbol table) ", isym);
            } else if (verbose) {
                const char* sname = string_at(strings, strings_size, sv.strx(isym));
                if (sname != nullptr)
                    printf("\t%s ", sname);
                else
                    printf("\t%u (string index past the end of the string table) ", isym);
            } else {
                printf("\tisym %u ", isym);
            }
            if (!verbose) {
                printf("flags %u\n", flags);
                continue;
            }
            // Indexed directly by the flags value, so the order must stay 0 through 5; any larger
            // value is printed as a number.
            static const char* const kFlags[] = {"undefined [non-lazy]",         "undefined [lazy]",
                                                 "defined",                      "private defined",
                                                 "private undefined [non-lazy]", "private undefined [lazy]"};
            if (flags < 6)
                printf("%s\n", kFlags[flags]);
            else
                printf("%u\n", flags);
        }
    }
}

// Collects every section from the segment commands, then lists the indirect symbol entries of each
// stub, lazy-pointer and non-lazy-pointer section. Each section's reserved1 gives its first index
// into the indirect symbol table.
void print_indirect_symbols(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, int32_t cputype,
                            byte_sex object_byte_sex, const uint32_t* indirect_symbols, uint32_t nindirect_symbols,
                            const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols, const char* strings,
                            uint64_t strings_size, int verbose)
{
    // The callback returns true for commands other than segments to keep walking; for segments it
    // continues only if their sections could be appended.
    std::vector<section_info> sections;
    const bool at_end = walk_load_commands(
        lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_NOTES, [&](uint32_t, uint64_t off, const load_command& l) {
            return !is_segment_command(l.cmd) || append_sections(lc, off, l.cmd, object_byte_sex, &sections);
        });
    if (!at_end)
        printf("Inconsistent sizeofcmds\n");

    // The pointer size (8 or 4 bytes) and the address column width both follow from the CPU type
    // rather than the load command kinds.
    const bool is64 = (cputype & CPU_ARCH_ABI64) != 0;
    const symbol_view sv{symbols, symbols64, nsymbols};
    for (const section_info& s : sections) {
        const uint32_t type = s.flags & SECTION_TYPE;
        if (type != S_SYMBOL_STUBS && type != S_LAZY_SYMBOL_POINTERS && type != S_NON_LAZY_SYMBOL_POINTERS)
            continue;
        // Stub sections record their per-stub size in reserved2; a zero there would divide by zero
        // below, so the section is skipped with a message.
        uint64_t stride;
        if (type == S_SYMBOL_STUBS) {
            stride = s.reserved2;
            if (stride == 0) {
                printf("Can't print indirect symbols for (%.16s,%.16s) (size of stubs in reserved2 field is zero)\n",
                       s.segname, s.sectname);
                continue;
            }
        } else {
            stride = is64 ? 8 : 4;
        }
        // For example, a stub section of size 0x30 with 6-byte stubs has 8 entries; any partial
        // trailing entry is dropped by the division.
        const uint64_t count = s.size / stride;
        printf("Indirect symbols for (%.16s,%.16s) %lu entries", s.segname, s.sectname,
               static_cast<unsigned long>(count));
        // reserved1 and count are compared in 64-bit arithmetic, and the loop below clips to
        // nindirect_symbols either way.
        if (s.reserved1 > nindirect_symbols)
            printf(" (entries start past the end of the indirect symbol table) (reserved1 field greater than the "
                   "table size)");
        else if (s.reserved1 + count > nindirect_symbols)
            printf(" (entries extends past the end of the indirect symbol table)");
        printf(is64 ? "\naddress            index" : "\naddress    index");
        printf(verbose ? " name\n" : "\n");
        for (uint64_t j = s.reserved1; j < s.reserved1 + count && j < nindirect_symbols; ++j) {
            // Entry addresses step by the stride from the section start, so entry j sits (j -
            // reserved1) strides past s.addr.
            const uint64_t addr = s.addr + (j - s.reserved1) * stride;
            if (is64)
                printf("0x%016llx ", static_cast<unsigned long long>(addr));
            else
                printf("0x%08x ", static_cast<uint32_t>(addr));
            const uint32_t entry = indirect_symbols[j];
            // Local entries carry no symbol index, so they print a label instead of an index or
            // name; the combined local-and-absolute value is checked separately.
            if (entry == INDIRECT_SYMBOL_LOCAL) {
                printf("LOCAL\n");
                continue;
            }
            if (entry == (INDIRECT_SYMBOL_LOCAL | INDIRECT_SYMBOL_ABS)) {
                printf("LOCAL ABSOLUTE\n");
                continue;
            }
            printf("%5u ", entry);
            if (!verbose) {
                printf("\n");
                continue;
            }
            // Out-of-range symbol indices and unreadable string indices both print as "?".
            const char* name = sv.has(entry) ? string_at(strings, strings_size, sv.strx(entry)) : nullptr;
            printf("%s\n", name != nullptr ? name : "?");
        }
    }
}

// Prints the two-level namespace hints, one per undefined symbol starting at the dynamic symbol
// table's iundefsym. In verbose mode the load commands are walked first to find LC_DYSYMTAB and to
// build a list of dylib short names in load order, which the symbols' library ordinals index into.
void print_hints(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, byte_sex object_byte_sex,
                 const twolevel_hint* hints, uint32_t nhints, const nlist* symbols, const nlist_64* symbols64,
                 uint32_t nsymbols, const char* strings, uint64_t strings_size, int verbose)
{
    char** libs = nullptr;
    uint32_t nlibs = 0;
    uint32_t capacity = 0;
    dysymtab_command dyst;
    bool have_dyst = false;
    uint32_t dyst_index = 0;
    const bool swapped = object_byte_sex != host();
    if (verbose) {
        const bool at_end = walk_load_commands(
            lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_NOTES, [&](uint32_t i, uint64_t off, const load_command& l) {
                if (l.cmd == LC_DYSYMTAB) {
                    // Only the first LC_DYSYMTAB is used; later ones produce a message naming the
                    // command kept and are otherwise ignored.
                    if (have_dyst) {
                        printf("more than one LC_DYSYMTAB command (using command %lu)\n",
                               static_cast<unsigned long>(dyst_index));
                        return true;
                    }
                    dyst_index = i;
                    lc.read(off, &dyst, sizeof dyst);
                    if (swapped)
                        swap_dysymtab_command(&dyst, host());
                    have_dyst = true;
                } else if (l.cmd == LC_LOAD_DYLIB || l.cmd == LC_LOAD_WEAK_DYLIB || l.cmd == LC_REEXPORT_DYLIB) {
                    dylib_command d;
                    lc.read(off, &d, sizeof d);
                    if (swapped)
                        swap_dylib_command(&d, host());
                    char* short_name;
                    // The name offset must fall inside the command; otherwise a placeholder keeps
                    // the list position so later ordinals still line up.
                    if (d.name.offset < l.cmdsize) {
                        // The install name, inside its command.
                        std::string name;
                        // The name is read up to its terminator but never past the end of the
                        // command or the bytes actually present.
                        for (uint64_t at = off + d.name.offset; at < off + l.cmdsize && at < lc.present; ++at) {
                            const char c = lc.at(at);
                            if (c == '\0')
                                break;
                            name.push_back(c);
                        }
                        bool is_framework;
                        char* suffix;
                        // The suffix is not needed here and is freed at once; when no short form
                        // is recognised, the whole install name is used.
                        short_name = guess_short_name(name.c_str(), &is_framework, &suffix);
                        free(suffix);
                        if (short_name == nullptr)
                            short_name = savestr(name.c_str());
                    } else {
                        short_name = savestr("bad dylib.name.offset");
                    }
                    // The list grows by doubling from an initial 16 entries.
                    if (nlibs == capacity) {
                        capacity = capacity == 0 ? 16 : capacity * 2;
                        libs = static_cast<char**>(reallocate(libs, sizeof *libs * capacity));
                    }
                    libs[nlibs++] = short_name;
                }
                return true;
            });
        if (!at_end)
            printf("Inconsistent sizeofcmds\n");
    }

    const symbol_view sv{symbols, symbols64, nsymbols};
    printf("Two-level namespace hints table (%lu hints)\n", static_cast<unsigned long>(nhints));
    printf("index  isub  itoc\n");
    for (uint32_t i = 0; i < nhints; ++i) {
        // A hint word packs the sub-image index in its low 8 bits and the table-of-contents index
        // in the upper 24 bits.
        const uint32_t isub = hints[i].word & 0xff;
        const uint32_t itoc = hints[i].word >> 8;
        printf("%5lu %5d %5u", static_cast<unsigned long>(i), static_cast<int>(isub), itoc);
        // Hint i describes the i-th undefined symbol, so the symbol index is iundefsym plus i,
        // computed in 64 bits to avoid wrapping.
        const uint64_t sym = uint64_t(dyst.iundefsym) + i;
        if (verbose && have_dyst && sym < nsymbols && sv.has(static_cast<uint32_t>(sym))) {
            const uint32_t s = static_cast<uint32_t>(sym);
            const char* name = string_at(strings, strings_size, sv.strx(s));
            if (name == nullptr) {
                printf(" (bad string index in symbol %lu)\n", static_cast<unsigned long>(s));
                continue;
            }
            printf(" %s", name);
            // The library ordinal sits in bits 8 to 15 of n_desc and is 1-based, so ordinal 1
            // names libs[0]; zero and ordinals beyond the list print no library.
            const uint32_t ordinal = (sv.desc(s) >> 8) & 0xff;
            if (ordinal >= 1 && ordinal <= nlibs)
                printf(" (from %s)\n", libs[ordinal - 1]);
            else
                printf("\n");
        } else {
            printf("\n");
        }
    }
    // Every short name and the list itself are released here.
    for (uint32_t i = 0; i < nlibs; ++i)
        free(libs[i]);
    free(libs);
}

// Returns the nearest '/' strictly before p but not before start, or null if there is none. The
// result can equal start itself, which callers test for separately.
const char* look_back_for_slash(const char* start, const char* p)
{
    // Never before the name's first character.
    while (p > start) {
        --p;
        if (*p == '/')
            return p;
    }
    return nullptr;
}

namespace {

// Copies exactly n bytes and appends a terminator, so the source need not be terminated at n.
char* copy_n(const char* p, size_t n)
{
    char* s = static_cast<char*>(allocate(n + 1));
    memcpy(s, p, n);
    s[n] = '\0';
    return s;
}

// Whether `candidate` (n characters) followed by ".framework/" starts at
// `at`.
bool framework_at(const char* at, const char* candidate, size_t n)
{
    // The length 11 matches ".framework/" exactly, so a candidate is accepted only when the
    // directory name is the candidate plus that extension.
    return strncmp(at, candidate, n) == 0 && strncmp(at + n, ".framework/", 11) == 0;
}

} // namespace

// Derives a short library name from an install path, trying the framework layouts first and then
// the .dylib and .qtx library forms. It returns newly allocated text or null, and may hand back a
// suffix such as "_debug" through *suffix.
char* guess_short_name(const char* name, bool* is_framework, char** suffix)
{
    *is_framework = false;
    *suffix = nullptr;
    const char* a = strrchr(name, '/');
    // A slash at the very start leaves no directory component, so framework matching is skipped
    // for names like "/Foo".
    if (a != nullptr && a != name) {
        const char* foo = a + 1;
        size_t l = strlen(foo);
        const char* us = strrchr(foo, '_');
        char* fw_suffix = nullptr;
        // A trailing underscore part such as "_debug" in "Foo_debug" is split off and excluded
        // from the length, provided it is not the whole last component and has at least one
        // character after the underscore.
        if (us != nullptr && us != foo && strlen(us) >= 2) {
            fw_suffix = savestr(us);
            l -= strlen(us);
        }
        // Foo.framework/Foo
        const char* b = look_back_for_slash(name, a);
        // For "/Library/Frameworks/Foo.framework/Foo", the component before the last slash is
        // "Foo.framework", so "Foo" is returned.
        if (framework_at(b == nullptr ? name : b + 1, foo, l)) {
            *is_framework = true;
            *suffix = fw_suffix;
            return copy_n(foo, l);
        }
        // Foo.framework/Versions/A/Foo
        if (b != nullptr && b != name) {
            // For "/X/Foo.framework/Versions/A/Foo", the walk steps back over "A" and then
            // "Versions" before checking for "Foo.framework".
            const char* c = look_back_for_slash(name, b);
            if (c != nullptr && c != name && strncmp(c + 1, "Versions/", 9) == 0) {
                const char* d = look_back_for_slash(name, c);
                if (framework_at(d == nullptr ? name : d + 1, foo, l)) {
                    *is_framework = true;
                    *suffix = fw_suffix;
                    return copy_n(foo, l);
                }
            }
        }
        // The framework forms did not match, so the split-off suffix is discarded before trying
        // library forms.
        free(fw_suffix);
    }

    // Library forms.
    const char* dot = strrchr(name, '.');
    // A name with no dot, or whose only dot is its first character, has no recognised extension.
    if (dot == nullptr || dot == name)
        return nullptr;
    if (strcmp(dot, ".dylib") == 0) {
        // A single-character version before the extension is dropped, so "libfoo.A.dylib" is
        // treated like "libfoo.dylib".
        if (dot - name > 2 && dot[-2] == '.')
            dot -= 2;
        const char* b = look_back_for_slash(name, dot);
        // A slash as the first character with nothing before it makes the name unusable, so null
        // is returned.
        if (b == name)
            return nullptr;
        const char* start = b == nullptr ? name : b + 1;
        size_t l = static_cast<size_t>(dot - start);
        // The first underscore in the base name starts the suffix, which runs to the next dot: for
        // "libfoo_debug.dylib" this returns "libfoo" with suffix "_debug".
        const char* us = static_cast<const char*>(memchr(start, '_', l));
        if (us != nullptr && us != start) {
            l = static_cast<size_t>(us - start);
            const char* e = strchr(us, '.');
            *suffix = copy_n(us, e != nullptr ? static_cast<size_t>(e - us) : strlen(us));
        }
        // A two-character ".X" ending left in the base name is trimmed as well.
        if (l > 2 && start[l - 2] == '.')
            l -= 2;
        return copy_n(start, l);
    }
    // QuickTime extension names are reduced the same way, dropping the directory, the extension
    // and any one-character version before it.
    if (strcmp(dot, ".qtx") == 0) {
        const char* b = look_back_for_slash(name, dot);
        if (b == name)
            return nullptr;
        const char* start = b == nullptr ? name : b + 1;
        size_t l = static_cast<size_t>(dot - start);
        if (l > 2 && dot[-2] == '.')
            l -= 2;
        return copy_n(start, l);
    }
    return nullptr;
}

} // namespace macho
