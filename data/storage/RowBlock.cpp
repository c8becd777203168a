/*
 * Stores values row after row in one byte arena, with one 32-bit entry per value whose low 31 bits
 * are its start and whose top bit marks a blank. Appending writes the bytes and then the entry;
 * reading finds a value by row * columns + column and takes its end from the next entry. The
 * readers check no bounds, so row and column must exist.
 */
#include "storage/RowBlock.h"

#include "core/DataError.h"

namespace {
constexpr std::uint32_t NullBit = 0x80000000u;
constexpr std::uint32_t OffsetMask = 0x7fffffffu;
} // namespace

void RowBlock::clear()
{
    m_bytes.clear();
    m_starts.clear();
}

void RowBlock::appendValue(const char *data, int size, bool null)
{
    if (m_bytes.size() + std::size_t(size) > OffsetMask)
        throw DataError(QStringLiteral("Результат слишком велик"));
    std::uint32_t start = std::uint32_t(m_bytes.size());
    if (null)
        start |= NullBit;
    else
        m_bytes.append(data, std::size_t(size));
    m_starts.push_back(start);
}

void RowBlock::appendRow(const QByteArrayView *values)
{
    // The whole row is stored with one size check.
    std::size_t total = 0;
    for (int c = 0; c < m_columns; ++c)
        total += std::size_t(values[c].size());
    // Checked before anything is stored, so a row that would pass the 31-bit offset limit throws
    // without leaving part of itself behind.
    if (m_bytes.size() + total > OffsetMask)
        throw DataError(QStringLiteral("Результат слишком велик"));
    for (int c = 0; c < m_columns; ++c) {
        std::uint32_t start = std::uint32_t(m_bytes.size());
        // The data pointer decides, not the size: an empty text has a pointer and gets no NullBit.
        if (values[c].data() == nullptr)
            start |= NullBit;
        else
            m_bytes.append(values[c].data(), std::size_t(values[c].size()));
        m_starts.push_back(start);
    }
}

void RowBlock::appendBlankRow()
{
    for (int c = 0; c < m_columns; ++c)
        appendValue(nullptr, 0, true);
}

bool RowBlock::isNull(int row, int column) const
{
    return m_starts[std::size_t(row) * m_columns + column] & NullBit;
}

QByteArrayView RowBlock::utf8(int row, int column) const
{
    const std::size_t i = std::size_t(row) * m_columns + column;
    const std::uint32_t start = m_starts[i] & OffsetMask;
    // A blank also records the current offset, so it spans no bytes and its neighbours still end
    // correctly: "ab", blank, "c" start at 0, 2, 2 and have lengths 2, 0, 1.
    const std::uint32_t end =
        i + 1 < m_starts.size() ? (m_starts[i + 1] & OffsetMask) : std::uint32_t(m_bytes.size());
    return {m_bytes.data() + start, qsizetype(end - start)};
}

QByteArrayView RowBlock::value(int row, int column) const
{
    if (isNull(row, column))
        return {};
    const QByteArrayView bytes = utf8(row, column);
    // While the arena has no allocation its pointer is null, so an empty text needs a pointer from
    // elsewhere to differ from a blank.
    return bytes.isEmpty() ? QByteArrayView("", 0) : bytes;
}

QString RowBlock::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    const QByteArrayView bytes = utf8(row, column);
    if (bytes.isEmpty())
        return QLatin1String("");
    return QString::fromUtf8(bytes);
}

std::size_t RowBlock::byteSize() const
{
    // Counts the capacity reserved, not just the part filled.
    return m_bytes.capacity() + m_starts.capacity() * sizeof(std::uint32_t);
}
