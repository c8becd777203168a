/*
 * Runs the ldap-sync command of the data tool end to end and checks three things: the exit code,
 * what the run says, and what the directory holds afterwards. The usual course is to start a
 * private LDAP server, load people as LDIF, make a directory with a hand-typed row, sync once,
 * change one side, sync again and compare the rows with an expected list. Helpers build the LDIF,
 * the argument lists and the expected rows, so a change to one of them shifts many cases at once.
 * A token taken with state() before a run and compared after it catches a write that leaves the
 * rows looking the same. No state is shared between cases: servers and fixtures are locals of the
 * test functions.
 */
#include "FileBytes.h"
#include "Fixture.h"
#include "FreePort.h"
#include "HostileLdapServer.h"
#include "KerberosRealm.h"
#include "LdapServer.h"
#include "RowCheck.h"
#include "ToolRun.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "postgres/PgStatements.h"
#include "storage/DirectoryStorage.h"
#include "storage/StorageSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <libpq-fe.h>
#include <unistd.h>

namespace {

// An inetOrgPerson under ou=people; attributes as "name: value" lines.
QString person(const QString &uid, const QStringList &attributes,
               const QString &objectClass = QStringLiteral("inetOrgPerson"))
{
    // The three-argument arg() fills the markers in one pass. So %1 can serve both the DN and the
    // uid attribute, and text that looks like a marker inside a filled-in value is not filled
    // again.
    QString ldif = QStringLiteral("dn: uid=%1,%2\nobjectClass: %3\nuid: %1\n")
                       .arg(uid, LdapServer::people(), objectClass);
    // The standard person class, from which inetOrgPerson derives, requires both sn and cn. Only
    // sn gets a default here, so a caller has to pass cn itself or slapd rejects the entry. For
    // example, person("ivanova", {"cn: ..."}) gains the line "sn: ivanova", while an entry that
    // brings its own "sn:" line keeps that one.
    bool hasSn = false;
    for (const QString &attribute : attributes) {
        // The line goes in verbatim, so the caller decides its LDIF form: "name: value" for plain
        // text or "name:: ..." for base64, as adUser() does for binary identities.
        ldif += attribute + QLatin1Char('\n');
        hasSn = hasSn || attribute.startsWith(QLatin1String("sn:"));
    }
    if (!hasSn)
        ldif += QStringLiteral("sn: %1\n").arg(uid);
    // The blank line ends the LDIF record. Because of it, results can be joined with a plain +, as
    // staff() and the loops that make many people do.
    return ldif + QLatin1Char('\n');
}

// Names the entry that person() makes for the same uid. The pattern has to stay the same as in the
// "dn:" line there: modifications are addressed with it, and the messages about long values and
// conflicts are expected to quote it.
QString dn(const QString &uid)
{
    return QStringLiteral("uid=%1,%2").arg(uid, LdapServer::people());
}

// The staff every case starts from: Cyrillic names, one person with two telephone numbers, one
// whose title is longer than its column, and an entry that is no person.
QString staff()
{
    // The two people fill different attributes on purpose. One gives ou and cn, the other
    // departmentNumber and both cn and displayName, so ivanova() and petrov() together pin which
    // attribute feeds a column. The printer is an organizationalRole, so a first run that counts 2
    // added has left it out.
    return person(QStringLiteral("ivanova"),
                  {QStringLiteral("cn: Иванова Мария Петровна"), QStringLiteral("l: Киев"),
                   QStringLiteral("ou: Бухгалтерия"), QStringLiteral("title: Главный бухгалтер"),
                   QStringLiteral("telephoneNumber: 234-56-78"),
                   QStringLiteral("telephoneNumber: 234-56-79"), QStringLiteral("roomNumber: 12"),
                   QStringLiteral("mail: ivanova@example.org")}) +
           person(QStringLiteral("petrov"),
                  {QStringLiteral("cn: Петров Пётр"), QStringLiteral("displayName: Петров П. И."),
                   QStringLiteral("departmentNumber: 7"),
                   QStringLiteral("title: ") + QString(75, QChar(0x0416)),
                   QStringLiteral("mail: petrov@example.org")}) +
           QStringLiteral("dn: cn=printer,%1\nobjectClass: organizationalRole\ncn: printer\n\n")
               .arg(LdapServer::people());
}

// The row a sync should make of her entry, in column order: city, department, title, name, city
// telephone, internal telephone, room, e-mail. Of her two telephone numbers the first, 234-56-78,
// is expected, and 234-56-79 appears in no column. A nullptr stands for a column without a value.
FixtureRow ivanova()
{
    return Fixture::row({"Киев", "Бухгалтерия", "Главный бухгалтер", "Иванова Мария Петровна",
                         "234-56-78", nullptr, "12", "ivanova@example.org"});
}

// With no ou in the entry, the departmentNumber 7 is expected as the department. Where an entry
// has both names, displayName is expected and not cn.
FixtureRow petrov()
{
    // The title, 75 characters for a column of 70, is left out: never cut.
    return Fixture::row(
        {nullptr, "7", nullptr, "Петров П. И.", nullptr, nullptr, nullptr, "petrov@example.org"});
}

// A row that no LDAP entry stands behind. The expected lists keep it unchanged and in first place,
// as it is inserted before a sync adds anything; a sync that touched rows it did not make would
// show here. Its width values fit their columns, so it adds nothing to the count of long values.
FixtureRow handTyped()
{
    return Fixture::row({"Львов", "Охрана", "Вахтёр", "Сидоров", "111", "22", "1", nullptr});
}

// A directory with these rows, on the server with the change counter that the data tool makes
// with a table, so that state() can tell any write.
QString directoryWith(Fixture &fx, const QList<FixtureRow> &rows)
{
    // What create() returns serves in two ways: as the argument of --into, and here on a server
    // run as the connection string for libpq. On a file run it is a path, which state() reads
    // directly.
    const QString directory = fx.create(rows);
    // A file needs no counter, since state() compares its bytes.
    if (!Fixture::onServer())
        return directory;
    // PQconnectdb gives back a connection object even when connecting fails, so the outcome is
    // read from PQstatus. The loop below then needs no early exit: a statement on a dead
    // connection fails too, and PQresultStatus and PQclear both accept the null result that may
    // come of it.
    PGconn *conn = PQconnectdb(directory.toUtf8().constData());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    for (const QString &statement : PgStatements::versionStatements(QStringLiteral("public"))) {
        PGresult *result = PQexec(conn, statement.toUtf8().constData());
        // PGRES_COMMAND_OK is the status of a statement that returns no rows. A statement that
        // returned some would report PGRES_TUPLES_OK and count as a failure here, so the list may
        // hold only plain commands.
        ok = ok && PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    // The text belongs to the connection and goes with PQfinish, so it has to be copied first.
    const QString error = QString::fromUtf8(PQerrorMessage(conn));
    PQfinish(conn);
    // QVERIFY returns from the calling function without a value, which a helper that returns a
    // string cannot do. Stopping the program also keeps a later comparison of states from running
    // without its counter.
    if (!ok)
        qFatal("cannot make the change counter: %s", qPrintable(error));
    return directory;
}

// What tells that a directory changed: the file's bytes, or the server table's change counter.
QByteArray state(const QString &directory)
{
    // The token says only whether something changed, not what. It has a meaning when compared with
    // another one taken from the same directory, before and after a run. On the server the
    // directory is opened read-only, as looking must not count as a change.
    if (!Fixture::onServer())
        return readFile(directory);
    const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(directory));
    storage->session().open(StorageSession::Access::ReadOnly);
    return storage->session().changeToken();
}

// Some cases rely on the layout of this list. The address is at index 1, where tlsWithTheTestCa()
// puts another one. The password file follows -y, and aWrongPasswordChangesNothing() and
// thePasswordPromptDoesNotEcho() find it by its value. No schema is given, so the tool has to
// choose one unless the extra arguments name it.
QStringList syncArguments(const LdapServer &server, const QString &directory,
                          const QStringList &more = {})
{
    return QStringList{QStringLiteral("ldap-sync"), server.url(),
                       QStringLiteral("--base"),    LdapServer::suffix(),
                       QStringLiteral("--bind"),    LdapServer::rootDn(),
                       QStringLiteral("-y"),        server.rootPasswordFile(),
                       QStringLiteral("--into"),    directory} +
           more;
}

// The same, anonymous: slapd's limits do not hold for its root account.
QStringList anonymousArguments(const LdapServer &server, const QString &directory,
                               const QStringList &more)
{
    // With neither --bind nor a password option the run reads as nobody in particular, which
    // brings the sizeLimit and pageLimit settings of the test server into play.
    return QStringList{QStringLiteral("ldap-sync"), server.url(),
                       QStringLiteral("--base"),    LdapServer::suffix(),
                       QStringLiteral("--into"),    directory} +
           more;
}

// A user as the Active Directory names of the test's schema have it, its objectGUID 16 bytes
// of guid each.
QString adUser(const QString &uid, const QStringList &attributes, char guid)
{
    // The double colon marks a base64 value in LDIF, which raw bytes need. A guid of 1 gives
    // sixteen bytes 01, written as "AQEBAQEBAQEBAQEBAQEBAQ==". Two users made with the same guid
    // therefore share an identity, which the conflict cases build on; users meant to be apart need
    // different ones.
    return person(uid,
                  QStringList{QStringLiteral("objectCategory: person"),
                              QStringLiteral("objectGUID:: ") +
                                  QString::fromLatin1(QByteArray(16, guid).toBase64())} +
                      attributes,
                  QStringLiteral("user"));
}

// A sync of the test's Active Directory users, pageSize entries a page.
QStringList adArguments(const LdapServer &server, const QString &directory, int pageSize,
                        const QStringList &more = {})
{
    // The schema is named because the servers used with this helper start without the
    // activeDirectory setting. The filter picks entries by the class that adUser() gives them. The
    // extra arguments come last, after the page size.
    return syncArguments(server, directory,
                         QStringList{QStringLiteral("--schema"), QStringLiteral("ad"),
                                     QStringLiteral("--filter"),
                                     QStringLiteral("(objectClass=user)"),
                                     QStringLiteral("--page-size"), QString::number(pageSize)} +
                             more);
}

// The lines of what the tool said that tell of entries sharing an identity.
QStringList conflictLines(const QString &out)
{
    // Two kinds of line are kept, in the order they were printed: one that starts in lower case
    // for a single conflict, and the closing count that starts with a capital. Two conflicts thus
    // give three lines. Keeping the order lets the lists of a dry run and a real run be compared
    // as a whole.
    QStringList lines;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("конфликт:")) ||
            line.startsWith(QStringLiteral("Конфликтов")))
            lines << line;
    }
    return lines;
}

// Whether one line names all these.
bool oneLineNames(const QStringList &lines, const QStringList &names)
{
    // The names must stand together in one line: two lines with one name apiece do not count,
    // since a conflict is told by naming both entries side by side. The quotation marks are part
    // of the search, so a DN is not found inside a longer one that merely contains it.
    for (const QString &line : lines) {
        bool all = true;
        for (const QString &name : names)
            all = all && line.contains(QStringLiteral("«%1»").arg(name));
        if (all)
            return true;
    }
    return false;
}

// The result of a run as a separate process. A code of -1 means there is no exit code to speak of:
// the program did not start, did not end in time or crashed. Both output channels are merged in
// out, so errors are looked for there, unlike the separate err of an Outcome.
struct ProgramRun
{
    int code = -1;
    QString out;
};

