/*
 * Moves a cursor over rows that subclasses supply and checks the state before reading them.
 * Opening and closing call doOpen() and doClose(); moves first let leaveRow() end an edit, then go
 * through setPosition(), which notifies only of a real change. The field readers use the cursor's
 * row, while displayText() takes any row. Notifications pass through notify(), which drops them
 * while the controls are disabled and notes that a full set is due afterwards. The operations that
 * change rows refuse here, so a subclass that can write has to override them.
 */
#include "dataset/Dataset.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"

#include <QMetaObject>

Dataset::Dataset(QObject *parent) : QObject(parent) {}

void Dataset::open()
{
    if (isActive())
        return;
    m_readFailureTold = false;
    // A throw here leaves the state Inactive and sends nothing, since the cursor and the state are
    // set only once the rows are there.
    doOpen();
    m_pos = 0;
    m_bof = true;
    m_eof = rowCount() == 0;
    m_state = State::Browse;
    notifyAll();
}

void Dataset::close()
{
    if (!isActive())
        return;
    // Set before doClose(), so that hasCurrentRow() is already false while the rows are being
    // given up.
    m_state = State::Inactive;
    doClose();
    m_pos = 0;
    m_bof = true;
    m_eof = true;
    notifyAll();
}

void Dataset::first()
{
    checkActive();
    leaveRow(0);
    setPosition(0, true, rowCount() == 0);
}

void Dataset::prior()
{
    checkActive();
    leaveRow(m_pos);
    const int pos = m_pos; // cancelling a new row puts the cursor back where it was
    // Reaching row 0 does not set bof, a further step does: from row 1 the first prior() gives row
    // 0 with bof false, the next stays there and sets it.
    if (pos > 0)
        setPosition(pos - 1, false, false);
    else
        setPosition(pos, true, rowCount() == 0);
}

void Dataset::next()
{
    checkActive();
    leaveRow(m_pos);
    const int pos = m_pos;
    if (pos + 1 < rowCount())
        setPosition(pos + 1, false, false);
    else
        setPosition(pos, rowCount() == 0, true);
}

void Dataset::last()
{
    checkActive();
    leaveRow(0);
    // Counted after leaveRow(), since cancelling an inserted row makes the count smaller.
    const int count = rowCount();
    setPosition(count > 0 ? count - 1 : 0, count == 0, true);
}

void Dataset::moveTo(int row)
{
    checkActive();
    // Choosing the current row again returns before leaveRow(), so an edit in progress goes on.
    if (row == m_pos || row < 0 || row >= rowCount())
        return;
    // The target may shift as the edited row is left: when a new row at 2 is cancelled, target 5
    // becomes 4.
    row = leaveRow(row);
    setPosition(row, false, false);
}

int Dataset::columnCount() const
{
    return SubscriberRecord::ColumnCount;
}

int Dataset::fieldIndex(const QString &name) const
{
    const int column = SubscriberRecord::indexOf(name);
    if (column < 0)
        throw DataError(QStringLiteral("Поле «%1» не найдено").arg(name),
                        DataError::Kind::NotFound);
    return column;
}

QVariant Dataset::fieldValue(const QString &name) const
{
    // Looked up before the state is checked, so an unknown name throws NotFound even on a closed
    // dataset.
    const int column = fieldIndex(name);
    checkActive();
    if (!hasCurrentRow() || isNullAt(m_pos, column))
        return {};
    return textAt(m_pos, column);
}

QString Dataset::fieldText(int column) const
{
    if (!hasCurrentRow())
        return {};
    return textAt(m_pos, column);
}

bool Dataset::isFieldNull(int column) const
{
    if (!hasCurrentRow())
        return true;
    return isNullAt(m_pos, column);
}

QByteArrayView Dataset::fieldUtf8(int column) const
{
    if (!hasCurrentRow())
        return {};
    return utf8At(m_pos, column);
}

