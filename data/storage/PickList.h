#pragma once

#include "storage/ReallocBuffer.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

// The distinct texts of one column in order of first occurrence. Each text is kept once, as
// UTF-8 in one arena, and found again through an open-addressing hash table, so a million
// values cost their bytes and about twelve more each, with no allocation per value. Equality
// is exact, byte for byte. Texts become QStrings only when asked for, one at a time.
//
// Copies share the texts, so handing a kept list to a drop-down field costs nothing whatever
// its length; a copy that is added to takes texts of its own first.
class PickList final
{
public:
    PickList();
    PickList(const PickList &other);
    PickList &operator=(const PickList &other);
    PickList(PickList &&other) noexcept = default;
    PickList &operator=(PickList &&other) noexcept = default;
    ~PickList() = default;

    // Adds the text unless it is there already; true when it was added.
    bool insert(QByteArrayView text);
    // Adds several texts, in order. Looking their slots up together lets the memory fetch
    // them at the same time, which matters once the table outgrows the processor's caches.
    void insert(const QByteArrayView *texts, int count);
    // The same with each text's hashOf given.
    void insert(const QByteArrayView *texts, const std::uint32_t *hashes, int count);
    // A copy without the texts at the positions dropped (ascending) and with each added text
    // put in before the text at its position (ascending; size() puts it last; a text dropped
    // there is passed over), made with block copies and no text looked up. The added texts
    // must be none of those kept.
    PickList spliced(const std::vector<int> &dropped,
                     const std::vector<std::pair<int, QByteArrayView>> &added) const;
    // Drops the lookup table once no more texts are expected; the texts stay, and a later
    // insert builds the table again.
    void squeeze();

    int size() const { return m_texts ? int(m_texts->starts.size()) - 1 : 0; }
    bool isEmpty() const { return size() == 0; }
    QByteArrayView utf8(int index) const;
    QString text(int index) const { return QString::fromUtf8(utf8(index)); }
    QStringList toStringList() const;
    // True when both hold the same texts in the same order.
    bool operator==(const PickList &other) const;
    // True when the two share their texts, as copies of one list do.
    bool sharesTextsWith(const PickList &other) const { return m_texts == other.m_texts; }

    // The hash the lookup table files a text under; fast on short texts.
    static std::uint32_t hashOf(QByteArrayView text);
    // True when the two runs of size bytes are the same, compared in words: quicker than a call
    // to memcmp for the few dozen bytes of a directory's value.
    static bool sameBytes(const char *a, const char *b, std::size_t size);

private:
    struct Slot
    {
        std::uint32_t index = 0; // the text's position in the list, plus 1; 0 marks an empty slot
        std::uint32_t hash = 0;
    };

    struct FreeSlots
    {
        void operator()(Slot *table) const { std::free(table); }
    };

    struct Texts
    {
        ReallocBuffer<char> bytes;
        ReallocBuffer<std::uint32_t> starts; // text i spans starts[i] .. starts[i + 1]
    };

    static constexpr int Chunk = 64;

    void insertChunk(const QByteArrayView *texts, const std::uint32_t *hashes, int count);
    void rehash(std::size_t slotCount);
    // Makes room for count more texts without rehashing.
    void makeRoom(std::size_t count);
    bool insertHashed(QByteArrayView text, std::uint32_t hash);
    // Gives this list texts of its own before it changes them.
    void detach();

    std::shared_ptr<Texts> m_texts; // none once moved from: empty
    // The lookup table is this list's own; a copy builds one when it is first added to.
    std::unique_ptr<Slot[], FreeSlots> m_slots;
    std::size_t m_slotCount = 0;
};
