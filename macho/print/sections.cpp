// Section contents: hex dumps, and under -v the forms that follow the
// section's type (strings, literals, literal pointers, initialisation and
// termination pointers, shared-library initialisation pairs). Every word is
// converted to host order as it is read; a partial last unit is zero-filled
// in hex dumps and skipped elsewhere.
#include "print/display.h"

#include "libstuff/errors.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace macho {

namespace {

byte_sex host()
{
    return get_host_byte_sex();
}

// Reads a 4-byte word at any alignment through memcpy, then swaps it when the object's byte order
// differs from the host's.
uint32_t word32(const char* p, bool swapped)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return swapped ? SWAP_INT(v) : v;
}

// A word of `width` bytes at `off`, zeros past `size`.
uint32_t padded_word(const char* contents, uint64_t size, uint64_t off, unsigned width, bool swapped)
{
    // Copies at most width bytes into a zeroed buffer, so a unit cut short by the end of the
    // contents keeps zeros in its missing bytes. With size 10, off 8 and width 4, b holds two
    // bytes and two zeros.
    unsigned char b[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k < width && off + k < size; ++k)
        b[k] = static_cast<unsigned char>(contents[off + k]);
    // A 2-byte unit is swapped as a short; a 4-byte unit is swapped as a word.
    if (width == 2) {
        uint16_t v;
        memcpy(&v, b, 2);
        return swapped ? SWAP_SHORT(v) : v;
    }
    return word32(reinterpret_cast<const char*>(b), swapped);
}

// A 64-bit image's addresses take 16 digits.
void print_address(uint64_t addr, int print_addresses, bool wide)
{
    // Nothing prints when print_addresses is zero.
    if (print_addresses && wide)
        printf("%016llx  ", static_cast<unsigned long long>(addr));
    else if (print_addresses)
        printf("%08x  ", static_cast<uint32_t>(addr));
}

// Reads the 8-byte literal at `p` (object order): its words in section
// order, the one with sign and exponent, and the value.
void literal8_at(const char* p, byte_sex object_byte_sex)
{
    // The two words are swapped one at a time, so w0 and w1 stay in section order. The 64-bit
    // value is swapped whole to build the double.
    const bool swapped = object_byte_sex != host();
    const uint32_t w0 = word32(p, swapped);
    const uint32_t w1 = word32(p + 4, swapped);
    uint64_t bits;
    memcpy(&bits, p, 8);
    if (swapped)
        bits = SWAP_LONG_LONG(bits);
    double d;
    memcpy(&d, &bits, sizeof d);
    // The sign and exponent are in the word at the higher address on a
    // little-endian object, the lower one on a big-endian one.
    print_literal8(w0, w1, object_byte_sex == BIG_ENDIAN_BYTE_SEX, d);
}

// One literal section's place, kept by print_literal_pointer_section so that a pointer's target
// can be read from the object when it is needed.
struct literal_section {
    char segname[16];
    char sectname[16];
    uint64_t addr;
    uint32_t type;
    uint32_t offset; // of its contents in the object
    uint64_t size;   // cut to the object
};

} // namespace

// Prints 16 bytes per line, starting at addr. cputype 6 prints 2-byte units after an 8-digit
// address; cputypes 7 and 0x01000007 print single bytes; all others print 4-byte words. Outside
// cputype 6, a tab follows the address, which takes 16 digits when the ABI64 bit is set.
void print_sect(int32_t cputype, byte_sex object_byte_sex, const char* contents, uint64_t size, uint64_t addr)
{
    const bool swapped = object_byte_sex != host();
    const bool is64 = (cputype & CPU_ARCH_ABI64) != 0;
    for (uint64_t off = 0; off < size;) {
        // line is 16, or what is left at the end. A last line of 5 bytes on a word-dumping cputype
        // prints two words, and the second is zero-filled past its first byte.
        const uint64_t line = size - off < 16 ? size - off : 16;
        if (cputype == 6) {
            printf("%08x ", static_cast<uint32_t>(addr));
            for (uint64_t k = 0; k < line; k += 2)
                printf("%04x ", padded_word(contents, size, off + k, 2, swapped));
        } else {
            if (is64)
                printf("%016llx\t", static_cast<unsigned long long>(addr));
            else
                printf("%08x\t", static_cast<uint32_t>(addr));
            // Single bytes need no swapping.
            if (cputype == 7 || cputype == 0x01000007) {
                for (uint64_t k = 0; k < line; ++k)
                    printf("%02x ", static_cast<unsigned char>(contents[off + k]));
            } else {
                for (uint64_t k = 0; k < line; k += 4)
                    printf("%08x ", padded_word(contents, size, off + k, 4, swapped));
            }
        }
        printf("\n");
        // off and addr advance together, so each line's address is that of its first byte.
        off += line;
        addr += line;
    }
}

