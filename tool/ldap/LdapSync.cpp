#include "ldap/LdapSync.h"

#include "core/DataError.h"
#include "core/PrintableText.h"
#include "directory/DirectoryOpening.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "ldap/LdapConnection.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"
#include "storage/StorageSync.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <utility>

namespace {

using R = SubscriberRecord;

// A row as the dry run's lines name it: the full name, or the first value it has.
QString who(const RowValues &values)
{
    for (const int c : {int(R::Fio), int(R::Email), int(R::Posada), int(R::Viddil)}) {
        if (!values[std::size_t(c)].isEmpty())
            return QStringLiteral("«%1»").arg(values[std::size_t(c)]);
    }
    return QStringLiteral("(без ФИО)");
}

bool same(const QString &a, const QString &b)
{
    // A blank column and an attribute the entry lacks are the same; so are a blank and an
    // empty text, which no LDAP value can be.
    return (a.isEmpty() && b.isEmpty()) || a == b;
}

// The storage opened for the sync's transaction, made where nothing is there yet, or none for
// a dry run on a directory that does not exist (every entry is then one to add).
std::unique_ptr<DirectoryStorage> openTarget(const DirectoryLocation &where, bool dryRun,
                                             bool &made)
{
    std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(where);
    const auto opened = DirectoryOpening::openToAppend(
        *storage, where, StorageBulkLoad::IfMadeMeanwhile::Refuse,
        dryRun ? DirectoryOpening::IfMissing::Leave : DirectoryOpening::IfMissing::Make);
    if (opened == DirectoryOpening::Outcome::NotThere)
        return nullptr;
    made = opened == DirectoryOpening::Outcome::Made;
    storage->sync().beginSync();
    return storage;
}

// How an entry's identity attribute is written, for the messages.
QString identityName(LdapMapping::Schema schema)
{
    return schema == LdapMapping::Schema::ActiveDirectory ? QStringLiteral("objectGUID")
                                                          : QStringLiteral("entryUUID");
}

// «a» и «b», or «a», «b» и «c».
QString namesOf(const QList<QByteArray> &dns)
{
    QStringList names;
    for (const QByteArray &dn : dns)
        names << QStringLiteral("«%1»").arg(QString::fromUtf8(dn));
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QLatin1String(", ")) + QStringLiteral(" и ") + last;
}

// What a pass keeps of each key it read: two hashes of it under two seeds of this run, a few
// dozen bytes an entry however long the key, so that memory stays small at a hundred thousand
// entries. Two keys with one digest would take some 2^64 keys to be likely; and a seed of its
// own each run, unless QT_HASH_SEED sets one, keeps even that from coming back.
struct KeyDigest
{
    size_t first = 0;
    size_t second = 0;
    bool operator==(const KeyDigest &) const = default;
};

size_t qHash(const KeyDigest &digest, size_t seed = 0)
{
    return qHashMulti(seed, digest.first, digest.second);
}

KeyDigest digestOf(const QString &key)
{
    static const size_t firstSeed = QHashSeed::globalSeed();
    static const size_t secondSeed = firstSeed ^ size_t(0x9e3779b97f4a7c15ULL);
    return {qHash(key, firstSeed), qHash(key, secondSeed)};
}

// One reading of the server into the directory, as one transaction of its own.
struct Pass
{
    LdapSync::Result result;
    // The keys that this pass found on more than one entry.
    QSet<QString> shared;
    // What the pass wrote or listed may be wrong, and was rolled back: another pass, knowing
    // shared from the start, is to be made.
    bool again = false;
};

