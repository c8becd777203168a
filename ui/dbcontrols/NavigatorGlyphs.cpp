/*
 * Paints a navigator button's picture on a small transparent pixmap and wraps it in an icon. icon
 * prepares the pixmap and painter, and draw picks the shape for the button. Each call has its own
 * painter, so pens, brushes and render hints set for one picture do not carry over to another.
 */
#include "dbcontrols/NavigatorGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace {

constexpr int S = NavigatorGlyphs::Size;

void triangleLeft(QPainter &p, int x)
{
    // With S at 12 the tip is at (x, 6) and the upright edge runs from y 1 to 11 at x + 5.
    p.drawPolygon(QPolygon({QPoint(x, S / 2), QPoint(x + 5, S / 2 - 5), QPoint(x + 5, S / 2 + 5)}));
}

void triangleRight(QPainter &p, int x)
{
    p.drawPolygon(QPolygon({QPoint(x + 5, S / 2), QPoint(x, S / 2 - 5), QPoint(x, S / 2 + 5)}));
}

void draw(QPainter &p, DBNavigator::Button button)
{
    using B = DBNavigator::Button;
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    switch (button) {
    case B::First:
        p.fillRect(2, 1, 2, S - 2, Qt::black);
        triangleLeft(p, 5);
        break;
    case B::Prior:
        triangleLeft(p, 3);
        break;
    case B::Next:
        triangleRight(p, 3);
        break;
    case B::Last:
        // The triangle spans x 2 to 7 and the bar starts at 8, so the two stay apart.
        triangleRight(p, 2);
        p.fillRect(S - 4, 1, 2, S - 2, Qt::black);
        break;
    case B::Insert:
        p.fillRect(S / 2 - 1, 1, 2, S - 2, Qt::black);
        p.fillRect(1, S / 2 - 1, S - 2, 2, Qt::black);
        break;
    case B::Delete:
        p.fillRect(1, S / 2 - 1, S - 2, 2, Qt::black);
        break;
    case B::Edit:
        p.drawPolygon(QPolygon({QPoint(S / 2, 2), QPoint(1, S - 3), QPoint(S - 1, S - 3)}));
        break;
    case B::Post: {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 128, 0), 2.2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        QPainterPath tick;
        tick.moveTo(1.5, 6.5);
        tick.lineTo(4.5, 9.5);
        tick.lineTo(10.5, 2.5);
        p.drawPath(tick);
        break;
    }
    case B::Cancel:
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(128, 0, 0), 2.2, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(2.5, 2.5), QPointF(9.5, 9.5));
        p.drawLine(QPointF(9.5, 2.5), QPointF(2.5, 9.5));
        break;
    case B::Refresh: {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 1.6));
        // Angles are in sixteenths of a degree, counterclockwise from three o'clock. The arc
        // starts at twelve and sweeps 270 degrees round to three, leaving the upper right quarter
        // open.
        p.drawArc(QRectF(1.5, 1.5, 9, 9), 90 * 16, 270 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // The arrowhead sits at the arc's top end and points right, into the gap.
        p.drawPolygon(QPolygonF({QPointF(6, 0), QPointF(9.5, 2), QPointF(6, 4.5)}));
        break;
    }
    }
}

} // namespace

QIcon NavigatorGlyphs::icon(DBNavigator::Button button)
{
    QPixmap pixmap(S, S);
    // A new pixmap has undefined contents, so it is cleared before drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter, button);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    // The disabled picture is made from this one by the style, greyed as the platform greys.
    return QIcon(pixmap);
}
