#include "disasm/reloc_lookup.h"

#include "libstuff/lookup.h"

#include <algorithm>
#include <cstdio>

namespace macho {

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
    // Stable: the entries of one address stay in table order.
    std::stable_sort(keys_.begin(), keys_.end(), [](const key& a, const key& b) { return a.address < b.address; });
    positions_.reserve(keys_.size());
    for (const key& k : keys_)
        positions_.push_back(k.position);
}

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
    const auto lo = std::lower_bound(keys_.begin(), keys_.end(), address, below);
    const auto hi = std::upper_bound(lo, keys_.end(), address, above);
    const uint32_t* base = positions_.data();
    return {base + (lo - keys_.begin()), base + (hi - keys_.begin())};
}

void reloc_lookup::report_before(uint32_t end) const
{
    for (const note& n : notes_) {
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
