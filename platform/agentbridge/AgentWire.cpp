/*
 * Turns wide texts into UTF-8 and back through wardutf8, adds the text field to the frame codec's
 * Writer and Reader, and moves whole frames over a descriptor. readFrame reads the four-byte
 * length first and checks it against kMaxFrame before reading exactly that many bytes. This lets a
 * peer that closes between frames be told apart from one that closes partway through a frame.
 */
#include "AgentWire.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "Utf8.h"

namespace agentwire {

std::string toUtf8(const std::wstring& text, char replacement)
{
    // The callback runs for each character without a UTF-8 form. With replacement 0 it appends
    // nothing, so a three-character text whose middle character has no form comes out as two
    // bytes.
    return wardutf8::encode(text, [replacement](std::string& out, uint32_t) {
        if (replacement != 0)
            out.push_back(replacement);
    });
}

bool fromUtf8(const std::string& bytes, std::wstring& text)
{
    std::optional<std::wstring> out = wardutf8::toWide(bytes);
    if (!out)
        return false;
    // Reached only after a successful conversion, so on failure `text` keeps its old contents;
    // swap takes the converted buffer without copying it.
    text.swap(*out);
    return true;
}

Writer& Writer::text(const std::string& utf8)
{
    // A text that cannot be counted in 32 bits cannot fit a frame either:
    // the writer refuses it, and finish() the frame.
    u32(utf8.size() > kMaxFrame ? kMaxFrame + 1 : static_cast<uint32_t>(utf8.size()));
    return bytes(utf8.data(), utf8.size());
}

std::string Reader::text()
{
    const uint32_t n = u32();
    // A null result means the count ran past the body and the reader has failed, so the text comes
    // back empty instead of being read from beyond the end.
    const uint8_t* at = items(n, 1);
    return at == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(at), n);
}

std::wstring Reader::wtext()
{
    const std::string bytes = text();
    std::wstring out;
    // ok() is checked first so a text that already failed to read is not also decoded; invalid
    // UTF-8 then fails the reader for the caller's later ok() check.
    if (ok() && !fromUtf8(bytes, out))
        fail();
    return out;
}

bool sendAll(int fd, const std::vector<uint8_t>& frame)
{
    if (frame.empty())
        return false;
    size_t done = 0;
    while (done < frame.size()) {
        // write may take only part of the frame, say 3000 of 5000 bytes, so the next write resumes
        // at `done`. A zero return counts as failure so the loop cannot spin.
        const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

/// 1 all read, 0 end of stream before the first byte, -1 short or error.
int readExact(int fd, uint8_t* out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, out + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            return got == 0 ? 0 : -1;
        got += static_cast<size_t>(n);
    }
    return 1;
}

} // namespace

ReadResult readFrame(int fd, std::vector<uint8_t>& body)
{
    uint8_t len[4];
    const int r = readExact(fd, len, 4);
    if (r == 0)
        return ReadResult::Closed;
    if (r < 0)
        return ReadResult::BadFrame;
    const uint32_t n = wardframe::getU32(len);
    if (!wardframe::lengthOk(n, kMaxFrame))
        return ReadResult::BadFrame;
    body.resize(n);
    return readExact(fd, body.data(), n) == 1 ? ReadResult::Frame : ReadResult::BadFrame;
}

} // namespace agentwire
