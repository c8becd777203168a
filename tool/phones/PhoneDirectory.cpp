/*
 * Turns the rows of a subscriber directory into sorted groups of entries that can be dialled. Rows
 * arrive in blocks through a callback while the storage is open for reading; a row becomes an
 * entry or is counted as left out, and entries gather under their department and city in the order
 * these are first met. Naming and sorting wait until the session is closed, since whether a city
 * belongs in a group's name depends on all the groups.
 */
#include "phones/PhoneDirectory.h"

#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "phones/PhoneText.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <utility>

namespace {

using C = SubscriberRecord::Column;

// A group while the rows are read: its department and city, as the key that sorts it.
struct Gathered
{
    QString department;
    QString city;
    std::vector<PhoneEntry> entries;
};

// An entry returned without numbers means that the row is to be left out; its name is then empty
// too, and read() tests the numbers alone.
PhoneEntry entryOf(const RowBlock &rows, int r, PhoneDirectory::Counts &counts)
{
    PhoneEntry entry;
    int dropped = 0;
    entry.numbers = PhoneText::dialStrings(rows.text(r, C::Intel), &dropped);
    // Taken before the city numbers are appended, so the first internalCount numbers are the
    // internal ones. Columns "101, 102" and "102; 555" give 101, 102, 555 with an internalCount of
    // 2.
    entry.internalCount = int(entry.numbers.size());
    for (const QString &number : PhoneText::dialStrings(rows.text(r, C::Sitytel), &dropped)) {
        if (!entry.numbers.contains(number))
            entry.numbers << number;
    }
    // Added before the early return, so that parts refused in a row without any usable number are
    // counted as well.
    counts.droppedNumbers += dropped;
    if (entry.numbers.isEmpty())
        return entry;
    const QString fullName = PhoneText::line(rows.text(r, C::Fio));
    if (!fullName.isEmpty()) {
        entry.name = fullName;
        // line() has left single spaces only, so "A B C" splits into "A" and "B C", and a single
        // word is a surname without given names.
        const qsizetype space = fullName.indexOf(QLatin1Char(' '));
        entry.lastName = space < 0 ? fullName : fullName.left(space);
        entry.givenNames = space < 0 ? QString() : fullName.mid(space + 1);
        return entry;
    }
    // The position is tried before the department; lastName and givenNames stay empty, which tells
    // a writer that this is no person's name.
    for (const C column : {C::Posada, C::Viddil}) {
        entry.name = PhoneText::line(rows.text(r, column));
        if (!entry.name.isEmpty())
            return entry;
    }
    entry.name = entry.numbers.first();
    return entry;
}

} // namespace

PhoneDirectory PhoneDirectory::read(const DirectoryLocation &directory,
                                    const SearchCriteria &criteria, const Progress &progress)
{
    SourceDirectory::check(directory);
    const QString &shown = directory.shortName();
    const std::vector<SearchCondition> conditions = BuildSearchStatement(criteria).conditions;
    // Tells a failed search from a failed read: with conditions set and no block received yet, the
    // message speaks of finding subscribers, otherwise of reading the directory.
    bool rowsCame = false;
    const auto failure = [&](const DataError &error) {
        return error.reworded(
            (conditions.empty() || rowsCame
                 ? QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                 : QStringLiteral("Не удалось найти абонентов в справочнике «%1»: %2"))
                .arg(shown, error.message()));
    };

    PhoneDirectory result;
    std::vector<Gathered> gathered;
    // Holds indexes into gathered, not pointers, because the vector moves its groups as it grows.
    QHash<std::pair<QString, QString>, size_t> byKey;
    qint64 total = 0;
    try {
        const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(directory);
        storage->session().open(StorageSession::Access::ReadOnly);
        constexpr int PageRows = 16384;
        storage->bulkLoad().readFound(
            conditions, PageRows,
            progress ? std::function<void(qint64)>([&total](qint64 rows) { total = rows; })
                     : std::function<void(qint64)>(),
            [&](const RowBlock &rows) {
                rowsCame = true;
                for (int r = 0; r < rows.rowCount(); ++r) {
                    ++result.m_counts.rows;
                    PhoneEntry entry = entryOf(rows, r, result.m_counts);
                    if (entry.numbers.isEmpty()) {
                        ++result.m_counts.withoutNumber;
                        continue;
                    }
                    // The key is made of cleaned texts, so departments that differ only in spacing
                    // share a group, while a difference in letter case still makes two.
                    std::pair<QString, QString> key(PhoneText::line(rows.text(r, C::Viddil)),
                                                    PhoneText::line(rows.text(r, C::Sity)));
                    auto found = byKey.constFind(key);
                    if (found == byKey.constEnd()) {
                        // The size before push_back is the index that the new group is about to
                        // get, so the two lines must keep this order.
                        found = byKey.insert(key, gathered.size());
                        gathered.push_back({key.first, key.second, {}});
                    }
                    gathered[*found].entries.push_back(std::move(entry));
                    ++result.m_counts.entries;
                }
                // Reported once a block, not once a row; total stays 0 until the storage has given
                // it.
                if (progress)
                    progress(result.m_counts.rows, total);
            });
        storage->session().close();
    } catch (const DataError &error) {
        throw failure(error);
    }

    // A department's name tells groups apart; the city only where the name is in several.
    QHash<QString, int> cities;
    // Each pair of department and city occurs once in gathered, so this counts a department's
    // cities, with an empty city as one of them.
    for (const Gathered &group : gathered)
        ++cities[group.department];

    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    // Digits compare as numbers: "Отдел 2" comes before "Отдел 10".
    collator.setNumericMode(true);
    const auto before = [&collator](const QString &a, const QString &b) -> int {
        // An empty text goes after any other; two empty ones reach the collator and are equal.
        if (a.isEmpty() != b.isEmpty())
            return a.isEmpty() ? 1 : -1;
        return collator.compare(a, b);
    };
    std::sort(gathered.begin(), gathered.end(), [&before](const Gathered &a, const Gathered &b) {
        if (const int department = before(a.department, b.department); department != 0)
            return department < 0;
        if (const int city = before(a.city, b.city); city != 0)
            return city < 0;
        // Texts the collator finds equal ("Отдел" and "отдел") stay apart in a fixed order.
        return std::pair(a.department, a.city) < std::pair(b.department, b.city);
    });

    result.m_groups.reserve(gathered.size());
    for (Gathered &group : gathered) {
        QString name = group.department.isEmpty() ? noDepartment() : group.department;
        // A group without a city keeps the bare name even when its department is in several
        // cities.
        if (cities.value(group.department) > 1 && !group.city.isEmpty())
            name += QStringLiteral(" (%1)").arg(group.city);
        // Sort keys: one collation of each name rather than one per comparison.
        std::vector<QCollatorSortKey> keys;
        keys.reserve(group.entries.size());
        for (const PhoneEntry &entry : group.entries)
            keys.push_back(collator.sortKey(entry.name));
        std::vector<size_t> order(group.entries.size());
        std::iota(order.begin(), order.end(), size_t(0));
        // Sorts indexes, so that keys and entries stay aligned; being stable, it keeps subscribers
        // of the same name in the order they were read.
        std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
            return keys[a].compare(keys[b]) < 0;
        });
        PhoneGroup sorted{name, {}};
        sorted.entries.reserve(order.size());
        // Each index occurs once in order, so no entry is moved from twice.
        for (const size_t i : order)
            sorted.entries.push_back(std::move(group.entries[i]));
        result.m_groups.push_back(std::move(sorted));
    }
    return result;
}
