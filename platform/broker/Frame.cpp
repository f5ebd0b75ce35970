/*
 * Encodes and decodes hub frames and manages the byte buffers on either side of the socket. Writer
 * appends little-endian fields after a four-byte placeholder and fills in the length when the
 * frame is sealed; Reader decodes a received body with every read bounds-checked. Incoming bytes
 * collect in an Assembler, which splits them into frames and can hand a frame's buffer over whole.
 * Outgoing bytes wait in an OutQueue as chunks for scatter-gather sends. Both rest on Bytes, which
 * moves from heap memory to an anonymous mapping past 1 MiB.
 */
#include "Frame.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace hvoframe {

void Writer::begin(Kind kind)
{
    std::vector<uint8_t>& b = buf();
    b.clear();
    b.reserve(64);
    b.resize(4); // the length, once known
    b.push_back(kind);
}

bool Writer::seal(size_t tail)
{
    std::vector<uint8_t>& b = buf();
    // The length counts the kind byte and fields, not itself: a kind byte plus a header (21 bytes)
    // gives a body of 22.
    const size_t body = b.size() - 4;
    // Testing tail against UINT32_MAX - body avoids overflowing body + tail.
    if (body > UINT32_MAX || tail > UINT32_MAX - body)
        return false;
    const uint32_t n = static_cast<uint32_t>(body + tail);
    // Little-endian: n = 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
    return true;
}

std::vector<uint8_t> Writer::finish(size_t tail)
{
    if (!seal(tail))
        return {};
    // The own buffer is moved out, leaving the writer empty; a caller's buffer is copied, so it
    // keeps its capacity for the next frame.
    if (m_out == nullptr)
        return std::move(m_own);
    return *m_out;
}

Span Writer::frame(size_t tail)
{
    if (!seal(tail))
        return {};
    return Span{buf().data(), buf().size()};
}

Writer& Writer::text(const std::wstring& t)
{
    u32(static_cast<uint32_t>(t.size()));
    std::vector<uint8_t>& b = buf();
    size_t at = b.size();
    // Sized once, then filled: "ab" becomes count 2 followed by 61 00 00 00 62 00 00 00.
    b.resize(at + 4 * t.size());
    for (wchar_t c : t) {
        const uint32_t v = static_cast<uint32_t>(c);
        for (int i = 0; i < 4; ++i)
            b[at++] = static_cast<uint8_t>(v >> (8 * i));
    }
    return *this;
}

Writer& Writer::header(const Header& h)
{
    i32(h.commandId).u32(h.sequence).i32(h.senderModule).i32(h.destinationId);
    u8(h.flag ? 1 : 0).i32(h.senderConnection);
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
    // Null when fewer than count * 4 bytes remain, checked before anything is allocated.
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

Writer& Writer::log(const LogFields& l)
{
    u8(l.kind).i32(l.sender).i32(l.type).i32(l.level);
    text(l.component).text(l.message).text(l.detail);
    // The provoker is written only when present; the reader detects it by bytes left over.
    return l.provoker ? u32(*l.provoker) : *this;
}

LogFields Reader::log()
{
    LogFields l;
    l.kind = u8();
    l.sender = i32();
    l.type = i32();
    l.level = i32();
    l.component = text();
    l.message = text();
    l.detail = text();
    // An earlier failed read leaves no provoker to look for.
    if (ok() && !atEnd())
        l.provoker = u32();
    return l;
}

Header Reader::header()
{
    Header h;
    h.commandId = i32();
    h.sequence = u32();
    h.senderModule = i32();
    h.destinationId = i32();
    h.flag = u8() != 0;
    h.senderConnection = i32();
    return h;
}

Credentials Reader::credentials()
{
    Credentials c;
    c.uid = u32();
    c.gid = u32();
    const uint32_t count = u32();
    const uint8_t* at = items(count, 4);
    // A bad count discards the uid and gid already read as well.
    if (at == nullptr)
        return Credentials();
    c.groups.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        c.groups[i] = wardframe::getU32(at + 4 * static_cast<size_t>(i));
    return c;
}

namespace {

/// Bytes beyond which a buffer is a mapping of its own.
constexpr size_t kMapFrom = size_t(1) << 20;

size_t pageRound(size_t n)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 rounds up to 8192.
    return (n + page - 1) / page * page;
}

} // namespace

void Bytes::append(const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    // Comparing against the free space cannot overflow; a wrapped m_size + n is caught in grow().
    if (n > m_capacity - m_size)
        grow(m_size + n);
    std::memcpy(m_data + m_size, data, n);
    m_size += n;
}

