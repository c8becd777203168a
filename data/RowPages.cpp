#include "RowPages.h"

#include "DataError.h"
#include "RowIndex.h"
#include "SubscriberRecord.h"

#include <algorithm>

void RowPages::prepare(sqlite3 *db)
{
    const QString columns = SubscriberRecord::columnList();
    const QString table = SubscriberRecord::tableName();
    m_rangeQuery = SqliteStatement(
        db, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid")
                .arg(columns, table));
    m_rowQuery = SqliteStatement(
        db, QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1").arg(columns, table));
    drop();
}

void RowPages::release()
{
    drop();
    m_rangeQuery = {};
    m_rowQuery = {};
}

void RowPages::drop()
{
    m_pages.clear();
    m_readFailure.clear();
}

const RowBlock &RowPages::rowsFor(const RowIndex &index, int indexRow, int *rowInPage)
{
    // Searched from the most recently used end: a walk asks for the same page row after row.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if (indexRow >= it->first && indexRow < it->first + it->rows.rowCount()) {
            *rowInPage = indexRow - it->first;
            if (it != m_pages.rbegin())
                std::rotate(it.base() - 1, it.base(), m_pages.end());
            return m_pages.back().rows;
        }
    }
    if (!m_readFailure.isEmpty())
        throw DataError(m_readFailure);
    // A page starts at the row asked for, so that a screenful drawn from its top row is read
    // in one go wherever it stands; a walk backwards gets the rows before it instead.
    bool backwards = false;
    for (const Page &page : m_pages)
        backwards = backwards || page.first == indexRow + 1;
    const int first = backwards ? std::max(0, indexRow - PageRows + 1) : indexRow;
    if (int(m_pages.size()) >= MaxPages)
        m_pages.erase(m_pages.begin());
    Page page{first, RowBlock(SubscriberRecord::ColumnCount)};
    try {
        load(index, page);
    } catch (const DataError &error) {
        m_readFailure = error.message();
        throw;
    }
    m_pages.push_back(std::move(page));
    *rowInPage = indexRow - first;
    return m_pages.back().rows;
}

void RowPages::load(const RowIndex &index, Page &page)
{
    const int from = page.first;
    const int to = std::min(from + PageRows, index.count()) - 1;
    RowBlock &rows = page.rows;
    // One range scan when the rows lie close together in the file, as a whole table's rows
    // do; rows another program added in between are skipped, rows it deleted show as blank
    // until the view is read again. Rows scattered far apart, as a search finds them, are
    // read one by one instead of scanning all between.
    const qint64 span = to >= from ? index.at(to) - index.at(from) : 0;
    if (index.isAscending(from, to) && span <= 4 * qint64(to - from + 1)) {
        m_rangeQuery.bind(1, index.at(from));
        m_rangeQuery.bind(2, index.at(to));
        int next = from;
        try {
            while (next <= to && m_rangeQuery.step()) {
                const qint64 rowid = m_rangeQuery.int64(0);
                while (next <= to && index.at(next) < rowid) {
                    rows.appendBlankRow();
                    ++next;
                }
                if (next <= to && index.at(next) == rowid) {
                    rows.appendRow(m_rangeQuery, 1);
                    ++next;
                }
            }
        } catch (...) {
            m_rangeQuery.reset();
            throw;
        }
        m_rangeQuery.reset();
        for (; next <= to; ++next)
            rows.appendBlankRow();
        return;
    }
    for (int i = from; i <= to; ++i) {
        m_rowQuery.bind(1, index.at(i));
        try {
            if (m_rowQuery.step())
                rows.appendRow(m_rowQuery, 0);
            else
                rows.appendBlankRow();
        } catch (...) {
            m_rowQuery.reset();
            throw;
        }
        m_rowQuery.reset();
    }
}
