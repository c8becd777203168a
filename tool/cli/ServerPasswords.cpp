#include "cli/ServerPasswords.h"

#include "common/TerminalSecret.h"
#include "core/DataError.h"
#include "core/PrintableText.h"

#include <unistd.h>

ServerPasswords::~ServerPasswords()
{
    // In place while these are the only copies: a connection keeps bytes of its own.
    for (Answer &answer : m_answers) {
        answer.password.fill(QChar(0));
        answer.password.clear();
    }
}

QString ServerPasswords::prompt(const QString &server, const QString &user)
{
    // The names come from the command line or the service file; escaped, none can act on the
    // terminal it is asked on.
    if (user.isEmpty())
        return QStringLiteral("Пароль к %1: ").arg(PrintableText::escaped(server));
    return QStringLiteral("Пароль пользователя %1 к %2: ")
        .arg(PrintableText::escaped(user), PrintableText::escaped(server));
}

std::optional<QString> ServerPasswords::password(const QString &server, const QString &user)
{
    for (std::size_t i = 0; i < m_answers.size(); ++i) {
        const Answer &answer = m_answers[i];
        if (answer.server != server || answer.user != user)
            continue;
        // Asked once, as psql asks: a wrong password typed fails the run with the server's
        // words, as one given in PGPASSWORD does.
        if (!answer.refusal.isEmpty())
            throw DataError(
                QStringLiteral("Не удалось подключиться к %1 (%2)").arg(server, answer.refusal),
                DataError::Kind::NeedsPassword);
        m_last = i;
        return answer.password;
    }
    const QString noTerminal =
        QStringLiteral("Не удалось подключиться к %1: сервер требует пароль пользователя %2, "
                       "а терминала, чтобы спросить его, нет. Запишите пароль в ~/.pgpass "
                       "(или в файл, который называет переменная PGPASSFILE), как описано "
                       "у libpq, либо задайте его в переменной PGPASSWORD")
            .arg(server, user);
    // Standard input that is no terminal means nobody to answer, even where /dev/tty opens.
    if (isatty(STDIN_FILENO) != 1)
        throw DataError(noTerminal, DataError::Kind::NeedsPassword);
    QByteArray typed = TerminalSecret::ask(prompt(server, user), noTerminal);
    if (typed.isEmpty())
        return std::nullopt;
    m_answers.push_back({server, user, QString::fromLocal8Bit(typed), {}});
    TerminalSecret::wipe(typed);
    m_last = m_answers.size() - 1;
    return m_answers.back().password;
}

void ServerPasswords::refused(const QString &serverText)
{
    if (m_last >= m_answers.size())
        return;
    Answer &answer = m_answers[m_last];
    answer.password.fill(QChar(0));
    answer.password.clear();
    answer.refusal = serverText.isEmpty() ? QStringLiteral("пароль не принят") : serverText;
    m_last = m_answers.size();
}
