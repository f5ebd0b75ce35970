#include "TextList.h"

#include <cstring>

namespace AppProtection {

namespace {

uint64_t load64(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

/// The two halves of a 128-bit product folded into one.
uint64_t fold(uint64_t a, uint64_t b)
{
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

constexpr uint64_t kOdd1 = 0xa0761d6478bd642full;
constexpr uint64_t kOdd2 = 0xe7037ed1a0b428dbull;

} // namespace

uint64_t SharedTexts::hash(std::string_view text)
{
    // Sixteen bytes a step, the last step overlapping the one before: the
    // texts are paths of tens of bytes, hashed once each while loading.
    const char* p = text.data();
    const size_t n = text.size();
    uint64_t h = kOdd1 ^ n;
    if (n >= 16) {
        const char* last = p + n - 16;
        for (; p < last; p += 16)
            h = fold(load64(p) ^ h, load64(p + 8) ^ kOdd2);
        h = fold(load64(last) ^ h, load64(last + 8) ^ kOdd2);
    } else if (n >= 8) {
        h = fold(load64(p) ^ h, load64(p + n - 8) ^ kOdd2);
    } else if (n > 0) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = fold(w ^ h, kOdd2);
    }
    return fold(h ^ kOdd2, kOdd1);
}

uint32_t SharedTexts::intern(std::string_view text)
{
    if (m_slots.size() < 2 * (m_texts.size() + 1))
        grow();
    const uint64_t h = hash(text);
    const uint32_t check = static_cast<uint32_t>(h >> 32);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.idPlusOne == 0) {
            if (m_texts.size() >= std::numeric_limits<uint32_t>::max())
                throw std::length_error("SharedTexts: too many texts");
            char* bytes = static_cast<char*>(m_memory->allocate(text.size() == 0 ? 1 : text.size(), 1));
            std::memcpy(bytes, text.data(), text.size());
            m_texts.emplace_back(bytes, text.size());
            slot.idPlusOne = static_cast<uint32_t>(m_texts.size());
            slot.check = check;
            return slot.idPlusOne - 1;
        }
        if (slot.check == check && m_texts[slot.idPlusOne - 1] == text)
            return slot.idPlusOne - 1;
    }
}

void SharedTexts::grow()
{
    std::vector<Slot> slots(m_slots.empty() ? 64 : 2 * m_slots.size());
    const size_t mask = slots.size() - 1;
    for (size_t id = 0; id < m_texts.size(); ++id) {
        const uint64_t h = hash(m_texts[id]);
        size_t i = static_cast<size_t>(h) & mask;
        while (slots[i].idPlusOne != 0)
            i = (i + 1) & mask;
        slots[i].idPlusOne = static_cast<uint32_t>(id + 1);
        slots[i].check = static_cast<uint32_t>(h >> 32);
    }
    m_slots.swap(slots);
}

} // namespace AppProtection
