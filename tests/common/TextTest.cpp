// The shared UTF-8 encoder and converters, JSON escapes and the tools'
// number parser.
#include <gtest/gtest.h>

#include <iconv.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Json.h"
#include "Number.h"
#include "RepeatedBytes.h"
#include "Spawn.h"
#include "Utf8.h"

namespace {

// glibc's converter from wchar_t to UTF-8, as the oracle; empty when it
// refuses the character.
std::string iconvUtf8(wchar_t c)
{
    // iconv_open gives (iconv_t)-1 when it cannot set up the conversion. EXPECT is used instead of
    // ASSERT because an ASSERT cannot return from a function that returns a value.
    iconv_t cd = iconv_open("UTF-8", "WCHAR_T");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char in[sizeof(wchar_t)];
    // The wchar_t is copied byte for byte, because "WCHAR_T" tells iconv to read the host's own
    // wchar_t layout.
    std::memcpy(in, &c, sizeof c);
    char out[16];
    char* ip = in;
    char* op = out;
    size_t il = sizeof in, ol = sizeof out;
    // iconv returns (size_t)-1 when it refuses the character. On success, the bytes from out up to
    // where op stopped are the UTF-8 form.
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return r == static_cast<size_t>(-1) ? std::string() : std::string(out, op);
}

TEST(Utf8Encode, EveryCharacterMatchesIconvAndDecodesBack)
{
    // Every value up to U+11000 is checked one by one: all four sequence lengths, the surrogates
    // and the first planes. Beyond that the loop steps by 97 to keep the run short. For example,
    // 0x10FFF steps to 0x11000, and the next value is 0x11061.
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 97)) {
        std::string mine;
        const bool ok = wardutf8::encodeOne(cp, mine);
        const std::string want = iconvUtf8(static_cast<wchar_t>(cp));
        // Success and refusal must agree with glibc, so the surrogates U+D800 to U+DFFF must be
        // refused by both.
        ASSERT_EQ(ok, !want.empty()) << std::hex << cp;
        ASSERT_EQ(want, mine) << std::hex << cp;
        if (ok) {
            uint32_t back = 0;
            // The round trip must consume exactly the bytes just written, starting at offset 0,
            // and give back the same code point.
            ASSERT_EQ(mine.size(), wardutf8::decodeOne(mine.data(), mine.size(), 0, back));
            ASSERT_EQ(cp, back);
        }
    }
}

TEST(Utf8Encode, CharactersWithoutAFormGoToTheCaller)
{
    // The surrogate 0xD800, the value just past U+10FFFF and the largest int have no UTF-8 form.
    // Only 'a', U+00E9 and 'z' do.
    const std::wstring text = {L'a', static_cast<wchar_t>(0xD800), L'\x00E9', static_cast<wchar_t>(0x110000),
                               static_cast<wchar_t>(0x7FFFFFFF), L'z'};
    // appendReplacement writes EF BF BD, the U+FFFD form, once for each of the three characters
    // that have no form.
    EXPECT_EQ("a\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDz", wardutf8::encode(text, wardutf8::appendReplacement));
    // A handler that appends nothing drops those characters, leaving only the three that encode.
    EXPECT_EQ("a\xC3\xA9z", wardutf8::encode(text, [](std::string&, uint32_t) {}));

    // out starts non-empty to show that a failed strict encode empties it instead of leaving stale
    // or partial bytes.
    std::string out = "stale";
    EXPECT_FALSE(wardutf8::encodeStrict(text, out));
    EXPECT_EQ("", out);
    // A success replaces the earlier content: two bytes for U+00E9, then four for U+1F600.
    EXPECT_TRUE(wardutf8::encodeStrict(L"\x00E9\U0001F600", out));
    EXPECT_EQ("\xC3\xA9\xF0\x9F\x98\x80", out);
}

