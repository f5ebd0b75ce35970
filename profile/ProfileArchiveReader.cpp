// The profile archive's reader: bounded tokens from blocks read here or, for
// a large file, read ahead on a thread of their own.
#include "ProfileArchive.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <endian.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "LoadArena.h"
#include "ProfileArchiveLayout.h"
#include "ThreadSafety.h"

namespace AppProtection {

using namespace ProfileLayout;
using boost::archive::archive_exception;

namespace {

/// Files of more blocks than this are read ahead on a thread of their own.
const uint64_t kReadAheadBlocks = 4;

[[noreturn]] void systemFailure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool isBlank(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// Narrows `n` characters at `in` to one byte each at `out`; false when one
/// of them is above 0xFF (the bytes written are then of no use).
bool narrowSse2(const char* in, char* out, size_t n)
{
#if defined(__SSE2__) && __BYTE_ORDER == __LITTLE_ENDIAN
    // Read as little-endian words, a character's value is the word's top
    // byte and the bytes above 0xFF are its low 24 bits. Sixteen characters
    // at a time, then four; what is left is done again from the end,
    // overlapping what is done already.
    if (n >= 4) {
        __m128i upper = _mm_setzero_si128();
        auto sixteen = [&](size_t i) {
            const char* p = in + 4 * i;
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
            upper = _mm_or_si128(upper, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
            __m128i ab = _mm_packs_epi32(_mm_srli_epi32(a, 24), _mm_srli_epi32(b, 24));
            __m128i cd = _mm_packs_epi32(_mm_srli_epi32(c, 24), _mm_srli_epi32(d, 24));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(ab, cd));
        };
        auto four = [&](size_t i) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
            upper = _mm_or_si128(upper, a);
            __m128i v = _mm_srli_epi32(a, 24);
            v = _mm_packs_epi32(v, v);
            int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            std::memcpy(out + i, &bytes, 4);
        };
        size_t i = 0;
        if (n >= 16) {
            for (; n - i >= 16; i += 16)
                sixteen(i);
            if (i < n)
                sixteen(n - 16);
        } else {
            for (; n - i >= 4; i += 4)
                four(i);
            if (i < n)
                four(n - 4);
        }
        upper = _mm_and_si128(upper, _mm_set1_epi32(0x00FFFFFF));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(upper, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    uint32_t high = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t ch;
        std::memcpy(&ch, in + 4 * i, 4);
        ch = be32toh(ch);
        high |= ch >> 8;
        out[i] = static_cast<char>(ch);
    }
    return high == 0;
}

#if defined(__SSE2__) && __BYTE_ORDER == __LITTLE_ENDIAN && defined(__x86_64__)
#define WARD_NARROW_AVX2 1
/// narrowSse2 for 32 characters or more, 32 at a time (the last 32 overlap
/// what is done already), where the processor has AVX2.
__attribute__((target("avx2"))) bool narrowAvx2(const char* in, char* out, size_t n)
{
    // Per 128-bit lane the packs interleave the four inputs' characters;
    // the permutation puts each input's eight back together, in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i upper = _mm256_setzero_si256();
    for (size_t i = 0; i < n;) {
        const size_t at = n - i >= 32 ? i : n - 32;
        const char* p = in + 4 * at;
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
        upper = _mm256_or_si256(upper, _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d)));
        __m256i ab = _mm256_packs_epi32(_mm256_srli_epi32(a, 24), _mm256_srli_epi32(b, 24));
        __m256i cd = _mm256_packs_epi32(_mm256_srli_epi32(c, 24), _mm256_srli_epi32(d, 24));
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), bytes);
        i = at + 32;
    }
    return _mm256_testz_si256(upper, _mm256_set1_epi32(0x00FFFFFF)) != 0;
}

bool haveAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
const bool kHaveAvx2 = haveAvx2();
#endif

bool narrow(const char* in, char* out, size_t n)
{
#if defined(WARD_NARROW_AVX2)
    if (n >= 32 && kHaveAvx2)
        return narrowAvx2(in, out, n);
#endif
    return narrowSse2(in, out, n);
}

/// cpuToSpare of the machine as it is now.
bool cpuToSpareNow()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    long cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus < 1)
        return true;
    int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[128];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return cpuToSpare(std::string_view(text, n > 0 ? static_cast<size_t>(n) : 0), static_cast<unsigned>(cpus));
}

} // namespace

bool narrowCharacters(const char* in, char* out, size_t n) { return narrow(in, out, n); }

