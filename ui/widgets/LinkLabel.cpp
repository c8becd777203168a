#include "widgets/LinkLabel.h"

#include "app/SiteAddress.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"

#include <QMouseEvent>

LinkLabel::LinkLabel(int pixels, QWidget *parent) : QLabel(caption(), parent)
{
    setFont(AppFonts::font(AppFonts::Face::MsSansSerif, pixels, true, true));
    AppColors::setTextColour(this, AppColors::clRed);
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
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