// Python's strict UTF-8 codec, as the oracle of the converters: one line a
// text, the code points in hex (or the UTF-8 bytes in hex), "none" when it
// refuses. glibc's iconv is no oracle here: it takes values above U+10FFFF.
std::vector<std::string> pythonOracle(const char* direction, const std::vector<std::string>& args)
{
    // argv[1] picks the direction and each later argument is one text. For decode, the text is hex
    // bytes and the output is hex code points. For encode, the text is space-separated hex code
    // points and the output is hex bytes. '-' stands for an empty result, so every text yields
    // exactly one line.
    static const char* const script =
        "import sys\n"
        "for a in sys.argv[2:]:\n"
        "    try:\n"
        "        if sys.argv[1] == 'decode':\n"
        "            print(' '.join('%x' % ord(c) for c in bytes.fromhex(a).decode('utf-8')) or '-')\n"
        "        else:\n"
        "            t = ''.join(chr(int(c, 16)) for c in a.split())\n"
        "            print(t.encode('utf-8').hex() or '-')\n"
        "    except (UnicodeError, ValueError, OverflowError):\n"
        "        print('none')\n";
    // Under python3 -c, sys.argv[0] is "-c", so the direction lands in sys.argv[1] and the texts
    // start at sys.argv[2].
    std::vector<std::string> argv{"python3", "-c", script, direction};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    EXPECT_TRUE(wardtest::runReading("/usr/bin/python3", argv, out));
    std::vector<std::string> lines;
    std::istringstream in(out);
    // One line per argument, in argument order. The callers then index the lines by case number.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// hexOf writes two lowercase hex digits per byte, the same form Python's bytes.hex() uses. Reading
// through unsigned char keeps bytes of 0x80 and above from sign-extending.
std::string hexOf(const std::string& bytes)
{
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// codePointsOf matches the decode output: space-separated lowercase hex, with "-" for an empty
// text. The unsigned cast prints wchar_t(-1) as ffffffff. b has room for a space, eight digits and
// the terminator.
std::string codePointsOf(const std::wstring& text)
{
    std::string out;
    char b[16];
    for (wchar_t c : text) {
        std::snprintf(b, sizeof b, "%s%x", out.empty() ? "" : " ", static_cast<unsigned>(c));
        out += b;
    }
    return out.empty() ? "-" : out;
}

TEST(Utf8ToWide, EdgeTextsAsPythonDecodesThem)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::wstring> want;
    };
    // Each expected result is written out here and also compared with Python, so the table and the
    // oracle must agree case by case.
    const Case cases[] = {
        {"empty", "", std::wstring()},
        {"ascii", "/usr/bin/true", std::wstring(L"/usr/bin/true")},
        {"a zero byte is a character", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"two bytes", "caf\xc3\xa9", std::wstring(L"caf\u00e9")},
        {"last of the BMP", "\xef\xbf\xbf", std::wstring(1, wchar_t(0xFFFF))},
        {"first beyond the BMP", "\xf0\x90\x80\x80", std::wstring(1, wchar_t(0x10000))},
        {"beyond the BMP among others", "a\xf0\x9f\x98\x80z", std::wstring(L"a\U0001F600z")},
        {"last character", "\xf4\x8f\xbf\xbf", std::wstring(1, wchar_t(0x10FFFF))},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
        {"five-byte form", "\xf8\x88\x80\x80\x80", std::nullopt},
        {"surrogate", "\xed\xa0\x80", std::nullopt},
        {"surrogate pair (CESU-8)", "\xed\xa0\xbd\xed\xb8\x80", std::nullopt},
        {"overlong slash", "\xc0\xaf", std::nullopt},
        {"overlong three bytes", "\xe0\x80\xaf", std::nullopt},
        {"overlong four bytes", "\xf0\x80\x80\xaf", std::nullopt},
        {"lone continuation", "\x80", std::nullopt},
        {"latin-1 byte", "caf\xe9", std::nullopt},
        {"cut by the end", "ab\xe2\x82", std::nullopt},
        {"cut by a letter", "\xe2\x82x", std::nullopt},
        {"fe", "\xfe", std::nullopt},
        {"ff", "\xff", std::nullopt},
        {"stray continuation after a character", "\xc3\xa9\x80", std::nullopt},
    };
    // All texts go to one Python run. They are hex-encoded so zero bytes and invalid bytes survive
    // being passed through argv.
    std::vector<std::string> args;
    for (const Case& c : cases)
        args.push_back(hexOf(c.bytes));
    const std::vector<std::string> oracle = pythonOracle("decode", args);
    // An ASSERT here stops the test before a short oracle output could be indexed past its end.
    ASSERT_EQ(std::size(cases), oracle.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::optional<std::wstring> got = wardutf8::toWide(c.bytes);
        EXPECT_EQ(c.want, got);
        // The result is turned into the oracle's own form: hex code points, "-" for empty, or
        // "none" when refused.
        EXPECT_EQ(oracle[i], got ? codePointsOf(*got) : std::string("none"));
    }
}

TEST(WideToUtf8, EdgeTextsAsPythonEncodesThem)
{
    struct Case {
        const char* name;
        std::wstring text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"empty", L"", std::string()},
        {"ascii", L"Lab", std::string("Lab")},
        {"a zero character is a byte", std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", L"\u00e9", std::string("\xc3\xa9")},
        {"three bytes", L"\u20ac", std::string("\xe2\x82\xac")},
        {"last of the BMP", std::wstring(1, wchar_t(0xFFFF)), std::string("\xef\xbf\xbf")},
        {"first beyond the BMP", std::wstring(1, wchar_t(0x10000)), std::string("\xf0\x90\x80\x80")},
        {"last character", std::wstring(1, wchar_t(0x10FFFF)), std::string("\xf4\x8f\xbf\xbf")},
        {"above U+10FFFF", std::wstring(1, wchar_t(0x110000)), std::nullopt},
        {"first surrogate", std::wstring(L"a") + wchar_t(0xD800), std::nullopt},
        {"last surrogate", std::wstring(1, wchar_t(0xDFFF)) + L"z", std::nullopt},
        {"an escaped byte (U+DCE9)", std::wstring(1, wchar_t(0xDCE9)), std::nullopt},
        {"largest int", std::wstring(1, wchar_t(0x7FFFFFFF)), std::nullopt},
        {"negative", std::wstring(1, wchar_t(-1)), std::nullopt},
    };
    std::vector<std::string> args;
    for (const Case& c : cases) // -1 goes as ffffffff, which chr refuses
        args.push_back(c.text.empty() ? std::string() : codePointsOf(c.text));
    const std::vector<std::string> oracle = pythonOracle("encode", args);
    ASSERT_EQ(std::size(cases), oracle.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::optional<std::string> got = wardutf8::toUtf8(c.text);
        EXPECT_EQ(c.want, got);
        // An empty success is shown as "-" because the script prints '-' in place of an empty hex
        // string.
        EXPECT_EQ(oracle[i], got ? (got->empty() ? std::string("-") : hexOf(*got)) : std::string("none"));
    }
}

