// The display dispatch: after the scanner has normalised an object's header
// and listed its load commands, runs the display steps whose options are
// set, in their fixed order, on tables and sections read from the object by
// range.
#include "print/display.h"

#include "disasm/disasm.h"
#include "libstuff/arch.h"
#include "libstuff/errors.h"
#include "libstuff/options.h"
#include "print/objc.h"
#include "print/printers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace macho {

namespace {

// The byte order of the machine running the reader. Any object whose byte_sex differs from it has
// its fields swapped before they are read.
byte_sex host()
{
    return get_host_byte_sex();
}

// True when the section's attributes mark it as holding only instructions or some instructions.
// This is what sends a -s section to disassembly instead of to a plain dump.
bool has_instructions(uint32_t flags)
{
    return (flags & (S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS)) != 0;
}

// One of the dynamic symbol table's tables, located by the bounds rule: an
// offset past the object is reported and leaves it empty; a table running
// past the object (or past 32 bits) is reported and cut to the whole entries
// that fit. The copy is a new block in file order; `*count` is updated.
char* locate_table(const object_bytes& object, uint32_t off, uint32_t* count, uint64_t entry, const char* off_msg,
                   const char* size_msg)
{
    // An offset equal to the object's size is already one past its last byte, so it counts as out
    // of range too.
    if (off >= object.size) {
        printf("%s\n", off_msg);
        *count = 0;
        return nullptr;
    }
    // The end is worked out in 64 bits so that count times entry size cannot wrap. For example,
    // off 0x100 with count 0x10000000 and entry 52 gives an end near 13 GiB, which the test below
    // catches.
    const uint64_t end = uint64_t(off) + uint64_t(*count) * entry;
    if (end > UINT32_MAX || end > object.size) {
        // The count drops to the whole entries that fit after off. For example, size 1000, off 900
        // and entry 12 give (1000-900)/12 = 8 entries, and the last 4 bytes are not copied.
        printf("%s\n", size_msg);
        *count = static_cast<uint32_t>((object.size - off) / entry);
    }
    // The length uses the count as it stands after any cut, so the copy stays inside the object. A
    // table with count 0 asks object_copy for zero bytes.
    return object_copy(object, off, uint64_t(*count) * entry);
}

// The table of defined symbols sorted by address that labels use.
sorted_symbol* build_sorted_symbols(const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols,
                                    const char* strings, uint64_t strings_size, uint32_t* nsorted)
{
    *nsorted = 0;
    // With no symbols the caller gets null and *nsorted stays 0.
    if (nsymbols == 0)
        return nullptr;
    // Room is made for every symbol, but the filters below may keep fewer. Only the first *nsorted
    // entries are set.
    sorted_symbol* sorted = static_cast<sorted_symbol*>(allocate(sizeof(sorted_symbol) * nsymbols));
    uint32_t n = 0;
    for (uint32_t i = 0; i < nsymbols; ++i) {
        uint32_t strx;
        uint8_t type;
        uint64_t value;
        // Only one array is read: the 32-bit one whenever it is non-null, otherwise the 64-bit
        // one.
        if (symbols != nullptr) {
            strx = symbols[i].n_strx;
            type = symbols[i].n_type;
            value = symbols[i].n_value;
        } else {
            strx = symbols64[i].n_strx;
            type = symbols64[i].n_type;
            value = symbols64[i].n_value;
        }
        // A string index of 0 gives no name. That case, and any index for which string_at yields
        // null, gets the placeholder name, which is kept if the symbol passes the filters below.
        const char* name = strx != 0 ? string_at(strings, strings_size, strx) : nullptr;
        if (name == nullptr)
            name = "symbol with bad string index";
        // Debugging (stab) entries are never used as labels.
        if ((type & N_STAB) != 0)
            continue;
        // Only symbols defined in a section or absolute are kept; every other kind is skipped.
        const uint8_t kind = type & N_TYPE;
        if (kind != N_SECT && kind != N_ABS)
            continue;
        const size_t len = strlen(name);
        // Names of more than two characters ending in ".o" are dropped, so "foo.o" goes but a bare
        // ".o" stays.
        if (len > 2 && name[len - 2] == '.' && name[len - 1] == 'o')
            continue;
        if (strcmp(name, "gcc_compiled.") == 0)
            continue;
        // Absolute symbols at value 0 whose names start with a dot are dropped; the same name
        // defined in a section is kept.
        if (kind == N_ABS && value == 0 && name[0] == '.')
            continue;
        // The entry points into the string table (or at the placeholder literal). The strings
        // block must therefore stay allocated as long as the sorted array is used.
        sorted[n].name = name;
        sorted[n].n_value = value;
        ++n;
    }
    // qsort is skipped when nothing passed, but the block is still returned and the caller must
    // free it.
    if (n != 0)
        qsort(sorted, n, sizeof *sorted, sym_compare);
    *nsorted = n;
    return sorted;
}

// One object's symbol and string tables. Everything starts null or zero, so steps that run without
// the tables loaded get empty ones. display_object frees all three blocks at its end.
struct symtab {
    nlist* symbols = nullptr;
    nlist_64* symbols64 = nullptr;
    uint32_t nsymbols = 0;
    char* strings = nullptr;
    // The bound given to string_at when a symbol's n_strx is turned into a name.
    uint64_t strings_size = 0;
};

// Everything the code-section step needs besides the section.
struct code_context {
    // Points at display_object's view, which must outlive every disassembly call.
    const load_commands_view* lc;
    uint32_t ncmds;
    uint32_t sizeofcmds;
    int32_t cputype;
    byte_sex object_byte_sex;
    // Points at display_object's local symtab; its arrays are handed on to the disassemblers
    // unchanged.
    const symtab* st;
    const sorted_symbol* sorted;
    uint32_t nsorted;
    // Null with a count of 0 unless -I, or -t with vflag, loaded the indirect symbol table.
    const uint32_t* indirect;
    uint32_t nindirect;
    // Set from filetype != MH_OBJECT when display_object builds the context.
    bool image; // linked (not MH_OBJECT): address operands may be named without an entry
};

// One instruction through the cputype's disassembler: its length, or -1
// for an unknown cputype (after its note).
int64_t disassemble_one(const code_context& c, const char* p, uint64_t left, uint64_t addr, uint64_t sect_addr,
                         const relocation_info* relocs, uint32_t nrelocs, const reloc_lookup& keyed)
{
    // The symbols come from the shared symtab, the labels from the sorted array in the context.
    const symtab& s = *c.st;
    // Each cputype gets its own disassembler and argument list. The two x86 cases take the keyed
    // lookup; the others take the raw relocation array and its count.
    switch (c.cputype) {
    case 7:
        // This case passes only the 32-bit symbol array, and the next passes only the 64-bit one.
        return i386_disassemble(p, left, addr, sect_addr, c.object_byte_sex, keyed, s.symbols, nullptr,
                                s.nsymbols, c.sorted, c.nsorted, s.strings, s.strings_size, c.indirect, c.nindirect,
                                c.cputype, *c.lc, c.ncmds, c.sizeofcmds, Vflag, c.image);
    case 0x01000007:
        return i386_disassemble(p, left, addr, sect_addr, c.object_byte_sex, keyed, nullptr, s.symbols64,
                                s.nsymbols, c.sorted, c.nsorted, s.strings, s.strings_size, c.indirect, c.nindirect,
                                c.cputype, *c.lc, c.ncmds, c.sizeofcmds, Vflag, c.image);
    // These three cputypes share one disassembler, which is given both symbol arrays.
    case 18:
    case 255:
    case 0x01000012:
        return ppc_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols, s.symbols64,
                               s.nsymbols, c.sorted, c.nsorted, s.strings, s.strings_size, c.indirect, c.nindirect,
                               *c.lc, c.ncmds, c.sizeofcmds, Vflag);
    case 6:
        return m68k_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols, s.nsymbols,
                                c.sorted, c.nsorted, s.strings, s.strings_size, c.indirect, c.nindirect, *c.lc,
                                c.ncmds, c.sizeofcmds, Vflag);
    case 14:
        return sparc_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols,
                                 s.nsymbols, c.sorted, c.nsorted, s.strings, s.strings_size, c.indirect,
                                 c.nindirect, *c.lc, c.ncmds, c.sizeofcmds, Vflag);
    // The last three disassemblers get neither the indirect symbol table nor the load commands.
    case 15:
        return i860_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols, s.nsymbols,
                                c.sorted, c.nsorted, s.strings, s.strings_size, Vflag);
    case 13:
        return m88k_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols, s.nsymbols,
                                c.sorted, c.nsorted, s.strings, s.strings_size, Vflag);
    case 11:
        return hppa_disassemble(p, left, addr, sect_addr, c.object_byte_sex, relocs, nrelocs, s.symbols, s.nsymbols,
                                c.sorted, c.nsorted, s.strings, s.strings_size, Vflag);
    default:
        // The -1 makes code_section stop at once, so the note is printed a single time per
        // section.
        printf("Can't disassemble unknown cputype %d\n", c.cputype);
        return -1;
    }
}