bool cpuToSpare(std::string_view loadavg, unsigned cpus)
{
    // "0.52 0.58 0.59 3/465 12345": three averages, then runnable/total.
    size_t at = 0;
    for (int field = 0; field < 3; ++field) {
        while (at < loadavg.size() && loadavg[at] != ' ')
            ++at;
        if (at == loadavg.size())
            return true;
        ++at;
    }
    uint64_t runnable = 0;
    size_t digits = 0;
    for (; at < loadavg.size() && loadavg[at] >= '0' && loadavg[at] <= '9'; ++at, ++digits)
        runnable = std::min<uint64_t>(runnable * 10 + static_cast<uint64_t>(loadavg[at] - '0'), 1u << 30);
    if (digits == 0 || at == loadavg.size() || loadavg[at] != '/')
        return true;
    return runnable < cpus;
}

// ---------------------------------------------------------------- reader

/// Reads a file's blocks on a thread of its own, a few ahead of the parser:
/// the copy out of the page cache is off the parsing thread. The parser never
/// waits on the thread: a block the thread has not read by the time the
/// parser needs it the parser reads itself (a block is read at its own
/// offset, whoever reads it), so a thread slow to wake or to run costs
/// nothing but its own time.
class ProfileIArchive::ReadAhead {
public:
    /// Room before each block for the part character left at the end of the
    /// block before.
    static constexpr size_t kHeadroom = 4;

