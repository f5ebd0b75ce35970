// The shared UTF-8 encoder, JSON escapes and the tools' number parser.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Json.h"
#include "Number.h"
#include "Utf8.h"

namespace {

// glibc's converter from wchar_t to UTF-8, as the oracle; empty when it
// refuses the character.
std::string iconvUtf8(wchar_t c)
{
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[sizeof(wchar_t)];
    std::memcpy(in, &c, sizeof c);
    char out[16];
    char* ip = in;
    char* op = out;
    size_t il = sizeof in, ol = sizeof out;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? std::string() : std::string(out, op);
}

TEST(Utf8Encode, EveryCharacterMatchesIconvAndDecodesBack)
{
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 97)) {
        std::string mine;
        const bool ok = wardutf8::encodeOne(cp, mine);
        const std::string want = iconvUtf8(static_cast<wchar_t>(cp));
        ASSERT_EQ(ok, !want.empty()) << std::hex << cp;
        ASSERT_EQ(want, mine) << std::hex << cp;
        if (ok) {
            uint32_t back = 0;
            ASSERT_EQ(mine.size(), wardutf8::decodeOne(mine.data(), mine.size(), 0, back));
            ASSERT_EQ(cp, back);
        }
    }
}

TEST(Utf8Encode, CharactersWithoutAFormGoToTheCaller)
{
    const std::wstring text = {L'a', static_cast<wchar_t>(0xD800), L'\x00E9', static_cast<wchar_t>(0x110000),
                               static_cast<wchar_t>(0x7FFFFFFF), L'z'};
    EXPECT_EQ("a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz", wardutf8::encode(text, wardutf8::appendReplacement));
    EXPECT_EQ("a\xC3\xA9z", wardutf8::encode(text, [](std::string&, uint32_t) {}));

    std::string out = "stale";
    EXPECT_FALSE(wardutf8::encodeStrict(text, out));
    EXPECT_EQ("", out);
    EXPECT_TRUE(wardutf8::encodeStrict(L"\x00E9\U0001F600", out));
    EXPECT_EQ("\xC3\xA9\xF0\x9F\x98\x80", out);
}

TEST(JsonEscape, WideTextIsAsciiAndExact)
{
    struct Case {
        std::wstring in;
        std::string want;
    };
    const Case cases[] = {
        {L"plain", "plain"},
        {L"q\"b\\n\n\t\r", "q\\\"b\\\\n\\n\\t\\r"},
        {L"\x00e9", "\\u00e9"},
        {L"\x0001\x007f", "\\u0001\\u007f"},
        {std::wstring(1, static_cast<wchar_t>(0xDCE9)), "\\udce9"},
        {L"\U0001F600", "\\ud83d\\ude00"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\\ufffd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, wardjson::escape(c.in));
}

TEST(JsonEscape, Utf8BytesPassThroughAndControlsAreEscaped)
{
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"q\"b\\n\n\t\r", "q\\\"b\\\\n\\n\\t\\r"},
        {"\xC3\xA9/\xF0\x9F\x98\x80", "\xC3\xA9/\xF0\x9F\x98\x80"},
        {std::string("a\0b\x1f\x7f", 5), "a\\u0000b\\u001f\\u007f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, wardjson::escapeUtf8(c.in));
}

TEST(NumberParse, WholeNumbers)
{
    struct Case {
        const char* text;
        long long lo, hi;
        bool ok;
        long long value;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},
        {"-5", -10, 10, true, -5},
        {"-0", 0, 10, true, 0},
        {"007", 0, 10, true, 7},
        {"", 0, 10, false, 0},
        {"-", -10, 10, false, 0},
        {"abc", 0, 10, false, 0},
        {"5abc", 0, 10, false, 0},
        {" 5", 0, 10, false, 0},
        {"5 ", 0, 10, false, 0},
        {"+5", 0, 10, false, 0},
        {"0x10", 0, 100, false, 0},
        {"1e2", 0, 1000, false, 0},
        {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
        {"9223372036854775808", 0, INT64_MAX, false, 0},
        {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
        {"-9223372036854775809", INT64_MIN, 0, false, 0},
        {"99999999999999999999999", INT64_MIN, INT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        long long v = 42;
        EXPECT_EQ(c.ok, wardnum::parseInt(c.text, c.lo, c.hi, v)) << '"' << c.text << '"';
        EXPECT_EQ(c.ok ? c.value : 42, v) << '"' << c.text << '"';
    }

    int narrow = 1;
    EXPECT_FALSE(wardnum::parseInt("2147483648", INT32_MIN, INT32_MAX, narrow));
    EXPECT_TRUE(wardnum::parseInt("-2147483648", INT32_MIN, INT32_MAX, narrow));
    EXPECT_EQ(INT32_MIN, narrow);

    unsigned long long u = 0;
    EXPECT_TRUE(wardnum::parseUnsigned("18446744073709551615", UINT64_MAX, u));
    EXPECT_EQ(UINT64_MAX, u);
    EXPECT_FALSE(wardnum::parseUnsigned("18446744073709551616", UINT64_MAX, u));
    EXPECT_FALSE(wardnum::parseUnsigned("-1", UINT64_MAX, u));
    EXPECT_FALSE(wardnum::parseUnsigned("11", 10, u));
}

TEST(NumberParse, Seconds)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0", true, 0},     {"2", true, 2},       {"0.5", true, 0.5}, {".5", true, 0.5},  {"3.", true, 3},
        {"100", true, 100}, {"100.5", false, 0},  {"", false, 0},     {".", false, 0},    {"-1", false, 0},
        {"+1", false, 0},   {"1e2", false, 0},    {"1.2.3", false, 0}, {"inf", false, 0}, {"nan", false, 0},
        {"0x1", false, 0},  {" 1", false, 0},     {"abc", false, 0},
    };
    for (const Case& c : cases) {
        double v = -7;
        EXPECT_EQ(c.ok, wardnum::parseSeconds(c.text, 100, v)) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(c.ok ? c.value : -7, v) << '"' << c.text << '"';
    }
}

} // namespace