// A 32- or 16-bit word of `contents` at `off` in host order; the bytes past
// `size` read as zeros.
uint32_t word_at(const char* contents, uint64_t size, uint64_t off, unsigned width, bool swapped)
{
    // The buffer starts as zeros so that a word cut off by the section's end reads its missing
    // bytes as 0. For example, a 16-bit word at off 9 of a 10-byte section takes byte 9 and then
    // 0.
    unsigned char b[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < width && off + k < size; ++k)
        b[k] = static_cast<unsigned char>(contents[off + k]);
    if (width == 2) {
        uint16_t v;
        // memcpy from the byte buffer avoids an unaligned read from contents.
        memcpy(&v, b, 2);
        return swapped ? SWAP_SHORT(v) : v;
    }
    uint32_t v;
    memcpy(&v, b, 4);
    return swapped ? SWAP_INT(v) : v;
}

// The code section without vflag: 16 bytes a line.
void dump_code(int32_t cputype, byte_sex object_byte_sex, const char* contents, uint64_t size, uint64_t addr)
{
    // Words are swapped only when the object's byte order differs from the host's, so each value
    // prints as the object means it.
    const bool swapped = object_byte_sex != host();
    const bool is64 = (cputype & CPU_ARCH_ABI64) != 0;
    for (uint64_t off = 0; off < size; off += 16, addr += 16) {
        // 64-bit images live above 4 GiB: their addresses keep every digit.
        if (is64)
            printf("%016llx ", static_cast<unsigned long long>(addr));
        else
            printf("%08x ", static_cast<uint32_t>(addr));
        // The last line may be short: a 20-byte section prints a 16-byte line and then a 4-byte
        // line.
        const uint64_t line = size - off < 16 ? size - off : 16;
        // The x86 cputypes dump single bytes in file order, cputype 6 dumps 16-bit words, and
        // every other cputype dumps 32-bit words, each word in host order.
        if (cputype == 7 || cputype == 0x01000007) {
            for (uint64_t k = 0; k < line; ++k)
                printf("%02x ", static_cast<unsigned char>(contents[off + k]));
        } else if (cputype == 6) {
            for (uint64_t k = 0; k < line; k += 2)
                printf("%04x ", word_at(contents, size, off + k, 2, swapped));
        } else {
            // A short line still prints whole words, padded by word_at's zeros. For example, 6
            // bytes left print two words, the second with two zero bytes.
            for (uint64_t k = 0; k < line; k += 4)
                printf("%08x ", word_at(contents, size, off + k, 4, swapped));
        }
        printf("\n");
    }
}

