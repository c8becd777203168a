/*
 * Failures are built as values: fromEngine() fills in the engine's details, while reworded() and
 * explained() return copies that carry them on.
 */
#include "core/DataError.h"

// The UTF-8 copy lives in the object because what() hands out a pointer into it. It is made from
// m_message, which is declared first, since the parameter has been moved from.
DataError::DataError(QString message, Kind kind)
    : m_message(std::move(message)), m_utf8(m_message.toUtf8()), m_kind(kind)
{}

const char *DataError::what() const noexcept
{
    return m_utf8.constData();
}

DataError DataError::fromEngine(Kind kind, const QString &engineText, QString meaning, int code)
{
    DataError error(engineText, kind);
    error.m_engineText = engineText;
    error.m_meaning = std::move(meaning);
    error.m_engineCode = code;
    return error;
}

DataError DataError::reworded(QString message) const
{
    DataError error(std::move(message), m_kind);
    error.m_engineText = m_engineText;
    error.m_meaning = m_meaning;
    error.m_engineCode = m_engineCode;
    return error;
}

DataError DataError::explained(const QString &whatFailed) const
{
    if (m_engineText.isEmpty())
        return *this;
    return reworded(m_meaning.isEmpty()
                        ? QStringLiteral("%1 (%2)").arg(whatFailed, m_engineText)
                        : QStringLiteral("%1: %2 (%3)").arg(whatFailed, m_meaning, m_engineText));
}
