#pragma once

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Answers the program's password boxes during a test, one answer each in turn, and keeps what
// each box showed. A null answer (and any box past the last answer) presses Cancel.
class PasswordBoxes final : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString prompt;
        QString refusal; // empty when the box said nothing of a refusal
        QLineEdit::EchoMode echoMode = QLineEdit::Normal;
        bool lineHasFocus = false; // typing goes to the password line at once
        QString okText;
        bool okEnabledEmpty = true; // OK could be pressed before anything was typed
        bool waitCursor = true;     // the program's wait cursor stood over the box
        QString cancelText;
    };

    explicit PasswordBoxes(QStringList answers);

    const QList<Box> &boxes() const { return m_boxes; }

private:
    void poll();

    QTimer m_timer;
    QStringList m_answers;
    QList<Box> m_boxes;
};
