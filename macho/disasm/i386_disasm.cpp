// The i386 and x86-64 disassembler: one instruction a call, in AT&T syntax.
// Table-driven: each opcode byte selects a row of i386_tables.cpp; the row's
// operand form decides what is read next and how it prints. Operand bytes
// are read under the section's remaining-byte limit (missing bytes read as
// 0 and are not counted). Nothing is allocated and nothing outlives a call.
#include "disasm/disasm.h"
#include "disasm/i386_tables.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace macho {

namespace {

using namespace i386;

// ---- register names ----

const char* const REG16[8][2] = {{"%al", "%ax"}, {"%cl", "%cx"}, {"%dl", "%dx"}, {"%bl", "%bx"},
                                 {"%ah", "%sp"}, {"%ch", "%bp"}, {"%dh", "%si"}, {"%bh", "%di"}};

// Rows are register numbers 0-15 and columns are byte, 32-bit and 64-bit names. Rows 4-7 of the
// byte column name %ah-%bh, used when no REX byte is present.
const char* const REG32[16][3] = {
    {"%al", "%eax", "%rax"},    {"%cl", "%ecx", "%rcx"},    {"%dl", "%edx", "%rdx"},    {"%bl", "%ebx", "%rbx"},
    {"%ah", "%esp", "%rsp"},    {"%ch", "%ebp", "%rbp"},    {"%dh", "%esi", "%rsi"},    {"%bh", "%edi", "%rdi"},
    {"%r8b", "%r8d", "%r8"},    {"%r9b", "%r9d", "%r9"},    {"%r10b", "%r10d", "%r10"}, {"%r11b", "%r11d", "%r11"},
    {"%r12b", "%r12d", "%r12"}, {"%r13b", "%r13d", "%r13"}, {"%r14b", "%r14d", "%r14"}, {"%r15b", "%r15d", "%r15"},
};

// Byte registers 4-7 when any REX byte is present.
const char* const REG8_REX[8] = {"%al", "%cl", "%dl", "%bl", "%spl", "%bpl", "%sil", "%dil"};

// Word registers 0-15: the 16-bit column, extended by REX.
const char* const REGW[16] = {"%ax",  "%cx",  "%dx",   "%bx",   "%sp",   "%bp",   "%si",   "%di",
                              "%r8w", "%r9w", "%r10w", "%r11w", "%r12w", "%r13w", "%r14w", "%r15w"};

// Indexed by [mod][r/m] for 16-bit addressing. mod 0 with r/m 6 is empty because that form is a
// bare 16-bit displacement. Row 3 names registers.
const char* const regname16[4][8] = {
    {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "", "%bx"},
    {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "%bp", "%bx"},
    {"%bx,%si", "%bx,%di", "%bp,%si", "%bp,%di", "%si", "%di", "%bp", "%bx"},
    {"%ax", "%cx", "%dx", "%bx", "%sp", "%bp", "%si", "%di"},
};

// Indexed by [mod][base] for SIB bases in 32-bit code. mod 0 with base 5 is empty because that
// form has a 32-bit displacement and no base.
const char* const regname32[4][8] = {
    {"%eax", "%ecx", "%edx", "%ebx", "%esp", "", "%esi", "%edi"},
    {"%eax", "%ecx", "%edx", "%ebx", "%esp", "%ebp", "%esi", "%edi"},
    {"%eax", "%ecx", "%edx", "%ebx", "%esp", "%ebp", "%esi", "%edi"},
    {"%eax", "%ecx", "%edx", "%ebx", "%esp", "%ebp", "%esi", "%edi"},
};

// 64-bit base and r/m names, indexed by the register number after REX.B.
const char* const regname64[16] = {"%rax", "%rcx", "%rdx", "%rbx", "%rsp", "%rbp", "%rsi", "%rdi",
                                   "%r8",  "%r9",  "%r10", "%r11", "%r12", "%r13", "%r14", "%r15"};

// 32-bit addressing in 64-bit code (67): base and index extended by REX.
const char* const regname32x[16] = {"%eax", "%ecx", "%edx",  "%ebx",  "%esp",  "%ebp",  "%esi",  "%edi",
                                    "%r8d", "%r9d", "%r10d", "%r11d", "%r12d", "%r13d", "%r14d", "%r15d"};
// Index 4 is empty, meaning no index. With REX.X the same field is 12 and names %r12d.
const char* const indexname32x[16] = {",%eax", ",%ecx", ",%edx",  ",%ebx",  "",       ",%ebp",  ",%esi",  ",%edi",
                                      ",%r8d", ",%r9d", ",%r10d", ",%r11d", ",%r12d", ",%r13d", ",%r14d", ",%r15d"};

// SIB index names for 32-bit code, each with its leading comma. Index 4 is no index.
const char* const indexname[8] = {",%eax", ",%ecx", ",%edx", ",%ebx", "", ",%ebp", ",%esi", ",%edi"};

// Index 4 without REX.X is no index. With REX.X it becomes 12, which is %r12.
const char* const indexname64[16] = {",%rax", ",%rcx", ",%rdx", ",%rbx", "",     ",%rbp", ",%rsi", ",%rdi",
                                     ",%r8",  ",%r9",  ",%r10", ",%r11", ",%r12", ",%r13", ",%r14", ",%r15"};

// Indexed by the SIB scale field: ss 3 prints ",8".
const char* const scale_factor[4] = {"1", "2", "4", "8"};

// Indexed by a 3-bit segment field. 6 and 7 name no segment register and print as placeholders.
const char* const SEGREG[8] = {"%es", "%cs", "%ss", "%ds", "%fs", "%gs", "%?6", "%?7"};

const char* const CONTROLREG[16] = {"%cr0", "%cr1", "%cr2",  "%cr3",  "%cr4",  "%cr5",  "%cr6",  "%cr7",
                                    "%cr8", "%cr9", "%cr10", "%cr11", "%cr12", "%cr13", "%cr14", "%cr15"};
const char* const DEBUGREG[16] = {"%db0", "%db1", "%db2",  "%db3",  "%db4",  "%db5",  "%db6",  "%db7",
                                  "%db8", "%db9", "%db10", "%db11", "%db12", "%db13", "%db14", "%db15"};
// Indexed by the reg field alone: REX.R does not extend it, unlike the control and debug
// registers.
const char* const TESTREG[8] = {"%tr0", "%tr1", "%tr2", "%tr3", "%tr4", "%tr5", "%tr6", "%tr7"};

// Displacement sizes by [r/m][mod].
const signed char dispsize32[8][4] = {{0, 1, 4, 0}, {0, 1, 4, 0}, {0, 1, 4, 0}, {0, 1, 4, 0},
                                      {0, 1, 4, 0}, {4, 1, 4, 0}, {0, 1, 4, 0}, {0, 1, 4, 0}};
// mod 2 reads 2 bytes here, not 4. mod 0 with r/m 6 is the bare 16-bit displacement.
const signed char dispsize16[8][4] = {{0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 0},
                                      {0, 1, 2, 0}, {0, 1, 2, 0}, {2, 1, 2, 0}, {0, 1, 2, 0}};

// REX bits: W sets 64-bit operands, and R, X and B add 8 to the reg, SIB index and r/m or base
// fields.
constexpr uint8_t REX_W = 8, REX_R = 4, REX_X = 2, REX_B = 1;
// Register numbers of %si/%esi/%rsi and %di/%edi/%rdi for the string forms.
constexpr unsigned REG_SI = 6, REG_DI = 7;

/// A name and the most characters it may have: a name read from the string
/// table by its index stops at the table's end even without a NUL.
struct name_ref {
    // Null when there is no name. print_operand tests p to choose its format.
    const char* p = nullptr;
    // The most characters %.*s may print. Names not bounded by the string table use INT_MAX.
    int n = 0;
};

/// One decoded operand: names, the number printed after them, its width in
/// bytes, and the register or base-index text.
struct operand {
    // A subtracted name is set only by a scattered difference entry in 32-bit code.
    name_ref symadd;
    name_ref symsub;
    // A number printed in hex after any names, or the only number when there are none.
    uint64_t value = 0;
    // Gives the hex width, two digits per byte. 0 means nothing is printed for value.
    uint32_t value_size = 0;
    bool memory = false;   // a memory operand: the only kind a segment prefix applies to
    bool negative = false; // a displacement read as signed and below zero: `value` is its magnitude
    // A rip-relative displacement with no name yet: its target, an address
    // once the instruction's length is known, may be named when printed.
    bool rip = false;
    int64_t rip_disp = 0;
    // The register or (base,index,scale) text printed after the number. 40 bytes hold the longest,
    // such as "(%r13d,%r15d,8)".
    char result[40];
};

// GPR32: a general register named 32-bit whatever REX.W says (the byte and
// word inserts and extracts move at most 32 bits).
enum vec_kind { XMM, MM, GPR, GPR32 };

// Holds the state of one instruction. A fresh decoder is value-initialised on each call, so no
// state carries over to the next instruction.
struct decoder {
    // the byte reader
    const unsigned char* sect;
    // length counts the bytes read so far and is also the offset of the next byte. left counts the
    // bytes still in the section.
    uint64_t length;
    uint64_t left;

    // what the call was given
    uint64_t addr;
    uint64_t sect_addr;
    bool is64;
    const reloc_lookup* relocs;
    const nlist* symbols;
    const nlist_64* symbols64;
    uint32_t nsymbols;
    const sorted_symbol* sorted;
    uint32_t nsorted;
    const char* strings;
    uint64_t strings_size;
    int verbose;
    // Set in the call, where it defaults to a linked image.
    bool image; // a linked image, where an address operand may be named without an entry

    // stand-ins for names a difference relocation needs but no symbol has
    char add_buffer[16];
    char sub_buffer[16];