// A pass that leaves alone the row of each key in shared from the start, and of each key that
// two entries of one page have: none of their entries is applied. An entry whose key an entry
// of an earlier page had, not known as shared, means that the earlier one was applied: the
// pass writes nothing more, reads the rest only for the keys that entries share, and asks to
// be made again. Its lines are said only when the pass is the one that counts, so a pass made
// again says nothing.
Pass syncPass(LdapConnection &server, const LdapMapping &mapping, const QString &filter,
              const LdapSync::Options &options, const QSet<QString> &shared,
              const std::function<void(const QString &)> &sayNow)
{
    Pass pass;
    LdapSync::Result &result = pass.result;
    result.schema = mapping.schema();
    const QString identity = identityName(mapping.schema());
    QStringList held; // lines, until the answer is read whole
    bool holding = true;
    const auto say = [&](const QString &line) {
        if (holding)
            held << line;
        else
            sayNow(line);
    };

    const QString shown = options.into.inSentence();
    std::unique_ptr<DirectoryStorage> storage;
    try {
        storage = openTarget(options.into, options.dryRun, result.madeDirectory);
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(shown, error);
    }
    const auto writing = [&](const auto &work) {
        try {
            return work();
        } catch (const DataError &error) {
            throw WriteFailure::ofDirectory(shown, error);
        }
    };

    QSet<KeyDigest> seen; // every key read so far: a key may turn up again on any page
    // The names of the entries of each key held back, and those keys in the order found.
    QHash<QString, QList<QByteArray>> sharers;
    QStringList sharedInOrder;
    server.search(
        options.base, filter, mapping.requested(), options.pageSize,
        [&](const std::vector<LdapEntry> &page) {
            QStringList keys;
            std::vector<const LdapEntry *> firsts;
            QSet<QString> inPage;
            QHash<QString, QList<QByteArray>> againInPage; // the names of a key's further entries
            keys.reserve(qsizetype(page.size()));
            firsts.reserve(page.size());
            inPage.reserve(qsizetype(page.size()));
            for (const LdapEntry &entry : page) {
                const QString key = mapping.identity(entry);
                if (key.isEmpty()) {
                    ++result.withoutIdentity;
                    if (options.dryRun)
                        say(QStringLiteral("пропущена запись без %1: «%2»")
                                .arg(identity, QString::fromUtf8(entry.dn)));
                    continue;
                }
                const qsizetype before = inPage.size();
                inPage.insert(key);
                if (inPage.size() == before) {
                    againInPage[key] << entry.dn;
                    continue;
                }
                keys << key;
                firsts.push_back(&entry);
            }
            // Which keys are held back, before any entry of the page is compared.
            std::vector<bool> heldBack(firsts.size(), false);
            for (qsizetype i = 0; i < keys.size(); ++i) {
                const QString &key = keys[i];
                const KeyDigest digest = digestOf(key);
                const bool earlier = seen.contains(digest);
                if (!earlier)
                    seen.insert(digest);
                const auto others = againInPage.constFind(key);
                const bool twiceHere = others != againInPage.cend();
                if (shared.contains(key) || twiceHere || (earlier && sharers.contains(key))) {
                    QList<QByteArray> &names = sharers[key];
                    if (names.isEmpty())
                        sharedInOrder << key;
                    names << firsts[std::size_t(i)]->dn;
                    if (twiceHere)
                        names << *others;
                    heldBack[std::size_t(i)] = true;
                } else if (earlier) {
                    pass.again = true;
                    pass.shared.insert(key);
                }
            }
            if (pass.again)
                return; // nothing more is written: it all goes back
            // The page's new rows, made together after it is read.
            QStringList newKeys;
            std::vector<RowValues> newRows;
            // In the order of keys: each entry's row, if it has one, is the next one found. A key
            // held back is looked up all the same: its row counts as seen, so it is not removed.
            std::vector<StorageSync::SyncedRow> known;
            if (storage)
                known = writing([&] { return storage->sync().findSynced(keys); });
            std::size_t next = 0;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                const QString &key = keys[i];
                const LdapEntry *entry = firsts[std::size_t(i)];
                const StorageSync::SyncedRow *found = nullptr;
                if (next < known.size() && known[next].key == key)
                    found = &known[next++];
                if (found)
                    ++result.owned;
                if (heldBack[std::size_t(i)])
                    continue;
                const bool byHand = found && found->byHand;
                QList<LdapMapping::TooLong> tooLong;
                RowValues values = mapping.values(
                    *entry, [&](const LdapMapping::TooLong &value) { tooLong << value; });
                // A value left out keeps what the row holds; a new row has the column blank.
                for (const LdapMapping::TooLong &value : std::as_const(tooLong))
                    values[std::size_t(value.column)] =
                        found ? found->values[std::size_t(value.column)] : QString();
                for (const LdapMapping::TooLong &value : std::as_const(tooLong)) {
                    ++result.tooLong;
                    say(QStringLiteral("длинное значение: %1 («%2»), %3 — %4 знаков, а в столбце "
                                       "помещается %5: «%6»; %7")
                            .arg(who(found ? found->values : values), QString::fromUtf8(entry->dn),
                                 R::name(value.column), QString::number(value.length),
                                 QString::number(R::width(value.column)),
                                 PrintableText::excerpt(value.value),
                                 found ? QStringLiteral("в строке оставлено прежнее значение")
                                       : QStringLiteral("поле оставлено пустым")));
                }
                if (byHand && !LdapSync::samePerson(found->values, values)) {
                    // Rewritten into somebody else: that row is the editor's now, and this
                    // entry's person gets a row of their own.
                    ++result.letGo;
                    say(QStringLiteral("строка «%1» была строкой «%2», но исправлена вручную на "
                                       "другого человека; она оставлена как есть")
                            .arg(who(found->values), who(values)));
                    found = nullptr;
                }
                if (byHand && found && options.keepHandEdits) {
                    ++result.handEditsKept;
                    ++result.unchanged;
                    continue;
                }
                if (!found) {
                    ++result.added;
                    if (options.dryRun) {
                        say(QStringLiteral("добавить: %1").arg(who(values)));
                    } else {
                        newKeys << key;
                        newRows.push_back(values);
                    }
                    continue;
                }
                unsigned changed = 0;
                QStringList names;
                for (int c = 0; c < R::ColumnCount; ++c) {
                    if (!same(found->values[std::size_t(c)], values[std::size_t(c)])) {
                        changed |= 1u << c;
                        names << R::name(c);
                    }
                }
                if (changed == 0) {
                    ++result.unchanged;
                    // A hand edit that made the row what the service now says: the row is the
                    // sync's again as it stands.
                    if (byHand && !options.dryRun)
                        writing([&] { storage->sync().updateSynced(key, found->id, 0, values); });
                    continue;
                }
                ++result.changed;
                if (byHand) {
                    ++result.handEditsUndone;
                    say(QStringLiteral("%1: %2 — исправлено вручную, возвращены данные каталога "
                                       "(%3)")
                            .arg(options.dryRun ? QStringLiteral("вернуть")
                                                : QStringLiteral("возвращено"),
                                 who(found->values), names.join(QLatin1String(", "))));
                }
                if (options.dryRun && !byHand)
                    say(QStringLiteral("изменить: %1 (%2)")
                            .arg(who(found->values), names.join(QLatin1String(", "))));
                else if (!options.dryRun)
                    writing([&] { storage->sync().updateSynced(key, found->id, changed, values); });
            }
            if (!newKeys.isEmpty())
                writing([&] { storage->sync().insertSyncedRows(newKeys, newRows); });
        });

    for (auto names = sharers.cbegin(); names != sharers.cend(); ++names) {
        if (names->size() > 1)
            pass.shared.insert(names.key());
    }
    // A key held back from the start whose other entries are gone meanwhile held back an entry
    // that had to be applied.
    for (const QString &key : shared) {
        const auto names = sharers.constFind(key);
        if (names != sharers.cend() && names->size() < 2)
            pass.again = true;
    }
    if (pass.again)
        return pass; // the storage, closed unfinished, rolls back
    holding = false;
    for (const QString &line : std::as_const(held))
        sayNow(line);
    for (const QString &key : std::as_const(sharedInOrder))
        say(QStringLiteral("конфликт: у записей %1 один и тот же %2 «%3»; ни одна из них не "
                           "применена, строка справочника по нему оставлена как есть")
                .arg(namesOf(sharers.value(key)), identity, key));
    result.shared = sharedInOrder.size();

    if (storage) {
        const auto listRemoved = [&](const RowValues &values) {
            if (options.dryRun)
                say(QStringLiteral("удалить: %1").arg(who(values)));
        };
        // Counted before anything is removed or kept: a refusal below leaves the transaction
        // to roll back as the storage closes unfinished, with the pass's writes in it.
        const qint64 gone =
            writing([&] { return storage->sync().removeUnseen(false, listRemoved); });
        result.owned += gone;
        if (seen.isEmpty() && gone > 0 && !options.allowEmpty)
            throw DataError(
                QStringLiteral("Сервер LDAP «%1» не нашёл в «%2» ни одной записи по фильтру "
                               "«%3», а синхронизация удалила бы все %4 строк, что она создала "
                               "в справочнике %5. Проверьте --base и --filter; если записей "
                               "там и правда больше нет, повторите с ключом --allow-empty.")
                    .arg(options.url, options.base, filter, QString::number(gone), shown));
        // --allow-empty has already said that an empty answer's removing everything is meant.
        const bool emptyAllowed = seen.isEmpty() && options.allowEmpty;
        if (!options.allowMassChanges && !emptyAllowed &&
            LdapSync::isMassChange(gone + result.changed, result.owned, options.maxChangesPercent))
            throw DataError(
                QStringLiteral("%1 удалила бы %2 и изменила бы %3 из %4 строк, что она создала "
                               "в справочнике %5, а за один запуск можно удалить и изменить не "
                               "больше %6 % из них (--max-changes). Так бывает при ошибке в "
                               "--base или --filter: проверьте их; если изменения верны, "
                               "повторите с ключом --allow-mass-changes.")
                    .arg(options.dryRun
                             ? QStringLiteral("Запуск без --dry-run был бы отклонён: синхронизация")
                             : QStringLiteral("Синхронизация отклонена: она"),
                         QString::number(gone), QString::number(result.changed),
                         QString::number(result.owned), shown,
                         QString::number(options.maxChangesPercent)));
        result.removed = options.dryRun
                             ? gone
                             : writing([&] { return storage->sync().removeUnseen(true, nullptr); });
        if (options.dryRun)
            storage->sync().rollbackSync();
        else
            writing([&] { storage->sync().commitSync(); });
        storage->session().close();
    }
    return pass;
}

} // namespace