// Prints one character of a C string in escaped form. Printable characters print as themselves,
// except backslash, which is doubled. The named control characters print as their escapes, and any
// other byte as a backslash and three octal digits, e.g. 0x1b as \033.
void print_cstring_char(char c)
{
    // isprint is given the unsigned value, because a negative char other than EOF is outside its
    // domain.
    const unsigned char u = static_cast<unsigned char>(c);
    if (isprint(u)) {
        if (c == '\\')
            printf("\\\\");
        else
            putchar(c);
        return;
    }
    switch (c) {
    case '\a':
        printf("\\a");
        break;
    case '\b':
        printf("\\b");
        break;
    case '\t':
        printf("\\t");
        break;
    case '\n':
        printf("\\n");
        break;
    case '\v':
        printf("\\v");
        break;
    case '\f':
        printf("\\f");
        break;
    case '\r':
        printf("\\r");
        break;
    default:
        printf("\\%03o", static_cast<unsigned>(u));
        break;
    }
}

// Each string starts a line, with its address when print_addresses is set. The inner loop moves i
// to the NUL, and the outer ++i steps past it. A last string with no NUL before size prints
// without a newline.
void print_cstring_section(const char* contents, uint64_t size, uint64_t addr, int print_addresses, bool wide)
{
    for (uint64_t i = 0; i < size; ++i) {
        print_address(addr + i, print_addresses, wide);
        for (; i < size && contents[i] != '\0'; ++i)
            print_cstring_char(contents[i]);
        if (i < size)
            printf("\n");
    }
}

// Classifies the word by its exponent bits. Anything other than all ones prints the value. All
// ones means infinity or NaN: the two exact words pick the infinities, and bit 22 picks
// non-signalling over signalling.
void print_literal4(uint32_t word, float value)
{
    printf("0x%08x", word);
    if ((word & 0x7f800000) != 0x7f800000)
        printf(" (%.16e)\n", static_cast<double>(value));
    else if (word == 0x7f800000)
        printf(" (+Infinity)\n");
    else if (word == 0xff800000)
        printf(" (-Infinity)\n");
    else if (word & 0x00400000)
        printf(" (non-signaling Not-a-Number)\n");
    else
        printf(" (signaling Not-a-Number)\n");
}

// Only whole 4-byte units print; a 10-byte section prints two literals and skips its last two
// bytes.
void print_literal4_section(const char* contents, uint64_t size, uint64_t addr, byte_sex object_byte_sex,
                            int print_addresses, bool wide)
{
    const bool swapped = object_byte_sex != host();
    for (uint64_t i = 0; i + 4 <= size; i += 4) {
        print_address(addr + i, print_addresses, wide);
        const uint32_t w = word32(contents + i, swapped);
        float f;
        // The bits are copied into the float, not converted, so the printed value is exactly the
        // word's.
        memcpy(&f, &w, sizeof f);
        print_literal4(w, f);
    }
}

// sign_in_first says which of the two words holds the sign and exponent. An infinity also needs
// the other word to be zero; otherwise an all-ones exponent is a NaN whose kind is set by bit 19
// of the sign word.
void print_literal8(uint32_t word0, uint32_t word1, bool sign_in_first, double value)
{
    printf("0x%08x 0x%08x", word0, word1);
    const uint32_t sign = sign_in_first ? word0 : word1;
    const uint32_t other = sign_in_first ? word1 : word0;
    if ((sign & 0x7ff00000) != 0x7ff00000)
        printf(" (%.16e)\n", value);
    else if (sign == 0x7ff00000 && other == 0)
        printf(" (+Infinity)\n");
    else if (sign == 0xfff00000 && other == 0)
        printf(" (-Infinity)\n");
    else if (sign & 0x00080000)
        printf(" (non-signaling Not-a-Number)\n");
    else
        printf(" (signaling Not-a-Number)\n");
}

