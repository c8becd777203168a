#include "ExpectFailure.h"
#include "Fixture.h"
#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"

#include <QTest>

using Kind = DataError::Kind;

namespace {

// The program's sessions on the directory's database, each as its start time.
QStringList sessions(const QString &dir)
{
    QStringList started;
    for (const QStringList &row :
         Fixture::select(dir, QStringLiteral("SELECT backend_start::text FROM pg_stat_activity "
                                             "WHERE datname = current_database() AND "
                                             "application_name = 'kelvo'")))
        started << row[0];
    return started;
}

void search(DataSource &source, QueryDataset &query, const QString &department)
{
    SearchCriteria criteria;
    criteria.texts[0] = department; // VIDDIL
    RunSearch(source, query, BuildSearchStatement(criteria));
}

QStringList names(QueryDataset &query)
{
    QStringList found;
    for (query.first(); !query.eof(); query.next())
        found << query.fieldText(SubscriberRecord::Fio);
    return found;
}

} // namespace

// A search on the server keeps its session between searches, so that the next one does not wait
// for a new session; every search still reads the table afresh, and a session that no longer
// serves is replaced without the user seeing a failure.
class TestSearchSession final : public QObject
{
    Q_OBJECT

private slots:
    void searchesShareOneSessionAndReadAfresh()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"}),
                                       Fixture::row({"Киев", "B", "x", "Петров"})});
        DataSource source;
        QueryDataset query;
        query.setDirectory(dir);
        search(source, query, QStringLiteral("A"));
        QCOMPARE(names(query), QStringList{QStringLiteral("Иванов")});
        query.close();
        const QStringList first = sessions(dir);
        QCOMPARE(first.size(), 1);
        Fixture::exec(dir,
                      QStringLiteral("INSERT INTO RedEzo (VIDDIL, FIO) VALUES ('A', 'Сидоров')"));
        for (int i = 0; i < 3; ++i)
            search(source, query, QStringLiteral("A"));
        QCOMPARE(names(query), (QStringList{QStringLiteral("Иванов"), QStringLiteral("Сидоров")}));
        QCOMPARE(sessions(dir), first);
        // Another directory is searched in a session of its own, not in the kept one.
        const QString other = fx.create({Fixture::row({"Львов", "A", "x", "Коваль"})});
        query.setDirectory(other);
        search(source, query, QStringLiteral("A"));
        QCOMPARE(names(query), QStringList{QStringLiteral("Коваль")});
    }

    void keptSessionThatNoLongerServes_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::addColumn<bool>("found");
        // The server ended the session (as a restart or an administrator does).
        QTest::newRow("session ended")
            << QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "datname = current_database() AND application_name = 'kelvo'")
            << true;
        // The table went away: told as when opening with no table, by a new session.
        QTest::newRow("table dropped") << QStringLiteral("DROP TABLE RedEzo") << false;
    }

    void keptSessionThatNoLongerServes()
    {
        QFETCH(QString, cut);
        QFETCH(bool, found);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        DataSource source;
        QueryDataset query;
        query.setDirectory(dir);
        search(source, query, QStringLiteral("A"));
        query.close();
        Fixture::exec(dir, cut);
        if (found) {
            search(source, query, QStringLiteral("A"));
            QCOMPARE(names(query), QStringList{QStringLiteral("Иванов")});
            return;
        }
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::NotDirectory, search(source, query, QStringLiteral("A")),
                                message);
        QVERIFY2(message.contains(QStringLiteral("нет таблицы")), qPrintable(message));
        QVERIFY(!query.isActive());
    }
};

QTEST_GUILESS_MAIN(TestSearchSession)
#include "tst_searchsession.moc"