    // decoder state
    bool data16 = false;
    bool addr16 = false;
    // saw_66 stays set even when REX.W clears data16. The notrack rule needs to know a 66 was
    // present.
    bool saw_66 = false;
    bool saw_3e = false;
    // seg is the name of the last segment override, printed before memory operands. seg_byte keeps
    // that byte for the branch-hint test.
    const char* seg = "";
    uint8_t seg_byte = 0;
    // A REX byte seen right before the opcode, or REX.W set for a row that defaults to 64 bits.
    uint8_t rex = 0;
    // The last legacy prefix byte of any kind. REX bytes do not change it.
    uint8_t last_prefix = 0;
    // The prefix that selects an SSE row: the last of F2 and F3, else 66,
    // in whatever order and whatever other prefixes come between them.
    uint8_t sse_prefix = 0;
    // op1 is the first opcode byte. op2 is the byte after 0F when two_byte is set, and 0
    // otherwise.
    uint8_t op1 = 0;
    uint8_t op2 = 0;
    bool two_byte = false;
    // The byte a bad opcode report prints when no other byte is chosen.
    uint8_t last_byte = 0;
    // Keeps the ModR/M byte read once, however many paths ask for it.
    bool have_modrm = false;
    uint8_t modrm = 0;
    unsigned mod = 0, reg = 0, rm = 0;
    // The mnemonic with its size letter or ending, built before the operands are printed.
    char mn[32];

    // Reads little-endian and stops at the section's end. Missing bytes stay 0 and are not counted
    // in length. Asking 4 bytes with 2 left gives the two bytes present in the low half.
    uint64_t get_value(unsigned size)
    {
        uint64_t v = 0;
        for (unsigned i = 0; i < size && left > 0; ++i) {
            v |= static_cast<uint64_t>(sect[length]) << (8 * i);
            ++length;
            --left;
        }
        return v;
    }

    uint8_t next_byte()
    {
        // At the section's end this reads 0, leaving length and left unchanged.
        last_byte = static_cast<uint8_t>(get_value(1));
        return last_byte;
    }

    void read_modrm()
    {
        if (have_modrm)
            return;
        modrm = next_byte();
        have_modrm = true;
        // ModR/M 0x45 splits into mod 1, reg 0 and r/m 5.
        mod = modrm >> 6;
        reg = (modrm >> 3) & 7;
        rm = modrm & 7;
    }

    /// General register n (0-15) of `bytes` width. Any REX byte turns byte
    /// registers 4-7 from %ah-%bh into %spl-%dil.
    const char* reg_of_width(unsigned n, unsigned bytes) const
    {
        switch (bytes) {
        // The REX test covers any REX byte, even 0x40. Register 4 with rex 0x40 gives %spl;
        // without REX it gives %ah. Numbers 8-15 always take the %r8b-%r15b names.
        case 1: return rex != 0 && n < 8 ? REG8_REX[n] : REG32[n][0];
        case 2: return REGW[n];
        case 8: return REG32[n][2];
        // 4 bytes and any width not listed take the 32-bit name.
        default: return REG32[n][1];
        }
    }

    /// The operand width a w bit names: a byte, else REX.W over 66 over 32 bits.
    unsigned width(unsigned wbit, bool d16) const
    {
        // For a w bit of 1: REX.W gives 8, otherwise d16 gives 2, otherwise 4. A w bit of 0 is
        // always 1 byte.
        return wbit == 0 ? 1 : (rex & REX_W) ? 8 : d16 ? 2 : 4;
    }

    const char* get_reg_name(unsigned r, unsigned wbit, bool d16) const
    {
        // The reg field is extended by REX.R. get_r_m_name below uses REX.B for the r/m field or a
        // register in the opcode byte.
        return reg_of_width(r + ((rex & REX_R) ? 8 : 0), width(wbit, d16));
    }

    const char* get_r_m_name(unsigned r, unsigned wbit, bool d16) const
    {
        return reg_of_width(r + ((rex & REX_B) ? 8 : 0), width(wbit, d16));
    }

    /// The accumulator (register 0, never extended) of the instruction's width.
    const char* acc(unsigned wbit) const { return reg_of_width(0, width(wbit, data16)); }

    /// in and out move at most 32 bits: REX.W does not widen them.
    const char* io_acc(unsigned wbit) const { return wbit == 0 ? "%al" : data16 ? "%ax" : "%eax"; }

    /// %esi or %edi of a string form: the address size's register (67
    /// selects the 32-bit one in 64-bit code and the 16-bit one in 32-bit code).
    const char* string_reg(unsigned n) const
    {
        // In 64-bit code the choice is %rsi, or %esi with 67. In 32-bit code it is %esi, or %si
        // with 67.
        return is64 ? (addr16 ? REG32[n][1] : REG32[n][2]) : addr16 ? REG16[n][1] : REG32[n][1];
    }

    // XMM numbers take REX.R and REX.B. The MMX paths use reg and rm unextended.
    unsigned xmm_reg() const { return reg + ((rex & REX_R) ? 8 : 0); }
    unsigned xmm_rm() const { return rm + ((rex & REX_B) ? 8 : 0); }

    bool get_symbol(operand& o, uint64_t r_address, uint64_t value, uint64_t* offset, bool* entry = nullptr);
    void name_value(operand& o, uint64_t r_address, bool address = true);
    void get_operand(operand& o, unsigned wbit, bool d16, bool sse2, bool mmx);
    void immediate(operand& o, unsigned size);
    uint64_t displacement(operand& o, unsigned size);
    void print_operand(const char* segtext, const operand& o, const char* tail) const;

    // The width of full-size immediates and near branch displacements. Only OF_IMM_OPREG64 reads 8
    // bytes.
    unsigned full_size() const { return data16 ? 2 : 4; }
    unsigned prefix_p() const { return sse_prefix; }
    // Prints one byte. Whatever bytes were read count toward the returned length all the same.
    void bad(uint8_t b) const { printf(".byte 0x%02x #bad opcode\n", b); }

