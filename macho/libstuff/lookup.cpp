/*
 * Finds what the printers need in an object file: the symbol, string and dynamic symbol tables,
 * one named section, and names for addresses and relocated operands. Each lookup starts from
 * walk_load_commands, which hands every command header in host order to a visitor. read_segment
 * and read_section widen records of either width into segment_info and section_info, and
 * section_past_file is checked before each section read so that a walk stops at the file's end.
 * Table and section bytes are copied by range through object_copy into new blocks and swapped
 * there when the object's byte sex is not the host's. find_sorted needs symbols ordered as
 * sym_compare orders them, and print_symbol needs relocation entries already in host order.
 */
#include "libstuff/lookup.h"

#include "libstuff/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace macho {

namespace {

// The target order for every swap below, so converted records match the host's own layout.
byte_sex host()
{
    return get_host_byte_sex();
}

// Whole entries of `entry` bytes from `off` to the object's end.
uint64_t entries_to_end(const object_bytes& object, uint64_t off, uint64_t entry)
{
    // Counts whole entries only and gives 0 rather than letting the unsigned subtraction wrap when
    // `off` is at or past the end. Example: size 100, off 40, entry 12 gives 60 / 12 = 5 entries,
    // and the 4 bytes left over are dropped.
    return off >= object.size ? 0 : (object.size - off) / entry;
}

} // namespace

char* object_copy(const object_bytes& object, uint64_t off, uint64_t n)
{
    // A zero length allocates nothing, so callers get a null block for an empty range.
    if (n == 0)
        return nullptr;
    char* block = static_cast<char*>(allocate(n));
    // `end` is an absolute file position, so the read never goes beyond the object even when the
    // object sits inside a larger file.
    const uint64_t end = object.offset + object.size;
    // A start at or past the object's end reads nothing and returns a block of zeros.
    if (off >= object.size) {
        memset(block, 0, n);
        return block;
    }
    read_bytes(object.reader, object.offset + off, end, block, n);
    return block;
}

relocation_info* read_relocs(const object_bytes& object, uint64_t reloff, uint32_t* nrelocs,
                             byte_sex object_byte_sex)
{
    // The count is clipped before it is multiplied, so the block covers only whole entries inside
    // the object.
    const uint64_t fit = entries_to_end(object, reloff, sizeof(relocation_info));
    if (*nrelocs > fit)
        *nrelocs = static_cast<uint32_t>(fit);
    if (*nrelocs == 0)
        return nullptr;
    relocation_info* relocs = reinterpret_cast<relocation_info*>(
        object_copy(object, reloff, uint64_t(*nrelocs) * sizeof(relocation_info)));
    // The entries are converted in place in the new block, so the caller gets host order whatever
    // the file's byte sex.
    if (object_byte_sex != host())
        swap_relocation_info(relocs, *nrelocs, host());
    return relocs;
}

bool is_segment_command(uint32_t cmd)
{
    return cmd == LC_SEGMENT || cmd == LC_SEGMENT_64;
}

namespace {

/// Reads a segment command of either width at `off` (zero-filled past the
/// area), swapped to host order, and widens it.
template <class Segment>
segment_info read_segment_as(const load_commands_view& lc, uint64_t off, bool swapped,
                             void (*swap)(Segment*, byte_sex))
{
    // The narrow or wide record is read and swapped in its file layout first, because each swap
    // routine works on that layout; only then are the fields copied into the wider segment_info.
    Segment sg;
    lc.read(off, &sg, sizeof sg);
    if (swapped)
        swap(&sg, host());
    segment_info s;
    s.cmd = sg.cmd;
    s.cmdsize = sg.cmdsize;
    // Segment names are copied as 16 raw bytes and need not end in a NUL, which is why comparisons
    // use strncmp with 16 and printing uses %.16s.
    memcpy(s.segname, sg.segname, sizeof s.segname);
    s.vmaddr = sg.vmaddr;
    s.vmsize = sg.vmsize;
    s.fileoff = sg.fileoff;
    s.filesize = sg.filesize;
    s.maxprot = sg.maxprot;
    s.initprot = sg.initprot;
    s.nsects = sg.nsects;
    s.flags = sg.flags;
    return s;
}

} // namespace

