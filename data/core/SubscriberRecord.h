#pragma once

#include <QByteArray>
#include <QByteArrayView>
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
    // The eight values in table order, in UTF-8, as rows are written: a null view is a blank
    // value, an empty but not null one an empty text.
    using Utf8Row = std::array<QByteArrayView, ColumnCount>;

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

    // Texts in UTF-8 for writing, bytes holding what the views point at; a null QString gives a
    // blank value, an empty one an empty text.
    static Utf8Row utf8Row(const std::array<QString, ColumnCount> &texts,
                           std::array<QByteArray, ColumnCount> &bytes);

    std::array<QString, ColumnCount> values;
};