    void vector_form(const opcode_row& r);
    void sse_load_store(bool store);
    const char* vec_reg(char* buf, size_t n, vec_kind k) const;
    // XMM and MM choose the register names of a mod 3 operand. GPR keeps get_operand's general
    // name, whose width follows REX.W.
    void vec_rm(operand& o, vec_kind k)
    {
        get_operand(o, 1, false, k == XMM, k == MM);
        // GPR32 renames the register at 32 bits after the fact. Memory forms keep get_operand's
        // text.
        if (k == GPR32 && mod == 3)
            snprintf(o.result, sizeof o.result, "%s", reg_of_width(rm + ((rex & REX_B) ? 8 : 0), 4));
    }
};

// ---- names from relocation entries and symbols ----

bool decoder::get_symbol(operand& o, uint64_t r_address, uint64_t value, uint64_t* offset, bool* entry)
{
    // The names and offset start cleared, so a false return leaves value unnamed and unchanged.
    o.symadd = name_ref{};
    o.symsub = name_ref{};
    *offset = value;
    if (entry != nullptr)
        *entry = false;
    // Without verbose output or any entries, no name comes from an entry and the entry flag stays
    // false.
    if (!verbose || relocs == nullptr || relocs->empty())
        return false;
    // The first entry in table order that names the operand decides; the
    // complaints about broken entries before it are printed on the way.
    const reloc_lookup::span found = relocs->at(r_address);
    // The flag reports whether any entry sits at this address, even one that ends up naming
    // nothing. name_value then treats the value as an address.
    if (entry != nullptr)
        *entry = found.first != found.last;
    for (const uint32_t* p = found.first; p != found.last; ++p) {
        const uint32_t i = *p;
        const relocation_info& r = relocs->entry(i);
        // Scattered entries are read only in 32-bit code.
        if (!is64 && reloc_scattered(r)) {
            // A plain scattered entry is named by the symbol at its value, and the operand keeps
            // the distance from it. Value 0x2010 with entry value 0x2000 gives the symbol plus
            // 0x10. No symbol means the next entry at the address is tried.
            if (sreloc_type(r) == GENERIC_RELOC_VANILLA) {
                const char* n = guess_symbol(sreloc_value(r), sorted, nsorted, verbose);
                if (n == nullptr)
                    continue;
                relocs->report_before(i);
                o.symadd = name_ref{n, INT_MAX};
                *offset = value - sreloc_value(r);
                return true;
            }
            // A difference, with its pair after it.
            relocs->report_before(i);
            // The pair entry directly after the difference entry holds the subtracted address.
            const relocation_info& pair = relocs->entry(i + 1);
            const char* add = guess_symbol(sreloc_value(r), sorted, nsorted, verbose);
            if (add == nullptr) {
                // An address with no symbol prints as hex, in the decoder's own buffer, so the
                // pointer stays valid after this call.
                snprintf(add_buffer, sizeof add_buffer, "0x%x", sreloc_value(r));
                add = add_buffer;
            }
            const char* sub = guess_symbol(sreloc_value(pair), sorted, nsorted, verbose);
            if (sub == nullptr) {
                snprintf(sub_buffer, sizeof sub_buffer, "0x%x", sreloc_value(pair));
                sub = sub_buffer;
            }
            o.symadd = name_ref{add, INT_MAX};
            o.symsub = name_ref{sub, INT_MAX};
            // The difference is taken as signed 32-bit. With add 0x3000, sub 0x2ff0 and value
            // 0x14, the difference is 0x10 and the offset 4, printed as add-sub+4.
            const int32_t diff = static_cast<int32_t>(sreloc_value(r) - sreloc_value(pair));
            *offset = value - static_cast<uint64_t>(static_cast<int64_t>(diff));
            return true;
        }
        relocs->report_before(i);
        const uint32_t symnum = reloc_symbolnum(r);
        // Only an external entry with a symbol number in range gives a name. A local entry decides
        // too, but names nothing.
        if (reloc_extern(r) && symnum < nsymbols) {
            // The 32-bit table is used when present, then the 64-bit one. With neither, strx 0
            // gives no name.
            const uint32_t strx = symbols != nullptr ? symbols[symnum].n_strx
                                  : symbols64 != nullptr ? symbols64[symnum].n_strx
                                                         : 0;
            if (strx != 0 && strings != nullptr && strx < strings_size) {
                const uint64_t room = strings_size - strx;
                // The length is bounded by what remains of the string table and capped at INT_MAX
                // for %.*s.
                o.symadd = name_ref{strings + strx, room > INT_MAX ? INT_MAX : static_cast<int>(room)};
            }
        }
        return o.symadd.p != nullptr;
    }
    relocs->report_before(UINT32_MAX);
    return false;
}

void decoder::name_value(operand& o, uint64_t r_address, bool address)
{
    if (!verbose)
        return;
    uint64_t offset;
    bool entry;
    // A named value keeps only its distance from the symbol, so the symbol and that offset print
    // together.
    if (get_symbol(o, r_address, o.value, &offset, &entry)) {
        o.value = offset;
        return;
    }
    // A value an entry points at is an address. Without one only an
    // address operand of a linked image is (in an object, numbers equal
    // to symbol values are mostly offsets and constants), and 0 never.
    if (!(entry || (address && image)) || o.value == 0)
        return;
    // Only an exact symbol address gives a name. Value 0 then makes print_operand show the name
    // alone.
    const char* n = guess_symbol(o.value, sorted, nsorted, verbose);
    if (n != nullptr) {
        o.symadd = name_ref{n, INT_MAX};
        o.value = 0;
    }
}

// ---- operands ----

void decoder::get_operand(operand& o, unsigned wbit, bool d16, bool sse2, bool mmx)
{
    // Every field is reset because operand objects are reused within one instruction and across
    // paths.
    o.symadd = name_ref{};
    o.symsub = name_ref{};
    o.value = 0;
    o.value_size = 0;
    // Only memory forms take a segment prefix when printed.
    o.memory = mod != 3;
    o.negative = false;
    o.rip = false;
    o.result[0] = '\0';

    // A SIB byte follows r/m 4 in memory forms, except under 16-bit addressing in 32-bit code. In
    // 64-bit code 67 still uses SIB.
    const bool has_sib = mod != 3 && rm == 4 && (is64 || !addr16);
    unsigned ss = 0, index = 0, base = 0;
    if (has_sib) {
        const uint8_t sib = static_cast<uint8_t>(get_value(1));
        ss = sib >> 6;
        index = (sib >> 3) & 7;
        base = sib & 7;
    }
    // In 64-bit code 67 selects 32-bit addressing, which reads displacements as in the 32-bit
    // table.
    const bool addr16_32 = addr16 && !is64; // 16-bit addressing
    o.value_size = static_cast<uint32_t>(addr16_32 ? dispsize16[rm][mod] : dispsize32[rm][mod]);
    if (has_sib && mod == 0 && base == 5)
        o.value_size = 4;
    if (o.value_size != 0) {
        // The offset of the displacement's first byte in the section, which is where an entry for
        // it would point. Instruction 0x1010 in a section at 0x1000 with two bytes read gives
        // 0x12.
        const uint64_t r_address = addr + length - sect_addr;
        o.value = get_value(o.value_size) & 0xffffffffu;
        // The top bit of the displacement's width: 0x80 for one byte, 0x80000000 for four.
        const uint64_t sign = uint64_t{1} << (8 * o.value_size - 1);
        // A displacement from a base register (mod 1 and 2) is an offset:
        // only a relocation entry names it. Without a base (mod 0) it is
        // an address, rip-relative in 64-bit code without SIB.
        const bool based = mod != 0;
        const bool rip = is64 && mod == 0 && !has_sib && rm == 5;
        // Offsets, and in 64-bit code (sign-extended) every displacement,
        // print signed below zero.
        const bool below_zero = (based || is64) && (o.value & sign) != 0;
        if (rip) {
            uint64_t offset;
            bool entry;
            if (get_symbol(o, r_address, o.value, &offset, &entry)) {
                o.value = offset;
            } else if (verbose && (entry || image)) {
                o.rip = true;
                o.rip_disp = static_cast<int32_t>(o.value);
            }
        } else {
            // Only a non-negative displacement without a base may be named as an address when no
            // entry points at it.
            name_value(o, r_address, !based && !below_zero);
        }
        // A named operand keeps its unsigned offset. Only a bare number is shown with a minus.
        if (below_zero && o.symadd.p == nullptr && o.symsub.p == nullptr) {
            o.negative = true;
            // The magnitude is taken at the displacement's width. One byte 0xf8 gives 0x100 - 0xf8
            // = 8, printed as -0x08.
            o.value = (sign << 1) - o.value;
        }
    }

    if (has_sib) {
        const char* base_t;
        const char* index_t;
        if (!is64) {
            base_t = regname32[mod][base];
            index_t = indexname[index];
        } else if (addr16) {
            base_t = regname32x[base + ((rex & REX_B) ? 8 : 0)];
            index_t = indexname32x[index + ((rex & REX_X) ? 8 : 0)];
        } else {
            base_t = regname64[base + ((rex & REX_B) ? 8 : 0)];
            index_t = indexname64[index + ((rex & REX_X) ? 8 : 0)];
        }
        // With mod 0, base 5 means a 32-bit displacement and no base, even when REX.B would make
        // it 13.
        if (mod == 0 && base == 5)
            base_t = "";
        // Index 100 without REX.X is no index, and then there is no scale.
        if (ss == 0 || index_t[0] == '\0') {
            // With neither base nor index the result stays empty and the displacement prints
            // alone.
            if (base_t[0] == '\0' && index_t[0] == '\0')
                o.result[0] = '\0';
            else
                snprintf(o.result, sizeof o.result, "(%s%s)", base_t, index_t);
        } else {
            // SIB 0x88 has scale 2, index 1 and base 0, and prints (%eax,%ecx,4) in 32-bit code.
            snprintf(o.result, sizeof o.result, "(%s%s,%s)", base_t, index_t, scale_factor[ss]);
        }
        return;
    }
    if (mod == 3) {
        // XMM registers are extended by REX.B. MMX registers use the 3-bit field as it is.
        if (sse2)
            snprintf(o.result, sizeof o.result, "%%xmm%u", xmm_rm());
        else if (mmx)
            snprintf(o.result, sizeof o.result, "%%mm%u", rm);
        else
            snprintf(o.result, sizeof o.result, "%s", get_r_m_name(rm, wbit, d16));
        return;
    }
    // mod 0 with r/m 5 has no register in 32-bit code, where the displacement is an absolute
    // address. In 64-bit code it is rip-relative, or %eip-relative with 67.
    if (mod == 0 && rm == 5 && !addr16_32) {
        snprintf(o.result, sizeof o.result, "%s", !is64 ? "" : addr16 ? "(%eip)" : "(%rip)");
        return;
    }
    const char* text;
    if (addr16)
        text = is64 ? regname32x[rm + ((rex & REX_B) ? 8 : 0)] : regname16[mod][rm];
    else
        text = is64 ? regname64[rm + ((rex & REX_B) ? 8 : 0)] : regname32[mod][rm];
    // An empty name (mod 0 with r/m 6 in 16-bit addressing) leaves the displacement alone.
    if (text[0] == '\0')
        o.result[0] = '\0';
    else
        snprintf(o.result, sizeof o.result, "(%s)", text);
}

void decoder::immediate(operand& o, unsigned size)
{
    o.symadd = name_ref{};
    o.symsub = name_ref{};
    o.result[0] = '\0';
    o.memory = false;
    o.negative = false;
    o.rip = false;
    // The entry offset is taken before the bytes are read, at the immediate's first byte.
    const uint64_t r_address = addr + length - sect_addr;
    o.value = get_value(size);
    o.value_size = size;
    // Named as an address: in a linked image an immediate equal to a symbol's address prints as
    // that symbol.
    name_value(o, r_address);
}

// Reads a branch displacement and makes `o` its target (or the symbol a
// relocation entry names); returns the target address.
uint64_t decoder::displacement(operand& o, unsigned size)
{
    o.symadd = name_ref{};
    o.symsub = name_ref{};
    o.result[0] = '\0';
    o.memory = false;
    o.negative = false;
    o.rip = false;
    o.value_size = size;
    const uint64_t r_address = addr + length - sect_addr;
    const uint64_t raw = get_value(size);
    int64_t disp;
    // The displacement is sign-extended at its width: one byte 0xfe is -2.
    if (size == 1)
        disp = static_cast<int8_t>(raw);
    else if (size == 2)
        disp = static_cast<int16_t>(raw);
    else
        disp = static_cast<int32_t>(raw);
    // Every byte of the branch has been read, so next is the following instruction. eb fe at
    // 0x1000 gives next 0x1002 and target 0x1000.
    const uint64_t next = addr + length;
    uint64_t target;
    if (is64) {
        target = next + static_cast<uint64_t>(disp);
        // x86-64 relocation entries name the symbol and keep the addend in
        // the displacement, so a named target prints the displacement.
        uint64_t offset;
        // The displacement goes in as a 32-bit value. A named branch prints the symbol and the
        // displacement, masked to 32 bits.
        if (get_symbol(o, r_address, static_cast<uint32_t>(disp), &offset)) {
            o.value = offset & 0xffffffffu;
            return target;
        }
        o.value = target;
    } else {
        // In 32-bit code the target wraps at 32 bits, and the entry test is made on the target.
        target = static_cast<uint32_t>(next + static_cast<uint64_t>(disp));
        o.value = target;
        uint64_t offset;
        if (get_symbol(o, r_address, o.value, &offset)) {
            o.value = offset & 0xffffffffu;
            return target;
        }
    }
    if (verbose) {
        // Not named by an entry: only a symbol exactly at the target names it.
        const char* n = guess_symbol(o.value, sorted, nsorted, verbose);
        if (n != nullptr) {
            o.symadd = name_ref{n, INT_MAX};
            o.value = 0;
        }
    }
    return target;
}

void decoder::print_operand(const char* segtext, const operand& o, const char* tail) const
{
    if (!o.memory)
        segtext = "";
    // Two hex digits per byte: a 4-byte value prints as %08llx.
    const int width = static_cast<int>(2 * o.value_size);
    const unsigned long long v = o.value;
    // The rip target is named only when a symbol lies exactly there, printed as symbol(%rip).
    // Otherwise the raw displacement prints below.
    if (o.rip) {
        // The target counts from the end of the instruction: all of it is
        // read by now. With 67 it is a 32-bit address.
        uint64_t target = addr + length + static_cast<uint64_t>(o.rip_disp);
        if (addr16)
            target &= 0xffffffffu;
        const char* n = guess_symbol(target, sorted, nsorted, verbose);
        if (n != nullptr) {
            printf("%s%s%s%s", segtext, n, o.result, tail);
            return;
        }
    }
    if (o.symadd.p != nullptr && o.symsub.p != nullptr) {
        // A zero offset is left out, so a difference prints as add-sub alone.
        if (o.value_size != 0 && v != 0)
            printf("%s%.*s-%.*s+0x%0*llx%s%s", segtext, o.symadd.n, o.symadd.p, o.symsub.n, o.symsub.p, width, v,
                   o.result, tail);
        else
            printf("%s%.*s-%.*s%s%s", segtext, o.symadd.n, o.symadd.p, o.symsub.n, o.symsub.p, o.result, tail);
    } else if (o.symadd.p != nullptr) {
        if (o.value_size != 0 && v != 0)
            printf("%s%.*s+0x%0*llx%s%s", segtext, o.symadd.n, o.symadd.p, width, v, o.result, tail);
        else
            printf("%s%.*s%s%s", segtext, o.symadd.n, o.symadd.p, o.result, tail);
    } else if (o.value_size != 0) {
        // Unnamed numbers print zero-padded to their width, with a minus only for negative
        // displacements.
        printf("%s%s0x%0*llx%s%s", segtext, o.negative ? "-" : "", width, v, o.result, tail);
    } else {
        // With no number, only the register or address text is printed.
        printf("%s%s%s", segtext, o.result, tail);
    }
}

// ---- the vector forms ----

const char* decoder::vec_reg(char* buf, size_t n, vec_kind k) const
{
    switch (k) {
    case XMM:
        snprintf(buf, n, "%%xmm%u", xmm_reg());
        return buf;
    case MM:
        snprintf(buf, n, "%%mm%u", reg);
        return buf;
    case GPR:
        // Its width follows REX.W: %eax, or %rax under REX.W.
        return get_reg_name(reg, 1, false);
    case GPR32:
        // Fixed at 32 bits whatever REX.W says. REX.R still extends the number.
        return reg_of_width(reg + ((rex & REX_R) ? 8 : 0), 4);
    }
    return "";
}

const char* by_prefix(unsigned p, const char* p66, const char* pf2, const char* pf3, const char* none)
{
    // Chooses a name by the SSE prefix. With F3 and the endings ("pd","sd","ss","ps") the result
    // is "ss".
    return p == 0x66 ? p66 : p == 0xf2 ? pf2 : p == 0xf3 ? pf3 : none;
}

// OF_SSE (load) and OF_SSE_STORE: the ending, the operand kinds and the
// order chosen by the last prefix byte.
void decoder::sse_load_store(bool store)
{
    const unsigned p = prefix_p();
    // Rows that name no instruction under this prefix are undecodable, as
    // the empty rows are: the opcode byte alone.
    const bool no_row = ((op2 == 0x6c || op2 == 0x6d) && p != 0x66) || (op2 == 0xe6 && p == 0)
                        || (store && op2 == 0xd6 && p == 0);
    if (no_row) {
        // The report names op2, and no ModR/M is read, so the instruction counts as the bytes up
        // to the second opcode byte.
        bad(op2);
        return;
    }
    read_modrm();
    const char* end = "";
    const char* whole = nullptr;
    // rk is the kind of the r/m operand and gk the kind of the reg operand. Both default to XMM
    // registers.
    vec_kind rk = XMM, gk = XMM; // r/m operand, reg operand
    char rbuf[16];
    operand o;

    // A store row takes the ending and operand kinds of the load row it
    // mirrors; D6 and E7 have their own. Key 0 stands for "chosen here".
    unsigned key = op2;
    if (store) {
        switch (op2) {
        case 0x11: key = 0x10; break;
        case 0x7f: key = 0x6f; break;
        case 0xd6:
            // Under F2 or F3, D6 uses the load's operand order. The recursive call as a load
            // reaches case 0xd6 below with key still D6.
            if (p == 0xf2 || p == 0xf3) {
                sse_load_store(false);
                return;
            }
            key = 0;
            end = "q"; // 66 (no prefix has no row)
            break;
        case 0xe7:
            key = 0;
            if (p == 0x66)
                end = "tdq";
            else {
                end = "tq";
                rk = gk = MM;
            }
            break;
        // These store rows take the packed and scalar endings, like 14.
        default: key = 0x14; break; // 13, 17, 29, 2B
        }
    }

    switch (key) {
    case 0: break;
    case 0x10: end = by_prefix(p, "upd", "sd", "ss", "ups"); break;
    case 0x12:
        if (p == 0xf2 || p == 0xf3)
            whole = p == 0xf2 ? "movddup" : "movsldup";
        else
            end = p == 0x66 ? "lpd" : mod == 3 ? "hlps" : "lps";
        break;
    case 0x16:
        if (p == 0xf3)
            whole = "movshdup";
        else
            end = p == 0x66 ? "hpd" : p == 0xf2 ? "hsd" : mod == 3 ? "lhps" : "hps";
        break;
    case 0x14:
    case 0x15:
    case 0x28:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57:
    case 0x58:
    case 0x59:
    case 0x5c:
    case 0x5d:
    case 0x5e:
    case 0x5f: end = by_prefix(p, "pd", "sd", "ss", "ps"); break;
    case 0x2a:
        end = by_prefix(p, "pi2pd", "si2sd", "si2ss", "pi2ps");
        // The source is a general register or memory under F2 and F3. Under 66 and no prefix it is
        // an MMX register.
        rk = p == 0xf2 || p == 0xf3 ? GPR : MM;
        break;
    case 0x2c:
        end = by_prefix(p, "tpd2pi", "tsd2si", "tss2si", "tps2pi");
        // Under F2 and F3 the destination is a general register. Under 66 and no prefix it is an
        // MMX register.
        gk = p == 0xf2 || p == 0xf3 ? GPR : MM;
        break;
    case 0x2d:
        end = by_prefix(p, "pd2pi", "sd2si", "ss2si", "ps2pi");
        gk = p == 0xf2 || p == 0xf3 ? GPR : MM;
        break;
    case 0x2e:
    // Under 66 the ending is "sd". Every other prefix, including none, gives "ss".
    case 0x2f: end = p == 0x66 ? "sd" : "ss"; break;
    case 0x50:
        end = p == 0x66 ? "pd" : "ps";
        // The destination is a general register, whose width follows REX.W.
        gk = GPR;
        break;
    case 0x5a: end = by_prefix(p, "pd2ps", "sd2ss", "ss2sd", "ps2pd"); break;
    case 0x5b: end = by_prefix(p, "ps2dq", "dq2ps", "tps2dq", "dq2ps"); break;
    case 0x6c:
    case 0x6d: end = "qdq"; break; // 66 (other prefixes have no row)
    case 0x6e:
        rk = GPR;
        // The source is a general register or memory. The destination is an XMM register under 66
        // and an MMX register otherwise.
        gk = p == 0x66 ? XMM : MM;
        break;
    case 0x6f:
        // 66 gives "dqa" and F3 "dqu" on XMM registers. Any other prefix gives "q" on MMX
        // registers.
        if (p == 0x66 || p == 0xf3)
            end = p == 0x66 ? "dqa" : "dqu";
        else {
            end = "q";
            rk = gk = MM;
        }
        break;
    case 0x7c:
    case 0x7d:
    case 0xd0:
        // Under 66 or F2 these are XMM forms with endings "d" or "s". Otherwise they are plain MMX
        // forms.
        if (p == 0x66 || p == 0xf2)
            end = p == 0x66 ? "d" : "s";
        else
            rk = gk = MM;
        break;
    case 0xd6:
        // reached with F2 or F3 only
        if (p == 0xf2) {
            end = "dq2q";
            gk = MM;
        } else {
            end = "q2dq";
            rk = MM;
        }
        break;
    case 0xd7:
        // The operand is read to consume any SIB and displacement bytes. Only the register form's
        // names are printed.
        get_operand(o, 1, false, false, false);
        if (p == 0x66)
            printf("%s\t%%xmm%u,%s\n", mn, xmm_rm(), get_reg_name(reg, 1, false));
        else
            printf("%s\t%%mm%lu,%s\n", mn, static_cast<unsigned long>(rm), get_reg_name(reg, 1, false));
        return;
    case 0xe6: end = by_prefix(p, "tpd2dq", "pd2dq", "dq2pd", ""); break; // a prefix (none has no row)
    // No ending. Both operands keep the default XMM kind.
    case 0xf0: break;
    case 0xf7:
        // Without 66 both operands are MMX registers and printed with a "q" ending. With 66 they
        // are XMM registers with "dqu".
        if (p != 0x66) {
            get_operand(o, 1, false, false, true);
            printf("%sq\t%%mm%lu,%%mm%lu\n", mn, static_cast<unsigned long>(rm), static_cast<unsigned long>(reg));
            return;
        }
        end = "dqu";
        break;
    default:
        // the MMX and SSE2 integer rows
        if (p != 0x66)
            rk = gk = MM;
        break;
    }
    // A store prints the register source first and the r/m destination last, the AT&T order.
    if (store) {
        vec_rm(o, rk);
        printf("%s%s\t%s,", mn, end, vec_reg(rbuf, sizeof rbuf, gk));
        print_operand(seg, o, "\n");
        return;
    }
    vec_rm(o, rk);
    // A set whole name replaces the mnemonic and its ending.
    if (whole != nullptr)
        printf("%s\t", whole);
    else
        printf("%s%s\t", mn, end);
    print_operand(seg, o, ",");
    printf("%s\n", vec_reg(rbuf, sizeof rbuf, gk));
}

void decoder::vector_form(const opcode_row& r)
{
    const unsigned p = prefix_p();
    char rbuf[16];
    operand o;
    switch (r.form) {
    case OF_SSE:
        sse_load_store(false);
        return;
    case OF_SSE_STORE:
        sse_load_store(true);
        return;
    case OF_SSE_IMM: {
        read_modrm();
        // With any prefix the form uses XMM registers and the ending 66 "fd", F2 "flw" or F3
        // "fhw". Without one it uses MMX registers and "fw". The immediate follows the ModR/M, SIB
        // and displacement, so it is read after the operand.
        if (op2 == 0x70) {
            const bool x = p != 0;
            vec_rm(o, x ? XMM : MM);
            const unsigned imm = static_cast<unsigned>(get_value(1));
            if (x)
                printf("%s%s\t$0x%x,", mn, by_prefix(p, "fd", "flw", "fhw", ""), imm);
            else
                printf("%sfw\t$0x%x,", mn, imm);
            print_operand(seg, o, ",");
            printf("%s\n", vec_reg(rbuf, sizeof rbuf, x ? XMM : MM));
        } else if (op2 == 0xc2 || op2 == 0xc6) {
            vec_rm(o, XMM);
            const unsigned imm = static_cast<unsigned>(get_value(1));
            printf("%s%s\t$0x%x,", mn, by_prefix(p, "pd", "sd", "ss", "ps"), imm);
            print_operand(seg, o, ",");
            printf("%s\n", vec_reg(rbuf, sizeof rbuf, XMM));
        } else if (op2 == 0xc4) {
            // The source is a 32-bit general register or memory. The destination is an XMM
            // register under 66 and an MMX register otherwise.
            vec_rm(o, GPR32);
            const unsigned imm = static_cast<unsigned>(get_value(1));
            printf("%s\t$0x%x,", mn, imm);
            print_operand(seg, o, ",");
            printf("%s\n", vec_reg(rbuf, sizeof rbuf, p == 0x66 ? XMM : MM));
        } else { // C5
            // The operand is read only to consume its bytes. The register form's r/m register is
            // printed directly.
            get_operand(o, 1, false, false, false);
            const unsigned imm = static_cast<unsigned>(get_value(1));
            if (p == 0x66)
                printf("%s\t$0x%x,%%xmm%u,%s\n", mn, imm, xmm_rm(), vec_reg(rbuf, sizeof rbuf, GPR32));
            else
                printf("%s\t$0x%x,%%mm%lu,%s\n", mn, imm, static_cast<unsigned long>(rm),
                       vec_reg(rbuf, sizeof rbuf, GPR32));
        }
        return;
    }
    case OF_SSE_SHIFT: {
        read_modrm();
        const char* fmt = nullptr;
        // In the 71, 72 and 73 groups the reg field selects the shift. Only 73 with 66 has the reg
        // 3 and reg 7 double-quadword shifts.
        if (op2 == 0x71)
            fmt = reg == 2 ? "%srlw\t$0x%x," : reg == 4 ? "%sraw\t$0x%x," : reg == 6 ? "%sllw\t$0x%x," : nullptr;
        else if (op2 == 0x72)
            fmt = reg == 2 ? "%srld\t$0x%x," : reg == 4 ? "%srad\t$0x%x," : reg == 6 ? "%slld\t$0x%x," : nullptr;
        else if (reg == 2)
            fmt = "%srlq\t$0x%x,";
        else if (reg == 6)
            fmt = "%sllq\t$0x%x,";
        else if (p == 0x66 && reg == 3)
            fmt = "%srldq\t$0x%x,";
        else if (p == 0x66 && reg == 7)
            fmt = "%slldq\t$0x%x,";
        // a group row with no name: undecodable, up to the ModR/M byte
        if (fmt == nullptr) {
            bad(modrm);
            return;
        }
        const unsigned imm = static_cast<unsigned>(get_value(1));
        printf(fmt, mn, imm);
        // The shifted register is the r/m field: an XMM register under 66, otherwise an MMX
        // register.
        if (p == 0x66)
            printf("%%xmm%u\n", xmm_rm());
        else
            printf("%%mm%lu\n", static_cast<unsigned long>(rm));
        return;
    }
    case OF_SSE_MOVD_STORE:
        read_modrm();
        // Under 66 an XMM register moves to a general register or memory with the ending "d".
        // Under F3 the r/m XMM or memory loads into an XMM register with "q".
        if (p == 0x66) {
            vec_rm(o, GPR);
            printf("%sd\t%%xmm%u,", mn, xmm_reg());
            print_operand(seg, o, "\n");
        } else if (p == 0xf3) {
            vec_rm(o, XMM);
            printf("%sq\t", mn);
            print_operand(seg, o, ",");
            printf("%%xmm%u\n", xmm_reg());
        } else {
            // Otherwise an MMX register is stored. The r/m is named as an MMX register when the
            // last prefix was F0, and as a general register otherwise.
            vec_rm(o, last_prefix == 0xf0 ? MM : GPR);
            printf("%sd\t%%mm%lu,", mn, static_cast<unsigned long>(reg));
            print_operand(seg, o, "\n");
        }
        return;
    case OF_SSSE3:
    case OF_SSSE3_IMM: {
        read_modrm();
        // 66 selects XMM operands, and any other prefix MMX operands.
        const vec_kind k = p == 0x66 ? XMM : MM;
        vec_rm(o, k);
        if (r.form == OF_SSSE3_IMM)
            printf("%s\t$0x%x,", mn, static_cast<unsigned>(get_value(1)));
        else
            printf("%s\t", mn);
        print_operand(seg, o, ",");
        printf("%s\n", vec_reg(rbuf, sizeof rbuf, k));
        return;
    }
    case OF_SSE4:
    case OF_SSE4_IMM:
        read_modrm();
        vec_rm(o, XMM);
        if (r.form == OF_SSE4_IMM)
            printf("%s\t$0x%x,", mn, static_cast<unsigned>(get_value(1)));
        else
            printf("%s\t", mn);
        print_operand(seg, o, ",");
        printf("%%xmm%u\n", xmm_reg());
        return;
    case OF_SSE4_EXTRACT:
    case OF_SSE4_INSERT: {
        read_modrm();
        // only pextrd/q and pinsrd/q move 64 bits under REX.W
        const bool stem = strcmp(mn, "pextr") == 0 || strcmp(mn, "pinsr") == 0;
        // insertps takes its source from an XMM register or memory
        vec_rm(o, stem ? GPR : strcmp(mn, "insertps") == 0 ? XMM : GPR32);
        const unsigned imm = static_cast<unsigned>(get_value(1));
        // The pextr and pinsr stems take the suffix "q" under REX.W and "d" otherwise.
        if (stem)
            printf("%s%s\t$0x%x,", mn, (rex & REX_W) ? "q" : "d", imm);
        else
            printf("%s\t$0x%x,", mn, imm);
        // An extract writes to the r/m operand, so it prints last. An insert reads from it, so it
        // prints first.
        if (r.form == OF_SSE4_EXTRACT) {
            printf("%%xmm%u,", xmm_reg());
            print_operand(seg, o, "\n");
        } else {
            print_operand(seg, o, ",");
            printf("%%xmm%u\n", xmm_reg());
        }
        return;
    }
    default:
        return;
    }
}

// The mandatory prefix of these forms is part of the opcode. The caller then does not print it as
// a prefix name.
bool sse_family(operand_form f)
{
    switch (f) {
    case OF_SSE:
    case OF_SSE_IMM:
    case OF_SSE_SHIFT:
    case OF_SSE_STORE:
    case OF_SSE_MOVD_STORE:
    case OF_SSE4:
    case OF_SSE4_IMM:
    case OF_POPCNT:
    case OF_CRC32:
    case OF_CRC32_BYTE:
        return true;
    default:
        return false;
    }
}

bool is_vector(operand_form f)
{
    // Relies on the vector forms lying together in the enum, from OF_SSE to OF_SSE4_INSERT.
    return f >= OF_SSE && f <= OF_SSE4_INSERT;
}

bool is_prefix_byte(uint8_t b, bool is64)
{
    // Uses the 64-bit row when one replaces the byte's row, as the main prefix loop does.
    const opcode_row* r = &distable[b];
    if (is64 && r->row_64 != R64_NONE)
        r = &row_for_64(r->row_64);
    return r->form == OF_PREFIX || r->form == OF_ADDR16 || r->form == OF_DATA16 || r->form == OF_SEG_OVERRIDE ||
           r->form == OF_REX;
}

// Whether the 9b just read is the wait of an x87 instruction (fstsw,
// fstcw, finit, ...) rather than an fwait of its own. After other prefixes
// the 9b ends them; first, the prefixes after it count, up to a second 9b.
bool wait_joins_x87(const decoder& d, bool is64)
{
    uint64_t i = 0;
    // Only a 9b that came first looks past the prefixes after it, and past a second 9b. A 9b after
    // other prefixes checks the next byte directly. 9b df e0 joins; 9b 90 stands alone.
    if (d.length == 1) {
        while (i < d.left && d.sect[d.length + i] != 0x9b && is_prefix_byte(d.sect[d.length + i], is64))
            ++i;
        if (i < d.left && d.sect[d.length + i] == 0x9b)
            ++i;
    }
    // A 9b at the end of the section is an fwait of its own.
    if (i >= d.left)
        return false;
    const uint8_t op = d.sect[d.length + i];
    // D8-DF are the x87 opcode bytes.
    return op >= 0xd8 && op <= 0xdf;
}

} // namespace

