#include "ExpectFailure.h"
#include "Fixture.h"
#include "ModalBoxes.h"
#include "StoppedServer.h"
#include "Typing.h"
#include "app/ErrorBoundary.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "dbcontrols/DBNavigator.h"
#include "directory/DirectoryLocation.h"
#include "windows/Unit4.h"
#include "windows/Unit6.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <signal.h>

using R = SubscriberRecord;

namespace {

// Stops a server process while it lives, as a hung machine would, and lets it go on after.
struct HungProcess
{
    explicit HungProcess(qint64 process) : pid(pid_t(process))
    {
        if (::kill(pid, SIGSTOP) != 0)
            qFatal("cannot stop server process %lld", process);
    }
    ~HungProcess() { ::kill(pid, SIGCONT); }
    HungProcess(const HungProcess &) = delete;
    HungProcess &operator=(const HungProcess &) = delete;

    pid_t pid = 0;
};

} // namespace

// The server going away under an open directory window. CTest runs this alone: it stops the
// server that every other server test uses.
class TestServerRestart final : public QObject
{
    Q_OBJECT

private slots:
    // A server restarted while a row is in editing: each post and each move fails in the error
    // box, saying what failed, and keeps the row in editing with what was typed; once the
    // server is back, the next post stores exactly that.
    void stoppedServerKeepsTheEdit()
    {
        Fixture fx;
        const QString dir = fx.create({
            Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101"}),
            Fixture::row({"Львов", "Сбыт", "Менеджер", "Сидоренко О.С.", "2451103", "203"}),
        });
        const QList<FixtureRow> before = Fixture::rows(dir);
        TForm4 form;
        form.Table1().setLocation(DirectoryLocation::server(dir));
        QVERIFY(ErrorBoundary::run([&form] { form.FormCreate(); }));
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));

        auto *fio = form.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        auto *cityPhone = form.findChild<QLineEdit *>(QStringLiteral("DBEdit5"));
        auto *navigator = form.findChild<DBNavigator *>(QStringLiteral("DBNavigator1"));
        QVERIFY(fio && cityPhone && navigator);
        const QString typedFio = QStringLiteral("Иваненко-Шевчук Ё.Ї.");
        const QString typedPhone = QStringLiteral("2341009");
        QTest::mouseClick(fio, Qt::LeftButton);
        fio->selectAll();
        typeText(fio, typedFio);
        QTest::mouseClick(cityPhone, Qt::LeftButton);
        cityPhone->selectAll();
        typeText(cityPhone, typedPhone);
        QCOMPARE(form.Table1().state(), Dataset::State::Edit);

        StoppedServer stopped;
        ModalBoxes boxes;
        auto keptInEditing = [&] {
            return form.Table1().state() == Dataset::State::Edit && form.Table1().recNo() == 0 &&
                   fio->text() == typedFio && cityPhone->text() == typedPhone &&
                   form.Table1().fieldText(R::Fio) == typedFio &&
                   form.Table1().fieldText(R::Sitytel) == typedPhone;
        };
        // The post that finds the session ended, one that finds no server to connect to, and
        // a move to the next row, which posts first.
        QTest::mouseClick(navigator->button(DBNavigator::Button::Post), Qt::LeftButton);
        QTest::mouseClick(navigator->button(DBNavigator::Button::Post), Qt::LeftButton);
        QTest::mouseClick(navigator->button(DBNavigator::Button::Next), Qt::LeftButton);
        QCOMPARE(boxes.boxes().size(), 3);
        for (const ModalBoxes::Box &box : boxes.boxes()) {
            QCOMPARE(box.icon, QMessageBox::Critical);
            QVERIFY2(box.text.startsWith(QStringLiteral("Не удалось сохранить запись: ")),
                     qPrintable(box.text));
            // The server, named as the user knows it, and libpq's own text after it.
            QVERIFY2(box.text.contains(QStringLiteral("подключ")), qPrintable(box.text));
            QVERIFY2(box.text.contains(dir.section(QLatin1Char('='), 1)), qPrintable(box.text));
            QVERIFY2(box.text.contains(QLatin1Char('(')), qPrintable(box.text));
        }
        QVERIFY(keptInEditing());

        stopped.start();
        boxes.clear();
        QTest::mouseClick(navigator->button(DBNavigator::Button::Post), Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(form.Table1().state(), Dataset::State::Browse);
        QList<FixtureRow> expected = before;
        expected[0][R::Fio] = typedFio;
        expected[0][R::Sitytel] = typedPhone;
        QCOMPARE(Fixture::rows(dir), expected);
        // And the window goes on: the next row reads from the server again.
        QTest::mouseClick(navigator->button(DBNavigator::Button::Next), Qt::LeftButton);
        QCOMPARE(fio->text(), QStringLiteral("Сидоренко О.С."));
        QCOMPARE(boxes.texts(), QStringList());
    }

    // A keystroke while the server is away begins the edit on the values shown and stays in
    // the field, with no box to break the typing; once the server is back, one post stores it.
    void aKeystrokeWhileTheServerIsAwayIsKept()
    {
        Fixture fx;
        const QString dir = fx.create({
            Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И.", "2341001", "101"}),
            Fixture::row({"Львов", "Сбыт", "Менеджер", "Сидоренко О.С.", "2451103", "203"}),
        });
        TForm4 form;
        form.Table1().setLocation(DirectoryLocation::server(dir));
        QVERIFY(ErrorBoundary::run([&form] { form.FormCreate(); }));
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *fio = form.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        auto *navigator = form.findChild<DBNavigator *>(QStringLiteral("DBNavigator1"));
        QVERIFY(fio && navigator);
        QCOMPARE(fio->text(), QStringLiteral("Иваненко И.И."));

        StoppedServer stopped;
        ModalBoxes boxes;
        QTest::mouseClick(fio, Qt::LeftButton);
        QTest::keyClick(fio, Qt::Key_End);
        typeText(fio, QStringLiteral("-Шевчук"));
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(fio->text(), QStringLiteral("Иваненко И.И.-Шевчук"));
        QCOMPARE(form.Table1().state(), Dataset::State::Edit);

        stopped.start();
        QTest::mouseClick(navigator->button(DBNavigator::Button::Post), Qt::LeftButton);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(form.Table1().state(), Dataset::State::Browse);
        QCOMPARE(Fixture::rows(dir)[0][R::Fio], QStringLiteral("Иваненко И.И.-Шевчук"));
    }

    // A server restarted while the user browses: rows that cannot be read are told of in the
    // error box once and come out empty; with the server back, the next move reads them.
    void stoppedServerWhileBrowsing()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 500; ++i)
            rows << Fixture::row({"Киев", "Кадры", "Инженер",
                                  QStringLiteral("Абонент %1").arg(i).toUtf8().constData()});
        const QString dir = fx.create(rows);
        TForm4 form;
        form.Table1().setLocation(DirectoryLocation::server(dir));
        QVERIFY(ErrorBoundary::run([&form] { form.FormCreate(); }));
        form.show();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button1")),
                          Qt::LeftButton); // the grids, which read a screenful each
        auto *fio = form.findChild<QLineEdit *>(QStringLiteral("DBEdit3"));
        auto *navigator = form.findChild<DBNavigator *>(QStringLiteral("DBNavigator1"));
        QVERIFY(fio && navigator);

        StoppedServer stopped;
        ModalBoxes boxes;
        QTest::mouseClick(navigator->button(DBNavigator::Button::Last), Qt::LeftButton);
        QTRY_COMPARE(boxes.boxes().size(), 1);
        const QString message = boxes.boxes().first().text;
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось прочитать записи справочника: ")),
                 qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("подключ")), qPrintable(message));
        QCOMPARE(form.Table1().recNo(), 499);
        QCOMPARE(fio->text(), QString()); // nothing made up for rows that could not be read
        QTest::qWait(200);
        QCOMPARE(boxes.boxes().size(), 1); // once for the move, not once per painted value

        stopped.start();
        boxes.clear();
        QTest::mouseClick(navigator->button(DBNavigator::Button::Prior), Qt::LeftButton);
        QCOMPARE(fio->text(), QStringLiteral("Абонент 498"));
        QTest::mouseClick(navigator->button(DBNavigator::Button::First), Qt::LeftButton);
        QCOMPARE(fio->text(), QStringLiteral("Абонент 0"));
        QTest::qWait(200);
        QCOMPARE(boxes.texts(), QStringList());
    }

    // A server restarted while the user searches: the lists and the search each fail in the
    // error box, the lists leaving the directory shown as it was; with the server back, both
    // work.
    void stoppedServerWhileSearching()
    {
        Fixture fx;
        const QString dir = fx.create({
            Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко И.И."}),
            Fixture::row({"Львов", "Сбыт", "Менеджер", "Сидоренко О.С."}),
            Fixture::row({"Киев", "Сбыт", "Инженер", "Коваль А.В."}),
        });
        TForm4 form;
        form.Table1().setLocation(DirectoryLocation::server(dir));
        form.Query().setLocation(DirectoryLocation::server(dir));
        QVERIFY(ErrorBoundary::run([&form] { form.FormCreate(); }));
        TForm6 &search = form.searchWindow();
        auto *city = search.findChild<QComboBox *>(QStringLiteral("ComboBox6"));
        auto *department = search.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
        QVERIFY(city && department);
        auto runSearch = [&] {
            return ErrorBoundary::run([&] {
                search.FormActivate();
                department->setEditText(QStringLiteral("Сбыт"));
                search.Button1Click();
            });
        };

        ModalBoxes boxes;
        {
            StoppedServer stopped;
            QVERIFY(!runSearch());
            QCOMPARE(boxes.boxes().size(), 1);
            QVERIFY2(boxes.texts().first().contains(QStringLiteral("подключ")),
                     qPrintable(boxes.texts().first()));
            // The lists could not be made: the search did not run on stale ones.
            QCOMPARE(form.DataSource1().dataSet(), &form.Table1());
            department->setEditText(QStringLiteral("Сбыт"));
            QVERIFY(!ErrorBoundary::run([&] { search.Button1Click(); }));
            QCOMPARE(boxes.boxes().size(), 2);
            QVERIFY2(boxes.texts().last().startsWith(QStringLiteral("Не удалось подключиться")),
                     qPrintable(boxes.texts().last()));
            // As over a file: the view shows the search that did not open, with no rows.
            QCOMPARE(form.DataSource1().dataSet(), &form.Query());
            QVERIFY(!form.Query().isActive());
        }
        boxes.clear();
        QVERIFY(runSearch());
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(form.DataSource1().dataSet(), &form.Query());
        QCOMPARE(form.Query().rowCount(), 2);
        QCOMPARE(form.Query().fieldText(R::Fio), QStringLiteral("Сидоренко О.С."));
    }

    // A server restarted between the stretches of a search's rows: the rows further down
    // cannot be read, which is told once, and the count stays; with the server back, the next
    // move reads on where the search was, its rows in order.
    void stoppedServerBetweenASearchsStretches()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        QStringList expected;
        for (int i = 0; i < 600; ++i) {
            const QString name = QStringLiteral("Абонент %1").arg(i);
            rows << Fixture::row(
                {"Киев", i % 2 ? "Склад" : "Кадры", "Инженер", name.toUtf8().constData()});
            if (i % 2 == 0)
                expected << name;
        }
        const QString dir = fx.createAsTool(rows);
        QueryDataset query;
        query.setLocation(DirectoryLocation::server(dir));
        DataSource source;
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Кадры");
        RunSearch(source, query, BuildSearchStatement(criteria));
        QCOMPARE(query.recordCount(), 300);
        QCOMPARE(query.displayText(0, R::Fio), expected[0]);
        QVERIFY(query.identitiesRead() < 250);

        QSignalSpy failed(&query, &Dataset::readFailed);
        {
            StoppedServer stopped;
            QCOMPARE(query.displayText(250, R::Fio), QString());
            QCOMPARE(query.displayText(251, R::Fio), QString());
            QTRY_COMPARE(failed.size(), 1);
            const QString message = failed.first().first().toString();
            QVERIFY2(message.startsWith(QStringLiteral("Не удалось прочитать записи справочника")),
                     qPrintable(message));
            QCOMPARE(query.recordCount(), 300);
        }
        query.moveTo(250);
        QCOMPARE(query.fieldText(R::Fio), expected[250]);
        QStringList names;
        for (query.first(); !query.eof(); query.next())
            names << query.fieldText(R::Fio);
        QCOMPARE(names, expected);
        QCOMPARE(failed.size(), 1);
    }

    // A server that keeps the connection but stops answering, as a hung machine does, where
    // neither the statement timeout (the server's) nor TCP (the machine's kernel answers)
    // can end the wait: the post fails after the program's own wait and keeps the edit, and
    // once the server answers again the typed values reach it.
    void hungServerKeepsTheEdit()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "Кадры", "Начальник", "Иваненко"})});
        TableDataset table;
        table.setLocation(DirectoryLocation::server(dir));
        table.open();
        const QList<QStringList> sessions = Fixture::select(
            dir, QStringLiteral("SELECT pid FROM pg_stat_activity WHERE application_name = "
                                "'kelvo' AND datname = current_database()"));
        QCOMPARE(sessions.size(), 1);
        table.edit();
        table.setFieldText(R::Fio, QStringLiteral("Иваненко-Шевчук"));
        QString message;
        {
            const HungProcess hung(sessions[0][0].toLongLong());
            QVERIFY_FAILS_WITH_TEXT(DataError::Kind::Engine, table.post(), message);
        }
        QVERIFY2(
            message.startsWith(QStringLiteral("Не удалось сохранить запись: Сервер не ответил")),
            qPrintable(message));
        QCOMPARE(table.state(), Dataset::State::Edit);
        QCOMPARE(table.fieldText(R::Fio), QStringLiteral("Иваненко-Шевчук"));
        // The waiting statement may have run once the server went on; then the row holds the
        // typed values already, which the next post tells as a change by another user.
        try {
            table.post();
        } catch (const DataError &error) {
            QCOMPARE(error.kind(), DataError::Kind::ChangedByOther);
            table.post();
        }
        QCOMPARE(table.state(), Dataset::State::Browse);
        QCOMPARE(Fixture::rows(dir)[0][R::Fio], QStringLiteral("Иваненко-Шевчук"));
    }
};

QTEST_MAIN(TestServerRestart)
#include "tst_serverrestart.moc"
