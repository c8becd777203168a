#pragma once

#include <QColor>
#include <QRgb>

class QWidget;

// The named colours of the windows' design.
namespace AppColors {

inline constexpr QRgb clBlack = qRgb(0, 0, 0);
inline constexpr QRgb clMaroon = qRgb(128, 0, 0);
inline constexpr QRgb clGreen = qRgb(0, 128, 0);
inline constexpr QRgb clNavy = qRgb(0, 0, 128);
inline constexpr QRgb clPurple = qRgb(128, 0, 128);
inline constexpr QRgb clTeal = qRgb(0, 128, 128);
inline constexpr QRgb clRed = qRgb(255, 0, 0);
inline constexpr QRgb clBlue = qRgb(0, 0, 255);
inline constexpr QRgb clFuchsia = qRgb(255, 0, 255);
inline constexpr QRgb clYellow = qRgb(255, 255, 0);

// Text colour of a control and of its children: labels, group box titles, buttons and entry
// fields each draw their text with a different palette role, so all of them are set.
void setTextColour(QWidget *widget, QColor colour);

// Background of a control that paints its own face, such as a panel.
void setBackground(QWidget *widget, QColor colour);

} // namespace AppColors