// The tool as its own process, with the environment given added.
ProgramRun runProgram(const QStringList &arguments, const QProcessEnvironment &extra = {},
                      QProcess *started = nullptr,
                      const std::function<void()> &whileRunning = nullptr)
{
    // A caller that must look at the running process, for its id for example, passes its own
    // QProcess. Otherwise the local one serves and ends with this function.
    QProcess local;
    QProcess &tool = started ? *started : local;
    // The additions go on top of the inherited environment, and a variable present in both takes
    // the added value. Starting from an empty environment would lose things such as PATH.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(KELVO_DATA_PROGRAM), arguments);
    // Returns the defaults, code -1 and no output, so a check for 0, 1 or 2 fails rather than
    // passing by accident.
    if (!tool.waitForStarted(10000))
        return {};
    // Runs in this thread once the process exists, so its id is valid inside the callback. The
    // wait for the end starts after the callback returns, which means a callback has to bound its
    // own waiting.
    if (whileRunning)
        whileRunning();
    ProgramRun run;
    // The exit code is read only after a normal exit within 120 seconds. After a crash exitCode()
    // has no valid meaning, so the -1 stays.
    if (tool.waitForFinished(120000) && tool.exitStatus() == QProcess::NormalExit)
        run.code = tool.exitCode();
    run.out = QString::fromUtf8(tool.readAll());
    return run;
}

} // namespace

// Qt Test runs the private slots as cases in the order declared. A slot whose name ends in _data
// is not a case itself: it is called first to fill the table for the slot it is named after, and
// that slot then runs once for a row. So the two names must match when one is renamed, and each
// QFETCH must match a column in name and type. There are no init or cleanup slots; a case sets up
// and tears down through its locals.
class TestLdapSync final : public QObject
{
    Q_OBJECT

private slots:
    void firstRunKeepsHandTypedRows();
    void aMovedDirectorySyncsWithNoChange();
    void handEditsAreNeverDuplicated_data();
    void handEditsAreNeverDuplicated();
    void followsChangesInTheDirectoryService_data();
    void followsChangesInTheDirectoryService();
    void followsEachColumnChangedAlone_data();
    void followsEachColumnChangedAlone();
    void entriesSharingAnIdentityAreNamedAndLeftAlone_data();
    void entriesSharingAnIdentityAreNamedAndLeftAlone();
    void activeDirectoryIsDetectedAndDisabledAccountsLeaveIt();
    void identitiesOfAnyBytesAreKeys();
    void readsPastTheServersSizeLimitInPages();
    void aPageTheServerRefusesChangesNothing();
    void pagesThatNeverEndChangeNothing_data();
    void pagesThatNeverEndChangeNothing();
    void anEmptyAnswerIsRefusedUnlessAllowed();
    void massChangesAreRefusedUnlessAllowed_data();
    void massChangesAreRefusedUnlessAllowed();
    void longValuesAreLeftOutAndNamed_data();
    void longValuesAreLeftOutAndNamed();
    void theLibrarysReasonsFollowRussianWords_data();
    void theLibrarysReasonsFollowRussianWords();
    void aWrongPasswordChangesNothing();
    void aServerThatGoesAwayMidRunChangesNothing();
    void tlsWithTheTestCa();
    void aValueTheServerCannotHoldChangesNothing();
    void dryRunListsAndWritesNothing();
    void mapOverridesOneColumn();
    void saslExternalOverLdapi();
    void saslBindsThatFailChangeNothing_data();
    void saslBindsThatFailChangeNothing();
    void kerberosWithGssapi();
    void thePasswordPromptDoesNotEcho();
    void passwordsNeverComeFromTheCommandLine_data();
    void passwordsNeverComeFromTheCommandLine();
    void wrongSaslCommandLines_data();
    void wrongSaslCommandLines();
};

// Three runs into one directory: the first adds, the second finds nothing to do, and the third
// meets a row that was edited by hand and whose entry has gone.
void TestLdapSync::firstRunKeepsHandTypedRows()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});

    // Two entries are people and are added. The one long value is petrov's title, 75 characters
    // for a column of 70. The hand-typed row appears in none of the counts.
    const Outcome first = runTool(syncArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains(QStringLiteral("добавлено 2, изменено 0, удалено 0, без "
                                               "изменений 0, пропущено длинных значений 1")),
             qPrintable(first.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), ivanova(), petrov()}));

    // Nothing changed on either side: nothing is written, so the windows keep their lists.
    const QByteArray before = state(directory);
    // Two empty tokens would compare as equal and prove nothing, so the comparison after the
    // second run first needs a token with something in it.
    QVERIFY(!before.isEmpty());
    const Outcome again = runTool(syncArguments(server, directory));
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 0, без "
                                               "изменений 2")),
             qPrintable(again.out));
    QCOMPARE(state(directory), before);

    // A row of the sync's changed by hand is no longer the sync's: kept, and the entry added
    // anew; an entry gone then leaves that row alone.
    Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET KORKAB = '99' WHERE FIO = "
                                            "'Иванова Мария Петровна'"));
    // The edit and the deletion both come before the third run, so the sync meets a row that
    // differs from what it wrote and has no entry any more. Such a row stays with its 99. The case
    // "entry deleted" further down shows the opposite: an unedited row goes with its entry.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("ivanova"))));
    const Outcome third = runTool(syncArguments(server, directory));
    QVERIFY2(third.code == 0, qPrintable(third.err));
    QVERIFY2(third.out.contains(QStringLiteral("удалено 0")), qPrintable(third.out));
    FixtureRow edited = ivanova();
    edited[SubscriberRecord::Korkab] = QStringLiteral("99");
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), edited, petrov()}));
}

// An editor's correction of a row the sync made never makes the next sync add the person again:
// the service's values come back (the default: the service is where staff data is kept), or,
// with --keep-hand-edits, the correction stays. A row rewritten into another person (another name
// and e-mail) is the editor's; the entry's person gets a row of their own.
void TestLdapSync::handEditsAreNeverDuplicated_data()
{
    // The edit is spliced into an UPDATE statement as it stands, so text values carry their own
    // SQL quotes. The summary is a part of the expected line, not the whole of it; where it leaves
    // out the number added, the comparison of rows covers that.
    QTest::addColumn<QString>("edit"); // SET clause, on Ivanova's row
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<FixtureRow>>("expected");
    QTest::addColumn<QString>("summary");
    FixtureRow corrected = ivanova();
    corrected[SubscriberRecord::Korkab] = QStringLiteral("99");
    corrected[SubscriberRecord::Fio] = QStringLiteral("Иванова М. П.");
    FixtureRow other = ivanova();
    other[SubscriberRecord::Posada] = QStringLiteral("Кассир");
    other[SubscriberRecord::Fio] = QStringLiteral("Новикова Ольга");
    other[SubscriberRecord::Email] = QStringLiteral("novikova@example.org");
    // The room and the name change while the e-mail stays, which is enough for the row to remain
    // hers. Without the option both values are put back and she counts as changed; with
    // --keep-hand-edits she counts as unchanged, hence 2 there.
    const QString both = QStringLiteral("KORKAB = '99', FIO = 'Иванова М. П.'");
    QTest::newRow("the service's values come back")
        << both << QStringList() << QList<FixtureRow>{handTyped(), ivanova(), petrov()}
        << QStringLiteral("изменено 1, удалено 0, без изменений 1");
    QTest::newRow("the correction is kept when asked")
        << both << QStringList{QStringLiteral("--keep-hand-edits")}
        << QList<FixtureRow>{handTyped(), corrected, petrov()}
        << QStringLiteral("изменено 0, удалено 0, без изменений 2");
    QTest::newRow("the same e-mail is the same person")
        << QStringLiteral("FIO = 'Петренко Мария'") << QStringList()
        << QList<FixtureRow>{handTyped(), ivanova(), petrov()}
        << QStringLiteral("изменено 1, удалено 0, без изменений 1");
    // Here the name and the e-mail both change, so nothing ties the row to her any more. Her entry
    // gets a new row, expected last in the list because it is the newest. The one unchanged is
    // petrov, and the rewritten row is not counted at all.
    QTest::newRow("rewritten into another person")
        << QStringLiteral("POSADA = 'Кассир', FIO = 'Новикова Ольга', "
                          "EMAIL = 'novikova@example.org'")
        << QStringList() << QList<FixtureRow>{handTyped(), other, petrov(), ivanova()}
        << QStringLiteral("добавлено 1, изменено 0, удалено 0, без изменений 1");
}

void TestLdapSync::handEditsAreNeverDuplicated()
{
    // One sync makes the rows, an edit changes ivanova's, and two more syncs follow with the
    // options of the case. The second must settle the matter in the expected way, and the third
    // must find it settled.
    QFETCH(QString, edit);
    QFETCH(QStringList, options);
    QFETCH(QList<FixtureRow>, expected);
    QFETCH(QString, summary);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const Outcome first = runTool(syncArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));

    // The row is found by the name the first run wrote, so the UPDATE depends on that run having
    // added her under exactly that name.
    Fixture::exec(directory, QStringLiteral("UPDATE RedEzo SET %1 WHERE FIO = "
                                            "'Иванова Мария Петровна'")
                                 .arg(edit));
    const Outcome second = runTool(syncArguments(server, directory, options));
    QVERIFY2(second.code == 0, qPrintable(second.err));
    QVERIFY2(second.out.contains(summary), qPrintable(second.out));
    COMPARE_ROWS(Fixture::rows(directory), expected);
    // And the run after it finds nothing more to do.
    const Outcome third = runTool(syncArguments(server, directory, options));
    // In the case of the rewritten row this shows that the new row is now tied to her entry:
    // otherwise the run would add her once more. In the case of the kept edit it shows that
    // keeping it lasts beyond one run.
    QVERIFY2(third.code == 0, qPrintable(third.err));
    QVERIFY2(third.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 0")),
             qPrintable(third.out));
    COMPARE_ROWS(Fixture::rows(directory), expected);
}

// A synced directory file moved to the other engine and back by copy (on the server run: file,
// server, file) keeps the sync's keys with the rows they made: the next sync into either copy
// finds every person there. The hand-typed row deleted before the move leaves the synced rows
// identities that do not start at one, as a directory in use has.
void TestLdapSync::aMovedDirectorySyncsWithNoChange()
{
    // Makes a synced file, copies it to a second place and from there to a third, then syncs into
    // both copies. The LDAP server does not change in between, so a count other than zero in those
    // runs can come only from the copying.
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString file = fx.path(QStringLiteral("synced.db"));
    // The tool's own create command is used, not directoryWith(), because the starting point must
    // be a file even when the tests run on a server.
    Outcome done = runTool({QStringLiteral("create"), file});
    QVERIFY2(done.code == 0, qPrintable(done.err));
    Fixture::exec(file, QStringLiteral("INSERT INTO RedEzo (FIO) VALUES ('Набран вручную')"));
    done = runTool(syncArguments(server, file));
    QVERIFY2(done.code == 0, qPrintable(done.err));
    Fixture::exec(file, QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Набран вручную'"));
    const QList<FixtureRow> synced{ivanova(), petrov()};
    COMPARE_ROWS(Fixture::rows(file), synced);

    // On a server run the target is made first as an empty directory. On a file run it is only a
    // path, and copy makes the file.
    const QString middle = Fixture::onServer() ? fx.createEmpty(QStringLiteral("moved"))
                                               : fx.path(QStringLiteral("middle.db"));
    const QString back = fx.path(QStringLiteral("back.db"));
    // The order matters: the second copy reads what the first one wrote, so a loss in either
    // direction reaches the last file. Both copies are finished before a sync touches one of them.
    for (const auto &[from, to] : {std::pair{file, middle}, std::pair{middle, back}}) {
        done = runTool({QStringLiteral("copy"), from, to});
        QVERIFY2(done.code == 0, qPrintable(done.err));
    }
    // Both people must be found as unchanged in either copy. A sync that no longer knew its rows
    // would have to add, change or delete something, which the counts and the rows would show.
    for (const QString &moved : {middle, back}) {
        const Outcome again = runTool(syncArguments(server, moved));
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 0, без "
                                                   "изменений 2")),
                 qPrintable(again.out));
        COMPARE_ROWS(Fixture::rows(moved), synced);
    }
}

