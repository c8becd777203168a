#include "DataError.h"

#include <sqlite3.h>

DataError::DataError(QString message, Kind kind)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind)
{}

const char *DataError::what() const noexcept
{
    return m_utf8.constData();
}

DataError::Kind DataError::kindOfEngineCode(int code)
{
    if (code == SQLITE_READONLY_DBMOVED)
        return Kind::Moved;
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
        return Kind::NotDirectory;
    case SQLITE_INTERRUPT:
        return Kind::TooLong;
    default:
        return Kind::Engine;
    }
}
