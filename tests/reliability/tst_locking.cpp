#include "DriverProcess.h"
#include "ExpectFailure.h"
#include "FileCheck.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"

#include <QElapsedTimer>
#include <QTest>

using State = Dataset::State;

namespace {

enum class Operation
{
    Edit,
    Insert,
    Delete
};

QList<FixtureRow> staff()
{
    QList<FixtureRow> rows;
    for (int i = 0; i < 100; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, "23410" + n,
                              "1" + n, "к. " + n, "s" + n + "@kelvo.example.org"});
    }
    return rows;
}

// Far beyond any wait the program means to make, yet finite: a call that takes longer hangs.
constexpr qint64 HangMs = 30000;

} // namespace

Q_DECLARE_METATYPE(Operation)

// Another program holds a write transaction on the file. A post waits a bounded time and then
// fails clearly, keeping what was typed; once the other program lets go, the same post works.
class TestLocking final : public QObject
{
    Q_OBJECT

private slots:
    void lockedFileFailsPostThenSamePostWorks_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<Operation>("operation");
        // "immediate": the other program is writing; "exclusive": it is committing, so that
        // even reading has to wait.
        for (const char *lock : {"immediate", "exclusive"}) {
            QTest::addRow("%s, edit", lock) << QString::fromLatin1(lock) << Operation::Edit;
            QTest::addRow("%s, insert", lock) << QString::fromLatin1(lock) << Operation::Insert;
            QTest::addRow("%s, delete", lock) << QString::fromLatin1(lock) << Operation::Delete;
        }
    }

    void lockedFileFailsPostThenSamePostWorks()
    {
        QFETCH(QString, lock);
        QFETCH(Operation, operation);
        Fixture fx;
        const QString file = fx.create(staff());
        const QList<FixtureRow> before = Fixture::rows(file);
        TableDataset table;
        table.setFileName(file);
        table.open();
        table.moveTo(3);
        const QString typed = QStringLiteral("набрано во время блокировки");
        if (operation == Operation::Edit) {
            table.edit();
            table.setFieldText(SubscriberRecord::Korkab, typed);
        } else if (operation == Operation::Insert) {
            table.insert();
            table.setFieldText(SubscriberRecord::Fio, typed);
        }

        DriverProcess other;
        QVERIFY(other.start(fx.dir(), {QStringLiteral("hold"), lock, QStringLiteral("20")}));
        QVERIFY2(!other.waitForLine(QStringLiteral("held")).isNull(),
                 qPrintable(other.transcript()));

        const auto perform = [&] {
            if (operation == Operation::Delete)
                table.remove();
            else
                table.post();
        };
        QElapsedTimer clock;
        clock.start();
        const QString mismatch = failureMismatch(DataError::Kind::Busy, perform);
        QVERIFY2(clock.elapsed() < HangMs, "the post did not come back: the window would hang");
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(table.state(), operation == Operation::Edit     ? State::Edit
                                : operation == Operation::Insert ? State::Insert
                                                                 : State::Browse);
        QCOMPARE(table.recNo(), 3);
        if (operation == Operation::Edit)
            QCOMPARE(table.fieldText(SubscriberRecord::Korkab), typed);
        if (operation == Operation::Insert)
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), typed);
        if (operation == Operation::Delete)
            QCOMPARE(table.recordCount(), int(before.size()));

        // The window paints a screenful of rows after the error box; that must not hang either,
        // whatever the lock lets it read.
        clock.restart();
        for (int row = 0; row < 40 && clock.elapsed() < HangMs; ++row) {
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                table.displayText(row, c);
        }
        QVERIFY2(clock.elapsed() < HangMs, "painting the rows did not come back");

        other.send("release");
        QVERIFY2(!other.waitForLine(QStringLiteral("released")).isNull(),
                 qPrintable(other.transcript()));
        QVERIFY(other.finish());
        QString why = FileCheck::problems(file, before);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), before.size()); // the other's rows rolled back

        perform();
        QCOMPARE(table.state(), State::Browse);
        QList<FixtureRow> after = before;
        if (operation == Operation::Edit)
            after[3][SubscriberRecord::Korkab] = typed;
        else if (operation == Operation::Insert)
            after << Fixture::row({nullptr, nullptr, nullptr, typed.toUtf8().constData()});
        else
            after.removeAt(3);
        why = FileCheck::problems(file, after);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), after.size());
        // The view reads the file again.
        QCOMPARE(table.displayText(2, SubscriberRecord::Fio), QStringLiteral("Сотрудник 2"));
        const char *const fourth[] = {"Сотрудник 4", "Сотрудник 3", "Сотрудник 5"};
        QCOMPARE(table.displayText(4, SubscriberRecord::Fio),
                 QString::fromUtf8(fourth[int(operation)]));
    }
};

QTEST_GUILESS_MAIN(TestLocking)
#include "tst_locking.moc"