// Each whole 8-byte unit goes to literal8_at, which does the swapping and chooses the word order.
void print_literal8_section(const char* contents, uint64_t size, uint64_t addr, byte_sex object_byte_sex,
                            int print_addresses, bool wide)
{
    for (uint64_t i = 0; i + 8 <= size; i += 8) {
        print_address(addr + i, print_addresses, wide);
        literal8_at(contents + i, object_byte_sex);
    }
}

void print_literal16_section(const char* contents, uint64_t size, uint64_t addr, byte_sex object_byte_sex,
                             int print_addresses, bool wide)
{
    const bool swapped = object_byte_sex != host();
    // The four words are swapped one at a time and printed in section order; no value is shown.
    for (uint64_t i = 0; i + 16 <= size; i += 16) {
        print_address(addr + i, print_addresses, wide);
        printf("0x%08x 0x%08x 0x%08x 0x%08x\n", word32(contents + i, swapped), word32(contents + i + 4, swapped),
               word32(contents + i + 8, swapped), word32(contents + i + 12, swapped));
    }
}

// First loads the place of every C-string, 4-byte and 8-byte literal section. Then, for each
// pointer in this section, it prints the external symbol its relocation entry names or, failing
// that, the literal the pointer lands in, read straight from the object.
void print_literal_pointer_section(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds,
                                   byte_sex object_byte_sex, const object_bytes& object, const char* contents,
                                   uint64_t size, uint64_t addr, const nlist* symbols, const nlist_64* symbols64,
                                   uint32_t nsymbols, const char* strings, uint64_t strings_size,
                                   const relocation_info* sorted_relocs, uint32_t nrelocs, int print_addresses,
                                   bool wide)
{
    const bool swapped = object_byte_sex != host();
    // The literal sections, by place: their bytes are read when a pointer
    // names them, not held.
    literal_section* lits = nullptr;
    uint32_t nlits = 0;
    uint32_t capacity = 0;
    // A section record cut short by the end of the load commands stops this command's records
    // without being added.
    walk_load_commands(lc, ncmds, sizeofcmds, object_byte_sex, LC_WALK_NOTES,
                       [&](uint32_t, uint64_t off, const load_command& l) {
                           if (!is_segment_command(l.cmd))
                               return true;
                           const segment_info sg = read_segment(lc, off, l.cmd, object_byte_sex);
                           for (uint32_t j = 0; j < sg.nsects; ++j) {
                               // A record lying past the file ends the whole walk, not just this
                               // command.
                               if (section_past_file(lc, off, l.cmd, j))
                                   return false;
                               section_info s;
                               if (!read_section(lc, off, l.cmd, j, object_byte_sex, &s)) {
                                   printf("section structure command extends past end of load commands\n");
                                   break;
                               }
                               const uint32_t type = s.flags & SECTION_TYPE;
                               // Only these three literal types can be a pointer's target; every
                               // other section is skipped.
                               if (type != S_CSTRING_LITERALS && type != S_4BYTE_LITERALS && type != S_8BYTE_LITERALS)
                                   continue;
                               if (nlits == capacity) {
                                   // The array grows through 8, 16, 32 entries and so on, so
                                   // reallocate runs only when it is full.
                                   capacity = capacity == 0 ? 8 : capacity * 2;
                                   lits = static_cast<literal_section*>(reallocate(lits, sizeof *lits * capacity));
                               }
                               literal_section& t = lits[nlits++];
                               memcpy(t.segname, s.segname, 16);
                               memcpy(t.sectname, s.sectname, 16);
                               t.addr = s.addr;
                               t.type = type;
                               t.offset = s.offset;
                               t.size = s.size;
                               // The same cut as objc_section_place: a section whose offset lies
                               // past the object keeps no bytes, and one that runs past it is cut
                               // to what the object holds.
                               if (s.offset > object.size) {
                                   printf("section contents of: (%.16s,%.16s) is past end of file\n", s.segname,
                                          s.sectname);
                                   t.size = 0;
                               } else if (s.size > object.size - s.offset) {
                                   printf("part of section contents of: (%.16s,%.16s) is past end of file\n",
                                          s.segname, s.sectname);
                                   t.size = object.size - s.offset;
                               }
                           }
                           return true;
                       });

    const uint64_t object_end = object.offset + object.size;
    // A 64-bit image's pointers are 8 bytes.
    const uint64_t stride = wide ? 8 : 4;
    // Only whole pointers print, and stride follows wide, not cputype.
    for (uint64_t i = 0; i + stride <= size; i += stride) {
        print_address(addr + i, print_addresses, wide);
        uint64_t value = word32(contents + i, swapped);
        if (wide) {
            const uint64_t high = word32(contents + i + 4, swapped);
            value = swapped ? (value << 32) | high : (high << 32) | value;
        }
        // The relocation lookup keys on the pointer's offset within the section, cut to 32 bits.
        // bsearch needs sorted_relocs ordered as rel_bsearch compares them.
        const uint32_t key = static_cast<uint32_t>(i);
        const relocation_info* r = nrelocs == 0 ? nullptr
                                                : static_cast<const relocation_info*>(bsearch(
                                                      &key, sorted_relocs, nrelocs, sizeof *sorted_relocs, rel_bsearch));
        // Scattered and local entries fall through to the literal lookup. An external entry prints
        // its symbol's name, with the pointer added as an offset when it is nonzero.
        if (r != nullptr && !reloc_scattered(*r) && reloc_extern(*r)) {
            printf("external relocation entry for symbol:");
            const uint32_t sym = reloc_symbolnum(*r);
            if (sym < nsymbols && (symbols != nullptr || symbols64 != nullptr)) {
                const uint32_t strx = symbols != nullptr ? symbols[sym].n_strx : symbols64[sym].n_strx;
                const char* name = string_at(strings, strings_size, strx);
                if (name == nullptr)
                    printf("bad string index for symbol: %u\n", sym);
                else if (value != 0)
                    printf("%s+0x%llx\n", name, static_cast<unsigned long long>(value));
                else
                    printf("%s\n", name);
            } else {
                printf("bad relocation entry\n");
            }
            continue;
        }
        const literal_section* t = nullptr;
        // A linear search in load-command order where the first match wins. A value in no literal
        // section prints in hex.
        for (uint32_t k = 0; k < nlits && t == nullptr; ++k)
            if (value >= lits[k].addr && value - lits[k].addr < lits[k].size)
                t = &lits[k];
        if (t == nullptr) {
            printf("0x%llx (not in a literal section)\n", static_cast<unsigned long long>(value));
            continue;
        }
        printf("%.16s:%.16s:", t->segname, t->sectname);
        // The literal's file offset is the object's start plus the section's offset plus the
        // pointer's distance into the section. E.g. addr 0x1000, offset 0x800 and value 0x1010
        // give object.offset + 0x810.
        const uint64_t at = object.offset + t->offset + (value - t->addr);
        // Bytes past the section's cut end read as zeros.
        const uint64_t end = object.offset + t->offset + t->size;
        // 4-byte and 8-byte literals are read whole; read_bytes is bounded by end.
        if (t->type == S_4BYTE_LITERALS) {
            char b[4];
            read_bytes(object.reader, at, end, b, sizeof b);
            const uint32_t w = word32(b, swapped);
            float f;
            memcpy(&f, &w, sizeof f);
            print_literal4(w, f);
        } else if (t->type == S_8BYTE_LITERALS) {
            char b[8];
            read_bytes(object.reader, at, end, b, sizeof b);
            literal8_at(b, object_byte_sex);
        } else {
            char chunk[256];
            bool done = false;
            // A C string is read 256 bytes at a time until a NUL, the section's cut end, the
            // object's end, or a read that yields nothing.
            for (uint64_t p = at; p < end && p < object_end && !done;) {
                const uint64_t n = read_bytes(object.reader, p, end, chunk, sizeof chunk);
                if (n == 0)
                    break;
                for (uint64_t k = 0; k < n; ++k) {
                    if (chunk[k] == '\0') {
                        done = true;
                        break;
                    }
                    print_cstring_char(chunk[k]);
                }
                p += n;
            }
            printf("\n");
        }
    }
    free(lits);
}

