/*
 * Stores the message in UTF-8 as well, so that what() can return a pointer without converting or
 * allocating.
 */
#include "csv/CsvError.h"

// m_utf8 is built from the member, since the parameter has been moved from; this needs m_message
// declared before m_utf8.
CsvError::CsvError(Kind kind, qint64 line, QString message)
    : m_kind(kind), m_line(line), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{}

// The pointer stays valid as long as this error object does.
const char *CsvError::what() const noexcept
{
    return m_utf8.constData();
}
