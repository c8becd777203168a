/*
 * Shows a failure in a modal box and counts the boxes, which lets ReadFailureReporter tell whether
 * one has appeared since the last input.
 */
#include "app/ErrorBox.h"

#include "app/ApplicationTitle.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

QString ErrorBox::text(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

namespace {

int shown = 0;

} // namespace

int ErrorBox::shownCount()
{
    return shown;
}

void ErrorBox::show(const QString &message)
{
    // Counted before exec() blocks, so code run from the box's event loop already sees this box.
    ++shown;
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // An address or a file name in the message can be selected and copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}