namespace {

// The symbol an external entry at section offset `offset` names, or none.
const char* extern_reloc_name(uint64_t offset, const relocation_info* relocs, uint32_t nrelocs, const nlist* symbols,
                              const nlist_64* symbols64, uint32_t nsymbols, const char* strings,
                              uint64_t strings_size)
{
    // Scans relocs in order rather than by bsearch, so they need not be sorted. The first
    // non-scattered entry at offset decides the result.
    for (uint32_t i = 0; i < nrelocs; ++i) {
        const relocation_info& r = relocs[i];
        if (reloc_scattered(r) || uint64_t(uint32_t(r.r_address)) != offset)
            continue;
        const uint32_t sym = reloc_symbolnum(r);
        // A local entry, or an external one whose symbol index is out of range, gives no name,
        // even if a later entry has the same offset.
        if (!reloc_extern(r) || sym >= nsymbols)
            return nullptr;
        // A string index of zero gives no name.
        const uint32_t strx = symbols != nullptr ? symbols[sym].n_strx : symbols64 != nullptr ? symbols64[sym].n_strx : 0;
        return strx != 0 ? string_at(strings, strings_size, strx) : nullptr;
    }
    return nullptr;
}

} // namespace

// Prints each pointer after its address, using 16 digits each when the cputype's ABI64 bit is set
// and 8 otherwise. Under verbose it adds the name an external relocation entry gives or, without
// one, what guess_symbol finds for the pointer's value.
void print_init_term_pointer_section(int32_t cputype, const char* contents, uint64_t size, uint64_t addr,
                                     byte_sex object_byte_sex, const relocation_info* relocs, uint32_t nrelocs,
                                     const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols,
                                     const char* strings, uint64_t strings_size, const sorted_symbol* sorted_symbols,
                                     uint32_t nsorted_symbols, int verbose)
{
    const bool swapped = object_byte_sex != host();
    const bool is64 = (cputype & CPU_ARCH_ABI64) != 0;
    const uint64_t stride = is64 ? 8 : 4;
    for (uint64_t i = 0; i + stride <= size; i += stride) {
        uint64_t p;
        if (is64) {
            memcpy(&p, contents + i, 8);
            if (swapped)
                p = SWAP_LONG_LONG(p);
            printf("0x%016llx 0x%016llx", static_cast<unsigned long long>(addr + i), static_cast<unsigned long long>(p));
        } else {
            p = word32(contents + i, swapped);
            printf("0x%08x 0x%08x", static_cast<uint32_t>(addr + i), static_cast<uint32_t>(p));
        }
        // In an object file the pointer is an addend: its relocation entry
        // names what it points at.
        const char* name = nullptr;
        if (verbose) {
            // The relocation is found by i, the offset within the section, not by address.
            name = extern_reloc_name(i, relocs, nrelocs, symbols, symbols64, nsymbols, strings, strings_size);
            if (name == nullptr)
                name = guess_symbol(p, sorted_symbols, nsorted_symbols, verbose);
        }
        // A pointer no symbol names ends its line there.
        if (name != nullptr)
            printf(" %s\n", name);
        else
            printf("\n");
    }
}

