// Architecture names, families, stack addresses and the host's processor.
#include "libstuff/arch.h"
#include "FixedHost.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

using namespace macho;

namespace {

// set_arch_flag_name fills f.name with a heap string; it is copied and then freed, so the caller
// gets a plain std::string.
std::string nameOf(int32_t cputype, int32_t cpusubtype)
{
    arch_flag f{nullptr, cputype, cpusubtype};
    set_arch_flag_name(&f);
    std::string s = f.name;
    free(f.name);
    return s;
}

// The table ends at the first entry whose name is null. The three names checked pin both ends and
// a middle entry, so the table's order and length are both covered.
TEST(Arch, TableOrderAndSize)
{
    const arch_flag* t = get_arch_flags();
    int n = 0;
    while (t[n].name != nullptr)
        ++n;
    EXPECT_EQ(40, n);
    EXPECT_STREQ("any", t[0].name);
    EXPECT_STREQ("ppc603e", t[16].name);
    EXPECT_STREQ("veo4", t[39].name);
}

TEST(Arch, Names)
{
    struct Case {
        int32_t cputype;
        int32_t cpusubtype;
        const char* want;
    };
    // Unknown pairs come back as "cputype (N) cpusubtype (M)" in signed decimal, INT_MIN included.
    // The high bit set in the second i386 case is ignored, and it still names i386.
    const Case cases[] = {
        {7, 3, "i386"},
        {7, static_cast<int32_t>(3 | 0x80000000u), "i386"},
        {7, 5, "pentium"},
        {7, 22, "pentpro"},
        {255, 2, "veo"},
        {0x1000007, 3, "x86_64"},
        {0x1000012, 100, "ppc970-64"},
        {18, 100, "ppc970"},
        {12, 9, "cputype (12) cpusubtype (9)"},
        {INT_MIN, INT_MIN, "cputype (-2147483648) cpusubtype (-2147483648)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.want, nameOf(c.cputype, c.cpusubtype));
    }
}

TEST(Arch, Families)
{
    // Assert on the first lookup only, so a null result stops the test before it is dereferenced;
    // -1 maps to "any", and the unknown type 12 gives null.
    ASSERT_NE(nullptr, get_arch_family_from_cputype(18));
    EXPECT_STREQ("ppc", get_arch_family_from_cputype(18)->name);
    EXPECT_STREQ("ppc64", get_arch_family_from_cputype(0x1000012)->name);
    EXPECT_STREQ("i386", get_arch_family_from_cputype(7)->name);
    EXPECT_STREQ("any", get_arch_family_from_cputype(-1)->name);
    EXPECT_EQ(nullptr, get_arch_family_from_cputype(12));
}

TEST(Arch, StackAddresses)
{
    struct Case {
        int32_t cputype;
        uint64_t want;
    };
    // Each cputype maps to its own stack address; types 12 and 15 give 0. The subtype is 0 in
    // every case, so only the type chooses.
    const Case cases[] = {
        {6, 0x4000000},   {7, 0xc0000000},         {18, 0xc0000000},          {255, 0xc0000000},
        {11, 0xbc000000}, {13, 0xffffe000},        {14, 0xf0000000},          {0x1000007, 0x7fff5fc00000ULL},
        {15, 0},          {0x1000012, 0x7ffff00000000ULL}, {12, 0},
    };
    for (const Case& c : cases) {
        arch_flag f{nullptr, c.cputype, 0};
        EXPECT_EQ(c.want, get_stack_addr_from_flag(&f)) << c.cputype;
    }
}

class HostArch : public testing::Test {
protected:
    // Installs a host query for the fixture's lifetime, starting as not known; each case then sets
    // its fields directly.
    FixedHost host{false};
};

TEST_F(HostArch, ThroughTheSeam)
{
    struct Case {
        int32_t type;
        int32_t subtype;
        int known;
        int result;
        const char* family;
        int32_t familySubtype;
        const char* specific;
        int32_t specificSubtype;
    };
    // With known false the result is 0 and both names stay null. Type 11 with subtype 2 is known
    // but unmatched: it also returns 0, yet specific.cpusubtype is still set. The family subtype
    // is the family's own (3 for i386), not the host's. The m68k case reports 3 as the specific
    // subtype even though the host gave 1.
    const Case cases[] = {
        {7, 86, 1, 1, "i386", 3, "pentIIm5", 86},
        {7, 23, 1, 1, "i386", 3, "Intel family 7 model 1", 23},
        {7, 3, 1, 1, "i386", 3, "i386", 3},
        {6, 1, 1, 1, "m68k", 1, "m68030", 3},
        {18, 9, 1, 1, "ppc", 0, "ppc750", 9},
        {18, 42, 1, 1, "ppc", 0, "PowerPC cpusubtype 42", 42},
        {255, 9, 1, 1, "veo", 2, "VEO cpusubtype 9", 9},
        {11, 1, 1, 1, "hppa", 0, "hppa7100LC", 1},
        {11, 2, 1, 0, nullptr, 0, nullptr, 2},
        {12, 0, 1, 0, nullptr, 0, nullptr, 0},
        {7, 3, 0, 0, nullptr, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.subtype));
        host.cputype = c.type;
        host.cpusubtype = c.subtype;
        host.known = c.known != 0;
        arch_flag family{};
        arch_flag specific{};
        EXPECT_EQ(c.result, get_arch_from_host(&family, &specific));
        if (c.family != nullptr) {
            ASSERT_NE(nullptr, family.name);
            EXPECT_STREQ(c.family, family.name);
            EXPECT_EQ(c.familySubtype, family.cpusubtype);
            EXPECT_EQ(c.type, family.cputype);
            ASSERT_NE(nullptr, specific.name);
            EXPECT_STREQ(c.specific, specific.name);
        } else {
            EXPECT_EQ(nullptr, family.name);
            EXPECT_EQ(nullptr, specific.name);
        }
        // Checked whenever the host is known, even when the result is 0, since the subtype is
        // filled in either way.
        if (c.known) {
            EXPECT_EQ(c.specificSubtype, specific.cpusubtype);
        }
        // Freeing null is harmless, so both names are freed on every path.
        free(family.name);
        free(specific.name);
    }
}

TEST(Arch, HostQueryInstallerNestsAndRestores)
{
    arch_flag flag{};
    {
        // The inner FixedHost replaces the outer one; the outer query answers again once the inner
        // goes out of scope.
        FixedHost outer(true, 18, 9);
        {
            FixedHost inner(true, 6, 1);
            ASSERT_EQ(1, get_arch_from_host(nullptr, &flag));
            EXPECT_EQ(6, flag.cputype);
            free(flag.name);
            // The installer hands back what it replaced.
            EXPECT_EQ(&inner, macho::setHostQuery(&outer));
            EXPECT_EQ(&outer, macho::setHostQuery(&inner));
        }
        ASSERT_EQ(1, get_arch_from_host(nullptr, &flag));
        EXPECT_EQ(18, flag.cputype);
        EXPECT_STREQ("ppc750", flag.name);
        free(flag.name);
    }
    // Null is the built-in query, reported as null.
    EXPECT_EQ(nullptr, macho::setHostQuery(nullptr));
}

TEST(Arch, BuiltInHostIsI386OnX86)
{
    arch_flag family{};
    arch_flag specific{};
#if defined(__x86_64__) || defined(__i386__)
    // On x86 the built-in query answers i386 for the family and for the specific flag, each asked
    // for alone; other processors give 0.
    EXPECT_EQ(1, get_arch_from_host(&family, nullptr));
    EXPECT_STREQ("i386", family.name);
    EXPECT_EQ(1, get_arch_from_host(nullptr, &specific));
    EXPECT_STREQ("i386", specific.name);
#else
    EXPECT_EQ(0, get_arch_from_host(&family, &specific));
#endif
    free(family.name);
    free(specific.name);
}

} // namespace
