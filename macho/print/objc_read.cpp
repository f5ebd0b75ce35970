/*
 * Places a section's bytes in the object and reads them for the Objective-C printers.
 * objc_section_place turns a section record into an objc_section_bytes, cutting its size to what
 * the object holds and marking zero-fill types. objc_walk_size, objc_read and objc_print_string
 * then bound every walk, copy and string print by that cut size. get_cstring_section runs
 * objc_walk_sections until the first (__TEXT,__cstring) record and places it. A section must be
 * placed before it is read, since every read goes through read_bytes at object.offset plus the
 * placed offset.
 */
#include "print/objc_read.h"

#include <climits>
#include <cstring>

namespace macho {

namespace {

// Section types whose bytes the file does not hold.
bool is_zerofill(uint32_t flags)
{
    // Only the type bits of flags are compared; the attribute bits above them play no part.
    const uint32_t type = flags & SECTION_TYPE;
    return type == S_ZEROFILL || type == 0xc || type == 0x12;
}

} // namespace

objc_section_bytes objc_section_place(const object_bytes& object, const section_info& s)
{
    // Starts from the record's own offset, address and size; below, only a section that runs past
    // the object has its size changed.
    objc_section_bytes b{s.offset, false, s.addr, s.size};
    // A zero-fill section keeps its full size because none of its bytes are read from the file;
    // objc_read never uses its offset of 0.
    if (is_zerofill(s.flags)) {
        b.offset = 0;
        b.zerofill = true;
        return b;
    }
    // Checking the offset first keeps object.size - s.offset from wrapping below. E.g. object.size
    // 0x1000, offset 0xf00, size 0x200: the second note prints and the size is cut to 0x100.
    if (s.offset > object.size) {
        printf("section contents of: (%.16s,%.16s) is past end of file\n", s.segname, s.sectname);
        b.size = 0;
    } else if (s.size > object.size - s.offset) {
        printf("part of section contents of: (%.16s,%.16s) is past end of file\n", s.segname, s.sectname);
        b.size = object.size - s.offset;
    }
    return b;
}

uint64_t objc_walk_size(const objc_section_bytes& s)
{
    if (!s.zerofill)
        return s.size;
    // A zero-fill record that claims size 0 walks nothing and prints no note.
    if (s.size != 0)
        printf("zerofill section and has no contents in the file\n");
    return 0;
}

uint64_t objc_read(const object_bytes& object, const objc_section_bytes& s, uint64_t at, void* dst, uint64_t n)
{
    // All of dst is zeroed first, so the bytes past the section's end, and every byte of a
    // zero-fill section, read as zeros.
    memset(dst, 0, n);
    if (at >= s.size)
        return 0;
    // held is min(size - at, n). With size 100, at 90 and n 16, 10 bytes are copied and 6 stay
    // zero.
    const uint64_t held = s.size - at < n ? s.size - at : n;
    if (!s.zerofill)
        read_bytes(object.reader, object.offset + s.offset + at, object.offset + object.size, dst, held);
    return held;
}

void objc_print_string(const object_bytes& object, const objc_section_bytes& s, uint64_t at)
{
    putchar(' ');
    // printf's precision is an int: a longer section is printed no further.
    uint64_t left = at < s.size ? s.size - at : 0;
    if (left > INT_MAX)
        left = INT_MAX;
    char chunk[512];
    // Reads 512-byte chunks until it finds a NUL or the capped length runs out, so a string with
    // no NUL prints up to the section's end.
    while (left != 0) {
        const uint64_t n = left < sizeof chunk ? left : sizeof chunk;
        objc_read(object, s, at, chunk, n);
        const char* nul = static_cast<const char*>(memchr(chunk, '\0', n));
        // Only the bytes before the NUL are written. A NUL at index 5 of the first chunk prints 5
        // characters.
        const size_t take = nul != nullptr ? static_cast<size_t>(nul - chunk) : static_cast<size_t>(n);
        fwrite(chunk, 1, take, stdout);
        if (nul != nullptr)
            break;
        at += n;
        left -= n;
    }
    putchar('\n');
}

objc_section_bytes get_cstring_section(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds,
                                       byte_sex object_byte_sex, const object_bytes& object)
{
    objc_section_bytes found{0, false, 0, 0};
    objc_walk_sections(lc, ncmds, sizeofcmds, object_byte_sex, false, objc_any_segment,
                       [&](const segment_info&, const section_info& s) {
                           // Both names are compared over at most 16 bytes, the size of the fixed
                           // name fields, which need not end in a NUL.
                           if (strncmp(s.segname, "__TEXT", 16) != 0 || strncmp(s.sectname, "__cstring", 16) != 0)
                               return true;
                           found = objc_section_place(object, s);
                           // Returning false ends the walk, so no later (__TEXT,__cstring) record
                           // is seen.
                           return false;
                       });
    return found;
}

} // namespace macho