void code_section(const code_context& c, const char* contents, uint64_t size, uint64_t addr,
                  relocation_info* relocs, uint32_t nrelocs, const char* seg, const char* sect)
{
    // -X drops the header line entirely, and -t uses the short form of it.
    if (!Xflag) {
        if (tflag)
            printf("(%s,%s) section\n", seg, sect);
        else
            printf("Contents of (%.16s,%.16s) section\n", seg, sect);
    }
    // A section with no bytes in the file (zero-fill) has nothing to show.
    if (contents == nullptr)
        size = 0;
    // Disassembly happens only when vflag is exactly 1 and the dump only when it is 0. Any other
    // value prints just the header.
    if (vflag == 1) {
        uint64_t offset = 0;
        // -p starts the disassembly at the named symbol instead of at the section's start. The
        // search takes the first exact match in the sorted table.
        if (pflag != nullptr) {
            const sorted_symbol* start = nullptr;
            for (uint32_t i = 0; i < c.nsorted && start == nullptr; ++i)
                if (strcmp(c.sorted[i].name, pflag) == 0)
                    start = &c.sorted[i];
            if (start == nullptr) {
                printf("Can't find -p symbol: %s\n", pflag);
                return;
            }
            // The symbol must lie in [addr, addr+size). Subtracting first keeps addr+size from
            // overflowing. For example, with addr 0x1000 and size 0x200, 0x11ff is inside and
            // 0x1200 is not. A zero-fill section (size 0) rejects every symbol.
            if (start->n_value < addr || start->n_value - addr >= size) {
                printf("-p symbol: %s not in text section\n", pflag);
                return;
            }
            offset = start->n_value - addr;
        }
        // The keyed lookup is built only for the two x86 cputypes; every other cputype gets an
        // empty one and uses the raw array.
        const bool is64 = (c.cputype & CPU_ARCH_ABI64) != 0;
        // The x86 disassembler looks its operands' entries up by address.
        const reloc_lookup keyed = c.cputype == 7 || c.cputype == 0x01000007 ? reloc_lookup(relocs, nrelocs, is64)
                                                                            : reloc_lookup();
        // cur is the address of the byte at offset and moves with it, so cur - addr == offset
        // holds throughout the loop.
        uint64_t cur = addr + offset;
        while (offset < size) {
            // print_label is given each instruction's address and the sorted table before the
            // address column is printed.
            print_label(cur, 1, c.sorted, c.nsorted);
            if (Xflag)
                printf("\t");
            else if (is64)
                printf("%016llx\t", static_cast<unsigned long long>(cur));
            else
                printf("%08x\t", static_cast<uint32_t>(cur));
            // The bytes left let the disassembler stop at the section's end instead of reading
            // past it.
            const uint64_t left = size - offset;
            int64_t len = disassemble_one(c, contents + offset, left, cur, addr, relocs, nrelocs, keyed);
            if (len < 0)
                return;
            // A disassembler that used nothing would never get past here.
            if (len == 0)
                len = 1;
            // Both cursors move by the same length, which keeps cur matched to offset.
            offset += len;
            cur += len;
        }
    } else if (!vflag) {
        // The plain dump always starts at the section's start; -p has no effect here.
        dump_code(c.cputype, c.object_byte_sex, contents, size, addr);
    }
}

