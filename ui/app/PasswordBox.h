#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

// The small modal box that asks for the password of an account on the directory's server:
// the account and the server, the server's refusal of the last answer when there was one, a
// masked line and OK and Cancel. What is typed is read once and cleared from the line.
class PasswordBox final : public QDialog
{
    Q_OBJECT

public:
    // server names the directory as messages do ("базе данных «…» на сервере «…»");
    // refusal is the server's text when it refused the last password, else empty.
    PasswordBox(const QString &server, const QString &user, const QString &refusal,
                QWidget *parent = nullptr);
    ~PasswordBox() override;

    // The typed password, taken out of the line; empty after Cancel.
    QString takePassword();

private:
    QLabel *m_refusal = nullptr;
    QLabel *m_prompt = nullptr;
    QLineEdit *m_edit = nullptr;
};