// Texts whose size is beyond what an int can count, each with the one fault
// at its very end: a converter that counts in int, or stops early, takes
// them. Refused before anything is allocated, so they cost no memory beyond
// their mapping. The wide one counts fewer characters than INT_MAX but would
// take more bytes than that as UTF-8.
TEST(Utf8Convert, TextsBeyondTheIntLimitAreReadToTheEnd)
{
    // INT_MAX + 2 bytes is one more than an int can even index.
    const size_t beyond = size_t(INT_MAX) + 2;
    const wardtest::RepeatedBytes narrow(beyond, "a", "\xff");
    // A null data() means the buffer could not be set up. The ASSERT stops the test before the
    // converter reads it.
    ASSERT_NE(nullptr, narrow.data());
    EXPECT_EQ(std::nullopt, wardutf8::toWide(std::string_view(narrow.data(), narrow.size())));

    const wchar_t emoji = 0x1F600, surrogate = 0xD800;
    // 2147483647 / 4 + 2 gives 536870913 characters. At four UTF-8 bytes each, that is 2147483652
    // bytes, past INT_MAX, even though the character count is not.
    const size_t chars = size_t(INT_MAX) / 4 + 2;
    // The buffer size is characters times sizeof(wchar_t). Each pattern takes the first four bytes
    // of one wchar_t, so the view below uses chars as a character count, not a byte count.
    const wardtest::RepeatedBytes wide(chars * sizeof(wchar_t), std::string(reinterpret_cast<const char*>(&emoji), 4),
                                       std::string(reinterpret_cast<const char*>(&surrogate), 4));
    ASSERT_NE(nullptr, wide.data());
    EXPECT_EQ(std::nullopt, wardutf8::toUtf8(std::wstring_view(reinterpret_cast<const wchar_t*>(wide.data()), chars)));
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

// The bounds are inclusive. Leading zeros and "-0" are taken. A '+' sign, whitespace, hex, an
// exponent and trailing letters are refused. So are values one past either int64 end, and values
// too long for any bound.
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
        // v starts at 42 so a refused text can be seen to leave the output untouched.
        long long v = 42;
        EXPECT_EQ(c.ok, wardnum::parseInt(c.text, c.lo, c.hi, v)) << '"' << c.text << '"';
        EXPECT_EQ(c.ok ? c.value : 42, v) << '"' << c.text << '"';
    }

    // The int overload with int32 bounds takes INT32_MIN exactly and refuses the value one above
    // INT32_MAX.
    int narrow = 1;
    EXPECT_FALSE(wardnum::parseInt("2147483648", INT32_MIN, INT32_MAX, narrow));
    EXPECT_TRUE(wardnum::parseInt("-2147483648", INT32_MIN, INT32_MAX, narrow));
    EXPECT_EQ(INT32_MIN, narrow);

    unsigned long long u = 0;
    EXPECT_TRUE(wardnum::parseUnsigned("18446744073709551615", UINT64_MAX, u));
    EXPECT_EQ(UINT64_MAX, u);
    EXPECT_FALSE(wardnum::parseUnsigned("18446744073709551616", UINT64_MAX, u));
    // A leading minus is refused outright, not wrapped around to a large unsigned value.
    EXPECT_FALSE(wardnum::parseUnsigned("-1", UINT64_MAX, u));
    EXPECT_FALSE(wardnum::parseUnsigned("11", 10, u));
}

// With a maximum of 100, only plain decimals are taken. A missing whole part or fraction is fine,
// as in ".5" or "3.", but a bare dot is not. Signs, exponents, inf, nan, hex and spaces are
// refused, and 100.5 is over the inclusive maximum.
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
        // -7 is a marker: a refused text must leave it in place.
        double v = -7;
        EXPECT_EQ(c.ok, wardnum::parseSeconds(c.text, 100, v)) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(c.ok ? c.value : -7, v) << '"' << c.text << '"';
    }
}

} // namespace
