/*
 * Recolours a widget by editing a copy of its palette and setting it back, so roles not named here
 * stay as they were.
 */
#include "widgets/AppColors.h"

#include <QPalette>
#include <QWidget>

namespace AppColors {

void setTextColour(QWidget *widget, QColor colour)
{
    QPalette palette = widget->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // The Disabled group is left out, so a disabled control keeps its own text colour.
        palette.setColor(QPalette::Active, role, colour);
        palette.setColor(QPalette::Inactive, role, colour);
    }
    widget->setPalette(palette);
}

void setBackground(QWidget *widget, QColor colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace AppColors
