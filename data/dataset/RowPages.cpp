#include "dataset/RowPages.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "storage/RowIndex.h"
#include "storage/StorageReads.h"

#include <algorithm>
#include <utility>

void RowPages::attach(StorageReads *storage, std::vector<SearchCondition> conditions)
{
    m_storage = storage;
    m_conditions = std::move(conditions);
    drop();
}

void RowPages::release()
{
    drop();
    m_storage = nullptr;
    m_conditions.clear();
}

void RowPages::drop()
{
    m_pages.clear();
    m_readFailure.reset();
}

const RowPages::Page *RowPages::pageHolding(int indexRow)
{
    // Searched from the most recently used end: a walk asks for the same page row after row.
    for (auto it = m_pages.rbegin(); it != m_pages.rend(); ++it) {
        if (indexRow >= it->first && indexRow < it->first + it->rows.rowCount()) {
            if (it != m_pages.rbegin())
                std::rotate(it.base() - 1, it.base(), m_pages.end());
            return &m_pages.back();
        }
    }
    return nullptr;
}

bool RowPages::prefetch(const RowIndex &index, int first, int count)
{
    count = std::min({count, WalkRows, index.count() - first});
    if (first < 0 || count <= 0 || m_readFailure || pageHolding(first))
        return true;
    try {
        return readPage(index, first, count) != nullptr;
    } catch (const DataError &) {
        // Kept in m_readFailure: the painting that follows tells it.
    }
    return true;
}

const RowBlock *RowPages::rowsFor(const RowIndex &index, int indexRow, int *rowInPage)
{
    if (const Page *page = pageHolding(indexRow)) {
        *rowInPage = indexRow - page->first;
        return &page->rows;
    }
    if (m_readFailure)
        throw *m_readFailure;
    // A page starts at the row asked for, so that a screenful drawn from its top row is read
    // in one go wherever it stands; a walk backwards gets the rows before it instead, and a
    // walk forwards a longer page than the one it walked through.
    bool backwards = false;
    int rows = PageRows;
    for (const Page &page : m_pages) {
        backwards = backwards || page.first == indexRow + 1;
        if (page.first + page.rows.rowCount() == indexRow)
            rows = std::max(rows, std::min(WalkRows, 2 * page.rows.rowCount()));
    }
    if (backwards)
        rows = PageRows;
    const int first = backwards ? std::max(0, indexRow - PageRows + 1) : indexRow;
    const Page *page = readPage(index, first, rows);
    if (!page)
        return nullptr;
    *rowInPage = indexRow - first;
    return &page->rows;
}

const RowPages::Page *RowPages::readPage(const RowIndex &index, int first, int rows)
{
    Page page{first, RowBlock(SubscriberRecord::ColumnCount)};
    try {
        if (!load(index, page, rows))
            return nullptr;
    } catch (const DataError &error) {
        m_readFailure = readFailure(error);
        throw *m_readFailure;
    }
    int kept = 0;
    for (const Page &old : m_pages)
        kept += old.rows.rowCount();
    while (!m_pages.empty() &&
           (int(m_pages.size()) >= MaxPages || kept > MaxPages * PageRows - rows)) {
        kept -= m_pages.front().rows.rowCount();
        m_pages.erase(m_pages.begin());
    }
    m_pages.push_back(std::move(page));
    return &m_pages.back();
}

DataError RowPages::readFailure(const DataError &error)
{
    // The server's failures come in its words or in a sentence that does not say what failed;
    // those get the sentence in front, as a failed post does.
    const QString whatFailed = QStringLiteral("Не удалось прочитать записи справочника");
    return error.engineText().isEmpty()
               ? error.reworded(QStringLiteral("%1: %2").arg(whatFailed, error.message()))
               : error.explained(whatFailed);
}

bool RowPages::load(const RowIndex &index, Page &page, int rows)
{
    if (!m_storage)
        throw DataError(QStringLiteral("Справочник не открыт"));
    const int from = page.first;
    const int count = std::min(from + rows, index.count()) - from;
    qint64 ids[WalkRows];
    for (int i = 0; i < count; ++i)
        ids[i] = index.at(from + i);
    // Rows another program deleted since the view was read show as blank until it is read
    // again; a search's, checked against its conditions, are not shown at all.
    const int lacking = m_storage->readRows(ids, count, m_conditions, page.rows);
    return lacking == 0 || m_conditions.empty();
}
