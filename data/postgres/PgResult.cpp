/*
 * Owns one libpq result and reads its fields by row and column. Given a decoder, it converts every
 * field to UTF-8 up front; with nothing converted, utf8() returns a view of libpq's own bytes.
 * Numbers are parsed straight from those bytes.
 */
#include "postgres/PgResult.h"

#include <QStringDecoder>

#include <libpq-fe.h>

#include <cstdlib>
#include <utility>

PgResult::PgResult(pg_result *result, QStringDecoder &decoder) : m_result(result)
{
    const int rows = rowCount();
    const int columns = columnCount();
    m_utf8.reserve(std::size_t(rows) * std::size_t(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QByteArrayView bytes{PQgetvalue(m_result, r, c), PQgetlength(m_result, r, c)};
            m_utf8.push_back(QString(decoder.decode(bytes)).toUtf8());
        }
    }
}

PgResult::~PgResult()
{
    PQclear(m_result);
}

// The source is left with null, so that PQclear frees each result once.
PgResult::PgResult(PgResult &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)), m_utf8(std::move(other.m_utf8))
{}

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
        m_utf8 = std::move(other.m_utf8);
    }
    return *this;
}

int PgResult::rowCount() const
{
    return m_result ? PQntuples(m_result) : 0;
}

int PgResult::columnCount() const
{
    return m_result ? PQnfields(m_result) : 0;
}

QString PgResult::columnName(int column) const
{
    return QString::fromUtf8(PQfname(m_result, column));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) == 1;
}

QByteArrayView PgResult::utf8(int row, int column) const
{
    if (isNull(row, column))
        return {};
    // Fields lie row by row: with 8 columns, row 2, column 3 is at 2 * 8 + 3 = 19.
    if (!m_utf8.empty())
        return m_utf8[std::size_t(row) * std::size_t(columnCount()) + std::size_t(column)];
    return {PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column)};
}

QString PgResult::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    const QByteArrayView bytes = utf8(row, column);
    // An empty value stays a non-null QString, as a null one means SQL NULL.
    return bytes.isEmpty() ? QLatin1String("") : QString::fromUtf8(bytes);
}

// SQL NULL reads as 0, for libpq gives it as an empty string.
qint64 PgResult::int64(int row, int column) const
{
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

qint64 PgResult::affectedRows() const
{
    return std::strtoll(PQcmdTuples(m_result), nullptr, 10);
}
