#include "app/PasswordPrompt.h"

#include "app/PasswordBox.h"

#include <QApplication>
#include <QCursor>

PasswordPrompt::~PasswordPrompt()
{
    forget();
}

void PasswordPrompt::forget()
{
    // In place while this is the only copy: the connection keeps its own bytes, not this text.
    m_password.fill(QChar(0));
    m_password.clear();
}

std::optional<QString> PasswordPrompt::password(const QString &server, const QString &user)
{
    if (!m_password.isEmpty() && server == m_server && user == m_user)
        return m_password;
    forget();
    PasswordBox box(server, user, m_refusal, QApplication::activeWindow());
    // The question comes inside an operation that shows the wait cursor; the box is answered
    // with the ordinary one.
    QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    const bool accepted = box.exec() == QDialog::Accepted;
    QGuiApplication::restoreOverrideCursor();
    m_refusal.clear();
    QString typed = box.takePassword();
    if (!accepted || typed.isEmpty())
        return std::nullopt;
    m_server = server;
    m_user = user;
    m_password = typed;
    return typed;
}

void PasswordPrompt::refused(const QString &serverText)
{
    forget();
    m_refusal = serverText;
}
