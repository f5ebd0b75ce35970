// The profile archive's writer: encodes into blocks and writes them behind,
// on a thread of their own, for a file.
#include "ProfileArchive.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

#include <endian.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "LoadArena.h"
#include "ProfileArchiveLayout.h"
#include "ThreadSafety.h"

namespace AppProtection {

using namespace ProfileLayout;
using boost::archive::archive_exception;

// ------------------------------------------------------ write-behind

namespace {

/// Writes all `n` bytes; the errno of a failed write, or 0.
int writeAll(int fd, const char* bytes, size_t n)
{
    for (size_t done = 0; done < n;) {
        ssize_t put = ::write(fd, bytes + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        done += static_cast<size_t>(put);
    }
    return 0;
}

/// Blocks handed from one thread to another in order, through a ring of
/// four: the filler takes an empty block, fills it and puts it; the drainer
/// takes the blocks put and gives each back by taking the next. A side
/// sleeps only when the ring is full or empty; the filler is woken when half
/// the ring is free again, not per block.
class BlockRing {
public:
    explicit BlockRing(size_t blockBytes) : m_memory(kSlots, blockBytes) {}
    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    // The filler's side.
    /// The block to fill next; null once the ring is stopped.
    char* emptyBlock()
    {
        ward::UniqueLock lock(m_mutex);
        m_fillerWaiting = true;
        m_freed.wait(lock.native(),
                     [this]() WARD_REQUIRES(m_mutex) { return m_stopped || m_put - m_released < kSlots; });
        m_fillerWaiting = false;
        // The block is the filler's own until it is put.
        return m_stopped ? nullptr : m_memory.block(m_put % kSlots);
    }
    /// The block emptyBlock() gave holds `length` bytes.
    void put(size_t length)
    {
        ward::LockGuard<ward::Mutex> lock(m_mutex);
        m_lengths[m_put % kSlots] = length;
        ++m_put;
        if (m_drainerWaiting)
            m_filled.notify_one();
    }
    /// Nothing more will be put.
    void finish()
    {
        ward::LockGuard<ward::Mutex> lock(m_mutex);
        m_finished = true;
        m_filled.notify_one();
    }

    // The drainer's side.
    /// The next block put, in order; the one taken before is given back.
    /// False once the filling is finished and every block taken, or the ring
    /// stopped.
    bool take(char*& bytes, size_t& length)
    {
        ward::UniqueLock lock(m_mutex);
        if (m_taken > m_released) {
            ++m_released;
            if (m_fillerWaiting && m_put - m_released <= kSlots / 2)
                m_freed.notify_one();
        }
        m_drainerWaiting = true;
        m_filled.wait(lock.native(),
                      [this]() WARD_REQUIRES(m_mutex) { return m_stopped || m_finished || m_put > m_taken; });
        m_drainerWaiting = false;
        if (m_stopped || m_put == m_taken)
            return false;
        size_t slot = m_taken % kSlots;
        ++m_taken;
        bytes = m_memory.block(slot);
        length = m_lengths[slot];
        return true;
    }

    /// Either side: no more blocks are filled or taken; `error` (an errno,
    /// or 0) is what stopped the drainer.
    void stop(int error)
    {
        ward::LockGuard<ward::Mutex> lock(m_mutex);
        m_stopped = true;
        if (m_drainerError == 0)
            m_drainerError = error;
        m_freed.notify_one();
        m_filled.notify_one();
    }

    int drainerError()
    {
        ward::LockGuard<ward::Mutex> lock(m_mutex);
        return m_drainerError;
    }

private:
    static constexpr size_t kSlots = 4;

    const BlockMemory m_memory;
    ward::Mutex m_mutex;
    std::condition_variable m_filled; ///< a block put, the filling finished, or stop
    std::condition_variable m_freed;  ///< room in the ring, or stop
    size_t m_lengths[kSlots] WARD_GUARDED_BY(m_mutex) = {};
    uint64_t m_put WARD_GUARDED_BY(m_mutex) = 0;      ///< blocks put
    uint64_t m_taken WARD_GUARDED_BY(m_mutex) = 0;    ///< blocks taken
    uint64_t m_released WARD_GUARDED_BY(m_mutex) = 0; ///< blocks given back
    bool m_finished WARD_GUARDED_BY(m_mutex) = false;
    bool m_stopped WARD_GUARDED_BY(m_mutex) = false;
    int m_drainerError WARD_GUARDED_BY(m_mutex) = 0;
    bool m_fillerWaiting WARD_GUARDED_BY(m_mutex) = false;
    bool m_drainerWaiting WARD_GUARDED_BY(m_mutex) = false;
};

} // namespace

/// Writes a file's blocks on a thread of its own while the next are
/// encoded: the copy into the page cache is off the encoding thread.
class ProfileOArchive::WriteBehind {
public:
    /// Throws std::system_error when no thread can be started.
    explicit WriteBehind(int fd) : m_ring(kBlockSize)
    {
        m_thread = std::thread([this, fd] { run(fd); });
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    /// What is not written by now is not.
    ~WriteBehind()
    {
        if (m_thread.joinable()) {
            m_ring.stop(0);
            m_thread.join();
        }
    }

    /// A block to encode into; throws std::system_error with the errno of a
    /// write that failed.
    char* emptyBlock()
    {
        char* block = m_ring.emptyBlock();
        if (block == nullptr)
            failed();
        return block;
    }
    /// The block from emptyBlock() is to be written, `length` bytes.
    void put(size_t length) { m_ring.put(length); }
    /// Returns once every block put is written; throws as emptyBlock().
    void finish()
    {
        m_ring.finish();
        m_thread.join();
        if (m_ring.drainerError() != 0)
            failed();
    }

private:
    [[noreturn]] void failed()
    {
        throw std::system_error(m_ring.drainerError(), std::generic_category(), "write");
    }

    void run(int fd)
    {
        char* bytes = nullptr;
        size_t length = 0;
        while (m_ring.take(bytes, length)) {
            if (int error = writeAll(fd, bytes, length)) {
                m_ring.stop(error);
                return;
            }
        }
    }

    BlockRing m_ring;
    std::thread m_thread;
};

// ---------------------------------------------------------------- writer

ProfileOArchive::ProfileOArchive(std::ostream& out) : m_out(&out), m_ownBlock(new char[kBlockSize])
{
    m_block = m_ownBlock.get();
    writeText(kSignature);
    writeUnsigned(kLibraryVersion);
}

ProfileOArchive::ProfileOArchive(int fd) : m_fd(fd), m_ownBlock(new char[kBlockSize])
{
    m_block = m_ownBlock.get();
    writeText(kSignature);
    writeUnsigned(kLibraryVersion);
}

ProfileOArchive::~ProfileOArchive()
{
    // A stream gets every token written, as if each went straight to it;
    // finish() is what reports a failure. A file gets only what finish()
    // wrote: an abandoned one is removed by its writer.
    if (m_out && m_used > 0)
        m_out->write(m_block, static_cast<std::streamsize>(m_used));
}

void ProfileOArchive::flush()
{
    if (m_out) {
        m_out->write(m_block, static_cast<std::streamsize>(m_used));
        if (!*m_out)
            refuse(archive_exception::output_stream_error);
    } else if (m_writeBehind || startWriteBehind()) {
        m_writeBehind->put(m_used);
        m_block = m_writeBehind->emptyBlock();
    } else {
        writeHere();
    }
    m_used = 0;
}

void ProfileOArchive::writeHere()
{
    if (int error = writeAll(m_fd, m_block, m_used))
        throw std::system_error(error, std::generic_category(), "write");
    m_used = 0;
}

namespace {

/// Each of the `n` bytes at `in` as the character of the same value (0x80
/// to 0xFF included), four big-endian bytes each at `out`.
void widen(const char* in, char* out, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Zeros interleaved below each byte twice over: 0 0 0 b per byte.
    const __m128i zero = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i lo = _mm_unpacklo_epi8(zero, v);
        __m128i hi = _mm_unpackhi_epi8(zero, v);
        char* o = out + 4 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(zero, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(zero, lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(zero, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(zero, hi));
    }
#endif
    for (; i < n; ++i) {
        uint32_t ch = htobe32(static_cast<unsigned char>(in[i]));
        std::memcpy(out + 4 * i, &ch, 4);
    }
}

} // namespace

void ProfileOArchive::putBytes(const char* bytes, size_t n)
{
    while (n > 0) {
        if (m_used == kBlockSize)
            flush();
        size_t chunk = std::min(n, (kBlockSize - m_used) / 4);
        widen(bytes, m_block + m_used, chunk);
        m_used += 4 * chunk;
        bytes += chunk;
        n -= chunk;
    }
}

void ProfileOArchive::token(const char* digits, size_t n)
{
    // The blank and the digits in one go.
    char text[32];
    size_t used = 0;
    if (!m_first)
        text[used++] = ' ';
    m_first = false;
    n = std::min(n, sizeof text - used);
    std::memcpy(text + used, digits, n);
    n += used;
    if (4 * n <= kBlockSize - m_used) {
        // Nearly always: straight into the block.
        widen(text, m_block + m_used, n);
        m_used += 4 * n;
        return;
    }
    putBytes(text, n);
}

void ProfileOArchive::writeInt(int64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    token(digits, static_cast<size_t>(end - digits));
}

void ProfileOArchive::writeUnsigned(uint64_t value)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    token(digits, static_cast<size_t>(end - digits));
}

void ProfileOArchive::writeText(std::string_view text)
{
    // The length and the blank after it as one token.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits - 1, text.size()).ptr;
    *end++ = ' ';
    token(digits, static_cast<size_t>(end - digits));
    putBytes(text.data(), text.size());
}

void ProfileOArchive::beginClass(const std::string& className)
{
    // Not through the pointer: the text may not outlive the call.
    if (m_classesSeen.firstTime(std::string_view(className)))
        writePreamble();
}

void ProfileOArchive::beginClass(const char* className)
{
    if (m_classesSeen.firstTime(className))
        writePreamble();
}

void ProfileOArchive::writePreamble()
{
    writeUnsigned(0); // not tracked
    writeUnsigned(0); // class version
}

void ProfileOArchive::writeTextVector(const std::vector<std::string>& texts)
{
    beginClass(ProfileClass::TextVector);
    writeUnsigned(texts.size());
    for (const std::string& t : texts)
        writeText(t);
}

void ProfileOArchive::writeTextVector(const TextList& texts)
{
    beginClass(ProfileClass::TextVector);
    writeUnsigned(texts.size());
    for (std::string_view t : texts)
        writeText(t);
}

bool ProfileOArchive::startWriteBehind()
{
    // From the first full block on: a file of one block is written here.
    try {
        m_writeBehind = std::make_unique<WriteBehind>(m_fd);
    } catch (const std::system_error&) {
        return false;
    }
    // The first block is handed on as one of the ring's.
    char* first = m_writeBehind->emptyBlock();
    std::memcpy(first, m_block, m_used);
    m_block = first;
    return true;
}

void ProfileOArchive::finish()
{
    if (m_writeBehind) {
        if (m_used > 0)
            m_writeBehind->put(m_used);
        m_used = 0;
        m_writeBehind->finish();
    } else if (!m_out) {
        writeHere();
    } else {
        flush();
    }
    if (m_out) {
        m_out->flush();
        if (!*m_out)
            refuse(archive_exception::output_stream_error);
    }
}

} // namespace AppProtection
