#include "dataset/TableDataset.h"

#include "core/DataError.h"
#include "directory/StorageFactory.h"
#include "storage/StorageEdits.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <algorithm>

namespace {

bool sameValue(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

} // namespace

namespace {

// A failed write told as the user reads it: what failed, what is wrong and what to do, and
// the engine's text. Another user's change is told in its own sentences.
DataError writeFailed(const QString &whatFailed, const DataError &error)
{
    if (error.kind() == DataError::Kind::ChangedByOther ||
        error.kind() == DataError::Kind::DeletedByOther)
        return error;
    if (!error.engineText().isEmpty() && error.message() == error.engineText())
        return error.explained(whatFailed);
    return error.reworded(QStringLiteral("%1: %2").arg(whatFailed, error.message()));
}

} // namespace

TableDataset::TableDataset(QObject *parent) : Dataset(parent) {}

TableDataset::~TableDataset() = default;

void TableDataset::setLocation(const DirectoryLocation &location)
{
    close();
    m_location = location;
    m_storage.reset();
}

void TableDataset::doOpen()
{
    // The storage outlives closing, so that it can tell an unchanged directory across a reopening.
    if (!m_storage)
        m_storage = StorageFactory::create(m_location);
    try {
        m_storage->session().open(StorageSession::Access::ReadWrite);
        // Known before the opening's notifications, so that the controls take no typing.
        m_canModify = m_storage->session().canWrite();
        m_pages.attach(&m_storage->reads());
        loadIndex();
    } catch (const DataError &) {
        doClose();
        throw;
    }
}

void TableDataset::doClose()
{
    m_inserting = false;
    m_modified = 0;
    m_storeAsNew = false;
    m_buffer = {};
    m_read = {};
    m_original = {};
    m_pages.release();
    m_index.clear();
    if (m_storage)
        m_storage->session().close();
}

void TableDataset::loadIndex()
{
    // The same token on both sides: the rows read are all the table's, in one state of it.
    const QByteArray before = m_storage->session().changeToken();
    m_storage->reads().loadIdentities(m_index);
    const QByteArray after = m_storage->session().changeToken();
    const QByteArray token = before.isEmpty() || before != after
                                 ? QByteArray()
                                 : viewToken(after, m_index.fingerprint());
    // Rows read again as the own writes left them continue their chain.
    const QByteArray &chainEnd = m_ownWrites.empty() ? m_viewToken : m_ownWrites.back().after;
    if (token.isEmpty() || token != chainEnd) {
        m_ownWrites.clear();
        m_viewToken = token;
    }
}

QByteArray TableDataset::viewToken(const QByteArray &directory, quint64 rows)
{
    return directory + ':' + QByteArray::number(rows);
}

void TableDataset::noteOwnWrite(quint64 rowsBefore, const RowValues *was, const RowValues *now,
                                unsigned columns)
{
    // Enough for a day's editing; past it the lists are simply built again.
    constexpr std::size_t MostWrites = 256;
    if (m_viewToken.isEmpty())
        return;
    const StorageEdits::WriteStamp stamp = m_storage->edits().lastWrite();
    const QByteArray &chainEnd = m_ownWrites.empty() ? m_viewToken : m_ownWrites.back().after;
    const bool inOrder = m_index.count() < 2 || m_index.isAscending(0, m_index.count() - 1);
    if (stamp.before.isEmpty() || viewToken(stamp.before, rowsBefore) != chainEnd || !inOrder ||
        m_ownWrites.size() >= MostWrites) {
        m_viewToken.clear();
        m_ownWrites.clear();
        return;
    }
    OwnWrite write;
    write.before = chainEnd;
    write.after = viewToken(stamp.after, m_index.fingerprint());
    const auto &criteria = SearchCriteria::columns();
    for (std::size_t i = 0; i < criteria.size(); ++i) {
        const int column = criteria[i];
        if (!(columns & (1u << column)))
            continue;
        for (const RowValues *row : {was, now}) {
            if (row && !(*row)[column].isEmpty())
                write.texts[i].push_back((*row)[column].toUtf8());
        }
    }
    m_ownWrites.push_back(std::move(write));
}

bool TableDataset::ownChangesBetween(const QByteArray &from, const QByteArray &to,
                                     CriterionTexts &texts) const
{
    if (m_viewToken.isEmpty() || from.isEmpty() || to.isEmpty())
        return false;
    std::size_t first = 0;
    if (from != m_viewToken) {
        while (first < m_ownWrites.size() && m_ownWrites[first].after != from)
            ++first;
        if (first == m_ownWrites.size())
            return false;
        ++first;
    }
    if (from == to)
        return true;
    for (std::size_t k = first; k < m_ownWrites.size(); ++k) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            texts[i].insert(texts[i].end(), m_ownWrites[k].texts[i].begin(),
                            m_ownWrites[k].texts[i].end());
        if (m_ownWrites[k].after == to)
            return true;
    }
    return false;
}

