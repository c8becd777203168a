/*
 * Builds the list of distinct texts and gives them back by position. insert probes a hash table
 * whose slots hold positions plus 1, while the bytes lie end to end in one arena with their
 * boundaries in m_starts. Nothing is removed, so positions stay valid as the list and its table
 * grow.
 */
#include "PickList.h"

#include "DataError.h"

#include <cstring>
#include <limits>

namespace {

std::uint32_t hashOf(QByteArrayView text)
{
    // Eight bytes at a time, multiply and fold: fast on short texts, and good enough for a
    // table whose probes compare the full text anyway.
    constexpr std::uint64_t K = 0x9e3779b97f4a7c15ull;
    // Seeding with the length keeps a short tail apart from the same tail followed by zero bytes,
    // which fill the same word below.
    std::uint64_t h = std::uint64_t(text.size()) * K;
    const char *p = text.data();
    qsizetype left = text.size();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * K;
        h ^= h >> 29;
        p += 8;
        left -= 8;
    }
    if (left > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, std::size_t(left));
        h = (h ^ word) * K;
        h ^= h >> 29;
    }
    // Takes the high half, where multiplication mixes the bits best.
    return static_cast<std::uint32_t>((h * K) >> 32);
}

} // namespace

PickList::PickList() : m_slots(256) {}

QByteArrayView PickList::utf8(int index) const
{
    const std::uint32_t start = m_starts[std::size_t(index)];
    // m_starts has one entry more than there are texts, so the last text has an end too. With
    // starts 0, 3, 5, text 1 is the 2 bytes from 3.
    return {m_bytes.data() + start, qsizetype(m_starts[std::size_t(index) + 1] - start)};
}

QStringList PickList::toStringList() const
{
    QStringList list;
    list.reserve(size());
    for (int i = 0; i < size(); ++i)
        list << text(i);
    return list;
}

bool PickList::insert(QByteArrayView text)
{
    // m_starts.size() is already the count plus 1, so 256 slots double once 192 texts are held,
    // even if the new text proves a duplicate.
    if (m_starts.size() * 4 > m_slots.size() * 3)
        grow();
    const std::uint32_t hash = hashOf(text);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = m_slots[i];
        if (slot.index == 0) {
            // Checked before anything is changed, because offsets are 32 bits wide; a refused text
            // leaves the list as it was.
            if (m_bytes.size() + std::size_t(text.size()) >
                std::numeric_limits<std::uint32_t>::max())
                throw DataError(QStringLiteral("Список значений слишком велик"));
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            m_starts.push_back(std::uint32_t(m_bytes.size()));
            // Read after the push, so size() is the new text's position plus 1: the first text
            // stores 1, never the 0 of an empty slot.
            slot.index = std::uint32_t(size());
            slot.hash = hash;
            return true;
        }
        if (slot.hash == hash && utf8(int(slot.index) - 1) == text)
            return false;
    }
}

void PickList::grow()
{
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot &slot : old) {
        if (slot.index == 0)
            continue;
        std::size_t i = slot.hash & mask;
        while (m_slots[i].index != 0)
            i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}
