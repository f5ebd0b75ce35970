// Frames read back field for field; lengths and counts are bounded before
// anything is allocated; log text escapes to ASCII JSON.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Frame.h"

namespace {

TEST(Frame, FieldsRoundTrip)
{
    hvoframe::Header h;
    h.commandId = 60001;
    h.sequence = 4000000000u;
    h.senderModule = 3;
    h.destinationId = 102;
    h.flag = true;
    h.senderConnection = 17;
    std::wstring text = L"22 serialization::archive 18 \x00c3\x00a9 \U0010FFFF";
    text.push_back(static_cast<wchar_t>(0xDC80));
    auto frame = hvoframe::Writer(hvoframe::REPLY).header(h).u8(1).u8(0).u8(1).text(text).finish();
    ASSERT_EQ(frame.size() - 4, frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24);
    hvoframe::Assembler a;
    // Byte by byte: nothing until the last byte.
    hvoframe::Span body;
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        a.append(&frame[i], 1);
        ASSERT_EQ(hvoframe::Assembler::NEED_MORE, a.next(body));
    }
    a.append(&frame.back(), 1);
    ASSERT_EQ(hvoframe::Assembler::FRAME, a.next(body));
    hvoframe::Reader r(body.data, body.size);
    EXPECT_EQ(hvoframe::REPLY, r.u8());
    hvoframe::Header back = r.header();
    EXPECT_EQ(60001, back.commandId);
    EXPECT_EQ(4000000000u, back.sequence);
    EXPECT_EQ(3, back.senderModule);
    EXPECT_EQ(102, back.destinationId);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(17, back.senderConnection);
    EXPECT_EQ(1, r.u8());
    EXPECT_EQ(0, r.u8());
    EXPECT_EQ(1, r.u8());
    EXPECT_EQ(text, r.text());
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());

    // The same text passed on raw: its bytes as they stand in the frame.
    hvoframe::Reader raw(body.data, body.size);
    raw.u8();
    raw.header();
    raw.u8(), raw.u8(), raw.u8();
    const hvoframe::Span span = raw.rawText();
    EXPECT_TRUE(raw.ok() && raw.atEnd());
    ASSERT_EQ(4 * text.size(), span.size);
    EXPECT_EQ(0, std::memcmp(span.data, frame.data() + frame.size() - span.size, span.size));
}

TEST(Frame, AWriterReusesItsBufferAndCountsTheTail)
{
    std::vector<uint8_t> buffer;
    // A long frame first: the short one after it must not keep its bytes.
    (void)hvoframe::Writer(hvoframe::LOG, buffer).text(std::wstring(300, L'x')).frame();
    const uint8_t* before = buffer.data();
    const hvoframe::Span f = hvoframe::Writer(hvoframe::CONTROL, buffer).u8(hvoframe::HEALTH_RESULT).i32(-2).frame(8);
    // Length: 6 bytes of body + 8 of tail; kind, op, -2 little-endian.
    const std::vector<uint8_t> want = {14, 0, 0, 0, 8, 8, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(want, std::vector<uint8_t>(f.data, f.data + f.size));
    EXPECT_EQ(before, buffer.data()) << "the buffer grown for the first frame serves the second";
    std::vector<uint8_t> fresh = hvoframe::Writer(hvoframe::CONTROL).u8(hvoframe::HEALTH_RESULT).i32(-2).finish(8);
    EXPECT_EQ(want, fresh);
    // A tail the length field cannot count gives no frame.
    EXPECT_EQ(0u, hvoframe::Writer(hvoframe::CONTROL, buffer).frame(UINT32_MAX).size);
    EXPECT_TRUE(hvoframe::Writer(hvoframe::CONTROL).finish(UINT32_MAX).empty());
}

TEST(Frame, BadLengthsAndCounts)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        hvoframe::Assembler::Result want;
    };
    const Case cases[] = {
        {"zero length", {0, 0, 0, 0}, hvoframe::Assembler::BAD_LENGTH},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 2}, hvoframe::Assembler::BAD_LENGTH},
        {"64 MiB + 1", {1, 0, 0, 4}, hvoframe::Assembler::BAD_LENGTH},
        {"64 MiB, waiting", {0, 0, 0, 4, 2}, hvoframe::Assembler::NEED_MORE},
        {"short header", {1, 0}, hvoframe::Assembler::NEED_MORE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hvoframe::Assembler a;
        a.append(c.bytes.data(), c.bytes.size());
        hvoframe::Span body;
        EXPECT_EQ(c.want, a.next(body));
        EXPECT_EQ(0u, body.size);
    }

    // A text count beyond the bytes left fails without allocating it, read
    // as text or passed on raw.
    std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0x3F, 'a', 0, 0, 0};
    hvoframe::Reader r(body.data(), body.size());
    EXPECT_TRUE(r.text().empty());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(0u, r.u32());
    hvoframe::Reader raw(body.data(), body.size());
    EXPECT_EQ(nullptr, raw.rawText().data);
    EXPECT_FALSE(raw.ok());

    std::vector<uint8_t> three = {1, 2, 3};
    hvoframe::Reader s(three.data(), three.size());
    EXPECT_EQ(0u, s.u32());
    EXPECT_FALSE(s.ok());
}

} // namespace

