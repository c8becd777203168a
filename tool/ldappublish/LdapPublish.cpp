/*
 * Reads the whole directory into memory as wanted entries, then the publish's entries from the
 * server, pairs the two lists and sends only the differences. The order of the stages matters:
 * both sides are read and paired before the first write, so a failure in reading leaves the server
 * as it was. Pairing links the lists by index into the present entries, which is why that list
 * must not grow or be reordered afterwards. What stays unpaired settles the rest: such an entry is
 * deleted, and such a row is added under a new number.
 */
#include "ldappublish/LdapPublish.h"

#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "directory/StorageFactory.h"
#include "ldap/LdapConnection.h"
#include "ldappublish/LdapWrites.h"
#include "ldappublish/PersonEntry.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

#include <QHash>
#include <QList>

#include <ldap.h>

#include <memory>
#include <vector>

namespace {

// The mark of the publish's own entries: uid=kelvo-N, N decimal.
const QByteArray UidPrefix = "kelvo-";
// Left-out values named one by one before the rest are only counted.
constexpr int NamedLeftOuts = 20;

// One row of the directory as the entry it should become. If paired is still -1 after the last
// pass, the row gets a new entry.
struct Wanted
{
    PersonEntry::Values values;
    int paired = -1; // the entry it keeps, by its place among those read
};

// One entry of an earlier publish, as the server returned it. If paired is still false after the
// last pass, no row wants it and it is deleted.
struct Present
{
    // Changes and deletions are addressed to this DN as the server spelled it, not to one rebuilt
    // from the number.
    QByteArray dn;
    qint64 number = 0;
    PersonEntry::Values values;
    quint64 several = 0; // bit i: more than one value of attribute i
    bool paired = false;
};

// Every value with its presence, so that two entries have one key only when equal throughout.
QByteArray wholeKey(const PersonEntry::Values &values)
{
    // The length before each value keeps neighbours from running together: "ab" and "c" give 2:ab
    // and 1:c, while "a" and "bc" give 1:a and 2:bc. A null value is a lone zero byte, so it
    // differs from an empty one, which is a one byte and 0:.
    QByteArray key;
    for (const QByteArray &value : values) {
        if (value.isNull()) {
            key += '\0';
            continue;
        }
        key += '\1';
        key += QByteArray::number(value.size());
        key += ':';
        key += value;
    }
    return key;
}

// Tells namesakes apart by their address. Without an address the key is null, which leaves the row
// to the pass by name alone; the zero byte marks where the name ends.
QByteArray nameAndMailKey(const PersonEntry::Values &values)
{
    const QByteArray &mail = values[PersonEntry::Mail];
    if (mail.isNull())
        return {};
    return values[PersonEntry::Cn] + '\0' + mail;
}

// Finds the entry again when the e-mail has changed or was never there.
QByteArray nameKey(const PersonEntry::Values &values)
{
    return values[PersonEntry::Cn];
}

// Finds the entry of a renamed subscriber whose e-mail stayed the same.
QByteArray mailKey(const PersonEntry::Values &values)
{
    return values[PersonEntry::Mail];
}

// Pairs each row not yet paired with an entry not yet paired that has the same key (rows and
// entries without one take no part).
void pairBy(std::vector<Wanted> &wanted, std::vector<Present> &present,
            QByteArray (*key)(const PersonEntry::Values &), bool exactOnly)
{
    // Free entries by key, each key with a list because namesakes share one. The rows are then
    // matched in one walk, without comparing each row with each entry.
    QHash<QByteArray, QList<int>> free;
    for (int i = 0; i < int(present.size()); ++i) {
        const Present &entry = present[std::size_t(i)];
        // An entry with several values in an attribute is not equal to a row even when the values
        // read match, so the exact pass leaves it to the later ones.
        if (entry.paired || (exactOnly && entry.several != 0))
            continue;
        const QByteArray k = key(entry.values);
        if (!k.isNull())
            free[k].append(i);
    }
    if (free.isEmpty())
        return;
    for (Wanted &row : wanted) {
        if (row.paired >= 0)
            continue;
        const QByteArray k = key(row.values);
        if (k.isNull())
            continue;
        const auto found = free.find(k);
        // The list is empty once earlier rows have taken its entries: with three rows and two
        // entries of one key, the third row stays unpaired for the next pass.
        if (found == free.end() || found->isEmpty())
            continue;
        // Taking the entry off the list and marking it keep the pairing one to one, in this pass
        // and in those after it.
        row.paired = found->takeLast();
        present[std::size_t(row.paired)].paired = true;
    }
}

// The attributes of entry that must change to hold row's values.
std::vector<LdapWrites::Attribute> differences(const PersonEntry::Values &row,
                                               const Present &entry)
{
    // For a row with a new phone and no room, against an entry with an old phone and a room, this
    // gets two items: the phone with its new value, and the room with no values, which removes it.
    std::vector<LdapWrites::Attribute> changes;
    for (int i = 0; i < PersonEntry::AttributeCount; ++i) {
        const QByteArray &want = row[std::size_t(i)];
        const QByteArray &have = entry.values[std::size_t(i)];
        // Several values are replaced by the wanted one even if the value read already equals it,
        // since the others must go.
        const bool several = (entry.several >> i) & 1u;
        if (want.isNull()) {
            if (!have.isNull())
                changes.push_back({PersonEntry::names()[std::size_t(i)], {}});
        } else if (have.isNull() || have != want || several) {
            changes.push_back({PersonEntry::names()[std::size_t(i)], {want}});
        }
    }
    return changes;
}

// Gives the reason with %1 still open for the value. Columns other than the two phones get the
// e-mail sentence, so another checked column would need a case of its own.
QString columnWords(int column)
{
    switch (column) {
    case SubscriberRecord::Sitytel:
        return QStringLiteral("городской телефон (SITYTEL) «%1» не годится для telephoneNumber: "
                              "номер телефона в LDAP — только латинские буквы, цифры, пробел и "
                              "' ( ) + , - . / : = ?");
    case SubscriberRecord::Intel:
        return QStringLiteral("внутренний телефон (INTEL) «%1» не годится для pager: номер "
                              "телефона в LDAP — только латинские буквы, цифры, пробел и "
                              "' ( ) + , - . / : = ?");
    default:
        return QStringLiteral("e-mail (EMAIL) «%1» не годится для mail: адрес в LDAP — только "
                              "латиница (ASCII)");
    }
}

// The directory's rows as the entries they make, in the table's order, from one state of it.
std::vector<Wanted> readDirectory(const DirectoryLocation &from, LdapPublish::Result &result,
                                  const std::function<void(const QString &)> &say)
{
    // The check and the creation of the storage stand outside the try, so their errors keep their
    // own words; those from opening and reading are reworded below.
    SourceDirectory::check(from);
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(from);
    std::vector<Wanted> wanted;
    try {
        storage->session().open(StorageSession::Access::ReadOnly);
        PersonEntry::Row row;
        QList<int> leftOut;
        storage->bulkLoad().readFound({}, 4096, {}, [&](const RowBlock &rows) {
            for (int r = 0; r < rows.rowCount(); ++r) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                    row[std::size_t(c)] = rows.text(r, c);
                Wanted entry;
                // The list is shared by all rows, so it is emptied here to keep a column of an
                // earlier row from being reported for this one.
                leftOut.clear();
                if (!PersonEntry::fromRow(row, entry.values, &leftOut)) {
                    ++result.skippedRows;
                    continue;
                }
                for (const int column : leftOut) {
                    // The counter is compared before it grows, so counts 0 to 19 are named; with
                    // 23 in all, the closing line reports 3 more. The outer arg fills both places
                    // at once, so a percent sign in a name is not taken for a place to fill.
                    if (result.leftOutValues++ < NamedLeftOuts)
                        say(QStringLiteral("Абонент «%1»: %2; это значение не опубликовано.")
                                .arg(PersonEntry::shownName(entry.values),
                                     columnWords(column).arg(row[std::size_t(column)])));
                }
                wanted.push_back(std::move(entry));
            }
        });
        storage->session().close();
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                                 .arg(from.shortName(), error.message()));
    }
    if (result.leftOutValues > NamedLeftOuts)
        say(QStringLiteral("…и ещё таких значений: %1.")
                .arg(result.leftOutValues - NamedLeftOuts));
    return wanted;
}

