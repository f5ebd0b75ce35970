/*
 * Bounds-checked little- and big-endian readers and writers over bytes, the views that split a
 * rule record into its match and action parts, and the check that cuts a kernel rule list into
 * records. Each reader answers nullopt and each writer false when the field is not wholly inside,
 * and the ip_fw and ipfw_insn accessors turn nullopt into 0. In this file only checkRuleList
 * builds ip_fw views, and it does so after proving that each record lies inside the list.
 * makeRecord and defaultRuleRecord write bytes in the same layout.
 */
#include "IpfwLayout.h"

#include <cstring>

namespace ipfw {

std::optional<uint8_t> readU8(ByteSpan s, size_t off)
{
    if (!s.has(off, 1))
        return std::nullopt;
    return s.data[off];
}

std::optional<uint16_t> readLE16(ByteSpan s, size_t off)
{
    if (!s.has(off, 2))
        return std::nullopt;
    // Both bytes are promoted to int before the shift, and the result is cast back to 16 bits;
    // bytes 0x34 0x12 give 0x1234.
    return static_cast<uint16_t>(s.data[off] | (s.data[off + 1] << 8));
}

std::optional<uint32_t> readLE32(ByteSpan s, size_t off)
{
    if (!s.has(off, 4))
        return std::nullopt;
    uint32_t v = 0;
    // The loop runs from the highest byte down, so each shift makes room for the next lower byte;
    // bytes 01 02 03 04 give 0x04030201.
    for (size_t i = 4; i-- > 0;)
        v = (v << 8) | s.data[off + i];
    return v;
}

std::optional<uint64_t> readLE64(ByteSpan s, size_t off)
{
    if (!s.has(off, 8))
        return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 8; i-- > 0;)
        v = (v << 8) | s.data[off + i];
    return v;
}

std::optional<uint16_t> readBE16(ByteSpan s, size_t off)
{
    if (!s.has(off, 2))
        return std::nullopt;
    return static_cast<uint16_t>((s.data[off] << 8) | s.data[off + 1]);
}

std::optional<uint32_t> readBE32(ByteSpan s, size_t off)
{
    if (!s.has(off, 4))
        return std::nullopt;
    uint32_t v = 0;
    // Most significant byte first: bytes 01 02 03 04 give 0x01020304.
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | s.data[off + i];
    return v;
}

namespace {
bool fits(const std::vector<uint8_t>& v, size_t off, size_t n)
{
    // Uses the same order as ByteSpan::has: an off past the end fails first, so v.size() - off
    // never wraps.
    return off <= v.size() && n <= v.size() - off;
}

template <typename T>
bool writeLE(std::vector<uint8_t>& v, size_t off, T x)
{
    if (!fits(v, off, sizeof(T)))
        return false;
    // Widening to 64 bits keeps every shift defined for each T up to 8 bytes; byte i takes bits 8i
    // to 8i+7.
    for (size_t i = 0; i < sizeof(T); ++i)
        v[off + i] = static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i));
    return true;
}
} // namespace

bool writeU8(std::vector<uint8_t>& v, size_t off, uint8_t x) { return writeLE(v, off, x); }
bool writeLE16(std::vector<uint8_t>& v, size_t off, uint16_t x) { return writeLE(v, off, x); }
bool writeLE32(std::vector<uint8_t>& v, size_t off, uint32_t x) { return writeLE(v, off, x); }
bool writeLE64(std::vector<uint8_t>& v, size_t off, uint64_t x) { return writeLE(v, off, x); }

bool writeBE32(std::vector<uint8_t>& v, size_t off, uint32_t x)
{
    if (!fits(v, off, 4))
        return false;
    for (size_t i = 0; i < 4; ++i)
        v[off + i] = static_cast<uint8_t>(x >> (8 * (3 - i)));
    return true;
}

bool writeBytes(std::vector<uint8_t>& v, size_t off, const void* p, size_t n)
{
    if (!fits(v, off, n))
        return false;
    if (n != 0)
        std::memcpy(v.data() + off, p, n);
    return true;
}

size_t ipfw_insn::wordsInside() const
{
    // F_LEN is clipped to the whole words the span holds, and trailing bytes short of a word are
    // not counted; F_LEN 5 in a 12-byte span gives 3.
    size_t whole = bytes.size / kWord;
    size_t f = flen();
    return f < whole ? f : whole;
}

