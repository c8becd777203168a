/*
 * Stacks widgets by alignment inside the parent's rectangle. Entries are kept in the order added,
 * and setGeometry goes through them three times, shrinking one free rectangle as it places the top
 * and bottom ones, so that the Client pass gets the remainder. Adding or taking an item
 * invalidates the layout so that it is worked out again.
 */
#include "widgets/AlignLayout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>

AlignLayout::AlignLayout(QWidget *parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    setSizeConstraint(QLayout::SetNoConstraint);
}

AlignLayout::~AlignLayout()
{
    // QLayout leaves its items to the subclass. Deleting a QWidgetItem does not delete its widget,
    // which belongs to the parent widget.
    for (const Entry &entry : std::as_const(m_items))
        delete entry.item;
}

void AlignLayout::addWidget(QWidget *widget, Align side, int extent)
{
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), side, extent});
    invalidate();
}

void AlignLayout::addItem(QLayoutItem *item)
{
    // Items that come in through the general QLayout interface carry no side or height, so they
    // are treated as filling.
    m_items.append({item, Align::Client, 0});
    invalidate();
}

QLayoutItem *AlignLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *AlignLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // The item leaves the list here, and the caller becomes its owner.
    QLayoutItem *item = m_items.takeAt(index).item;
    invalidate();
    return item;
}

QSize AlignLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const Entry &entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        const QSize hint = entry.item->sizeHint();
        // Items lie one above another, so the widest sets the width while the heights add up.
        width = std::max(width, hint.width());
        height += entry.align == Align::Client ? hint.height() : entry.extent;
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void AlignLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    QRect free = rect.marginsRemoved(contentsMargins());
    // All top-aligned controls first, then the bottom-aligned ones, then the one that fills.
    for (const Entry &entry : std::as_const(m_items)) {
        if (entry.align != Align::Top || entry.item->isEmpty())
            continue;
        entry.item->setGeometry(QRect(free.left(), free.top(), free.width(), entry.extent));
        free.setTop(free.top() + entry.extent);
    }
    for (const Entry &entry : std::as_const(m_items)) {
        if (entry.align != Align::Bottom || entry.item->isEmpty())
            continue;
        // QRect's bottom is the last row inside it, hence the + 1. With bottom at 99 and an extent
        // of 20 the item starts at 80, and the next one ends at 79.
        entry.item->setGeometry(
            QRect(free.left(), free.bottom() + 1 - entry.extent, free.width(), entry.extent));
        free.setBottom(free.bottom() - entry.extent);
    }
    for (const Entry &entry : std::as_const(m_items)) {
        if (entry.align != Align::Client || entry.item->isEmpty())
            continue;
        // When the stacked items need more than the window's height, the free height turns
        // negative and is clamped to zero.
        entry.item->setGeometry(
            QRect(free.left(), free.top(), free.width(), std::max(free.height(), 0)));
    }
}