// Each row gives an LDIF change, the counts expected of the next run and the directory after it.
// The numbers for changed, deleted and unchanged rows concern the two synced people; the
// hand-typed row is in the expected lists but in no count.
void TestLdapSync::followsChangesInTheDirectoryService_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QList<FixtureRow>>("rows");

    // Two LDIF records, parted by a blank line: the first gives the entry a new uid and so a new
    // DN, and the second addresses it by that new DN to change the name. One changed and none
    // added or deleted means that the sync follows the entry itself and does not take a new DN for
    // a new person.
    FixtureRow renamed = ivanova();
    renamed[SubscriberRecord::Fio] = QStringLiteral("Петренко Мария Петровна");
    QTest::newRow("renamed and moved to another branch")
        << QStringLiteral("dn: %1\nchangetype: modrdn\nnewrdn: uid=petrenko\ndeleteoldrdn: 1\n\n"
                          "dn: uid=petrenko,%2\nchangetype: modify\nreplace: cn\n"
                          "cn: Петренко Мария Петровна\n")
               .arg(dn("ivanova"), LdapServer::people())
        << QStringLiteral("добавлено 0, изменено 1, удалено 0, без изменений 1")
        << QList<FixtureRow>{handTyped(), renamed, petrov()};

    // The department alone changes. The row must be updated in its place in the list, between the
    // hand-typed row and petrov.
    FixtureRow moved = ivanova();
    moved[SubscriberRecord::Viddil] = QStringLiteral("Планово-экономический отдел");
    QTest::newRow("department")
        << QStringLiteral("dn: %1\nchangetype: modify\nreplace: ou\nou: Планово-экономический "
                          "отдел\n")
               .arg(dn("ivanova"))
        << QStringLiteral("добавлено 0, изменено 1, удалено 0, без изменений 1")
        << QList<FixtureRow>{handTyped(), moved, petrov()};

    // He has no telephone at first, so a column goes from empty to filled, while the department
    // case replaces a value that was there. His long title is still left out.
    FixtureRow phoned = petrov();
    phoned[SubscriberRecord::Sitytel] = QStringLiteral("555-12-12");
    QTest::newRow("new phone") << QStringLiteral(
                                      "dn: %1\nchangetype: modify\nadd: telephoneNumber\n"
                                      "telephoneNumber: 555-12-12\n")
                                      .arg(dn("petrov"))
                               << QStringLiteral(
                                      "добавлено 0, изменено 1, удалено 0, без изменений 1")
                               << QList<FixtureRow>{handTyped(), ivanova(), phoned};

    // His row is as the sync wrote it, so it goes with the entry. The hand-typed row, which no
    // entry ever stood behind, stays.
    QTest::newRow("entry deleted")
        << QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("petrov"))
        << QStringLiteral("добавлено 0, изменено 0, удалено 1, без изменений 1")
        << QList<FixtureRow>{handTyped(), ivanova()};

    // The entry has a name and nothing else for a column, so the row is expected with its other
    // columns empty. The values not passed to Fixture::row() are taken as missing.
    QTest::newRow("new entry")
        << QStringLiteral("dn: %1\nchangetype: add\nobjectClass: inetOrgPerson\nuid: new\n"
                          "sn: Новая\ncn: Новая Ольга\n")
               .arg(dn("new"))
        << QStringLiteral("добавлено 1, изменено 0, удалено 0, без изменений 2")
        << QList<FixtureRow>{handTyped(), ivanova(), petrov(),
                             Fixture::row({nullptr, nullptr, nullptr, "Новая Ольга"})};

    // No longer a person: the default filter leaves it out, so its row goes.
    QTest::newRow("no longer a person")
        << QStringLiteral("dn: %1\nchangetype: delete\n\n"
                          "dn: %1\nchangetype: add\nobjectClass: "
                          "organizationalPerson\nobjectClass: uidObject\n"
                          "uid: petrov\nsn: Петров\ncn: Петров Пётр\n")
               .arg(dn("petrov"))
        << QStringLiteral("добавлено 0, изменено 0, удалено 1, без изменений 1")
        << QList<FixtureRow>{handTyped(), ivanova()};
}

// The course is the same for each row of the table: sync, apply the change on the server, sync
// again. Since the change falls between the two runs, the counts of the second are about it alone.
void TestLdapSync::followsChangesInTheDirectoryService()
{
    QFETCH(QString, change);
    QFETCH(QString, summary);
    QFETCH(QList<FixtureRow>, rows);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const Outcome first = runTool(syncArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));

    QVERIFY2(server.modify(change), qPrintable(server.failure()));
    const Outcome second = runTool(syncArguments(server, directory));
    QVERIFY2(second.code == 0, qPrintable(second.err));
    QVERIFY2(second.out.contains(summary), qPrintable(second.out));
    COMPARE_ROWS(Fixture::rows(directory), rows);
}

void TestLdapSync::followsEachColumnChangedAlone_data()
{
    // One case for a column. A comparison that forgot one column would still pass where several
    // change together, but here that column is the only difference, and the run would report
    // nothing changed.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("value");
    // Active Directory's names: its mapping fills all eight columns.
    using R = SubscriberRecord;
    // The column is stored as an int because it is used as an index into the expected row. The
    // values differ from those of the entry that the test adds first, so there is something to
    // follow, and they are short enough for their columns, as none may be left out.
    QTest::newRow("SITY") << int(R::Sity) << QStringLiteral("l") << QStringLiteral("Одесса");
    QTest::newRow("VIDDIL") << int(R::Viddil) << QStringLiteral("department")
                            << QStringLiteral("Канцелярия");
    QTest::newRow("POSADA") << int(R::Posada) << QStringLiteral("title")
                            << QStringLiteral("Заместитель");
    QTest::newRow("FIO") << int(R::Fio) << QStringLiteral("displayName")
                         << QStringLiteral("Орлова Анна");
    QTest::newRow("SITYTEL") << int(R::Sitytel) << QStringLiteral("telephoneNumber")
                             << QStringLiteral("234-00-01");
    QTest::newRow("INTEL") << int(R::Intel) << QStringLiteral("ipPhone") << QStringLiteral("4022");
    QTest::newRow("KORKAB") << int(R::Korkab) << QStringLiteral("physicalDeliveryOfficeName")
                            << QStringLiteral("306");
    QTest::newRow("EMAIL") << int(R::Email) << QStringLiteral("mail")
                           << QStringLiteral("orlova@example.org");
}

// The first run must fill all eight columns of one user. Then a single attribute is replaced, and
// the second run must change that cell and no other.
void TestLdapSync::followsEachColumnChangedAlone()
{
    QFETCH(int, column);
    QFETCH(QString, attribute);
    QFETCH(QString, value);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(
        server.add(
            adUser(QStringLiteral("orlova"),
                   {QStringLiteral("cn: Орлова"), QStringLiteral("l: Киев"),
                    QStringLiteral("department: Бухгалтерия"), QStringLiteral("title: Бухгалтер"),
                    QStringLiteral("displayName: Орлова Анна Петровна"),
                    QStringLiteral("telephoneNumber: 234-56-78"), QStringLiteral("ipPhone: 4021"),
                    QStringLiteral("physicalDeliveryOfficeName: 305"),
                    QStringLiteral("mail: orlova@example.com")},
                   1) +
            adUser(QStringLiteral("other"),
                   {QStringLiteral("cn: Другой"), QStringLiteral("displayName: Другой")}, 2)),
        qPrintable(server.failure()));
    // The name comes from displayName and not from the shorter cn, which is why the FIO case
    // replaces displayName.
    const FixtureRow before =
        Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Орлова Анна Петровна", "234-56-78",
                      "4021", "305", "orlova@example.com"});
    // A second user who is not modified. He accounts for the "unchanged 1" of the second run and
    // shows that an update of one row does not spill over into the next.
    const FixtureRow other = Fixture::row({nullptr, nullptr, nullptr, "Другой"});
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    // A page size of 500 puts both users on one page, so paging plays no part here.
    const Outcome first = runTool(adArguments(server, directory, 500));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{before, other}));

    // The marker %2 stands twice, since LDIF names the attribute both in the "replace:" line and
    // before the new value.
    QVERIFY2(server.modify(QStringLiteral("dn: %1\nchangetype: modify\nreplace: %2\n%2: %3\n")
                               .arg(dn(QStringLiteral("orlova")), attribute, value)),
             qPrintable(server.failure()));
    const Outcome second = runTool(adArguments(server, directory, 500));
    QVERIFY2(second.code == 0, qPrintable(second.err));
    QVERIFY2(second.out.contains(QStringLiteral("добавлено 0, изменено 1, удалено 0, без "
                                                "изменений 1")),
             qPrintable(second.out));
    FixtureRow after = before;
    // The expected row is the old one with this one cell exchanged, so a change to a neighbouring
    // column fails the comparison as well.
    after[column] = value;
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{after, other}));
}

void TestLdapSync::entriesSharingAnIdentityAreNamedAndLeftAlone_data()
{
    // The three columns vary where the second entry of a pair shows up, whether the entry that has
    // a row was itself changed, and whether two entries without a row also share an identity. A
    // change in the first entry matters because a run that wrote it before reading its double
    // would leave a trace.
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<bool>("firstChanged");
    QTest::addColumn<bool>("newPair");
    // Pages of one entry put each entry sharing an identity on a page of its own, after the
    // page of the other: the first was read, and maybe written, before the second shows.
    QTest::newRow("on one page") << 50 << false << true;
    QTest::newRow("on one page, the first entry changed") << 50 << true << true;
    QTest::newRow("on pages of their own") << 1 << false << true;
    QTest::newRow("on pages of their own, the first entry changed") << 1 << true << true;
    // The first entry as its row holds it: nothing was written before the second showed.
    QTest::newRow("on pages of their own, the row's entry first and unchanged")
        << 1 << false << false;
}

