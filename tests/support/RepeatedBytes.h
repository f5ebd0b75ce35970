// A read-only text longer than an int can count, held in 2 MiB of memory:
// one chunk of filler mapped again and again over a reserved span, its last
// chunk ending in the bytes the test chooses. For the limits of converters
// and readers that take a length.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace wardtest {

class RepeatedBytes {
public:
    /// `size` bytes: `unit` over and over, then `tail`. The unit's size
    /// divides the chunk (1 MiB), `size` and tail.size(); tail.size() <=
    /// 1 MiB.
    RepeatedBytes(size_t size, const std::string& unit, const std::string& tail)
    {
        if (tail.size() > kChunk || size < tail.size() || unit.empty() || kChunk % unit.size() != 0 ||
            size % unit.size() != 0 || tail.size() % unit.size() != 0)
            return;
        const size_t chunks = (size + kChunk - 1) / kChunk;
        const int fd = ::memfd_create("repeated-bytes", MFD_CLOEXEC);
        if (fd < 0)
            return;
        bool ok = ::ftruncate(fd, 2 * kChunk) == 0;
        char* filler = ok ? static_cast<char*>(::mmap(nullptr, 2 * kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0))
                          : static_cast<char*>(MAP_FAILED);
        if (filler != MAP_FAILED) {
            // Chunk 0 is filler; chunk 1 is filler that ends in the tail.
            // The text ends where the span does, so it begins inside chunk 0
            // at a multiple of the unit.
            for (size_t i = 0; i < 2 * kChunk; i += unit.size())
                std::memcpy(filler + i, unit.data(), unit.size());
            std::memcpy(filler + 2 * kChunk - tail.size(), tail.data(), tail.size());
            ::munmap(filler, 2 * kChunk);
            m_spanSize = chunks * kChunk;
            void* span = ::mmap(nullptr, m_spanSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            m_span = span == MAP_FAILED ? nullptr : static_cast<char*>(span);
            for (size_t c = 0; m_span != nullptr && c < chunks && ok; ++c)
                ok = ::mmap(m_span + c * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
                            c + 1 == chunks ? kChunk : 0) != MAP_FAILED;
            if (m_span != nullptr && ok) {
                m_data = m_span + m_spanSize - size;
                m_size = size;
            }
        }
        ::close(fd);
    }
    ~RepeatedBytes()
    {
        if (m_span != nullptr)
            ::munmap(m_span, m_spanSize);
    }
    RepeatedBytes(const RepeatedBytes&) = delete;
    RepeatedBytes& operator=(const RepeatedBytes&) = delete;

    /// Null when the mapping could not be made.
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    static constexpr size_t kChunk = 1 << 20;
    char* m_span = nullptr;
    size_t m_spanSize = 0;
    const char* m_data = nullptr;
    size_t m_size = 0;
};

} // namespace wardtest
