// A list of texts kept in two blocks: their bytes end to end, and where each
// one ends. A record's libraries (or a library's applications) take two
// allocations and no string header per text, where a vector of strings takes
// one allocation and a 40-byte header per text.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace AppProtection {

class TextList {
public:
    TextList() = default;
    /// Keeps the texts in `texts` (a loaded store's memory). A copy keeps
    /// them on the heap, as a copy of a standard container of that kind does.
    explicit TextList(std::pmr::memory_resource* texts) : m_bytes(texts), m_ends(texts) {}

    size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    std::string_view operator[](size_t i) const
    {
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

    /// Each text of `texts` (strings or views), in order.
    template <class Texts> void assign(const Texts& texts)
    {
        size_t total = 0;
        for (const auto& t : texts)
            total += std::string_view(t).size();
        std::pmr::string bytes(m_bytes.get_allocator());
        std::pmr::vector<size_t> ends(m_ends.get_allocator());
        bytes.reserve(total);
        ends.reserve(texts.size());
        for (const auto& t : texts) {
            bytes.append(std::string_view(t));
            ends.push_back(bytes.size());
        }
        m_bytes.swap(bytes);
        m_ends.swap(ends);
    }
    /// The texts whose bytes are `bytes`, the i-th ending at `ends[i]`
    /// (ascending, the last one bytes.size()): each block allocated once,
    /// at its size.
    void assignPacked(std::string_view bytes, const std::vector<size_t>& ends)
    {
        m_bytes.assign(bytes.data(), bytes.size());
        m_ends.assign(ends.begin(), ends.end());
    }

private:
    std::pmr::string m_bytes;
    std::pmr::vector<size_t> m_ends;
};

} // namespace AppProtection
