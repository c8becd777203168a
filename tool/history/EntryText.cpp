/*
 * Turns history entries into Russian text and tests them against a search. line() sets the number,
 * the local time and who made the change before what(), then adds the row's values for an insert
 * or a delete and before/after pairs for an update, through values() and changes(). Both pass
 * their values through shown(), so a blank looks the same everywhere. mentions() searches the
 * entry's own fields, not the finished line.
 */
#include "history/EntryText.h"

#include "core/SubscriberRecord.h"

#include <QStringList>

namespace EntryText {

namespace {

// Null is the blank; an empty string that is not null shows as «».
QString shown(const QString &value)
{
    return value.isNull() ? QStringLiteral("(пусто)") : QStringLiteral("«%1»").arg(value);
}

QString values(const RowValues &row)
{
    QStringList parts;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (!row[c].isNull())
            parts << SubscriberRecord::title(c) + QLatin1Char(' ') + shown(row[c]);
    }
    return parts.isEmpty() ? QStringLiteral("все поля пусты") : parts.join(QLatin1String("; "));
}

QString changes(const StorageHistory::Entry &entry)
{
    QStringList parts;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        const QString &was = entry.before[c];
        const QString &now = entry.after[c];
        // QString's != takes null and empty as equal, so isNull() is compared too: a blank that
        // became an empty string gives "(пусто) → «»".
        if (was.isNull() != now.isNull() || was != now)
            parts << QStringLiteral("%1 %2 → %3")
                         .arg(SubscriberRecord::title(c), shown(was), shown(now));
    }
    return parts.join(QLatin1String("; "));
}

} // namespace

QString what(const StorageHistory::Entry &entry)
{
    using Kind = StorageHistory::Kind;
    // No default label, so a compiler that checks switches over enums can point out a kind added
    // later.
    switch (entry.kind) {
    case Kind::Insert:
        return QStringLiteral("добавление строки %1").arg(entry.row);
    case Kind::Update:
        return QStringLiteral("изменение строки %1").arg(entry.row);
    case Kind::Delete:
        return QStringLiteral("удаление строки %1").arg(entry.row);
    case Kind::Truncate:
        return QStringLiteral("очистка всей таблицы (TRUNCATE)");
    case Kind::Start:
        return QStringLiteral("начало истории");
    case Kind::Pruned:
        return QStringLiteral("более старые записи удалены (prune-history)");
    case Kind::Restored:
        return QStringLiteral("справочник записан целиком (restore, copy): история — из копии");
    case Kind::Empty:
        break;
    }
    return QStringLiteral("запрос, не изменивший ни одной строки");
}

QString line(const StorageHistory::Entry &entry)
{
    using Kind = StorageHistory::Kind;
    // history() neither prints nor counts an entry whose line is empty.
    if (entry.kind == Kind::Empty)
        return {};
    QString text = QStringLiteral("№ %1  %2")
                       .arg(entry.number)
                       .arg(entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!entry.account.isEmpty() || !entry.application.isEmpty())
        text += QStringLiteral("  %1, %2").arg(
            entry.account, entry.application.isEmpty() ? QStringLiteral("—") : entry.application);
    text += QStringLiteral("  ") + what(entry);
    switch (entry.kind) {
    case Kind::Insert:
        return text + QStringLiteral(": ") + values(entry.after);
    case Kind::Delete:
        return text + QStringLiteral(": ") + values(entry.before);
    case Kind::Update:
        return text + QStringLiteral(": ") + changes(entry);
    default:
        return text;
    }
}

// Column titles and the "(пусто)" mark cannot be found, being part of the shown text only. An
// empty text is found in every value, so the caller skips this test when it has nothing to search
// for.
bool mentions(const StorageHistory::Entry &entry, const QString &text)
{
    const auto has = [&text](const QString &value) {
        return value.contains(text, Qt::CaseInsensitive);
    };
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        if (has(entry.before[c]) || has(entry.after[c]))
            return true;
    }
    return has(entry.account) || has(entry.application);
}

} // namespace EntryText
