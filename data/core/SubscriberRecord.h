#pragma once

#include <QString>
#include <QStringView>

#include <array>

// The record layout of the subscriber table: the one place that names each column, its width
// in characters and its title in the grids.
struct SubscriberColumn
{
    const char *name = nullptr;
    int width = 0;
    const char16_t *title = nullptr;
};

class SubscriberRecord final
{
public:
    static constexpr int ColumnCount = 8;

    // Column positions in table order.
    enum Column
    {
        Sity,
        Viddil,
        Posada,
        Fio,
        Sitytel,
        Intel,
        Korkab,
        Email
    };

    static const std::array<SubscriberColumn, ColumnCount> &columns();
    static QString name(int column);
    static int width(int column);
    static QString title(int column);
    // Position of the column with this name (letter case ignored, as SQL does), or -1.
    static int indexOf(QStringView name);
    // "SITY, VIDDIL, ..." for selection statements.
    static QString columnList();

    static QString tableName() { return QStringLiteral("RedEzo"); }
    static QString fileName() { return QStringLiteral("Redezo.db"); }
    // The statement that makes the table, with each column declared with its width.
    static QString createTableStatement();

    std::array<QString, ColumnCount> values;
};
