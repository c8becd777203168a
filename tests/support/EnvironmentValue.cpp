/*
 * Overwrites an environment variable for a scope; the saved flag tells a variable that was empty
 * from one that was unset.
 */
#include "EnvironmentValue.h"

#include <QtGlobal>

EnvironmentValue::EnvironmentValue(const char *name, const QByteArray &value)
    : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
{
    qputenv(m_name, value);
}

EnvironmentValue::~EnvironmentValue()
{
    if (m_wasSet)
        qputenv(m_name, m_previous);
    else
        qunsetenv(m_name);
}
