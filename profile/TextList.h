// A list of texts kept in two blocks: their bytes end to end, and where each
// one ends. A record's libraries (or a library's applications) take two
// allocations and no string header per text, where a vector of strings takes
// one allocation and a 40-byte header per text. A loaded list may instead
// name its texts by number in a pool its store's records share, when the
// same texts recur from record to record (the libraries of applications).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace AppProtection {

/// Distinct texts, each kept once in `memory` and named by its number. Not
/// thread-safe while texts are added; reading is, once no more are.
class SharedTexts {
public:
    explicit SharedTexts(std::pmr::memory_resource* memory) : m_memory(memory) {}
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;

    /// The number of `text`, added when it is new.
    uint32_t intern(std::string_view text);
    std::string_view operator[](uint32_t id) const { return m_texts[id]; }
    size_t size() const { return m_texts.size(); }

private:
    void grow();

    std::pmr::memory_resource* m_memory;
    std::vector<std::string_view> m_texts; ///< each in m_memory
    /// Open addressing: a text's number + 1 (0 empty) and its hash's upper
    /// half, a power of two of them.
    struct Slot {
        uint32_t idPlusOne = 0;
        uint32_t check = 0;
    };
    std::vector<Slot> m_slots;
};

class TextList {
public:
    TextList() = default;
    /// Keeps the texts in `texts` (a loaded store's memory). A copy keeps
    /// them on the heap, as a copy of a standard container of that kind does.
    explicit TextList(std::pmr::memory_resource* texts) : m_bytes(texts), m_ends(texts) {}
    /// A copy keeps its texts in its own blocks, never in a pool, so it may
    /// outlive the store it was copied from.
    TextList(const TextList& other) { copyFrom(other); }
    TextList& operator=(const TextList& other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }
    /// Keeps the other's memory (and pool), as a standard container does.
    TextList(TextList&& other) noexcept
        : m_bytes(std::move(other.m_bytes)), m_ends(std::move(other.m_ends)), m_shared(other.m_shared)
    {
        other.m_shared = nullptr;
    }
    /// Takes the other's blocks when both keep their texts in the same
    /// memory; copies otherwise.
    TextList& operator=(TextList&& other)
    {
        if (this == &other)
            return *this;
        if (m_ends.get_allocator() != other.m_ends.get_allocator())
            return *this = static_cast<const TextList&>(other);
        m_bytes = std::move(other.m_bytes);
        m_ends = std::move(other.m_ends);
        m_shared = other.m_shared;
        other.m_shared = nullptr;
        return *this;
    }

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::string_view operator[](size_t i) const
    {
        if (m_shared)
            return (*m_shared)[m_ends[i]];
        const size_t begin = i == 0 ? 0 : m_ends[i - 1];
        return std::string_view(m_bytes.data() + begin, m_ends[i] - begin);
    }

    class const_iterator {
    public:
        const_iterator(const TextList& list, size_t i) : m_list(&list), m_i(i) {}
        std::string_view operator*() const { return (*m_list)[m_i]; }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator!=(const const_iterator& other) const { return m_i != other.m_i; }

    private:
        const TextList* m_list;
        size_t m_i;
    };
    const_iterator begin() const { return const_iterator(*this, 0); }
    const_iterator end() const { return const_iterator(*this, size()); }

    /// Each text of `texts` (strings or views, or a TextList), in order.
    template <class Texts> void assign(const Texts& texts)
    {
        size_t total = 0;
        for (const auto& t : texts)
            total += std::string_view(t).size();
        if (total > std::numeric_limits<uint32_t>::max())
            throw std::length_error("TextList: over 4 GiB of texts");
        std::pmr::string bytes(m_bytes.get_allocator());
        std::pmr::vector<uint32_t> ends(m_ends.get_allocator());
        bytes.reserve(total);
        ends.reserve(texts.size());
        for (const auto& t : texts) {
            bytes.append(std::string_view(t));
            ends.push_back(static_cast<uint32_t>(bytes.size()));
        }
        m_bytes.swap(bytes);
        m_ends.swap(ends);
        m_shared = nullptr;
    }
    /// The texts whose bytes are `bytes`, the i-th ending at `ends[i]`
    /// (ascending, the last one bytes.size()): each block allocated once,
    /// at its size.
    void assignPacked(std::string_view bytes, const std::vector<uint32_t>& ends)
    {
        m_bytes.assign(bytes.data(), bytes.size());
        m_ends.assign(ends.begin(), ends.end());
        m_shared = nullptr;
    }
    /// The texts numbered `ids` in `pool`, which must outlive this list and
    /// every list it is moved into (a loaded store's pool).
    void assignShared(const SharedTexts& pool, const std::vector<uint32_t>& ids)
    {
        m_bytes.clear();
        m_bytes.shrink_to_fit();
        m_ends.assign(ids.begin(), ids.end());
        m_shared = &pool;
    }

private:
    void copyFrom(const TextList& other)
    {
        if (other.m_shared) {
            assign(other);
            return;
        }
        m_bytes = other.m_bytes;
        m_ends = other.m_ends;
        m_shared = nullptr;
    }

    std::pmr::string m_bytes;      ///< empty when the texts are in a pool
    std::pmr::vector<uint32_t> m_ends; ///< or the texts' numbers in the pool
    const SharedTexts* m_shared = nullptr;
};

} // namespace AppProtection