segment_info read_segment(const load_commands_view& lc, uint64_t off, uint32_t cmd, byte_sex object_byte_sex)
{
    const bool swapped = object_byte_sex != host();
    // Any command other than LC_SEGMENT_64 is read with the 32-bit layout.
    if (cmd == LC_SEGMENT_64)
        return read_segment_as<segment_command_64>(lc, off, swapped, swap_segment_command_64);
    return read_segment_as<segment_command>(lc, off, swapped, swap_segment_command);
}

namespace {

/// Reads section record j of a segment command of either width, swapped to
/// host order, and widens it; false when it lies past the load commands.
template <class Segment, class Section>
bool read_section_as(const load_commands_view& lc, uint64_t off, uint32_t j, bool swapped,
                     void (*swap)(Section*, uint32_t, byte_sex), section_info* out)
{
    // Section records follow the segment command header directly. Example: 32-bit j = 2 sits at
    // off + sizeof(segment_command) + 2 * sizeof(section).
    const uint64_t at = off + sizeof(Segment) + uint64_t(j) * sizeof(Section);
    Section s;
    // The record is read and filled in before the bound test, so `out` holds it even when false is
    // returned.
    lc.read(at, &s, sizeof s);
    if (swapped)
        swap(&s, 1, host());
    memcpy(out->sectname, s.sectname, 16);
    memcpy(out->segname, s.segname, 16);
    out->addr = s.addr;
    out->size = s.size;
    out->offset = s.offset;
    out->align = s.align;
    out->reloff = s.reloff;
    out->nreloc = s.nreloc;
    out->flags = s.flags;
    out->reserved1 = s.reserved1;
    out->reserved2 = s.reserved2;
    // The test is against the load-command area (sizeofcmds), not the file; section_past_file
    // tests the file.
    return at + sizeof s <= lc.sizeofcmds;
}

} // namespace

bool read_section(const load_commands_view& lc, uint64_t off, uint32_t cmd, uint32_t j, byte_sex object_byte_sex,
                  section_info* out)
{
    const bool swapped = object_byte_sex != host();
    if (cmd == LC_SEGMENT_64)
        return read_section_as<segment_command_64, section_64>(lc, off, j, swapped, swap_section_64, out);
    return read_section_as<segment_command, section>(lc, off, j, swapped, swap_section, out);
}

bool append_sections(const load_commands_view& lc, uint64_t off, uint32_t cmd, byte_sex object_byte_sex,
                     std::vector<section_info>* out)
{
    const segment_info sg = read_segment(lc, off, cmd, object_byte_sex);
    for (uint32_t j = 0; j < sg.nsects; ++j) {
        // A record past the file's bytes ends the whole load-command walk (false). A record only
        // past the area ends this segment's sections but still returns true.
        if (section_past_file(lc, off, cmd, j))
            return false;
        section_info s;
        // A record that runs past the area is left out of `out`.
        if (!read_section(lc, off, cmd, j, object_byte_sex, &s))
            break;
        out->push_back(s);
    }
    return true;
}

bool command_past_file(const load_commands_view& lc, uint64_t cur)
{
    // Only the fixed load_command header has to be present; the rest of the command is not checked
    // here.
    return lc.past_file(cur, sizeof(load_command));
}

bool section_past_file(const load_commands_view& lc, uint64_t off, uint32_t cmd, uint32_t j)
{
    // These are the same offsets read_section_as uses, so this check covers exactly the record
    // that read_section would read.
    const bool is64 = cmd == LC_SEGMENT_64;
    const uint64_t record = is64 ? sizeof(section_64) : sizeof(section);
    const uint64_t at = off + (is64 ? sizeof(segment_command_64) : sizeof(segment_command)) + uint64_t(j) * record;
    return lc.past_file(at, record);
}