namespace {

/// What `q` would send, all of it, as one stream.
std::vector<uint8_t> queuedBytes(const hvoframe::OutQueue& q)
{
    iovec pieces[64];
    const size_t k = q.pieces(pieces, 64);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < k; ++i) {
        const uint8_t* p = static_cast<const uint8_t*>(pieces[i].iov_base);
        out.insert(out.end(), p, p + pieces[i].iov_len);
    }
    return out;
}

TEST(Bytes, GrowsPastTheMappingThresholdKeepingEveryByteAndNoMoreThanTwiceItsSize)
{
    // Pieces that cross 1 MiB (heap to mapping) and grow the mapping, then
    // bytes dropped from the front, each step checked against a vector.
    const size_t pieces[] = {1, 1000, 65536, 900000, 200000, 3u << 20, 5};
    hvoframe::Bytes b;
    std::vector<uint8_t> expected;
    uint8_t next = 0;
    for (size_t n : pieces) {
        std::vector<uint8_t> piece(n);
        for (uint8_t& x : piece)
            x = next++;
        b.append(piece.data(), piece.size());
        expected.insert(expected.end(), piece.begin(), piece.end());
        ASSERT_EQ(b.size(), expected.size());
        EXPECT_EQ(0, std::memcmp(b.data(), expected.data(), expected.size())) << "after " << n;
        EXPECT_LE(b.capacity(), 2 * b.size() + 4096) << "after " << n;
    }
    b.eraseFront(123457);
    expected.erase(expected.begin(), expected.begin() + 123457);
    ASSERT_EQ(b.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(b.data(), expected.data(), expected.size()));
    hvoframe::Bytes moved(std::move(b));
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(0, std::memcmp(moved.data(), expected.data(), expected.size()));
    moved.release();
    EXPECT_EQ(moved.capacity(), 0u);
}

TEST(OutQueue, SendsEveryByteOnceInOrderAcrossPartialSends)
{
    // Small pieces gathered, large ones alone, consumed in steps that end
    // inside a piece, at its end and across several.
    struct Step {
        size_t head, tail; ///< bytes pushed (0: nothing), then...
        size_t consume;    ///< ...bytes sent
    };
    const Step steps[] = {{10, 0, 0},         {20, 5, 7},     {0, 200000, 0},     {3, 70000, 23},
                          {60000, 0, 100000}, {1, 1, 170000}, {5, 300000, 59000}, {0, 0, 301015}};
    hvoframe::OutQueue q;
    std::vector<uint8_t> expected;
    uint8_t next = 0;
    auto bytes = [&](size_t n) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v)
            b = next++;
        return v;
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.head) + " + " + std::to_string(s.tail) + ", then " + std::to_string(s.consume));
        const std::vector<uint8_t> head = bytes(s.head), tail = bytes(s.tail);
        if (s.tail >= 200000) {
            // A large tail handed over in the buffer it came in, 7 bytes in.
            const uint8_t around[7] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
            hvoframe::Bytes owned;
            owned.append(around, 7);
            owned.append(tail.data(), tail.size());
            owned.append(around, 1);
            q.push(head);
            q.push(std::move(owned), 7, tail.size());
        } else {
            q.push(head, {tail.data(), tail.size()});
        }
        expected.insert(expected.end(), head.begin(), head.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        ASSERT_EQ(q.size(), expected.size());
        ASSERT_EQ(queuedBytes(q), expected);
        q.consumed(s.consume);
        expected.erase(expected.begin(), expected.begin() + static_cast<long>(s.consume));
        ASSERT_EQ(q.size(), expected.size());
        ASSERT_EQ(queuedBytes(q), expected);
    }
    EXPECT_EQ(q.size(), 0u);
    iovec none[1];
    EXPECT_EQ(q.pieces(none, 1), 0u);
}

