#pragma once

#include "dbcontrols/DBNavigator.h"

#include <QIcon>

// The navigator buttons' pictures, drawn here so that they look the same on every desktop.
class NavigatorGlyphs final
{
public:
    static constexpr int Size = 12;
    static QIcon icon(DBNavigator::Button button);
};
