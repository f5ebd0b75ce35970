// An output buffer that hands what is written on a chunk at a time: the
// rule file's archive compared or spliced without a whole text of it.
#pragma once

#include <cstddef>
#include <cstring>
#include <streambuf>

namespace FirewallSDK {

class ChunkSink : public std::streambuf {
public:
    ChunkSink() { setp(m_buf, m_buf + sizeof m_buf); }

protected:
    /// The next `n` bytes written, in order.
    virtual void take(const char* data, size_t n) = 0;
    /// Hands on what the buffer holds.
    void drain()
    {
        take(pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(m_buf, m_buf + sizeof m_buf);
    }

    int_type overflow(int_type c) override
    {
        drain();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (n > epptr() - pptr()) {
            drain();
            if (n > epptr() - pptr()) {
                take(s, static_cast<size_t>(n));
                return n;
            }
        }
        std::memcpy(pptr(), s, static_cast<size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    int sync() override
    {
        drain();
        return 0;
    }

private:
    char m_buf[8192];
};

} // namespace FirewallSDK
