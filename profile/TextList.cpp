/*
 * Interns texts in an open-addressing table whose size is a power of two. intern hashes the text,
 * probes linearly from the hash's low bits, compares the stored upper half before the bytes, and
 * adds the text at the first empty slot. grow rehashes every text into a larger table.
 */
#include "TextList.h"

#include <cstring>

#include "TextKeys.h"

namespace AppProtection {

uint32_t SharedTexts::intern(std::string_view text)
{
    // This keeps the table at most half full, so a probe always finds an empty slot. For example,
    // with 64 slots and 32 texts, 64 < 66, so the table grows to 128 before the 33rd text is
    // added.
    if (m_slots.size() < 2 * (m_texts.size() + 1))
        grow();
    const uint64_t h = textHash(text);
    const uint32_t check = static_cast<uint32_t>(h >> 32);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.idPlusOne == 0) {
            if (m_texts.size() >= std::numeric_limits<uint32_t>::max())
                throw std::length_error("SharedTexts: too many texts");
            // An empty text still gets one byte, so the allocation is never of size zero.
            char* bytes = static_cast<char*>(m_memory->allocate(text.size() == 0 ? 1 : text.size(), 1));
            std::memcpy(bytes, text.data(), text.size());
            m_texts.emplace_back(bytes, text.size());
            slot.idPlusOne = static_cast<uint32_t>(m_texts.size());
            slot.check = check;
            return slot.idPlusOne - 1;
        }
        // The upper half is compared first, so most mismatches cost no byte comparison.
        if (slot.check == check && TextEqual()(m_texts[slot.idPlusOne - 1], text))
            return slot.idPlusOne - 1;
    }
}

void SharedTexts::grow()
{
    // The table starts at 64 slots and then doubles, so the size stays a power of two and the mask
    // works.
    std::vector<Slot> slots(m_slots.empty() ? 64 : 2 * m_slots.size());
    const size_t mask = slots.size() - 1;
    for (size_t id = 0; id < m_texts.size(); ++id) {
        const uint64_t h = textHash(m_texts[id]);
        size_t i = static_cast<size_t>(h) & mask;
        // Numbers are distinct, so reinsertion needs no equality check, only an empty slot.
        while (slots[i].idPlusOne != 0)
            i = (i + 1) & mask;
        slots[i].idPlusOne = static_cast<uint32_t>(id + 1);
        slots[i].check = static_cast<uint32_t>(h >> 32);
    }
    m_slots.swap(slots);
}

} // namespace AppProtection
