// Order, equality and hash of the texts that key the application store's
// indexes and its pool of library paths: inline, so that a walk down an index
// or a bucket compares without a call per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace AppProtection {

/// Sixteen bytes a step, the last step overlapping the one before: the keys
/// are paths and fingerprints of tens of bytes.
inline uint64_t textHash(std::string_view text)
{
    constexpr uint64_t kOdd1 = 0xa0761d6478bd642full;
    constexpr uint64_t kOdd2 = 0xe7037ed1a0b428dbull;
    auto load = [](const char* p) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    // The two halves of a 128-bit product folded into one.
    auto fold = [](uint64_t a, uint64_t b) {
        const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
    };
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t h = kOdd1 ^ n;
    if (n >= 16) {
        const char* last = p + n - 16;
        for (; p < last; p += 16)
            h = fold(load(p) ^ h, load(p + 8) ^ kOdd2);
        h = fold(load(last) ^ h, load(last + 8) ^ kOdd2);
    } else if (n >= 8) {
        h = fold(load(p) ^ h, load(p + n - 8) ^ kOdd2);
    } else if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = fold(w ^ h, kOdd2);
    }
    return fold(h ^ kOdd2, kOdd1);
}

struct TextHash {
    size_t operator()(std::string_view text) const { return static_cast<size_t>(textHash(text)); }
};

/// Equal bytes, eight a step.
struct TextEqual {
    bool operator()(std::string_view a, std::string_view b) const
    {
        if (a.size() != b.size())
            return false;
        const size_t n = a.size();
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y)
                return false;
        }
        for (; i < n; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
};

/// Byte order (each byte unsigned, a prefix first), as std::string_view
/// compares, eight bytes a step.
struct TextLess {
    bool operator()(std::string_view a, std::string_view b) const
    {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
#endif
                return x < y;
            }
        }
        for (; i < n; ++i) {
            if (a[i] != b[i])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        }
        return a.size() < b.size();
    }
};

} // namespace AppProtection
