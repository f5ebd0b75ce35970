#include "Frame.h"

#include <cstring>
#include <new>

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
    // Once a first megabyte of a larger frame has come, its buffer is sized
    // for the whole frame: doubling it again and again as the rest arrives
    // would copy, and fault in anew, all that came before at each step.
    if (pending() >= 4 && pending() + n >= kKeptCapacity) {
        const uint32_t length = wardframe::getU32(buf.data() + start);
        const size_t whole = start + 4 + static_cast<size_t>(length);
        if (wardframe::lengthOk(length, kMaxFrame) && buf.capacity() < whole) {
            try {
                buf.reserve(whole);
            } catch (const std::bad_alloc&) {
                // Grown as the bytes come, as for a smaller frame.
            }
        }
    }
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

std::vector<uint8_t> Assembler::takeFrame(Span part, size_t& offset)
{
    // Frames already returned lie before `start`.
    const uint8_t* begin = buf.data();
    if (part.data < begin || part.data > begin + start || part.size > static_cast<size_t>(begin + start - part.data))
        return {};
    offset = static_cast<size_t>(part.data - begin);
    std::vector<uint8_t> rest(buf.begin() + static_cast<long>(start), buf.end());
    std::vector<uint8_t> taken;
    taken.swap(buf);
    buf.swap(rest);
    start = 0;
    return taken;
}

void OutQueue::push(const std::vector<uint8_t>& head, Span tail)
{
    add(head.data(), head.size());
    add(tail.data, tail.size);
}

void OutQueue::push(std::vector<uint8_t>&& bytes, size_t offset, size_t size)
{
    if (size == 0)
        return;
    bytes.resize(offset + size); // never longer: nothing moves
    m_chunks.push_back({std::move(bytes), offset});
    m_size += size;
}

void OutQueue::add(const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    // The last buffer gathers small pieces while it is small itself; the
    // first one may be partly sent already, which appending leaves alone.
    if (n < kGather && !m_chunks.empty() && m_chunks.back().size() < kGather) {
        m_chunks.back().bytes.insert(m_chunks.back().bytes.end(), data, data + n);
    } else {
        m_chunks.push_back({std::vector<uint8_t>(data, data + n), 0});
    }
    m_size += n;
}

size_t OutQueue::pieces(struct iovec* out, size_t max) const
{
    size_t k = 0;
    for (size_t i = 0; i < m_chunks.size() && k < max; ++i, ++k) {
        const size_t skip = m_chunks[i].begin + (i == 0 ? m_first : 0);
        out[k].iov_base = const_cast<uint8_t*>(m_chunks[i].bytes.data() + skip);
        out[k].iov_len = m_chunks[i].bytes.size() - skip;
    }
    return k;
}

void OutQueue::consumed(size_t n)
{
    m_size -= n;
    while (n > 0) {
        const size_t left = m_chunks.front().size() - m_first;
        if (n < left) {
            m_first += n;
            return;
        }
        n -= left;
        m_chunks.pop_front();
        m_first = 0;
    }
}

} // namespace hvoframe
