/*
 * Keeps distinct texts in the order they were first inserted, with a hash table to find
 * duplicates. The UTF-8 bytes lie end to end in one array, and a second array holds the offsets
 * with one extra at the end: "ab" and "c" give the bytes "abc" and the offsets 0, 2, 3. Copies
 * share these arrays until one of them inserts. The hash table is never shared; it can be dropped
 * at any time and is rebuilt from the texts. Inserts go through makeRoom(), which provides
 * unshared arrays and enough slots, and then insertHashed().
 */
#include "storage/PickList.h"

#include "core/DataError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// GCC's and Clang's 128-bit integer, which the multiplication below compiles to one instruction
// with; marked as the extension it is.
__extension__ using Uint128 = unsigned __int128;

// The two halves of the 128-bit product, folded together.
std::uint64_t mix(std::uint64_t a, std::uint64_t b)
{
    const Uint128 product = static_cast<Uint128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Copied bytewise because p may have any alignment. The value follows the machine's byte order, so
// hashes are not comparable between machines that differ in it.
std::uint64_t read64(const char *p)
{
    std::uint64_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Returns 64 bits so that hashOf() can shift the word left by 32.
std::uint64_t read32(const char *p)
{
    std::uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

std::uint32_t PickList::hashOf(QByteArrayView text)
{
    // Sixteen bytes to one wide multiplication, and a short text read in a few overlapping
    // words with no loop: most of a directory's values are a few dozen bytes at most, and the
    // probes compare the full text anyway.
    constexpr std::uint64_t K0 = 0xa0761d6478bd642full;
    constexpr std::uint64_t K1 = 0xe7037ed1a0b428dbull;
    constexpr std::uint64_t K2 = 0x8ebc6af09c88c6e3ull;
    const char *p = text.data();
    const std::size_t size = std::size_t(text.size());
    std::uint64_t seed = K0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (size <= 16) {
        if (size >= 4) {
            // The step is 0 below 8 bytes, 4 below 16 and 8 at 16, so the four words always cover
            // the text. For 10 bytes they start at 0, 4, 6 and 2; for 5 bytes at 0, 0, 1 and 1.
            const std::size_t step = (size >> 3) << 2;
            a = (read32(p) << 32) | read32(p + step);
            b = (read32(p + size - 4) << 32) | read32(p + size - 4 - step);
        } else if (size > 0) {
            // First, middle and last byte: for one to three bytes that takes in each of them, some
            // more than once.
            a = (std::uint64_t(std::uint8_t(p[0])) << 16) |
                (std::uint64_t(std::uint8_t(p[size >> 1])) << 8) | std::uint8_t(p[size - 1]);
        }
    } else {
        std::size_t left = size;
        for (; left > 16; left -= 16, p += 16)
            seed = mix(read64(p) ^ K1, read64(p + 8) ^ seed);
        // The last 16 bytes of the text, which may overlap those already mixed in: for 20 bytes
        // the loop takes 0 to 15 and this reads 4 to 19.
        a = read64(p + left - 16);
        b = read64(p + left - 8);
    }
    // The size tells apart texts that load the same words, such as "a", "aa" and "aaa".
    return static_cast<std::uint32_t>(mix(K2 ^ size, mix(a ^ K1, b ^ seed)));
}

bool PickList::sameBytes(const char *a, const char *b, std::size_t size)
{
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            if (read64(a + i) != read64(b + i))
                return false;
        }
        // Compares the last 8 bytes, overlapping the loop's: for 13 bytes the loop checks 0 to 7
        // and this checks 5 to 12.
        return read64(a + size - 8) == read64(b + size - 8);
    }
    if (size >= 4)
        return read32(a) == read32(b) && read32(a + size - 4) == read32(b + size - 4);
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

PickList::PickList() : m_texts(std::make_shared<Texts>())
{
    // The closing offset must be there even for an empty list, and before rehash(), which counts
    // the texts.
    m_texts->starts.push_back(0);
    rehash(256);
}

// Shares the texts and leaves the hash table out; only its size is taken over, for makeRoom() to
// build it when this copy first inserts.
PickList::PickList(const PickList &other) : m_texts(other.m_texts), m_slotCount(other.m_slotCount)
{}

PickList &PickList::operator=(const PickList &other)
{
    if (this != &other) {
        m_texts = other.m_texts;
        // The old table indexes the texts just let go, so it cannot serve the new ones.
        m_slots.reset();
        m_slotCount = other.m_slotCount;
    }
    return *this;
}

// Gives this list texts of its own before a write, so that other copies do not see the change.
// Texts that are missing altogether are replaced by an empty set.
void PickList::detach()
{
    if (m_texts && m_texts.use_count() == 1)
        return;
    auto own = std::make_shared<Texts>();
    if (m_texts) {
        own->bytes.append(m_texts->bytes.data(), m_texts->bytes.size());
        own->starts.append(m_texts->starts.data(), m_texts->starts.size());
    } else {
        own->starts.push_back(0);
    }
    m_texts = std::move(own);
}

bool PickList::operator==(const PickList &other) const
{
    if (size() != other.size())
        return false;
    for (int i = 0; i < size(); ++i) {
        if (utf8(i) != other.utf8(i))
            return false;
    }
    return true;
}

// Makes a new list without the texts at the dropped indexes and with each added text placed before
// the index paired with it; the list's size as index appends. Indexes refer to this list, and both
// vectors must be ascending. From a, b, c, dropping 1 and adding x at 2 gives a, x, c. Added texts
// are not checked for duplicates.
PickList PickList::spliced(const std::vector<int> &dropped,
                           const std::vector<std::pair<int, QByteArrayView>> &added) const
{
    auto texts = std::make_shared<Texts>();
    texts->starts.push_back(0);
    const int count = size();
    const auto copyRun = [&](int from, int to) {
        if (from >= to)
            return;
        const auto &starts = m_texts->starts;
        const std::uint32_t first = starts[std::size_t(from)];
        const std::uint32_t base = std::uint32_t(texts->bytes.size());
        if (std::size_t(base) + (starts[std::size_t(to)] - first) >
            std::numeric_limits<std::uint32_t>::max())
            throw DataError(QStringLiteral("Список значений слишком велик"));
        texts->bytes.append(m_texts->bytes.data() + first, starts[std::size_t(to)] - first);
        // Moves each offset from the old bytes to the new: in a run that began at 10 and now
        // begins at 4, an end at 13 becomes 7.
        for (int k = from + 1; k <= to; ++k)
            texts->starts.push_back(starts[std::size_t(k)] - first + base);
    };
    std::size_t d = 0;
    std::size_t a = 0;
    int next = 0; // the first text not yet copied nor passed over
    for (;;) {
        int stop = count;
        if (d < dropped.size())
            stop = std::min(stop, dropped[d]);
        if (a < added.size())
            stop = std::min(stop, added[a].first);
        copyRun(next, stop);
        next = std::max(next, stop);
        // Added texts go before a drop at the same index, so a replacement lands where the old
        // text stood.
        if (a < added.size() && added[a].first <= next) {
            const QByteArrayView text = added[a++].second;
            if (texts->bytes.size() + std::size_t(text.size()) >
                std::numeric_limits<std::uint32_t>::max())
                throw DataError(QStringLiteral("Список значений слишком велик"));
            texts->bytes.append(text.data(), std::size_t(text.size()));
            texts->starts.push_back(std::uint32_t(texts->bytes.size()));
        } else if (d < dropped.size() && dropped[d] <= next) {
            next = std::max(next, dropped[d++] + 1);
        } else if (next >= count) {
            break;
        }
    }
    PickList result;
    result.m_texts = std::move(texts);
    // No lookup table until texts are added; then one of the right size is made.
    result.m_slots.reset();
    // Sized by the same three-quarters rule as makeRoom(): 200 texts need more than 256 slots, so
    // 512.
    std::size_t slotCount = 256;
    while (std::size_t(result.size()) * 4 > slotCount * 3)
        slotCount *= 2;
    result.m_slotCount = slotCount;
    return result;
}

// Frees the hash table alone. The texts stay readable, and the next insert builds the table again
// at the size kept in m_slotCount.
void PickList::squeeze()
{
    m_slots.reset();
}

QByteArrayView PickList::utf8(int index) const
{
    const auto &starts = m_texts->starts;
    const std::uint32_t start = starts[std::size_t(index)];
    return {m_texts->bytes.data() + start, qsizetype(starts[std::size_t(index) + 1] - start)};
}

QStringList PickList::toStringList() const
{
    QStringList list;
    list.reserve(size());
    for (int i = 0; i < size(); ++i)
        list << text(i);
    return list;
}

// Must run before insertHashed(), whose search ends only because a quarter of the slots stays
// free. The count assumes that no text is a duplicate, and the offsets number one more than the
// texts: with 256 slots, 191 texts and one to come make 193, over the limit of 192, so the table
// doubles.
void PickList::makeRoom(std::size_t count)
{
    detach();
    const std::size_t texts = m_texts->starts.size();
    if ((texts + count) * 4 > m_slotCount * 3) {
        std::size_t slotCount = std::max<std::size_t>(256, m_slotCount * 2);
        while ((texts + count) * 4 > slotCount * 3)
            slotCount *= 2;
        rehash(slotCount);
    } else if (!m_slots) {
        rehash(m_slotCount);
    }
}

bool PickList::insert(QByteArrayView text)
{
    makeRoom(1);
    return insertHashed(text, hashOf(text));
}

void PickList::insert(const QByteArrayView *texts, int count)
{
    std::uint32_t hashes[Chunk];
    for (int from = 0; from < count; from += Chunk) {
        const int n = std::min(Chunk, count - from);
        for (int k = 0; k < n; ++k)
            hashes[k] = hashOf(texts[from + k]);
        insertChunk(texts + from, hashes, n);
    }
}

// The hashes must be those hashOf() gives: a rebuilt table uses hashOf(), and a differing hash
// would let a duplicate in.
void PickList::insert(const QByteArrayView *texts, const std::uint32_t *hashes, int count)
{
    for (int from = 0; from < count; from += Chunk)
        insertChunk(texts + from, hashes + from, std::min(Chunk, count - from));
}

void PickList::insertChunk(const QByteArrayView *texts, const std::uint32_t *hashes, int count)
{
    // Each slot is asked for a few texts ahead of its use: enough to hide the fetch, and few
    // enough that the fetches wait for no free place in the processor's queue.
    constexpr int Ahead = 16;
    makeRoom(std::size_t(count));
    // Taken after makeRoom(), which may have changed the number of slots.
    const std::size_t mask = m_slotCount - 1;
    for (int k = 0; k < std::min(Ahead, count); ++k)
        __builtin_prefetch(&m_slots[hashes[k] & mask]);
    for (int k = 0; k < count; ++k) {
        if (k + Ahead < count)
            __builtin_prefetch(&m_slots[hashes[k + Ahead] & mask]);
        insertHashed(texts[k], hashes[k]);
    }
}

// Probes slot by slot from the hash's place until it meets the text, and returns false, or a free
// slot, where it appends the text and returns true.
bool PickList::insertHashed(QByteArrayView text, std::uint32_t hash)
{
    const std::size_t mask = m_slotCount - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot &slot = m_slots[i];
        if (slot.index == 0) {
            Texts &texts = *m_texts;
            if (texts.bytes.size() + std::size_t(text.size()) >
                std::numeric_limits<std::uint32_t>::max())
                throw DataError(QStringLiteral("Список значений слишком велик"));
            texts.bytes.append(text.data(), std::size_t(text.size()));
            texts.starts.push_back(std::uint32_t(texts.bytes.size()));
            // The size after the append is the text's index plus one, which keeps 0 to mean a free
            // slot.
            slot.index = std::uint32_t(size());
            slot.hash = hash;
            return true;
        }
        if (slot.hash != hash)
            continue;
        const QByteArrayView kept = utf8(int(slot.index) - 1);
        if (kept.size() == text.size() &&
            sameBytes(kept.data(), text.data(), std::size_t(text.size())))
            return false;
    }
}

// Builds a table of slotCount slots, a power of two because places are found by masking. Stored
// hashes are reused if there is an old table, so the texts are read again only when there is none.
void PickList::rehash(std::size_t slotCount)
{
    // calloc: large tables come as untouched zero pages, paid for only where used.
    Slot *fresh = static_cast<Slot *>(std::calloc(slotCount, sizeof(Slot)));
    if (!fresh)
        throw std::bad_alloc();
    const std::size_t mask = slotCount - 1;
    auto place = [&](const Slot &slot) {
        std::size_t i = slot.hash & mask;
        while (fresh[i].index != 0)
            i = (i + 1) & mask;
        fresh[i] = slot;
    };
    if (m_slots) {
        for (std::size_t s = 0; s < m_slotCount; ++s) {
            if (m_slots[s].index != 0)
                place(m_slots[s]);
        }
    } else {
        // The table was dropped: index the texts again.
        for (int i = 0; i < size(); ++i)
            place(Slot{std::uint32_t(i + 1), hashOf(utf8(i))});
    }
    m_slots.reset(fresh);
    m_slotCount = slotCount;
}
