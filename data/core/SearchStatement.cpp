#include "core/SearchStatement.h"

const std::array<SubscriberRecord::Column, SearchCriteria::Count> &SearchCriteria::columns()
{
    static const std::array<SubscriberRecord::Column, Count> order{
        SubscriberRecord::Viddil, SubscriberRecord::Posada,  SubscriberRecord::Fio,
        SubscriberRecord::Email,  SubscriberRecord::Sitytel, SubscriberRecord::Intel,
        SubscriberRecord::Korkab,
    };
    return order;
}

SearchStatement BuildSearchStatement(const SearchCriteria &criteria)
{
    SearchStatement result;
    result.text = QStringLiteral("SELECT * FROM %1 WHERE ").arg(SubscriberRecord::tableName());
    bool first = true;
    for (int i = 0; i < SearchCriteria::Count; ++i) {
        const QString &text = criteria.texts[i];
        if (text.isEmpty())
            continue;
        if (!first)
            result.text += QLatin1String(" and ");
        first = false;
        result.text +=
            QStringLiteral("(%1 = ?)").arg(SubscriberRecord::name(SearchCriteria::columns()[i]));
        result.values << text;
        result.conditions.push_back({SearchCriteria::columns()[i], text});
    }
    // With nothing filled the statement ends in "WHERE " and the engine refuses it; the
    // caller shows that refusal like any other failed search.
    return result;
}
