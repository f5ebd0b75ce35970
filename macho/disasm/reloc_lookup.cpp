/*
 * Indexes a Mach-O relocation table by address, so that a listing can find the entries that apply
 * at each address. A constructor turns the table into (address, table index) keys and skips the
 * second entry of each pair. sort_keys then orders the keys and keeps a parallel array of table
 * indices. at() gallops from its last hit to return the indices for one address. report_before()
 * prints the faults that the first constructor recorded.
 */
#include "disasm/reloc_lookup.h"

#include "libstuff/lookup.h"

#include <algorithm>
#include <cstdio>

namespace macho {

// For 32-bit scattered entries, only vanilla entries and complete differences get keys. Other
// entries become notes, which are pushed in rising table order.
reloc_lookup::reloc_lookup(const relocation_info* relocs, uint32_t nrelocs, bool is64)
    : relocs_(relocs), nrelocs_(relocs == nullptr ? 0 : nrelocs)
{
    keys_.reserve(nrelocs_);
    for (uint32_t i = 0; i < nrelocs_; ++i) {
        const relocation_info& r = relocs_[i];
        if (is64 || !reloc_scattered(r)) {
            keys_.push_back({static_cast<uint32_t>(r.r_address), i});
            continue;
        }
        const uint32_t type = sreloc_type(r);
        if (type == GENERIC_RELOC_PAIR) {
            notes_.push_back({i, fault::stray_pair});
        } else if (type == GENERIC_RELOC_VANILLA) {
            keys_.push_back({sreloc_address(r), i});
        } else if (type == GENERIC_RELOC_SECTDIFF || type == GENERIC_RELOC_LOCAL_SECTDIFF) {
            // A difference needs the next entry's address word to hold the scattered flag and the
            // pair type in its masked bits. The last entry can never be paired.
            const bool paired = i + 1 < nrelocs_ && (static_cast<uint32_t>(relocs_[i + 1].r_address) & 0x8f000000)
                                                        == (R_SCATTERED | (GENERIC_RELOC_PAIR << 24));
            if (!paired) {
                notes_.push_back({i, fault::no_pair});
                continue;
            }
            keys_.push_back({sreloc_address(r), i});
            // The pair belongs to its difference: a scan steps over it.
            ++i;
        } else {
            notes_.push_back({i, fault::unknown_type});
        }
    }
    sort_keys();
}

// Keys every entry by its raw address. Whether an entry has a pair is left to reloc_has_pair,
// which also receives pair_reported.
reloc_lookup::reloc_lookup(const relocation_info* relocs, uint32_t nrelocs, int32_t cputype, bool* pair_reported)
    : relocs_(relocs), nrelocs_(relocs == nullptr ? 0 : nrelocs)
{
    keys_.reserve(nrelocs_);
    for (uint32_t i = 0; i < nrelocs_; ++i) {
        keys_.push_back({static_cast<uint32_t>(relocs_[i].r_address), i});
        if (reloc_has_pair(cputype, reloc_type(relocs_[i]), pair_reported))
            ++i;
    }
    sort_keys();
}

void reloc_lookup::sort_keys()
{
    // Stable: the entries of one address stay in table order.
    std::stable_sort(keys_.begin(), keys_.end(), [](const key& a, const key& b) { return a.address < b.address; });
    // positions_[k] is the table index of the k-th key in address order, so at() can return a
    // slice of it.
    positions_.reserve(keys_.size());
    for (const key& k : keys_)
        positions_.push_back(k.position);
}

// Returns the table indices keyed at address, in table order, or an empty span if none match.
// examined_ counts every comparison made.
reloc_lookup::span reloc_lookup::at(uint64_t address) const
{
    auto below = [this](const key& k, uint64_t a) {
        ++examined_;
        return k.address < a;
    };
    auto above = [this](uint64_t a, const key& k) {
        ++examined_;
        return a < k.address;
    };
    const auto begin = keys_.begin();
    const size_t n = keys_.size();
    // The first key not below `address`, searched from where the last one
    // was found, in steps doubling until they pass it, then by halves:
    // listings look up rising addresses, each a few keys on from the last,
    // so a lookup costs the log of that distance, not of the table.
    const size_t h = hint_ < n ? hint_ : n;
    size_t first = 0, last = n;
    if (h < n && below(keys_[h], address)) {
        first = h + 1;
        for (size_t step = 1;; step *= 2) {
            // Stop once the next step would pass the last key; the search then runs to the end.
            if (step > n - 1 - h) {
                last = n;
                break;
            }
            if (!below(keys_[h + step], address)) {
                last = h + step;
                break;
            }
            first = h + step + 1;
        }
    } else {
        // Key h is not below address, so the answer lies at or before h, and the gallop runs
        // backwards.
        last = h;
        for (size_t step = 1;; step *= 2) {
            if (step > h) {
                first = 0;
                break;
            }
            if (below(keys_[h - step], address)) {
                first = h - step + 1;
                break;
            }
            last = h - step;
        }
    }
    const size_t lo = static_cast<size_t>(std::lower_bound(begin + first, begin + last, address, below) - begin);
    // The keys of this address after it: mostly none or one.
    first = lo;
    last = n;
    // With key addresses 4, 8, 8, 12 and address 8, lo is 1. Steps 1 and 2 find keys equal to 8,
    // step 4 passes the end, and upper_bound over [3, 4) gives hi 3.
    for (size_t step = 1;; step *= 2) {
        if (step > n - lo) {
            last = n;
            break;
        }
        if (above(address, keys_[lo + step - 1])) {
            last = lo + step - 1;
            break;
        }
        first = lo + step;
    }
    const size_t hi = static_cast<size_t>(std::upper_bound(begin + first, begin + last, address, above) - begin);
    // The next call starts from this lower bound, even when no key matched.
    hint_ = lo;
    const uint32_t* base = positions_.data();
    return {base + lo, base + hi};
}

void reloc_lookup::report_before(uint32_t end) const
{
    for (const note& n : notes_) {
        // Notes are in rising position order, so the first one at or past end ends the scan.
        // Printed notes are kept, so a later call prints them again.
        if (n.position >= end)
            break;
        ++examined_;
        const unsigned long index = n.position;
        switch (n.what) {
        case fault::stray_pair:
            fprintf(stderr, "Stray GENERIC_RELOC_PAIR relocation entry %lu\n", index);
            break;
        case fault::no_pair:
            fprintf(stderr, "No GENERIC_RELOC_PAIR relocation entry after entry %lu\n", index);
            break;
        case fault::unknown_type:
            fprintf(stderr, "Unknown relocation r_type for entry %lu\n", index);
            break;
        }
    }
}

} // namespace macho