uint32_t find_load_command(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds,
                           byte_sex object_byte_sex, uint32_t cmd, const char* name, void* out, size_t size)
{
    uint32_t found = 0;
    const bool at_end = walk_load_commands(lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_NOTES,
                                           [&](uint32_t i, uint64_t off, const load_command& l) {
                                               // The visitor always returns true, so the walk goes
                                               // through every command and its notes are printed
                                               // for all of them.
                                               if (l.cmd != cmd)
                                                   return true;
                                               // When a second match turns up, the copy already
                                               // taken from the first stays, and `found - 1` is the
                                               // first match's index.
                                               if (found != 0) {
                                                   printf("more than one %s command (using command %lu)\n", name,
                                                          static_cast<unsigned long>(found - 1));
                                                   return true;
                                               }
                                               // The index is stored plus one so that 0 can mean
                                               // none found, even for command 0.
                                               found = i + 1;
                                               // Zeros past the area's end.
                                               lc.read(off, out, size);
                                               return true;
                                           });
    // The walk's end state only adds a message; the match is still returned.
    if (!at_end)
        printf("Inconsistent sizeofcmds\n");
    return found;
}

void get_symbol_table_info(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, int32_t cputype,
                           byte_sex object_byte_sex, const object_bytes& object, nlist** symbols,
                           nlist_64** symbols64, uint32_t* nsymbols, char** strings, uint64_t* strings_size)
{
    *symbols = nullptr;
    *symbols64 = nullptr;
    *nsymbols = 0;
    *strings = nullptr;
    *strings_size = 0;
    symtab_command st;
    // find_load_command copies the command's raw file bytes, so the whole structure still needs
    // swapping here.
    if (find_load_command(lc, ncmds, sizeofcmds, object_byte_sex, LC_SYMTAB, "LC_SYMTAB", &st, sizeof st) == 0)
        return;
    const bool swapped = object_byte_sex != host();
    if (swapped)
        swap_symtab_command(&st, host());

    // The entry size comes from the cputype's 64-bit bit, not from the load command's kind.
    const bool is64 = (cputype & CPU_ARCH_ABI64) != 0;
    const uint64_t entry = is64 ? sizeof(nlist_64) : sizeof(nlist);
    if (st.symoff >= object.size) {
        printf("symbol table offset is past end of file\n");
    } else {
        uint64_t n = st.nsyms;
        // `n` is 64-bit, so the product does not wrap for any 32-bit count; a table that runs past
        // the end is cut to the whole entries that fit.
        if (st.symoff + n * entry > object.size) {
            printf("symbol table extends past end of file\n");
            n = entries_to_end(object, st.symoff, entry);
        }
        *nsymbols = static_cast<uint32_t>(n);
        // malloc's blocks are aligned for nlist_64: the copy is, the file's
        // bytes need not be.
        char* block = object_copy(object, st.symoff, n * entry);
        // Exactly one of symbols and symbols64 is set, chosen by the same bit as the entry size.
        if (is64) {
            *symbols64 = reinterpret_cast<nlist_64*>(block);
            if (swapped)
                swap_nlist_64(*symbols64, *nsymbols, host());
        } else {
            *symbols = reinterpret_cast<nlist*>(block);
            if (swapped)
                swap_nlist(*symbols, *nsymbols, host());
        }
    }
    // The string table is handled independently, so a bad symbol offset still leaves the strings
    // readable.
    if (st.stroff >= object.size) {
        printf("string table offset is past end of file\n");
    } else {
        uint64_t n = st.strsize;
        if (uint64_t(st.stroff) + n > object.size) {
            printf("string table extends past end of file\n");
            // The subtraction cannot wrap, because the offset was checked to be below the size
            // just above.
            n = object.size - st.stroff;
        }
        // One NUL more, so a name at the table's end ends there.
        char* block = static_cast<char*>(allocate(n + 1));
        // Reads directly rather than through object_copy so that the extra NUL byte fits in the
        // same block.
        read_bytes(object.reader, object.offset + st.stroff, object.offset + object.size, block, n);
        block[n] = '\0';
        *strings = block;
        *strings_size = n;
    }
}

bool get_dyst(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, byte_sex object_byte_sex,
              dysymtab_command* dyst)
{
    if (find_load_command(lc, ncmds, sizeofcmds, object_byte_sex, LC_DYSYMTAB, "LC_DYSYMTAB", dyst, sizeof *dyst)
        == 0)
        return false;
    // As with LC_SYMTAB, the copy is raw and is swapped only once it is found.
    if (object_byte_sex != host())
        swap_dysymtab_command(dyst, host());
    return true;
}

