#include "dataset/QueryDataset.h"

#include "core/DataError.h"
#include "directory/StorageFactory.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <QMetaObject>

#include <algorithm>
#include <limits>
#include <utility>

QueryDataset::QueryDataset(QObject *parent) : Dataset(parent)
{
    m_goneRow.appendBlankRow();
}

QueryDataset::~QueryDataset() = default;

void QueryDataset::setSearch(std::vector<SearchCondition> conditions)
{
    m_conditions = std::move(conditions);
    m_hasSearch = true;
}

void QueryDataset::clearSearch()
{
    m_conditions.clear();
    m_hasSearch = false;
}

void QueryDataset::doOpen()
{
    const QString text = m_sql.join(QLatin1Char('\n'));
    if (m_hasSearch && m_conditions.empty())
        throw DataError(QStringLiteral("Не заполнено ни одно поле поиска. Заполните хотя бы одно "
                                       "поле и повторите поиск"));
    if (!m_hasSearch && text.trimmed().isEmpty())
        throw DataError(QStringLiteral("Нет текста запроса"));
    // Read-only: a search can never change the directory, whatever its statement says.
    // A search's storage is paused, not closed, on closing, so that on a server the next search
    // does not wait for a new session.
    if (!m_storage || m_storageLocation != m_location) {
        m_storage = StorageFactory::create(m_location);
        m_storageLocation = m_location;
    }
    try {
        if (m_hasSearch) {
            m_storage->session().open(StorageSession::Access::ReadOnly);
            StorageReads::SearchPage first =
                m_storage->reads().searchStart(m_conditions, FirstStretch);
            if (qint64(first.ids.size()) < first.total && first.state.isEmpty()) {
                // No later stretch could be known to join this one: the whole result now, in
                // one state.
                first = m_storage->reads().searchAfter(m_conditions, std::nullopt, -1);
                first.total = qint64(first.ids.size());
            }
            m_found = int(std::min<qint64>(first.total, std::numeric_limits<int>::max()));
            m_searchState = first.state;
            m_index.setList(std::move(first.ids));
            m_allRead = m_index.count() >= m_found;
            m_pages.attach(&m_storage->reads(), m_conditions);
            m_byIdentity = true;
            ++m_searchRun;
            return;
        }
        m_storage->session().openForStatements();
        m_rows.clear();
        m_storage->reads().select(text, m_values, m_rows);
    } catch (const DataError &) {
        doClose();
        throw;
    }
    m_storage.reset(); // the whole result is in memory
}

void QueryDataset::doClose()
{
    m_pages.release();
    m_index.clear();
    m_found = 0;
    m_searchState.clear();
    m_allRead = false;
    m_newResult = false;
    m_identityFailure.reset();
    m_byIdentity = false;
    ++m_searchRun;
    m_rows = RowBlock(SubscriberRecord::ColumnCount);
    if (m_storage)
        m_storage->session().pause();
}

int QueryDataset::leaveRow(int targetRow)
{
    // A move reads the directory afresh.
    m_pages.forgetFailure();
    m_identityFailure.reset();
    return targetRow;
}

const RowBlock &QueryDataset::page(int row, int *rowInPage) const
{
    if (!m_byIdentity) {
        *rowInPage = row;
        return m_rows;
    }
    for (int searches = 0;; ++searches) {
        readIdentities(row + RowPages::PageRows);
        if (row >= m_index.count()) {
            // Beyond the end of a result that a change by another program made shorter, until
            // the controls are told of it.
            *rowInPage = 0;
            return m_goneRow;
        }
        if (const RowBlock *rows = m_pages.rowsFor(m_index, row, rowInPage))
            return *rows;
        searchAgain(searches);
    }
}

void QueryDataset::willShow(int first, int count)
{
    if (!isActive() || !m_byIdentity || first < 0 || first >= m_found)
        return;
    try {
        for (int searches = 0;; ++searches) {
            readIdentities(first + count);
            if (m_pages.prefetch(m_index, first, count))
                break;
            searchAgain(searches);
        }
    } catch (const DataError &) {
        // Kept in m_identityFailure: the painting that follows tells it.
    }
    // Nothing is painted yet: a result that another program's change made anew is taken now,
    // so that no row is painted from the old one, nor blank beyond the end of a shorter one.
    takeNewResult();
}

void QueryDataset::searchAgain(int searches) const
{
    if (m_identityFailure)
        throw *m_identityFailure;
    try {
        if (searches >= MaxSearches)
            throw DataError(QStringLiteral("Найденные строки меняются другими программами "
                                           "быстрее, чем их удаётся прочитать; повторите поиск"));
        // The whole result in one state: the rows already read are checked again too.
        StorageReads::SearchPage all =
            m_storage->reads().searchAfter(m_conditions, std::nullopt, -1);
        const int known = std::min<qint64>(m_index.count(), qint64(all.ids.size()));
        bool samePlaces = true;
        for (int i = 0; i < known && samePlaces; ++i)
            samePlaces = m_index.at(i) == all.ids[std::size_t(i)];
        if (!samePlaces)
            m_pages.drop();
        m_index.setList(std::move(all.ids));
        m_searchState = all.state;
        m_allRead = true;
        if (samePlaces && m_index.count() == m_found)
            return;
    } catch (const DataError &error) {
        m_identityFailure = RowPages::readFailure(error);
        throw *m_identityFailure;
    }
    m_newResult = true;
    // Not now: the grid may be painting the rows it counted. A painting about to begin takes
    // it before that (willShow()).
    auto *self = const_cast<QueryDataset *>(this);
    QMetaObject::invokeMethod(
        self,
        [self, run = m_searchRun] {
            if (self->m_searchRun == run)
                self->takeNewResult();
        },
        Qt::QueuedConnection);
}

void QueryDataset::takeNewResult()
{
    if (!isActive() || !m_byIdentity || !m_newResult)
        return;
    m_newResult = false;
    m_found = m_index.count();
    // The cursor keeps its place; beyond the new end it goes to the end.
    const int row = std::min(position(), std::max(m_found - 1, 0));
    placeCursor(row, m_found == 0 || (row == 0 && bof()),
                m_found == 0 || (row == m_found - 1 && eof()));
    notify(Notification::Reset);
    notify(Notification::Position);
}

void QueryDataset::readIdentities(int needed) const
{
    if (m_allRead)
        return;
    needed = std::min(needed, m_found);
    const int have = m_index.count();
    if (needed <= have)
        return;
    if (m_identityFailure)
        throw *m_identityFailure;
    try {
        const std::optional<qint64> after =
            have > 0 ? std::optional<qint64>(m_index.at(have - 1)) : std::nullopt;
        const int limit = std::max(needed - have, std::min(have, MaxStretch));
        StorageReads::SearchPage next = m_storage->reads().searchAfter(m_conditions, after, limit);
        if (next.state.isEmpty() || next.state != m_searchState) {
            // The table changed since the search: the search's result as it is now.
            searchAgain(0);
            return;
        }
        m_index.append(next.ids, std::size_t(m_found - have));
        m_allRead = int(next.ids.size()) < limit || m_index.count() >= m_found;
    } catch (const DataError &error) {
        if (!m_identityFailure)
            m_identityFailure = RowPages::readFailure(error);
        throw *m_identityFailure;
    }
}

bool QueryDataset::isNullAt(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.isNull(inPage, column);
}

QByteArrayView QueryDataset::utf8At(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.utf8(inPage, column);
}

QString QueryDataset::textAt(int row, int column) const
{
    int inPage = 0;
    const RowBlock &rows = page(row, &inPage);
    return rows.text(inPage, column);
}
