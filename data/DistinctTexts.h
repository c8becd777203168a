#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <vector>

// A set of byte strings that answers "seen before?" in constant time: an open-addressing hash
// table over one arena of bytes, so a million values cost their bytes and 16 more each, with
// no allocation per value. Equality is exact, byte for byte.
class DistinctTexts final
{
public:
    DistinctTexts();

    // Adds the text; true when it was not there yet.
    bool insert(QByteArrayView text);
    int size() const { return m_count; }

private:
    struct Slot
    {
        std::uint64_t offset = 0; // into m_bytes
        std::uint32_t length = 0;
        std::uint32_t hash = 0; // 0 marks an empty slot
    };

    void grow();

    std::vector<Slot> m_slots;
    std::vector<char> m_bytes;
    int m_count = 0;
};
