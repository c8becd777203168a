/*
 * Keeps a statement's parameters as text in two parallel lists, values and null flags.
 */
#include "postgres/PgParams.h"

#include <utility>

void PgParams::add(const QString &value)
{
    m_null.push_back(value.isNull());
    m_values.push_back(value.toUtf8());
}

void PgParams::add(qint64 value)
{
    addRaw(QByteArray::number(value));
}

void PgParams::addRaw(QByteArray value)
{
    m_null.push_back(false);
    m_values.push_back(std::move(value));
}

// The pointers lead into m_values, so they hold only until it changes or goes.
std::vector<const char *> PgParams::pointers() const
{
    std::vector<const char *> result;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        result.push_back(m_null[i] ? nullptr : m_values[i].constData());
    return result;
}
