/*
 * Recognises, checks and creates SQLite directory files, reporting problems as DataError with
 * messages for the user. checkReadable looks at the bare file before any connection exists and
 * turns Paradox tables away; checkTable needs an open connection and confirms the expected table
 * and its columns. create runs the record's table statement in a new file. Nothing is remembered
 * between calls, and neither check changes the file.
 */
#include "DirectoryFile.h"

#include "DataError.h"
#include "SqliteStatement.h"
#include "SubscriberRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace DirectoryFile {

// Judges by the header bytes, not by the file's name. All the fields must be plausible together,
// since one small number alone would match many other files. A file that cannot be opened or is
// shorter than 0x60 bytes is no match.
bool looksLikeParadox(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(0x60);
    if (head.size() < 0x60)
        return false;
    // The cast matters where char is signed: 0x80 would otherwise widen to a negative int. Sizes
    // are stored low byte first, so bytes 0x00, 0x08 give headerSize 0x0800, a multiple of 0x800.
    const auto byte = [&head](int i) { return quint8(head[i]); };
    const int recordSize = byte(0) | byte(1) << 8;
    const int headerSize = byte(2) | byte(3) << 8;
    const int fileType = byte(4);
    const int maxTableSize = byte(5);
    const int version = byte(0x39);
    const bool knownBlockSize = maxTableSize == 1 || maxTableSize == 2 || maxTableSize == 3 ||
                                maxTableSize == 4 || maxTableSize == 8 || maxTableSize == 16 ||
                                maxTableSize == 32;
    return recordSize > 0 && headerSize > 0 && headerSize % 0x800 == 0 &&
           (fileType == 0 || fileType == 2) && knownBlockSize && version >= 3 && version <= 12 &&
           file.size() >= headerSize;
}

void checkReadable(const QString &path)
{
    // A missing or unreadable file passes as well, which leaves the error to the caller's own
    // open.
    if (!looksLikeParadox(path))
        return;
    throw DataError(QStringLiteral("«%1» — таблица Paradox, а справочник хранится в базе SQLite. "
                                   "Перенесите таблицу командой "
                                   "«%2 import-paradox %1 --into Новый.db», затем замените "
                                   "«%1» файлом Новый.db, сохранив таблицу Paradox под другим "
                                   "именем")
                        .arg(path, QLatin1String(ToolName)),
                    DataError::Kind::NotDirectory);
}

void checkTable(sqlite3 *db, const QString &path)
{
    const QString table = SubscriberRecord::tableName();
    // Stays empty when preparing the statement throws. The handler below uses that to put the path
    // in front of such an error, while later ones pass through unchanged.
    std::optional<SqliteStatement> kind;
    try {
        // The first statement is where the engine finds out that the file is no database.
        kind.emplace(db, QStringLiteral("SELECT type FROM sqlite_master WHERE name = ?1 "
                                        "COLLATE NOCASE AND type IN ('table', 'view')"));
        kind->bind(1, table);
        if (!kind->step())
            throw DataError(QStringLiteral("В файле «%1» нет таблицы %2").arg(path, table),
                            DataError::Kind::NotDirectory);
    } catch (const DataError &error) {
        if (kind)
            throw;
        throw error.reworded(QStringLiteral("%1: %2").arg(path, error.message()));
    }
    if (kind->text(0) != QLatin1String("table"))
        throw DataError(
            QStringLiteral("%1 в файле «%2» — представление, а не таблица").arg(table, path),
            DataError::Kind::NotDirectory);
    // A statement stopped on a row keeps its read lock until it is reset.
    kind->reset();

    QStringList found;
    SqliteStatement info(db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    while (info.step())
        found << info.text(1);
    // The eight columns, each once, in any place; other columns are the file's own business
    // and are never read or written.
    bool same = true;
    for (int c = 0; same && c < SubscriberRecord::ColumnCount; ++c) {
        const QString name = SubscriberRecord::name(c);
        same = std::count_if(found.cbegin(), found.cend(), [&name](const QString &f) {
                   return f.compare(name, Qt::CaseInsensitive) == 0;
               }) == 1;
    }
    if (!same)
        throw DataError(
            QStringLiteral("Таблица %1 в файле «%2» должна иметь столбцы %3, а имеет %4")
                .arg(table, path, SubscriberRecord::columnList(), found.join(QLatin1String(", "))),
            DataError::Kind::NotDirectory);
}

void create(const QString &path)
{
    // Must come first: the open below would accept an existing file, and the cleanup after a
    // failure would then delete it.
    if (QFileInfo::exists(path))
        throw DataError(QStringLiteral("Файл «%1» уже существует").arg(path));
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    int rc =
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    QString error;
    if (rc == SQLITE_OK) {
        const QByteArray sql = SubscriberRecord::createTableStatement().toUtf8();
        char *message = nullptr;
        rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
    } else {
        // A failed open usually still yields a handle with the error text; db is null only when
        // none could be allocated, and then the code alone has to explain it.
        error = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    }
    // Closed only after the error text was copied, since that text belongs to the connection, and
    // before the removal, since some platforms refuse to delete an open file.
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        QFile::remove(path);
        throw DataError(QStringLiteral("Не удалось создать справочник «%1»: %2").arg(path, error));
    }
}

} // namespace DirectoryFile
