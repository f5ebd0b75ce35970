// Objective-C 2 metadata of a 64-bit image: the class, reference, category
// and protocol lists, message references and image information, and the
// 64-bit constant string objects of an __OBJC section. Pointer fields are
// named through relocation entries and the symbol table.
#include "disasm/reloc_lookup.h"
#include "print/objc.h"
#include "print/objc_read.h"
#include "libstuff/errors.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace macho {
namespace objc2 {

// Prints the Objective-C 2 metadata of a 64-bit Mach-O image by starting at list sections and
// following their pointers into records. An objc2_call builds the shared objc2_info, which holds
// the sections with host-order copies of their relocation entries, the relocation base, and one
// relocation table per section plus one for the external entries; each table is keyed only when
// first searched. Every record is read through read_record and byte-swapped when the object's byte
// sex differs from the host's. Every pointer field goes through resolve, which uses relocation
// entries and the symbol table to name the target and to decide whether it can be followed. The
// printers descend from class and category lists into class_ro_t, method, protocol, ivar and
// property lists; print_objc2 and print_objc_string_object_section_64 are the entry points.
struct class_t {
    uint64_t isa;
    uint64_t superclass;
    uint64_t cache;
    uint64_t vtable;
    uint64_t data;
};
// These sizes fix the layout in the file. read_record copies sizeof bytes, and swap_record
// converts fields by their position, so any padding or reordering would misread every record.
static_assert(sizeof(class_t) == 40, "class_t");

// This is the record a class_t's data field points to. print_class_t reads its pointer fields at
// offsets 16 through 64, so those offsets must match this layout.
struct class_ro_t {
    uint32_t flags;
    uint32_t instanceStart;
    uint32_t instanceSize;
    uint32_t reserved;
    uint64_t ivarLayout;
    uint64_t name;
    uint64_t baseMethods;
    uint64_t baseProtocols;
    uint64_t ivars;
    uint64_t weakIvarLayout;
    uint64_t baseProperties;
};
static_assert(sizeof(class_ro_t) == 72, "class_ro_t");

// The head of method_list_t, ivar_list_t and objc_property_list.
struct list_head {
    // Printed as stored. The loops step through entries by the size of their own entry struct, not
    // by entsize.
    uint32_t entsize;
    uint32_t count;
};
static_assert(sizeof(list_head) == 8, "list_head");

struct method_t {
    uint64_t name;
    uint64_t types;
    uint64_t imp;
};
static_assert(sizeof(method_t) == 24, "method_t");

struct ivar_t {
    // Holds the address of the offset variable, not the offset itself. print_ivar_list prints it
    // that way.
    uint64_t offset;
    uint64_t name;
    uint64_t type;
    uint32_t alignment;
    uint32_t size;
};
static_assert(sizeof(ivar_t) == 32, "ivar_t");

struct objc_property {
    uint64_t name;
    uint64_t attributes;
};
static_assert(sizeof(objc_property) == 16, "objc_property");

struct protocol_t {
    uint64_t isa;
    uint64_t name;
    uint64_t protocols;
    uint64_t instanceMethods;
    uint64_t classMethods;
    uint64_t optionalInstanceMethods;
    uint64_t optionalClassMethods;
    uint64_t instanceProperties;
};
static_assert(sizeof(protocol_t) == 64, "protocol_t");

struct category_t {
    uint64_t name;
    uint64_t cls;
    uint64_t instanceMethods;
    uint64_t classMethods;
    uint64_t protocols;
    uint64_t instanceProperties;
};
static_assert(sizeof(category_t) == 48, "category_t");

struct message_ref {
    uint64_t imp;
    uint64_t sel;
};
static_assert(sizeof(message_ref) == 16, "message_ref");

struct objc_image_info {
    uint32_t version;
    uint32_t flags;
};
static_assert(sizeof(objc_image_info) == 8, "objc_image_info");

// This is the 24-byte record that print_objc_string_object_section_64 walks. The characters field
// is the address of the string's bytes.
struct objc_string_object_64 {
    uint64_t isa;
    uint64_t characters;
    uint32_t _length;
    uint32_t _pad;
};
static_assert(sizeof(objc_string_object_64) == 24, "objc_string_object_64");

// print_class_t names these bits of class_ro_t::flags after the hex value. Any other set bit shows
// only in the hex.
constexpr uint32_t RO_META = 0x1;
constexpr uint32_t RO_ROOT = 0x2;
constexpr uint32_t RO_HAS_CXX_STRUCTORS = 0x4;

// ---- byte order: 64-bit fields as 64-bit values, 32-bit ones as 32 ----

void swap64(uint64_t* p, size_t n)
{
    // Converts n adjacent fields in place, so the run passed must be contiguous and all of one
    // width.
    for (size_t i = 0; i < n; ++i)
        p[i] = SWAP_LONG_LONG(p[i]);
}
void swap32(uint32_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = SWAP_LONG(p[i]);
}

void swap_record(class_t* r) { swap64(&r->isa, 5); }
// The four 32-bit fields come before the seven 64-bit pointers that start at ivarLayout. Swapping
// flags and instanceStart as one 64-bit value would also exchange the two fields.
void swap_record(class_ro_t* r)
{
    swap32(&r->flags, 4);
    swap64(&r->ivarLayout, 7);
}
void swap_record(list_head* r) { swap32(&r->entsize, 2); }
void swap_record(method_t* r) { swap64(&r->name, 3); }
// Three 64-bit pointers come first, then the two 32-bit fields alignment and size.
void swap_record(ivar_t* r)
{
    swap64(&r->offset, 3);
    swap32(&r->alignment, 2);
}
void swap_record(objc_property* r) { swap64(&r->name, 2); }
void swap_record(protocol_t* r) { swap64(&r->isa, 8); }
void swap_record(category_t* r) { swap64(&r->name, 6); }
void swap_record(message_ref* r) { swap64(&r->imp, 2); }
void swap_record(objc_image_info* r) { swap32(&r->version, 2); }
void swap_record(objc_string_object_64* r)
{
    swap64(&r->isa, 2);
    swap32(&r->_length, 2);
}
// Covers the count and the entries of a protocol_list_t, which are read as bare 64-bit words.
void swap_record(uint64_t* r) { swap64(r, 1); }

// ---- sections and the context ----

struct section_info_64 {
    // The segment and section names are 16 bytes and need not end in NUL. That is why they are
    // printed with %.16s and compared with strncmp over 16 bytes.
    char segname[16];
    char sectname[16];
    objc_section_bytes bytes;
    relocation_info* relocs; // a copy of the section's entries, host order
    uint32_t nrelocs;
};

/// One table of relocation entries (a section's, or LC_DYSYMTAB's external
/// ones), keyed by address on its first lookup.
struct keyed_relocs {
    const relocation_info* relocs = nullptr;
    uint32_t nrelocs = 0;
    // find_reloc builds this on first use. It stays null for a table that is never searched or
    // that has no entries.
    std::unique_ptr<reloc_lookup> keyed;
};

struct objc2_info {
    // True when the object's byte sex differs from the host's. Records are then swapped after they
    // are read.
    bool swapped;
    byte_sex host_byte_sex;
    const object_bytes* object;
    section_info_64* sections;
    uint32_t nsections;
    int32_t cputype;
    const nlist_64* symbols64;
    uint32_t nsymbols;
    const char* strings;
    uint64_t strings_size;
    const sorted_symbol* sorted_symbols;
    uint32_t nsorted_symbols;
    uint64_t database; // the relocation base
    const relocation_info* ext_relocs;
    uint32_t next_relocs;
    const relocation_info* loc_relocs;
    uint32_t nloc_relocs;
    int verbose;
    bool* pair_reported; // reloc_has_pair's unknown-cputype note, once per call
    bool relocatable;    // some section has relocation entries: an object file
    keyed_relocs* tables; // one per section, then the external entries
};

/// Every section of the LC_SEGMENT_64 commands, each with its own converted
/// copy of its relocation entries (the object is never written), and the
/// relocation base.
void get_sections_64(const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, byte_sex object_byte_sex,
                     const object_bytes& object, section_info_64** sections, uint32_t* nsections,
                     uint64_t* reloc_base)
{
    *sections = nullptr;
    *nsections = 0;
    *reloc_base = 0;
    // The relocation base is the vmaddr of the first segment, in load-command order, whose
    // initprot has bit 0x2 set. Later segments with that bit are ignored.
    bool base_set = false;
    bool zero_readable = false;
    objc_walk_sections(lc, ncmds, sizeofcmds, object_byte_sex, true,
                       [&](const segment_info& sg) {
                           if (!base_set && (sg.initprot & 0x2) != 0) {
                               *reloc_base = sg.vmaddr;
                               base_set = true;
                           }
                           // This flag is applied only after the whole walk. It resets the base to
                           // 0 even if an earlier segment had set it.
                           if ((sg.initprot & 0x1) != 0 && sg.vmaddr == 0)
                               zero_readable = true;
                       },
                       [&](const segment_info&, const section_info& s) {
                           section_info_64 e;
                           memcpy(e.segname, s.segname, 16);
                           memcpy(e.sectname, s.sectname, 16);
                           e.bytes = objc_section_place(object, s);
                           e.relocs = nullptr;
                           e.nrelocs = 0;
                           // A section with no entries is skipped without checking reloff, so a
                           // stray offset in it prints no note.
                           if (s.nreloc == 0) {
                               // none to read, wherever reloff points
                           } else if (s.reloff < object.size) {
                               uint32_t n = s.nreloc;
                               // The overrun is only noted, and read_relocs is still called. It
                               // receives n by pointer, so nrelocs becomes whatever count
                               // read_relocs leaves there.
                               if (uint64_t(s.reloff) + uint64_t(n) * sizeof(relocation_info) > object.size)
                                   printf("relocation entries for section (%.16s,%.16s) extends past end of file\n",
                                          s.segname, s.sectname);
                               e.relocs = read_relocs(object, s.reloff, &n, object_byte_sex);
                               e.nrelocs = n;
                           } else {
                               printf("relocation entries offset for (%.16s,%.16s): is past end of file\n",
                                      s.segname, s.sectname);
                           }
                           *sections = static_cast<section_info_64*>(
                               reallocate(*sections, sizeof(section_info_64) * (*nsections + 1)));
                           (*sections)[(*nsections)++] = e;
                           // Returning true keeps the walk going to the next section.
                           return true;
                       });
    if (zero_readable)
        *reloc_base = 0;
}

const section_info_64* get_section_64(const section_info_64* sections, uint32_t nsections, const char* segname,
                                      const char* sectname)
{
    // Returns the first section whose names match over 16 bytes. A full 16-character name with no
    // NUL still matches its 16-character argument.
    for (uint32_t i = 0; i < nsections; ++i)
        if (strncmp(sections[i].segname, segname, 16) == 0 && strncmp(sections[i].sectname, sectname, 16) == 0)
            return &sections[i];
    return nullptr;
}

/// The section holding addr, the offset in it and the bytes from there to
/// its end; none when no section holds it.
const section_info_64* get_pointer_64(uint64_t addr, uint64_t* offset, uint64_t* left, const objc2_info& info)
{
    // If several sections hold addr, the first one in section order wins.
    for (uint32_t i = 0; i < info.nsections; ++i) {
        uint64_t off = 0;
        if (objc_section_holds(info.sections[i].bytes, addr, &off)) {
            if (offset != nullptr)
                *offset = off;
            if (left != nullptr)
                *left = info.sections[i].bytes.size - off;
            return &info.sections[i];
        }
    }
    // Both outputs are zeroed on failure, so callers may read them without checking the result.
    if (offset != nullptr)
        *offset = 0;
    if (left != nullptr)
        *left = 0;
    return nullptr;
}

/// A name: its bytes and length.
struct name_ref {
    const char* name = nullptr;
    size_t length = 0;
};

// The name of a symbol-table entry: it ends at the string table's end even
// without a NUL.
bool symbol_name(uint32_t symbolnum, const objc2_info& info, name_ref* out)
{
    if (symbolnum >= info.nsymbols || info.symbols64 == nullptr || info.strings == nullptr)
        return false;
    const uint32_t strx = info.symbols64[symbolnum].n_strx;
    // A string index of 0 yields no name. A name near the end of the table is cut at its end: with
    // strings_size 100 and strx 95 and no NUL, the length is at most 5.
    if (strx == 0 || strx >= info.strings_size)
        return false;
    out->name = info.strings + strx;
    out->length = strnlen(out->name, info.strings_size - strx);
    return true;
}

/// The relocation entries of `section`, or LC_DYSYMTAB's external ones for
/// none.
keyed_relocs& table_of(const section_info_64* section, const objc2_info& info)
{
    // The pointer difference is the section's index. A null section maps to the extra slot at
    // nsections, which holds the external entries, so section must point into info.sections.
    return info.tables[section != nullptr ? section - info.sections : info.nsections];
}

// The first entry in table order at `address` (pairs are no entries of their
// own), or none. The table is keyed once: a scan per pointer made -o
// quadratic in entries.
const relocation_info* find_reloc(uint64_t address, keyed_relocs& table, const objc2_info& info)
{
    if (table.nrelocs == 0)
        return nullptr;
    if (!table.keyed)
        table.keyed.reset(new reloc_lookup(table.relocs, table.nrelocs, info.cputype, info.pair_reported));
    const reloc_lookup::span found = table.keyed->at(address);
    // An empty span means no entry has that address. Otherwise the first entry of the span, in
    // table order, is the one used.
    return found.first != found.last ? &table.keyed->entry(*found.first) : nullptr;
}

// One lookup of relocation entries for `address`: 1 named, 0 decided without
// a name, -1 not there.
int scan_relocs(uint64_t address, keyed_relocs& table, const objc2_info& info, name_ref* out)
{
    const relocation_info* r = find_reloc(address, table, info);
    if (r == nullptr)
        return -1;
    // A found entry that is not external, or whose symbol has no readable name, returns 0: the
    // entry was found but gives no name.
    return reloc_extern(*r) && symbol_name(reloc_symbolnum(*r), info, out) ? 1 : 0;
}

// The name of the pointer at `sect_offset` of `section` (none: no section's
// entries), from its entries, LC_DYSYMTAB's, then the symbols.
name_ref get_symbol_64(uint64_t sect_offset, uint64_t section_address_minus_reloc_base, uint64_t value,
                       const section_info_64* section, const objc2_info& info)
{
    name_ref n;
    // Outside verbose mode no name is looked up at all.
    if (!info.verbose)
        return n;
    // A section's own entries are keyed by offset within that section. A result of 0 falls through
    // to the external table just as -1 does.
    if (section != nullptr && scan_relocs(sect_offset, table_of(section, info), info, &n) == 1)
        return n;
    // External entries are keyed by address relative to the base. For a section at 0x2000 with
    // database 0x1000, offset 0x10 is looked up as 0x1010.
    if (scan_relocs(sect_offset + section_address_minus_reloc_base, table_of(nullptr, info), info, &n) == 1)
        return n;
    // A null pointer of an object file points nowhere: the symbol at
    // address 0 is the first code, not what it names.
    if (value == 0 && info.relocatable)
        return n;
    // As a last resort, the symbol is guessed from the sorted symbols using the field's own value.
    const char* guess = guess_symbol(value, info.sorted_symbols, info.nsorted_symbols, info.verbose);
    if (guess != nullptr) {
        n.name = guess;
        n.length = strlen(guess);
    }
    return n;
}

/// A pointer field and where it points. A field with an external relocation
/// entry (its section's, else LC_DYSYMTAB's) holds an addend only: it points
/// at the named symbol's address plus the addend, and a symbol with no
/// address in the file (undefined) leaves nothing to follow. Any other field
/// holds its address itself, but a null one in an object file points nowhere.
struct pointer_ref {
    uint64_t value = 0;   // the field as stored
    uint64_t n_value = 0; // the address of the symbol an entry names, else 0
    name_ref name;        // that symbol's name (verbose only)
    bool followable = true;
    // With an addend of 0x8 and a symbol at 0x4000, the target is 0x4008. When the pointer is not
    // followable, target() returns 0, which callers treat as nowhere to go.
    uint64_t target() const { return followable ? value + n_value : 0; }
};

pointer_ref resolve(const section_info_64* section, uint64_t offset, uint64_t value, const objc2_info& info)
{
    pointer_ref p;
    p.value = value;
    // Without a section no relocation lookup is possible, so the stored value is taken as the
    // address.
    if (section == nullptr) {
        p.followable = !(value == 0 && info.relocatable);
        return p;
    }
    const relocation_info* r = find_reloc(offset, table_of(section, info), info);
    if (r == nullptr)
        r = find_reloc(offset + (section->bytes.addr - info.database), table_of(nullptr, info), info);
    if (r == nullptr || !reloc_extern(*r)) {
        // a null pointer of an object file: address 0 is its first code
        if (value == 0 && info.relocatable)
            p.followable = false;
        return p;
    }
    const uint32_t sym = reloc_symbolnum(*r);
    // A symbol index outside the table leaves n_value at 0, so print_pointer shows the raw field.
    if (sym >= info.nsymbols || info.symbols64 == nullptr) {
        p.followable = false;
        return p;
    }
    // Only N_SECT symbols have an address in the file. For any other type, n_value stays 0 and the
    // field is printed raw, even though the name is still fetched.
    if ((info.symbols64[sym].n_type & N_TYPE) == N_SECT)
        p.n_value = info.symbols64[sym].n_value;
    else
        p.followable = false;
    if (info.verbose)
        symbol_name(sym, info, &p.name);
    return p;
}

/// A pointer to a record or string: the field, or for an object file the
/// symbol (its address when not verbose) plus any addend.
void print_pointer(const pointer_ref& p)
{
    // When n_value is 0 no defined symbol was found, so the stored field is printed as is.
    if (p.n_value == 0) {
        printf("0x%llx", static_cast<unsigned long long>(p.value));
        return;
    }
    if (p.name.name != nullptr)
        printf("%.*s", static_cast<int>(p.name.length), p.name.name);
    else
        printf("0x%llx", static_cast<unsigned long long>(p.n_value));
    // The addend is shown only when it is nonzero, as in "_sym + 0x10".
    if (p.value != 0)
        printf(" + 0x%llx", static_cast<unsigned long long>(p.value));
}

/// A pointer field at `offset` of `section`: LEAD, the pointer, TAIL. Returns
/// where it points (0: nowhere to follow).
uint64_t print_pointer_field(const char* lead, const section_info_64* section, uint64_t offset, uint64_t value,
                             const char* tail, const objc2_info& info);

/// " NAME\n" for the pointer field at `offset` of `section`, or a newline.
void print_symbol_of(uint64_t offset, const section_info_64* section, uint64_t value, const objc2_info& info)
{
    name_ref n;
    // The section's address minus the base lets the external table be keyed the same way resolve
    // keys it. With no section, 0 is passed and only the external table and guessing apply.
    if (section != nullptr)
        n = get_symbol_64(offset, section->bytes.addr - info.database, value, section, info);
    else
        n = get_symbol_64(offset, 0, value, nullptr, info);
    if (n.name != nullptr)
        printf(" %.*s\n", static_cast<int>(n.length), n.name);
    else
        printf("\n");
}

/// " %.*s\n" for the string at addr, or a newline when no section holds it.
void print_string_at(uint64_t addr, const objc2_info& info);

uint64_t print_pointer_field(const char* lead, const section_info_64* section, uint64_t offset, uint64_t value,
                             const char* tail, const objc2_info& info)
{
    printf("%s", lead);
    const pointer_ref p = resolve(section, offset, value, info);
    print_pointer(p);
    printf("%s", tail);
    // Callers follow the pointer only when this returns nonzero, so a pointer that cannot be
    // followed also prints no nested list.
    return p.target();
}

/// A string field at `offset` of `section`: LEAD, the pointer, the string.
void print_string_field(const char* lead, const section_info_64* section, uint64_t offset, uint64_t value,
                        const objc2_info& info)
{
    printf("%s", lead);
    const pointer_ref p = resolve(section, offset, value, info);
    print_pointer(p);
    // When the pointer cannot be followed, the line still ends, without any string.
    if (p.followable)
        print_string_at(p.target(), info);
    else
        printf("\n");
}

void print_string_at(uint64_t addr, const objc2_info& info)
{
    uint64_t offset;
    const section_info_64* s = get_pointer_64(addr, &offset, nullptr, info);
    if (s != nullptr)
        objc_print_string(*info.object, s->bytes, offset);
    else
        printf("\n");
}

/// A record at addr: where it is, copied zero-filled, converted. False when
/// no section holds it. A record the section cuts short is announced as
/// "LEAD(NAME entends past the end of the section)".
template <typename T>
bool read_record(uint64_t addr, const objc2_info& info, T* out, const std::string& lead, const char* name,
                 const section_info_64** section = nullptr, uint64_t* offset = nullptr)
{
    uint64_t off = 0;
    const section_info_64* s = get_pointer_64(addr, &off, nullptr, info);
    if (s == nullptr)
        return false;
    // A record the section cuts short still returns true after the note, so the caller goes on
    // printing it.
    if (objc_read(*info.object, s->bytes, off, out, sizeof *out) != sizeof *out)
        printf("%s(%s entends past the end of the section)\n", lead.c_str(), name);
    if (info.swapped)
        swap_record(out);
    if (section != nullptr)
        *section = s;
    if (offset != nullptr)
        *offset = off;
    return true;
}

// ---- the printers ----

void print_layout_map(uint64_t addr, const objc2_info& info)
{
    uint64_t offset, left;
    // An address of 0 means there is no layout map, and nothing is printed, not even the label.
    const section_info_64* s = addr != 0 ? get_pointer_64(addr, &offset, &left, info) : nullptr;
    if (s == nullptr)
        return;
    printf("                layout map: ");
    uint8_t b;
    // The first byte is printed even if it is 0. Later bytes stop at the first 0 or at the
    // section's end: the bytes 0x21 0x03 0x00 print as "0x21 0x03 ".
    objc_read(*info.object, s->bytes, offset, &b, 1);
    printf("0x%02x ", b);
    for (uint64_t i = 1; i < left; ++i) {
        objc_read(*info.object, s->bytes, offset + i, &b, 1);
        if (b == 0)
            break;
        printf("0x%02x ", b);
    }
    printf("\n");
}

void print_method_list_t(uint64_t addr, const objc2_info& info, const char* indent)
{
    list_head head;
    // The lead of the overrun note is the indent plus three spaces, which lines it up with the
    // list's fields.
    if (!read_record(addr, info, &head, std::string(indent) + "   ", "method_list_t"))
        return;
    printf("%s\t\t   entsize %u\n", indent, head.entsize);
    printf("%s\t\t     count %u\n", indent, head.count);
    for (uint32_t i = 0; i < head.count; ++i) {
        method_t m;
        const section_info_64* s = nullptr;
        uint64_t off = 0;
        // Entry i is at addr + 8 + 24*i, so entry 2 is at addr + 56. The loop stops at the first
        // entry that no section holds.
        if (!read_record(addr + sizeof head + sizeof m * uint64_t(i), info, &m, std::string(indent) + "   ",
                         "method_t", &s, &off))
            break;
        // The name, types and imp fields are at offsets 0, 8 and 16 of the entry's own section
        // offset, so relocation lookups find that entry's own entries.
        print_string_field((std::string(indent) + "\t\t      name ").c_str(), s, off, m.name, info);
        print_string_field((std::string(indent) + "\t\t     types ").c_str(), s, off + 8, m.types, info);
        printf("%s\t\t       imp 0x%llx", indent, static_cast<unsigned long long>(m.imp));
        print_symbol_of(off + 16, s, m.imp, info);
    }
}

void print_protocol_list_t(uint64_t addr, const objc2_info& info)
{
    uint64_t count;
    // A protocol_list_t starts with a 64-bit count. Entry i is the 8-byte pointer at addr + 8 +
    // 8*i.
    if (!read_record(addr, info, &count, "   ", "protocol_list_t"))
        return;
    printf("                      count %llu\n", static_cast<unsigned long long>(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t entry;
        const section_info_64* es = nullptr;
        uint64_t eoff = 0;
        if (!read_record(addr + 8 + 8 * i, info, &entry, "   ", "protocol_t *", &es, &eoff))
            return;
        printf("\t\t      list[%lu] ", static_cast<unsigned long>(i));
        const pointer_ref at = resolve(es, eoff, entry, info);
        print_pointer(at);
        printf(" (struct protocol_t *)\n");
        protocol_t p;
        const section_info_64* ps = nullptr;
        uint64_t poff = 0;
        // A protocol that cannot be followed, or that no section holds, ends the printing of the
        // whole list.
        if (!at.followable || !read_record(at.target(), info, &p, "   ", "protocol_t", &ps, &poff))
            return;
        printf("\t\t\t      isa 0x%llx\n", static_cast<unsigned long long>(p.isa));
        // The name field is at offset 8 of protocol_t, right after isa.
        print_string_field("\t\t\t     name ", ps, poff + 8, p.name, info);
        printf("\t\t\tprotocols 0x%llx\n", static_cast<unsigned long long>(p.protocols));
        // instanceMethods and classMethods are at offsets 24 and 32. Their method lists are
        // printed with an extra tab of indent.
        if (const uint64_t t = print_pointer_field("\t\t  instanceMethods ", ps, poff + 24, p.instanceMethods,
                                                   " (struct method_list_t *)\n", info))
            print_method_list_t(t, info, "\t");
        if (const uint64_t t = print_pointer_field("\t\t     classMethods ", ps, poff + 32, p.classMethods,
                                                   " (struct method_list_t *)\n", info))
            print_method_list_t(t, info, "\t");
        // The optional method lists and the properties are printed only as raw values and are not
        // followed.
        printf("\t  optionalInstanceMethods 0x%llx\n", static_cast<unsigned long long>(p.optionalInstanceMethods));
        printf("\t     optionalClassMethods 0x%llx\n", static_cast<unsigned long long>(p.optionalClassMethods));
        printf("\t       instanceProperties 0x%llx\n", static_cast<unsigned long long>(p.instanceProperties));
    }
}

/// An objc_property_list or ivar_list_t at addr: its head, then each entry
/// until the count or until one is not held by a section.
template <typename T, typename Print>
void print_entry_list(uint64_t addr, const objc2_info& info, const char* list_name, const char* entry_name,
                      Print print_entry)
{
    list_head head;
    if (!read_record(addr, info, &head, "   ", list_name))
        return;
    printf("                    entsize %u\n", head.entsize);
    printf("                      count %u\n", head.count);
    for (uint32_t i = 0; i < head.count; ++i) {
        T entry;
        const section_info_64* s = nullptr;
        uint64_t off = 0;
        // Entry i is at addr + 8 + sizeof(T)*i, which is a 16-byte step for properties and a
        // 32-byte step for ivars.
        if (!read_record(addr + sizeof head + sizeof entry * uint64_t(i), info, &entry, "   ", entry_name, &s, &off))
            break;
        print_entry(entry, s, off);
    }
}

void print_objc_property_list(uint64_t addr, const objc2_info& info)
{
    print_entry_list<objc_property>(addr, info, "objc_property_list", "objc_property",
                                    [&](const objc_property& p, const section_info_64* s, uint64_t off) {
                                        print_string_field("\t\t\t     name ", s, off, p.name, info);
                                        // "x%llx" as the format has it, where no symbol stands in
                                        const pointer_ref a = resolve(s, off + 8, p.attributes, info);
                                        // The address of the attributes string is followed only if
                                        // resolve allows it. Otherwise the line just ends.
                                        printf("\t\t\tattributes %s", a.n_value == 0 ? "x" : "");
                                        if (a.n_value == 0)
                                            printf("%llx", static_cast<unsigned long long>(a.value));
                                        else
                                            print_pointer(a);
                                        if (a.followable)
                                            print_string_at(a.target(), info);
                                        else
                                            printf("\n");
                                    });
}

void print_ivar_list(uint64_t addr, const objc2_info& info)
{
    print_entry_list<ivar_t>(addr, info, "ivar_list_t", "ivar_t",
                             [&](const ivar_t& v, const section_info_64* s, uint64_t off) {
        // the offset variable's address, in decimal (its symbol in an object file)
        const pointer_ref o = resolve(s, off, v.offset, info);
        // When there is no defined symbol, the address is printed in decimal rather than in hex.
        if (o.n_value == 0) {
            printf("\t\t\t   offset %llu\n", static_cast<unsigned long long>(v.offset));
        } else {
            printf("\t\t\t   offset ");
            print_pointer(o);
            printf("\n");
        }
        // The name and type fields are at offsets 8 and 16 of ivar_t.
        print_string_field("\t\t\t     name ", s, off + 8, v.name, info);
        print_string_field("\t\t\t     type ", s, off + 16, v.type, info);
        printf("\t\t\talignment %u\n", v.alignment);
        printf("\t\t\t     size %u\n", v.size);
    });
}

void print_class_t(uint64_t addr, const objc2_info& info)
{
    class_t c;
    const section_info_64* s = nullptr;
    uint64_t off = 0;
    if (!read_record(addr, info, &c, "   ", "class_t", &s, &off))
        return;
    // isa, superclass, cache and vtable are printed raw, each followed by a name looked up at its
    // offset: 0, 8, 16 and 24.
    printf("           isa 0x%llx", static_cast<unsigned long long>(c.isa));
    print_symbol_of(off + 0, s, c.isa, info);
    printf("    superclass 0x%llx", static_cast<unsigned long long>(c.superclass));
    print_symbol_of(off + 8, s, c.superclass, info);
    printf("         cache 0x%llx", static_cast<unsigned long long>(c.cache));
    print_symbol_of(off + 16, s, c.cache, info);
    printf("        vtable 0x%llx", static_cast<unsigned long long>(c.vtable));
    print_symbol_of(off + 24, s, c.vtable, info);
    printf("          data ");
    // The data field at offset 32 is the only class_t field that is followed, into its class_ro_t.
    const pointer_ref data = resolve(s, off + 32, c.data, info);
    print_pointer(data);
    printf(" (struct class_ro_t *)\n");

    class_ro_t ro;
    const section_info_64* rs = nullptr;
    uint64_t roff = 0;
    if (!data.followable || !read_record(data.target(), info, &ro, "   ", "class_ro_t", &rs, &roff))
        return;
    // Offsets are taken from the class_ro_t's own place roff, not from the class_t's, because the
    // two may lie in different sections.
    auto field = [&](const char* lead, uint64_t at, uint64_t value, const char* tail) {
        return print_pointer_field(lead, rs, roff + at, value, tail, info);
    };
    printf("                    flags 0x%x", ro.flags);
    if ((ro.flags & RO_META) != 0)
        printf(" RO_META");
    if ((ro.flags & RO_ROOT) != 0)
        printf(" RO_ROOT");
    if ((ro.flags & RO_HAS_CXX_STRUCTORS) != 0)
        printf(" RO_HAS_CXX_STRUCTORS");
    printf("\n");
    printf("            instanceStart %u\n", ro.instanceStart);
    printf("             instanceSize %u\n", ro.instanceSize);
    printf("                 reserved 0x%x\n", ro.reserved);
    // print_layout_map receives the target, so a layout pointer that cannot be followed prints no
    // map.
    print_layout_map(field("               ivarLayout ", 16, ro.ivarLayout, "\n"), info);
    print_string_field("                     name ", rs, roff + 24, ro.name, info);
    // The method list is printed with no extra indent, unlike those printed under a protocol.
    if (const uint64_t t = field("              baseMethods ", 32, ro.baseMethods, " (struct method_list_t *)\n"))
        print_method_list_t(t, info, "");
    if (const uint64_t t = field("            baseProtocols ", 40, ro.baseProtocols, "\n"))
        print_protocol_list_t(t, info);
    if (const uint64_t t = field("                    ivars ", 48, ro.ivars, "\n"))
        print_ivar_list(t, info);
    print_layout_map(field("           weakIvarLayout ", 56, ro.weakIvarLayout, "\n"), info);
    if (const uint64_t t = field("           baseProperties ", 64, ro.baseProperties, "\n"))
        print_objc_property_list(t, info);
}

void print_category_t(uint64_t addr, const objc2_info& info)
{
    category_t c;
    const section_info_64* s = nullptr;
    uint64_t off = 0;
    if (!read_record(addr, info, &c, "   ", "category_t", &s, &off))
        return;
    // The name is printed as a raw value plus a symbol and is not read as a string.
    printf("              name 0x%llx", static_cast<unsigned long long>(c.name));
    print_symbol_of(off, s, c.name, info);
    auto field = [&](const char* lead, uint64_t at, uint64_t value) {
        return print_pointer_field(lead, s, off + at, value, "\n", info);
    };
    // cls is followed into print_class_t, so the whole class, including its class_ro_t, is printed
    // inside the category.
    if (const uint64_t t = field("               cls ", 8, c.cls))
        print_class_t(t, info);
    if (const uint64_t t = field("   instanceMethods ", 16, c.instanceMethods))
        print_method_list_t(t, info, "");
    if (const uint64_t t = field("      classMethods ", 24, c.classMethods))
        print_method_list_t(t, info, "");
    if (const uint64_t t = field("         protocols ", 32, c.protocols))
        print_protocol_list_t(t, info);
    if (const uint64_t t = field("instanceProperties ", 40, c.instanceProperties))
        print_objc_property_list(t, info);
}

using pointer_printer = void (*)(uint64_t, const objc2_info&);

void walk_pointer_list(const char* list_name, const section_info_64& section, const objc2_info& info,
                       pointer_printer printer)
{
    printf("Contents of (%.16s,%.16s) section\n", section.segname, section.sectname);
    // Walks in 8-byte steps up to the bound that objc_walk_size gives.
    const uint64_t size = objc_walk_size(section.bytes);
    for (uint64_t off = 0; off < size; off += 8) {
        uint64_t p;
        objc_read(*info.object, section.bytes, off, &p, sizeof p);
        // A final partial pointer is noted and is still printed.
        if (section.bytes.size - off < 8)
            printf("%s list pointer extends past end of (%.16s,%.16s) section\n", list_name, section.segname,
                   section.sectname);
        printf("%016llx ", static_cast<unsigned long long>(section.bytes.addr + off));
        // The value is read in file order and swapped here, before it is passed to resolve.
        if (info.swapped)
            p = SWAP_LONG_LONG(p);
        // In an object file the entry is the symbol's address plus the addend.
        const pointer_ref at = resolve(&section, off, p, info);
        // The symbol's address is always printed as a number here. The symbol's name comes
        // afterwards, from print_symbol_of.
        if (at.n_value != 0) {
            printf("0x%llx", static_cast<unsigned long long>(at.n_value));
            if (p != 0)
                printf(" + 0x%llx", static_cast<unsigned long long>(p));
        } else {
            printf("0x%llx", static_cast<unsigned long long>(p));
        }
        print_symbol_of(off, &section, p, info);
        // The refs lists and the protocol list have no printer, so only their pointers are
        // printed.
        if (printer != nullptr && at.followable)
            printer(at.target(), info);
    }
}

/// The context and section list one entry point builds.
struct objc2_call {
    objc2_info info;
    // objc2_info keeps a pointer to this flag, so the note from reloc_has_pair is printed at most
    // once per object.
    mutable bool pair_reported = false; // written through info.pair_reported
    std::vector<keyed_relocs> tables;   // info.tables

    objc2_call(int32_t cputype, const load_commands_view& lc, uint32_t ncmds, uint32_t sizeofcmds, byte_sex sex,
               const object_bytes& object, const nlist_64* symbols64, uint32_t nsymbols, const char* strings,
               uint64_t strings_size, const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols,
               const relocation_info* ext_relocs, uint32_t next_relocs, const relocation_info* loc_relocs,
               uint32_t nloc_relocs, int verbose)
    {
        // The database field starts at 0, and get_sections_64 fills it in, along with the section
        // list.
        info = objc2_info{sex != get_host_byte_sex(), get_host_byte_sex(), &object, nullptr, 0, cputype, symbols64,
                          nsymbols, strings, strings_size, sorted_symbols, nsorted_symbols, 0, ext_relocs,
                          next_relocs, loc_relocs, nloc_relocs, verbose, &pair_reported, false, nullptr};
        get_sections_64(lc, ncmds, sizeofcmds, sex, object, &info.sections, &info.nsections, &info.database);
        // The extra slot at index nsections holds the external entries, as table_of expects.
        tables.resize(size_t{info.nsections} + 1);
        for (uint32_t i = 0; i < info.nsections; ++i) {
            // Any section having entries marks the image as an object file, which makes null
            // pointers unfollowable.
            if (info.sections[i].nrelocs != 0)
                info.relocatable = true;
            tables[i].relocs = info.sections[i].relocs;
            tables[i].nrelocs = info.sections[i].nrelocs;
        }
        tables[info.nsections].relocs = ext_relocs;
        // A null ext_relocs gets a count of 0, so find_reloc returns at once for that table.
        tables[info.nsections].nrelocs = ext_relocs != nullptr ? next_relocs : 0;
        // info.tables points into the vector, which must not be resized after this point.
        info.tables = tables.data();
    }

    /// Relocation entries read so far: each table's once when keyed, and
    /// the keys each lookup compared.
    uint64_t examined() const
    {
        uint64_t n = 0;
        for (const keyed_relocs& t : tables)
            if (t.keyed)
                n += t.keyed->keyed() + t.keyed->examined();
        return n;
    }
    ~objc2_call()
    {
        // Frees each section's copy of its relocation entries, then the section array itself.
        for (uint32_t i = 0; i < info.nsections; ++i)
            free(info.sections[i].relocs);
        free(info.sections);
    }
    // Copying is deleted because the destructor frees the sections, and because info points at
    // this object's own members.
    objc2_call(const objc2_call&) = delete;
    objc2_call& operator=(const objc2_call&) = delete;

    /// (old_segment, old_name), else new_name in __DATA, __DATA_CONST or
    /// __DATA_DIRTY, where linkers of today put the lists.
    const section_info_64* either(const char* old_segment, const char* old_name, const char* new_name) const
    {
        // The old section name under old_segment is tried first. After it, new_name is tried in
        // __DATA, __DATA_CONST and __DATA_DIRTY, in that order, and the first match wins.
        const section_info_64* s = get_section_64(info.sections, info.nsections, old_segment, old_name);
        for (const char* segment : {"__DATA", "__DATA_CONST", "__DATA_DIRTY"}) {
            if (s != nullptr)
                break;
            s = get_section_64(info.sections, info.nsections, segment, new_name);
        }
        return s;
    }
};

} // namespace objc2

using namespace objc2;

void print_objc2(int32_t cputype, const load_commands_view& load_commands, uint32_t ncmds, uint32_t sizeofcmds,
                 byte_sex object_byte_sex, const object_bytes& object, const nlist_64* symbols64, uint32_t nsymbols,
                 const char* strings, uint64_t strings_size, const sorted_symbol* sorted_symbols,
                 uint32_t nsorted_symbols, const relocation_info* ext_relocs, uint32_t next_relocs,
                 const relocation_info* loc_relocs, uint32_t nloc_relocs, int verbose, uint64_t* examined)
{
    // One context serves every list, so each relocation table is keyed at most once for the whole
    // call.
    const objc2_call call(cputype, load_commands, ncmds, sizeofcmds, object_byte_sex, object, symbols64, nsymbols,
                          strings, strings_size, sorted_symbols, nsorted_symbols, ext_relocs, next_relocs,
                          loc_relocs, nloc_relocs, verbose);
    const objc2_info& info = call.info;

    // The order of this table is the order in which the sections are printed.
    static const struct {
        const char* list_name;
        const char* old_name;
        const char* new_name;
        pointer_printer printer;
    } lists[] = {
        {"class", "__class_list", "__objc_classlist", print_class_t},
        {"class refs", "__class_refs", "__objc_classrefs", nullptr},
        {"super refs", "__super_refs", "__objc_superrefs", nullptr},
        {"category", "__category_list", "__objc_catlist", print_category_t},
        {"protocol", "__protocol_list", "__objc_protolist", nullptr},
    };
    for (const auto& l : lists) {
        const section_info_64* s = call.either("__OBJC2", l.old_name, l.new_name);
        if (s != nullptr)
            walk_pointer_list(l.list_name, *s, info, l.printer);
    }

    if (const section_info_64* s = call.either("__OBJC2", "__message_refs", "__objc_msgrefs")) {
        printf("Contents of (%.16s,%.16s) section\n", s->segname, s->sectname);
        const uint64_t size = objc_walk_size(s->bytes);
        // Walks in 16-byte message_ref steps and stops at the first record that no section holds.
        for (uint64_t off = 0; off < size; off += sizeof(message_ref)) {
            message_ref m;
            const section_info_64* at;
            uint64_t at_off;
            if (!read_record(s->bytes.addr + off, info, &m, " ", "message_ref", &at, &at_off))
                break;
            printf("  imp 0x%llx", static_cast<unsigned long long>(m.imp));
            // The offset from read_record is used, since the record is found again by its address.
            print_symbol_of(at_off, at, m.imp, info);
            print_string_field("  sel ", at, at_off + 8, m.sel, info);
        }
    }

    // Only the single record at the start of the section is read.
    if (const section_info_64* s = call.either("__OBJC", "__image_info", "__objc_imageinfo")) {
        printf("Contents of (%.16s,%.16s) section\n", s->segname, s->sectname);
        objc_image_info ii;
        if (read_record(s->bytes.addr, info, &ii, " ", "objc_image_info")) {
            printf("  version %u\n", ii.version);
            printf("    flags 0x%x", ii.flags);
            if ((ii.flags & 0x1) != 0)
                printf(" OBJC_IMAGE_IS_REPLACEMENT");
            if ((ii.flags & 0x2) != 0)
                printf(" OBJC_IMAGE_SUPPORTS_GC");
            printf("\n");
        }
    }
    // The count is written only when a place for it is given.
    if (examined != nullptr)
        *examined = call.examined();
}

void print_objc_string_object_section_64(const char* sectname, const load_commands_view& load_commands,
                                         uint32_t ncmds, uint32_t sizeofcmds, byte_sex object_byte_sex,
                                         const object_bytes& object, int32_t cputype, const nlist_64* symbols64,
                                         uint32_t nsymbols, const char* strings, uint64_t strings_size,
                                         const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols, int verbose)
{
    // The heading is printed before the section is looked up, so it appears even when the section
    // is absent.
    printf("Contents of (__OBJC,%s) section\n", sectname);
    const objc2_call call(cputype, load_commands, ncmds, sizeofcmds, object_byte_sex, object, symbols64, nsymbols,
                          strings, strings_size, sorted_symbols, nsorted_symbols, nullptr, 0, nullptr, 0, verbose);
    const objc2_info& info = call.info;
    const section_info_64* s = get_section_64(info.sections, info.nsections, "__OBJC", sectname);
    if (s == nullptr)
        return;
    // Walked for its notes; the strings are found through the section list.
    (void)get_cstring_section(load_commands, ncmds, sizeofcmds, object_byte_sex, object);
    const uint64_t size = objc_walk_size(s->bytes);
    // Walks in 24-byte steps. A final partial record is noted but still printed.
    for (uint64_t off = 0; off < size; off += sizeof(objc_string_object_64)) {
        objc_string_object_64 so;
        objc_read(object, s->bytes, off, &so, sizeof so);
        if (s->bytes.size - off < sizeof so)
            printf("String Object extends past end of %s section\n", sectname);
        printf("String Object 0x%llx\n", static_cast<unsigned long long>(s->bytes.addr + off));
        // The record was read in file order. It is swapped only now, after the address line.
        if (info.swapped)
            swap_record(&so);
        printf("           isa 0x%llx", static_cast<unsigned long long>(so.isa));
        print_symbol_of(off, s, so.isa, info);
        printf("    characters 0x%llx", static_cast<unsigned long long>(so.characters));
        // characters is used directly as an address, without resolve, and only in verbose mode.
        if (verbose)
            print_string_at(so.characters, info);
        else
            printf("\n");
        printf("       _length %u\n", so._length);
        printf("          _pad %u\n", so._pad);
    }
}

} // namespace macho