// Each whole 8-byte unit is a pair of words, value then address. Each word is printed with what
// print_symbol finds for it, and the relocation address passed is that word's own address:
// r_address for value, r_address + 4 for address.
void print_shlib_init(byte_sex object_byte_sex, const char* contents, uint64_t size, uint64_t addr,
                      const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols, const nlist* symbols,
                      const nlist_64* symbols64, uint32_t nsymbols, const char* strings, uint64_t strings_size,
                      const relocation_info* sorted_relocs, uint32_t nrelocs, int verbose)
{
    const bool swapped = object_byte_sex != host();
    for (uint64_t i = 0; i + 8 <= size; i += 8) {
        const uint32_t value = word32(contents + i, swapped);
        const uint32_t address = word32(contents + i + 4, swapped);
        // Cut to 32 bits, like the printed words.
        const uint32_t r_address = static_cast<uint32_t>(addr + i);
        printf("\tvalue   0x%08x ", value);
        print_symbol(value, r_address, 0, sorted_relocs, nrelocs, symbols, symbols64, nsymbols, sorted_symbols,
                     nsorted_symbols, strings, strings_size, verbose);
        printf("\n");
        printf("\taddress 0x%08x ", address);
        print_symbol(address, r_address + 4, 0, sorted_relocs, nrelocs, symbols, symbols64, nsymbols, sorted_symbols,
                     nsorted_symbols, strings, strings_size, verbose);
        printf("\n");
    }
}

} // namespace macho
