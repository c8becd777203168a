#pragma once

#include <QString>

// The program's title: the caption of its error boxes and the name it gives itself to the
// desktop, which the taskbar shows for the program as a whole.
inline QString ApplicationTitle()
{
    return QStringLiteral("Zoriz Odizo");
}
