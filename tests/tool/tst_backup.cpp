#include "Fixture.h"
#include "RowCheck.h"
#include "ServerAccount.h"
#include "ToolRun.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageEdits.h"
#include "storage/StorageHistory.h"
#include "storage/StorageSession.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

const QString Writer = QStringLiteral("Писатель %1");

// Adds rows "Писатель 1", "Писатель 2", … one commit each, through the program's own storage,
// a few milliseconds apart until stopped; a write the backup holds up past the engine's wait
// is tried again.
class WritingSession final : public QThread
{
public:
    explicit WritingSession(QString directory) : m_directory(std::move(directory)) {}
    ~WritingSession() override
    {
        stop();
        wait();
    }
    void stop() { m_stop = true; }
    int written() const { return m_written; }
    QString failure() const { return m_failure; }

protected:
    void run() override
    {
        try {
            const auto storage =
                StorageFactory::create(DirectoryLocation::fromArgument(m_directory));
            storage->session().open(StorageSession::Access::ReadWrite);
            while (!m_stop) {
                RowValues values;
                values[SubscriberRecord::Fio] = Writer.arg(m_written + 1);
                try {
                    storage->edits().insertRow(values);
                    ++m_written;
                    // As an editor's posts come, with a moment between them: back to back,
                    // a file's writer would starve every reader of its lock.
                    msleep(5);
                } catch (const DataError &error) {
                    if (error.kind() != DataError::Kind::Busy)
                        throw;
                }
            }
        } catch (const DataError &error) {
            m_failure = error.message();
        }
    }

private:
    QString m_directory;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_written = 0;
    QString m_failure;
};

// Every row with its identity, and the sync's keys, as texts.
QList<QStringList> withIdentities(const QString &directory)
{
    const QString sql =
        QStringLiteral("SELECT rowid, SITY, VIDDIL, FIO, EMAIL FROM RedEzo ORDER BY rowid");
    // A backup is a file whichever engine the test runs on.
    return Fixture::select(directory, DirectoryLocation::isConnectionString(directory)
                                          ? Fixture::engineSql(sql)
                                          : sql);
}

QList<QStringList> syncKeys(const QString &directory)
{
    return Fixture::select(
        directory,
        QStringLiteral("SELECT \"KEY\", \"ID\", \"SIGN\" FROM \"RedEzo_ldap\" ORDER BY \"KEY\""));
}

// The history's entries oldest first, each as its number, kind, row and FIO before and after:
// what every engine keeps of them. Only the changes of rows where changes is true (a mark's
// row names a position, which differs per engine).
QList<QStringList> historyOf(const QString &directory, bool changes = false)
{
    return Fixture::select(
        directory, QStringLiteral("SELECT entry, kind, \"row\", \"old_FIO\", \"new_FIO\" FROM "
                                  "\"RedEzo_history\" %1 ORDER BY entry")
                       .arg(changes ? QStringLiteral("WHERE kind IN ('insert', 'update', "
                                                     "'delete')")
                                    : QString()));
}

// Hand-made changes the history records: one row changed, two deleted.
void changeSome(const QString &directory, const QString &fio)
{
    Fixture::exec(directory,
                  QStringLiteral("UPDATE RedEzo SET FIO = '%1' WHERE rowid = 5").arg(fio));
    Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE rowid IN (6, 7)"));
}

QByteArray changeToken(DirectoryStorage &storage)
{
    return storage.session().changeToken();
}

} // namespace

