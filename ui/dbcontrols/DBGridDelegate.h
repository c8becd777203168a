#pragma once

#include <QColor>
#include <QHash>
#include <QStyledItemDelegate>

// Draws a grid's cells in their column's colour and alignment, and edits them in a line edit
// that takes no more characters than the column holds.
class DBGridDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DBGridDelegate(QObject *parent);

    // A column's colour and alignment, and how many characters its editor takes.
    void setColumnStyle(int column, QColor colour, Qt::Alignment alignment, int maxLength);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;

signals:
    // The user changed the text of the cell being edited for the first time.
    void cellTyped(QWidget *editor);

protected:
    bool eventFilter(QObject *editor, QEvent *event) override;
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    struct Style
    {
        QColor colour;
        Qt::Alignment alignment = Qt::AlignLeft;
        int maxLength = 0;
    };
    QHash<int, Style> m_styles;
};
