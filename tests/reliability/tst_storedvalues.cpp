#include "FileCheck.h"
#include "Fixture.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/PickLists.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QTest>

#include <sqlite3.h>

namespace {

// Type and bytes of one stored value, exactly as the file holds it.
QString storedValue(const QString &file, int column, qint64 rowid)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("SELECT typeof(%1) || ':' || hex(%1) FROM RedEzo "
                                          "WHERE rowid = %2")
                               .arg(SubscriberRecord::name(column))
                               .arg(rowid)
                               .toUtf8();
    QString result;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    else
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

QList<FixtureRow> neighbours()
{
    return {
        Fixture::row({"Киев", "Отдел", "инженер", "Первый", "2340001", "101", "1", "a@x"}),
        Fixture::row({"Киев", "Отдел", "инженер", "Второй", "2340002", "102", "2", "b@x"}),
        Fixture::row({"Киев", "Отдел", "инженер", "Третий", "2340003", "103", "3", "c@x"}),
    };
}

} // namespace

// Values that another program, an import or an older version left in the file: longer than
// their column, with line breaks, with control characters. They show whole, and an edit of
// another column of the same row neither cuts nor changes them, nor mistakes them for another
// user's change.
class TestStoredValues final : public QObject
{
    Q_OBJECT

private slots:
    void oddValueShownWholeAndKeptByEditOfAnotherColumn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("sql"); // the value as an SQL expression, stored as it says
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("storedAs"); // type and bytes in the file; "" for shown's UTF-8
        const int fio = SubscriberRecord::Fio;
        const QString longName = QString(90, QChar(u'Щ'));
        QTest::newRow("three times the width")
            << fio << "'" + longName + "'" << longName << QString();
        QTest::newRow("twice the width of INTEL") << int(SubscriberRecord::Intel) << "'1234567890'"
                                                  << "1234567890" << QString();
        QTest::newRow("line feeds") << fio << "'Иванов' || char(10) || 'Иван' || char(10)"
                                    << "Иванов\nИван\n"
                                    << QString();
        QTest::newRow("carriage returns") << fio << "'Иванов' || char(13, 10) || 'Иван' || char(13)"
                                          << "Иванов\r\nИван\r" << QString();
        QTest::newRow("control characters")
            << fio << "char(9) || 'Ива' || char(1, 7, 27) || 'нов' || char(127)"
            << QStringLiteral("\tИва\x01\x07\x1bнов\x7f") << QString();
        QTest::newRow("NUL inside") << fio << "'Ива' || char(0) || 'нов'"
                                    << QString::fromUtf16(u"Ива\0нов", 7) << QString();
        QTest::newRow("spaces around") << fio << "'  Иванов  '"
                                       << "  Иванов  " << QString();
        QTest::newRow("only spaces") << fio << "'   '"
                                     << "   " << QString();
        QTest::newRow("empty, not blank") << fio << "''"
                                          << "" << QString();
        QTest::newRow("direction marks and signs beyond the basic plane")
            << int(SubscriberRecord::Email)
            << "char(8238) || 'a@b' || char(8203) || '.ua' || char(128512)"
            << QStringLiteral("\u202Ea@b\u200B.ua\U0001F600") << QString();
        // Left by other programs: bytes that are not UTF-8, and a blob. They show as best they
        // can; what matters is that editing the row's other columns still works and keeps them.
        QTest::newRow("not UTF-8") << fio << "CAST(x'D0984142FF' AS TEXT)"
                                   << QStringLiteral("ИAB\uFFFD") << "text:D0984142FF";
        QTest::newRow("blob") << fio << "x'41424344'"
                              << "ABCD"
                              << "blob:41424344";
    }

    void oddValueShownWholeAndKeptByEditOfAnotherColumn()
    {
        QFETCH(int, column);
        QFETCH(QString, sql);
        QFETCH(QString, shown);
        QFETCH(QString, storedAs);
        Fixture fx;
        const QString file = fx.create(neighbours());
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET %1 = %2 WHERE rowid = 2")
                                .arg(SubscriberRecord::name(column), sql));
        const QString stored = storedValue(file, column, 2);
        const QList<FixtureRow> before = Fixture::rows(file);
        // The file holds exactly what the row says.
        if (storedAs.isEmpty())
            storedAs =
                QStringLiteral("text:") + QString::fromLatin1(shown.toUtf8().toHex().toUpper());
        QCOMPARE(stored, storedAs);

        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        QueryDataset query;
        DataSource source;
        ShowAllRecords(source, table);
        table.moveTo(1);
        // Shown whole: in the record panel, in the grids, in a search result.
        QCOMPARE(table.fieldText(column), shown);
        QCOMPARE(table.displayText(1, column), shown);
        QCOMPARE(table.isFieldNull(column), false);

        // The pick lists offer it whole (blank and empty values are left out of them).
        const PickLists picks = BuildPickLists(table);
        const auto &order = SearchCriteria::columns();
        const auto criterion = std::find(order.begin(), order.end(), column) - order.begin();
        if (criterion < SearchCriteria::Count && !shown.isEmpty())
            QVERIFY(picks.lists[criterion].toStringList().contains(shown));

        // An edit of another column stores that column only, at the first post: the odd value
        // is not mistaken for a change by someone else.
        table.moveTo(1);
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("новый кабинет"));
        table.post();
        QCOMPARE(storedValue(file, column, 2), stored);
        QCOMPARE(table.fieldText(column), shown);
        QList<FixtureRow> after = before;
        after[1][SubscriberRecord::Korkab] = QStringLiteral("новый кабинет");
        const QString why = FileCheck::problems(file, after);
        QVERIFY2(why.isEmpty(), qPrintable(why));

        RunSearch(source, query, QStringLiteral("SELECT * FROM RedEzo WHERE (SITYTEL = ?)"),
                  {QStringLiteral("2340002")});
        QCOMPARE(query.recordCount(), 1);
        QCOMPARE(query.fieldText(column), shown);

        // Deleting the row is not mistaken for another user's change either.
        ShowAllRecords(source, table);
        table.moveTo(1);
        table.remove();
        after.removeAt(1);
        QCOMPARE(Fixture::rows(file), after);
    }
};

QTEST_GUILESS_MAIN(TestStoredValues)
#include "tst_storedvalues.moc"