class TestBackup final : public QObject
{
    Q_OBJECT

private slots:
    // A backup taken while another session adds rows holds one state of the directory: the
    // rows it began with and a run of the writer's rows without a gap. Put back in place of
    // the directory (which has moved on and lost rows since), it restores exactly that state,
    // identities, side table and counts included, and moves the change token, so that open
    // programs read it again.
    void aBackupTakenWhileWritingRestoresExactly()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        // Enough rows of one title for the server's kept counts to hold it.
        for (int i = 0; i < 1500; ++i)
            rows << FixtureRow{QStringLiteral("Киев"), QStringLiteral("Отдел %1").arg(i % 7),
                               QStringLiteral("Инженер"), QStringLiteral("Сотрудник %1").arg(i), QString(),
                               QString(), QString(), QStringLiteral("e%1@example.org").arg(i)};
        const QString directory = fx.createAsTool(rows);
        if (!Fixture::onServer())
            Fixture::exec(directory, QStringLiteral("CREATE TABLE \"RedEzo_ldap\" (\"KEY\" TEXT "
                                                    "PRIMARY KEY, \"ID\" INTEGER NOT NULL, "
                                                    "\"SIGN\" TEXT NOT NULL)"));
        // Rows deleted first: the identities the backup keeps do not start at one.
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE rowid <= 3"));
        Fixture::exec(directory, QStringLiteral("INSERT INTO \"RedEzo_ldap\" (\"KEY\", \"ID\", "
                                                "\"SIGN\") VALUES ('uid=a', 4, 'x'), "
                                                "('uid=b', 1500, 'y')"));

        const QString backup = fx.path(QStringLiteral("backup.db"));
        WritingSession writer(directory);
        writer.start();
        QTRY_VERIFY_WITH_TIMEOUT(writer.written() >= 5 || !writer.failure().isEmpty(), 20000);
        const Outcome taken = runTool({QStringLiteral("backup"), directory, backup});
        const int before = writer.written();
        QTRY_VERIFY_WITH_TIMEOUT(writer.written() >= before + 5 || !writer.failure().isEmpty(),
                                 20000);
        writer.stop();
        writer.wait();
        QVERIFY2(writer.failure().isEmpty(), qPrintable(writer.failure()));
        QVERIFY2(taken.code == 0, qPrintable(taken.err));

        // One state: the rows there at the start, then writer's rows 1 … k, k of those written.
        const QList<QStringList> kept = withIdentities(backup);
        QVERIFY(kept.size() >= 1497);
        const int k = int(kept.size()) - 1497;
        QVERIFY(k >= 5 && k < writer.written());
        for (int i = 0; i < k; ++i)
            QCOMPARE(kept[1497 + i].value(3), Writer.arg(i + 1));
        QVERIFY2(taken.out.contains(QStringLiteral("абонентов %1.").arg(kept.size())),
                 qPrintable(taken.out));
        QCOMPARE(syncKeys(backup), syncKeys(directory));

        // The directory moves on: rows gone and the sync's keys changed.
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE rowid <= 100"));
        Fixture::exec(directory, QStringLiteral("DELETE FROM \"RedEzo_ldap\""));
        const auto open = StorageFactory::create(DirectoryLocation::fromArgument(directory));
        open->session().open(StorageSession::Access::ReadOnly);
        const QByteArray token = changeToken(*open);
        QVERIFY(!token.isEmpty());

        const Outcome restored = runTool({QStringLiteral("restore"), backup, directory});
        QVERIFY2(restored.code == 0, qPrintable(restored.err));
        QCOMPARE(withIdentities(directory), kept);
        QCOMPARE(syncKeys(directory), syncKeys(backup));
        const QByteArray after = changeToken(*open);
        QVERIFY(!after.isEmpty());
        QVERIFY(after != token);
        if (Fixture::onServer()) {
            // The kept counts are those of the rows restored, and new rows number on past them.
            QCOMPARE(Fixture::select(directory, QStringLiteral(
                                                    "SELECT rows FROM \"RedEzo_counts\" WHERE "
                                                    "\"column\" = 'POS' || 'ADA' AND value = "
                                                    "'Инженер'")),
                     QList<QStringList>{{QString::number(1497)}});
            Fixture::exec(directory, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Новый')"));
            QCOMPARE(Fixture::select(directory, QStringLiteral(
                                                    "SELECT \"ID\" > %1 FROM \"RedEzo\" WHERE "
                                                    "\"FIO\" = 'Новый'")
                                                    .arg(kept.last().value(0))),
                     QList<QStringList>{{QStringLiteral("t")}});
        }
    }

