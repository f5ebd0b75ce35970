// The list behind one field of a rule (its protocols, addresses or ports):
// the vector operations the records' users need, with the first entry kept
// inside the record. Nearly every rule has one entry per field, so reading
// the kernel's list allocates nothing for them. A value: copies share
// nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/serialization/collections_save_imp.hpp>
#include <boost/serialization/split_free.hpp>

#include "BoundedArchive.h"

namespace FirewallSDK {

// A vector with room for one entry inside the object. While m_heap is null the capacity is 1 and
// the entry, if any, lives in m_inline. The first entry past that moves everything to heap room,
// which then doubles (2, 4, 8) as entries are added.
template <class T> class FieldList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    FieldList() noexcept = default;
    FieldList(std::initializer_list<T> items)
    {
        reserve(items.size());
        for (const T& item : items)
            push_back(item);
    }
    // Reserves the exact count first, so copying a list of 3 allocates room for 3 once instead of
    // growing 1, 2, 4.
    FieldList(const FieldList& other)
    {
        reserve(other.m_size);
        for (const T& item : other)
            push_back(item);
    }
    FieldList(FieldList&& other) noexcept { take(other); }
    // Builds the copy before touching this list, so a copy that throws leaves it as it was; the
    // copy's entries or heap room are then taken.
    FieldList& operator=(const FieldList& other)
    {
        if (this != &other) {
            FieldList copy(other);
            clear();
            release();
            take(copy);
        }
        return *this;
    }
    FieldList& operator=(FieldList&& other) noexcept
    {
        if (this != &other) {
            clear();
            release();
            take(other);
        }
        return *this;
    }
    ~FieldList()
    {
        clear();
        release();
    }

    // Every access goes through data(), which picks heap room or the inline slot, so pointers and
    // iterators are invalidated whenever grow moves the entries.
    T* data() noexcept { return m_heap != nullptr ? m_heap : inlineSlot(); }
    const T* data() const noexcept { return m_heap != nullptr ? m_heap : inlineSlot(); }
    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + m_size; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + m_size; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    size_type size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    size_type capacity() const noexcept { return m_capacity; }

    T& operator[](size_type i) { return data()[i]; }
    const T& operator[](size_type i) const { return data()[i]; }
    // Unlike operator[], checks i against the size and throws std::out_of_range.
    T& at(size_type i)
    {
        if (i >= m_size)
            throw std::out_of_range("FieldList::at");
        return data()[i];
    }
    const T& at(size_type i) const
    {
        if (i >= m_size)
            throw std::out_of_range("FieldList::at");
        return data()[i];
    }
    T& front() { return data()[0]; }
    const T& front() const { return data()[0]; }
    T& back() { return data()[m_size - 1]; }
    const T& back() const { return data()[m_size - 1]; }

    // Grows to exactly wanted, not to a doubled size. A smaller or equal request does nothing, so
    // reserve never shrinks the room.
    void reserve(size_type wanted)
    {
        if (wanted > m_capacity)
            grow(wanted);
    }

