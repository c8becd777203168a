#pragma once

#include <QLineEdit>
#include <QPointer>

class DataSource;
class FieldLengthValidator;

// An entry field bound to one column of the binding's current row. It shows the value whole,
// follows every change of the binding, and while the view can be edited, typing puts the row
// into editing and stores the text into it at once; typing can make the text no longer than
// the column's width. While the view cannot be edited (a search result, a closed view) the
// field is read-only. Escape first takes back what was typed into the field since the focus came
// to it and, when nothing typed is left to take back, cancels the row's editing or insertion;
// Insert starts a new row, F2 puts the row into editing, and Ctrl+Delete deletes it after
// confirmation, as the grids do.
class DBEdit final : public QLineEdit
{
    Q_OBJECT

public:
    DBEdit(DataSource *source, int column, QWidget *parent = nullptr);

    int column() const { return m_column; }
    DataSource *dataSource() const;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void refresh();
    void store(const QString &text);
    void revert();
    bool canModify() const;

    QPointer<DataSource> m_source;
    int m_column = 0;
    FieldLengthValidator *m_validator = nullptr;
    bool m_storing = false;
    // True while the field holds typing that Escape can take back, and the column's value
    // before that typing.
    bool m_typing = false;
    QString m_beforeTyping;
};
