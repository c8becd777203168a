/*
 * Turns COLUMN=TEXT values into the texts of the search criteria, stopping at the first wrong one;
 * slots filled before it stay filled.
 */
#include "common/SearchOption.h"

#include "core/SubscriberRecord.h"

#include <algorithm>

namespace SearchOption {

QString read(const QStringList &values, SearchCriteria &criteria)
{
    for (const QString &criterion : values) {
        // Only the first equals sign splits, so "X=a=b" gives column X and text "a=b". With no
        // sign, or one at the very start, the column is -1 and the value is refused.
        const qsizetype equals = criterion.indexOf(QLatin1Char('='));
        const int column = equals > 0 ? SubscriberRecord::indexOf(criterion.left(equals)) : -1;
        const auto at =
            std::find(SearchCriteria::columns().begin(), SearchCriteria::columns().end(), column);
        if (column < 0 || at == SearchCriteria::columns().end())
            return QStringLiteral("критерий поиска пишется как СТОЛБЕЦ=ТЕКСТ, где СТОЛБЕЦ — один "
                                  "из %1, а не «%2»")
                .arg(SearchCriteria::columnNames(), criterion);
        const QString text = criterion.mid(equals + 1);
        QString &slot = criteria.texts[size_t(at - SearchCriteria::columns().begin())];
        if (text.isEmpty())
            return QStringLiteral("у критерия %1 нет текста").arg(SubscriberRecord::name(column));
        // An empty text is refused above, so a slot that is not empty has already been given.
        if (!slot.isEmpty())
            return QStringLiteral("критерий %1 указан дважды").arg(SubscriberRecord::name(column));
        slot = text;
    }
    return {};
}

} // namespace SearchOption