uint32_t i386_disassemble(const char* sect, uint64_t left, uint64_t addr, uint64_t sect_addr,
                          byte_sex object_byte_sex, const reloc_lookup& relocs,
                          const nlist* symbols, const nlist_64* symbols64, uint32_t nsymbols,
                          const sorted_symbol* sorted_symbols, uint32_t nsorted_symbols, const char* strings,
                          uint64_t strings_size, const uint32_t* indirect_symbols, uint32_t nindirect_symbols,
                          int32_t cputype, const load_commands_view& load_commands, uint32_t ncmds,
                          uint32_t sizeofcmds, int verbose, bool image)
{
    // No bytes left: nothing is read and the caller advances by 0.
    if (left == 0) {
        printf("(end of section)\n");
        return 0;
    }
    // The 64-bit ABI bit of the CPU type selects x86-64 decoding.
    const bool is64 = (static_cast<uint32_t>(cputype) & 0x01000000u) != 0;
    if (!is64) {
        // In 32-bit code both addresses are cut to 32 bits, so targets and entry offsets wrap as
        // 32-bit values.
        addr = static_cast<uint32_t>(addr);
        sect_addr = static_cast<uint32_t>(sect_addr);
    }
    decoder d{};
    d.sect = reinterpret_cast<const unsigned char*>(sect);
    d.left = left;
    d.addr = addr;
    d.sect_addr = sect_addr;
    d.is64 = is64;
    d.relocs = &relocs;
    d.symbols = symbols;
    d.symbols64 = symbols64;
    d.nsymbols = nsymbols;
    d.sorted = sorted_symbols;
    d.nsorted = nsorted_symbols;
    d.strings = strings;
    d.strings_size = strings_size;
    d.verbose = verbose;
    d.image = image;
    // The bytes used by the instruction, which callers advance by. Bytes past the section's end
    // are not counted.
    auto done = [&d]() { return static_cast<uint32_t>(d.length); };

    // Prefixes.
    const opcode_row* held = nullptr;
    uint8_t held_byte = 0;
    const opcode_row* r;
    uint8_t byte;
    for (;;) {
        byte = d.next_byte();
        r = &distable[byte];
        if (is64 && r->row_64 != R64_NONE)
            r = &row_for_64(r->row_64);
        // A REX byte counts only right before the opcode: any prefix after
        // it cancels it.
        if (r->form == OF_PREFIX || r->form == OF_ADDR16 || r->form == OF_DATA16 || r->form == OF_SEG_OVERRIDE)
            d.rex = 0;
        if (byte == 0x9b && !wait_joins_x87(d, is64)) {
            // fwait is an instruction of its own unless an x87 one follows
            if (held != nullptr)
                printf("%s", held->name);
            printf("fwait\n");
            return done();
        }
        if (r->form == OF_PREFIX) {
            if (held != nullptr)
                printf("%s", held->name);
            held = r;
            held_byte = byte;
            d.last_prefix = byte;
            // F2 and F3 always replace the SSE prefix, and 66 sets it only when none is set yet.
            // That gives "the last of F2 and F3, else 66" whatever the byte order.
            if (byte == 0xf2 || byte == 0xf3)
                d.sse_prefix = byte;
        } else if (r->form == OF_ADDR16) {
            // a repeated 66 or 67 counts once
            d.addr16 = true;
            d.last_prefix = byte;
        } else if (r->form == OF_DATA16) {
            d.data16 = true;
            d.saw_66 = true;
            d.last_prefix = byte;
            if (d.sse_prefix == 0)
                d.sse_prefix = byte;
        } else if (r->form == OF_SEG_OVERRIDE) {
            // The last segment override wins.
            d.seg = r->name;
            d.seg_byte = byte;
            d.saw_3e = d.saw_3e || byte == 0x3e;
            d.last_prefix = byte;
        } else if (r->form == OF_REX) {
            d.rex = byte;
        } else {
            break;
        }
    }
    d.op1 = byte;
    // In 32-bit code C4, C5 and 62 before a register ModR/M are VEX and EVEX
    // prefixes, not les, lds and bound: the first byte alone is undecodable.
    if (!is64 && (byte == 0xc4 || byte == 0xc5 || byte == 0x62) && d.left > 0 && (d.sect[d.length] >> 6) == 3) {
        d.bad(byte);
        return done();
    }
    // REX.W sets the operand size whatever 66 says: 64-bit names, 4-byte
    // immediates. (The SSE rows read 66 from the last prefix byte.)
    if (is64 && (d.rex & REX_W))
        d.data16 = false;
    // Filled before the table lookup on the 3DNow! path and printed by OF_3DNOW, so it must
    // outlive these branches.
    operand o; // the r/m operand of the 3DNow! path

    // Two- and three-byte opcodes, and the held prefix.
    if (r->next == T_0F) {
        d.two_byte = true;
        d.op2 = d.next_byte();
        r = &op0F[d.op2];
        if (is64 && r->row_64 != R64_NONE)
            r = &row_for_64(r->row_64);
        // F3 0F 1E FA and FB mark indirect branch targets.
        if (d.op2 == 0x1e && d.sse_prefix == 0xf3 && d.left > 0
            && (d.sect[d.length] == 0xfa || d.sect[d.length] == 0xfb)) {
            printf("%s\n", d.next_byte() == 0xfa ? "endbr64" : "endbr32");
            return done();
        }
        if (r->next == T_0F38) {
            r = &op0F38[d.next_byte()];
        } else if (r->next == T_0F3A) {
            const uint8_t b = d.next_byte();
            // The 0F 3A table may be shorter than 256 rows. A third byte beyond it is reported as
            // bad.
            if (b >= op0F3A.size()) {
                d.bad(b);
                return done();
            }
            r = &op0F3A[b];
        }
        // F3 0F C7 is vmxon, so its F3 belongs to the instruction and is not printed.
        if (sse_family(r->form) || (d.op2 == 0xc7 && held_byte == 0xf3)) {
            // the prefix is part of the opcode
        } else if (r->next == T_0F0F) {
            // For 3DNow! the operand comes before the byte that chooses the row, so it is decoded
            // first. data16 is then cleared so 66 does not size the mnemonic.
            d.read_modrm();
            d.get_operand(o, 0, d.data16, false, true);
            r = &op0F0F[d.next_byte()];
            d.data16 = false;
        } else if (r->next == T_0F01) {
            d.read_modrm();
            // 0F 01 C8 and C9 are monitor and mwait. In 64-bit code 0F 01 F8 is swapgs. Otherwise
            // the reg field picks the row.
            if (d.modrm == 0xc8 || d.modrm == 0xc9) {
                r = d.modrm == 0xc8 ? &op_monitor : &op_mwait;
                d.data16 = false;
            } else if (is64 && d.modrm == 0xf8) {
                r = &op_swapgs;
            } else {
                r = &group_table(T_0F01)[d.reg];
            }
        } else if (held != nullptr) {
            printf("%s", held->name);
        }
    } else if (held != nullptr) {
        // F3 90 is pause, printed alone without the rep name.
        if (byte == 0x90 && d.last_prefix == 0xf3) {
            printf("pause\n");
            return done();
        }
        const bool string_op = (byte >= 0x6c && byte <= 0x6f) || byte == 0xa4 || byte == 0xa5 || byte == 0xaa ||
                               byte == 0xab || byte == 0xac || byte == 0xad;
        // F3 before a string opcode prints "rep/". Any other held prefix prints its row name.
        printf("%s", held_byte == 0xf3 && string_op ? "rep/" : held->name);
    }

    // Groups and the x87 tables.
    if (r->next != T_NONE) {
        d.read_modrm();
        if (r->next == T_FP) {
            // DB E0-E7 (mod 3, reg 4) take their row from the r/m field.
            if (byte == 0xdb && d.mod == 3 && d.reg == 4) {
                r = &opFP5[d.rm];
            } else if (byte == 0xdb && d.mod == 3 && d.reg == 7) {
                // DB with mod 3 and reg 7 has no row. The report prints the opcode, op2 (0 for a
                // one-byte opcode) and the ModR/M, as in ".byte 0xdb, 0x00 0xf8".
                printf(".byte 0x%01x%01x, 0x%01x%01x 0x%02x #bad opcode\n", byte >> 4, byte & 15u, d.op2 >> 4,
                       d.op2 & 15u, d.modrm);
                return done();
            } else if (byte == 0xd9 && d.mod == 3 && d.reg >= 4) {
                // D9 with mod 3 and reg 4-7 is indexed by (reg-4)*8 + r/m. D9 E8 has reg 5 and r/m
                // 0, giving row 8.
                r = &opFP4[(d.reg - 4) * 8 + d.rm];
            } else if (d.mod == 3) {
                // Register forms are indexed by opcode and reg: DC C1 gives (0xdc-0xd8)*8 + 0 =
                // 32.
                r = &opFP3[(byte - 0xd8) * 8 + d.reg];
            } else {
                r = &opFP1n2[(byte - 0xd8) * 8 + d.reg];
            }
        } else {
            const opcode_row* g = group_table(r->next);
            if (g == nullptr) {
                // A group without a table is reported by its last byte read, the ModR/M.
                d.bad(d.last_byte);
                return done();
            }
            r = &g[d.reg];
        }
    }

    // 64-bit operands by default; 66 still makes them 16-bit, except in
    // control and debug register moves, which are always 64-bit here.
    if (is64 && r->form == OF_SPECIAL_REG)
        d.data16 = false;
    // Rows that default to 64 bits get REX.W set, which gives q suffixes and 64-bit register
    // names. With 66 they stay 16-bit.
    if (is64 && (r->suffix_flags & SF_DEFAULT64) && !d.data16)
        d.rex |= 0x40 | REX_W;

    // 90 with REX.B is xchg with %r8-%r15, not nop.
    static constexpr opcode_row xchg_r8 = {"xchg", T_NONE, OF_OPREG_ACC, SF_SIZE, R64_NONE};
    if (is64 && byte == 0x90 && !d.two_byte && (d.rex & REX_B))
        r = &xchg_r8;

    // The mnemonic.
    const operand_form form = r->form;
    // Rows without a size letter use the table name. cbw and cwd pick their whole names later.
    if (!(r->suffix_flags & SF_SIZE) || form == OF_CBW || form == OF_CWD) {
        snprintf(d.mn, sizeof d.mn, "%s", r->name);
    } else {
        // in and out have no 64-bit forms: REX.W leaves them 32-bit
        const bool in_out = form == OF_IN_IMM || form == OF_OUT_IMM || form == OF_IN_DX || form == OF_OUT_DX ||
                            (!d.two_byte && (byte == 0x6d || byte == 0x6f));
        // 66 gives "w". Indirect and no-suffix forms get no letter. REX.W gives "q" except for in
        // and out, and everything else gets "l".
        const char* letter = d.data16                                          ? "w"
                             : form == OF_INDIRECT || form == OF_MEM_NOSUFFIX ? ""
                             : (d.rex & REX_W) && !in_out                     ? "q"
                                                                              : "l";
        snprintf(d.mn, sizeof d.mn, "%s%s", r->name, letter);
    }
    // E3 tests the count register of the address size
    if (!d.two_byte && byte == 0xe3)
        snprintf(d.mn, sizeof d.mn, "%s", is64 ? (d.addr16 ? "jecxz" : "jrcxz") : d.addr16 ? "jcxz" : "jecxz");
    // 2E and 3E before a conditional jump are branch hints.
    const bool jcc = form == OF_REL8 || (form == OF_REL && d.two_byte && (d.op2 & 0xf0) == 0x80);
    if (jcc) {
        if (d.seg_byte == 0x2e || d.seg_byte == 0x3e) {
            strcat(d.mn, d.seg_byte == 0x2e ? ",pn" : ",pt");
            // A hint segment is cleared so it is not printed again as an operand prefix.
            d.seg = "";
        }
    }

    if (is_vector(form)) {
        d.vector_form(*r);
        return done();
    }

    // The opcode's low bit is the w bit: 88 moves a byte, 89 a full-size value.
    const unsigned w = byte & 1u;
    const char* mn = d.mn;
    operand imm;
    switch (form) {
    case OF_NONE:
    case OF_SEG_OVERRIDE:
    case OF_DATA16:
    case OF_ADDR16:
    case OF_PREFIX:
    case OF_REX:
        // A prefix or empty row reached as the opcode is reported by its own byte.
        d.bad(d.last_byte);
        break;
    case OF_PLAIN:
        printf("%s\n", mn);
        break;
    case OF_RM_REG:
    case OF_POPCNT:
        d.read_modrm();
        // AT&T order puts the r/m source before the reg destination.
        d.get_operand(o, w, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        printf("%s\n", d.get_reg_name(d.reg, w, d.data16));
        break;
    case OF_REG_RM: {
        // arpl (63 in 32-bit code) always moves a 16-bit selector
        const bool d16 = d.data16 || (!is64 && !d.two_byte && byte == 0x63);
        d.read_modrm();
        d.get_operand(o, w, d16, false, false);
        printf("%s\t%s,", mn, d.get_reg_name(d.reg, w, d16));
        d.print_operand(d.seg, o, "\n");
        break;
    }
    case OF_MEM_REG:
    case OF_CRC32:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        // 66 sizes crc32's source only: the accumulator stays 32 or 64 bits
        printf("%s\n", d.get_reg_name(d.reg, 1, form == OF_CRC32 ? false : d.data16));
        break;
    case OF_CRC32_BYTE:
        d.read_modrm();
        // The source is a byte register or memory. The accumulator's width follows REX.W.
        d.get_operand(o, 0, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        printf("%s\n", d.get_reg_name(d.reg, 1, false));
        break;
    case OF_IMM_RM_GROUP:
    case OF_IMM_RM:
        d.read_modrm();
        d.get_operand(o, w, d.data16, false, false);
        // In the group rows only 81 reads a full-size immediate. 80, 82 and 83 read one byte.
        if (form == OF_IMM_RM_GROUP)
            d.immediate(imm, byte == 0x81 ? d.full_size() : 1);
        else
            d.immediate(imm, w ? d.full_size() : 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_IMM_OPREG:
        d.immediate(imm, 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        // The register is in the opcode's low bits, extended by REX.B, and is always a byte
        // register.
        printf("%s\n", d.get_r_m_name(byte & 7u, 0, d.data16));
        break;
    case OF_IMM_OPREG64:
        // REX.W makes this the one form with an 8-byte immediate.
        d.immediate(imm, d.data16 ? 2 : (d.rex & REX_W) ? 8 : 4);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        printf("%s\n", d.get_r_m_name(byte & 7u, 1, d.data16));
        break;
    case OF_IMM_ACC: {
        const unsigned size = w ? d.full_size() : 1;
        d.immediate(imm, size);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        printf("%s\n", d.acc(w));
        break;
    }
    case OF_MOFFS_ACC:
    case OF_ACC_MOFFS: {
        // The address width is 8 bytes in 64-bit code (4 with 67) and 4 in 32-bit code (2 with
        // 67). It is marked as memory so a segment override prints before it.
        const unsigned size = is64 ? (d.addr16 ? 4 : 8) : (d.addr16 ? 2 : 4);
        d.immediate(imm, size);
        imm.memory = true;
        if (is64)
            mn = "movabsl";
        const char* acc = d.acc(w);
        if (form == OF_MOFFS_ACC) {
            printf("%s\t", mn);
            d.print_operand(d.seg, imm, ",");
            printf("%s\n", acc);
        } else {
            printf("%s\t%s,", mn, acc);
            d.print_operand(d.seg, imm, "\n");
        }
        break;
    }
    case OF_RM_SREG:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        printf("%s\n", SEGREG[d.reg]);
        break;
    case OF_SREG_RM:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t%s,", mn, SEGREG[d.reg]);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_SEG:
        // Bits 3-4 of the one-byte push and pop of a segment register: 06 gives %es and 1e gives
        // %ds.
        printf("%s\t%s\n", mn, SEGREG[(byte >> 3) & 3u]);
        break;
    case OF_SEG_FSGS:
        // Bits 3-5 of 0F A0-A9: A0 gives 4 (%fs) and A8 gives 5 (%gs).
        printf("%s\t%s\n", mn, SEGREG[(d.op2 >> 3) & 7u]);
        break;
    case OF_OPREG:
        // The register is in the opcode's low bits, extended by REX.B. Its width follows 66 and
        // REX.W.
        printf("%s\t%s\n", mn, d.get_r_m_name(byte & 7u, 1, d.data16));
        break;
    case OF_OPREG_ACC:
        printf("%s\t%s,%s\n", mn, d.get_r_m_name(byte & 7u, 1, d.data16), d.acc(1));
        break;
    case OF_BSWAP:
        // The register is in the low bits of the second opcode byte (0F C8-CF).
        printf("%s\t%s\n", mn, d.get_r_m_name(d.op2 & 7u, 1, d.data16));
        break;
    case OF_SHIFT:
        // The ModR/M was read in the group lookup. Bit 1 of the opcode (D2 and D3) adds %cl as the
        // count.
        d.get_operand(o, w, d.data16, false, false);
        printf("%s\t%s", mn, (byte & 2u) ? "%cl," : "");
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_SHIFT_IMM:
    case OF_BT_IMM: {
        // Bit-test immediates always name a full-size operand whatever the opcode's low bit.
        const unsigned wb = form == OF_BT_IMM ? 1 : w;
        d.get_operand(o, wb, d.data16, false, false);
        d.immediate(imm, 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        d.print_operand(d.seg, o, "\n");
        break;
    }
    case OF_RM_W:
    case OF_RM_MULDIV:
        d.get_operand(o, w, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_SETCC:
        d.read_modrm();
        // setcc always names a byte operand.
        d.get_operand(o, 0, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_MEM:
    case OF_MEM_NOSUFFIX:
        d.read_modrm();
        // 0F 01 C1-C4 name VMX instructions with no operands.
        if (d.two_byte && d.op2 == 0x01 && d.modrm >= 0xc1 && d.modrm <= 0xc4) {
            static const char* const vmx[4] = {"vmcall", "vmlaunch", "vmresume", "vmxoff"};
            printf("%s\n", vmx[d.modrm - 0xc1]);
            break;
        }
        // 66 gives vmclear and F3 gives vmxon. Then reg 6 and 7 give vmptrld and vmptrst, and
        // REX.W gives cmpxchg16b. Otherwise the row's name stands.
        if (d.two_byte && d.op2 == 0xc7) {
            if (d.sse_prefix == 0x66)
                mn = "vmclear";
            else if (d.sse_prefix == 0xf3)
                mn = "vmxon";
            else if (d.reg == 6)
                mn = "vmptrld";
            else if (d.reg == 7)
                mn = "vmptrst";
            else if (d.rex & REX_W)
                mn = "cmpxchg16b"; // the size is in the name
        }
        if (d.op1 == 0xdf && d.mod == 3) { // DF E0: the status word goes to %ax
            printf("%s\t%s\n", mn, REG16[d.rm][1]);
            break;
        }
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_INDIRECT: {
        d.get_operand(o, 1, d.data16, false, false);
        const bool star = d.mod != 0 || d.rm == 4 || d.rm == 5;
        // a 3e among the prefixes of an indirect call or jmp makes it
        // notrack and drops the segment (in 64-bit code only without 66)
        const bool notrack = d.saw_3e && !(is64 && d.saw_66);
        printf("%s%s\t%s", notrack ? "notrack/" : "", mn, star ? "*" : "");
        d.print_operand(notrack ? "" : d.seg, o, "\n");
        break;
    }
    case OF_FAR_INDIRECT:
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_REL8:
        d.displacement(o, 1);
        // A short target is printed eight digits wide, like a full-size branch target.
        o.value_size = 4;
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_REL: {
        // The target is returned separately so the stub lookup sees the address even when the
        // operand prints a name.
        const uint64_t target = d.displacement(o, d.full_size());
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "");
        if (verbose) {
            const char* stub =
                guess_indirect_symbol(target, ncmds, sizeofcmds, load_commands, object_byte_sex, indirect_symbols,
                                      nindirect_symbols, symbols, symbols64, nsymbols, strings, strings_size);
            if (stub != nullptr)
                printf("\t; symbol stub for: %s", stub);
        }
        printf("\n");
        break;
    }
    case OF_FAR_IMM: {
        // The encoding holds the offset first and the two-byte selector after it. They are printed
        // selector first.
        d.immediate(imm, d.full_size());
        operand segment;
        d.immediate(segment, 2);
        printf("%s\t$", mn);
        d.print_operand("", segment, ",$");
        d.print_operand("", imm, "\n");
        break;
    }
    case OF_IMM:
    case OF_IMM8:
    case OF_RET_IMM:
        d.immediate(imm, form == OF_IMM ? d.full_size() : form == OF_IMM8 ? 1 : 2);
        printf("%s\t$", mn);
        d.print_operand("", imm, "\n");
        break;
    case OF_ENTER: {
        // enter reads a two-byte frame size and then a one-byte nesting level.
        d.immediate(imm, 2);
        operand level;
        d.immediate(level, 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",$");
        d.print_operand("", level, "\n");
        break;
    }
    case OF_INT3:
        printf("%s\t$0x3\n", mn);
        break;
    case OF_ASCII_ADJ:
        // The aam and aad immediate byte is consumed so the length is right, but it is not
        // printed.
        d.get_value(1);
        printf("%s\n", mn);
        break;
    case OF_IMUL3:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        // 69 reads a full-size immediate and 6B one byte.
        d.immediate(imm, byte == 0x69 ? d.full_size() : 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        d.print_operand(d.seg, o, ",");
        printf("%s\n", d.get_reg_name(d.reg, 1, d.data16));
        break;
    case OF_SHLD_IMM:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        d.immediate(imm, 1);
        printf("%s\t$", mn);
        d.print_operand("", imm, ",");
        printf("%s,", d.get_reg_name(d.reg, 1, d.data16));
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_SHLD_CL:
        d.read_modrm();
        d.get_operand(o, 1, d.data16, false, false);
        printf("%s\t%%cl,%s,", mn, d.get_reg_name(d.reg, 1, d.data16));
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_MOVX: {
        d.read_modrm();
        // The source's width is the opcode's (0F B6/BE a byte, 0F B7/BF a
        // word, 63 a long), whatever the destination's size.
        const unsigned src = !d.two_byte ? 4 : (d.op2 & 1u) ? 2 : 1;
        // The operand is read with full-size names. A register source is renamed at the opcode's
        // source width: 0F B6 C1 names %cl.
        d.get_operand(o, 1, false, false, false);
        if (d.mod == 3)
            snprintf(o.result, sizeof o.result, "%s", d.reg_of_width(d.rm + ((d.rex & REX_B) ? 8 : 0), src));
        // A word source under REX.W uses the explicit movzwq and movswq names.
        if (src == 2 && (d.rex & REX_W))
            mn = d.op2 == 0xb7 ? "movzwq" : "movswq";
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        printf("%s\n", d.get_reg_name(d.reg, 1, d.data16));
        break;
    }
    case OF_XADD: {
        d.read_modrm();
        // The w bit is in op2: 0F C0 is a byte xadd, C1 full-size.
        const unsigned wb = d.op2 & 1u;
        d.get_operand(o, wb, d.data16, false, false);
        printf("%s\t%s,", mn, d.get_reg_name(d.reg, wb, d.data16));
        d.print_operand(d.seg, o, "\n");
        break;
    }
    case OF_SPECIAL_REG: {
        d.read_modrm();
        // In 64-bit code data16 was cleared for these rows, so the general register is the 64-bit
        // one there.
        const char* gpr = d.get_r_m_name(d.rm, 1, d.data16);
        // REX.R extends control and debug registers: 44 0F 20 C0 names %cr8.
        const unsigned ext = (d.rex & REX_R) ? 8 : 0;
        switch (d.op2) {
        case 0x20: printf("%s\t%s,%s\n", mn, CONTROLREG[d.reg + ext], gpr); break;
        case 0x22: printf("%s\t%s,%s\n", mn, gpr, CONTROLREG[d.reg + ext]); break;
        case 0x21: printf("%s\t%s,%s\n", mn, DEBUGREG[d.reg + ext], gpr); break;
        case 0x23: printf("%s\t%s,%s\n", mn, gpr, DEBUGREG[d.reg + ext]); break;
        case 0x24: printf("%s\t%s,%s\n", mn, TESTREG[d.reg], gpr); break;
        default: printf("%s\t%s,%s\n", mn, gpr, TESTREG[d.reg]); break;
        }
        break;
    }
    case OF_STR_SI_DI:
        // A segment override applies to the source only, so it prints before (%esi).
        printf("%s\t%s(%s),(%s)\n", mn, d.seg, d.string_reg(REG_SI), d.string_reg(REG_DI));
        break;
    case OF_STR_REG_DI:
        // the destination is always %es:(%edi): a segment override does not apply
        printf("%s\t%s,(%s)\n", mn, d.acc(w), d.string_reg(REG_DI));
        break;
    case OF_STR_SI_REG:
        printf("%s\t%s(%s),%s\n", mn, d.seg, d.string_reg(REG_SI), d.acc(w));
        break;
    case OF_IN_IMM:
        d.immediate(imm, 1);
        printf("%s\t$", mn);
        d.print_operand(d.seg, imm, ",");
        printf("%s\n", d.io_acc(w));
        break;
    case OF_OUT_IMM:
        d.immediate(imm, 1);
        printf("%s\t%s,$", mn, d.io_acc(w));
        d.print_operand("", imm, "\n");
        break;
    case OF_IN_DX:
        printf("%s\t%%dx,%s\n", mn, d.io_acc(w));
        break;
    case OF_OUT_DX:
        printf("%s\t%s,%%dx\n", mn, d.io_acc(w));
        break;
    case OF_CBW:
        printf("%s\n", (d.rex & REX_W) ? "cltq" : d.data16 ? "cbtw" : "cwtl");
        break;
    case OF_CWD:
        printf("%s\n", (d.rex & REX_W) ? "cqto" : d.data16 ? "cwtd" : "cltd");
        break;
    case OF_FP_ST:
        // The stack register is the r/m field, as in %st(3).
        printf("%s\t%%st(%1.1lu)\n", mn, static_cast<unsigned long>(d.rm));
        break;
    case OF_FP_ST2:
        // DC, DD and DE put %st first. D8, D9, DB and DF put %st(i) first.
        if (byte == 0xdc || byte == 0xdd || byte == 0xde)
            printf("%s\t%%st,%%st(%1.1lu)\n", mn, static_cast<unsigned long>(d.rm));
        else
            printf("%s\t%%st(%1.1lu),%%st\n", mn, static_cast<unsigned long>(d.rm));
        break;
    case OF_PREFETCH: {
        d.read_modrm();
        // reg 4-7 are hint NOPs
        static const char* const hint[8] = {"prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2",
                                            "nop",         "nop",        "nop",        "nop"};
        d.get_operand(o, 1, d.data16, false, false);
        // 66 gives "w", REX.W on the hint nops (reg 4-7) gives "q", and all else "l".
        printf("%s%s\t", hint[d.reg], d.data16 ? "w" : (d.reg >= 4 && (d.rex & REX_W)) ? "q" : "l");
        d.print_operand(d.seg, o, "\n");
        break;
    }
    case OF_PREFETCH_3DNOW:
        d.read_modrm();
        // reg 2-7 have no row: undecodable, up to the ModR/M byte
        if (d.reg > 1) {
            d.bad(d.modrm);
            break;
        }
        d.get_operand(o, 0, d.data16, false, false);
        printf("%s", d.reg == 0 ? "prefetch\t" : "prefetchw\t");
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_CLFLUSH:
        // 0F AE with mod 3 and r/m 0 (F8) is sfence, which has no operand.
        if (d.mod == 3 && d.rm == 0) {
            printf("sfence\n");
            break;
        }
        d.get_operand(o, 0, d.data16, false, false);
        printf("%s\t", mn);
        d.print_operand(d.seg, o, "\n");
        break;
    case OF_3DNOW:
        // The operand was decoded when the 3DNow! row was looked up. The reg field is the MMX
        // destination.
        printf("%s\t", mn);
        d.print_operand(d.seg, o, ",");
        printf("%%mm%lu\n", static_cast<unsigned long>(d.reg));
        break;
    case OF_SSE:
    case OF_SSE_IMM:
    case OF_SSE_SHIFT:
    case OF_SSE_STORE:
    case OF_SSE_MOVD_STORE:
    case OF_SSSE3:
    case OF_SSSE3_IMM:
    case OF_SSE4:
    case OF_SSE4_IMM:
    case OF_SSE4_EXTRACT:
    case OF_SSE4_INSERT:
        break; // handled above
    }
    return done();
}

} // namespace macho
