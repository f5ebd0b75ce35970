// The relocation entries of one section, keyed by address once so that each
// operand or pointer finds its entry by a binary search instead of a scan of
// the whole table (a scan per lookup made a listing quadratic in entries).
#pragma once

#include "libstuff/records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace macho {

class reloc_lookup {
public:
    /// No entries.
    reloc_lookup() = default;
    /// The entries (host order, not copied: they must outlive this) of an
    /// i386 section, whose scattered entries carry their own address, or of
    /// an x86-64 one (`is64`), whose entries are all plain.
    reloc_lookup(const relocation_info* relocs, uint32_t nrelocs, bool is64);
    /// The entries of a section of any `cputype`, read as plain entries:
    /// the entry after one whose type has a pair (reloc_has_pair, its
    /// unknown-cputype note once through `pair_reported`) is the pair and
    /// is no entry of its own.
    reloc_lookup(const relocation_info* relocs, uint32_t nrelocs, int32_t cputype, bool* pair_reported);

    bool empty() const { return nrelocs_ == 0; }
    const relocation_info& entry(uint32_t i) const { return relocs_[i]; }

    /// The table positions of the entries that can name an operand at
    /// `address`, in table order. The search starts where the last one
    /// ended (one lookup at a time: not for concurrent use). A difference entry stands for itself and
    /// the pair after it; entries that name nothing (a stray pair, an
    /// unknown type, a difference without its pair) are never returned.
    struct span {
        const uint32_t* first;
        const uint32_t* last;
    };
    span at(uint64_t address) const;

    /// Prints, on stderr and in table order, the complaint of each entry
    /// that names nothing and sits before position `end`: what a scan of
    /// the table from its start up to `end` says on the way.
    void report_before(uint32_t end) const;

    /// Entries looked at by at() and report_before() so far: the cost of
    /// the lookups, for tests that guard its growth.
    uint64_t examined() const { return examined_; }
    /// Entries read to key the table (each once).
    uint32_t keyed() const { return nrelocs_; }

private:
    enum class fault : uint8_t { stray_pair, no_pair, unknown_type };
    struct key {
        uint32_t address;
        uint32_t position;
    };
    struct note {
        uint32_t position;
        fault what;
    };

    void sort_keys();

    const relocation_info* relocs_ = nullptr;
    uint32_t nrelocs_ = 0;
    std::vector<key> keys_;         // by address, then position
    std::vector<uint32_t> positions_; // keys_' positions in the same order
    std::vector<note> notes_;       // by position
    mutable size_t hint_ = 0;       // where the last lookup's keys began
    mutable uint64_t examined_ = 0;
};

} // namespace macho