// Two users are synced, then entries arrive that repeat an identity. What is expected is that such
// entries are reported and their rows left as they were, while the rest of the sync goes on. A dry
// run, a real run and a repeated run must agree on the conflicts.
void TestLdapSync::entriesSharingAnIdentityAreNamedAndLeftAlone()
{
    QFETCH(int, pageSize);
    QFETCH(bool, firstChanged);
    QFETCH(bool, newPair);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    // Gives cn and displayName the same text, so the expected name does not depend on which of the
    // two is taken.
    const auto user = [](const char *uid, const QString &name, char guid) {
        return adUser(QString::fromLatin1(uid),
                      {QStringLiteral("cn: ") + name, QStringLiteral("displayName: ") + name},
                      guid);
    };
    QVERIFY2(
        server.add(user("a", QStringLiteral("Первая"), 1) + user("c", QStringLiteral("Третья"), 2)),
        qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const Outcome made = runTool(adArguments(server, directory, pageSize));
    QVERIFY2(made.code == 0, qPrintable(made.err));
    const FixtureRow first = Fixture::row({nullptr, nullptr, nullptr, "Первая"});
    const FixtureRow third = Fixture::row({nullptr, nullptr, nullptr, "Третья"});
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), first, third}));

    // b takes a's identity; d and e, both new, share one; f is new and alone.
    if (firstChanged)
        QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: modify\nreplace: displayName\n"
                                             "displayName: Первая, новая\n")
                                  .arg(dn(QStringLiteral("a")))));
    // The guid 1 is the one that a already has, so b collides with an entry that owns a row. The
    // guid 3 given to both d and e belongs to no row, so these two collide only with each other.
    QString added = user("b", QStringLiteral("Вторая"), 1);
    if (newPair)
        added += user("d", QStringLiteral("Четвёртая"), 3) + user("e", QStringLiteral("Пятая"), 3);
    // The entry f has the guid 4 to itself and comes after the pairs. That it is still added shows
    // that a conflict does not stop the run.
    QVERIFY2(server.add(added + user("f", QStringLiteral("Шестая"), 4)),
             qPrintable(server.failure()));
    const FixtureRow sixth = Fixture::row({nullptr, nullptr, nullptr, "Шестая"});
    const QByteArray before = state(directory);

    // A dry run lists the conflicts alone: neither entry's change, nor either new row.
    const Outcome listed =
        runTool(adArguments(server, directory, pageSize, {QStringLiteral("--dry-run")}));
    QVERIFY2(listed.code == 0, qPrintable(listed.err));
    // One is added, f, and one is unchanged, c. The row of a is in neither number, as its entry is
    // in a conflict, and b, d and e are not counted as added.
    QVERIFY2(listed.out.contains(QStringLiteral("добавлено 1, изменено 0, удалено 0, без "
                                                "изменений 1")),
             qPrintable(listed.out));
    QVERIFY2(!listed.out.contains(QStringLiteral("изменить:")), qPrintable(listed.out));
    // Exactly one row to add may be listed. With pages of one entry, d is read before e shows that
    // the identity is shared, so a list printed too early would name d here.
    QVERIFY2(listed.out.count(QStringLiteral("добавить:")) == 1, qPrintable(listed.out));
    QCOMPARE(state(directory), before);

    const Outcome synced = runTool(adArguments(server, directory, pageSize));
    QVERIFY2(synced.code == 0, qPrintable(synced.err));
    QVERIFY2(synced.out.contains(QStringLiteral("добавлено 1, изменено 0, удалено 0, без "
                                                "изменений 1")),
             qPrintable(synced.out));
    const QStringList conflicts = conflictLines(synced.out);
    QVERIFY2(oneLineNames(conflicts, {dn(QStringLiteral("a")), dn(QStringLiteral("b"))}),
             qPrintable(synced.out));
    QVERIFY2(!newPair ||
                 oneLineNames(conflicts, {dn(QStringLiteral("d")), dn(QStringLiteral("e"))}),
             qPrintable(synced.out));
    QVERIFY2(synced.out.contains(QStringLiteral("Конфликтов (записей с одним и тем же "
                                                "objectGUID): %1;")
                                     .arg(newPair ? 2 : 1)),
             qPrintable(synced.out));
    // With the new pair there are two conflict lines and the closing count, three in all; without
    // it one conflict and the count, two.
    QCOMPARE(conflicts.size(), newPair ? 3 : 2);
    // The dry run must announce the same conflicts in the same words and order as the run that
    // writes, so it can be relied on as a preview.
    QCOMPARE(conflictLines(listed.out), conflicts);
    // a's row as it was, none for d or e.
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), first, third, sixth}));

    // Settled: the next run says the same of them and writes nothing.
    const QByteArray settled = state(directory);
    // Now c and f are the two unchanged ones. The conflicts are named again because they still
    // exist on the server, yet the token must stay the same: reporting them may not cost a write.
    const Outcome again = runTool(adArguments(server, directory, pageSize));
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 0, без "
                                               "изменений 2")),
             qPrintable(again.out));
    QCOMPARE(conflictLines(again.out), conflicts);
    QCOMPARE(state(directory), settled);
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), first, third, sixth}));
}

void TestLdapSync::activeDirectoryIsDetectedAndDisabledAccountsLeaveIt()
{
    // This server presents itself as Active Directory, and the runs below name no schema. The tool
    // has to find out by itself and say so in its summary.
    LdapServer::Settings settings;
    settings.activeDirectory = true;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    // objectGUID 16 bytes: its text form has the first three fields byte-swapped.
    const auto account = [](const QString &uid, const QString &name, int control,
                            const QString &guid) {
        // The attributes are those of the Active Directory mapping, and control becomes
        // userAccountControl. The values differ by 2: 514 is 512 plus 2, and 66050 is 66048 plus
        // 2. Accounts with that 2 in the number must stay out, so 66048 has to pass although it is
        // the larger number: the test is on the bit, not on the size.
        return person(uid,
                      {QStringLiteral("cn: ") + name, QStringLiteral("displayName: ") + name,
                       QStringLiteral("department: Отдел кадров"), QStringLiteral("ipPhone: 4021"),
                       QStringLiteral("physicalDeliveryOfficeName: 305"),
                       QStringLiteral("objectCategory: person"),
                       QStringLiteral("userAccountControl: %1").arg(control),
                       QStringLiteral("objectGUID:: ") + guid},
                      QStringLiteral("user"));
    };
    QVERIFY2(server.add(account(QStringLiteral("a"), QStringLiteral("Активная"), 512,
                                QStringLiteral("AAECAwQFBgcICQoLDA0ODw==")) +
                        account(QStringLiteral("b"), QStringLiteral("Отключённая"), 514,
                                QStringLiteral("EBESExQVFhcYGRobHB0eHw==")) +
                        account(QStringLiteral("c"), QStringLiteral("Вторая"), 66048,
                                QStringLiteral("ICEiIyQlJicoKSorLC0uLw=="))),
             qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    const Outcome first = runTool(syncArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains(QStringLiteral("(схема ad)")), qPrintable(first.out));
    // Three accounts were added and two are expected in the directory: b, with 514, is left out
    // from the start.
    QVERIFY2(first.out.contains(QStringLiteral("добавлено 2")), qPrintable(first.out));
    const FixtureRow active = Fixture::row(
        {nullptr, "Отдел кадров", nullptr, "Активная", nullptr, "4021", "305", nullptr});
    FixtureRow second = active;
    second[SubscriberRecord::Fio] = QStringLiteral("Вторая");
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{active, second}));
    // Sorting by the key makes the first result the one of account a. There are two keys for two
    // rows, so nothing is remembered of the disabled account.
    const QList<QStringList> keys = Fixture::select(
        directory, QStringLiteral("SELECT \"KEY\" FROM \"RedEzo_ldap\" ORDER BY \"KEY\""));
    QCOMPARE(keys.size(), 2);
    // The first three fields, of 4, 2 and 2 bytes, are turned round byte by byte, which gives
    // 03020100, 0504 and 0706. The remaining 8 bytes stand in their order. A key in another form
    // would no longer match the ones already stored, and known people would look new.
    QCOMPARE(keys[0].value(0), QStringLiteral("03020100-0504-0706-0809-0a0b0c0d0e0f"));

    // Disabling c changes 66048 to 66050. The entry is still on the server, yet its row must go
    // just as if it had been deleted.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: modify\nreplace: "
                                         "userAccountControl\nuserAccountControl: 66050\n")
                              .arg(dn("c"))));
    const Outcome disabled = runTool(syncArguments(server, directory));
    QVERIFY2(disabled.code == 0, qPrintable(disabled.err));
    QVERIFY2(disabled.out.contains(QStringLiteral("удалено 1")), qPrintable(disabled.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{active}));
}

// Puts the same awkward texts both into the identity and into the name, so that keys and ordinary
// values are tested together: through adding, through finding again and through deleting.
void TestLdapSync::identitiesOfAnyBytesAreKeys()
{
    // An identity that is not a 16-byte GUID is taken as text, quotes, backslashes, braces and
    // commas included: none may change what the statements find. Values of the same bytes
    // (and the text NULL) are written as they are, a page of them at a time on the server.
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QString ldif;
    // The double quote, the backslash, the braces and the comma have a meaning in PostgreSQL array
    // text, and the single quote in SQL. A value put into a statement without escaping would be
    // altered, split in two or run as a command.
    const QStringList identities{QStringLiteral("a\"b"), QStringLiteral("c\\d"),
                                 QStringLiteral("{e,f}"), QStringLiteral("g'); DROP TABLE x; --")};
    // The identity is encoded in base64 from its UTF-8 bytes, while the same text stands plainly
    // in displayName. The title is the word NULL, which must arrive as four letters and not as a
    // missing value.
    for (int i = 0; i < identities.size(); ++i)
        ldif += person(QStringLiteral("odd%1").arg(i),
                       {QStringLiteral("cn: Странный %1").arg(i),
                        QStringLiteral("displayName: ") + identities[i],
                        QStringLiteral("title: NULL"), QStringLiteral("objectCategory: person"),
                        QStringLiteral("objectGUID:: ") +
                            QString::fromLatin1(identities[i].toUtf8().toBase64())},
                       QStringLiteral("user"));
    QVERIFY2(server.add(ldif), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    const QStringList arguments =
        syncArguments(server, directory,
                      {QStringLiteral("--schema"), QStringLiteral("ad"), QStringLiteral("--filter"),
                       QStringLiteral("(objectClass=user)")});
    const Outcome first = runTool(arguments);
    QVERIFY2(first.code == 0, qPrintable(first.err));
    // The comma after the number is part of the search, so that 4 is not found at the start of a
    // longer number.
    QVERIFY2(first.out.contains(QStringLiteral("добавлено 4,")), qPrintable(first.out));
    QList<FixtureRow> written;
    for (const QString &identity : identities) {
        FixtureRow row = Fixture::row({});
        row[SubscriberRecord::Posada] = QStringLiteral("NULL");
        row[SubscriberRecord::Fio] = identity;
        written << row;
    }
    COMPARE_ROWS(Fixture::rows(directory), written);
    const Outcome again = runTool(arguments);
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 0, без "
                                               "изменений 4")),
             qPrintable(again.out));
    // The entry odd1 has the identity with the backslash. The deletion must find that one key and
    // no other, which leaves three rows.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("odd1"))));
    const Outcome removed = runTool(arguments);
    QVERIFY2(removed.out.contains(QStringLiteral("удалено 1, без изменений 3")),
             qPrintable(removed.out));
    QCOMPARE(Fixture::rows(directory).size(), 3);
}

void TestLdapSync::readsPastTheServersSizeLimitInPages()
{
    LdapServer::Settings settings;
    // The limit of 5 is lower than the 12 people added, so a search without pages could not bring
    // them all.
    settings.sizeLimit = 5;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QString ldif;
    for (int i = 0; i < 12; ++i)
        ldif += person(QStringLiteral("u%1").arg(i), {QStringLiteral("cn: Сотрудник %1").arg(i)});
    QVERIFY2(server.add(ldif), qPrintable(server.failure()));
    // slapd answers a plain search with 5 entries at most; pages of 3 get all 12.
    Fixture fx;
    const QString paged = directoryWith(fx, {});
    // Pages of 3 stay under the limit, and four of them make up the 12 people. The run is
    // anonymous because the limit would not apply to the root account.
    const Outcome run = runTool(
        anonymousArguments(server, paged, {QStringLiteral("--page-size"), QStringLiteral("3")}));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("добавлено 12")), qPrintable(run.out));
    QCOMPARE(Fixture::rows(paged).size(), 12);
}

// The server allows pages of 5 at most. A run with that size gets through, and one that asks for
// 50 is refused and must leave the directory as it was.
void TestLdapSync::aPageTheServerRefusesChangesNothing()
{
    LdapServer::Settings settings;
    settings.sizeLimit = 5;
    settings.pageLimit = 5;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QString ldif;
    for (int i = 0; i < 8; ++i)
        ldif += person(QStringLiteral("u%1").arg(i), {QStringLiteral("cn: Сотрудник %1").arg(i)});
    QVERIFY2(server.add(ldif), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const Outcome fits = runTool(anonymousArguments(
        server, directory, {QStringLiteral("--page-size"), QStringLiteral("5")}));
    QVERIFY2(fits.code == 0, qPrintable(fits.err));
    // Eight people and the hand-typed row make 9.
    QCOMPARE(Fixture::rows(directory).size(), 9);
    // With one entry gone, a run that got its answer would have a row to delete. Without this step
    // an unchanged directory would also be the result of a sync that worked.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("u0"))));
    const QByteArray before = state(directory);
    const Outcome refused = runTool(anonymousArguments(
        server, directory, {QStringLiteral("--page-size"), QStringLiteral("50")}));
    QCOMPARE(refused.code, 1);
    // These are the LDAP library's own words for the server's result, so the check shows that the
    // run failed on the limit and not for some other reason.
    QVERIFY2(refused.err.contains(QStringLiteral("Administrative limit exceeded")),
             qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("Справочник не изменён")),
             qPrintable(refused.err));
    QCOMPARE(state(directory), before);
    QCOMPARE(Fixture::rows(directory).size(), 9);
}

