#pragma once

#include <QLineEdit>
#include <QPointer>

class DataSource;
class FieldLengthValidator;

// An entry field bound to one column of the binding's current row. It shows the value whole,
// follows every change of the binding, and while the view can be edited, typing puts the row
// into editing and stores the text into it at once; typing can make the text no longer than
// the column's width. While the view cannot be edited (a search result, a closed view) the
// field is read-only.
class DBEdit final : public QLineEdit
{
    Q_OBJECT

public:
    DBEdit(DataSource *source, int column, QWidget *parent = nullptr);

    int column() const { return m_column; }
    DataSource *dataSource() const;

private:
    void refresh();
    void store(const QString &text);

    QPointer<DataSource> m_source;
    int m_column = 0;
    FieldLengthValidator *m_validator = nullptr;
    bool m_storing = false;
};
