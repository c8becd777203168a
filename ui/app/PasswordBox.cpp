/*
 * Builds a modal password form and hands its text over once. The constructor stacks the refusal,
 * the prompt, the masked line and the buttons, and ties the OK button to the line's text. The
 * caller runs exec() first and takePassword() after it, since that method goes by the dialog's
 * result and empties the line.
 */
#include "app/PasswordBox.h"

#include "app/ApplicationTitle.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PasswordBox::PasswordBox(const QString &server, const QString &user, const QString &refusal,
                         QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(ApplicationTitle());
    setModal(true);
    auto *layout = new QVBoxLayout(this);

    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("RefusalLabel"));
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->setText(
        QStringLiteral("Сервер не принял пароль (%1). Введите пароль ещё раз.").arg(refusal));
    // The text above is set even without a refusal; a first request, with refusal empty, hides the
    // label.
    m_refusal->setVisible(!refusal.isEmpty());
    layout->addWidget(m_refusal);

    m_prompt = new QLabel(this);
    m_prompt->setObjectName(QStringLiteral("PromptLabel"));
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    // Both values go in through one arg() call, so a "%2" inside the user name is not taken for a
    // placeholder.
    m_prompt->setText(
        user.isEmpty()
            ? QStringLiteral("Введите пароль к %1.").arg(server)
            : QStringLiteral("Введите пароль пользователя «%1» к %2.").arg(user, server));
    layout->addWidget(m_prompt);

    auto *form = new QFormLayout;
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("PasswordEdit"));
    m_edit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Пароль:"), m_edit);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("ОК"));
    // No empty password goes to the server: Cancel says that none is given.
    ok->setEnabled(false);
    connect(m_edit, &QLineEdit::textChanged, ok,
            [ok](const QString &text) { ok->setEnabled(!text.isEmpty()); });
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    setMinimumWidth(360);
    m_edit->setFocus();
}

PasswordBox::~PasswordBox()
{
    m_edit->clear();
}

QString PasswordBox::takePassword()
{
    // Copied before the line is cleared. The result is Accepted only after accept() has closed the
    // box, so a cancelled one gives a null string, and so does a second call an empty one.
    QString password = result() == QDialog::Accepted ? m_edit->text() : QString();
    m_edit->clear();
    return password;
}
