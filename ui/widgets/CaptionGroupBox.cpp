/*
 * Paints the group box itself instead of leaving it to the style: the etched frame first, then the
 * caption over its top line.
 */
#include "widgets/CaptionGroupBox.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

CaptionGroupBox::CaptionGroupBox(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent)
{}

int CaptionGroupBox::captionHeight() const
{
    return fontMetrics().height();
}

void CaptionGroupBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // A caption 14 pixels high puts the frame's top line at 7.
    const int top = metrics.height() / 2;
    // Etched: a dark frame with a light one one pixel in and down.
    const QRect frame(0, top, width() - 1, height() - top - 1);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(frame.adjusted(1, 1, 0, 0));
    // The dark frame goes on last, so it wins where the two cross.
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(frame.adjusted(0, 0, -1, -1));

    const QString caption = title();
    if (caption.isEmpty())
        return;
    const QRect text(8, 0, metrics.horizontalAdvance(caption) + 4, metrics.height());
    // This wipes out the piece of frame behind the caption, with two pixels to spare on either
    // side of the text.
    painter.fillRect(text, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(text.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, caption);
}
