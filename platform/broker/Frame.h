// Frames on the hub socket: a little-endian u32 length (at most 64 MiB) of
// what follows, a u8 kind, then the kind's fields. Texts travel as a u32
// count and that many 32-bit characters, value for value.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/uio.h>

#include "FrameCodec.h"

namespace hvoframe {

constexpr uint32_t kMaxFrame = 64u * 1024 * 1024;
/// Buffers up to this size are kept for reuse; larger ones are given back
/// once empty.
constexpr size_t kKeptCapacity = 1u << 20;

enum Kind : uint8_t {
    HELLO = 1,         // i32 module id, u8 interface flags
    COMMAND = 2,       // header, u8 wait, u8 hasData, text
    REPLY = 3,         // header, u8 status, u8 completed, u8 hasData, text
    LOG = 4,           // u8 log kind, i32 sender, i32 type, i32 level, 3 texts[, u32 provoker]
    HEALTH_POKE = 5,   // u32 poke number
    HEALTH_ANSWER = 6, // u32 poke number, u8 result
    NO_ROUTE = 7,      // header, u8 reason
    CONTROL = 8,       // u8 op, op fields
    // A command as the hub delivers it: header, u8 wait, u8 hasData, the
    // sender's credentials (u32 uid, u32 gid, u32 count and that many u32
    // supplementary groups), text. Only the hub sends it; a client sends
    // COMMAND, whose credentials the hub takes from the socket.
    DELIVERY = 9,
};

enum InterfaceFlags : uint8_t { HAS_COMMAND = 1, HAS_HEALTH = 2, HAS_LOG = 4 };
enum LogKind : uint8_t { LOG_RECORD = 0, LOG_MSG = 1 };
enum NoRouteReason : uint8_t {
    NO_SUCH_MODULE = 1,
    RECEIVER_GONE = 2,
    RECEIVER_BUSY = 3, // the receiver's queue is full: the command was not passed on
    TOO_LARGE = 4,     // with the sender's credentials the command would exceed kMaxFrame
};

enum ControlOp : uint8_t {
    HELLO_OK = 1,
    HELLO_REFUSED = 2, // text reason
    PING = 3,
    PONG = 4,
    MODULES = 5,
    MODULES_ANSWER = 6, // text, one "id pid uid" line per module
    HEALTH_REQUEST = 7, // i32 module id
    HEALTH_RESULT = 8,  // i32 module id, u8 HealthResult
    LOG_PATH = 9,
    LOG_PATH_ANSWER = 10, // text
};

/// A module's health as HEALTH_RESULT reports it.
enum HealthResult : uint8_t {
    HEALTH_FALSE = 0, // the module's check said false
    HEALTH_TRUE = 1,
    HEALTH_NO_SUCH_MODULE = 2, // none registered with a health check, or it left before answering
};

/// The broker words of a command, in their wire order: commandId,
/// sequence, senderModule, destinationId, flag, senderConnection.
struct Header {
    int32_t commandId = -1;
    uint32_t sequence = 0;         // the sender's number for the command, echoed in its reply
    int32_t senderModule = -1;     // set by the hub: the sender's module (-1 unregistered)
    int32_t destinationId = -1;
    bool flag = false;
    int32_t senderConnection = -1; // set by the hub: the sender's connection, where the reply goes
};

/// The fields of a LOG frame, in their order.
struct LogFields {
    uint8_t kind = LOG_RECORD; // a LogKind
    int32_t sender = -1;
    int32_t type = 0;
    int32_t level = 0;
    std::wstring component;
    std::wstring message;
    std::wstring detail;
    /// The uid whose request made the record, when not the sender's own
    /// (a module's refusal of another user's command).
    std::optional<uint32_t> provoker;
};

/// A peer's credentials as the hub read them from its socket.
struct Credentials {
    uint32_t uid = UINT32_MAX;
    uint32_t gid = UINT32_MAX;
    std::vector<uint32_t> groups; // supplementary
};

/// Bytes held elsewhere.
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

/// Builds one frame, its length field first and filled in by finish() or
/// frame(). The hub checks kMaxFrame itself (it answers TOO_LARGE), so only
/// a length that does not fit its field is refused here. A writer given a
/// buffer writes there, reusing what the buffer has grown to, so that a
/// frame built per message costs no allocation.
class Writer {
public:
    explicit Writer(Kind kind) : m_out(nullptr) { begin(kind); }
    /// Writes into `buffer`, replacing what it holds.
    Writer(Kind kind, std::vector<uint8_t>& buffer) : m_out(&buffer) { begin(kind); }
    Writer& u8(uint8_t v)
    {
        buf().push_back(v);
        return *this;
    }
    Writer& u32(uint32_t v)
    {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        buf().insert(buf().end(), b, b + 4);
        return *this;
    }
    Writer& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Writer& text(const std::wstring& t);
    Writer& header(const Header& h);
    Writer& credentials(const Credentials& c);
    Writer& log(const LogFields& l);
    /// The whole frame, length first. With `tail`, the length also counts
    /// that many bytes the caller sends right after the frame. Empty when
    /// the length would not fit its field. A writer of its own buffer hands
    /// it over: call it once.
    std::vector<uint8_t> finish(size_t tail = 0);
    /// As finish(), in the writer's buffer: valid until the buffer is
    /// written again. Empty when the length would not fit.
    Span frame(size_t tail = 0);

private:
    void begin(Kind kind);
    std::vector<uint8_t>& buf() { return m_out != nullptr ? *m_out : m_own; }
    /// Puts the length in front; false when it does not fit.
    bool seal(size_t tail);
    std::vector<uint8_t> m_own;
    std::vector<uint8_t>* m_out; // the caller's buffer, or null for m_own
};

/// Reads the fields of one frame body; every read is checked against the
/// end, and a text's count against the bytes left, before anything is
/// allocated. After a failed read `ok()` is false and reads return zeros.
class Reader : public wardframe::BodyReader {
public:
    using BodyReader::BodyReader;
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::wstring text();
    /// A text's characters as they stand in the frame, 4 bytes each, for
    /// passing on without decoding; the same checks as text().
    Span rawText();
    Header header();
    /// The group count is checked against the bytes left before anything
    /// is allocated.
    Credentials credentials();
    LogFields log();
};

/// A growable run of bytes. Up to 1 MiB it lives on the heap; beyond, in a
/// mapping of its own that grows in place or is moved by the kernel
/// (mremap): what it holds is never copied or faulted in again as it grows,
/// and it never reserves more than twice what it holds. Throws
/// std::bad_alloc when memory cannot be had.
class Bytes {
public:
    Bytes() = default;
    Bytes(Bytes&& other) noexcept { swap(other); }
    Bytes& operator=(Bytes&& other) noexcept
    {
        Bytes(std::move(other)).swap(*this);
        return *this;
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;
    ~Bytes() { release(); }

    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    void append(const uint8_t* data, size_t n);
    /// Drops the first `n` bytes (at most size()).
    void eraseFront(size_t n);
    /// Keeps the first `n` bytes (at most size()).
    void truncate(size_t n) { m_size = n; }
    void clear() { m_size = 0; }
    /// Empties it and gives its memory back.
    void release();
    void swap(Bytes& other) noexcept;

private:
    void grow(size_t need);
    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    bool m_mapped = false;
};

/// Reads whole frames from a byte stream that arrives in pieces, growing its
/// buffer only as bytes arrive (a length field alone allocates nothing), and
/// giving a large buffer back once its frames are consumed.
class Assembler {
public:
    enum Result { NEED_MORE, FRAME, BAD_LENGTH };
    void append(const uint8_t* data, size_t n);
    /// On FRAME, `body` spans kind and fields of the next frame, in the
    /// assembler's buffer: valid until the next append() or next().
    Result next(Span& body);
    size_t pending() const { return buf.size() - start; }
    uint32_t badLength() const { return lastBad; }
    /// Hands over the buffer that holds `part` (inside the frame next()
    /// returned last) instead of copying it: `part` is then at `offset` in
    /// the buffer returned, and what came after that frame stays here, in a
    /// buffer of its own. Empty, and nothing changed, when `part` does not
    /// lie in a frame already returned.
    Bytes takeFrame(Span part, size_t& offset);

private:
    void compact();
    Bytes buf;
    size_t start = 0;
    uint32_t lastBad = 0;
};

/// Bytes waiting to go out on one connection, in order. Small pieces are
/// gathered into one buffer; a large one (a command or reply of many
/// characters) is copied once into a buffer of its own, which later pieces
/// never move or copy again, and a buffer goes back as soon as it is sent.
class OutQueue {
public:
    /// Queues a copy of `head`, then of `tail`.
    void push(Span head, Span tail = Span());
    void push(const std::vector<uint8_t>& head, Span tail = Span()) { push(Span{head.data(), head.size()}, tail); }
    /// Queues the `size` bytes at `offset` in `bytes`, taking the buffer
    /// over rather than copying it.
    void push(Bytes&& bytes, size_t offset, size_t size);
    /// Bytes queued and not yet sent.
    size_t size() const { return m_size; }
    /// Up to `max` pieces of what is queued, in order, each a pointer and a
    /// length, for one sendmsg(); the number filled.
    size_t pieces(struct iovec* out, size_t max) const;
    /// The first `n` queued bytes were sent.
    void consumed(size_t n);

private:
    /// Pieces smaller than this are gathered.
    static constexpr size_t kGather = 64 * 1024;
    /// A sent buffer up to this size is kept for the next piece: a queue
    /// that empties every pass allocates nothing.
    static constexpr size_t kKeptSpare = 8 * 1024;
    void add(const uint8_t* data, size_t n);

    struct Chunk {
        Bytes bytes;
        size_t begin = 0; ///< where the queued bytes start in `bytes`
        size_t size() const { return bytes.size() - begin; }
    };
    std::deque<Chunk> m_chunks;
    Bytes m_spare; // empty, its capacity at most kKeptSpare
    size_t m_first = 0; ///< bytes of the first chunk already sent
    size_t m_size = 0;
};

} // namespace hvoframe
