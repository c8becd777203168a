/*
 * Turns the filled search criteria into a parameterised SELECT. BuildSearchStatement() gathers
 * values and conditions in one pass, so both share one order, and SearchWhereClause() words the
 * conditions through callbacks, which lets the same conditions be phrased for different engines.
 */
#include "core/SearchStatement.h"

const std::array<SubscriberRecord::Column, SearchCriteria::Count> &SearchCriteria::columns()
{
    // Criteria are matched to columns by index alone: texts[2] is compared with Fio, so a change
    // of order here must be matched wherever texts is filled.
    static const std::array<SubscriberRecord::Column, Count> order{
        SubscriberRecord::Viddil, SubscriberRecord::Posada,  SubscriberRecord::Fio,
        SubscriberRecord::Email,  SubscriberRecord::Sitytel, SubscriberRecord::Intel,
        SubscriberRecord::Korkab,
    };
    return order;
}

QString SearchCriteria::columnNames()
{
    QStringList names;
    for (const SubscriberRecord::Column column : columns())
        names << SubscriberRecord::name(column);
    return names.join(QLatin1String(", "));
}

SearchStatement BuildSearchStatement(const SearchCriteria &criteria)
{
    SearchStatement result;
    for (int i = 0; i < SearchCriteria::Count; ++i) {
        const QString &text = criteria.texts[i];
        if (text.isEmpty())
            continue;
        result.values << text;
        result.conditions.push_back({SearchCriteria::columns()[i], text});
    }
    // With nothing filled the statement ends in "WHERE " and the engine refuses it; the
    // caller shows that refusal like any other failed search.
    result.text =
        QStringLiteral("SELECT * FROM %1 WHERE %2")
            .arg(SubscriberRecord::tableName(),
                 SearchWhereClause(
                     result.conditions, &SubscriberRecord::name,
                     [](int) { return QStringLiteral("?"); }, QLatin1StringView(" and ")));
    return result;
}

QString SearchWhereClause(const std::vector<SearchCondition> &conditions,
                          const std::function<QString(int column)> &column,
                          const std::function<QString(int parameter)> &marker,
                          QLatin1StringView conjunction, QLatin1StringView equals)
{
    QStringList where;
    // Markers number the conditions, not the criteria: with only texts[0] and texts[2] filled, Fio
    // is the second condition and gets marker(2). An empty list gives an empty string.
    for (std::size_t i = 0; i < conditions.size(); ++i)
        where << QStringLiteral("(%1 %2 %3)")
                     .arg(column(conditions[i].column), equals, marker(int(i) + 1));
    return where.join(conjunction);
}
