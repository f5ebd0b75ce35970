#include "Frame.h"

#include <cstring>

namespace hvoframe {

Writer& Writer::text(const std::wstring& t)
{
    u32(static_cast<uint32_t>(t.size()));
    reserve(4 * t.size());
    for (wchar_t c : t)
        u32(static_cast<uint32_t>(c));
    return *this;
}

Writer& Writer::header(const Header& h)
{
    i32(h.commandId).u32(h.word1).i32(h.word2).i32(h.destinationId).u8(h.flag ? 1 : 0).i32(h.word3);
    return *this;
}

Writer& Writer::credentials(const Credentials& c)
{
    u32(c.uid).u32(c.gid).u32(static_cast<uint32_t>(c.groups.size()));
    for (uint32_t g : c.groups)
        u32(g);
    return *this;
}

std::wstring Reader::text()
{
    const uint32_t count = u32();
    const uint8_t* at = items(count, 4);
    if (at == nullptr)
        return std::wstring();
    std::wstring t;
    t.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        t[i] = static_cast<wchar_t>(wardframe::getU32(at + 4 * static_cast<size_t>(i)));
    return t;
}

Span Reader::rawText()
{
    const uint32_t count = u32();
    const uint8_t* at = items(count, 4);
    if (at == nullptr)
        return {};
    return Span{at, 4 * static_cast<size_t>(count)};
}

Header Reader::header()
{
    Header h;
    h.commandId = i32();
    h.word1 = u32();
    h.word2 = i32();
    h.destinationId = i32();
    h.flag = u8() != 0;
    h.word3 = i32();
    return h;
}

Credentials Reader::credentials()
{
    Credentials c;
    c.uid = u32();
    c.gid = u32();
    const uint32_t count = u32();
    const uint8_t* at = items(count, 4);
    if (at == nullptr)
        return Credentials();
    c.groups.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        c.groups[i] = wardframe::getU32(at + 4 * static_cast<size_t>(i));
    return c;
}

void Assembler::append(const uint8_t* data, size_t n)
{
    compact();
    buf.insert(buf.end(), data, data + n);
}

void Assembler::compact()
{
    if (start == buf.size()) {
        // All consumed: a buffer grown for a large frame goes back.
        start = 0;
        if (buf.capacity() > kKeptCapacity)
            std::vector<uint8_t>().swap(buf);
        else
            buf.clear();
    } else if (start > 65536 && start * 2 > buf.size()) {
        // Drop consumed bytes once they dominate the buffer.
        buf.erase(buf.begin(), buf.begin() + static_cast<long>(start));
        start = 0;
    }
}

Assembler::Result Assembler::next(Span& body)
{
    compact();
    if (pending() < 4)
        return NEED_MORE;
    const uint8_t* b = buf.data() + start;
    const uint32_t n = wardframe::getU32(b);
    if (!wardframe::lengthOk(n, kMaxFrame)) {
        lastBad = n;
        return BAD_LENGTH;
    }
    if (pending() - 4 < n)
        return NEED_MORE;
    body = {b + 4, n};
    start += 4 + static_cast<size_t>(n);
    return FRAME;
}

} // namespace hvoframe
