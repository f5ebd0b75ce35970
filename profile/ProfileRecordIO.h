// The records' fields in the profile file, in their stored order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory_resource>
#include <utility>
#include <vector>

#include "DependentRecord.h"
#include "DetailedAppRecord.h"
#include "NetworkRule.h"
#include "ProfileArchive.h"

namespace AppProtection {

class ProfileRecordIO {
public:
    static void save(ProfileOArchive& ar, const NetworkRule& rule);
    static void load(ProfileIArchive& ar, NetworkRule& rule);
    /// Path, fingerprint, group, modified, dependencies, changed
    /// dependencies, launch, rules, enabled, network action.
    static void save(ProfileOArchive& ar, const DetailedAppRecord& record);
    /// The rules are kept in the order read; the dependencies in `pool`
    /// where one is given.
    static void load(ProfileIArchive& ar, DetailedAppRecord& record, SharedTexts* pool = nullptr);
    /// Payload order: path, fingerprint, group, launch, rules, modified,
    /// changed dependencies, enabled, network action.
    static void save(ProfileOArchive& ar, const BasicAppRecord& record);
    /// Name, fingerprint, application count, applications.
    static void save(ProfileOArchive& ar, const DependentRecord& record);
    /// The count is taken as written; the verified flag is cleared.
    static void load(ProfileIArchive& ar, DependentRecord& record);

    /// A collection of records: its preamble (as `className`), its count and
    /// every record of `records` (any container with size()), in its order.
    template <class Records> static void saveAll(ProfileOArchive& ar, const char* className, const Records& records)
    {
        ar.beginClass(className);
        ar.writeUnsigned(records.size());
        for (const auto& r : records)
            save(ar, r);
    }
    /// Reads such a collection into a new index set with the allocator
    /// `alloc` (see loadAll; the records' texts go where the allocator says):
    /// each record is moved in through the first index with its end as the
    /// hint (a store writes its records in that index's order). A record
    /// whose unique key repeats one already read is dropped.
    template <class Set, class Record = typename Set::value_type>
    static Set loadSet(ProfileIArchive& ar, const char* className,
                       const typename Set::allocator_type& alloc = typename Set::allocator_type())
    {
        Set loaded(typename Set::ctor_args_list(), alloc);
        auto& first = loaded.template get<0>();
        loadAll<Record>(
            ar, className, [&](Record&& r) { first.insert(first.end(), std::move(r)); }, [](size_t) {},
            alloc.texts());
        return loaded;
    }
    /// Reads such a collection, handing each record to `take` (by rvalue: it
    /// may be moved away) in file order. What the reading or `take` throws
    /// reaches the caller; the records read until then have been taken.
    template <class Record, class Take> static void loadAll(ProfileIArchive& ar, const char* className, Take&& take)
    {
        loadAll<Record>(ar, className, std::forward<Take>(take), [](size_t) {});
    }
    /// The same, telling `begin` first how many records may be reserved for;
    /// the records keep their texts in `texts`, and each is read with
    /// load(ar, record, more...).
    template <class Record, class Take, class Begin, class... More>
    static void loadAll(ProfileIArchive& ar, const char* className, Take&& take, Begin&& begin,
                        std::pmr::memory_resource* texts = std::pmr::get_default_resource(), More... more)
    {
        loadEach<Record>(ar, beginRecords<Record>(ar, className, begin), take, texts, more...);
    }

private:
    /// The collection's preamble and count; `begin` told what to reserve.
    template <class Record, class Begin>
    static uint32_t beginRecords(ProfileIArchive& ar, const char* className, Begin& begin)
    {
        ar.beginClass(className);
        uint32_t count = ar.readCount();
        begin(ar.reservable(count, sizeof(Record)));
        return count;
    }
    /// Each record read with load(ar, record, more...).
    template <class Record, class Take, class... More>
    static void loadEach(ProfileIArchive& ar, uint32_t count, Take& take, std::pmr::memory_resource* texts,
                         More... more)
    {
        // One record, read into again once taken: load sets every field.
        Record r(texts);
        for (uint32_t i = 0; i < count; ++i) {
            load(ar, r, more...);
            take(std::move(r));
        }
    }

    /// The preamble of the rule list, its count and its rules.
    static void saveRules(ProfileOArchive& ar, const std::pmr::list<NetworkRule>& rules);
};

} // namespace AppProtection