ByteSpan ip_fw::matchPart() const
{
    size_t act = act_ofs();
    size_t len = cmd_len();
    // When act_ofs is past cmd_len, the match part takes all instructions.
    if (act > len)
        act = len;
    return bytes.sub(kHeaderSize, act * kWord);
}

ByteSpan ip_fw::actionPart() const
{
    size_t act = act_ofs();
    size_t len = cmd_len();
    // With act_ofs past cmd_len there is no action part; with cmd_len 5 and act_ofs 3 it is the 8
    // bytes from byte 76.
    if (act > len)
        return ByteSpan();
    return bytes.sub(kHeaderSize + act * kWord, (len - act) * kWord);
}

ListCheck checkRuleList(ByteSpan list)
{
    ListCheck out;
    // No record is shorter than its header: room for them all at once.
    out.records.reserve(list.size / kHeaderSize);
    size_t off = 0;
    for (size_t index = 0;; ++index) {
        if (!list.has(off, kHeaderSize)) {
            out.problem = "record " + std::to_string(index) + " at byte " + std::to_string(off) +
                          ": header past the end of the list (" + std::to_string(list.size) + " bytes)";
            // Running out exactly at a record boundary means only whole records were seen and none
            // was the default rule, so this message replaces the generic one.
            if (off == list.size)
                out.problem = "no default rule before the end of the list (" + std::to_string(index) +
                              " records, " + std::to_string(list.size) + " bytes)";
            // A failed check returns no records, so callers never walk a list that is only partly
            // checked.
            out.records.clear();
            return out;
        }
        ByteSpan header = list.sub(off, kHeaderSize);
        // The header span holds all 64 bytes, so both reads are inside it and always have a value.
        uint16_t cmdLen = *readLE16(header, kOffCmdLen);
        uint16_t actOfs = *readLE16(header, kOffActOfs);
        // Computed in 64 bits; the largest cmd_len, 65535, gives 64 + 262140 bytes.
        uint64_t recSize = kHeaderSize + uint64_t(cmdLen) * kWord;
        if (!list.has(off, recSize)) {
            out.problem = "record " + std::to_string(index) + " at byte " + std::to_string(off) +
                          ": cmd_len " + std::to_string(cmdLen) + " runs past the end of the list (" +
                          std::to_string(list.size) + " bytes)";
            out.records.clear();
            return out;
        }
        if (actOfs > cmdLen) {
            out.problem = "record " + std::to_string(index) + " at byte " + std::to_string(off) +
                          ": act_ofs " + std::to_string(actOfs) + " > cmd_len " + std::to_string(cmdLen);
            out.records.clear();
            return out;
        }
        ip_fw rec{list.sub(off, recSize)};
        out.records.push_back(rec);
        off += recSize;
        // The walk ends at the first default rule, so any bytes after it are never read.
        if (rec.isDefaultRule()) {
            out.ok = true;
            return out;
        }
    }
}

std::vector<uint8_t> makeRecord(uint16_t rulenum, uint8_t set, uint16_t actOfs,
                                const std::vector<uint8_t>& instructions)
{
    // The zero fill leaves every header field not written below at 0: version, pointers, set
    // masks, counters and timestamp.
    std::vector<uint8_t> rec(kHeaderSize + instructions.size(), 0);
    writeLE16(rec, kOffActOfs, actOfs);
    // cmd_len counts words, so 8 instruction bytes give 2.
    writeLE16(rec, kOffCmdLen, static_cast<uint16_t>(instructions.size() / kWord));
    writeLE16(rec, kOffRuleNum, rulenum);
    writeU8(rec, kOffSet, set);
    writeBytes(rec, kHeaderSize, instructions.data(), instructions.size());
    return rec;
}

std::vector<uint8_t> defaultRuleRecord()
{
    // A single word holds opcode O_ACCEPT, F_LEN 1 and arg1 0; act_ofs 0 puts it in the action
    // part.
    return makeRecord(kDefaultRuleNum, kDefaultRuleSet, 0, {O_ACCEPT, 1, 0, 0});
}

} // namespace ipfw
