#include "LoadArena.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace AppProtection {

namespace {

/// Huge pages are 2 MiB here. A region reserved for a smaller profile is
/// left to small pages: a huge page is taken whole at its first touch, and
/// close() keeps the last one touched whole.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kHugeFrom = size_t(16) << 20;

/// `to` a power of two.
size_t roundUp(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

} // namespace

BlockMemory::BlockMemory(size_t count, size_t bytes) : m_stride(roundUp(bytes == 0 ? 1 : bytes, 64))
{
    if (count == 0)
        count = 1;
    if (m_stride > SIZE_MAX / count)
        throw std::bad_alloc();
    const size_t wanted = m_stride * count;
    const bool huge = wanted >= kHugePage / 2;
    const size_t mapped = roundUp(wanted, huge ? kHugePage : static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    if (huge)
        ::madvise(p, mapped, MADV_HUGEPAGE);
    m_base = static_cast<char*>(p);
    m_mapped = mapped;
}

BlockMemory::~BlockMemory() { ::munmap(m_base, m_mapped); }

LoadArena::LoadArena(size_t capacity)
{
    if (capacity == 0)
        return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    m_page = capacity >= kHugeFrom ? kHugePage : page;
    const size_t reserved = roundUp(capacity, m_page);
    void* p = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return;
    // Fewer, larger page faults; refused where the system has none (no harm).
    if (m_page == kHugePage)
        ::madvise(p, reserved, MADV_HUGEPAGE);
    m_base = static_cast<char*>(p);
    m_reserved = reserved;
}

LoadArena::~LoadArena()
{
    if (m_base != nullptr)
        ::munmap(m_base, m_reserved);
}

void LoadArena::close()
{
    if (!m_open)
        return;
    m_open = false;
    if (m_base == nullptr)
        return;
    const size_t keep = roundUp(m_used, m_page);
    if (keep < m_reserved && ::munmap(m_base + keep, m_reserved - keep) == 0)
        m_reserved = keep;
    if (m_reserved == 0)
        m_base = nullptr;
}

void* LoadArena::do_allocate(size_t bytes, size_t alignment)
{
    if (bytes == 0)
        bytes = 1; // every block its own address
    if (m_open && m_base != nullptr) {
        const size_t start = roundUp(m_used, alignment);
        if (start <= m_reserved && bytes <= m_reserved - start) {
            m_used = start + bytes;
            return m_base + start;
        }
    }
    return ::operator new(bytes, std::align_val_t(alignment));
}

void LoadArena::do_deallocate(void* p, size_t, size_t alignment)
{
    if (!inRegion(p))
        ::operator delete(p, std::align_val_t(alignment));
}

} // namespace AppProtection
