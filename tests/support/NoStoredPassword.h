#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// While it lives, libpq finds no password of its own: PGPASSWORD is unset and PGPASSFILE names a
// file that does not exist. The server's tests set PGPASSWORD for the fixture's own account;
// it comes back with the object.
class NoStoredPassword final
{
public:
    NoStoredPassword();
    ~NoStoredPassword();
    NoStoredPassword(const NoStoredPassword &) = delete;
    NoStoredPassword &operator=(const NoStoredPassword &) = delete;

private:
    QTemporaryDir m_dir;
    bool m_hadPassword = false;
    QByteArray m_password;
    bool m_hadPassFile = false;
    QByteArray m_passFile;
};