int get_sect_info(const char* segname, const char* sectname, const load_commands_view& lc, uint32_t ncmds,
                  uint32_t sizeofcmds, uint32_t filetype, byte_sex object_byte_sex, const object_bytes& object,
                  char** contents, uint64_t* size, uint64_t* addr, relocation_info** relocs, uint32_t* nrelocs,
                  uint32_t* flags)
{
    *contents = nullptr;
    *size = 0;
    *addr = 0;
    *relocs = nullptr;
    *nrelocs = 0;
    *flags = 0;
    // With no commands there is nothing to walk, and every output stays at the zeros set above.
    if (ncmds == 0)
        return 0;
    bool found = false;
    bool gave_up = false;
    section_info s;
    walk_load_commands(lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_NOTES,
                       [&](uint32_t, uint64_t off, const load_command& l) {
                           if (!is_segment_command(l.cmd))
                               return true;
                           const segment_info sg = read_segment(lc, off, l.cmd, object_byte_sex);
                           // In MH_OBJECT files a segment with an empty name is searched too,
                           // because each section record carries its own segname, which is what
                           // decides the match below.
                           if (strncmp(sg.segname, segname, 16) != 0
                               && !(filetype == MH_OBJECT && sg.segname[0] == '\0'))
                               return true;
                           for (uint32_t j = 0; j < sg.nsects; ++j) {
                               // A record past the file's bytes abandons the search even if a
                               // later section would match.
                               if (section_past_file(lc, off, l.cmd, j)) {
                                   gave_up = true;
                                   return false;
                               }
                               // A record that runs past the area is still checked for a match
                               // (zero-filled past the area), and only then does the search give
                               // up.
                               const bool inside = read_section(lc, off, l.cmd, j, object_byte_sex, &s);
                               if (!inside)
                                   printf("section structure command extends past end of load commands\n");
                               // Both names have to match in the section record itself, compared
                               // over at most 16 bytes because they need not end in a NUL.
                               if (strncmp(s.sectname, sectname, 16) == 0 && strncmp(s.segname, segname, 16) == 0) {
                                   found = true;
                                   return false;
                               }
                               if (!inside) {
                                   gave_up = true;
                                   return false;
                               }
                           }
                           return true;
                       });
    // `gave_up` is only set on paths that did not find the section, so any abandoned search
    // returns 0 with the outputs still zeroed.
    if (!found || gave_up)
        return 0;

    *addr = s.addr;
    *flags = s.flags;
    // A zero-fill section reports its size but has no contents block, since its bytes are not in
    // the file.
    if ((s.flags & SECTION_TYPE) == S_ZEROFILL) {
        *size = s.size;
    } else if (s.size == 0) {
        // Nothing to read, wherever it starts (a last empty section starts
        // at the file's end).
    } else if (s.offset >= object.size) {
        // Size, contents and relocation count stay 0 here, but the section is still reported as
        // found.
        printf("section offset for section (%.16s,%.16s) is past end of file\n", s.segname, s.sectname);
    } else {
        uint64_t n = s.size;
        // Compared without the sum: a 64-bit size may wrap it.
        if (n > object.size - s.offset) {
            printf("section (%.16s,%.16s) extends past end of file\n", s.segname, s.sectname);
            n = object.size - s.offset;
        }
        *size = n;
        *contents = object_copy(object, s.offset, n);
    }
    // Relocation entries are copied in file order; unlike read_relocs, they are not swapped here.
    if (s.nreloc == 0) {
        // none to read
    } else if (s.reloff >= object.size) {
        printf("relocation entries offset for (%.16s,%.16s): is past end of file\n", s.segname, s.sectname);
    } else {
        uint64_t n = s.nreloc;
        // `n` is 64-bit, so the product does not wrap; an overrun is cut to the whole entries
        // inside the object.
        if (s.reloff + n * sizeof(relocation_info) > object.size) {
            printf("relocation entries for section (%.16s,%.16s) extends past end of file\n", s.segname,
                   s.sectname);
            n = entries_to_end(object, s.reloff, sizeof(relocation_info));
        }
        *nrelocs = static_cast<uint32_t>(n);
        *relocs = reinterpret_cast<relocation_info*>(object_copy(object, s.reloff, n * sizeof(relocation_info)));
    }
    return 1;
}

