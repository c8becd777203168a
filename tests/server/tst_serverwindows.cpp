#include "Fixture.h"
#include "ModalBoxes.h"
#include "NoStoredPassword.h"
#include "PasswordBoxes.h"
#include "ServerAccount.h"
#include "Typing.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "dbcontrols/DBNavigator.h"
#include "directory/DirectoryLocation.h"
#include "windows/Program.h"
#include "windows/Unit4.h"

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

// The windows over a directory on the server, where the server asks things a file never does.
class TestServerWindows final : public QObject
{
    Q_OBJECT

private slots:
    // The password the server asks for is typed in the password box, asked again after a
    // refusal, three times at most; Cancel fails the opening as any failure to connect does.
    void passwordBox_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("words");
        const QString right = QStringLiteral("Пароль справочника 5");
        const QString wrong = QStringLiteral("Не тот пароль 6");
        QTest::newRow("right password") << QStringList{right} << true << QString();
        QTest::newRow("wrong, then right") << QStringList{wrong, right} << true << QString();
        QTest::newRow("cancel") << QStringList{QString()} << false
                                << QStringLiteral("пароль не введён");
        QTest::newRow("wrong three times") << QStringList{wrong, wrong, wrong} << false
                                           << QStringLiteral("password authentication failed");
    }

    void passwordBox()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, opens);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко"})});
        const ServerAccount account(dir, QStringLiteral("Пароль справочника 5"));
        const NoStoredPassword noStoredPassword;
        const WorkingDirectory cwd(fx.dir()); // no Redezo.db there: the server or nothing
        Program program;
        program.setLocation(DirectoryLocation::server(account.connectionString()));
        PasswordBoxes passwordBoxes(answers);
        ModalBoxes errorBoxes;
        program.start();

        const QList<PasswordBoxes::Box> &boxes = passwordBoxes.boxes();
        QCOMPARE(boxes.size(), answers.size());
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const PasswordBoxes::Box &box = boxes[i];
            QCOMPARE(box.title, QStringLiteral("Zoriz Odizo"));
            QCOMPARE(box.echoMode, QLineEdit::Password);
            QVERIFY(box.lineHasFocus);
            QCOMPARE(box.okText, QStringLiteral("ОК"));
            QCOMPARE(box.cancelText, QStringLiteral("Отмена"));
            QVERIFY(!box.okEnabledEmpty);
            QVERIFY(!box.waitCursor);
            QVERIFY2(box.prompt.startsWith(
                         QStringLiteral("Введите пароль пользователя «%1»").arg(account.name())),
                     qPrintable(box.prompt));
            QVERIFY2(box.prompt.contains(dir.section(QLatin1Char('='), 1)), qPrintable(box.prompt));
            // The first box asks; each later one says that the server refused the last answer.
            if (i == 0) {
                QVERIFY2(box.refusal.isEmpty(), qPrintable(box.refusal));
            } else {
                QVERIFY2(box.refusal.startsWith(QStringLiteral("Сервер не принял пароль")),
                         qPrintable(box.refusal));
                QVERIFY2(box.refusal.contains(QStringLiteral("password authentication failed")),
                         qPrintable(box.refusal));
            }
        }

        TForm4 &directory = program.directory();
        auto *fio = directory.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        QVERIFY(fio);
        if (opens) {
            QVERIFY(errorBoxes.boxes().isEmpty());
            QVERIFY(directory.Table1().isActive());
            QCOMPARE(fio->text(), QStringLiteral("Иваненко"));
            // A search has a connection of its own; the password of this run serves it too.
            directory.Query().setSearch({{SubscriberRecord::Sity, QStringLiteral("Киев")}});
            directory.Query().open();
            QCOMPARE(directory.Query().rowCount(), 1);
            QCOMPARE(boxes.size(), answers.size());
            return;
        }
        // The error box: what failed in Russian, then libpq's text, and no password anywhere.
        QCOMPARE(errorBoxes.boxes().size(), 1);
        const QString message = errorBoxes.boxes().first().text;
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться к базе данных")),
                 qPrintable(message));
        QVERIFY2(message.contains(words), qPrintable(message));
        for (const QString &answer : std::as_const(answers))
            QVERIFY2(answer.isEmpty() || !message.contains(answer), qPrintable(message));
        // The window comes up empty and inert, as over a missing file.
        QTRY_VERIFY_WITH_TIMEOUT(directory.isVisible(), 3000);
        QVERIFY(!directory.Table1().isActive());
        QCOMPARE(fio->text(), QString());
        QVERIFY(fio->isReadOnly());
    }

    // A directory this account may not write opens read-only in the window: an account that
    // may only read, or a database whose transactions are read-only by default. The navigator
    // offers no editing and the fields take no typing.
    void readOnlyDirectory_data()
    {
        QTest::addColumn<QString>("setup"); // %1: the account, %2: its database
        QTest::newRow("select only")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT ON RedEzo TO %1";
        QTest::newRow("database read-only")
            << "ALTER DATABASE %2 SET default_transaction_read_only = on";
    }

    void readOnlyDirectory()
    {
        QFETCH(QString, setup);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко"}),
                                       Fixture::row({"Львов", "Сбыт", "Менеджер", "Петренко"})});
        const QList<FixtureRow> before = Fixture::rows(dir);
        const ServerAccount account(dir, QStringLiteral("p"));
        Fixture::exec(dir, QString(setup)
                               .replace(QLatin1String("%1"), account.name())
                               .replace(QLatin1String("%2"), account.database()));
        // Before the account goes: dropping it needs a database that takes writes.
        const auto writable = qScopeGuard([&] {
            Fixture::exec(dir, QStringLiteral("SET TRANSACTION READ WRITE; ALTER "
                                              "DATABASE %1 RESET ALL")
                                   .arg(account.database()));
        });
        const WorkingDirectory cwd(fx.dir());
        Program program;
        program.setLocation(DirectoryLocation::server(
            account.connectionString(ServerAccount::Form::Keywords, QStringLiteral("p"))));
        ModalBoxes errorBoxes;
        program.start();
        QVERIFY(errorBoxes.boxes().isEmpty());
        TForm4 &directory = program.directory();
        QVERIFY(directory.Table1().isActive());
        QVERIFY(!directory.Table1().canModify());
        auto *navigator = directory.findChild<DBNavigator *>(QStringLiteral("DBNavigator1"));
        QVERIFY(navigator);
        for (const auto button :
             {DBNavigator::Button::Insert, DBNavigator::Button::Delete, DBNavigator::Button::Edit,
              DBNavigator::Button::Post, DBNavigator::Button::Cancel})
            QVERIFY2(!navigator->button(button)->isEnabled(),
                     qPrintable(navigator->button(button)->objectName()));
        QVERIFY(navigator->button(DBNavigator::Button::Next)->isEnabled());

        auto *fio = directory.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        QVERIFY(fio);
        QVERIFY(fio->isReadOnly());
        QTRY_VERIFY_WITH_TIMEOUT(directory.isVisible(), 3000);
        QTest::mouseClick(fio, Qt::LeftButton);
        typeText(fio, QStringLiteral("Новикова"));
        QCOMPARE(fio->text(), QStringLiteral("Иваненко"));
        QCOMPARE(directory.Table1().state(), Dataset::State::Browse);
        QVERIFY(errorBoxes.boxes().isEmpty());
        QTest::mouseClick(navigator->button(DBNavigator::Button::Next), Qt::LeftButton);
        QCOMPARE(fio->text(), QStringLiteral("Петренко"));
        QCOMPARE(Fixture::rows(dir), before);
        // Reading again is no change: the account sees what others wrote.
        Fixture::exec(dir, QStringLiteral("SET TRANSACTION READ WRITE; UPDATE RedEzo SET FIO = "
                                          "'Петренко-Ковальчук' WHERE FIO = 'Петренко'"));
        QVERIFY(navigator->button(DBNavigator::Button::Refresh)->isEnabled());
        QTest::mouseClick(navigator->button(DBNavigator::Button::Refresh), Qt::LeftButton);
        QVERIFY(errorBoxes.boxes().isEmpty());
        QCOMPARE(fio->text(), QStringLiteral("Петренко-Ковальчук"));
    }
};

QTEST_MAIN(TestServerWindows)
#include "tst_serverwindows.moc"