void TestLdapSync::pagesThatNeverEndChangeNothing_data()
{
    // The enum value is kept as an int in the table and turned back in the test.
    QTest::addColumn<int>("paging");
    QTest::addColumn<QString>("said");
    using Paging = HostileLdapServer::Paging;
    // These two cases expect the same message but need different memory. A repeated cookie is
    // noticed by comparing it with the last one. Two that alternate are noticed only by a check
    // that remembers more than the last. In the third case the cookies are new every time, so the
    // number of pages has to give it away.
    QTest::newRow("the same cookie again")
        << int(Paging::SameCookie) << QStringLiteral("которую уже давал");
    QTest::newRow("two cookies in turn")
        << int(Paging::CookiesInACircle) << QStringLiteral("которую уже давал");
    QTest::newRow("new cookies, empty pages")
        << int(Paging::EmptyPages) << QStringLiteral("больше, чем нужно для его записей");
}

// The server here answers with pages that do not come to an end. The run must stop by itself, say
// why and write nothing, even though the pages it received were valid answers.
void TestLdapSync::pagesThatNeverEndChangeNothing()
{
    QFETCH(int, paging);
    QFETCH(QString, said);
    HostileLdapServer server{HostileLdapServer::Paging(paging)};
    QVERIFY2(server.listen(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QByteArray before = state(directory);
    // The schema is named, so the outcome does not depend on what this server would say if asked
    // about its kind. The bind is anonymous.
    const Outcome run =
        runTool({QStringLiteral("ldap-sync"), server.url(), QStringLiteral("--base"),
                 LdapServer::suffix(), QStringLiteral("--schema"), QStringLiteral("inetorgperson"),
                 QStringLiteral("--into"), directory});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // The sentence must be there once: missing, the user does not know what became of the data;
    // twice, the error was reported at two levels.
    QVERIFY2(run.err.count(QStringLiteral("Справочник не изменён.")) == 1, qPrintable(run.err));
    // Stopped at the first page too many (the next is asked for while one is written), long
    // before the server would end of itself.
    QVERIFY2(server.searches() <= 3, qPrintable(QString::number(server.searches())));
    QCOMPARE(state(directory), before);
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped()}));
}

void TestLdapSync::anEmptyAnswerIsRefusedUnlessAllowed()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    // This run gives the directory two rows that belong to the sync. Without them an empty answer
    // would have nothing to delete and nothing to refuse.
    QVERIFY(runTool(syncArguments(server, directory)).code == 0);
    const QByteArray before = state(directory);
    // The filter is valid and matches nobody, so the server answers with success and no entries.
    // To the tool this looks the same as a mistyped filter, which is why such an answer needs
    // consent.
    const QStringList nobody{QStringLiteral("--filter"), QStringLiteral("(uid=nobody)")};

    // The empty string stands for a run without the option. A dry run is refused in the same way,
    // with exit code 1, so it foretells what the real run would do.
    for (const QString &dryRun : {QString(), QStringLiteral("--dry-run")}) {
        QStringList more = nobody;
        if (!dryRun.isEmpty())
            more << dryRun;
        const Outcome refused = runTool(syncArguments(server, directory, more));
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.err.contains(QStringLiteral("удалила бы все 2 строк")),
                 qPrintable(refused.err));
        QVERIFY2(refused.err.contains(QStringLiteral("--allow-empty")), qPrintable(refused.err));
        QVERIFY2(refused.err.count(QStringLiteral("Справочник не изменён.")) == 1,
                 qPrintable(refused.err));
        QCOMPARE(state(directory), before);
    }

    // The option --allow-empty is enough by itself here. The deletion of 2 rows is within the
    // handful that the check on mass changes lets pass, as the next test shows with 5 of 8.
    const Outcome allowed = runTool(
        syncArguments(server, directory, nobody + QStringList{QStringLiteral("--allow-empty")}));
    QVERIFY2(allowed.code == 0, qPrintable(allowed.err));
    QVERIFY2(allowed.out.contains(QStringLiteral("удалено 2")), qPrintable(allowed.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped()}));
}

void TestLdapSync::massChangesAreRefusedUnlessAllowed_data()
{
    // The rows sit on both sides of the limits. Of 60 rows a tenth, 6, may change and 7 may not.
    // With --max-changes 20 the limit is 12, so 7 passes and 13 does not. In a small directory 5
    // rows pass although they are 5 of 8, and 6 do not.
    QTest::addColumn<int>("people");
    QTest::addColumn<int>("filteredOut"); // left out by a narrowed filter
    QTest::addColumn<int>("changed");     // given a new title
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<bool>("refused");
    const QStringList none;
    const QString dryRun = QStringLiteral("--dry-run");
    const QString allow = QStringLiteral("--allow-mass-changes");
    const QString share = QStringLiteral("--max-changes");
    QTest::newRow("6 of 60 filtered out: the share itself") << 60 << 6 << 0 << none << false;
    QTest::newRow("7 of 60 filtered out") << 60 << 7 << 0 << none << true;
    QTest::newRow("7 of 60 changed") << 60 << 0 << 7 << none << true;
    // Deletions and changes count together: neither 4 nor 3 would be over the limit of 6, but
    // their sum, 7, is.
    QTest::newRow("4 filtered out and 3 changed of 60") << 60 << 4 << 3 << none << true;
    QTest::newRow("7 of 60 filtered out, dry run") << 60 << 7 << 0 << QStringList{dryRun} << true;
    QTest::newRow("7 of 60 filtered out, allowed") << 60 << 7 << 0 << QStringList{allow} << false;
    QTest::newRow("7 of 60 filtered out, 20 % allowed")
        << 60 << 7 << 0 << QStringList{share, QStringLiteral("20")} << false;
    QTest::newRow("13 of 60 filtered out, 20 % allowed")
        << 60 << 13 << 0 << QStringList{share, QStringLiteral("20")} << true;
    // A handful passes whatever its share; more does not.
    QTest::newRow("5 of 8 filtered out") << 8 << 5 << 0 << none << false;
    QTest::newRow("6 of 8 filtered out") << 8 << 6 << 0 << none << true;
    QTest::newRow("6 of 8 filtered out, dry run, allowed")
        << 8 << 6 << 0 << QStringList{dryRun, allow} << false;
}

// Syncs a number of people, then changes some titles and narrows the filter so that others drop
// out. The table says whether the next run is refused. A refused run and a dry run must leave the
// directory as it was; the remaining ones must do exactly the announced work.
void TestLdapSync::massChangesAreRefusedUnlessAllowed()
{
    QFETCH(int, people);
    QFETCH(int, filteredOut);
    QFETCH(int, changed);
    QFETCH(QStringList, more);
    QFETCH(bool, refused);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QString ldif;
    for (int i = 0; i < people; ++i)
        ldif += person(QStringLiteral("u%1").arg(i), {QStringLiteral("cn: Сотрудник %1").arg(i),
                                                      QStringLiteral("title: Инженер")});
    QVERIFY2(server.add(ldif), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    // A first run owns nothing yet: adding every row is no mass change.
    const Outcome first = runTool(syncArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    // The one extra row is the hand-typed one. It is not among the rows the sync owns, so the
    // shares below are taken of people and not of people + 1.
    QCOMPARE(Fixture::rows(directory).size(), people + 1);

    QString modify;
    // The people changed are taken from the end and the ones filtered out from the beginning, so
    // that no one is both. With 60, 4 and 3 these are u57 to u59 and u0 to u3. An overlap would
    // make the counts below wrong, as a person filtered out is deleted and not changed.
    for (int i = people - changed; i < people; ++i)
        modify += QStringLiteral("dn: %1\nchangetype: modify\nreplace: title\ntitle: Ведущий "
                                 "инженер\n\n")
                      .arg(dn(QStringLiteral("u%1").arg(i)));
    if (!modify.isEmpty())
        QVERIFY2(server.modify(modify), qPrintable(server.failure()));
    QString leftOut;
    for (int i = 0; i < filteredOut; ++i)
        leftOut += QStringLiteral("(uid=u%1)").arg(i);
    // Excludes the chosen people by name. For two of them the filter reads
    // (&(objectClass=inetOrgPerson)(!(|(uid=u0)(uid=u1)(uid=nobody)))). The term for nobody
    // matches no one and keeps the alternative from being empty when no one is filtered out.
    const QString filter =
        QStringLiteral("(&(objectClass=inetOrgPerson)(!(|%1(uid=nobody))))").arg(leftOut);
    const QByteArray before = state(directory);
    const QList<FixtureRow> rowsBefore = Fixture::rows(directory);
    const bool dry = more.contains(QStringLiteral("--dry-run"));

    const Outcome run = runTool(
        syncArguments(server, directory, QStringList{QStringLiteral("--filter"), filter} + more));
    // A dry run lists the deletions one by one, even when it ends in a refusal, so that the reader
    // can see what the refusal is about.
    if (dry)
        QCOMPARE(run.out.count(QStringLiteral("удалить:")), filteredOut);
    if (refused) {
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("удалила бы %1 и изменила бы %2 из %3 строк")
                                      .arg(filteredOut)
                                      .arg(changed)
                                      .arg(people)),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("--allow-mass-changes")), qPrintable(run.err));
        // The sentence about what a real run would have met must appear in a dry run and must be
        // absent from a real one; comparing with dry checks both directions.
        QVERIFY2(run.err.contains(QStringLiteral("Запуск без --dry-run был бы отклонён")) == dry,
                 qPrintable(run.err));
        QVERIFY2(run.err.count(QStringLiteral("Справочник не изменён.")) == 1, qPrintable(run.err));
        QCOMPARE(state(directory), before);
        COMPARE_ROWS(Fixture::rows(directory), rowsBefore);
        return;
    }
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // The three numbers add up to people. For 7 filtered out of 60 with the option to allow it,
    // they are 0 changed, 7 deleted and 53 unchanged.
    QVERIFY2(run.out.contains(QStringLiteral("добавлено 0, изменено %1, удалено %2, без "
                                             "изменений %3")
                                  .arg(changed)
                                  .arg(filteredOut)
                                  .arg(people - filteredOut - changed)),
             qPrintable(run.out));
    if (dry) {
        QCOMPARE(state(directory), before);
        return;
    }
    // The counterpart of the equal tokens elsewhere: a run that does write must give a different
    // one. It shows that state() notices a sync's writes at all.
    QVERIFY(state(directory) != before);
    QCOMPARE(Fixture::rows(directory).size(), people + 1 - filteredOut);
}

void TestLdapSync::longValuesAreLeftOutAndNamed_data()
{
    // The table pairs a telephone number as the server gives it with what the row should hold
    // afterwards. An empty before means that the person first appears in the run under test. A
    // length of 0 means the value fits and is written, in which case nothing is named.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("before"); // the value of a first run; none: the row is new
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("normalise");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("length");    // of the value left out; 0: none is
    QTest::addColumn<QString>("named"); // the value left out, as the run names it
    const int city = SubscriberRecord::Sitytel;
    const int inner = SubscriberRecord::Intel;
    // This text has 18 characters and the column takes 15, so it is left out as it stands. Without
    // the spaces, brackets and dashes it is +74959407822, 12 characters, and fits.
    const QString formatted = QStringLiteral("+7 (495) 940-78-22");
    QTest::newRow("new row, 18 characters for 15")
        << city << QString() << formatted << false << QString() << 18 << formatted;
    QTest::newRow("new row, normalised") << city << QString() << formatted << true
                                         << QStringLiteral("+74959407822") << 0 << QString();
    // When the new number is too long, the old one stays in the row. Clearing the column would
    // lose a number over a matter of formatting.
    QTest::newRow("stored number kept") << city << QStringLiteral("940-78-22") << formatted << false
                                        << QStringLiteral("940-78-22") << 18 << formatted;
    QTest::newRow("stored number normalised")
        << city << QStringLiteral("940-78-22") << formatted << true
        << QStringLiteral("+74959407822") << 0 << QString();
    // Normalising leaves the plus sign and 15 digits, as the digits of the extension are drawn in:
    // 16 characters for 15. The first run was normalised too, so the number kept is 9407822 and
    // not 940-78-22. The length and the text reported are those after normalising.
    QTest::newRow("too long even normalised")
        << city << QStringLiteral("940-78-22") << QStringLiteral("+7 (495) 940-78-22 ext. 1234")
        << true << QStringLiteral("9407822") << 16 << QStringLiteral("+749594078221234");
    // Seven characters for a column of 5. Normalised, the same number is 4021 and fits.
    QTest::newRow("internal number, 7 characters for 5")
        << inner << QString() << QStringLiteral("(40) 21") << false << QString() << 7
        << QStringLiteral("(40) 21");
    QTest::newRow("internal number normalised") << inner << QString() << QStringLiteral("(40) 21")
                                                << true << QStringLiteral("4021") << 0 << QString();
}

