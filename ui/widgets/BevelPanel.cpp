/*
 * Paints up to two bevels from the outside in: paintEvent passes the rectangle left by the outer
 * frame on to the inner one, and drawFrame swaps its colours to tell raised from lowered.
 */
#include "widgets/BevelPanel.h"

#include <QPainter>
#include <QPalette>

namespace {

// Draws width nested frames, top and left in one colour, bottom and right in the other, and
// returns the rectangle inside them.
QRect drawFrame(QPainter &painter, QRect rect, const QColor &topLeft, const QColor &bottomRight,
                int width)
{
    // A 10 by 6 rectangle with width 2 shrinks to 8 by 4 and then 6 by 2. Drawing stops early once
    // a side is down to one pixel.
    for (int i = 0; i < width && rect.width() > 1 && rect.height() > 1; ++i) {
        painter.setPen(topLeft);
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
        // Drawn second, this colour takes the corners that both pairs of lines share.
        painter.setPen(bottomRight);
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        rect.adjust(1, 1, -1, -1);
    }
    return rect;
}

} // namespace

BevelPanel::BevelPanel(QWidget *parent) : QWidget(parent) {}

void BevelPanel::setBevels(Bevel outer, Bevel inner, int bevelWidth)
{
    m_outer = outer;
    m_inner = inner;
    m_width = bevelWidth;
    update();
}

void BevelPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    QRect rect = this->rect();
    for (const Bevel bevel : {m_outer, m_inner}) {
        if (bevel == Bevel::Raised)
            rect = drawFrame(painter, rect, light, dark, m_width);
        else if (bevel == Bevel::Lowered)
            rect = drawFrame(painter, rect, dark, light, m_width);
    }
}
