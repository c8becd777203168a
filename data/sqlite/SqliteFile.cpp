#include "sqlite/SqliteFile.h"

#include "core/ToolName.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "files/RegularFile.h"
#include "sqlite/SqliteHistory.h"
#include "sqlite/SqliteStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace SqliteFile {

namespace {

// A name read from the file, fit to be shown: control characters escaped, and cut short.
QString quoted(const QString &name)
{
    constexpr int MaxShown = 40;
    QString shown;
    for (const QChar c : name.left(MaxShown)) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    if (name.size() > MaxShown)
        shown += QChar(0x2026);
    return QStringLiteral("«%1»").arg(shown);
}

} // namespace

bool looksLikeParadox(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(0x60);
    if (head.size() < 0x60)
        return false;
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
    // Opening a named pipe waits for a writer for ever, before any message could be shown.
    RegularFile::checkToOpen(path);
    if (!looksLikeParadox(path))
        return;
    throw DataError(QStringLiteral("«%1» — таблица Paradox, а справочник хранится в базе SQLite. "
                                   "Перенесите таблицу командой "
                                   "«%2 import-paradox %1 --into Новый.db», затем замените "
                                   "«%1» файлом Новый.db, сохранив таблицу Paradox под другим "
                                   "именем")
                        .arg(path, QLatin1String(DataToolName)),
                    DataError::Kind::NotDirectory);
}

bool checkTable(sqlite3 *db, const QString &path)
{
    const QString table = SubscriberRecord::tableName();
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
    kind->reset();
    const bool history = checkNothingRuns(db, path);

    QStringList found;
    QString shadowsRowid; // a column named rowid that is not the row's number itself
    int keyColumns = 0;
    SqliteStatement info(db, QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    while (info.step()) {
        found << info.text(1);
        keyColumns += info.int64(5) != 0 ? 1 : 0;
        const bool rowidAlias =
            info.int64(5) == 1 &&
            info.text(2).compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
        if (info.text(1).compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 && !rowidAlias)
            shadowsRowid = info.text(1);
    }
    if (keyColumns > 1 && shadowsRowid.isEmpty()) {
        // A key of several columns makes none of them the row's number.
        for (const QString &name : std::as_const(found)) {
            if (name.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0)
                shadowsRowid = name;
        }
    }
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

    // Rows are found, edited and deleted by their number, rowid: a table without one, or with
    // a column of that name that hides it, would have the program change the wrong rows.
    SqliteStatement list(db, QStringLiteral("SELECT wr FROM pragma_table_list "
                                            "WHERE schema = 'main' AND name = ?1 COLLATE NOCASE"));
    list.bind(1, table);
    if (list.step() && list.int64(0) != 0)
        throw DataError(QStringLiteral("Таблица %1 в файле «%2» создана без номеров строк "
                                       "(WITHOUT ROWID), по которым программа находит строки. "
                                       "Перенесите строки в обычную таблицу %1")
                            .arg(table, path),
                        DataError::Kind::NotDirectory);
    if (!shadowsRowid.isEmpty())
        throw DataError(QStringLiteral("Столбец %3 таблицы %1 в файле «%2» заслоняет номер строки "
                                       "(rowid), по которому программа находит строки: правка "
                                       "и удаление попали бы не в ту строку. Переименуйте "
                                       "столбец командой ALTER TABLE %1 RENAME COLUMN %3 TO …")
                            .arg(table, path, shadowsRowid),
                        DataError::Kind::NotDirectory);
    return history;
}

bool checkNothingRuns(sqlite3 *db, const QString &path)
{
    const QString table = SubscriberRecord::tableName();
    // The engine's own word on what the table is: a virtual table runs its module's code on
    // every read and write.
    SqliteStatement list(db, QStringLiteral("SELECT type FROM pragma_table_list "
                                            "WHERE schema = 'main' AND name = ?1 COLLATE NOCASE"));
    list.bind(1, table);
    if (list.step() && list.text(0) == QLatin1String("virtual"))
        throw DataError(QStringLiteral("Таблица %1 в файле «%2» — виртуальная: её строки "
                                       "читает и пишет чужой код. Перенесите строки в обычную "
                                       "таблицу %1 и удалите виртуальную (DROP TABLE)")
                            .arg(table, path),
                        DataError::Kind::NotDirectory);
    list.reset();

    // Triggers would run commands that came with the file on every change.
    SqliteStatement triggers(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                "'trigger' AND tbl_name = ?1 COLLATE NOCASE"));
    triggers.bind(1, table);
    // The history's own, made word for word as the program makes them, record changes and
    // nothing else (SqliteConnection::fireHistoryTriggers); any other is refused.
    const QStringList ours = SqliteHistory::triggerNames();
    const QStringList made = SqliteHistory::triggerStatements();
    SqliteStatement text(db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' "
                                            "AND name = ?1"));
    QStringList found;
    int history = 0;
    while (triggers.step()) {
        const QString name = triggers.text(0);
        const qsizetype i = ours.indexOf(name);
        if (i >= 0) {
            text.reset();
            text.bind(1, name);
            if (text.step() && text.text(0) == made[i]) {
                ++history;
                continue;
            }
        }
        found << quoted(name);
    }
    if (!found.isEmpty())
        throw DataError(QStringLiteral("У таблицы %1 в файле «%2» есть триггеры (%3): они "
                                       "выполняли бы при каждом изменении команды, пришедшие с "
                                       "файлом. Удалите их командой DROP TRIGGER")
                            .arg(table, path, found.join(QLatin1String(", "))),
                        DataError::Kind::NotDirectory);

    // Generated columns compute values with expressions that came with the file; hidden ones
    // hold values the program never shows. PRAGMA table_info leaves both out.
    SqliteStatement columns(db, QStringLiteral("PRAGMA table_xinfo(\"%1\")").arg(table));
    while (columns.step()) {
        if (columns.int64(6) != 0)
            found << quoted(columns.text(1));
    }
    if (!found.isEmpty())
        throw DataError(QStringLiteral("У таблицы %1 в файле «%2» есть вычисляемые или скрытые "
                                       "столбцы (%3). Удалите их командой ALTER TABLE %1 DROP "
                                       "COLUMN")
                            .arg(table, path, found.join(QLatin1String(", "))),
                        DataError::Kind::NotDirectory);
    return history > 0;
}

DataError openFailure(const QString &path, const DataError &error)
{
    if (error.engineText().isEmpty())
        return error; // already in the program's own words
    const QFileInfo info(path);
    const QString folder = QDir::toNativeSeparators(info.absolutePath());
    if (!info.exists())
        return DataError(QStringLiteral("Файл «%1» не найден в папке «%2» (%3)")
                             .arg(info.fileName(), folder, error.engineText()),
                         DataError::Kind::NotFound);
    // The engine takes paths of up to MaxPathBytes - 1 bytes, and says only that it cannot open
    // a longer one.
    constexpr int MaxPathBytes = 512;
    const qsizetype bytes = QFile::encodeName(info.absoluteFilePath()).size();
    if (bytes >= MaxPathBytes)
        return error.reworded(
            QStringLiteral("Не удалось открыть справочник «%1»: путь к нему длиной %2 байт "
                           "длиннее %3, которые принимает SQLite. Перенесите справочник в папку "
                           "с более коротким путём (%4)")
                .arg(info.fileName(), QString::number(bytes), QString::number(MaxPathBytes - 1),
                     error.engineText()));
    return error.explained(QStringLiteral("Не удалось открыть справочник «%1» в папке «%2»")
                               .arg(info.fileName(), folder));
}

} // namespace SqliteFile
