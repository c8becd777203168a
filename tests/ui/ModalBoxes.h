#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

// Answers the modal message boxes the program shows during a test, and keeps what each said.
class ModalBoxes final : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    // answer is the button pressed; delayMs how long each box stays open first.
    explicit ModalBoxes(QMessageBox::StandardButton answer = QMessageBox::Ok, int delayMs = 0);

    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }
    const QList<Box> &boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

private:
    void poll();

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    int m_delayMs = 0;
    QMessageBox *m_current = nullptr;
    qint64 m_seenAt = 0;
    QList<Box> m_boxes;
};
