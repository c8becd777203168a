#include "app/AccessibleWindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include <utility>

namespace {

// A window, a dialog or an alert, told as modal while it blocks the others.
class AccessibleWindow final : public QAccessibleWidget
{
public:
    AccessibleWindow(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

// The web-site link: a link to a screen reader, which can press it.
class AccessibleLink final : public QAccessibleWidget
{
public:
    explicit AccessibleLink(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Link) {}

    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        // After the reader's call returns: the press may show a modal error box.
        if (actionName == pressAction())
            QMetaObject::invokeMethod(widget(), "clicked", Qt::QueuedConnection);
        else
            QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface *describe(const QString &className, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget && className == QLatin1String("LinkLabel"))
        return new AccessibleLink(widget);
    if (!widget || !widget->isWindow())
        return nullptr;
    if (className == QLatin1String("QMessageBox"))
        return new AccessibleWindow(widget, QAccessible::AlertMessage);
    // The program's own windows, each a class of its own made straight from a plain widget or
    // a dialog; the class's own name is asked first.
    const QMetaObject *own = widget->metaObject();
    if (className != QLatin1String(own->className()))
        return nullptr;
    if (own->superClass() == &QWidget::staticMetaObject && widget->windowType() == Qt::Window)
        return new AccessibleWindow(widget, QAccessible::Window);
    if (own->superClass() == &QDialog::staticMetaObject)
        return new AccessibleWindow(widget, QAccessible::Dialog);
    return nullptr;
}

} // namespace

void AccessibleWindows::install()
{
    static bool installed = false;
    if (std::exchange(installed, true))
        return;
    QAccessible::installFactory(describe);
}
