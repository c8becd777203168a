#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// The distinct texts of one column in order of first occurrence. Each text is kept once, as
// UTF-8 in one arena, and found again through an open-addressing hash table, so a million
// values cost their bytes and about twelve more each, with no allocation per value. Equality
// is exact, byte for byte. Texts become QStrings only when asked for, one at a time.
class PickList final
{
public:
    PickList();

    // Adds the text unless it is there already; true when it was added.
    bool insert(QByteArrayView text);

    int size() const { return int(m_starts.size()) - 1; }
    bool isEmpty() const { return size() == 0; }
    QByteArrayView utf8(int index) const;
    QString text(int index) const { return QString::fromUtf8(utf8(index)); }
    QStringList toStringList() const;

private:
    struct Slot
    {
        std::uint32_t index = 0; // the text's position in the list, plus 1; 0 marks an empty slot
        std::uint32_t hash = 0;
    };

    void grow();

    std::vector<Slot> m_slots;
    std::vector<char> m_bytes;
    std::vector<std::uint32_t> m_starts{0}; // text i spans m_starts[i] .. m_starts[i + 1]
};