// The argument strings at the top of a core file's stack segment.
void print_argstrings(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, uint32_t magic,
                      int32_t cputype, int32_t cpusubtype, byte_sex object_byte_sex, const object_bytes& object)
{
    // For MH_MAGIC_64 files the ABI bit is added to the cputype, so the stack address is looked up
    // for the 64-bit form of the cputype.
    arch_flag flag{nullptr, cputype, cpusubtype};
    if (magic == MH_MAGIC_64)
        flag.cputype |= CPU_ARCH_ABI64;
    const uint64_t stack = get_stack_addr_from_flag(&flag);
    // 0 stands for an unknown stack address; the note shows the cputype as stored in the header.
    if (stack == 0) {
        printf("Don't know the value of USRSTACK for unknown cputype (%d)\n", cputype);
        return;
    }
    const bool wide = magic == MH_MAGIC_64;
    printf("Argument strings on the stack at: ");
    if (wide)
        printf("%016llx\n", static_cast<unsigned long long>(stack));
    else
        printf("%08x\n", static_cast<uint32_t>(stack));
    const bool swapped = object_byte_sex != host();
    // The byte offset of the current load command within the commands.
    uint64_t cur = 0;
    for (uint32_t i = 0; i < ncmds; ++i) {
        const unsigned long index = i;
        load_command l;
        lc.read(cur, &l, sizeof l);
        // Only the command header is swapped here, enough to read cmd and cmdsize; read_segment is
        // given the object's byte order for the rest.
        if (swapped)
            swap_load_command(&l, host());
        // These checks only print a note; the walk goes on regardless.
        if (l.cmdsize % (wide ? 8 : 4) != 0)
            printf("load command %lu size not a multiple of %d\n", index, wide ? 8 : 4);
        if (cur + l.cmdsize > sizeofcmds)
            printf("load command %lu extends past end of load commands\n", index);
        if (is_segment_command(l.cmd)) {
            const segment_info sg = read_segment(lc, cur, l.cmd, object_byte_sex);
            // The segment's file range must lie within the object. It is written as filesize <=
            // size - fileoff so the sum cannot overflow. A segment outside the object is skipped
            // without a note.
            const bool inside = sg.fileoff <= object.size && sg.filesize <= object.size - sg.fileoff;
            // For cputype 11 the wanted segment starts at the stack address and holds pointer
            // lists after 8 bytes. For every other cputype the segment that ends at the stack
            // address is searched for strings.
            if (inside && cputype == 11) {
                if (sg.vmaddr == stack && sg.filesize > 8) {
                    char* data = object_copy(object, sg.fileoff, sg.filesize);
                    uint64_t at = 8;
                    // The argument pointers, then after their zero word the
                    // environment pointers.
                    for (int list = 0; list < 2; ++list) {
                        // A list ends at a zero word, at a pointer outside the segment's VM range,
                        // or at the end of the file data. The second list resumes right after the
                        // word that ended the first.
                        while (at + 4 <= sg.filesize) {
                            uint32_t ptr;
                            memcpy(&ptr, data + at, 4);
                            if (swapped)
                                ptr = SWAP_INT(ptr);
                            at += 4;
                            if (ptr == 0 || ptr < sg.vmaddr || ptr - sg.vmaddr >= sg.vmsize)
                                break;
                            // The pointer becomes an offset into the copied bytes. Its string
                            // prints up to its NUL or to the end of the file data, which can end
                            // before vmsize.
                            uint64_t s = ptr - sg.vmaddr;
                            printf("\t");
                            for (; s < sg.filesize && data[s] != '\0'; ++s)
                                putchar(data[s]);
                            printf("\n");
                        }
                    }
                    free(data);
                }
            } else if (inside) {
                // A 32-bit segment also needs the stack address to fit in 32 bits. For example,
                // vmaddr 0xbfff0000 plus vmsize 0x10000 makes 0xc0000000, which matches a stack of
                // 0xc0000000.
                const bool match = l.cmd == LC_SEGMENT ? (sg.vmaddr + sg.vmsize == stack && stack >> 32 == 0)
                                                       : sg.vmaddr + sg.vmsize == stack;
                if (match) {
                    // w is the pointer width of the segment, 8 for 64-bit segments and 4
                    // otherwise.
                    const uint64_t w = l.cmd == LC_SEGMENT_64 ? 8 : 4;
                    char* data = object_copy(object, sg.fileoff, sg.filesize);
                    const uint64_t n = sg.filesize;
                    // The last word of the segment is left out, then trailing NULs are stripped,
                    // so e ends just past the last string's final character. A segment of w bytes
                    // or less gives e = 0 and prints nothing.
                    uint64_t e = n > w ? n - w : 0;
                    while (e > 0 && data[e - 1] == '\0')
                        --e;
                    // Back to the nearest run of w zero bytes, never before
                    // the segment's first byte.
                    uint64_t start = 0;
                    // Scans down from e for w zero bytes in a row ending at j; the strings start
                    // right after that run. If no such run exists, start stays 0 and printing
                    // begins at the segment's first byte.
                    for (uint64_t j = e; j >= w; --j) {
                        bool zeros = true;
                        for (uint64_t k = j - w; k < j && zeros; ++k)
                            zeros = data[k] == '\0';
                        if (zeros) {
                            start = j;
                            break;
                        }
                    }
                    // The strings are split at each NUL, so adjacent NULs print empty lines.
                    // Stopping at e keeps the stripped trailing NULs from printing.
                    for (uint64_t p = start; p < e;) {
                        printf("\t");
                        for (; p < e && data[p] != '\0'; ++p)
                            putchar(data[p]);
                        printf("\n");
                        ++p;
                    }
                    free(data);
                    // Only the first matching segment is printed, and the rest of the commands are
                    // not read.
                    return;
                }
            }
        }
        // A zero cmdsize would leave cur where it is and read the same command on every pass.
        if (l.cmdsize == 0) {
            printf("load command %lu size zero (can't advance to other load commands)\n", index);
            return;
        }
        cur += l.cmdsize;
        // The walk stops once cur is past the commands. A command that overran was still read
        // before this check.
        if (cur > sizeofcmds)
            return;
    }
}

} // namespace

