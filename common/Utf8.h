// Strict UTF-8 decoding and encoding, shared by the trace facility, the
// broker's log formatting, the preferences store, the agent link, the firewall
// service, hvoctl, the payload records, the daemon's services and the panes.
// toWide and toUtf8 refuse what has no strict form; decode and encode let the
// caller choose what an invalid byte or character becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wardutf8 {

/// Decodes the sequence starting at s[i] (i < n) into `cp` and returns its
/// length, or 0 when it is invalid: a bad lead or continuation byte, a
/// sequence cut by the end, an overlong form, a surrogate or a value above
/// U+10FFFF.
inline size_t decodeOne(const char* s, size_t n, size_t i, uint32_t& cp)
{
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        cp = b & 0x1F;
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        cp = b & 0x0F;
        len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        cp = b & 0x07;
        len = 4;
    } else {
        return 0;
    }
    if (len > n - i)
        return 0;
    for (size_t k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
        return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
        return 0;
    return len;
}

/// Decodes `n` bytes; for each byte that does not start a valid sequence,
/// `onInvalid(out, byte)` appends its replacement and decoding goes on at the
/// next byte.
template <class OnInvalid>
std::wstring decode(const char* s, size_t n, OnInvalid onInvalid)
{
    std::wstring out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        uint32_t cp = 0;
        size_t len = decodeOne(s, n, i, cp);
        if (len != 0) {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        } else {
            onInvalid(out, static_cast<unsigned char>(s[i]));
            ++i;
        }
    }
    return out;
}

/// Bytes of the UTF-8 form of `cp`; 0 for a value that has none: a
/// surrogate or a value above U+10FFFF.
inline size_t encodedLength(uint32_t cp)
{
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
    if (cp < 0x10000)
        return 3;
    return cp <= 0x10FFFF ? 4 : 0;
}

/// Appends the UTF-8 form of `cp` and returns true; returns false, appending
/// nothing, for a value that has none.
inline bool encodeOne(uint32_t cp, std::string& out)
{
    switch (encodedLength(cp)) {
    case 1:
        out.push_back(static_cast<char>(cp));
        return true;
    case 2:
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        return true;
    case 3:
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        return true;
    case 4:
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        return true;
    default:
        return false;
    }
}

/// Encodes `text`; for each character without a UTF-8 form,
/// `onInvalid(out, cp)` appends its replacement (or nothing) and encoding goes
/// on. The output is always valid UTF-8 as long as the replacement is.
template <class OnInvalid>
std::string encode(const std::wstring& text, OnInvalid onInvalid)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const uint32_t cp = static_cast<uint32_t>(wc);
        if (!encodeOne(cp, out))
            onInvalid(out, cp);
    }
    return out;
}

/// Every byte of `text` (a zero byte too) as wide characters; nothing when a
/// byte does not start a valid sequence. Checked whole before anything is
/// allocated, so an invalid text costs no memory.
inline std::optional<std::wstring> toWide(std::string_view text)
{
    const char* s = text.data();
    const size_t n = text.size();
    size_t chars = 0;
    uint32_t cp = 0;
    for (size_t i = 0; i < n;) {
        // Eight ASCII bytes at a time: most texts are paths.
        uint64_t eight;
        if (n - i >= sizeof eight && (std::memcpy(&eight, s + i, sizeof eight), (eight & 0x8080808080808080u) == 0)) {
            i += sizeof eight;
            chars += sizeof eight;
            continue;
        }
        const size_t len = decodeOne(s, n, i, cp);
        if (len == 0)
            return std::nullopt;
        i += len;
        ++chars;
    }
    std::wstring out(chars, L'\0');
    size_t k = 0;
    for (size_t i = 0; i < n; ++k) {
        i += decodeOne(s, n, i, cp);
        out[k] = static_cast<wchar_t>(cp);
    }
    return out;
}

/// Every character of `text` (a zero character too) as UTF-8; nothing when
/// one is a surrogate or above U+10FFFF. Checked whole before anything is
/// allocated.
inline std::optional<std::string> toUtf8(std::wstring_view text)
{
    size_t bytes = 0;
    for (wchar_t wc : text) {
        const size_t len = encodedLength(static_cast<uint32_t>(wc));
        if (len == 0)
            return std::nullopt;
        bytes += len;
    }
    std::string out;
    out.reserve(bytes);
    for (wchar_t wc : text)
        encodeOne(static_cast<uint32_t>(wc), out);
    return out;
}

/// toUtf8 into `out`; false, leaving `out` empty, when it gives nothing.
inline bool encodeStrict(const std::wstring& text, std::string& out)
{
    std::optional<std::string> utf8 = toUtf8(text);
    out = utf8 ? std::move(*utf8) : std::string();
    return utf8.has_value();
}

/// Replacement for a character without a UTF-8 form: U+FFFD.
inline void appendReplacement(std::string& out, uint32_t)
{
    out += "\xEF\xBF\xBD";
}

} // namespace wardutf8
