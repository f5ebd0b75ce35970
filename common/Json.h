// JSON string contents, for the JSON-lines records and logs the tools and
// stand-ins write. Two inputs, one set of escapes: wide text comes out as
// ASCII only, UTF-8 bytes pass through as they are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace wardjson {

/// Appends `c` (below 0x80) as it stands in a JSON string: the short escapes
/// for '"', '\', newline, tab and carriage return, \u escapes for the other
/// controls and DEL.
inline void appendAscii(std::string& out, uint32_t c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\t':
        out += "\\t";
        break;
    case '\r':
        out += "\\r";
        break;
    default:
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char tmp[8];
            std::snprintf(tmp, sizeof tmp, "\\u%04x", static_cast<unsigned>(c & 0xFFFF));
            out += tmp;
        }
    }
}

/// Appends character `c` as it stands in JSON string contents, ASCII only:
/// above 0x7E and controls as \u escapes (beyond U+FFFF as a surrogate
/// pair; values that are no code point as U+FFFD).
inline void appendChar(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        appendAscii(out, c);
    } else if (c <= 0xFFFF) {
        char tmp[8];
        std::snprintf(tmp, sizeof tmp, "\\u%04x", static_cast<unsigned>(c));
        out += tmp;
    } else if (c <= 0x10FFFF) {
        c -= 0x10000;
        char tmp[16];
        std::snprintf(tmp, sizeof tmp, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (c >> 10)),
                      static_cast<unsigned>(0xDC00 + (c & 0x3FF)));
        out += tmp;
    } else {
        out += "\\ufffd";
    }
}

/// The longest appendChar() output.
constexpr size_t kMaxEscapedChar = 12;

/// JSON string contents for `text` (appendChar for each character).
inline std::string escape(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text)
        appendChar(out, static_cast<uint32_t>(wc));
    return out;
}

/// JSON string contents for UTF-8 `bytes`: the ASCII escapes above, every
/// byte from 0x80 up as it is.
inline std::string escapeUtf8(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80)
            appendAscii(out, c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

} // namespace wardjson