std::optional<qint64> TableDataset::firstRowHolding(int column, QByteArrayView text)
{
    checkActive();
    return m_storage->reads().firstRowHolding(column, text);
}

std::vector<int> TableDataset::indexedColumns()
{
    checkActive();
    return m_storage->reads().indexedColumns();
}

void TableDataset::willShow(int first, int count)
{
    if (!isActive() || first < 0 || first >= rowCount())
        return;
    // The row being inserted is in memory; the rows after it stand one place further down.
    if (isBufferRow(first)) {
        ++first;
        --count;
    }
    if (first < rowCount())
        m_pages.prefetch(m_index, indexRow(first), count);
}

bool TableDataset::isNullAt(int row, int column) const
{
    if (isBufferRow(row))
        return m_buffer[column].isNull();
    int inPage = 0;
    const RowBlock &rows = *m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.isNull(inPage, column);
}

QByteArrayView TableDataset::utf8At(int row, int column) const
{
    if (isBufferRow(row)) {
        m_bufferUtf8[column] = m_buffer[column].toUtf8();
        return m_bufferUtf8[column];
    }
    int inPage = 0;
    const RowBlock &rows = *m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.utf8(inPage, column);
}

QString TableDataset::textAt(int row, int column) const
{
    if (isBufferRow(row))
        return m_buffer[column];
    int inPage = 0;
    const RowBlock &rows = *m_pages.rowsFor(m_index, indexRow(row), &inPage);
    return rows.text(inPage, column);
}

void TableDataset::beginInsert(int row)
{
    checkCanModify();
    checkBrowseMode();
    m_buffer = {};
    m_read = {};
    m_original = {};
    m_modified = 0;
    m_storeAsNew = false;
    m_insertRow = std::clamp(row, 0, m_index.count());
    m_inserting = true;
    // State first, so that whoever hears of the new row finds it being inserted.
    setState(State::Insert);
    notify(Notification::RowInserted, m_insertRow);
    setPosition(m_insertRow, false, false);
}

void TableDataset::insert()
{
    checkCanModify();
    beginInsert(m_index.count() == 0 ? 0 : position());
}

void TableDataset::append()
{
    checkCanModify();
    beginInsert(m_index.count());
}

void TableDataset::edit()
{
    checkCanModify();
    if (isEditing())
        return;
    if (m_index.count() == 0) {
        insert();
        return;
    }
    const int row = position();
    RowValues current;
    RowValues stored;
    // Edit what the directory holds now, not what was read earlier.
    bool found = false;
    try {
        found = m_storage->reads().readRow(m_index.at(row), current, stored);
    } catch (const DataError &) {
        // The read that begins an edit must not cost the keystroke that asked for it (a server
        // in the middle of a restart, a file busy for a moment): the edit begins on the values
        // shown, and the post, which writes only while the row still holds them, tells then
        // what it finds.
        if (!shownValues(row, current))
            throw;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            stored[c] = m_storage->reads().storedFormOfText(current[c]);
        found = true;
    }
    if (!found) {
        m_index.remove(row);
        m_pages.drop();
        placeCursorNear(row);
        notify(Notification::RowRemoved, row);
        notify(Notification::Position);
        throw DataError(QStringLiteral("Запись удалена другим пользователем"),
                        DataError::Kind::DeletedByOther);
    }
    m_original = stored;
    m_read = current;
    m_buffer = current;
    m_modified = 0;
    m_storeAsNew = false;
    m_pages.drop();
    setState(State::Edit);
    notify(Notification::RowChanged, row);
}

bool TableDataset::shownValues(int row, RowValues &values) const
{
    try {
        int inPage = 0;
        const RowBlock &rows = *m_pages.rowsFor(m_index, indexRow(row), &inPage);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[c] = rows.text(inPage, c);
        return true;
    } catch (const DataError &) {
        return false;
    }
}

void TableDataset::setFieldText(int column, const QString &text)
{
    checkCanModify();
    if (column < 0 || column >= SubscriberRecord::ColumnCount)
        throw DataError(QStringLiteral("Нет столбца с номером %1").arg(column),
                        DataError::Kind::NotFound);
    if (!isEditing())
        throw DataError(QStringLiteral("Запись не редактируется"), DataError::Kind::Unavailable);
    const QString value = text.isEmpty() ? QString() : text;
    if (sameValue(value, m_buffer[column]))
        return;
    m_buffer[column] = value;
    m_modified |= 1u << column;
    notify(Notification::RowChanged, position());
}

