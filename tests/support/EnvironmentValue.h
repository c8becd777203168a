#pragma once

#include <QByteArray>

// An environment variable set to a value while the object lives, as libpq's defaults read it,
// and put back as it was (or unset) afterwards.
class EnvironmentValue final
{
public:
    EnvironmentValue(const char *name, const QByteArray &value);
    ~EnvironmentValue();
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;

private:
    const char *m_name = nullptr;
    bool m_wasSet = false;
    QByteArray m_previous;
};