    // The history is part of the directory: a restore puts back the backup's entries, drops
    // those written since with the rows they describe, records no entry for the rows it writes
    // but one Restored mark, across which the history is not complete, and leaves the kept
    // counts those of a fresh count.
    void restoreBringsBackTheHistoryWithOneMark()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 2000; ++i)
            rows << FixtureRow{QStringLiteral("Киев"), QStringLiteral("Отдел %1").arg(i % 7),
                               i < 1200 ? QStringLiteral("Инженер") : QStringLiteral("Техник"),
                               QStringLiteral("Сотрудник %1").arg(i), QString(), QString(),
                               QString(), QString()};
        const QString directory = fx.createAsTool(rows);
        changeSome(directory, QStringLiteral("До копии"));
        const QString backup = fx.path(QStringLiteral("backup.db"));
        const Outcome taken = runTool({QStringLiteral("backup"), directory, backup});
        QVERIFY2(taken.code == 0, qPrintable(taken.err));
        const QList<QStringList> kept = historyOf(backup);
        // The change and the two deletes (the server adds a mark of its own when the table is
        // made, and an entry for a statement that changed nothing).
        QList<QStringList> changes = historyOf(backup, true);
        for (QStringList &change : changes)
            change.removeFirst();
        QCOMPARE(changes,
                 (QList<QStringList>{{QStringLiteral("update"), QStringLiteral("5"),
                                      QStringLiteral("Сотрудник 4"), QStringLiteral("До копии")},
                                     {QStringLiteral("delete"), QStringLiteral("6"),
                                      QStringLiteral("Сотрудник 5"), QString()},
                                     {QStringLiteral("delete"), QStringLiteral("7"),
                                      QStringLiteral("Сотрудник 6"), QString()}}));

        // The directory moves on: more entries, and the counts of another state.
        changeSome(directory, QStringLiteral("После копии"));
        Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET POSADA = 'Техник'"));
        const auto open = StorageFactory::create(DirectoryLocation::fromArgument(directory));
        open->session().open(StorageSession::Access::Append);
        const qint64 before = open->history().position();
        QVERIFY(open->history().completeAfter(before));
        open->session().close();

        const Outcome restored = runTool({QStringLiteral("restore"), backup, directory});
        QVERIFY2(restored.code == 0, qPrintable(restored.err));
        const QList<QStringList> now = historyOf(directory);
        QCOMPARE(now.size(), kept.size() + 1);
        QCOMPARE(historyOf(directory, true), historyOf(backup, true));
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(now[i].value(1), kept[i].value(1));
        QCOMPARE(now.last().value(1), QStringLiteral("restored"));
        QVERIFY(now.last().value(0).toLongLong() > kept.last().value(0).toLongLong());
        open->session().open(StorageSession::Access::Append);
        QVERIFY(!open->history().completeAfter(before));
        QVERIFY(!open->history().completeAfter(kept.last().value(0).toLongLong()));
        const qint64 after = open->history().position();
        QVERIFY(after > before);
        QVERIFY(open->history().completeAfter(after));
        open->session().close();
        // Writes after the restore are recorded again, past the mark.
        Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET FIO = 'Снова' WHERE rowid = 8"));
        const QList<QStringList> later = historyOf(directory);
        QCOMPARE(later.size(), now.size() + 1);
        QCOMPARE(later.last().value(1), QStringLiteral("update"));
        QVERIFY(later.last().value(0).toLongLong() > now.last().value(0).toLongLong());
        if (Fixture::onServer()) {
            const QString fresh = QStringLiteral(
                "SELECT 'POS' || 'ADA', \"POSADA\", count(*) FROM \"RedEzo\" GROUP BY 2 "
                "HAVING count(*) >= 1000 ORDER BY 2");
            const QString counts = QStringLiteral("SELECT \"column\", value, rows FROM "
                                                  "\"RedEzo_counts\" WHERE \"column\" = 'POS' || "
                                                  "'ADA' ORDER BY 2");
            QCOMPARE(Fixture::select(directory, counts), Fixture::select(directory, fresh));
            QCOMPARE(Fixture::select(directory, counts).size(), 1);
        }
    }

    // A copy from a file to the server and back keeps the history's entries, their numbers,
    // kinds, rows and values, and begins the copy's own positions with a mark past them.
    void aCopyCarriesTheHistory()
    {
        if (!Fixture::onServer())
            QSKIP("the copy goes through the server");
        Fixture fx;
        const QString file = fx.path(QStringLiteral("source.db"));
        {
            const Outcome made = runTool({QStringLiteral("demo"), QStringLiteral("200"), file});
            QVERIFY2(made.code == 0, qPrintable(made.err));
        }
        Fixture::exec(file, QStringLiteral("UPDATE RedEzo SET FIO = 'Новое имя' WHERE rowid = 5"));
        Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE rowid IN (6, 7)"));
        const QList<QStringList> kept = historyOf(file, true);
        QCOMPARE(kept.size(), 3);
        const int marks = int(historyOf(file).size() - kept.size());
        const QString server = fx.createEmpty();
        Outcome copied = runTool({QStringLiteral("copy"), file, server});
        QVERIFY2(copied.code == 0, qPrintable(copied.err));
        QCOMPARE(historyOf(server, true), kept);
        const QList<QStringList> there = historyOf(server);
        QCOMPARE(there.size(), kept.size() + marks + 1);
        QCOMPARE(there.last().value(1), QStringLiteral("start"));
        // On the server the file's Start mark names no counter value, the account is blank.
        QCOMPARE(Fixture::select(server, QStringLiteral("SELECT \"row\" IS NULL, version IS NULL, "
                                                        "account IS NULL FROM \"RedEzo_history\" "
                                                        "ORDER BY entry LIMIT 1")),
                 (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t"),
                                      QStringLiteral("t")}}));
        const QString back = fx.path(QStringLiteral("back.db"));
        copied = runTool({QStringLiteral("copy"), server, back});
        QVERIFY2(copied.code == 0, qPrintable(copied.err));
        QCOMPARE(historyOf(back, true), kept);
        const QList<QStringList> returned = historyOf(back);
        QCOMPARE(returned.size(), there.size() + 1);
        // The server's Start mark names its own entry here.
        QCOMPARE(returned[there.size() - 1].value(2), returned[there.size() - 1].value(0));
        const auto copy = StorageFactory::create(DirectoryLocation::fromArgument(back));
        copy->session().open(StorageSession::Access::Append);
        QVERIFY(!copy->history().completeAfter(kept.last().value(0).toLongLong()));
        QVERIFY(copy->history().completeAfter(copy->history().position()));
    }

    // What restore refuses, in Russian, leaving the directory as it was: a backup that is no
    // directory file, one that would run code of its own, itself as the directory, and a
    // backup that would overwrite a file.
    void refusalsLeaveTheDirectoryAsItWas_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("prepare"); // SQL run on the backup before the restore
        const QString backup = QStringLiteral("{BACKUP}");
        const QString directory = QStringLiteral("{DIR}");
        QTest::newRow("a text file") << QStringList{QStringLiteral("restore"),
                                                    QStringLiteral("{TEXT}"), directory}
                                     << QStringLiteral("Не удалось открыть справочник") << QString();
        QTest::newRow("a trigger in the backup")
            << QStringList{QStringLiteral("restore"), backup, directory}
            << QStringLiteral("есть триггеры")
            << QStringLiteral("CREATE TRIGGER planted AFTER INSERT ON RedEzo BEGIN DELETE FROM "
                              "RedEzo; END");
        QTest::newRow("a view for the sync's table")
            << QStringList{QStringLiteral("restore"), backup, directory}
            << QStringLiteral("не обычная таблица")
            << QStringLiteral("DROP TABLE IF EXISTS \"RedEzo_ldap\"; CREATE VIEW \"RedEzo_ldap\" AS SELECT 'k' AS \"KEY\", 1 AS "
                              "\"ID\", 's' AS \"SIGN\"");
        QTest::newRow("the backup onto itself")
            << QStringList{QStringLiteral("restore"), backup, backup}
            << QStringLiteral("нельзя восстановить в неё же") << QString();
        QTest::newRow("a backup over a file")
            << QStringList{QStringLiteral("backup"), directory, backup}
            << QStringLiteral("уже существует") << QString();
    }

    void refusalsLeaveTheDirectoryAsItWas()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        QFETCH(QString, prepare);
        Fixture fx;
        const QString directory =
            fx.createAsTool({Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И."})});
        const QString backup = fx.path(QStringLiteral("backup.db"));
        QFile text(fx.path(QStringLiteral("notes.txt")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("Это не справочник, а просто заметки.\n").repeated(200));
        text.close();
        {
            // The backup holds other rows than the directory, so a restore would show.
            const QString source = fx.createAsTool(
                {Fixture::row({"Омск", nullptr, nullptr, "Петров П.П."})},
                QStringLiteral("source.db"));
            const Outcome taken = runTool({QStringLiteral("backup"), source, backup});
            QVERIFY2(taken.code == 0, qPrintable(taken.err));
        }
        if (!prepare.isEmpty())
            Fixture::exec(backup, prepare);
        const QList<FixtureRow> before = Fixture::rows(directory);
        for (QString &argument : arguments)
            argument.replace(QStringLiteral("{BACKUP}"), backup)
                .replace(QStringLiteral("{DIR}"), directory)
                .replace(QStringLiteral("{TEXT}"), text.fileName());
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, 1);
        QVERIFY2(outcome.err.contains(said), qPrintable(outcome.err));
        COMPARE_ROWS(Fixture::rows(directory), before);
    }

    // On the server: the backup keeps the rights given on the tool's tables, and restore gives
    // them again to the roles that exist, naming the one that does not; an account that may
    // write every row but does not own the table may not restore it.
    void rightsComeBackAndOnlyTheOwnerRestores()
    {
        if (!Fixture::onServer())
            QSKIP("rights and owners are the server's");
        Fixture fx;
        const QString directory =
            fx.createAsTool({Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И."})});
        const QString gone = QStringLiteral("kelvo_gone_%1").arg(QCoreApplication::applicationPid());
        const QString reader =
            QStringLiteral("kelvo_reader_%1").arg(QCoreApplication::applicationPid());
        Fixture::exec(directory,
                      QStringLiteral("CREATE ROLE %1; CREATE ROLE %2; GRANT SELECT ON \"RedEzo\" "
                                     "TO %1, %2; GRANT UPDATE (\"FIO\") ON \"RedEzo\" TO %2")
                          .arg(gone, reader));
        const auto dropReader = qScopeGuard([&] {
            Fixture::exec(directory, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(reader));
        });
        const QString backup = fx.path(QStringLiteral("backup.db"));
        const Outcome taken = runTool({QStringLiteral("backup"), directory, backup});
        QVERIFY2(taken.code == 0, qPrintable(taken.err));
        Fixture::exec(directory, QStringLiteral("DROP OWNED BY %1; DROP ROLE %1; REVOKE ALL ON "
                                                "\"RedEzo\" FROM %2; DROP TABLE \"RedEzo\" "
                                                "CASCADE; DROP TABLE \"RedEzo_version\", "
                                                "\"RedEzo_counts\", \"RedEzo_ldap\"; DROP "
                                                "FUNCTION \"RedEzo_count_rows\"(), "
                                                "\"RedEzo_count_change\"()")
                                     .arg(gone, reader));

        const Outcome restored = runTool({QStringLiteral("restore"), backup, directory});
        QVERIFY2(restored.code == 0, qPrintable(restored.err));
        QVERIFY2(restored.out.contains(gone), qPrintable(restored.out));
        // The column names split, so that the fixture does not quote them as names.
        const QString rights = QStringLiteral(
            "SELECT has_table_privilege('%1', '\"RedEzo\"', 'SELECT'), "
            "has_column_privilege('%1', '\"RedEzo\"', 'F' || 'IO', 'UPDATE'), "
            "has_column_privilege('%1', '\"RedEzo\"', 'SI' || 'TY', 'UPDATE')");
        QCOMPARE(Fixture::select(directory, rights.arg(reader)),
                 (QList<QStringList>{{QStringLiteral("t"), QStringLiteral("t"),
                                      QStringLiteral("f")}}));
        COMPARE_ROWS(Fixture::rows(directory),
                     QList<FixtureRow>{Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И."})});

        // ServerAccount may write every row, but the table is not its own.
        const ServerAccount editor(directory, QStringLiteral("secret-e"));
        const Outcome refused = runTool({QStringLiteral("restore"), backup,
                                         editor.connectionString(ServerAccount::Form::Keywords,
                                                                 QStringLiteral("secret-e"))});
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("только владелец")), qPrintable(refused.err));
    }
};

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