DataError TableDataset::silentRefusal(bool deleting) const
{
    if (m_storage->session().rowRulesLimitWrites())
        return DataError(
            deleting ? QStringLiteral("Запись не удалена: сервер не разрешает вам удалять эту "
                                      "запись (правило защиты строк). Обратитесь к "
                                      "администратору базы данных")
                     : QStringLiteral("Запись не сохранена: сервер не разрешает вам изменять эту "
                                      "запись (правило защиты строк). Обратитесь к "
                                      "администратору базы данных"),
            DataError::Kind::ReadOnly);
    // No rule the program knows of: a trigger or a rewrite rule of the table's dropped it.
    return DataError(deleting ? QStringLiteral("Запись не удалена: сервер отклонил удаление, "
                                               "хотя запись никто не менял (так работает "
                                               "правило или триггер таблицы). Обратитесь к "
                                               "администратору базы данных")
                              : QStringLiteral("Запись не сохранена: сервер отклонил изменение, "
                                               "хотя запись никто не менял (так работает "
                                               "правило или триггер таблицы). Обратитесь к "
                                               "администратору базы данных"),
                     DataError::Kind::ReadOnly);
}

bool TableDataset::updateRow(qint64 id)
{
    // Only the changed columns are written, and only when the row still holds what was read
    // when editing began: another user's change is never overwritten unseen.
    if (m_storage->edits().updateRow(id, m_modified, m_buffer, m_original))
        return true;
    RowValues current;
    RowValues stored;
    if (m_storage->reads().readRow(id, current, stored)) {
        // Nobody changed the row, yet the write found none: the server kept it from this
        // account. Telling it as another's change would have the user post again for ever.
        if (std::equal(stored.begin(), stored.end(), m_original.begin(), sameValue))
            return false;
        // The row on screen becomes the row as it is stored now, the typed values kept, so that
        // posting again is a decision about what the user sees: it stores the typed values
        // over the other user's change, and nothing else.
        const QString readName = m_read[SubscriberRecord::Fio];
        const QString nowName = current[SubscriberRecord::Fio];
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (!(m_modified & (1u << c)))
                m_buffer[c] = current[c];
        }
        m_read = current;
        m_original = stored;
        notify(Notification::RowChanged, position());
        // Another name where the edited one stood: the row is most likely another subscriber
        // altogether (the row deleted and its identity given to a newcomer).
        if (!sameValue(readName, nowName))
            throw DataError(
                QStringLiteral("Запись изменена другим пользователем: на её месте теперь "
                               "абонент «%1», а не «%2». Поля, которые вы не меняли, показывают "
                               "его данные. Сохраните запись ещё раз, чтобы записать свои "
                               "изменения в неё, или отмените правку")
                    .arg(nowName, readName),
                DataError::Kind::ChangedByOther);
        throw DataError(
            QStringLiteral(
                "Запись изменена другим пользователем. Сохраните её ещё раз, чтобы записать свои "
                "изменения поверх, или отмените правку"),
            DataError::Kind::ChangedByOther);
    }
    m_storeAsNew = true;
    throw DataError(QStringLiteral("Запись удалена другим пользователем. Сохраните её ещё раз, "
                                   "чтобы записать как новую, или отмените правку"),
                    DataError::Kind::DeletedByOther);
}

void TableDataset::post()
{
    checkActive();
    if (!isEditing())
        return;
    const int row = position();
    bool refused = false;
    const quint64 rowsBefore = m_index.fingerprint();
    constexpr unsigned EveryColumn = (1u << SubscriberRecord::ColumnCount) - 1;
    try {
        if (state() == State::Insert) {
            const qint64 id = m_storage->edits().insertRow(m_buffer);
            m_index.insert(m_insertRow, id);
            m_inserting = false;
            noteOwnWrite(rowsBefore, nullptr, &m_buffer, EveryColumn);
        } else if (m_storeAsNew) {
            const qint64 id = m_storage->edits().insertRow(m_buffer);
            m_index.remove(row);
            m_index.insert(row, id);
            noteOwnWrite(rowsBefore, nullptr, &m_buffer, EveryColumn);
        } else if (m_modified) {
            refused = !updateRow(m_index.at(row));
            if (!refused)
                noteOwnWrite(rowsBefore, &m_read, &m_buffer, m_modified);
        }
    } catch (const DataError &error) {
        throw writeFailed(QStringLiteral("Не удалось сохранить запись"), error);
    }
    if (refused)
        throw silentRefusal(false); // the typed row stays in editing
    leaveEditing();
    notify(Notification::RowChanged, row);
}

void TableDataset::leaveEditing()
{
    m_buffer = {};
    m_read = {};
    m_original = {};
    m_modified = 0;
    m_storeAsNew = false;
    m_pages.drop();
    setState(State::Browse);
}