void Bytes::grow(size_t need)
{
    if (need < m_size)
        throw std::bad_alloc(); // the sum wrapped
    // Doubles the capacity unless doubling would overflow: capacity 1000 and need 1500 give 2000.
    const size_t wanted = std::max(need, m_capacity > SIZE_MAX / 2 ? need : 2 * m_capacity);
    if (wanted < kMapFrom) {
        void* p = std::realloc(m_data, wanted);
        if (p == nullptr)
            throw std::bad_alloc();
        m_data = static_cast<uint8_t*>(p);
        m_capacity = wanted;
        return;
    }
    const size_t mapped = pageRound(wanted);
    void* p = MAP_FAILED;
    if (m_mapped) {
        // A mapping that already exists grows in place or is moved by the kernel, so its pages are
        // not copied.
        p = ::mremap(m_data, m_capacity, mapped, MREMAP_MAYMOVE);
    } else {
        p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The heap bytes are copied into the first mapping once; on failure the heap buffer stays
        // as it was.
        if (p != MAP_FAILED) {
            if (m_size > 0)
                std::memcpy(p, m_data, m_size);
            std::free(m_data);
        }
    }
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    m_data = static_cast<uint8_t*>(p);
    m_capacity = mapped;
    m_mapped = true;
}

void Bytes::eraseFront(size_t n)
{
    if (n < m_size)
        std::memmove(m_data, m_data + n, m_size - n);
    m_size -= std::min(n, m_size);
}

void Bytes::release()
{
    // A mapping is unmapped with its full length, m_capacity.
    if (m_mapped)
        ::munmap(m_data, m_capacity);
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_mapped = false;
}

void Bytes::swap(Bytes& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_mapped, other.m_mapped);
}

void Assembler::append(const uint8_t* data, size_t n)
{
    compact();
    buf.append(data, n);
}

void Assembler::compact()
{
    if (start == buf.size()) {
        // All consumed: a buffer grown for a large frame goes back.
        start = 0;
        if (buf.capacity() > kKeptCapacity)
            buf.release();
        else
            buf.clear();
    } else if (start > 65536 && start * 2 > buf.size()) {
        // Drop consumed bytes once they dominate the buffer.
        buf.eraseFront(start);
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
        // start is not advanced, so every later call returns BAD_LENGTH again.
        return BAD_LENGTH;
    }
    // pending() is at least 4 here, so the subtraction cannot wrap.
    if (pending() - 4 < n)
        return NEED_MORE;
    body = {b + 4, n};
    // body stays valid only until compact() in the next call moves or frees the buffer.
    start += 4 + static_cast<size_t>(n);
    return FRAME;
}

Bytes Assembler::takeFrame(Span part, size_t& offset)
{
    // Frames already returned lie before `start`.
    const uint8_t* begin = buf.data();
    // `part` must lie in bytes already returned, before start.
    if (begin == nullptr || part.data < begin || part.data > begin + start ||
        part.size > static_cast<size_t>(begin + start - part.data))
        return {};
    offset = static_cast<size_t>(part.data - begin);
    Bytes rest;
    // Only the bytes after start are copied; the frames handed over stay where they are.
    rest.append(begin + start, buf.size() - start);
    Bytes taken = std::move(buf);
    buf = std::move(rest);
    start = 0;
    return taken;
}

void OutQueue::push(Span head, Span tail)
{
    add(head.data, head.size);
    add(tail.data, tail.size);
}

void OutQueue::push(Bytes&& bytes, size_t offset, size_t size)
{
    if (size == 0)
        return;
    // Bytes after the piece are dropped; those before it are skipped through the chunk's begin.
    bytes.truncate(offset + size);
    m_chunks.push_back({std::move(bytes), offset});
    m_size += size;
}

void OutQueue::add(const uint8_t* data, size_t n)
{
    if (n == 0)
        return;
    // The last buffer gathers small pieces while it is small itself; the
    // first one may be partly sent already, which appending leaves alone.
    if (n >= kGather || m_chunks.empty() || m_chunks.back().size() >= kGather) {
        m_chunks.emplace_back();
        if (n < kGather)
            m_chunks.back().bytes.swap(m_spare);
    }
    m_chunks.back().bytes.append(data, n);
    m_size += n;
}

size_t OutQueue::pieces(struct iovec* out, size_t max) const
{
    size_t k = 0;
    for (size_t i = 0; i < m_chunks.size() && k < max; ++i, ++k) {
        // The first chunk also skips the bytes already sent from it.
        const size_t skip = m_chunks[i].begin + (i == 0 ? m_first : 0);
        out[k].iov_base = const_cast<uint8_t*>(m_chunks[i].bytes.data() + skip);
        out[k].iov_len = m_chunks[i].bytes.size() - skip;
    }
    return k;
}

void OutQueue::consumed(size_t n)
{
    // n must be at most size(): the loop reads front() until n is used up.
    m_size -= n;
    while (n > 0) {
        const size_t left = m_chunks.front().size() - m_first;
        if (n < left) {
            m_first += n;
            return;
        }
        n -= left;
        Bytes& sent = m_chunks.front().bytes;
        // Only the largest small buffer is kept as the spare.
        if (sent.capacity() <= kKeptSpare && sent.capacity() > m_spare.capacity()) {
            sent.clear();
            sent.swap(m_spare);
        }
        m_chunks.pop_front();
        m_first = 0;
    }
}

} // namespace hvoframe