// The publish's own entries under the branch; false when the branch is not there.
bool readEntries(LdapConnection &connection, const LdapPublish::Options &options,
                 std::vector<Present> &present)
{
    // uid goes first, which shifts the rest by one: attribute i of PersonEntry is value i + 1 of
    // an entry read.
    QByteArrayList attributes{"uid"};
    for (const QByteArray &name : PersonEntry::names())
        attributes << name;
    const QString filter = QStringLiteral("(&(objectClass=inetOrgPerson)(uid=%1*))")
                               .arg(QString::fromLatin1(UidPrefix));
    try {
        connection.search(
            options.base, filter, attributes, options.pageSize,
            [&](const std::vector<LdapEntry> &page) {
                for (const LdapEntry &entry : page) {
                    const QByteArray *uid = entry.value(0);
                    // Servers compare uid without regard to case, so the filter can also let
                    // KELVO-5 through; here the prefix must match exactly.
                    if (!uid || !uid->startsWith(UidPrefix))
                        continue;
                    bool number = false;
                    Present kept;
                    // kelvo-12 gives 12; kelvo- and kelvo-12a fail to convert and kelvo--3 is
                    // negative, so the test below drops them.
                    kept.number = uid->mid(UidPrefix.size()).toLongLong(&number);
                    // Named by the uid, as the publish names its entries: another entry that
                    // only carries such a uid is someone else's.
                    const QByteArray rdn = "uid=" + *uid + ',';
                    // The comma that ends rdn makes the match whole: "uid=kelvo-1," does not match
                    // a DN that begins "uid=kelvo-12,". A DN shorter than rdn is compared at its
                    // own length and so differs.
                    if (!number || kept.number < 0 ||
                        qstrnicmp(entry.dn.constData(), qMin(entry.dn.size(), rdn.size()),
                                  rdn.constData(), rdn.size()) != 0)
                        continue;
                    kept.dn = entry.dn;
                    for (int i = 0; i < PersonEntry::AttributeCount; ++i) {
                        const QByteArray *value = entry.value(i + 1);
                        kept.values[std::size_t(i)] = value ? *value : QByteArray();
                    }
                    // Drops the bit of uid, so that bit 0 belongs to the first of PersonEntry's
                    // names, as differences expects.
                    kept.several = entry.several >> 1;
                    present.push_back(std::move(kept));
                }
            },
            LdapConnection::Scope::Children);
    } catch (const DataError &error) {
        // A missing branch is no failure: run makes it before adding entries. Other errors go on
        // to the caller.
        if (error.engineCode() == LDAP_NO_SUCH_OBJECT)
            return false;
        throw;
    }
    return true;
}

} // namespace

