#pragma once

#include "core/PasswordSource.h"

#include <QString>

// Asks the user for a server password in the password box, for this run only. Each connection
// of the run asks (the directory and every search have their own), so a password the server
// took is given again from memory until the server refuses it; it is never written anywhere
// and is overwritten when forgotten.
class PasswordPrompt final : public PasswordSource
{
public:
    PasswordPrompt() = default;
    ~PasswordPrompt() override;
    PasswordPrompt(const PasswordPrompt &) = delete;
    PasswordPrompt &operator=(const PasswordPrompt &) = delete;

    std::optional<QString> password(const QString &server, const QString &user) override;
    void refused(const QString &serverText) override;

private:
    void forget();

    QString m_server;
    QString m_user;
    QString m_password; // the last answer, until the server refuses it
    QString m_refusal;  // the server's text for the last refusal, shown in the next box
};