void TableDataset::cancel()
{
    checkActive();
    if (!isEditing())
        return;
    const int row = position();
    // A row another user deleted while it was being edited leaves the view with the edit.
    const bool deletedByOther = m_storeAsNew;
    if (state() == State::Insert || deletedByOther) {
        if (deletedByOther)
            m_index.remove(row);
        m_inserting = false;
        placeCursorNear(row);
        leaveEditing();
        notify(Notification::RowRemoved, row);
        notify(Notification::Position);
        return;
    }
    leaveEditing();
    notify(Notification::RowChanged, row);
}

int TableDataset::leaveRow(int targetRow)
{
    m_pages.forgetFailure(); // a move reads the file afresh
    if (!isEditing())
        return targetRow;
    if (isModified() || m_storeAsNew) {
        post();
        return targetRow;
    }
    const bool wasInsert = state() == State::Insert;
    const int insertedRow = m_insertRow;
    cancel();
    return wasInsert && targetRow > insertedRow ? targetRow - 1 : targetRow;
}

void TableDataset::remove()
{
    checkCanModify();
    if (state() == State::Insert) {
        cancel();
        return;
    }
    if (state() == State::Edit)
        cancel();
    checkHasRow();
    const int row = position();
    const qint64 id = m_index.at(row);
    // The row is deleted only while it still holds what the user was shown: since it was read,
    // another user may have deleted it and a newcomer taken its identity, as SQLite gives the
    // highest rowid again.
    int inPage = 0;
    m_pages.forgetFailure(); // the user asks anew: a read that failed while painting may work now
    const RowBlock &shown = *m_pages.rowsFor(m_index, indexRow(row), &inPage);
    bool deleted = false;
    RowValues current;
    RowValues stored;
    RowValues deletedValues;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        deletedValues[c] = shown.text(inPage, c);
    bool stillThere = false;
    bool asShown = false;
    try {
        deleted = m_storage->edits().deleteRow(id, shown, inPage);
        if (!deleted)
            stillThere = m_storage->reads().readRow(id, current, stored);
    } catch (const DataError &error) {
        throw writeFailed(QStringLiteral("Не удалось удалить запись"), error);
    }
    if (stillThere) {
        asShown = true;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (!sameValue(current[c], shown.text(inPage, c)))
                asShown = false;
        }
    }
    m_pages.drop();
    // The row holds just what was shown, yet the delete found none: the server kept it from
    // this account.
    if (asShown)
        throw silentRefusal(true);
    if (stillThere) {
        // Show what the row holds now, so that the user decides again on what is there.
        notify(Notification::RowChanged, row);
        throw DataError(QStringLiteral("Запись не удалена: другой пользователь изменил её или "
                                       "записал на её место другую. Посмотрите, что в ней теперь, "
                                       "и удалите ещё раз, если нужно"),
                        DataError::Kind::ChangedByOther);
    }
    if (deleted) {
        const quint64 rowsBefore = m_index.fingerprint();
        m_index.remove(row);
        noteOwnWrite(rowsBefore, &deletedValues, nullptr,
                     (1u << SubscriberRecord::ColumnCount) - 1);
    } else {
        m_index.remove(row);
    }
    placeCursorNear(row);
    notify(Notification::RowRemoved, row);
    notify(Notification::Position);
    if (!deleted)
        throw DataError(QStringLiteral("Запись уже удалена другим пользователем"),
                        DataError::Kind::DeletedByOther);
}

void TableDataset::placeCursorNear(int row)
{
    // Every notification may make a control read the current row, so the cursor stands on a
    // row that exists before the first one goes out.
    const int count = rowCount();
    placeCursor(std::min(row, std::max(count - 1, 0)), count == 0, count == 0);
}

void TableDataset::refresh()
{
    checkBrowseMode();
    const int row = position();
    const qint64 id = m_index.count() > 0 ? m_index.at(row) : 0;
    loadIndex();
    m_pages.drop();
    const int count = m_index.count();
    int found = m_index.indexOf(id);
    if (found < 0)
        found = std::min(row, std::max(count - 1, 0));
    placeCursor(found, count == 0 || (found == 0 && bof()),
                count == 0 || (found == count - 1 && eof()));
    notify(Notification::Reset);
    notify(Notification::Position);
}

bool TableDataset::distinctValues(const std::vector<int> &columns, std::vector<PickList *> &lists)
{
    checkActive();
    if (!m_storage->reads().distinctValues(m_index, columns, lists))
        return false;
    // The rows were just read afresh; pages read before would show an older state of them.
    m_pages.drop();
    return true;
}

QByteArray TableDataset::changeToken()
{
    if (!isActive() || isEditing())
        return {};
    const QByteArray directory = m_storage->session().changeToken();
    if (directory.isEmpty())
        return {};
    return directory + ':' + QByteArray::number(m_index.fingerprint());
}