// The counts grow when a request is sent, not when it is answered. A returned Result still holds
// true, because a refusal throws, at the latest in finish, and then no Result comes back. An entry
// that someone else deleted meanwhile counts as removed too.
LdapPublish::Result LdapPublish::run(Options &options,
                                     const std::function<void(const QString &)> &say, bool *wrote)
{
    Result result;
    if (wrote)
        *wrote = false;
    std::vector<Wanted> wanted = readDirectory(options.from, result, say);

    LdapConnection connection(options.url);
    // StartTLS has to come before the bind, or the password would go out ahead of the encryption
    // that was asked for.
    if (options.startTls)
        connection.startTls();
    connection.bind(options.bindDn, options.password);
    std::vector<Present> present;
    const bool branchThere = readEntries(connection, options, present);

    // The test looks at wanted, not at the table, so a directory whose rows were all skipped is
    // stopped as well. Without it, naming a blank file by mistake would leave every entry unpaired
    // and delete them all.
    if (wanted.empty() && !present.empty() && !options.allowEmpty)
        throw DataError(QStringLiteral("В справочнике «%1» нет ни одного абонента, а в «%2» "
                                       "на сервере LDAP «%3» записей, сделанных публикацией: %4. "
                                       "Удалить их все можно только с ключом --allow-empty")
                            .arg(options.from.shortName(), options.base, options.url,
                                 QString::number(present.size())));

    // Equal entries first, so that a change anywhere else never moves them.
    pairBy(wanted, present, wholeKey, true);
    // Each pass sees only what the earlier ones left free, from the closest likeness to the
    // loosest. Were the pass by name to come first, two namesakes could get each other's entries
    // and both would be rewritten.
    pairBy(wanted, present, nameAndMailKey, false);
    pairBy(wanted, present, nameKey, false);
    pairBy(wanted, present, mailKey, false);

    LdapWrites writes(connection);
    // Called before the request is made, because a throw from the sending itself must already find
    // the flag set.
    const auto writing = [&] {
        if (wrote)
            *wrote = true;
    };
    if (!branchThere) {
        writing();
        writes.addUnit(options.base);
        result.madeBranch = true;
    }
    // One past the highest number seen, paired or not: with kelvo-3 and kelvo-7 present the first
    // new entry is kelvo-8, even if kelvo-7 is being deleted. Deletions may still be unanswered
    // when the additions go out, so a reused number could collide with its old entry.
    qint64 next = 0;
    for (const Present &entry : present) {
        next = std::max(next, entry.number + 1);
        if (entry.paired)
            continue;
        writing();
        writes.remove(entry.dn, PersonEntry::shownName(entry.values));
        ++result.removed;
    }
    const QByteArray base = options.base.toUtf8();
    for (const Wanted &row : wanted) {
        if (row.paired >= 0) {
            const std::vector<LdapWrites::Attribute> changes =
                differences(row.values, present[std::size_t(row.paired)]);
            if (changes.empty()) {
                ++result.unchanged;
                continue;
            }
            writing();
            writes.replace(present[std::size_t(row.paired)].dn, changes,
                           PersonEntry::shownName(row.values));
            ++result.changed;
            continue;
        }
        const QByteArray uid = UidPrefix + QByteArray::number(next++);
        std::vector<LdapWrites::Attribute> attributes{{"objectClass", PersonEntry::objectClasses()},
                                                      {"uid", {uid}}};
        // Null values are passed over, as an LDAP entry cannot hold an attribute without a value.
        for (int i = 0; i < PersonEntry::AttributeCount; ++i) {
            if (!row.values[std::size_t(i)].isNull())
                attributes.push_back({PersonEntry::names()[std::size_t(i)],
                                      {row.values[std::size_t(i)]}});
        }
        writing();
        // The uid consists of letters, a hyphen and digits, so it needs no escaping inside the DN.
        writes.add("uid=" + uid + ',' + base, attributes, PersonEntry::shownName(row.values));
        ++result.added;
    }
    // Requests may still be unanswered here, and their refusals would go unnoticed without this
    // wait.
    writes.finish();
    return result;
}
