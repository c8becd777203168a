#pragma once

class QWidget;

// Placement of top-level windows by their outer size, title bar and frame included.
namespace WindowPlacement {

// Height the window manager adds to a window: title bar and frame. Known once the window has
// been shown and framed; until then the style's title-bar height and frame stand in for it.
// Zero for a frameless window and on platforms without a window manager.
int decorationHeight(const QWidget *window);
// Width the window manager adds on the left and right together.
int decorationWidth(const QWidget *window);

// Moves a window so that its outer rectangle stands in the middle of its screen's free area.
void centreOnScreen(QWidget *window);
// Moves a window up (and left) just enough for its outer rectangle to lie in its screen's free
// area, as far as it fits.
void keepOnScreen(QWidget *window);

} // namespace WindowPlacement
