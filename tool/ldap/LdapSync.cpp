#include "ldap/LdapSync.h"

#include "core/DataError.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "ldap/LdapConnection.h"
#include "storage/DirectoryStorage.h"

#include <QSet>

#include <memory>

namespace {

using R = SubscriberRecord;

QString shownName(const DirectoryLocation &where)
{
    return where.isServer() ? QStringLiteral("в ") + where.name()
                            : QStringLiteral("«%1»").arg(where.text());
}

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
    made = false;
    try {
        storage->open(DirectoryStorage::Access::Append);
    } catch (const DataError &error) {
        const auto kind = error.kind();
        if (kind != DataError::Kind::NotFound && kind != DataError::Kind::NotDirectory)
            throw;
        if (dryRun)
            return nullptr;
        try {
            storage->create(DirectoryStorage::IfMadeMeanwhile::Refuse);
        } catch (const DataError &refusal) {
            // Something that is no directory stays what the user hears about, unless a server
            // that takes only reads is what stops the sync.
            if (kind == DataError::Kind::NotFound ||
                (where.isServer() && refusal.kind() == DataError::Kind::ReadOnly))
                throw refusal;
            throw error;
        }
        made = true;
    }
    storage->beginSync();
    return storage;
}

} // namespace

LdapSync::Result LdapSync::run(Options &options, const std::function<void(const QString &)> &say)
{
    Result result;
    // The server first: a wrong address or password fails before the directory is touched.
    LdapConnection server(options.url);
    if (options.startTls)
        server.startTls();
    if (!options.sasl.mechanism.isEmpty())
        server.saslBind(options.sasl, options.passwordGiven ? &options.password : nullptr);
    else if (!options.bindDn.isEmpty())
        server.bind(options.bindDn, options.password);
    result.schema = options.schema ? *options.schema
                                   : (server.isActiveDirectory()
                                          ? LdapMapping::Schema::ActiveDirectory
                                          : LdapMapping::Schema::InetOrgPerson);
    LdapMapping mapping(result.schema);
    for (const auto &[column, attribute] : options.columns)
        mapping.setColumn(column, attribute);
    const QString filter = options.filter.isEmpty() ? mapping.defaultFilter() : options.filter;

    const QString shown = shownName(options.into);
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

    qint64 entries = 0;
    server.search(options.base, filter, mapping.requested(), options.pageSize,
                  [&](const std::vector<LdapEntry> &page) {
        QStringList keys;
        std::vector<std::pair<QString, const LdapEntry *>> keyed;
        QSet<QString> inPage;
        keys.reserve(qsizetype(page.size()));
        keyed.reserve(page.size());
        inPage.reserve(qsizetype(page.size()));
        for (const LdapEntry &entry : page) {
            const QString key = mapping.identity(entry);
            if (key.isEmpty()) {
                ++result.withoutIdentity;
                if (options.dryRun)
                    say(QStringLiteral("пропущена запись без %1: «%2»")
                            .arg(QString::fromLatin1(mapping.identityAttribute()),
                                 QString::fromUtf8(entry.dn)));
                continue;
            }
            // An entry the server sent twice counts once.
            const qsizetype before = inPage.size();
            inPage.insert(key);
            if (inPage.size() == before)
                continue;
            keys << key;
            keyed.emplace_back(key, &entry);
        }
        entries += qint64(keyed.size());
        // The page's new rows, made together after it is read.
        QStringList newKeys;
        std::vector<RowValues> newRows;
        // In the order of keys: each entry's row, if it has one, is the next one found.
        std::vector<DirectoryStorage::SyncedRow> known;
        if (storage)
            known = writing([&] { return storage->findSynced(keys); });
        std::size_t next = 0;
        for (const auto &[key, entry] : keyed) {
            const RowValues values =
                mapping.values(*entry, [&](const LdapMapping::Cut &cut) {
                    ++result.cut;
                    if (options.dryRun)
                        say(QStringLiteral("обрезано: «%1», %2 (до %3 знаков): «%4» → «%5»")
                                .arg(QString::fromUtf8(entry->dn), R::name(cut.column),
                                     QString::number(R::width(cut.column)), cut.full, cut.kept));
                });
            const DirectoryStorage::SyncedRow *found = nullptr;
            if (next < known.size() && known[next].key == key)
                found = &known[next++];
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
                continue;
            }
            ++result.changed;
            if (options.dryRun)
                say(QStringLiteral("изменить: %1 (%2)")
                        .arg(who(found->values), names.join(QLatin1String(", "))));
            else
                writing([&] { storage->updateSynced(key, found->id, changed, values); });
        }
        if (!newKeys.isEmpty())
            writing([&] { storage->insertSyncedRows(newKeys, newRows); });
    });

    if (storage) {
        const auto listRemoved = [&](const RowValues &values) {
            if (options.dryRun)
                say(QStringLiteral("удалить: %1").arg(who(values)));
        };
        // Counted first only when the answer was empty, the one case the count can stop.
        const qint64 gone =
            entries == 0 ? writing([&] { return storage->removeUnseen(false, nullptr); }) : 0;
        if (entries == 0 && gone > 0 && !options.allowEmpty)
            throw DataError(
                QStringLiteral("Сервер LDAP «%1» не нашёл в «%2» ни одной записи по фильтру "
                               "«%3», а синхронизация удалила бы все %4 строк, что она создала "
                               "в справочнике %5. Проверьте --base и --filter; если записей "
                               "там и правда больше нет, повторите с ключом --allow-empty. "
                               "Справочник не изменён.")
                    .arg(options.url, options.base, filter, QString::number(gone), shown));
        result.removed = writing([&] { return storage->removeUnseen(!options.dryRun, listRemoved); });
        if (options.dryRun)
            storage->rollbackAppend();
        else
            writing([&] { storage->commitSync(); });
        storage->close();
    }
    return result;
}
