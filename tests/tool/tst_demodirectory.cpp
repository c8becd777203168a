/*
 * Tests the generator of made-up directories by writing databases into temporary fixtures and
 * reading them back. It first pins that equal row counts give equal rows, then that the
 * application's own dataset can open the result, that a failed write neither harms an existing
 * file nor leaves a new one, and that a large sample has believable statistics. The cases share no
 * state: each makes its own fixture. The statistical limits hold from run to run only because the
 * generator is deterministic.
 */
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

class TestDemoDirectory final : public QObject
{
    Q_OBJECT

private slots:
    void sameCountGivesSameRows()
    {
        Fixture fx;
        // No seed is passed, so two files of 500 rows can agree only if the rows depend on nothing
        // but their position.
        DemoDirectory::write(DirectoryLocation::file(fx.path(QStringLiteral("a.db"))), 500);
        DemoDirectory::write(DirectoryLocation::file(fx.path(QStringLiteral("b.db"))), 500);
        DemoDirectory::write(DirectoryLocation::file(fx.path(QStringLiteral("c.db"))), 200);
        const QList<FixtureRow> a = Fixture::rows(fx.path(QStringLiteral("a.db")));
        QCOMPARE(a.size(), 500);
        QCOMPARE(Fixture::rows(fx.path(QStringLiteral("b.db"))), a);
        // A smaller directory is the start of a larger one.
        QCOMPARE(Fixture::rows(fx.path(QStringLiteral("c.db"))), a.first(200));
        QVERIFY(a.first(250) != a.sliced(250)); // not one block repeated

        // The rows the generator hands out are the ones written.
        DemoDirectory demo;
        // Row numbers start at 0 on both sides, so 123 is the 124th row of the file as well.
        const DemoDirectory::Row &row = demo.row(123);
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            // Null is compared on its own because Qt treats a null and an empty QString as equal;
            // the next comparison alone would let a blank column stored as '' pass for NULL.
            QCOMPARE(row[c].isNull(), a[123][c].isNull());
            QCOMPARE(QString::fromUtf8(row[c]), a[123][c]);
        }
    }

    void opensInTheProgram()
    {
        Fixture fx;
        const QString file = fx.path();
        DemoDirectory::write(DirectoryLocation::file(file), 300);
        TableDataset table;
        table.setFileName(file);
        table.open();
        QCOMPARE(table.recordCount(), 300);
        QCOMPARE(Fixture::integrity(file), QStringLiteral("ok"));

        // Zero rows is a valid request: the file must still be made, with a table that reads as
        // empty.
        Fixture empty;
        DemoDirectory::write(DirectoryLocation::file(empty.path()), 0);
        QCOMPARE(Fixture::rows(empty.path()).size(), 0);
    }

    void refusesAnExistingFileAndLeavesNoneOnFailure()
    {
        Fixture fx;
        const QString file = fx.create({Fixture::row({"Киев"})});
        QVERIFY_THROWS_EXCEPTION(DataError,
                                 DemoDirectory::write(DirectoryLocation::file(file), 10));
        // The refusal must come before anything is written, so the one row made above is still the
        // whole content.
        QCOMPARE(Fixture::rows(file), QList<FixtureRow>{Fixture::row({"Киев"})});

        const QString folder = fx.path(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // Write protection has no effect for some accounts, such as root, so the case is skipped
        // there rather than failed.
        if (!fx.protect(folder))
            QSKIP("cannot write-protect a folder here");
        const QString inLocked = folder + QStringLiteral("/Redezo.db");
        QVERIFY_THROWS_EXCEPTION(DataError,
                                 DemoDirectory::write(DirectoryLocation::file(inLocked), 10));
        // A file left half made would make the next attempt fail as well, since an existing file
        // is refused.
        QVERIFY(!QFile::exists(inLocked));
    }

    void looksLikeARealOrganisation()
    {
        Fixture fx;
        const int count = 20000;
        DemoDirectory::write(DirectoryLocation::file(fx.path()), count);
        const QList<FixtureRow> rows = Fixture::rows(fx.path());
        QCOMPARE(rows.size(), count);

        std::array<QSet<QString>, SubscriberRecord::ColumnCount> distinct;
        // The braces set the counters to zero; without them the ints would start with
        // indeterminate values.
        std::array<int, SubscriberRecord::ColumnCount> blanks{};
        int half = 0;
        int onePercent = 0;
        for (const FixtureRow &row : rows) {
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
                const QString &value = row[c];
                QVERIFY2(value.size() <= SubscriberRecord::width(c),
                         qPrintable(SubscriberRecord::name(c) + QLatin1String(": ") + value));
                // A missing value has to be NULL; an empty string or one of spaces only fails
                // here.
                QVERIFY2(value.isNull() || !value.trimmed().isEmpty(), qPrintable(value));
                // Blanks are counted apart and kept out of the sets, so the shares below are taken
                // of filled values only.
                if (value.isNull())
                    ++blanks[c];
                else
                    distinct[c].insert(value);
            }
            half += row[SubscriberRecord::Viddil] == DemoDirectory::HalfDepartment;
            onePercent += row[SubscriberRecord::Viddil] == DemoDirectory::OnePercentDepartment;
        }

        using C = SubscriberRecord::Column;
        // Names, addresses and telephones tell people apart.
        for (const int c : {C::Fio, C::Email, C::Sitytel}) {
            const int filled = count - blanks[c];
            // With 19000 filled telephones, for example, at least 17100 must differ.
            QVERIFY2(distinct[c].size() >= 0.9 * filled,
                     qPrintable(QStringLiteral("%1: %2 distinct of %3")
                                    .arg(SubscriberRecord::name(c))
                                    .arg(distinct[c].size())
                                    .arg(filled)));
        }
        // ...and still some repeat, as in a real directory.
        QVERIFY(distinct[C::Fio].size() < count);
        // Fewer distinct values than filled ones means that at least one number is shared.
        QVERIFY(distinct[C::Sitytel].size() < count - blanks[C::Sitytel]);
        QVERIFY(distinct[C::Viddil].size() >= 200);
        QVERIFY(distinct[C::Posada].size() >= 200);
        QVERIFY(distinct[C::Sity].size() >= 10);
        QCOMPARE(blanks[C::Fio], 0);
        for (const int c :
             {C::Sity, C::Viddil, C::Posada, C::Sitytel, C::Intel, C::Korkab, C::Email})
            QVERIFY2(blanks[c] > 0 && blanks[c] < count / 10,
                     qPrintable(SubscriberRecord::name(c)));

        // Of 20000 rows the large department must hold between 9601 and 10399, and the small one
        // between 141 and 259.
        QVERIFY2(half > count * 0.48 && half < count * 0.52, qPrintable(QString::number(half)));
        QVERIFY2(onePercent > count * 0.007 && onePercent < count * 0.013,
                 qPrintable(QString::number(onePercent)));

        // Spot checks of the forms.
        const QRegularExpression phone(QStringLiteral(R"(^\(\d{3}\) \d{3}-\d\d-\d\d$|)"
                                                      R"(^\(\d{4}\) \d\d-\d\d-\d\d$)"));
        // The digits are optional: they allow two people of the same name to have different
        // addresses.
        const QRegularExpression email(QStringLiteral(R"(^[a-z]+\.[a-z]+\d*@example\.org$)"));
        // as_const keeps the range-for from detaching, and so copying, the implicitly shared set.
        for (const QString &value : std::as_const(distinct[C::Sitytel]))
            QVERIFY2(phone.match(value).hasMatch(), qPrintable(value));
        for (const QString &value : std::as_const(distinct[C::Email]))
            QVERIFY2(email.match(value).hasMatch(), qPrintable(value));
    }
};

QTEST_GUILESS_MAIN(TestDemoDirectory)
#include "tst_demodirectory.moc"
