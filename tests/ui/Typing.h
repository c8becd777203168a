#pragma once

#include <QString>

class QWidget;

// Types text as key presses with their text, one character at a time, each to the widget that
// has the focus then (or to target when none has). QTest::keyClicks cannot type Cyrillic.
void typeText(QWidget *target, const QString &text);