// Where the table gives an earlier value, a first sync stores it and the entry is then modified;
// otherwise the entry appears with the new value straight away. Both ways end in the run under
// test, whose report and row are compared.
void TestLdapSync::longValuesAreLeftOutAndNamed()
{
    QFETCH(int, column);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(bool, normalise);
    QFETCH(QString, stored);
    QFETCH(int, length);
    QFETCH(QString, named);
    // INTEL from pager: inetOrgPerson has no attribute of its own for it.
    const QString attribute = column == SubscriberRecord::Intel ? QStringLiteral("pager")
                                                                : QStringLiteral("telephoneNumber");
    // The mapping is passed in the telephone cases as well, so that the options differ between
    // cases in the normalising alone. The first run and the one under test get the same list, as a
    // different mapping would itself change the row.
    QStringList options{QStringLiteral("--map"), QStringLiteral("INTEL=pager")};
    if (normalise)
        options << QStringLiteral("--normalize-phones");
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    // Writes the value under test into the attribute that feeds the chosen column. The name and
    // the room stay the same between the calls, so the telephone number is the only difference
    // between two runs.
    const auto orlov = [&](const QString &value) {
        // The room is no telephone number: --normalize-phones leaves it as it is.
        return person(QStringLiteral("orlov"),
                      {QStringLiteral("cn: Орлов Олег"), QStringLiteral("roomNumber: к. 305"),
                       QStringLiteral("%1: %2").arg(attribute, value)});
    };
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    if (!before.isEmpty()) {
        QVERIFY2(server.add(orlov(before)), qPrintable(server.failure()));
        const Outcome first = runTool(syncArguments(server, directory, options));
        QVERIFY2(first.code == 0, qPrintable(first.err));
        QVERIFY2(server.modify(QStringLiteral("dn: %1\nchangetype: modify\nreplace: %2\n%2: %3\n")
                                   .arg(dn(QStringLiteral("orlov")), attribute, after)),
                 qPrintable(server.failure()));
    } else {
        QVERIFY2(server.add(orlov(after)), qPrintable(server.failure()));
    }
    // Taken after the change on the server and before the run that sees it.
    const QByteArray stateBefore = state(directory);

    const Outcome run = runTool(syncArguments(server, directory, options));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // The full stop after the number ends the search, so 1 is not found at the start of a longer
    // number.
    QVERIFY2(run.out.contains(QStringLiteral("пропущено длинных значений %1.").arg(length ? 1 : 0)),
             qPrintable(run.out));
    if (length > 0) {
        // The line has to give the person, the DN, the column, the length found, the width allowed
        // and the value, and to say what became of the column: left empty for a new row, or left
        // with its earlier value. The six markers are filled in one call, so a percent sign in a
        // value would not be taken for a marker.
        QVERIFY2(run.out.contains(QStringLiteral("длинное значение: «Орлов Олег» («%1»), %2 — %3 "
                                                 "знаков, а в столбце помещается %4: «%5»; %6")
                                      .arg(dn(QStringLiteral("orlov")),
                                           SubscriberRecord::name(column), QString::number(length),
                                           QString::number(SubscriberRecord::width(column)), named,
                                           before.isEmpty()
                                               ? QStringLiteral("поле оставлено пустым")
                                               : QStringLiteral("в строке оставлено прежнее "
                                                                "значение"))),
                 qPrintable(run.out));
    }
    // Nothing else of the person changed: a value left out writes nothing.
    if (!before.isEmpty() && length > 0)
        QCOMPARE(state(directory), stateBefore);
    FixtureRow row =
        Fixture::row({nullptr, nullptr, nullptr, "Орлов Олег", nullptr, nullptr, "к. 305"});
    // An empty stored value leaves the cell without a value, which is what is expected of a new
    // row whose number was left out.
    row[column] = stored;
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), row}));
}

void TestLdapSync::theLibrarysReasonsFollowRussianWords_data()
{
    // Where the run goes: to the test's slapd, to a port nobody listens on, or to no address.
    QTest::addColumn<QString>("where");
    // The rows pair a failure with the two texts the message has to contain: what it means, in
    // Russian, and the words of the LDAP library in English. The first three failures come from a
    // running server, the last two arise before one is reached.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("reason");
    const QString suffix = LdapServer::suffix();
    const QString people = QStringLiteral("(objectClass=inetOrgPerson)");
    QTest::newRow("a filter that is none")
        << QStringLiteral("slapd") << suffix << QStringLiteral("(((")
        << QStringLiteral("фильтр записан с ошибкой") << QStringLiteral("Bad search filter");
    QTest::newRow("a base that is not there")
        << QStringLiteral("slapd") << QStringLiteral("ou=nowhere,") + suffix << people
        << QStringLiteral("такой записи на сервере нет") << QStringLiteral("No such object");
    QTest::newRow("a base that is no DN")
        << QStringLiteral("slapd") << QStringLiteral("not a dn") << people
        << QStringLiteral("это не DN") << QStringLiteral("Invalid DN syntax");
    QTest::newRow("nobody listening") << QStringLiteral("closed") << suffix << people
                                      << QStringLiteral("сервер не отвечает по этому адресу")
                                      << QStringLiteral("Can't contact LDAP server");
    QTest::newRow("no address") << QStringLiteral("htp://127.0.0.1/") << suffix << people
                                << QStringLiteral("адрес пишется как")
                                << QStringLiteral("Bad parameter to an ldap routine");
}

// Checks the order of the parts of an error message, not just their presence, and that a failed
// run leaves the directory alone.
void TestLdapSync::theLibrarysReasonsFollowRussianWords()
{
    QFETCH(QString, where);
    QFETCH(QString, base);
    QFETCH(QString, filter);
    QFETCH(QString, meaning);
    QFETCH(QString, reason);
    LdapServer server;
    QString url = where;
    // Two words of the table are keys that are replaced by an address made at run time, because
    // ports are not known before. Other text, such as the one with the mistyped scheme, is used as
    // the address itself, and no server is started for it.
    if (where == QLatin1String("slapd")) {
        QVERIFY2(server.start(), qPrintable(server.failure()));
        QVERIFY2(server.add(staff()), qPrintable(server.failure()));
        url = server.url();
    } else if (where == QLatin1String("closed")) {
        const int port = freePort();
        QVERIFY(port != 0);
        url = QStringLiteral("ldap://127.0.0.1:%1/").arg(port);
    }
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QByteArray before = state(directory);
    const Outcome run =
        runTool({QStringLiteral("ldap-sync"), url, QStringLiteral("--base"), base,
                 QStringLiteral("--filter"), filter, QStringLiteral("--into"), directory});
    QCOMPARE(run.code, 1);
    // What failed, what that means, then the library's own words in brackets.
    const qsizetype meant = run.err.indexOf(QStringLiteral(": ") + meaning);
    // indexOf gives -1 when a text is missing. A missing meaning therefore fails the first
    // condition below, and a missing reason the second, as -1 is not greater than a found
    // position.
    const qsizetype given = run.err.indexOf(QStringLiteral(" (") + reason);
    QVERIFY2(meant > 0 && given > meant, qPrintable(run.err));
    // The library's words may not come before the explanation, where the reader would meet the
    // English text first.
    QVERIFY2(!run.err.left(meant).contains(reason), qPrintable(run.err));
    QVERIFY2(run.err.count(QStringLiteral("Справочник не изменён.")) == 1, qPrintable(run.err));
    QCOMPARE(state(directory), before);
}

void TestLdapSync::aWrongPasswordChangesNothing()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QByteArray before = state(directory);
    // The file ends in a newline, as a file written with an editor would. The password is a text
    // that can be searched for in the output afterwards.
    const QString wrong = writeFile(fx.dir() + QStringLiteral("/wrong"), "not-the-password\n");
    QStringList arguments = syncArguments(server, directory);
    // Exchanges only the password file, so the address and the name are the ones that work
    // elsewhere, and the refusal can be put down to the password.
    arguments[arguments.indexOf(server.rootPasswordFile())] = wrong;
    const Outcome run = runTool(arguments);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(
                 QStringLiteral("не принял имя «%1» с этим паролем").arg(LdapServer::rootDn())),
             qPrintable(run.err));
    // The message may name the account but not the password that was tried. Both output channels
    // are searched.
    QVERIFY(!run.err.contains(QStringLiteral("not-the-password")));
    QVERIFY(!run.out.contains(QStringLiteral("not-the-password")));
    QCOMPARE(state(directory), before);
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped()}));
}

void TestLdapSync::aServerThatGoesAwayMidRunChangesNothing()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    // Makes two rows that belong to the sync, so the interrupted run below would have something to
    // delete as well as to add.
    QVERIFY(runTool(syncArguments(server, directory)).code == 0);
    QString ldif;
    // The 3000 new people make the read long enough to be cut off in the middle. Together with the
    // deletion of petrov this puts additions and a deletion at stake: a tool that took the entries
    // read so far for the whole answer would write some and remove others.
    for (int i = 0; i < 3000; ++i)
        ldif += person(QStringLiteral("m%1").arg(i), {QStringLiteral("cn: Новый %1").arg(i)});
    QVERIFY2(server.add(ldif), qPrintable(server.failure()));
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("petrov"))));
    const QByteArray before = state(directory);
    const QList<FixtureRow> rowsBefore = Fixture::rows(directory);

    // A page a round trip, 3000 of them. The tool opens the directory (the file, or a second
    // connection to the server) only once it has logged in and just before the paged read: slapd
    // dies as soon as that is seen, in the middle of the read.
    QProcess tool;
    // A process of its own is needed here, as its open files are watched from outside while it
    // runs. It is passed in by pointer so that the callback can ask for its id.
    const ProgramRun run = runProgram(
        syncArguments(server, directory, {QStringLiteral("--page-size"), QStringLiteral("1")}), {},
        &tool, [&] {
            const QString fds = QStringLiteral("/proc/%1/fd").arg(tool.processId());
            const QDeadlineTimer deadline(20000);
            // The wait ends in three ways: the tool has opened the directory, 20 seconds have gone
            // by, or the tool has exited and its folder under /proc is gone. The callback must
            // return in each case, since runProgram() waits for it.
            while (!deadline.hasExpired() && QDir(fds).exists()) {
                int sockets = 0;
                bool file = false;
                // The entries are symbolic links whose targets, such as "socket:[...]", are not
                // paths. Qt lists links that lead nowhere only with the System flag, so without it
                // the sockets would not be seen.
                const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
                for (const QString &fd : QDir(fds).entryList(all)) {
                    char target[4096] = {};
                    const QByteArray path = (fds + QLatin1Char('/') + fd).toLocal8Bit();
                    // readlink does not end the text with a zero, so its return value gives the
                    // length. It returns -1 when the descriptor was closed after the listing, and
                    // the link then counts as empty and matches nothing.
                    const ssize_t length = readlink(path.constData(), target, sizeof target - 1);
                    const QByteArray link(target, length > 0 ? length : 0);
                    sockets += link.startsWith("socket:");
                    file = file || link.endsWith("Redezo.db");
                }
                // The first socket is the connection to the LDAP server. A second one is the
                // connection to the database on a server run; on a file run the directory's file
                // appears in the list instead.
                if (file || sockets >= 2)
                    break;
                QThread::msleep(5);
            }
            // Comes after the loop, so the server is killed even if the sign was not seen. The run
            // has to fail for the checks below to pass.
            server.kill();
        });
    QCOMPARE(run.code, 1);
    // The text is looked for in out because runProgram() merges the two channels.
    QVERIFY2(run.out.contains(QStringLiteral("Справочник не изменён")), qPrintable(run.out));
    QCOMPARE(state(directory), before);
    COMPARE_ROWS(Fixture::rows(directory), rowsBefore);
}

