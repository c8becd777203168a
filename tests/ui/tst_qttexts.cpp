#include "app/Application.h"
#include "dbcontrols/DeleteConfirmation.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// A menu's or a button's text as the user reads it: without the mnemonic's ampersand and the
// shortcut that Qt appends after a tab.
QString shown(QString text)
{
    text = text.section(QLatin1Char('\t'), 0, 0);
    return text.remove(QLatin1Char('&'));
}

// The texts on the buttons of the next modal message box, which is then closed with Cancel.
QStringList buttonsOfNextBox(const std::function<void()> &show)
{
    QStringList texts;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        for (QAbstractButton *button : box->buttons())
            texts << shown(button->text());
        box->reject();
    });
    poll.start();
    show();
    return texts;
}

} // namespace

// Qt's own texts in the program's windows are Russian, as the program's are; the texts the
// program fixes in English stay so.
class TestQtTexts final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString file =
            QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ru.qm");
        QVERIFY2(QFileInfo::exists(file),
                 qPrintable(file + QStringLiteral(" is missing (qt6-translations-l10n)")));
    }

    void fieldContextMenuIsRussian()
    {
        QLineEdit field;
        field.setText(QStringLiteral("Иванова"));
        field.selectAll();
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList texts;
        for (const QAction *action : menu->actions()) {
            if (!action->isSeparator())
                texts << shown(action->text());
        }
        QVERIFY2(texts.contains(QStringLiteral("Копировать")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Вставить")), qPrintable(texts.join(u'|')));
        QVERIFY2(texts.contains(QStringLiteral("Вырезать")), qPrintable(texts.join(u'|')));
        // Not one entry is left in English.
        const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        for (const QString &text : texts)
            QVERIFY2(!text.contains(latin), qPrintable(text));
    }

    void standardButtonsAreRussian_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("Отмена");
        QTest::newRow("Close") << int(QDialogButtonBox::Close) << QStringLiteral("Закрыть");
        QTest::newRow("Yes") << int(QDialogButtonBox::Yes) << QStringLiteral("Да");
        QTest::newRow("No") << int(QDialogButtonBox::No) << QStringLiteral("Нет");
    }

    void standardButtonsAreRussian()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        const auto which = static_cast<QDialogButtonBox::StandardButton>(button);
        QDialogButtonBox box(which);
        QCOMPARE(shown(box.button(which)->text()), text);
    }

    // The delete confirmation is English throughout, its buttons as well.
    void deleteConfirmationKeepsItsEnglishButtons()
    {
        QWidget parent;
        bool answered = true;
        QStringList texts = buttonsOfNextBox([&] { answered = DeleteConfirmation::ask(&parent); });
        QVERIFY(!answered);
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("Cancel"), QStringLiteral("OK")}));
    }
};

// The program's own application object, as main makes it: it loads Qt's texts.
int main(int argc, char *argv[])
{
    Application app(argc, argv);
    TestQtTexts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_qttexts.moc"
