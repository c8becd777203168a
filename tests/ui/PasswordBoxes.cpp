/*
 * Polls every 5 ms for a modal password box, records what it shows, then answers it with real key
 * or mouse events. The count of recorded boxes picks the answer. No box is remembered between
 * polls, so one still open at the next poll is recorded again and takes the next answer.
 */
#include "PasswordBoxes.h"

#include "Typing.h"
#include "app/PasswordBox.h"

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

PasswordBoxes::PasswordBoxes(QStringList answers) : m_answers(std::move(answers))
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &PasswordBoxes::poll);
    m_timer.start();
}

void PasswordBoxes::poll()
{
    auto *box = qobject_cast<PasswordBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    auto *edit = box->findChild<QLineEdit *>(QStringLiteral("PasswordEdit"));
    auto *prompt = box->findChild<QLabel *>(QStringLiteral("PromptLabel"));
    auto *refusal = box->findChild<QLabel *>(QStringLiteral("RefusalLabel"));
    auto *buttons = box->findChild<QDialogButtonBox *>();
    if (!edit || !prompt || !refusal || !buttons)
        qFatal("the password box lacks its line, labels or buttons");
    Box seen;
    seen.title = box->windowTitle();
    seen.prompt = prompt->text();
    // isVisibleTo leaves out whether the box itself is on screen and tells only whether the label
    // was hidden within it.
    if (refusal->isVisibleTo(box))
        seen.refusal = refusal->text();
    seen.echoMode = edit->echoMode();
    seen.lineHasFocus = box->focusWidget() == edit;
    seen.okText = buttons->button(QDialogButtonBox::Ok)->text();
    seen.cancelText = buttons->button(QDialogButtonBox::Cancel)->text();
    seen.okEnabledEmpty =
        edit->text().isEmpty() && buttons->button(QDialogButtonBox::Ok)->isEnabled();
    const QCursor *cursor = QGuiApplication::overrideCursor();
    seen.waitCursor = cursor && cursor->shape() == Qt::WaitCursor;
    // Taken before the append: with two answers, the third box gets index 2, hence a null answer
    // and Cancel.
    const int index = int(m_boxes.size());
    m_boxes << seen;
    const QString answer = index < m_answers.size() ? m_answers[index] : QString();
    // An empty but non-null answer passes this test: nothing is typed and Enter is pressed.
    if (answer.isNull()) {
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        return;
    }
    // Typed as the user types it, then confirmed with Enter.
    typeText(edit, answer);
    QTest::keyClick(edit, Qt::Key_Return);
}
