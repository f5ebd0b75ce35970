/*
 * Implements the buffer-based conversions declared in StringConvert.h on top of wardutf8's string
 * conversions. Each checks the capacity up front, converts into a temporary, and copies the result
 * with its terminator into the caller's buffer only on success.
 */
#include "StringConvert.h"

#include <cstring>
#include <optional>
#include <string>

#include "Utf8.h"

int char2widechar(const char* text, wchar_t* out, int* capacity)
{
    if (text == nullptr || out == nullptr || capacity == nullptr)
        return -1;
    // With "héllo", n is 6 bytes, so *capacity must be at least 7; the result is five characters
    // plus the terminator.
    const size_t n = std::strlen(text);
    // One UTF-8 byte never yields more than one character.
    if (*capacity < 0 || static_cast<size_t>(*capacity) <= n)
        return -1;
    const std::optional<std::wstring> wide = wardutf8::toWide(std::string_view(text, n));
    if (!wide)
        return -1;
    // The terminator is copied too; *capacity is read but never updated.
    std::wmemcpy(out, wide->c_str(), wide->size() + 1);
    return 0;
}

int widechar2charstr(const wchar_t* text, char* out, int* capacity)
{
    if (text == nullptr || out == nullptr || capacity == nullptr)
        return -1;
    // With *capacity 13, (13 - 1) / 6 is 2, so two characters pass and 6 * 2 + 1 is 13; with 12,
    // 11 / 6 is 1, so two characters are refused.
    const size_t m = std::wcslen(text);
    // 6 * m + 1 bytes, compared without computing the product.
    if (*capacity <= 0 || m > (static_cast<size_t>(*capacity) - 1) / 6)
        return -1;
    const std::optional<std::string> narrow = wardutf8::toUtf8(std::wstring_view(text, m));
    if (!narrow)
        return -1;
    std::memcpy(out, narrow->c_str(), narrow->size() + 1);
    return 0;
}
