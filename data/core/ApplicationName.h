#pragma once

#include <QString>

// The name this process gives itself on a server (libpq's application_name), so that an
// administrator tells its sessions apart in pg_stat_activity: "kelvo", the windowed program's,
// unless an object of this class names the process otherwise for as long as it lives, as the
// data tool does for each command it runs ("kelvo-data import"). A name the user gave in the
// connection string, or in PGAPPNAME, wins over either.
class ApplicationName final
{
public:
    explicit ApplicationName(const QString &name);
    ~ApplicationName();
    ApplicationName(const ApplicationName &) = delete;
    ApplicationName &operator=(const ApplicationName &) = delete;

    // The name new connections give, from any thread.
    static QString current();

private:
    QString m_previous;
};
