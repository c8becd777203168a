/*
 * Keeps a title colour for each column by logical index, so a moved column takes its colour along,
 * and lays it over the style option that the base class fills.
 */
#include "dbcontrols/DBGridHeader.h"

#include <QStyleOptionHeader>

DBGridHeader::DBGridHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}

void DBGridHeader::setSectionColour(int logicalIndex, QColor colour)
{
    m_colours.insert(logicalIndex, colour);
    viewport()->update();
}

void DBGridHeader::initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const
{
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    const auto colour = m_colours.constFind(logicalIndex);
    if (colour != m_colours.cend())
        option->palette.setColor(QPalette::ButtonText, *colour);
}
