#pragma once

class QWidget;

// Makes a shown window the one the keyboard goes to, and waits until it is. The offscreen
// platform leaves a hidden dialog as the focus window, and Qt then counts the dialog's parent
// as active already and would not ask again, as a window manager would have done for it.
bool activate(QWidget *window);
