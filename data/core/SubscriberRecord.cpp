/*
 * Keeps the subscriber table's layout in one static array and derives the rest from it: name,
 * width and title by position, position by name, the column list and the CREATE TABLE text. For
 * writing, utf8Row() turns a row's texts into views over buffers the caller supplies. Everything
 * goes by position, so the array must keep the order of the Column enumeration.
 */
#include "core/SubscriberRecord.h"

#include <QStringList>

const std::array<SubscriberColumn, SubscriberRecord::ColumnCount> &SubscriberRecord::columns()
{
    static const std::array<SubscriberColumn, ColumnCount> layout{{
        {"SITY", 20, u"Город"},
        {"VIDDIL", 70, u"Отдел"},
        {"POSADA", 70, u"Должность"},
        {"FIO", 30, u"ФИО"},
        {"SITYTEL", 15, u"Гор. тел."},
        {"INTEL", 5, u"Внутр. тел."},
        {"KORKAB", 25, u"Кабинет"},
        {"EMAIL", 30, u"E-mail"},
    }};
    return layout;
}

QString SubscriberRecord::name(int column)
{
    // at() throws std::out_of_range for a position outside 0 to 7, such as the -1 that indexOf()
    // gives for an unknown name.
    return QString::fromLatin1(columns().at(column).name);
}

int SubscriberRecord::width(int column)
{
    return columns().at(column).width;
}

QString SubscriberRecord::title(int column)
{
    return QString::fromUtf16(columns().at(column).title);
}

int SubscriberRecord::indexOf(QStringView name)
{
    for (int i = 0; i < ColumnCount; ++i) {
        if (name.compare(QLatin1String(columns()[i].name), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString SubscriberRecord::columnList()
{
    QStringList names;
    for (int i = 0; i < ColumnCount; ++i)
        names << name(i);
    return names.join(QLatin1String(", "));
}

QString SubscriberRecord::createTableStatement()
{
    QStringList defs;
    for (int i = 0; i < ColumnCount; ++i)
        defs << QStringLiteral("%1 VARCHAR(%2)").arg(name(i)).arg(width(i));
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(tableName(), defs.join(QLatin1String(", ")));
}

SubscriberRecord::Utf8Row SubscriberRecord::utf8Row(const std::array<QString, ColumnCount> &texts,
                                                    std::array<QByteArray, ColumnCount> &bytes)
{
    Utf8Row row;
    for (int c = 0; c < ColumnCount; ++c) {
        // A null text leaves row[c] the null view it was made with, and bytes[c] keeps what it
        // held.
        if (texts[c].isNull())
            continue;
        bytes[c] = texts[c].toUtf8();
        // An empty text must stay an empty text, not a blank value.
        row[c] = bytes[c].isEmpty() ? QByteArrayView("", 0) : QByteArrayView(bytes[c]);
    }
    return row;
}
