#pragma once

#include <QLabel>
#include <QRect>

#include <algorithm>

// Places a caption label as designed. Labels size themselves to their text, so the designed
// size is that of the text in the designed font; where this system's font draws the text
// larger, the label grows rather than cutting its text off.
inline void placeLabel(QLabel *label, const QRect &designed)
{
    const QSize text = label->sizeHint();
    label->setGeometry(designed.x(), designed.y(), std::max(designed.width(), text.width()),
                       std::max(designed.height(), text.height()));
}
