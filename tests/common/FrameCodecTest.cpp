// The frame layout the hub and agent sockets share: the writer's limit and
// the reader's checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FrameCodec.h"

namespace {

class TestWriter : public wardframe::BodyWriter<TestWriter> {
public:
    TestWriter(uint8_t kind, uint32_t max) : BodyWriter(kind, max) {}
};

TEST(FrameCodec, WriterPutsTheLittleEndianLengthFirstAndKeepsItsLimit)
{
    EXPECT_EQ((std::vector<uint8_t>{6, 0, 0, 0, 9, 0xAA, 0x04, 0x03, 0x02, 0x01}),
              TestWriter(9, 16).u8(0xAA).u32(0x01020304).finish());
    // The tail counts in the length, not in the frame.
    EXPECT_EQ((std::vector<uint8_t>{4, 1, 0, 0, 9}), TestWriter(9, 1000).finish(259));

    struct Case {
        const char* name;
        size_t bytes;
        size_t tail;
        bool fits;
    } cases[] = {
        {"exactly the limit", 7, 0, true},
        {"one byte over", 8, 0, false},
        {"the tail takes it over", 7, 1, false},
        {"a tail that would wrap the length", 0, SIZE_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data(c.bytes, 0x55);
        const std::vector<uint8_t> frame = TestWriter(1, 8).bytes(data.data(), data.size()).finish(c.tail);
        EXPECT_EQ(c.fits, !frame.empty());
    }
    // Refused bytes are not copied, and nothing after them mends the frame.
    std::vector<uint8_t> big(100);
    TestWriter w(1, 8);
    w.bytes(big.data(), big.size()).u8(1);
    EXPECT_TRUE(w.finish().empty());
}

TEST(FrameCodec, ReaderChecksEveryReadAndGivesZerosAfterAFailure)
{
    const uint8_t body[] = {7, 0x04, 0x03, 0x02, 0x01, 2, 0, 0, 0, 'a', 'b', 0xFF, 0xFF, 0xFF, 0x3F};
    wardframe::BodyReader r(body, sizeof body);
    EXPECT_EQ(7, r.u8());
    EXPECT_EQ(0x01020304u, r.u32());
    const uint32_t n = r.u32();
    const uint8_t* text = r.items(n, 1);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ('a', text[0]);
    // A count of 4-byte items far beyond what is left fails before any use.
    EXPECT_EQ(0x3FFFFFFFu, r.u32());
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(nullptr, r.items(0x3FFFFFFF, 4));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(0u, r.u32());
    EXPECT_EQ(nullptr, r.items(0, 1));

    wardframe::BodyReader shortRead(body, 3);
    shortRead.u8();
    EXPECT_EQ(0u, shortRead.u32());
    EXPECT_FALSE(shortRead.ok());
}

TEST(FrameCodec, LengthField)
{
    const uint8_t b[] = {0x10, 0x00, 0x00, 0x01};
    EXPECT_EQ(0x01000010u, wardframe::getU32(b));
    EXPECT_FALSE(wardframe::lengthOk(0, 100));
    EXPECT_TRUE(wardframe::lengthOk(1, 100));
    EXPECT_TRUE(wardframe::lengthOk(100, 100));
    EXPECT_FALSE(wardframe::lengthOk(101, 100));
}

} // namespace
