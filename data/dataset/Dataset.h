#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QVariant>

#include <vector>

class PickList;

// A set of subscriber rows with one cursor, the common ground of the whole-table dataset and
// the search result. Positions count the rows the view shows, from 0. Every failure throws
// DataError; the notifications let bound controls follow every change.
//
// Notifications, in the order each operation sends them:
//   open            activeChanged(true), reset, stateChanged(Browse), positionChanged
//   close           activeChanged(false), reset, stateChanged(Inactive), positionChanged(-1)
//   move            what post or cancel sends for the row being edited, then positionChanged
//   insert, append  what a move sends, then stateChanged(Insert), rowInserted, positionChanged
//   edit            stateChanged(Edit), rowChanged
//   typing          rowChanged
//   post            stateChanged(Browse), rowChanged
//   cancel          stateChanged(Browse), then rowChanged, or rowRemoved and positionChanged
//                   when a new row (or one another user deleted) leaves the view
//   delete          rowRemoved, positionChanged
//   refresh         reset, positionChanged
// A row found deleted by another user on edit sends rowRemoved, positionChanged.
// positionChanged goes out only when the row or the beginning/end flags changed.
// Before any notification goes out the cursor stands on a row that exists (or on none when
// the view is empty), since any of them may make a control read the current row. While the
// controls are disabled nothing is sent; enabling them again sends what open sends, once.
class Dataset : public QObject
{
    Q_OBJECT

public:
    enum class State
    {
        Inactive,
        Browse,
        Edit,
        Insert
    };
    Q_ENUM(State)

    explicit Dataset(QObject *parent = nullptr);

    void open();
    void close();
    bool isActive() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Edit || m_state == State::Insert; }
    // True when the rows may be inserted, edited and deleted.
    virtual bool canModify() const = 0;
    // True when refresh() reads the rows again.
    virtual bool canRefresh() const { return canModify(); }

    void first();
    void prior();
    void next();
    void last();
    // Makes the view row current, as a click on a grid row does.
    void moveTo(int row);
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    // Current view row, or -1 when there is none.
    int recNo() const { return hasCurrentRow() ? m_pos : -1; }
    bool hasCurrentRow() const { return isActive() && m_pos >= 0 && m_pos < rowCount(); }
    // Rows the view shows, a row being inserted included.
    virtual int rowCount() const = 0;
    // Rows of the dataset itself, a row being inserted excluded.
    virtual int recordCount() const = 0;
    bool isEmpty() const { return rowCount() == 0; }

    int columnCount() const;
    // Throws when the dataset has no column of that name.
    int fieldIndex(const QString &name) const;
    // The current row's value: its text, or a null QVariant when the value is blank.
    QVariant fieldValue(const QString &name) const;
    QString fieldText(int column) const;
    bool isFieldNull(int column) const;
    // The current row's bytes, valid until the cursor or the row changes.
    QByteArrayView fieldUtf8(int column) const;
    // Text of any view row, for the controls. A row that cannot be read shows as empty, and
    // readFailed tells why, once, after the reading that failed.
    QString displayText(int row, int column) const;

    virtual void insert();
    virtual void append();
    virtual void edit();
    // Stores typed text into the row being edited or inserted; empty text makes the value blank.
    virtual void setFieldText(int column, const QString &text);
    virtual void post();
    virtual void cancel();
    virtual void remove();
    virtual void refresh();
    virtual bool isModified() const { return false; }
    // Rows first … first + count - 1 are about to be shown, as a grid tells before it paints
    // them: a dataset that reads its rows a page at a time reads just those, in one go, where
    // none of them was read yet. A failure is told by the displayText() calls that follow.
    virtual void willShow(int first, int count)
    {
        Q_UNUSED(first);
        Q_UNUSED(count);
    }
    // Posts a changed row, cancels an unchanged one.
    void checkBrowseMode();
    // Fills each list with the distinct non-empty values of its column in order of first
    // occurrence when the engine can do so faster than a walk of the rows; false when not.
    virtual bool distinctValues(const std::vector<int> &columns, std::vector<PickList *> &lists)
    {
        Q_UNUSED(columns);
        Q_UNUSED(lists);
        return false;
    }

    // While disabled, notifications are held back; enabling again sends one reset.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

signals:
    void activeChanged(bool active);
    void stateChanged(Dataset::State state);
    // The current row or the beginning/end flags changed.
    void positionChanged(int row);
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    // Every row may have changed: opened, closed or re-read.
    void reset();
    // displayText met a row it could not read: sent once, after the event that read it, and
    // again only after a move or an opening has read the file afresh.
    void readFailed(const QString &message);

protected:
    virtual void doOpen() = 0;
    virtual void doClose() = 0;
    // Leaves the row being edited or inserted before a move; returns where targetRow stands
    // afterwards, since cancelling an insertion removes a row.
    virtual int leaveRow(int targetRow) { return targetRow; }

    virtual bool isNullAt(int row, int column) const = 0;
    virtual QByteArrayView utf8At(int row, int column) const = 0;
    virtual QString textAt(int row, int column) const = 0;

    void checkActive() const;
    void checkCanModify() const;
    void checkHasRow() const;
    [[noreturn]] void refuseReadOnly() const;

    enum class Notification
    {
        Active,
        State,
        Position,
        RowChanged,
        RowInserted,
        RowRemoved,
        Reset
    };
    // Sends one notification, or holds it back while the controls are disabled. row is used by
    // the row notifications only.
    void notify(Notification notification, int row = -1);

    void setState(State state);
    void setPosition(int row, bool bof, bool eof);
    // Moves the cursor without telling anyone, for changes that must put the cursor on a row
    // that exists before any notification lets a control read it; a Position one follows.
    void placeCursor(int row, bool bof, bool eof);
    int position() const { return m_pos; }

private:
    // What open sends: the whole state, for controls that know nothing yet.
    void notifyAll();

    State m_state = State::Inactive;
    int m_pos = 0;
    bool m_bof = true;
    bool m_eof = true;
    int m_disableCount = 0;
    bool m_heldBack = false;
    mutable bool m_readFailureTold = false;
};
