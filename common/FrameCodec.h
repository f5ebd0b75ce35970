// The frame layout the broker's hub socket and the agent's control socket
// share: a little-endian u32 length of what follows, a u8 kind, then
// little-endian fields. Each socket adds its own text encoding and limit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wardframe {

inline void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t getU32(const uint8_t* b)
{
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

/// A length field a reader accepts: not zero (every frame has its kind) and
/// at most `max`.
inline bool lengthOk(uint32_t n, uint32_t max)
{
    return n != 0 && n <= max;
}

/// Builds one frame body of at most `max` bytes. `Self` is the socket's
/// writer, which adds its own fields; the calls chain as Self&.
template <class Self>
class BodyWriter {
public:
    BodyWriter(uint8_t kind, uint32_t max) : m_max(max) { m_body.push_back(kind); }
    Self& u8(uint8_t v)
    {
        m_body.push_back(v);
        return static_cast<Self&>(*this);
    }
    Self& u32(uint32_t v)
    {
        putU32(m_body, v);
        return static_cast<Self&>(*this);
    }
    /// Appends `n` bytes; bytes that would take the body over the limit are
    /// not copied, and the frame is then refused by finish().
    Self& bytes(const void* data, size_t n)
    {
        if (n > m_max - std::min<size_t>(m_body.size(), m_max)) {
            m_over = true;
        } else {
            const uint8_t* b = static_cast<const uint8_t*>(data);
            m_body.insert(m_body.end(), b, b + n);
        }
        return static_cast<Self&>(*this);
    }
    void reserve(size_t more) { m_body.reserve(m_body.size() + more); }
    /// The whole frame, length first. With `tail`, the length also counts
    /// that many bytes the caller sends right after the frame. Empty when
    /// the length would exceed the limit.
    std::vector<uint8_t> finish(size_t tail = 0) const
    {
        if (m_over || m_body.size() > m_max || tail > m_max - m_body.size())
            return {};
        std::vector<uint8_t> frame;
        frame.reserve(4 + m_body.size());
        putU32(frame, static_cast<uint32_t>(m_body.size() + tail));
        frame.insert(frame.end(), m_body.begin(), m_body.end());
        return frame;
    }

private:
    std::vector<uint8_t> m_body;
    uint32_t m_max;
    bool m_over = false;
};

/// Reads the fields of one frame body; every read is checked against what is
/// left. After a failed read ok() is false and reads give zeros.
class BodyReader {
public:
    BodyReader(const uint8_t* data, size_t size) : m_p(data), m_left(size) {}
    uint8_t u8()
    {
        uint8_t v;
        take(&v, 1);
        return v;
    }
    uint32_t u32()
    {
        uint8_t b[4];
        take(b, 4);
        return getU32(b);
    }
    /// `count` items of `unit` bytes each, in place: checked against what is
    /// left before the caller allocates anything. Null, failing the reader,
    /// when they are not all there.
    const uint8_t* items(uint32_t count, size_t unit)
    {
        if (!m_good || count > m_left / unit) {
            m_good = false;
            return nullptr;
        }
        const uint8_t* at = m_p;
        m_p += count * unit;
        m_left -= count * unit;
        return at;
    }
    void fail() { m_good = false; }
    bool ok() const { return m_good; }
    bool atEnd() const { return m_left == 0; }

private:
    void take(void* out, size_t n)
    {
        if (!m_good || m_left < n) {
            m_good = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, m_p, n);
        m_p += n;
        m_left -= n;
    }
    const uint8_t* m_p;
    size_t m_left;
    bool m_good = true;
};

} // namespace wardframe