    // When full at size 1 inline, the new entry is built first, the old one moves to heap room for
    // 2, and the new one lands at index 1.
    template <class... Args> T& emplace_back(Args&&... args)
    {
        if (m_size == m_capacity) {
            // Built before the move: an argument may be one of the entries.
            T made(std::forward<Args>(args)...);
            grow(m_capacity * 2);
            ::new (static_cast<void*>(data() + m_size)) T(std::move(made));
        } else {
            ::new (static_cast<void*>(data() + m_size)) T(std::forward<Args>(args)...);
        }
        return data()[m_size++];
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    void pop_back()
    {
        data()[--m_size].~T();
    }

    // Moves the tail down over the erased range, destroys the leftover slots at the end and
    // shrinks the size. Example: entries A B C, erase(begin, begin + 1): B and C move to slots 0
    // and 1, slot 2 is destroyed, the size becomes 2, and the returned iterator points at B. An
    // empty range changes nothing.
    iterator erase(const_iterator first, const_iterator last)
    {
        T* const at = data() + (first - data());
        T* const to = data() + (last - data());
        if (at != to) {
            T* const newEnd = std::move(to, end(), at);
            for (T* p = newEnd; p != end(); ++p)
                p->~T();
            m_size = static_cast<uint32_t>(newEnd - data());
        }
        return at;
    }
    iterator erase(const_iterator at) { return erase(at, at + 1); }

    // Destroys the entries but keeps any heap room; only release frees it.
    void clear() noexcept
    {
        for (T* p = data(); p != data() + m_size; ++p)
            p->~T();
        m_size = 0;
    }

private:
    static constexpr uint32_t kInline = 1;

    T* inlineSlot() noexcept { return std::launder(reinterpret_cast<T*>(m_inline)); }
    const T* inlineSlot() const noexcept { return std::launder(reinterpret_cast<const T*>(m_inline)); }

    /// Moves the entries to heap room for `wanted` of them.
    void grow(size_type wanted)
    {
        // Sizes and capacities are 32-bit, so more than UINT32_MAX entries throws
        // std::length_error before allocating.
        if (wanted > UINT32_MAX)
            throw std::length_error("FieldList");
        // Raw room aligned for T. Entries are built in it one by one with placement new, and each
        // source is destroyed after its move.
        T* room = static_cast<T*>(::operator new(wanted * sizeof(T), std::align_val_t(alignof(T))));
        T* from = data();
        for (uint32_t i = 0; i < m_size; ++i) {
            ::new (static_cast<void*>(room + i)) T(std::move(from[i]));
            from[i].~T();
        }
        release();
        m_heap = room;
        m_capacity = static_cast<uint32_t>(wanted);
    }

    /// Frees heap room; the entries must be gone or moved.
    void release() noexcept
    {
        if (m_heap != nullptr)
            ::operator delete(m_heap, std::align_val_t(alignof(T)));
        m_heap = nullptr;
        // Resets the capacity to the inline slot's 1, keeping the rule that no heap room means
        // capacity 1.
        m_capacity = kInline;
    }

    /// Takes `other`'s entries; this one holds none and no heap room.
    void take(FieldList& other) noexcept
    {
        // The move constructor and move assignment are noexcept and build entries here, so T's
        // move must not throw.
        static_assert(std::is_nothrow_move_constructible<T>::value, "entries move without throwing");
        // Heap room is handed over as a pointer, and other is left empty with capacity 1; an
        // inline entry has to be moved into this object's own slot instead.
        if (other.m_heap != nullptr) {
            m_heap = other.m_heap;
            m_capacity = other.m_capacity;
            m_size = other.m_size;
            other.m_heap = nullptr;
            other.m_capacity = kInline;
            other.m_size = 0;
            return;
        }
        if (other.m_size != 0) {
            ::new (static_cast<void*>(inlineSlot())) T(std::move(*other.inlineSlot()));
            m_size = 1;
            other.clear();
        }
    }

    T* m_heap = nullptr; // null: the entry, if any, is in m_inline
    uint32_t m_size = 0;
    uint32_t m_capacity = kInline;
    alignas(T) unsigned char m_inline[sizeof(T)];
};

// Archived as a std::vector of the same entries is: the class information
// once per list type, the count, the entries' version, the entries.
template <class Archive, class T> void save(Archive& ar, const FieldList<T>& list, const unsigned int)
{
    boost::serialization::stl::save_collection<Archive, FieldList<T>>(ar, list);
}

template <class Archive, class T> void load(Archive& ar, FieldList<T>& list, const unsigned int)
{
    HVO::bounded::loadSequence(ar, list);
}

// Routes Boost archives to save or load by direction.
template <class Archive, class T> void serialize(Archive& ar, FieldList<T>& list, const unsigned int version)
{
    boost::serialization::split_free(ar, list, version);
}

} // namespace FirewallSDK