TEST(Assembler, LargeFrameBetweenSmallOnesInPieces)
{
    // A small frame, a 3 MiB one (its buffer grown many times, behind the
    // small frame's consumed bytes) and another small one, sent 64 KiB at a
    // time: each reads back whole.
    auto frameOf = [](uint32_t length, uint8_t seed) {
        std::vector<uint8_t> f(4 + length);
        std::memcpy(f.data(), &length, 4);
        for (size_t i = 4; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(i * 7 + seed);
        return f;
    };
    const std::vector<std::vector<uint8_t>> frames = {frameOf(100, 1), frameOf(3u << 20, 2), frameOf(5, 3)};
    std::vector<uint8_t> stream;
    for (const auto& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    hvoframe::Assembler a;
    hvoframe::Span body;
    size_t read = 0;
    for (size_t off = 0; off < stream.size(); off += 65536) {
        a.append(stream.data() + off, std::min<size_t>(65536, stream.size() - off));
        while (a.next(body) == hvoframe::Assembler::FRAME) {
            ASSERT_LT(read, frames.size());
            ASSERT_EQ(body.size, frames[read].size() - 4);
            EXPECT_EQ(0, std::memcmp(body.data, frames[read].data() + 4, body.size)) << "frame " << read;
            ++read;
        }
    }
    EXPECT_EQ(read, frames.size());
    EXPECT_EQ(a.pending(), 0u);
}

TEST(Assembler, TakeFrameHandsOverItsBufferAndKeepsWhatFollows)
{
    // A 2 MiB frame and the first half of a small one in one append: the
    // large frame's buffer goes, with a part of its body at its offset; the
    // small frame completes from what stayed.
    const uint32_t large = 2u << 20, small = 6;
    std::vector<uint8_t> stream(4 + large + 4 + small);
    std::memcpy(stream.data(), &large, 4);
    std::memcpy(stream.data() + 4 + large, &small, 4);
    for (size_t i = 0; i < stream.size(); ++i)
        if (i >= 4 && (i < 4 + large || i >= 8 + large))
            stream[i] = static_cast<uint8_t>(i * 13);
    hvoframe::Assembler a;
    const size_t firstPart = 4 + large + 4 + 2;
    a.append(stream.data(), firstPart);
    hvoframe::Span body;
    ASSERT_EQ(hvoframe::Assembler::FRAME, a.next(body));
    size_t offset = 99;
    // Not in a frame returned: nothing is taken.
    const uint8_t elsewhere[4] = {};
    EXPECT_EQ(a.takeFrame({elsewhere, 4}, offset).size(), 0u);
    EXPECT_EQ(offset, 99u);
    EXPECT_EQ(a.pending(), 6u);
    const hvoframe::Span part{body.data + 100, body.size - 100};
    const hvoframe::Bytes taken = a.takeFrame(part, offset);
    ASSERT_GE(taken.size(), offset + part.size);
    EXPECT_EQ(offset, 4u + 100u);
    EXPECT_EQ(0, std::memcmp(taken.data() + offset, stream.data() + 4 + 100, part.size));
    EXPECT_EQ(a.pending(), 6u);
    ASSERT_EQ(hvoframe::Assembler::NEED_MORE, a.next(body));
    a.append(stream.data() + firstPart, stream.size() - firstPart);
    ASSERT_EQ(hvoframe::Assembler::FRAME, a.next(body));
    ASSERT_EQ(body.size, small);
    EXPECT_EQ(0, std::memcmp(body.data, stream.data() + 8 + large, small));
}

} // namespace
