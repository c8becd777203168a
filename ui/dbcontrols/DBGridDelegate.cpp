#include "dbcontrols/DBGridDelegate.h"

#include "dbcontrols/FieldLengthValidator.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>

DBGridDelegate::DBGridDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

void DBGridDelegate::setColumnStyle(int column, QColor colour, Qt::Alignment alignment,
                                    int maxLength)
{
    m_styles.insert(column, {colour, alignment, maxLength});
}

QWidget *DBGridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setFont(option.font);
    const auto style = m_styles.constFind(index.column());
    if (style != m_styles.cend()) {
        editor->setAlignment(style->alignment | Qt::AlignVCenter);
        QPalette palette = editor->palette();
        palette.setColor(QPalette::Text, style->colour);
        editor->setPalette(palette);
        editor->setValidator(new FieldLengthValidator(style->maxLength, editor));
    }
    // The editor belongs to the view; the delegate only hears of its typing.
    auto *self = const_cast<DBGridDelegate *>(this);
    connect(editor, &QLineEdit::textEdited, self, [self, editor] { emit self->cellTyped(editor); });
    return editor;
}

void DBGridDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    // A cell the user has typed in keeps the typed text when its row is re-read, as happens
    // when the typing puts the row into editing.
    if (!line || line->isModified())
        return;
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *validator =
            qobject_cast<FieldLengthValidator *>(const_cast<QValidator *>(line->validator())))
        validator->setShownLength(int(text.size()));
    // Only when the value differs, so that a row change does not move the typing position.
    if (line->text() != text)
        line->setText(text);
}

void DBGridDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const auto style = m_styles.constFind(index.column());
    if (style == m_styles.cend())
        return;
    option->palette.setColor(QPalette::Text, style->colour);
    option->displayAlignment = style->alignment | Qt::AlignVCenter;
}

bool DBGridDelegate::eventFilter(QObject *editor, QEvent *event)
{
    // Ctrl+Tab and Ctrl+Shift+Tab pass through the cell editor to the grid, which leaves by
    // them; the base would take them for a move to the next cell.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & Qt::ControlModifier))
            return false;
    }
    return QStyledItemDelegate::eventFilter(editor, event);
}