void display_object(ofile* ofile, const char* arch_name, const load_commands_view& lc)
{
    (void)arch_name;
    // -s takes effect only when both the segment and the section names are given.
    const bool want_section = segname != nullptr && sectname != nullptr;
    // With none of these display options set there is nothing to print, and no table is read.
    if (!want_section && !Rflag && !Mflag && !Tflag && !rflag && !Iflag && !Hflag && !tflag && !iflag && !dflag
        && !oflag && !cflag)
        return;

    uint32_t magic, ncmds, sizeofcmds, filetype;
    int32_t cputype, cpusubtype;
    // The 32-bit header is used when present, otherwise the 64-bit one. With neither there is
    // nothing to display.
    if (ofile->mh != nullptr) {
        magic = ofile->mh->magic;
        ncmds = ofile->mh->ncmds;
        sizeofcmds = ofile->mh->sizeofcmds;
        filetype = ofile->mh->filetype;
        cputype = ofile->mh->cputype;
        cpusubtype = ofile->mh->cpusubtype;
    } else if (ofile->mh64 != nullptr) {
        magic = ofile->mh64->magic;
        ncmds = ofile->mh64->ncmds;
        sizeofcmds = ofile->mh64->sizeofcmds;
        filetype = ofile->mh64->filetype;
        cputype = ofile->mh64->cputype;
        cpusubtype = ofile->mh64->cpusubtype;
    } else {
        return;
    }
    // The width of every table chosen below follows which header is set, not the cputype.
    const bool is64_object = ofile->mh64 != nullptr;
    const byte_sex sex = ofile->object_byte_sex;
    const bool swapped = sex != host();
    object_bytes object{&ofile->reader, ofile->object_offset, ofile->object_size};
    // The object is cut to what the file holds. For example, a file of 0x5000 bytes with the
    // object at 0x4000 claiming 0x2000 is cut to 0x1000.
    const uint64_t to_end = ofile->file_size - ofile->object_offset;
    if (object.size > to_end)
        object.size = to_end;

    // The section named with -s, looked up once for the steps below.
    char* sect = nullptr;
    uint64_t sect_size = 0, sect_addr = 0;
    relocation_info* sect_relocs = nullptr;
    uint32_t sect_nrelocs = 0, sect_flags = 0;
    // Loaded once here: the section bytes feed code_section, and the flags decide which steps run
    // and which tables are loaded.
    if (want_section) {
        get_sect_info(segname, sectname, lc, ncmds, sizeofcmds, filetype, sex, object, &sect, &sect_size,
                      &sect_addr, &sect_relocs, &sect_nrelocs, &sect_flags);
        const uint32_t type = sect_flags & SECTION_TYPE;
        // In a dylib stub file, pointer and stub sections get size 0. This size only reaches
        // code_section, because the non-instruction path below reads the section again.
        if (filetype == MH_DYLIB_STUB
            && (type == S_NON_LAZY_SYMBOL_POINTERS || type == S_LAZY_SYMBOL_POINTERS || type == S_SYMBOL_STUBS))
            sect_size = 0;
    }
    // Without -s the flags stay 0, so none of the type tests below match.
    const uint32_t sect_type = sect_flags & SECTION_TYPE;

    // The symbol and string tables.
    symtab st;
    // -o follows an object file's pointers through the symbols its
    // relocation entries name, verbose or not.
    const bool want_symbols =
        Rflag || Mflag || oflag
        || (vflag
            && (rflag || Tflag || Mflag || Rflag || Iflag || Hflag || tflag || iflag || oflag
                || sect_type == S_LITERAL_POINTERS || sect_type == S_MOD_INIT_FUNC_POINTERS
                || sect_type == S_MOD_TERM_FUNC_POINTERS || has_instructions(sect_flags) || segname != nullptr));
    // When the tables are not wanted, the later steps get null arrays and zero counts.
    if (want_symbols)
        get_symbol_table_info(lc, ncmds, sizeofcmds, cputype, sex, object, &st.symbols, &st.symbols64, &st.nsymbols,
                              &st.strings, &st.strings_size);

    // The defined symbols sorted by address, for labels.
    sorted_symbol* sorted = nullptr;
    uint32_t nsorted = 0;
    // Labels are sorted only for verbose steps that print addresses. Otherwise sorted stays null
    // and nsorted 0.
    if (vflag
        && (tflag || iflag || oflag
            || ((sect_type == S_MOD_INIT_FUNC_POINTERS || sect_type == S_MOD_TERM_FUNC_POINTERS) && Vflag)
            || has_instructions(sect_flags)))
        sorted = build_sorted_symbols(st.symbols, st.symbols64, st.nsymbols, st.strings, st.strings_size, &nsorted);

    // The dynamic symbol table's tables.
    dysymtab_command dyst;
    // Zeroed so that every count in it reads 0 when get_dyst finds no command.
    memset(&dyst, 0, sizeof dyst);
    bool have_dyst = false;
    // -o needs the dysymtab only for 64-bit objects, for the relocation entries that print_objc2
    // is given.
    if (Mflag || Tflag || Rflag || Iflag || (tflag && vflag) || (oflag && is64_object))
        have_dyst = get_dyst(lc, ncmds, sizeofcmds, sex, &dyst);

    dylib_module* mods = nullptr;
    dylib_module_64* mods64 = nullptr;
    uint32_t nmodtab = 0;
    // The module table is shared by -M, -T and -R. Only one of mods and mods64 is set, to match
    // the header's width.
    if ((Mflag || Tflag || Rflag) && have_dyst) {
        nmodtab = dyst.nmodtab;
        if (is64_object) {
            mods64 = reinterpret_cast<dylib_module_64*>(
                locate_table(object, dyst.modtaboff, &nmodtab, sizeof(dylib_module_64),
                             "module table offset is past end of file", "module table extends past end of file"));
            // Swapping runs after the copy and over the count as it stands after any cut.
            if (swapped)
                swap_dylib_module_64(mods64, nmodtab, host());
        } else {
            mods = reinterpret_cast<dylib_module*>(
                locate_table(object, dyst.modtaboff, &nmodtab, sizeof(dylib_module),
                             "module table offset is past end of file", "module table extends past end of file"));
            if (swapped)
                swap_dylib_module(mods, nmodtab, host());
        }
    }
    if (Tflag) {
        // Without a dysymtab, print_toc still runs, with no entries.
        uint32_t ntocs = have_dyst ? dyst.ntoc : 0;
        dylib_table_of_contents* tocs = nullptr;
        if (have_dyst) {
            tocs = reinterpret_cast<dylib_table_of_contents*>(
                locate_table(object, dyst.tocoff, &ntocs, sizeof(dylib_table_of_contents),
                             "table of contents offset is past end of file",
                             "table of contents extends past end of file"));
            if (swapped)
                swap_dylib_table_of_contents(tocs, ntocs, host());
        }
        print_toc(lc, ncmds, sizeofcmds, sex, object, tocs, ntocs, mods, mods64, nmodtab, st.symbols, st.symbols64,
                  st.nsymbols, st.strings, st.strings_size, vflag);
        free(tocs);
    }
    if (Mflag) {
        // The 32-bit printer runs when mods is set. Otherwise the 64-bit printer runs, and it gets
        // a null table when no module table was loaded at all.
        if (mods != nullptr)
            print_module_table(mods, nmodtab, st.strings, st.strings_size, vflag);
        else
            print_module_table_64(mods64, nmodtab, st.strings, st.strings_size, vflag);
    }
    if (Rflag) {
        // Like the table of contents, -R prints even with no dysymtab, with zero references.
        uint32_t nrefs = have_dyst ? dyst.nextrefsyms : 0;
        dylib_reference* refs = nullptr;
        if (have_dyst) {
            refs = reinterpret_cast<dylib_reference*>(locate_table(object, dyst.extrefsymoff, &nrefs,
                                                                   sizeof(dylib_reference),
                                                                   "reference table offset is past end of file",
                                                                   "reference table extends past end of file"));
            if (swapped)
                swap_dylib_reference(refs, nrefs, host());
        }
        print_refs(refs, nrefs, mods, mods64, nmodtab, st.symbols, st.symbols64, st.nsymbols, st.strings,
                   st.strings_size, vflag);
        free(refs);
    }
    uint32_t* indirect = nullptr;
    uint32_t nindirect = 0;
    // The indirect table serves -I and also verbose -t, whose disassembler is given it through the
    // code context.
    if ((Iflag || (tflag && vflag)) && have_dyst) {
        nindirect = dyst.nindirectsyms;
        indirect = reinterpret_cast<uint32_t*>(locate_table(object, dyst.indirectsymoff, &nindirect,
                                                            sizeof(uint32_t),
                                                            "indirect symbol table offset is past end of file",
                                                            "indirect symbol table extends past end of file"));
        if (swapped)
            swap_indirect_symbols(indirect, nindirect, host());
    }
    if (Hflag) {
        twolevel_hints_command hc;
        twolevel_hint* hints = nullptr;
        uint32_t nhints = 0;
        // The hints table is read only when the command is found (a nonzero result). Otherwise
        // print_hints gets no hints.
        if (find_load_command(lc, ncmds, sizeofcmds, sex, LC_TWOLEVEL_HINTS, "LC_TWOLEVEL_HINTS", &hc, sizeof hc)
            != 0) {
            if (swapped)
                swap_twolevel_hints_command(&hc, host());
            nhints = hc.nhints;
            hints = reinterpret_cast<twolevel_hint*>(locate_table(object, hc.offset, &nhints, sizeof(twolevel_hint),
                                                                  "two-level hints offset is past end of file",
                                                                  "two-level hints table extends past end of file"));
            if (swapped)
                swap_twolevel_hint(hints, nhints, host());
        }
        print_hints(lc, ncmds, sizeofcmds, sex, hints, nhints, st.symbols, st.symbols64, st.nsymbols, st.strings,
                    st.strings_size, vflag);
        free(hints);
    }
    if (Iflag)
        print_indirect_symbols(lc, ncmds, sizeofcmds, cputype, sex, indirect, nindirect, st.symbols, st.symbols64,
                               st.nsymbols, st.strings, st.strings_size, vflag);
    if (rflag)
        print_reloc(lc, ncmds, sizeofcmds, cputype, sex, object, st.symbols, st.symbols64, st.nsymbols, st.strings,
                    st.strings_size, vflag);

    // The code section.
    const code_context cc{&lc,      ncmds,     sizeofcmds, cputype, sex, &st, sorted, nsorted, indirect,
                          nindirect, filetype != MH_OBJECT};
    // -t takes precedence: with -t set, a -s section holding instructions is not disassembled. The
    // context's image flag is true for every filetype other than MH_OBJECT.
    if (tflag) {
        char* text = nullptr;
        uint64_t size = 0, addr = 0;
        relocation_info* relocs = nullptr;
        uint32_t nrelocs = 0, flags = 0;
        get_sect_info("__TEXT", "__text", lc, ncmds, sizeofcmds, filetype, sex, object, &text, &size, &addr, &relocs,
                      &nrelocs, &flags);
        // Relocations are swapped only under -V, the only case in which they are passed on.
        // Without -V, code_section gets none.
        if (Vflag && swapped)
            swap_relocation_info(relocs, nrelocs, host());
        code_section(cc, text, size, addr, Vflag ? relocs : nullptr, Vflag ? nrelocs : 0, "__TEXT", "__text");
        free(text);
        free(relocs);
    } else if (want_section && has_instructions(sect_flags)) {
        if (Vflag && swapped)
            swap_relocation_info(sect_relocs, sect_nrelocs, host());
        // sect and sect_relocs belong to the -s lookup and are freed only at the end of the
        // function.
        code_section(cc, sect, sect_size, sect_addr, Vflag ? sect_relocs : nullptr, Vflag ? sect_nrelocs : 0,
                     segname, sectname);
    }

    // The fixed-VM shared library initialisation.
    if (iflag) {
        char* init = nullptr;
        uint64_t size = 0, addr = 0;
        relocation_info* relocs = nullptr;
        uint32_t nrelocs = 0, flags = 0;
        // Nothing prints, not even the header, when the section is not found.
        if (get_sect_info("__TEXT", "__fvmlib_init0", lc, ncmds, sizeofcmds, filetype, sex, object, &init, &size,
                          &addr, &relocs, &nrelocs, &flags)) {
            if (swapped)
                swap_relocation_info(relocs, nrelocs, host());
            // The entries are sorted with rel_compare before printing.
            if (nrelocs != 0)
                qsort(relocs, nrelocs, sizeof *relocs, rel_compare);
            if (!Xflag)
                printf("Shared library initialization (%s,%s) section\n", "__TEXT", "__fvmlib_init0");
            // A section with no file bytes is passed as size 0.
            print_shlib_init(sex, init, init != nullptr ? size : 0, addr, sorted, nsorted, st.symbols, st.symbols64, st.nsymbols,
                             st.strings, st.strings_size, relocs, nrelocs, vflag);
        }
        free(init);
        free(relocs);
    }

    // (__DATA,__data).
    if (dflag) {
        char* data = nullptr;
        uint64_t size = 0, addr = 0;
        relocation_info* relocs = nullptr;
        uint32_t nrelocs = 0, flags = 0;
        if (get_sect_info("__DATA", "__data", lc, ncmds, sizeofcmds, filetype, sex, object, &data, &size, &addr,
                          &relocs, &nrelocs, &flags)) {
            if (!Xflag)
                printf("(%s,%s) section\n", "__DATA", "__data");
            // The data section is always dumped plainly, whatever vflag is.
            print_sect(cputype, sex, data, data != nullptr ? size : 0, addr);
        }
        free(data);
        free(relocs);
    }

    // The named section, when it holds no instructions.
    if (want_section && !has_instructions(sect_flags)) {
        bool done = false;
        // With vflag exactly 1, these __OBJC sections go to dedicated printers that get the load
        // commands and the object rather than the section bytes.
        if (strcmp(segname, "__OBJC") == 0 && vflag == 1) {
            if (strcmp(sectname, "__protocol") == 0) {
                print_objc_protocol_section(lc, ncmds, sizeofcmds, sex, object, 1);
                done = true;
            } else if (strcmp(sectname, "__string_object") == 0 || strcmp(sectname, "__cstring_object") == 0) {
                if (is64_object)
                    print_objc_string_object_section_64(sectname, lc, ncmds, sizeofcmds, sex, object, cputype,
                                                        st.symbols64, st.nsymbols, st.strings, st.strings_size,
                                                        sorted, nsorted, 1);
                else
                    print_objc_string_object_section(sectname, lc, ncmds, sizeofcmds, sex, object, 1);
                done = true;
            } else if (strcmp(sectname, "__runtime_setup") == 0) {
                print_objc_runtime_setup_section(lc, ncmds, sizeofcmds, sex, object, 1);
                done = true;
            }
        }
        // The section is read again so that its own type, relocations and bytes drive the printing
        // below.
        if (!done) {
            char* contents = nullptr;
            uint64_t size = 0, addr = 0;
            relocation_info* relocs = nullptr;
            uint32_t nrelocs = 0, flags = 0;
            if (get_sect_info(segname, sectname, lc, ncmds, sizeofcmds, filetype, sex, object, &contents, &size,
                              &addr, &relocs, &nrelocs, &flags)) {
                if (!Xflag)
                    printf("Contents of (%.16s,%.16s) section\n", segname, sectname);
                // -X hides both the header and the address column.
                const int print_addresses = !Xflag;
                // The width comes from the cputype's ABI bit.
                const bool wide = (cputype & CPU_ARCH_ABI64) != 0;
                const uint32_t type = flags & SECTION_TYPE;
                // A zero-fill section's size is not bytes to read.
                if (contents == nullptr)
                    size = 0;
                if (vflag) {
                    switch (type) {
                    case S_REGULAR:
                        print_sect(cputype, sex, contents, size, addr);
                        break;
                    case S_ZEROFILL:
                        printf("zerofill section and has no contents in the file\n");
                        break;
                    case S_CSTRING_LITERALS:
                        print_cstring_section(contents, size, addr, print_addresses, wide);
                        break;
                    case S_4BYTE_LITERALS:
                        print_literal4_section(contents, size, addr, sex, print_addresses, wide);
                        break;
                    case S_8BYTE_LITERALS:
                        print_literal8_section(contents, size, addr, sex, print_addresses, wide);
                        break;
                    case S_16BYTE_LITERALS:
                        print_literal16_section(contents, size, addr, sex, print_addresses, wide);
                        break;
                    // Literal pointers get their relocations swapped and sorted. The init and term
                    // pointers below get theirs swapped only.
                    case S_LITERAL_POINTERS:
                        if (swapped)
                            swap_relocation_info(relocs, nrelocs, host());
                        if (nrelocs != 0)
                            qsort(relocs, nrelocs, sizeof *relocs, rel_compare);
                        print_literal_pointer_section(lc, ncmds, sizeofcmds, sex, object, contents, size, addr,
                                                      st.symbols, st.symbols64, st.nsymbols, st.strings,
                                                      st.strings_size, relocs, nrelocs, print_addresses, wide);
                        break;
                    case S_MOD_INIT_FUNC_POINTERS:
                    case S_MOD_TERM_FUNC_POINTERS:
                        if (swapped)
                            swap_relocation_info(relocs, nrelocs, host());
                        print_init_term_pointer_section(cputype, contents, size, addr, sex, relocs, nrelocs,
                                                        st.symbols, st.symbols64, st.nsymbols, st.strings,
                                                        st.strings_size, sorted, nsorted, Vflag);
                        break;
                    // An unknown type is noted and then still dumped as plain bytes.
                    default:
                        printf("Unknown section type (0x%x)\n", type);
                        print_sect(cputype, sex, contents, size, addr);
                        break;
                    }
                } else if (type == S_ZEROFILL) {
                    printf("zerofill section and has no contents in the file\n");
                } else {
                    print_sect(cputype, sex, contents, size, addr);
                }
            }
            free(contents);
            free(relocs);
        }
    }

    // A core file's argument strings.
    if (cflag)
        print_argstrings(lc, ncmds, sizeofcmds, magic, cputype, cpusubtype, sex, object);

    // Objective-C metadata.
    if (oflag) {
        // 64-bit objects go to print_objc2 with the external and local relocation entries from the
        // dysymtab. 32-bit objects go to print_objc_segment, which gets no symbols.
        if (is64_object) {
            relocation_info* ext = nullptr;
            relocation_info* loc = nullptr;
            uint32_t next = 0, nloc = 0;
            if (have_dyst) {
                next = dyst.nextrel;
                ext = reinterpret_cast<relocation_info*>(
                    locate_table(object, dyst.extreloff, &next, sizeof(relocation_info),
                                 "external relocation entries offset is past end of file",
                                 "external relocation entries extend past end of file"));
                nloc = dyst.nlocrel;
                loc = reinterpret_cast<relocation_info*>(
                    locate_table(object, dyst.locreloff, &nloc, sizeof(relocation_info),
                                 "local relocation entries offset is past end of file",
                                 "local relocation entries extend past end of file"));
                // Tables that were never loaded have counts of 0, so swapping them touches
                // nothing.
                if (swapped) {
                    swap_relocation_info(ext, next, host());
                    swap_relocation_info(loc, nloc, host());
                }
            }
            print_objc2(cputype, lc, ncmds, sizeofcmds, sex, object, st.symbols64, st.nsymbols, st.strings,
                        st.strings_size, sorted, nsorted, ext, next, loc, nloc, vflag);
            free(ext);
            free(loc);
        } else {
            print_objc_segment(lc, ncmds, sizeofcmds, sex, object, sorted, nsorted, vflag);
        }
    }

    // Every block is freed here. Calling free on null does nothing, so tables that were never
    // loaded need no separate check.
    free(sect);
    free(sect_relocs);
    free(st.symbols);
    free(st.symbols64);
    free(st.strings);
    free(sorted);
    free(mods);
    free(mods64);
    free(indirect);
}

} // namespace macho