int sym_compare(const void* a, const void* b)
{
    const uint64_t x = static_cast<const sorted_symbol*>(a)->n_value;
    const uint64_t y = static_cast<const sorted_symbol*>(b)->n_value;
    // Compares rather than subtracts, because a 64-bit difference would not fit in the int result.
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

// A scattered entry's address is the 24-bit field of its first word; other entries use r_address
// as stored.
int32_t rel_address(const relocation_info& r)
{
    if (reloc_scattered(r))
        return static_cast<int32_t>(sreloc_address(r));
    return r.r_address;
}

} // namespace

int rel_compare(const void* a, const void* b)
{
    const int32_t x = rel_address(*static_cast<const relocation_info*>(a));
    const int32_t y = rel_address(*static_cast<const relocation_info*>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

int rel_bsearch(const void* key, const void* entry)
{
    const uint32_t k = *static_cast<const uint32_t*>(key);
    const relocation_info& r = *static_cast<const relocation_info*>(entry);
    // The key is compared as unsigned 32-bit against each entry's address.
    const uint32_t a = reloc_scattered(r) ? sreloc_address(r) : static_cast<uint32_t>(r.r_address);
    return k < a ? -1 : k > a ? 1 : 0;
}

namespace {

// Binary search over symbols sorted ascending by n_value, as sym_compare orders them. With
// duplicate values it returns whichever match the halving reaches first, and null when none
// matches or `n` is 0.
const sorted_symbol* find_sorted(uint64_t value, const sorted_symbol* sorted, uint32_t n)
{
    uint32_t lo = 0;
    uint32_t hi = n;
    while (lo < hi) {
        // The midpoint is computed without lo + hi, so the sum cannot overflow.
        const uint32_t mid = lo + (hi - lo) / 2;
        if (sorted[mid].n_value == value)
            return &sorted[mid];
        if (sorted[mid].n_value < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

} // namespace

void print_label(uint64_t addr, int colon_and_newline, const sorted_symbol* sorted_symbols,
                 uint32_t nsorted_symbols)
{
    const sorted_symbol* s = find_sorted(addr, sorted_symbols, nsorted_symbols);
    if (s == nullptr)
        return;
    printf("%s", s->name);
    // Only the value 1 adds the colon and newline; any other value prints the bare name.
    if (colon_and_newline == 1)
        printf(":\n");
}

const char* guess_symbol(uint64_t value, const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols,
                         int verbose)
{
    // When not verbose this returns null without searching, so callers fall back to printing
    // numbers.
    if (!verbose)
        return nullptr;
    const sorted_symbol* s = find_sorted(value, sorted_symbols, nsorted_symbols);
    return s != nullptr ? s->name : nullptr;
}

const char* guess_indirect_symbol(uint64_t value, uint32_t ncmds, uint32_t sizeofcmds,
                                  const load_commands_view& lc, byte_sex object_byte_sex,
                                  const uint32_t* indirect_symbols, uint32_t nindirect_symbols,
                                  const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols,
                                  const char* strings, uint64_t strings_size)
{
    if (ncmds == 0)
        return nullptr;
    // `decided` records that a section holding `value` was found, and `have_index` that it gives a
    // usable index. The first section containing the address settles the result either way.
    bool decided = false;
    bool have_index = false;
    bool is64 = false;
    uint64_t index = 0;
    walk_load_commands(lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_QUIET,
                       [&](uint32_t, uint64_t off, const load_command& l) {
                           if (!is_segment_command(l.cmd))
                               return true;
                           const segment_info sg = read_segment(lc, off, l.cmd, object_byte_sex);
                           for (uint32_t j = 0; j < sg.nsects; ++j) {
                               section_info s;
                               if (section_past_file(lc, off, l.cmd, j)
                                   || !read_section(lc, off, l.cmd, j, object_byte_sex, &s))
                                   break;
                               const uint32_t type = s.flags & SECTION_TYPE;
                               if (type != S_NON_LAZY_SYMBOL_POINTERS && type != S_LAZY_SYMBOL_POINTERS
                                   && type != S_SYMBOL_STUBS)
                                   continue;
                               // For 32-bit segments the address and size are taken as 32-bit
                               // values.
                               const uint64_t addr = l.cmd == LC_SEGMENT ? uint32_t(s.addr) : s.addr;
                               const uint64_t size = l.cmd == LC_SEGMENT ? uint32_t(s.size) : s.size;
                               // The test is written as a difference so that addr + size cannot
                               // wrap.
                               if (value < addr || value - addr >= size)
                                   continue;
                               decided = true;
                               is64 = l.cmd == LC_SEGMENT_64;
                               // A stub section steps by its stub size in reserved2, and a pointer
                               // section by the pointer width. Example: 32-bit pointers at addr
                               // 0x1000 with reserved1 10, value 0x1010 gives 0x10 / 4 + 10 =
                               // indirect index 14.
                               uint64_t stride = type == S_SYMBOL_STUBS ? s.reserved2 : is64 ? 8 : 4;
                               // A stub size of 0 names no entry.
                               if (stride != 0) {
                                   have_index = true;
                                   index = (value - addr) / stride + s.reserved1;
                               }
                               return false;
                           }
                           return true;
                       });
    if (!decided || !have_index)
        return nullptr;
    // The symbol array for the section's width and the strings both have to be present to turn the
    // index into a name.
    if ((is64 ? symbols64 == nullptr : symbols == nullptr) || strings == nullptr)
        return nullptr;
    if (index >= nindirect_symbols)
        return nullptr;
    const uint32_t sym = indirect_symbols[index];
    if (sym >= nsymbols)
        return nullptr;
    const uint32_t strx = is64 ? symbols64[sym].n_strx : symbols[sym].n_strx;
    // An out-of-range string index yields null through string_at.
    return string_at(strings, strings_size, strx);
}

bool print_symbol(uint32_t value, uint32_t r_address, uint32_t dot_value, const relocation_info* relocs,
                  uint32_t nrelocs, const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols,
                  const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols, const char* strings,
                  uint64_t strings_size, int verbose)
{
    if (!verbose)
        return false;
    // Sign-extends a 32-bit value to 64 bits before the sorted-symbol lookup. Example: 0xfffffff0
    // becomes 0xfffffffffffffff0.
    auto widened = [](uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); };
    for (uint32_t i = 0; i < nrelocs; ++i) {
        const relocation_info& r = relocs[i];
        const unsigned long index = i;
        if (reloc_scattered(r)) {
            const uint32_t type = sreloc_type(r);
            // A PAIR reached on its own, not straight after the entry it belongs to, is reported
            // and skipped.
            if (type == GENERIC_RELOC_PAIR) {
                fprintf(stderr, "Stray GENERIC_RELOC_PAIR relocation entry %lu\n", index);
                continue;
            }
            if (type == GENERIC_RELOC_SECTDIFF || type == GENERIC_RELOC_LOCAL_SECTDIFF) {
                // The pair is read only when it is there.
                if (i + 1 >= nrelocs) {
                    fprintf(stderr, "No GENERIC_RELOC_PAIR relocation entry after entry %lu\n", index);
                    break;
                }
                const relocation_info& pair = relocs[i + 1];
                // The pair's first word has to match a fixed bit pattern under the mask. Otherwise
                // it is not treated as a pair and is examined as an ordinary entry on the next
                // pass.
                if ((static_cast<uint32_t>(pair.r_address) & 0x8f000000) != 0x81000000) {
                    fprintf(stderr, "No GENERIC_RELOC_PAIR relocation entry after entry %lu\n", index);
                    continue;
                }
                // Prints first - second, plus any remainder. Example: rv 0x100, pv 0x80, value
                // 0x90 gives value + pv = 0x110, not rv, so "+0x10" follows.
                if (sreloc_address(r) == r_address) {
                    const uint32_t rv = sreloc_value(r);
                    const uint32_t pv = sreloc_value(pair);
                    const char* first = guess_symbol(widened(rv), sorted_symbols, nsorted_symbols, verbose);
                    const char* second = guess_symbol(widened(pv), sorted_symbols, nsorted_symbols, verbose);
                    if (first != nullptr)
                        printf("%s", first);
                    else
                        printf("0x%x", rv);
                    if (second != nullptr)
                        printf("-%s", second);
                    else if (pv == dot_value)
                        printf("-.");
                    else
                        printf("-0x%x", pv);
                    if (value + pv != rv)
                        printf("+0x%x", value + pv - rv);
                    return true;
                }
                // A difference entry at another address skips its pair as well, so the pair is not
                // read as an entry of its own.
                ++i; // the pair
                continue;
            }
            if (type == GENERIC_RELOC_VANILLA) {
                if (sreloc_address(r) == r_address) {
                    const char* name = guess_symbol(widened(sreloc_value(r)), sorted_symbols, nsorted_symbols,
                                                    verbose);
                    if (name != nullptr) {
                        // The offset is printed even when it is 0, as "+0x0".
                        printf("%s+0x%x", name, value - sreloc_value(r));
                        return true;
                    }
                }
                continue;
            }
            fprintf(stderr, "Unknown relocation r_type for entry %lu\n", index);
            continue;
        }
        // Plain entries are matched on r_address taken as unsigned.
        if (static_cast<uint32_t>(r.r_address) != r_address)
            continue;
        // A non-external entry at this address ends the scan, and the operand falls through to the
        // sorted-symbol lookup below.
        if (!reloc_extern(r))
            break;
        const uint32_t sym = reloc_symbolnum(r);
        if (sym >= nsymbols)
            return false;
        uint32_t strx;
        // The 32-bit table takes precedence when both are given.
        if (symbols != nullptr)
            strx = symbols[sym].n_strx;
        else if (symbols64 != nullptr)
            strx = symbols64[sym].n_strx;
        else
            return false;
        // String index 0 counts as no name, as does one outside the table or a missing table.
        if (strx == 0 || strx >= strings_size || strings == nullptr)
            return false;
        if (value != 0)
            printf("%s+0x%x", strings + strx, value);
        else
            printf("%s", strings + strx);
        return true;
    }
    // Here `value` is zero-extended to 64 bits, not sign-extended as in the scattered cases.
    const char* name = guess_symbol(value, sorted_symbols, nsorted_symbols, verbose);
    if (name == nullptr)
        return false;
    printf("%s", name);
    return true;
}

bool reloc_has_pair(int32_t cputype, uint32_t r_type, bool* reported)
{
    // Each listed cputype has its own set of relocation types that take a pair entry, and one
    // listed cputype answers false for every type.
    switch (cputype) {
    case 6:
    case 7:
        return r_type == 2 || r_type == 4;
    case 11:
        return r_type == 2 || r_type == 3 || r_type == 4 || r_type == 6 || r_type == 7 || r_type == 8
               || r_type == 9;
    case 13:
        return r_type == 4 || r_type == 5 || r_type == 6;
    case 14:
        return r_type == 2 || r_type == 3 || r_type == 6 || r_type == 7 || r_type == 8;
    case 15:
        return r_type == 2 || r_type == 11 || r_type == 13;
    case 18:
    case 255:
    case 0x01000012:
        return r_type == 4 || r_type == 5 || r_type == 6 || r_type == 7 || r_type == 8 || r_type == 10
               || r_type == 11 || r_type == 12 || r_type == 13 || r_type == 14 || r_type == 15;
    case 0x01000007:
        return false;
    default:
        // The library lives in a daemon: report and go on.
        if (reported != nullptr) {
            // Without `reported`, each call with an unknown cputype reports again; with it, only
            // the first call reports.
            if (*reported)
                return false;
            *reported = true;
        }
        error("internal error: reloc_has_pair() called with unknown cputype (%u)", static_cast<unsigned>(cputype));
        return false;
    }
}

} // namespace macho
