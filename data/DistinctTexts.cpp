/*
 * Implements the set with linear probing: insert hashes a text, walks the slots from its home
 * position and stops at an equal text or at an empty slot, which it fills. The bytes go to the end
 * of the arena and the slot keeps their offset, so the arena may reallocate freely.
 */
#include "DistinctTexts.h"

#include <cstring>

namespace {

std::uint32_t hashOf(QByteArrayView text)
{
    // FNV-1a, folded to 32 bits; never 0, which marks an empty slot.
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    const auto folded = static_cast<std::uint32_t>(h ^ (h >> 32));
    return folded ? folded : 1;
}

} // namespace

DistinctTexts::DistinctTexts() : m_slots(1024) {}

bool DistinctTexts::insert(QByteArrayView text)
{
    // Keeps the table at most three quarters full, so a probe always meets an empty slot and ends.
    // With 1024 slots, it grows when 768 texts are held.
    if (std::size_t(m_count + 1) * 4 > m_slots.size() * 3)
        grow();
    const std::uint32_t hash = hashOf(text);
    // Works as a modulo only because the slot count is a power of two.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = m_slots[i];
        if (slot.hash == 0) {
            slot.hash = hash;
            slot.offset = m_bytes.size();
            slot.length = std::uint32_t(text.size());
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            ++m_count;
            return true;
        }
        if (slot.hash == hash && slot.length == std::uint32_t(text.size()) &&
            std::memcmp(m_bytes.data() + slot.offset, text.data(), std::size_t(text.size())) == 0)
            return false;
    }
}

void DistinctTexts::grow()
{
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    // The stored hashes are enough to place the slots again; the texts are already distinct, so
    // none are compared.
    for (const Slot &slot : old) {
        if (slot.hash == 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].hash != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