QString Dataset::displayText(int row, int column) const
{
    if (!isActive() || row < 0 || row >= rowCount())
        return {};
    try {
        return textAt(row, column);
    } catch (const DataError &error) {
        // Painting must go on, with the value empty. The failure is told once, after the
        // painting, through readFailed; a later move or opening reads afresh and may tell it
        // again, but the cells painted meanwhile do not.
        if (!m_readFailureTold) {
            m_readFailureTold = true;
            auto *self = const_cast<Dataset *>(this);
            // Queued, so that no slot runs in the middle of painting; the message is captured by
            // value because error is gone by then.
            QMetaObject::invokeMethod(
                self, [self, message = error.message()] { emit self->readFailed(message); },
                Qt::QueuedConnection);
        }
        return {};
    }
}

void Dataset::refuseReadOnly() const
{
    throw DataError(QStringLiteral("Нельзя изменить набор данных, открытый только для чтения"),
                    DataError::Kind::ReadOnly);
}

void Dataset::insert()
{
    checkActive();
    refuseReadOnly();
}

void Dataset::append()
{
    checkActive();
    refuseReadOnly();
}

void Dataset::edit()
{
    checkActive();
    refuseReadOnly();
}

void Dataset::setFieldText(int, const QString &)
{
    checkActive();
    refuseReadOnly();
}

// With no edit begun by this class there is nothing to write or undo, so post() and cancel() only
// insist on an open dataset.
void Dataset::post()
{
    checkActive();
}

void Dataset::cancel()
{
    checkActive();
}

void Dataset::remove()
{
    checkActive();
    refuseReadOnly();
}

void Dataset::refresh()
{
    checkActive();
    refuseReadOnly();
}

void Dataset::checkBrowseMode()
{
    checkActive();
    if (!isEditing())
        return;
    if (isModified())
        post();
    else
        cancel();
}

void Dataset::disableControls()
{
    ++m_disableCount;
}

void Dataset::enableControls()
{
    // Calls nest: after two disableControls() the first enableControls() lowers the count to 1 and
    // returns, the second reaches 0 and goes on. A call too many is ignored.
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    if (!m_heldBack)
        return;
    m_heldBack = false;
    notifyAll();
}

void Dataset::notifyAll()
{
    notify(Notification::Active);
    notify(Notification::Reset);
    notify(Notification::State);
    notify(Notification::Position);
}

void Dataset::notify(Notification notification, int row)
{
    if (controlsDisabled()) {
        m_heldBack = true;
        return;
    }
    switch (notification) {
    case Notification::Active:
        emit activeChanged(isActive());
        break;
    case Notification::State:
        emit stateChanged(m_state);
        break;
    case Notification::Position:
        emit positionChanged(recNo());
        break;
    case Notification::RowChanged:
        emit rowChanged(row);
        break;
    case Notification::RowInserted:
        emit rowInserted(row);
        break;
    case Notification::RowRemoved:
        emit rowRemoved(row);
        break;
    case Notification::Reset:
        emit reset();
        break;
    }
}

void Dataset::checkActive() const
{
    if (!isActive())
        throw DataError(QStringLiteral("Операция невозможна: набор данных закрыт"),
                        DataError::Kind::Unavailable);
}

void Dataset::checkCanModify() const
{
    checkActive();
    if (!canModify())
        refuseReadOnly();
}

void Dataset::checkHasRow() const
{
    if (rowCount() == 0)
        throw DataError(QStringLiteral("Операция невозможна: набор данных пуст"),
                        DataError::Kind::Unavailable);
}

void Dataset::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    notify(Notification::State);
}

void Dataset::placeCursor(int row, bool bof, bool eof)
{
    m_pos = row;
    m_bof = bof;
    m_eof = eof;
}

void Dataset::setPosition(int row, bool bof, bool eof)
{
    m_readFailureTold = false; // a move reads afresh
    if (row == m_pos && bof == m_bof && eof == m_eof)
        return;
    placeCursor(row, bof, eof);
    notify(Notification::Position);
}
