// Strict reading of the numbers the tools take on their command lines: a bad
// number is a usage error, never a zero or a partial value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace wardnum {

/// Whole decimal number in [lo, hi]: an optional '-' and digits only, no
/// blanks, no '+', nothing after. False for anything else, out of range
/// included.
inline bool parseInt(const char* text, long long lo, long long hi, long long& out)
{
    if (text == nullptr)
        return false;
    const bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    if (*p < '0' || *p > '9')
        return false;
    // Accumulated as a magnitude; the most negative value is one more than
    // the largest positive one.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    unsigned long long v = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (limit - d) / 10)
            return false;
        v = v * 10 + d;
    }
    long long s;
    if (!negative)
        s = static_cast<long long>(v);
    else if (v == limit)
        s = std::numeric_limits<long long>::min();
    else
        s = -static_cast<long long>(v);
    if (s < lo || s > hi)
        return false;
    out = s;
    return true;
}

/// parseInt into a narrower integer type, within [lo, hi].
template <class T>
bool parseInt(const char* text, T lo, T hi, T& out)
{
    long long v = 0;
    if (!parseInt(text, static_cast<long long>(lo), static_cast<long long>(hi), v))
        return false;
    out = static_cast<T>(v);
    return true;
}

/// Whole decimal number without a sign in [0, hi], up to 2^64 - 1.
inline bool parseUnsigned(const char* text, unsigned long long hi, unsigned long long& out)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    unsigned long long v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (std::numeric_limits<unsigned long long>::max() - d) / 10)
            return false;
        v = v * 10 + d;
    }
    if (v > hi)
        return false;
    out = v;
    return true;
}

/// A span of seconds in [0, max]: digits with an optional fraction ("2",
/// "0.5", ".5", "3."), no sign, no exponent.
inline bool parseSeconds(const char* text, double max, double& out)
{
    if (text == nullptr)
        return false;
    size_t digits = 0, dots = 0, n = 0;
    for (; text[n] != '\0'; ++n) {
        if (text[n] >= '0' && text[n] <= '9')
            ++digits;
        else if (text[n] == '.' && ++dots == 1)
            continue;
        else
            return false;
    }
    // Checked above to be plain decimal, so strtod reads all of it.
    const double v = std::strtod(text, nullptr);
    if (digits == 0 || n > 32 || !(v >= 0) || v > max)
        return false;
    out = v;
    return true;
}

} // namespace wardnum
