// The two converters: capacity rules, untouched destinations on failure,
// and the conversions checked against the iconv program.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RepeatedBytes.h"
#include "Shell.h"
#include "StringConvert.h"

namespace {

// Tests char2widechar and widechar2charstr, which convert a null-terminated UTF-8 string to wide
// characters and back, taking the destination capacity by pointer. In every case here, success
// returns 0 and writes the text with its terminator, while a refusal returns -1. A capacity that
// is too small or negative, a null pointer, or an invalid or out-of-range code point is refused,
// and the destination is left exactly as filled. The marker constants fill each destination so
// that untouched elements can be told from written ones, and the capacity always comes back
// unchanged. Further tests reach sources near INT_MAX and compare results with the iconv program.
constexpr wchar_t kWideMarker = 0x7777;
constexpr char kNarrowMarker = 'Z';

struct ToWideCase {
    const char* name;
    const char* text; // null: null source
    int capacity;
    int want;
    std::vector<wchar_t> out; // on 0, the characters with the terminator
};

TEST(Char2WideChar, CapacityAndValidity)
{
    // The wide capacity must be the source's byte count plus one: e-acute is two bytes, so 3 is
    // needed even though only two elements are written, and 2 is refused.
    const ToWideCase cases[] = {
        {"empty fits in 1", "", 1, 0, {0}},
        {"empty needs 1", "", 0, -1, {}},
        {"e-acute fits in 3", "\xc3\xa9", 3, 0, {0xE9, 0}},
        {"e-acute needs 3", "\xc3\xa9", 2, -1, {}},
        {"ascii", "ab", 3, 0, {L'a', L'b', 0}},
        {"negative capacity", "ab", -5, -1, {}},
        {"lone latin-1 byte", "caf\xe9", 5, -1, {}},
        {"truncated sequence", "\xe2\x82", 3, -1, {}},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", 5, -1, {}},
        {"surrogate", "\xed\xa0\x80", 4, -1, {}},
        {"four-byte character", "\xf0\x9f\x98\x80", 5, 0, {0x1F600, 0}},
        {"null source", nullptr, 5, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight marker elements are more than any case writes, so the element after the terminator
        // can still be checked.
        std::vector<wchar_t> dest(8, kWideMarker);
        int cap = c.capacity;
        EXPECT_EQ(c.want, char2widechar(c.text, dest.data(), &cap));
        // The capacity is passed by pointer but must come back as given, whatever the outcome.
        EXPECT_EQ(c.capacity, cap);
        if (c.want == 0) {
            for (size_t i = 0; i < c.out.size(); ++i)
                EXPECT_EQ(c.out[i], dest[i]) << i;
            // The converter must write nothing past the terminator.
            EXPECT_EQ(kWideMarker, dest[c.out.size()]);
        } else {
            // On refusal all eight elements must still be markers, so a partial write made before
            // an invalid byte was found would fail here.
            for (wchar_t w : dest)
                EXPECT_EQ(kWideMarker, w);
        }
    }
    wchar_t w[4];
    int cap = 4;
    // A null destination or a null capacity pointer is refused.
    EXPECT_EQ(-1, char2widechar("a", nullptr, &cap));
    EXPECT_EQ(-1, char2widechar("a", w, nullptr));
}

struct ToNarrowCase {
    const char* name;
    std::vector<wchar_t> text; // with terminator; empty: null source
    int capacity;
    int want;
    std::string out; // on 0, the bytes before the terminator
};

TEST(WideChar2CharStr, CapacityAndValidity)
{
    // The narrow capacity must be 6 bytes per wide character plus 1, whatever the output needs:
    // two letters need 13 although they produce 3 bytes, so 12 is refused, and one character needs
    // 7.
    const ToNarrowCase cases[] = {
        {"empty fits in 1", {0}, 1, 0, ""},
        {"empty needs 1", {0}, 0, -1, ""},
        {"two letters fit in 13", {L'a', L'b', 0}, 13, 0, "ab"},
        {"two letters need 13", {L'a', L'b', 0}, 12, -1, ""},
        {"e-acute", {0xE9, 0}, 7, 0, "\xc3\xa9"},
        {"four-byte", {0x1F600, 0}, 7, 0, "\xf0\x9f\x98\x80"},
        {"surrogate", {0xD800, 0}, 7, -1, ""},
        {"beyond U+10FFFF", {0x110000, 0}, 7, -1, ""},
        {"null source", {}, 7, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen marker bytes: on success only the byte after the terminator is checked, on
        // failure the whole buffer.
        std::string dest(16, kNarrowMarker);
        int cap = c.capacity;
        EXPECT_EQ(c.want, widechar2charstr(c.text.empty() ? nullptr : c.text.data(), &dest[0], &cap));
        EXPECT_EQ(c.capacity, cap);
        if (c.want == 0) {
            EXPECT_EQ(c.out, std::string(dest.c_str()));
            // Index out.size() holds the terminator, so out.size() + 1 is the first byte that must
            // be left alone.
            EXPECT_EQ(kNarrowMarker, dest[c.out.size() + 1]);
        } else {
            EXPECT_EQ(std::string(16, kNarrowMarker), dest);
        }
    }
    int cap = 7;
    EXPECT_EQ(-1, widechar2charstr(L"a", nullptr, &cap));
    EXPECT_EQ(-1, widechar2charstr(L"a", &std::string(8, 'x')[0], nullptr));
}

// The capacities are ints: a source whose need an int cannot hold is
// refused, not let through by a product that wraps, and the destination is
// left as it was. The sources are mapped, not allocated.
TEST(ConvertCapacity, SourcesAtTheIntLimit)
{
    // By the message below, this text needs INT_MAX + 1 elements, one more than any int capacity
    // allows, so even INT_MAX must be refused and the eight-element destination left as it was.
    const wardtest::RepeatedBytes narrow(size_t(INT_MAX) + 1, "a", std::string(1, '\0'));
    ASSERT_NE(nullptr, narrow.data());
    std::vector<wchar_t> wideDest(8, kWideMarker);
    int cap = INT_MAX;
    EXPECT_EQ(-1, char2widechar(narrow.data(), wideDest.data(), &cap)) << "needs INT_MAX + 1 characters";
    EXPECT_EQ(std::vector<wchar_t>(8, kWideMarker), wideDest);

    // 6 * m + 1 is INT_MAX + 6 for the first m whose need is above INT_MAX.
    const size_t m = (size_t(INT_MAX) - 1) / 6 + 1;
    const wchar_t a = L'a';
    // The four-byte 'a' pattern and the four zero bytes assume a four-byte wchar_t, matching the
    // sizeof(wchar_t) used for the length.
    const wardtest::RepeatedBytes wide((m + 1) * sizeof(wchar_t), std::string(reinterpret_cast<const char*>(&a), 4),
                                       std::string(4, '\0'));
    ASSERT_NE(nullptr, wide.data());
    std::string narrowDest(16, kNarrowMarker);
    // INT_MAX is below the need computed above, and INT_MIN and -1 check that negative capacities
    // are refused for this source as well.
    for (const int capacity : {INT_MAX, INT_MIN, -1}) {
        SCOPED_TRACE(capacity);
        cap = capacity;
        EXPECT_EQ(-1, widechar2charstr(reinterpret_cast<const wchar_t*>(wide.data()), &narrowDest[0], &cap));
        EXPECT_EQ(std::string(16, kNarrowMarker), narrowDest);
    }

    // A large capacity for a short text is only read.
    cap = INT_MAX;
    EXPECT_EQ(0, widechar2charstr(L"ab", &narrowDest[0], &cap));
    EXPECT_EQ("ab", std::string(narrowDest.c_str()));
    // narrowDest has only 16 bytes while the capacity claims INT_MAX, so index 3, just past the
    // terminator, proves that only what the text needs is written.
    EXPECT_EQ(kNarrowMarker, narrowDest[3]);
    // The same holds for the wide converter with its eight-element buffer.
    EXPECT_EQ(0, char2widechar("ab", wideDest.data(), &cap));
    EXPECT_EQ(std::wstring(L"ab"), std::wstring(wideDest.data()));
    EXPECT_EQ(kWideMarker, wideDest[3]);
}

std::string runIconv(const std::string& input)
{
    // Writes the bytes to a temporary file, runs iconv from UTF-8 to UCS-4LE on it with stderr
    // discarded, and appends " rc=" and the exit status so the caller can split the converted
    // bytes from the status; a failed mkstemp returns text that fails the caller's status check.
    char path[] = "/tmp/convtestXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "mkstemp failed";
    FILE* f = fdopen(fd, "wb");
    fwrite(input.data(), 1, input.size(), f);
    fclose(f);
    std::string cmd = std::string("iconv -f UTF-8 -t UCS-4LE ") + path + " 2>/dev/null; echo \" rc=$?\"";
    std::string out = wardtest::shellOutput(cmd);
    remove(path);
    return out;
}

TEST(Char2WideChar, AgreesWithIconvProgram)
{
    const char* texts[] = {"plain", "/opt/caf\xc3\xa9", "\xe2\x82\xac 5", "\xf0\x9f\x98\x80!"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        std::string out = runIconv(t);
        ASSERT_GE(out.size(), 5u);
        ASSERT_EQ(" rc=0\n", out.substr(out.size() - 6));
        std::string ucs4 = out.substr(0, out.size() - 6);
        std::vector<wchar_t> dest(64);
        int cap = 64;
        ASSERT_EQ(0, char2widechar(t, dest.data(), &cap));
        std::wstring w(dest.data());
        // UCS-4LE gives four bytes per character, so the byte count must be four times the wide
        // length.
        ASSERT_EQ(ucs4.size(), w.size() * 4);
        for (size_t i = 0; i < w.size(); ++i) {
            // Rebuilds each little-endian 32-bit value; the top byte is widened to uint32_t before
            // the shift by 24 so that it cannot shift into the sign bit of an int.
            uint32_t v = static_cast<unsigned char>(ucs4[4 * i]) | static_cast<unsigned char>(ucs4[4 * i + 1]) << 8 |
                         static_cast<unsigned char>(ucs4[4 * i + 2]) << 16 |
                         static_cast<uint32_t>(static_cast<unsigned char>(ucs4[4 * i + 3])) << 24;
            EXPECT_EQ(v, static_cast<uint32_t>(w[i])) << i;
        }
        // And back to the same bytes.
        std::string back(6 * w.size() + 1, 'x');
        int bcap = static_cast<int>(back.size());
        ASSERT_EQ(0, widechar2charstr(w.c_str(), &back[0], &bcap));
        EXPECT_EQ(std::string(t), std::string(back.c_str()));
    }
    // The program refuses what the converter refuses.
    std::string out = runIconv("caf\xe9");
    // iconv's failure status on the lone latin-1 byte matches the -1 of the lone latin-1 byte
    // case.
    EXPECT_NE(std::string::npos, out.find("rc=1"));
}

} // namespace
