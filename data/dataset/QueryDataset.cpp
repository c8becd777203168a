#include "dataset/QueryDataset.h"

#include "core/DataError.h"
#include "directory/StorageFactory.h"

#include <utility>

namespace {

bool sameLocation(const DirectoryLocation &a, const DirectoryLocation &b)
{
    return a.kind() == b.kind() && a.text() == b.text() && a.passwordSource() == b.passwordSource();
}

} // namespace

QueryDataset::QueryDataset(QObject *parent) : Dataset(parent) {}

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
    if (!m_storage || !sameLocation(m_storageLocation, m_location)) {
        m_storage = StorageFactory::create(m_location);
        m_storageLocation = m_location;
    }
    try {
        if (m_hasSearch) {
            m_storage->open(DirectoryStorage::Access::ReadOnly);
            m_index.setList(m_storage->search(m_conditions));
            m_pages.attach(m_storage.get());
            m_byIdentity = true;
            return;
        }
        m_storage->openForStatements();
        m_rows.clear();
        m_storage->select(text, m_values, m_rows);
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
    m_byIdentity = false;
    m_rows = RowBlock(SubscriberRecord::ColumnCount);
    if (m_storage)
        m_storage->pause();
}

int QueryDataset::leaveRow(int targetRow)
{
    m_pages.forgetFailure(); // a move reads the directory afresh
    return targetRow;
}

const RowBlock &QueryDataset::page(int row, int *rowInPage) const
{
    if (!m_byIdentity) {
        *rowInPage = row;
        return m_rows;
    }
    return m_pages.rowsFor(m_index, row, rowInPage);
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
