#pragma once

#include <QColor>
#include <QHash>
#include <QHeaderView>

// A grid's column titles, each in its column's colour.
class DBGridHeader final : public QHeaderView
{
    Q_OBJECT

public:
    explicit DBGridHeader(QWidget *parent);

    void setSectionColour(int logicalIndex, QColor colour);

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override;

private:
    QHash<int, QColor> m_colours;
};
