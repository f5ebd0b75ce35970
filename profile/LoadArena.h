// Memory for what a profile load builds: the stores' index nodes and the
// texts of their records, handed out from one reserved region by bumping a
// pointer instead of one heap allocation each.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>

#include "TextList.h"

namespace AppProtection {

/// One region reserved at construction (address space only; pages are
/// touched as they are handed out, in huge pages for a region of 16 MiB or
/// more where the system gives them). While open, allocations are cut from
/// it in order; close() returns the untouched rest to the system, and from
/// then on, as when the region is used up or could not be reserved,
/// allocations come from the heap.
/// Deallocating a block of the region does nothing (the region goes whole
/// with the arena); a heap block goes back to the heap.
///
/// Not thread-safe while open: one thread allocates at a time. After
/// close() any thread may allocate and deallocate.
class LoadArena : public std::pmr::memory_resource {
public:
    /// Reserves `capacity` bytes (0: none, everything from the heap).
    explicit LoadArena(size_t capacity);
    LoadArena(const LoadArena&) = delete;
    LoadArena& operator=(const LoadArena&) = delete;
    ~LoadArena() override;

    void close();
    /// Bytes handed out from the region.
    size_t used() const { return m_used; }
    /// The end of what the region handed out (null without a region): the
    /// last block cut from it ends here.
    const char* end() const { return m_base != nullptr ? m_base + m_used : nullptr; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    bool inRegion(const void* p) const
    {
        const char* c = static_cast<const char*>(p);
        return m_base != nullptr && c >= m_base && c < m_base + m_reserved;
    }

    // Only the constructor and close() change the region's bounds: a thread
    // may free a block while another allocates.
    char* m_base = nullptr;
    size_t m_reserved = 0; ///< bytes mapped at m_base
    size_t m_page = 0;     ///< the region's page size: it is reserved and given back in whole ones
    size_t m_used = 0;
    bool m_open = true;
};

/// The blocks of a reader's or writer's ring, in one mapping: `count`
/// blocks of `bytes` each. From 1 MiB on the mapping is rounded up to whole
/// huge pages where the system gives them (one page fault per 2 MiB instead
/// of one per 4 KiB: on a virtual machine each fault costs microseconds).
/// Throws std::bad_alloc when no memory can be mapped.
class BlockMemory {
public:
    BlockMemory(size_t count, size_t bytes);
    BlockMemory(const BlockMemory&) = delete;
    BlockMemory& operator=(const BlockMemory&) = delete;
    ~BlockMemory();

    /// Block `i` (below `count`), aligned to 64 bytes.
    char* block(size_t i) const { return m_base + i * m_stride; }

private:
    char* m_base = nullptr;
    size_t m_mapped = 0;
    size_t m_stride = 0;
};

/// A loaded store's memory: its index nodes and its records' texts, filled
/// by different threads during the load (so two regions), and kept as long
/// as a container allocates through a StoreAllocator of them.
struct StoreMemory {
    /// Each region reserves `capacity` bytes.
    explicit StoreMemory(size_t capacity) : nodes(capacity), texts(capacity) {}
    void close()
    {
        nodes.close();
        texts.close();
    }
    LoadArena nodes;
    LoadArena texts;
    /// Texts the loaded records' lists share, kept in `texts`.
    SharedTexts shared{&texts};
};

/// A store's allocator of index nodes: from the nodes region of its
/// StoreMemory, or the heap when it has none. It goes with the nodes when
/// two containers are swapped or one is moved into another, so the memory
/// lives exactly as long as the nodes in it.
template <class T> class StoreAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    StoreAllocator() noexcept = default;
    explicit StoreAllocator(std::shared_ptr<StoreMemory> memory) noexcept : m_memory(std::move(memory)) {}
    template <class U> StoreAllocator(const StoreAllocator<U>& other) noexcept : m_memory(other.memory()) {}

    T* allocate(size_t n)
    {
        if (!m_memory)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(m_memory->nodes.allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (!m_memory)
            std::allocator<T>().deallocate(p, n);
        else
            m_memory->nodes.deallocate(p, n * sizeof(T), alignof(T));
    }
    /// A copied container allocates on the heap.
    StoreAllocator select_on_container_copy_construction() const { return StoreAllocator(); }

    const std::shared_ptr<StoreMemory>& memory() const noexcept { return m_memory; }
    /// Where the store's records keep their texts.
    std::pmr::memory_resource* texts() const noexcept
    {
        return m_memory ? static_cast<std::pmr::memory_resource*>(&m_memory->texts) : std::pmr::get_default_resource();
    }

    template <class U> bool operator==(const StoreAllocator<U>& other) const noexcept
    {
        return m_memory == other.memory();
    }
    template <class U> bool operator!=(const StoreAllocator<U>& other) const noexcept { return !(*this == other); }

private:
    std::shared_ptr<StoreMemory> m_memory;
};

} // namespace AppProtection
