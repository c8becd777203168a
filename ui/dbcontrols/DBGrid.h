#pragma once

#include <QList>
#include <QRgb>
#include <QTableView>

class DatasetModel;
class Dataset;
class DBGridDelegate;
class DBGridHeader;
class GridColumnsModel;

// One column of a grid: which field, its width in pixels (or -1 for a width that fits its
// title), the colour of its cells and title, and the alignment of its cells.
struct DBGridColumn
{
    int field = 0;
    int width = -1;
    QRgb colour = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
};

// A grid of the rows a binding shows, following and moving the binding's one cursor: the grid's
// current row is always the dataset's current row, and choosing a row moves the dataset there.
// While the view can be edited, cells are edited in place, Insert starts a new row in front of
// the current one, Down on the last row starts one at the end (dropped again when it is left
// unchanged: by moving back up, or by the focus leaving every control of the binding), Escape
// reverts the cell and then cancels the row's editing, and Ctrl+Delete deletes the current row
// after confirmation. Tab moves between cells; Ctrl+Tab and Ctrl+Shift+Tab leave the grid.
class DBGrid final : public QTableView
{
    Q_OBJECT

public:
    DBGrid(DatasetModel *model, const QList<DBGridColumn> &columns, QWidget *parent = nullptr);

    // The rows of every field, which the grid's own model shows a few columns of.
    DatasetModel *dataModel() const { return m_model; }
    // The field shown in one of the grid's columns.
    int field(int column) const;
    // Writes the text of a cell being edited into its row, as a move off the cell would.
    void commitPendingEdit();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    // Typing in a read-only grid would search the rows one by one; the grid has no such search.
    void keyboardSearch(const QString &) override {}

private:
    Dataset *dataSet() const;
    bool canModify() const;
    void followDataSet();
    void startRowEdit(QWidget *editor);
    void moveDown(Dataset &data);
    void moveUp(Dataset &data);
    int firstShownColumn() const;
    void focusChanged(QWidget *old, QWidget *now);
    // Moves the focus to the next (or previous) control of the window outside the grid.
    void leave(bool forward);
    bool isBoundControl(const QWidget *widget) const;

    DatasetModel *m_model = nullptr;
    GridColumnsModel *m_columns = nullptr;
    DBGridDelegate *m_delegate = nullptr;
    DBGridHeader *m_header = nullptr;
    bool m_following = false;
    // True while the row being inserted is the one Down started at the end.
    bool m_appended = false;
};