    /// Starts reading the `size` bytes of `fd` from offset `start`; throws
    /// std::system_error when no thread can be started.
    ReadAhead(int fd, uint64_t start, uint64_t size)
        : m_fd(fd), m_start(start), m_size(size), m_blocks((size + kBlockSize - 1) / kBlockSize),
          m_slotCount(static_cast<size_t>(std::min<uint64_t>(kSlots, m_blocks))),
          m_memory(m_slotCount + 1, kHeadroom + kBlockSize)
    {
        for (size_t i = 0; i < m_slotCount; ++i)
            m_slotBlock[i] = ~0ull; // none yet
        m_thread = std::thread([this] { run(); });
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead()
    {
        {
            ward::LockGuard<ward::Mutex> lock(m_mutex);
            m_stop = true;
        }
        m_freed.notify_one();
        m_thread.join();
    }

    /// The next block in file order (kHeadroom bytes before it free); the
    /// one given before is given back. False when the file ended early;
    /// throws std::system_error with the errno of a failed read.
    bool next(char*& bytes, size_t& length)
    {
        uint64_t block = 0;
        char* to = nullptr; // null: read by the thread
        Read got;
        {
            ward::LockGuard<ward::Mutex> lock(m_mutex);
            block = m_taken++;
            // The block before is given back: the thread is woken when half
            // the slots are free, not per block.
            if (block > 0 && m_readerWaiting && m_claimed - released() <= m_slotCount / 2)
                m_freed.notify_one();
            if (block >= m_blocks)
                return false;
            size_t slot = block % m_slotCount;
            if (m_slotBlock[slot] == block) {
                got = m_slotRead[slot];
                to = nullptr;
            } else if (block == m_claimed && !m_slotBusy[slot]) {
                ++m_claimed;
                to = m_memory.block(slot) + kHeadroom;
            } else {
                // Being read by the thread, or its slot still is: read into
                // the parser's own block.
                if (block == m_claimed)
                    ++m_claimed;
                to = m_memory.block(m_slotCount) + kHeadroom;
            }
        }
        if (to != nullptr)
            got = readBlock(block, to);
        else
            to = m_memory.block(block % m_slotCount) + kHeadroom;
        if (got.error != 0)
            throw std::system_error(got.error, std::generic_category(), "read");
        if (!got.whole)
            return false;
        bytes = to;
        length = got.length;
        return true;
    }

private:
    /// Up to 8 MiB: the thread stays ahead through the milliseconds of not
    /// being run that a busy machine gives it.
    static constexpr size_t kSlots = 32;

    /// Blocks given back: all the parser asked for but the one it holds.
    uint64_t released() const WARD_REQUIRES(m_mutex) { return m_taken > 0 ? m_taken - 1 : 0; }

    struct Read {
        size_t length = 0;
        int error = 0;      ///< errno of a failed read
        bool whole = false; ///< false: the file ended within the block
    };

    /// Block `block` to `to`.
    Read readBlock(uint64_t block, char* to)
    {
        uint64_t offset = block * kBlockSize;
        size_t want = static_cast<size_t>(std::min<uint64_t>(m_size - offset, kBlockSize));
        Read got;
        while (got.length < want) {
            ssize_t n = ::pread(m_fd, to + got.length, want - got.length,
                                static_cast<off_t>(m_start + offset + got.length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                got.error = errno;
            if (n <= 0)
                return got;
            got.length += static_cast<size_t>(n);
        }
        got.whole = true;
        return got;
    }

    void run()
    {
        for (;;) {
            uint64_t block = 0;
            {
                ward::UniqueLock lock(m_mutex);
                m_readerWaiting = true;
                m_freed.wait(lock.native(), [this]() WARD_REQUIRES(m_mutex) {
                    return m_stop || m_claimed >= m_blocks || m_claimed < released() + m_slotCount;
                });
                m_readerWaiting = false;
                if (m_stop || m_claimed >= m_blocks)
                    return;
                block = m_claimed++;
                m_slotBusy[block % m_slotCount] = true;
            }
            Read got = readBlock(block, m_memory.block(block % m_slotCount) + kHeadroom);
            ward::LockGuard<ward::Mutex> lock(m_mutex);
            m_slotBusy[block % m_slotCount] = false;
            m_slotRead[block % m_slotCount] = got;
            m_slotBlock[block % m_slotCount] = block;
            if (!got.whole)
                return; // the parser meets the failure at this block
        }
    }

    const int m_fd;
    const uint64_t m_start;
    const uint64_t m_size;
    const uint64_t m_blocks;
    const size_t m_slotCount; ///< no more slots than blocks
    /// Block b goes to slot b % m_slotCount, once b - m_slotCount is given back; the
    /// bytes of a slot are its reader's until they are counted as read.
    /// The slots, then the parser's own block for those the thread is late
    /// with.
    const BlockMemory m_memory;
    ward::Mutex m_mutex;
    std::condition_variable m_freed; ///< slots given back, or stop
    uint64_t m_claimed WARD_GUARDED_BY(m_mutex) = 0;  ///< blocks begun, by either thread
    uint64_t m_taken WARD_GUARDED_BY(m_mutex) = 0;    ///< blocks the parser asked for
    /// The block each slot holds as read by the thread, and how it went.
    uint64_t m_slotBlock[kSlots] WARD_GUARDED_BY(m_mutex);
    Read m_slotRead[kSlots] WARD_GUARDED_BY(m_mutex);
    bool m_slotBusy[kSlots] WARD_GUARDED_BY(m_mutex) = {}; ///< the thread is reading into it
    bool m_stop WARD_GUARDED_BY(m_mutex) = false;
    bool m_readerWaiting WARD_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

ProfileIArchive::ProfileIArchive(std::istream& in) : m_in(&in)
{
    std::streampos start = in.tellg();
    if (start == std::streampos(-1) || !in.seekg(0, std::ios::end))
        refuse();
    std::streampos end = in.tellg();
    if (end == std::streampos(-1) || !in.seekg(start) || end < start)
        refuse();
    this->start(static_cast<uint64_t>(end - start));
}

ProfileIArchive::ProfileIArchive(int fd, uint64_t size) : m_fd(fd) { start(size); }

ProfileIArchive::~ProfileIArchive() = default;

void ProfileIArchive::start(uint64_t size)
{
    m_unread = size;
    if (m_fd >= 0 && size > kReadAheadBlocks * kBlockSize && cpuToSpareNow()) {
        // At the blocks' offsets: a file that cannot seek is read here.
        off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        try {
            if (at >= 0)
                m_readAhead = std::make_unique<ReadAhead>(m_fd, static_cast<uint64_t>(at), size);
        } catch (const std::system_error&) {
            // Read on this thread.
        }
    }
    if (!m_readAhead) {
        m_blockSize = static_cast<size_t>(std::min<uint64_t>(size, kBlockSize));
        if (m_blockSize > 0)
            m_block.reset(new char[m_blockSize]);
        m_cur = m_end = m_block.get();
    }

    if (text() != kSignature)
        refuse(archive_exception::invalid_signature);
    const int64_t version = readNumber(0, std::numeric_limits<uint32_t>::max());
    if (version > kLibraryVersion)
        refuse(archive_exception::unsupported_version);
}

void ProfileIArchive::fetch(char* to, size_t n)
{
    if (m_in) {
        if (m_in->rdbuf()->sgetn(to, static_cast<std::streamsize>(n)) != static_cast<std::streamsize>(n))
            refuse();
        return;
    }
    while (n > 0) {
        ssize_t got = ::read(m_fd, to, n);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            systemFailure("read");
        }
        if (got == 0)
            refuse(); // the file is shorter than it was
        to += got;
        n -= static_cast<size_t>(got);
    }
}

bool ProfileIArchive::refill()
{
    size_t left = static_cast<size_t>(m_end - m_cur);
    if (left + m_unread == 0)
        return false;
    if (left + m_unread < 4)
        refuse(); // a character cut short
    if (m_readAhead) {
        // What is left (part of a character: every caller reads on only with
        // less than a whole one) is kept before the block that holds the
        // rest, taken before the block holding it is given back.
        if (left >= ReadAhead::kHeadroom)
            refuse();
        char part[ReadAhead::kHeadroom];
        if (left > 0) // before the first block there is none
            std::memcpy(part, m_cur, left);
        char* bytes = nullptr;
        size_t length = 0;
        if (!m_readAhead->next(bytes, length))
            refuse(); // the file is shorter than it was
        if (left > 0)
            std::memcpy(bytes - left, part, left);
        m_unread -= length;
        m_cur = bytes - left;
        m_end = bytes + length;
        return true;
    }
    char* block = m_block.get();
    std::memmove(block, m_cur, left);
    size_t more = static_cast<size_t>(std::min<uint64_t>(m_blockSize - left, m_unread));
    fetch(block + left, more);
    m_unread -= more;
    m_cur = block;
    m_end = block + left + more;
    return true;
}

uint32_t ProfileIArchive::getChar()
{
    uint32_t ch = 0;
    if (!peekChar(ch))
        refuse(); // ends early
    m_cur += 4;
    return ch;
}

inline int64_t ProfileIArchive::readNumber(int64_t min, int64_t max)
{
    // Nearly every token is a blank and a few digits well inside the block:
    // read so without a refill check per character. A sign, or a token that
    // may reach the window's end, is read the general way from its start.
    const size_t kWindow = 32; // characters
    if (static_cast<size_t>(m_end - m_cur) >= 4 * kWindow) {
        const char* p = m_cur;
        const char* const last = m_cur + 4 * (kWindow - 1);
        uint32_t ch = decode(p);
        while (isBlank(ch) && p < last) {
            p += 4;
            ch = decode(p);
        }
        if (ch >= '0' && ch <= '9') {
            uint64_t value = 0;
            do {
                value = value * 10 + (ch - '0');
                if (value > static_cast<uint64_t>(max))
                    refuse();
                p += 4;
                ch = decode(p);
            } while (ch >= '0' && ch <= '9' && p < last);
            if (ch < '0' || ch > '9') {
                m_cur = p;
                return static_cast<int64_t>(value);
            }
        }
    }
    return readAnyNumber(min, max);
}

int64_t ProfileIArchive::readAnyNumber(int64_t min, int64_t max)
{
    // The position stays in a local between refills: a token is a handful of
    // characters, read once per field of every record.
    const char* cur = m_cur;
    auto peek = [&](uint32_t& ch) {
        if (m_end - cur < 4) {
            m_cur = cur;
            bool more = refill();
            cur = m_cur;
            if (!more)
                return false;
        }
        ch = decode(cur);
        return true;
    };
    uint32_t ch = 0;
    bool any = peek(ch);
    while (any && isBlank(ch)) {
        cur += 4;
        any = peek(ch);
    }
    bool negative = false;
    if (any && (ch == '-' || ch == '+')) {
        negative = ch == '-';
        cur += 4;
        any = peek(ch);
    }
    // Range-checked digit by digit: no value wider than the target survives.
    const uint64_t limit = negative ? uint64_t(-min) : uint64_t(max);
    uint64_t value = 0;
    int digits = 0;
    while (any && ch >= '0' && ch <= '9') {
        cur += 4;
        value = value * 10 + (ch - '0');
        if (value > limit)
            refuse();
        ++digits;
        any = peek(ch);
    }
    m_cur = cur;
    if (digits == 0)
        refuse();
    if (negative && min >= 0 && value != 0)
        refuse();
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

inline uint32_t ProfileIArchive::textLength()
{
    uint64_t length = static_cast<uint64_t>(readNumber(0, std::numeric_limits<uint32_t>::max()));
    // The one separator after the length.
    if (m_end - m_cur >= 4)
        m_cur += 4;
    else
        getChar();
    if (length > charsLeft())
        refuse();
    return static_cast<uint32_t>(length);
}

inline void ProfileIArchive::textEnd()
{
    // The writer puts a blank after every text but the file's last: a length
    // raised by damage would take that blank into the text.
    uint32_t ch = 0;
    if (m_end - m_cur >= 4)
        ch = decode(m_cur);
    else if (!peekChar(ch))
        return;
    if (!isBlank(ch))
        refuse();
}

inline void ProfileIArchive::narrowText(char* to, size_t length)
{
    size_t done = 0;
    while (done < length) {
        if (m_end - m_cur < 4 && !refill())
            refuse();
        size_t chunk = std::min(length - done, static_cast<size_t>(m_end - m_cur) / 4);
        if (!narrow(m_cur, to + done, chunk))
            refuse(); // a character above 0xFF: never written by a byte-wise writer
        m_cur += 4 * chunk;
        done += chunk;
    }
}

template <class String> inline void ProfileIArchive::textInto(String& out)
{
    uint32_t length = textLength();
    // Nearly every text is short and whole in the block: narrowed into a
    // local, the string is built once from its bytes, with no zero fill.
    const size_t kShort = 256;
    if (length <= kShort && static_cast<size_t>(m_end - m_cur) / 4 >= length) {
        char bytes[kShort];
        if (!narrow(m_cur, bytes, length))
            refuse();
        m_cur += 4 * static_cast<size_t>(length);
        textEnd();
        // Built whole, in the string's own memory, and moved in.
        out = String(bytes, length, out.get_allocator());
        return;
    }
    out.assign(length, '\0');
    narrowText(&out[0], length);
    textEnd();
}

inline std::string ProfileIArchive::text()
{
    std::string out;
    textInto(out);
    return out;
}

void ProfileIArchive::expectEnd()
{
    uint32_t ch = 0;
    while (peekChar(ch)) {
        if (!isBlank(ch))
            refuse();
        m_cur += 4;
    }
}

std::string ProfileIArchive::readText() { return text(); }

void ProfileIArchive::readText(std::pmr::string& out) { textInto(out); }

int32_t ProfileIArchive::readInt32()
{
    return static_cast<int32_t>(readNumber(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int16_t ProfileIArchive::readInt16()
{
    return static_cast<int16_t>(readNumber(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

uint32_t ProfileIArchive::readUInt32()
{
    return static_cast<uint32_t>(readNumber(0, std::numeric_limits<uint32_t>::max()));
}

bool ProfileIArchive::readBool() { return readNumber(0, 1) != 0; }

uint32_t ProfileIArchive::readCount()
{
    uint32_t count = readUInt32();
    // Every element takes at least a blank and one digit.
    if (count > charsLeft() / 2)
        refuse();
    return count;
}

size_t ProfileIArchive::reservable(uint32_t count, size_t bytesEach) const
{
    uint64_t left = static_cast<uint64_t>(m_end - m_cur) + m_unread;
    return static_cast<size_t>(std::min<uint64_t>(count, left / bytesEach));
}

unsigned ProfileIArchive::beginClass(const std::string& className)
{
    return m_classesSeen.firstTime(std::string_view(className)) ? readPreamble() : 0;
}

unsigned ProfileIArchive::beginClass(const char* className)
{
    return m_classesSeen.firstTime(className) ? readPreamble() : 0;
}

unsigned ProfileIArchive::readPreamble()
{
    if (readNumber(0, 1) != 0)
        refuse(); // tracked objects never occur in a profile
    if (readNumber(0, std::numeric_limits<uint32_t>::max()) != 0)
        refuse(archive_exception::unsupported_class_version);
    return 0;
}

template <class Texts> void ProfileIArchive::textsInto(Texts& out)
{
    beginClass(ProfileClass::TextVector);
    uint32_t count = readCount();
    out.clear();
    out.reserve(reservable(count, sizeof(typename Texts::value_type)));
    for (uint32_t i = 0; i < count; ++i)
        textInto(out.emplace_back());
}

std::vector<std::string> ProfileIArchive::readTextVector()
{
    std::vector<std::string> texts;
    textsInto(texts);
    return texts;
}

void ProfileIArchive::readTextVector(TextList& out, SharedTexts* pool)
{
    beginClass(ProfileClass::TextVector);
    uint32_t count = readCount();
    m_listBytes.clear();
    m_listEnds.clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Bounded by the input left, as every text is.
        const size_t length = textLength();
        if (pool) {
            m_listBytes.resize(length);
            narrowText(m_listBytes.data(), length);
            textEnd();
            m_listEnds.push_back(pool->intern(m_listBytes));
            continue;
        }
        const size_t at = m_listBytes.size();
        if (at + length > std::numeric_limits<uint32_t>::max())
            refuse();
        m_listBytes.resize(at + length);
        narrowText(&m_listBytes[at], length);
        textEnd();
        m_listEnds.push_back(static_cast<uint32_t>(m_listBytes.size()));
    }
    if (pool)
        out.assignShared(*pool, m_listEnds);
    else
        out.assignPacked(m_listBytes, m_listEnds);
}

} // namespace AppProtection