void TestLdapSync::tlsWithTheTestCa()
{
    LdapServer::Settings settings;
    settings.tls = true;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    // libldap reads these variables from the environment when it sets itself up. The runs are
    // therefore separate processes, and the settings of one cannot carry over into the next. The
    // value "demand" makes the check of the certificate compulsory.
    QProcessEnvironment trusted;
    trusted.insert(QStringLiteral("LDAPTLS_CACERT"), server.caFile());
    trusted.insert(QStringLiteral("LDAPTLS_REQCERT"), QStringLiteral("demand"));

    // A CA the system does not know is refused, over ldaps:// and with StartTLS alike.
    QStringList ldaps = syncArguments(server, directory);
    // Index 1 is the address in the list that syncArguments() builds. The rest of the command
    // stays the same.
    ldaps[1] = server.ldapsUrl();
    const ProgramRun untrusted = runProgram(ldaps);
    QCOMPARE(untrusted.code, 1);
    QVERIFY2(untrusted.out.contains(QStringLiteral("Справочник не изменён")),
             qPrintable(untrusted.out));
    const ProgramRun untrustedStartTls =
        runProgram(syncArguments(server, directory, {QStringLiteral("-Z")}));
    QCOMPARE(untrustedStartTls.code, 1);
    // The message has to name the step that failed. With -Z the run begins on the plain address
    // and turns to TLS afterwards, so a general connection error would mislead the reader.
    QVERIFY2(untrustedStartTls.out.contains(QStringLiteral("StartTLS")),
             qPrintable(untrustedStartTls.out));
    QCOMPARE(Fixture::rows(directory).size(), 0);

    const ProgramRun overLdaps = runProgram(ldaps, trusted);
    QVERIFY2(overLdaps.code == 0, qPrintable(overLdaps.out));
    QVERIFY2(overLdaps.out.contains(QStringLiteral("добавлено 2")), qPrintable(overLdaps.out));
    const ProgramRun startTls =
        runProgram(syncArguments(server, directory, {QStringLiteral("-Z")}), trusted);
    QVERIFY2(startTls.code == 0, qPrintable(startTls.out));
    QVERIFY2(startTls.out.contains(QStringLiteral("без изменений 2")), qPrintable(startTls.out));
}

void TestLdapSync::aValueTheServerCannotHoldChangesNothing()
{
    if (!Fixture::onServer())
        QSKIP("a database encoding is the server's");
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    // A database in Windows-1251 takes Cyrillic but not "Ł": the page that brings it is
    // refused whole, and the column that the server cannot hold is named.
    Fixture fx;
    const QString first = fx.create({}, QStringLiteral("first.db"));
    // Takes the database name from a connection string of the form dbname=NAME: everything after
    // the first equals sign. For dbname=abc the new database is called abc_win1251. A string with
    // further parameters would give a wrong name.
    const QString database = first.section(QLatin1Char('='), 1) + QStringLiteral("_win1251");
    // PostgreSQL accepts an encoding other than the template's only when copying template0, and
    // the C locale goes with whatever encoding is chosen. The statement is sent through the first
    // database, as a connection must exist before another database can be made.
    Fixture::exec(first, QStringLiteral("CREATE DATABASE %1 ENCODING 'WIN1251' LC_COLLATE 'C' "
                                        "LC_CTYPE 'C' TEMPLATE template0")
                             .arg(database));
    const QString directory = QStringLiteral("dbname=") + database;
    // A database copied from template0 has no tables of its own, so this run also makes what it
    // needs before it adds the two people.
    const Outcome made = runTool(syncArguments(server, directory));
    QVERIFY2(made.code == 0, qPrintable(made.err));
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("petrov"))));
    // The name that cannot be stored stands between two that can, and petrov has been deleted. If
    // the run wrote what it could, there would be new rows or one row fewer.
    QVERIFY2(server.add(person(QStringLiteral("new1"), {QStringLiteral("cn: Новый Один")}) +
                        person(QStringLiteral("zoe"), {QStringLiteral("cn: Zoë Łukasz")}) +
                        person(QStringLiteral("new2"), {QStringLiteral("cn: Новый Два")})),
             qPrintable(server.failure()));
    const QByteArray before = state(directory);
    const QList<FixtureRow> rows = Fixture::rows(directory);
    const Outcome refused = runTool(syncArguments(server, directory));
    const QByteArray after = state(directory);
    const QList<FixtureRow> rowsAfter = Fixture::rows(directory);
    // The database is dropped before the checks, because a check that fails returns at once and
    // would leave it on the server. That is why the token and the rows are read into variables
    // first. FORCE ends connections that are still open, which would otherwise block the drop.
    Fixture::exec(first, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database));

    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("поле «ФИО»: в тексте есть знак, которого нет "
                                                 "в кодировке базы данных (WIN1251)")),
             qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("Справочник не изменён")),
             qPrintable(refused.err));
    QCOMPARE(after, before);
    COMPARE_ROWS(rowsAfter, rows);
}

// On an empty directory a dry run must report the same additions and the same long value as a real
// one, with the directory, the rows and even the tables untouched.
void TestLdapSync::dryRunListsAndWritesNothing()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QByteArray before = state(directory);
    const Outcome run = runTool(syncArguments(server, directory, {QStringLiteral("--dry-run")}));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("добавить: «Иванова Мария Петровна»")),
             qPrintable(run.out));
    // The length reported is the full 75, but the value is shown with its first 40 characters and
    // an ellipsis, so a very long value does not flood the output.
    QVERIFY2(run.out.contains(QStringLiteral("длинное значение: «Петров П. И.» («%1»), POSADA — "
                                             "75 знаков, а в столбце помещается 70: «%2…»; поле "
                                             "оставлено пустым")
                                  .arg(dn("petrov"), QString(40, QChar(0x0416)))),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("добавлено 2")), qPrintable(run.out));
    QCOMPARE(state(directory), before);
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped()}));
    // Nor is the side table made.
    QVERIFY(Fixture::select(directory, Fixture::onServer()
                                           ? QStringLiteral("SELECT 1 FROM pg_class WHERE "
                                                            "relname = 'RedEzo_ldap'")
                                           : QStringLiteral("SELECT 1 FROM sqlite_master WHERE "
                                                            "name = 'RedEzo_ldap'"))
                .isEmpty());
}

void TestLdapSync::mapOverridesOneColumn()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    // Two mappings are given. INTEL=uid fills a column that has no attribute in this schema. The
    // second, in small letters and with nothing after the equals sign, switches a column off.
    const Outcome run = runTool(syncArguments(
        server, directory,
        {QStringLiteral("--schema"), QStringLiteral("inetorgperson"), QStringLiteral("--map"),
         QStringLiteral("INTEL=uid"), QStringLiteral("--map"), QStringLiteral("posada=")}));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // Both uids are longer than INTEL's 5: left out and named, never cut.
    QVERIFY2(run.out.contains(QStringLiteral("пропущено длинных значений 2")), qPrintable(run.out));
    // The uid ivanova has 7 characters and petrov 6, both too many for 5. These are the two long
    // values counted; petrov's title is no longer a third, since its column is not filled at all.
    QVERIFY2(run.out.contains(QStringLiteral("(«%1»), INTEL — 7 знаков, а в столбце помещается "
                                             "5: «ivanova»")
                                  .arg(dn("ivanova"))),
             qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("(«%1»), INTEL — 6 знаков").arg(dn("petrov"))),
             qPrintable(run.out));
    // Her title is expected to be missing because of the empty mapping. For petrov nothing
    // changes, as his title was left out for its length before.
    FixtureRow first = ivanova();
    first[SubscriberRecord::Posada] = QString();
    const FixtureRow second = petrov();
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{first, second}));
}

namespace {

// A sync over the server's ldapi:// socket, with no account of its own: SASL options added.
QStringList localArguments(const LdapServer &server, const QString &directory,
                           const QStringList &more)
{
    // The address is at index 1 here too, which saslBindsThatFailChangeNothing() uses to go over
    // TCP instead.
    return QStringList{QStringLiteral("ldap-sync"), server.ldapiUrl(),
                       QStringLiteral("--base"),    LdapServer::suffix(),
                       QStringLiteral("--into"),    directory} +
           more;
}

LdapServer::Settings saslSettings()
{
    LdapServer::Settings settings;
    settings.saslExternal = true;
    return settings;
}

} // namespace

// Two runs that identify themselves through the socket alone, with no name or password on the
// command line. The first uses the short option and adds both people; the second uses the long one
// and follows a deletion.
void TestLdapSync::saslExternalOverLdapi()
{
    LdapServer server(saslSettings());
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QStringList external{QStringLiteral("-Y"), QStringLiteral("EXTERNAL")};

    // The server lets only the identity mapped from this process's uid and gid read; the
    // summary names the address as given (its %2F are no placeholders of the message).
    const Outcome first = runTool(localArguments(server, directory, external));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(
        first.out.contains(QStringLiteral("из «%1» (схема inetorgperson)").arg(server.ldapiUrl())),
        qPrintable(first.out));
    QVERIFY2(first.out.contains(QStringLiteral("добавлено 2, изменено 0, удалено 0, без "
                                               "изменений 0, пропущено длинных значений 1.")),
             qPrintable(first.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), ivanova(), petrov()}));

    // The long options as well, and a later run that follows a deletion.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("petrov"))));
    // The long option and its value are one argument, joined by an equals sign, while -Y above
    // takes the mechanism as a separate word. Both forms must lead to the same bind.
    const Outcome again =
        runTool(localArguments(server, directory, {QStringLiteral("--sasl-mech=EXTERNAL")}));
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, изменено 0, удалено 1, без "
                                               "изменений 1")),
             qPrintable(again.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), ivanova()}));
}

void TestLdapSync::saslBindsThatFailChangeNothing_data()
{
    // Each row gives options that must not get in, whether the run goes over TCP instead of the
    // socket, and a text that shows where it failed. The reasons lie in different places: the
    // server, the connection, the SASL library and the tool's own checks.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<QString>("said");

    // The server hides its entries from anyone else: the base itself is not there for them.
    QTest::newRow("anonymous over ldapi")
        << QStringList{} << false << QStringLiteral("No such object");
    // Over TCP there are no peer credentials for EXTERNAL to present.
    QTest::newRow("EXTERNAL without peer credentials")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("EXTERNAL")} << true
        << QStringLiteral("по SASL (механизм EXTERNAL)");
    // The word PASSWORD stands for the path of a password file, which does not exist yet when the
    // table is filled; the test puts the path in its place. A password is given so that the run
    // fails on the mechanism and not for want of one.
    QTest::newRow("a mechanism the server refuses")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("SCRAM-SHA-256"),
                       QStringLiteral("-U"), QStringLiteral("kelvo"),
                       QStringLiteral("-y"), QStringLiteral("PASSWORD")}
        << false << QStringLiteral("Authentication method not supported");
    QTest::newRow("a mechanism the client lacks")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("NO-SUCH-MECH")} << false
        << QStringLiteral("по SASL (механизм NO-SUCH-MECH)");
    // PLAIN needs a password, and neither -W nor -y is given. The run must say so and end, not
    // wait for input.
    QTest::newRow("a password the mechanism asks for, not given")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("PLAIN"), QStringLiteral("-U"),
                       QStringLiteral("kelvo")}
        << false << QStringLiteral("Механизм SASL PLAIN спрашивает пароль");
    // ldapi:// is worth 71 bits to the library; more is asked for.
    QTest::newRow("security the connection cannot give")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("EXTERNAL"), QStringLiteral("-O"),
                       QStringLiteral("minssf=256")}
        << false << QStringLiteral("по SASL (механизм EXTERNAL)");
    QTest::newRow("security properties that are none")
        << QStringList{QStringLiteral("-Y"), QStringLiteral("EXTERNAL"), QStringLiteral("-O"),
                       QStringLiteral("minssf=lots")}
        << false << QStringLiteral("Свойства безопасности SASL «minssf=lots» (-O) не годятся");
}