bool LdapSync::isMassChange(qint64 touched, qint64 owned, int percent)
{
    return touched > MassChangeFloor && touched * 100 > owned * percent;
}

LdapSync::Result LdapSync::run(Options &options, const std::function<void(const QString &)> &say)
{
    // The server first: a wrong address or password fails before the directory is touched.
    LdapConnection server(options.url);
    if (options.startTls)
        server.startTls();
    if (!options.sasl.mechanism.isEmpty())
        server.saslBind(options.sasl, options.passwordGiven ? &options.password : nullptr);
    else if (!options.bindDn.isEmpty())
        server.bind(options.bindDn, options.password);
    const LdapMapping::Schema schema =
        options.schema ? *options.schema
                       : (server.isActiveDirectory() ? LdapMapping::Schema::ActiveDirectory
                                                     : LdapMapping::Schema::InetOrgPerson);
    LdapMapping mapping(schema);
    for (const auto &[column, attribute] : options.columns)
        mapping.setColumn(column, attribute);
    mapping.setPhonesNormalised(options.normalisePhones);
    const QString filter = options.filter.isEmpty() ? mapping.defaultFilter() : options.filter;

    // Entries that share a key on one page are found before anything is written for them; only
    // when the first of them came on an earlier page is the read made again (every run, while
    // the conflict lasts). A second time finds the same unless the server's entries change
    // meanwhile: a few times are enough.
    constexpr int Passes = 3;
    QSet<QString> shared;
    for (int made = 1;; ++made) {
        Pass pass = syncPass(server, mapping, filter, options, shared, say);
        if (!pass.again) {
            if (pass.result.shared > 0)
                say(QStringLiteral("Конфликтов (записей с одним и тем же %1): %2; их строки "
                                   "оставлены как есть.")
                        .arg(identityName(schema), QString::number(pass.result.shared)));
            return pass.result;
        }
        if (made == Passes)
            throw DataError(QStringLiteral("Записи сервера LDAP «%1» с одним и тем же %2 "
                                           "менялись, пока синхронизация читала их (%3 раза "
                                           "подряд); повторите позже")
                                .arg(options.url, identityName(schema), QString::number(made)));
        shared = std::move(pass.shared);
    }
}

bool LdapSync::samePerson(const RowValues &row, const RowValues &entry)
{
    const auto same = [&](int column) {
        const QString a = row[std::size_t(column)].simplified();
        const QString b = entry[std::size_t(column)].simplified();
        return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
    };
    return same(SubscriberRecord::Fio) || same(SubscriberRecord::Email);
}
