#include "widgets/LinkLabel.h"

#include "app/SiteAddress.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

LinkLabel::LinkLabel(int pixels, QWidget *parent) : QLabel(caption(), parent)
{
    setFont(AppFonts::font(AppFonts::Face::MsSansSerif, pixels, true, true));
    AppColors::setTextColour(this, AppColors::clRed);
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    // Tab reaches it, a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(caption());
}

QString LinkLabel::caption()
{
    return QStringLiteral("Пример программы с сайта ") + SiteAddress();
}

void LinkLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // Like a button: a click is a press and a release both on the label.
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space)) {
        event->accept();
        emit clicked();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // The focus frame around the text only, as a link on a web page shows it.
    QPainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    const QRect text = fontMetrics().boundingRect(this->text());
    frame.rect = QRect(contentsRect().topLeft(), QSize(text.width() + 2, contentsRect().height()))
                     .intersected(rect());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}
