/*
 * Sorts SQLite result codes into a few kinds of failure and builds the text the user reads.
 * fromEngine starts with the engine's own words as the message and keeps those words and the code
 * beside it. explained later puts what failed, and advice where there is some, in front of them.
 * It goes through reworded, so the kind, engine text and code survive each change of message.
 */
#include "DataError.h"

#include <sqlite3.h>

// The UTF-8 copy is taken from m_message, since the parameter has been moved from; m_message must
// therefore stay declared before m_utf8.
DataError::DataError(QString message, Kind kind)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind)
{}

const char *DataError::what() const noexcept
{
    // Converting here could allocate and throw; the stored bytes stay valid as long as the error
    // does.
    return m_utf8.constData();
}

DataError::Kind DataError::kindOfEngineCode(int code)
{
    // Compared whole, before the mask: 1032 & 0xff is 8, plain SQLITE_READONLY, and would come out
    // as ReadOnly.
    if (code == SQLITE_READONLY_DBMOVED)
        return Kind::Moved;
    // The low byte is the primary code, so extended codes join their family: SQLITE_BUSY_SNAPSHOT,
    // 517, gives 5, SQLITE_BUSY.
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
    case SQLITE_INTERRUPT:
        return Kind::TooLong;
    default:
        return Kind::Engine;
    }
}

DataError DataError::fromEngine(int code, const QString &engineText)
{
    DataError error(engineText, kindOfEngineCode(code));
    error.m_engineText = engineText;
    error.m_engineCode = code;
    return error;
}

DataError DataError::reworded(QString message) const
{
    DataError error(std::move(message), m_kind);
    error.m_engineText = m_engineText;
    error.m_engineCode = m_engineCode;
    return error;
}

namespace {

// What an engine failure means to the user and what to do about it, where a few words help.
QString explanation(DataError::Kind kind, int code)
{
    using Kind = DataError::Kind;
    // The code is asked first because it is finer than the kind: SQLITE_NOTADB and SQLITE_CORRUPT
    // are both NotDirectory but need different advice.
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
        return QStringLiteral("на диске не осталось места; освободите место и повторите");
    case Kind::TooLong:
        // No figure: each engine has its own bound, and the text serves both.
        return QStringLiteral("запрос выполнялся слишком долго и остановлен; справочник, "
                              "вероятно, содержит запрос, который не кончается");
    default:
        return {};
    }
}

} // namespace

DataError DataError::explained(const QString &whatFailed) const
{
    // Without engine text there is nothing to explain, and whatFailed is dropped.
    if (m_engineText.isEmpty())
        return *this;
    const QString why = explanation(m_kind, m_engineCode);
    // The several-argument arg substitutes in one pass, so a "%1" inside the engine's text stays
    // as it is.
    return reworded(why.isEmpty()
                        ? QStringLiteral("%1 (%2)").arg(whatFailed, m_engineText)
                        : QStringLiteral("%1: %2 (%3)").arg(whatFailed, why, m_engineText));
}
