/*
 * Turns SQLite result codes into DataError: kindOf() sorts a code into the kind that callers can
 * branch on, meaning() picks the advice shown to the user, and fromCode() joins both with the
 * engine's own text and the unreduced code.
 */
#include "sqlite/SqliteError.h"

#include "files/WriteFailure.h"

#include <sqlite3.h>

namespace SqliteError {

namespace {

// What a failure means to the user of a directory file and what to do about it, where a few
// words help.
QString meaning(DataError::Kind kind, int code)
{
    using Kind = DataError::Kind;
    // The code is looked at before the kind because a kind can be too coarse: SQLITE_NOTADB and
    // SQLITE_CORRUPT are both NotDirectory but need different advice, and a disk error is merely
    // Engine.
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return QStringLiteral("файл не является справочником, это не база данных SQLite; "
                              "укажите файл справочника");
    case SQLITE_CORRUPT:
        return QStringLiteral("файл справочника повреждён; возьмите справочник из резервной "
                              "копии");
    case SQLITE_IOERR:
        return QStringLiteral("диск не дал прочитать или записать файл; проверьте диск или "
                              "сетевую папку и повторите");
    case SQLITE_CANTOPEN:
        return QStringLiteral("файл не удаётся открыть");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("значение не принято условием, которое задано в таблице");
    case SQLITE_NOMEM:
        return QStringLiteral("не хватило памяти");
    default:
        break;
    }
    switch (kind) {
    case Kind::Busy:
        return QStringLiteral("файл справочника занят другой программой; повторите немного позже");
    case Kind::ReadOnly:
        return QStringLiteral("файл справочника или его папка защищены от записи; попросите "
                              "права на запись у администратора");
    case Kind::Moved:
        return QStringLiteral("файл справочника заменён или удалён, пока был открыт; откройте "
                              "его заново командой «Все записи»");
    case Kind::Full:
        return WriteFailure::diskFull();
    case Kind::TooLong:
        // No figure: the bound is the program's, and may change.
        return QStringLiteral("запрос выполнялся слишком долго и остановлен; справочник, "
                              "вероятно, содержит запрос, который не кончается");
    // Without advice of its own, a failure gets an empty meaning.
    default:
        return {};
    }
}

} // namespace

DataError::Kind kindOf(int code)
{
    using Kind = DataError::Kind;
    // Must come before the masking: 1032 & 0xff is 8, plain SQLITE_READONLY, which would report a
    // replaced file as write-protected.
    if (code == SQLITE_READONLY_DBMOVED)
        return Kind::Moved;
    // The low byte of an extended code is its primary code, so SQLITE_IOERR_READ, 266, is handled
    // as SQLITE_IOERR, 10.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return Kind::ReadOnly;
    case SQLITE_FULL:
        return Kind::Full;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return Kind::NotDirectory;
    // The connection's progress handler ends a statement with this code once it passes the time
    // limit.
    case SQLITE_INTERRUPT:
        return Kind::TooLong;
    default:
        return Kind::Engine;
    }
}

DataError fromCode(int code, const QString &engineText)
{
    const DataError::Kind kind = kindOf(code);
    return DataError::fromEngine(kind, engineText, meaning(kind, code), code);
}

} // namespace SqliteError