// A sync that works comes first and gives the directory rows of its own. Then the options of the
// case are tried, and the run must fail with the expected text, write nothing and not show the
// password.
void TestLdapSync::saslBindsThatFailChangeNothing()
{
    QFETCH(QStringList, options);
    QFETCH(bool, overTcp);
    QFETCH(QString, said);
    LdapServer server(saslSettings());
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    QVERIFY(runTool(localArguments(server, directory,
                                   {QStringLiteral("-Y"), QStringLiteral("EXTERNAL")}))
                .code == 0);
    // A run that got in would have something to change.
    QVERIFY(server.modify(QStringLiteral("dn: %1\nchangetype: delete\n").arg(dn("petrov"))));
    const QByteArray before = state(directory);
    const QList<FixtureRow> rows = Fixture::rows(directory);

    const QString password = QStringLiteral("sasl-secret-never-shown");
    const QString passwordFile =
        writeFile(fx.dir() + QStringLiteral("/sasl.password"), password.toUtf8());
    // The anchors make the pattern match a whole argument only. In cases without that word nothing
    // is replaced, and the file is simply not used.
    options.replaceInStrings(QRegularExpression(QStringLiteral("^PASSWORD$")), passwordFile);
    QStringList arguments = localArguments(server, directory, options);
    // Turns the run from the socket to the TCP address of the same server.
    if (overTcp)
        arguments[1] = server.url();
    const Outcome run = runTool(arguments);
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("Справочник не изменён")), qPrintable(run.err));
    // The file's content is searched for on both channels, in the cases that use the file as well
    // as in those that do not.
    QVERIFY(!run.err.contains(password) && !run.out.contains(password));
    QCOMPARE(state(directory), before);
    COMPARE_ROWS(Fixture::rows(directory), rows);
}

void TestLdapSync::kerberosWithGssapi()
{
    // Declared before the server because the server's settings hold a pointer to it. Locals are
    // destroyed in reverse order, so the realm outlives the server that uses it.
    KerberosRealm realm;
    QVERIFY2(realm.start(), qPrintable(realm.failure()));
    LdapServer::Settings settings;
    settings.kerberos = &realm;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {handTyped()});
    const QByteArray before = state(directory);
    // The service principal is ldap/localhost: the name in the address, taken as written.
    QProcessEnvironment kerberos = realm.clientEnvironment();
    // Tells libldap not to turn the host name into a canonical one by a reverse lookup. Such a
    // lookup could give another name for this machine, and no service ticket would be found for
    // it.
    kerberos.insert(QStringLiteral("LDAPSASL_NOCANON"), QStringLiteral("on"));
    const QStringList arguments{QStringLiteral("ldap-sync"), server.localhostUrl(),
                                QStringLiteral("--base"),    LdapServer::suffix(),
                                QStringLiteral("-Y"),        QStringLiteral("GSSAPI"),
                                QStringLiteral("--into"),    directory};

    // No ticket yet: refused before the directory is touched, and anonymous reads see nothing.
    const ProgramRun withoutTicket = runProgram(arguments, kerberos);
    QCOMPARE(withoutTicket.code, 1);
    QVERIFY2(withoutTicket.out.contains(QStringLiteral("по SASL (механизм GSSAPI)")),
             qPrintable(withoutTicket.out));
    QVERIFY2(withoutTicket.out.contains(QStringLiteral("Справочник не изменён")),
             qPrintable(withoutTicket.out));
    QCOMPARE(state(directory), before);

    // kinit, then -Y GSSAPI, as the administrator's guide says; the session runs under a
    // security layer.
    QVERIFY2(realm.kinit(), qPrintable(realm.failure()));
    const ProgramRun withTicket = runProgram(arguments, kerberos);
    QVERIFY2(withTicket.code == 0, qPrintable(withTicket.out));
    QVERIFY2(withTicket.out.contains(QStringLiteral("добавлено 2, изменено 0, удалено 0")),
             qPrintable(withTicket.out));
    COMPARE_ROWS(Fixture::rows(directory), (QList<FixtureRow>{handTyped(), ivanova(), petrov()}));
    const ProgramRun again = runProgram(arguments, kerberos);
    QVERIFY2(again.out.contains(QStringLiteral("без изменений 2")), qPrintable(again.out));
    // Two people and the hand-typed row: the repeated run has added no one a second time.
    QCOMPARE(Fixture::rows(directory).size(), 3);
}

// Types the password at a real prompt and checks that it works and does not appear in the
// terminal's output. Input through a plain pipe would not show this, as a pipe does not echo.
void TestLdapSync::thePasswordPromptDoesNotEcho()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    QVERIFY2(server.add(staff()), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = directoryWith(fx, {});
    // On a terminal of its own (script gives the tool a pseudo-terminal): the password typed
    // after the prompt must not come back.
    QStringList words{QStringLiteral(KELVO_DATA_PROGRAM)};
    words << syncArguments(server, directory);
    // Turns the command into one that asks: -y becomes -W and the path that followed it is
    // removed. Both steps are needed, since the path would otherwise be left over as an extra
    // argument.
    words[words.indexOf(QStringLiteral("-y"))] = QStringLiteral("-W");
    words.removeOne(server.rootPasswordFile());
    QStringList quoted;
    // script passes the command to a shell as one string, so each word is put in single quotes. A
    // quote inside a word closes them, adds an escaped quote and opens them again: it's becomes
    // 'it'\''s'. The loop variable is a copy because replace() alters it.
    for (QString word : words)
        quoted << QLatin1Char('\'') + word.replace(QLatin1Char('\''), QLatin1String("'\\''")) +
                      QLatin1Char('\'');
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    // The option -e makes script return the exit code of the command, which is checked below, -q
    // leaves out its own messages, and -c takes the command. The transcript goes to /dev/null, as
    // the output is read from the process.
    script.start(QStringLiteral("script"), {QStringLiteral("-qec"), quoted.join(QLatin1Char(' ')),
                                            QStringLiteral("/dev/null")});
    QVERIFY2(script.waitForStarted(10000), qPrintable(script.errorString()));
    QByteArray output;
    // The password may be sent only after the prompt has appeared. Sent earlier, it could reach
    // the terminal while echoing is still on and would then show up in the output. The wait is up
    // to 10 seconds for each further piece of output.
    while (!output.contains("Пароль LDAP") && script.waitForReadyRead(10000))
        output += script.readAll();
    QVERIFY2(output.contains("Пароль LDAP"), output.constData());
    // The newline stands for the Enter key, which ends the input.
    script.write(LdapServer::rootPassword().toUtf8() + '\n');
    QVERIFY(script.waitForFinished(60000));
    output += script.readAll();
    QCOMPARE(script.exitCode(), 0);
    QVERIFY2(output.contains("добавлено 2"), output.constData());
    // The output collected covers the whole session, before and after the password was typed, so
    // an echo at either point would be found.
    QVERIFY2(!output.contains(LdapServer::rootPassword().toUtf8()), output.constData());
}

void TestLdapSync::passwordsNeverComeFromTheCommandLine_data()
{
    // The rows are combinations of options about passwords that the command line must not accept.
    // The last row has no options of this kind; its empty list tells the test to leave out --base.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("bind without a password")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("cn=x")};
    QTest::newRow("ldapsearch's -w")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("cn=x"), QStringLiteral("-w"),
                       QStringLiteral("secret")};
    QTest::newRow("both -W and -y")
        << QStringList{QStringLiteral("--bind"), QStringLiteral("cn=x"), QStringLiteral("-W"),
                       QStringLiteral("-y"), QStringLiteral("f")};
    QTest::newRow("a password without bind")
        << QStringList{QStringLiteral("-y"), QStringLiteral("f")};
    QTest::newRow("no base") << QStringList{};
}

void TestLdapSync::passwordsNeverComeFromTheCommandLine()
{
    QFETCH(QStringList, options);
    QStringList arguments{QStringLiteral("ldap-sync"), QStringLiteral("ldap://127.0.0.1:1/")};
    // A base is added whenever the case is about something else. Without it those cases would be
    // refused for the missing base and would say nothing about passwords.
    if (!options.isEmpty())
        arguments << QStringLiteral("--base") << QStringLiteral("dc=x");
    const Outcome run = runTool(arguments + options);
    // A command line that is refused ends with 2, while a run that starts and fails ends with 1 in
    // the other tests.
    QCOMPARE(run.code, 2);
    // For the case with -w, the refusal must not repeat the password that was typed after the
    // option.
    QVERIFY(!run.err.contains(QStringLiteral("secret")));
}

void TestLdapSync::wrongSaslCommandLines_data()
{
    // The text expected in the message ties each refusal to its own reason, as the exit code is
    // the same for all of them.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    const QString y = QStringLiteral("-Y");
    const QString external = QStringLiteral("EXTERNAL");
    // The DN of a simple bind means nothing to a SASL one: refused rather than ignored.
    QTest::newRow("--bind with -Y") << QStringList{y,
                                                   external,
                                                   QStringLiteral("--bind"),
                                                   QStringLiteral("cn=x"),
                                                   QStringLiteral("-y"),
                                                   QStringLiteral("f")}
                                    << QStringLiteral("--bind и -Y");
    // These options have a meaning only together with a SASL bind. The message is expected to give
    // the long name of the option even though the short one was typed.
    QTest::newRow("-U without -Y") << QStringList{QStringLiteral("-U"), QStringLiteral("kelvo")}
                                   << QStringLiteral("--sasl-authcid");
    QTest::newRow("-O without -Y") << QStringList{QStringLiteral("-O"), QStringLiteral("none")}
                                   << QStringLiteral("--sasl-secprops");
    // The SASL library would pick one of a list itself.
    QTest::newRow("a list of mechanisms")
        << QStringList{y, QStringLiteral("EXTERNAL GSSAPI")} << QStringLiteral("один механизм");
    // An empty name is a case of its own: an option that is present but empty must not be treated
    // like one that was not given, which would turn the run into an anonymous one.
    QTest::newRow("an empty mechanism")
        << QStringList{y, QString()} << QStringLiteral("не имя механизма");
    QTest::newRow("-Y with ldapsearch's -w")
        << QStringList{y, QStringLiteral("PLAIN"), QStringLiteral("-w"), QStringLiteral("secret")}
        << QStringLiteral("ldap-sync");
    // Two sources for one password leave open which of them counts, so the command is refused and
    // none is preferred. The same holds for a simple bind, in the table before this one.
    QTest::newRow("both -W and -y with -Y")
        << QStringList{y, QStringLiteral("PLAIN"), QStringLiteral("-W"), QStringLiteral("-y"),
                       QStringLiteral("f")}
        << QStringLiteral("не оттуда и оттуда сразу");
}

void TestLdapSync::wrongSaslCommandLines()
{
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    // No server is started. The socket address leads nowhere, and the expected code 2 means a
    // refusal of the command line, not a failed connection.
    const Outcome run =
        runTool(QStringList{QStringLiteral("ldap-sync"), QStringLiteral("ldapi://%2Fnowhere"),
                            QStringLiteral("--base"), QStringLiteral("dc=x")} +
                options);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // Concerns the row with -w, the only one that holds this word; for the others it is true
    // anyway.
    QVERIFY(!run.err.contains(QStringLiteral("secret")));
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The include after it
// brings in the code that moc generates for a Q_OBJECT class defined in a .cpp file; without it
// the program would not link.
QTEST_GUILESS_MAIN(TestLdapSync)
#include "tst_ldapsync.moc"
