/*
 * Runs the ldap-publish command against a throwaway LDAP server and checks what the server then
 * holds. A case usually starts a server, builds a subscriber directory with the fixture, runs the
 * tool in this process or as its own, then reads the entries back through ldapsearch, so the
 * tool's own report is checked against an independent reader. Two views of the server carry most
 * checks: entries by cn, for their values, and entryCSN by DN, for whether a write took place. The
 * order matters in the cases that compare runs: publish, take the stamps, change one side, publish
 * again, compare.
 */
#include "Fixture.h"
#include "LdapServer.h"
#include "ToolRun.h"
#include "core/SubscriberRecord.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

namespace {

// The branch the publish keeps in most cases; it is not there until the first run makes it.
QString phonebook()
{
    return QStringLiteral("ou=phonebook,dc=kelvo,dc=test");
}

// An entry as ldapsearch reads it: each attribute (its name in lower case) with its values.
using Entry = QMap<QString, QStringList>;

// The outcome of one ldapsearch run. A search that matches nothing under an existing base is ok
// with no entries; a base that does not exist makes ldapsearch exit with an error, so ok stays
// false. Callers have to test ok before they read anything into an empty list.
struct Search
{
    bool ok = false;
    // What ldapsearch wrote to its standard error. It can be empty even on failure, for instance
    // when the process could not be started or ran out of time.
    QString failure;
    QList<Entry> entries; // in the order ldapsearch gave them
};

// ldapsearch as the root account, of base's children (or base itself) with these attributes.
Search ldapSearch(const LdapServer &server, const QString &base, const QString &filter,
                  const QStringList &attributes = {}, const QString &scope = QStringLiteral("one"))
{
    QProcess search;
    // The parser below relies on two of these options: -LLL drops the comments and the version
    // line, and ldif-wrap=no keeps each value on one line, so no folded lines have to be joined.
    // The password is passed as a file, not as an argument.
    search.start(QStringLiteral("ldapsearch"),
                 QStringList{QStringLiteral("-x"), QStringLiteral("-LLL"), QStringLiteral("-o"),
                             QStringLiteral("ldif-wrap=no"), QStringLiteral("-H"), server.url(),
                             QStringLiteral("-D"), LdapServer::rootDn(), QStringLiteral("-y"),
                             server.rootPasswordFile(), QStringLiteral("-b"), base,
                             QStringLiteral("-s"), scope, filter} +
                     attributes);
    Search result;
    // The order of the tests matters: the exit status and code mean something only once the
    // process has finished. A non-zero code covers a refused login as well as a missing base.
    if (!search.waitForFinished(30000) || search.exitStatus() != QProcess::NormalExit ||
        search.exitCode() != 0) {
        result.failure = QString::fromLocal8Bit(search.readAllStandardError());
        return result;
    }
    Entry entry;
    // LDIF puts an empty line after each entry, so an entry is collected line by line and stored
    // when that empty line comes.
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        if (line.isEmpty()) {
            // Several empty lines in a row, or the empty piece split() leaves after the last line
            // feed, must not add entries without attributes.
            if (!entry.isEmpty())
                result.entries << entry;
            entry.clear();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Skips a line without a colon (-1) and one that starts with it (0): neither has an
        // attribute name.
        if (colon <= 0)
            continue;
        // Attribute names do not depend on case in LDAP, so they are lowered here and looked up in
        // lower case everywhere else ("entrycsn", "givenname"). For the value, "cn: x" has its
        // colon at 2 and the value at 4; "cn:: eA==" has a second colon at 3 and the Base64 at 5,
        // which also decodes to "x".
        const QString name = QString::fromUtf8(line.left(colon)).toLower();
        // "name:: BASE64" for values LDIF cannot show as they are.
        const QString value = line.mid(colon + 1).startsWith(':')
                                  ? QString::fromUtf8(QByteArray::fromBase64(line.mid(colon + 3)))
                                  : QString::fromUtf8(line.mid(colon + 2));
        // An attribute with several values comes as several lines of the same name, so values are
        // appended. A second telephoneNumber on the server therefore shows up as a longer list and
        // breaks a comparison with a single value.
        entry[name] << value;
    }
    // The last entry is kept even if the output ends without an empty line after it.
    if (!entry.isEmpty())
        result.entries << entry;
    result.ok = true;
    return result;
}

// The published entries by their cn, with the attributes a phone or a client reads.
QMap<QString, Entry> published(const LdapServer &server, const QString &base = phonebook())
{
    // uid is not among the attributes asked for, so the number the publish gave an entry does not
    // enter the comparisons. The DN comes anyway, as LDIF starts each entry with it.
    const Search search = ldapSearch(
        server, base, QStringLiteral("(uid=kelvo-*)"),
        {QStringLiteral("cn"), QStringLiteral("sn"), QStringLiteral("givenName"),
         QStringLiteral("telephoneNumber"), QStringLiteral("pager"), QStringLiteral("title"),
         QStringLiteral("ou"), QStringLiteral("roomNumber"), QStringLiteral("mail"),
         QStringLiteral("l"), QStringLiteral("objectClass")});
    // QVERIFY returns without a value, so it cannot be used in a helper that returns one. A failed
    // search ends the whole test program instead of passing for an empty branch.
    if (!search.ok)
        qFatal("ldapsearch failed: %s", qPrintable(search.failure));
    QMap<QString, Entry> byName;
    // Taken by value because take() below removes the DN from the copy. What remains can be
    // compared directly with the result of entry().
    for (Entry entry : search.entries) {
        // The publish's own: named by such a uid, not only carrying one.
        if (!entry.take(QStringLiteral("dn")).value(0).startsWith(QLatin1String("uid=kelvo-")))
            continue;
        const QString cn = entry.value(QStringLiteral("cn")).value(0);
        // The map can hold one entry per cn, so a second one would silently replace the first.
        // Cases with namesakes or equal rows must use stamps() instead, which goes by DN.
        if (byName.contains(cn))
            qFatal("two entries named %s", qPrintable(cn));
        byName.insert(cn, entry);
    }
    return byName;
}

// What tells that an entry was written: each entry's DN with its entryCSN, which slapd renews
// on every change, even one to the same values.
QMap<QString, QString> stamps(const LdapServer &server, const QString &base = phonebook())
{
    // entryCSN is an operational attribute, which a server returns only when it is asked for by
    // name. The scope is one level, so the branch entry itself is not in the result and the size
    // equals the number of entries under it.
    const Search search =
        ldapSearch(server, base, QStringLiteral("(objectClass=*)"), {QStringLiteral("entryCSN")});
    if (!search.ok)
        qFatal("ldapsearch failed: %s", qPrintable(search.failure));
    // Keyed by DN, so comparing two such maps also finds an entry that was deleted and made again
    // under another name, not just one that was rewritten.
    QMap<QString, QString> result;
    for (const Entry &entry : search.entries)
        result.insert(entry.value(QStringLiteral("dn")).value(0),
                      entry.value(QStringLiteral("entrycsn")).value(0));
    return result;
}

// Builds a full command line. Some cases alter the result: startTlsWithTheTestCa replaces the URL
// at index 1, and aRefusalNamesTheEntry finds the bind DN and the password file by their values.
// Keep the URL second, and each of the other two as an argument of its own.
QStringList publishArguments(const LdapServer &server, const QString &directory,
                             const QString &base = phonebook(), const QStringList &more = {})
{
    return QStringList{QStringLiteral("ldap-publish"), server.url(),
                       QStringLiteral("--base"),       base,
                       QStringLiteral("--bind"),       LdapServer::rootDn(),
                       QStringLiteral("-y"),           server.rootPasswordFile(),
                       QStringLiteral("--from"),       directory} +
           more;
}

// The summary sentence as the tool prints it; counts(4, 0, 0, 0) gives "добавлено 4, изменено 0,
// удалено 0, без изменений 0.". The words before the numbers and the full stop at the end keep
// contains() from matching part of a longer number, such as 4 in 40.
QString counts(int added, int changed, int removed, int unchanged)
{
    return QStringLiteral("добавлено %1, изменено %2, удалено %3, без изменений %4.")
        .arg(added)
        .arg(changed)
        .arg(removed)
        .arg(unchanged);
}

// FIXTURE: the staff every case starts from. Ivanova and Petrov share a department; the
// reception has no name; Sidorov's name is one word.
FixtureRow ivanova()
{
    // The columns in order, with the attributes they are published as: city (l), department (ou),
    // title (title), full name (cn, sn, givenName), city number (telephoneNumber), internal number
    // (pager), room (roomNumber), e-mail (mail).
    return Fixture::row({"Киев", "Бухгалтерия", "Главный бухгалтер", "Иванова Мария Петровна",
                         "234-56-78", "1201", "12", "ivanova@example.org"});
}

// The address in Latin letters matters to the mail completion filter "pet*": this name is in
// Cyrillic, so only the mail attribute can match it.
FixtureRow petrov()
{
    return Fixture::row({"Киев", "Бухгалтерия", "Бухгалтер", "Петров Пётр", "234-56-79", "1202",
                         "12", "petrov@example.org"});
}

// The null name makes the title serve as cn and sn, and the null e-mail must leave the entry
// without a mail attribute. The space in the number lets the caller ID case show that separators
// do not count.
FixtureRow reception()
{
    return Fixture::row({"Львов", "Приёмная", "Секретарь", nullptr, "+380 322554545", "100",
                         "1", nullptr});
}

// Room and e-mail are both null, so neither attribute may appear in the entry. "45-45" holds "45"
// but not "4567", which sets it apart in the number searches.
FixtureRow sidorov()
{
    return Fixture::row({"Одесса", "Охрана", "Вахтёр", "Сидоров", "45-45", "22", nullptr, nullptr});
}

QList<FixtureRow> staff()
{
    return {ivanova(), petrov(), reception(), sidorov()};
}

// Builds the entry a test expects, in the form published() returns: lower-case attribute names,
// one value each, no DN. The object classes are compared as a list, so their order counts too. The
// comparison is of whole maps: an attribute that was asked for and is on the server but not listed
// here fails the case.
Entry entry(std::initializer_list<std::pair<const char *, const char *>> values)
{
    Entry result;
    result.insert(QStringLiteral("objectclass"),
                  {QStringLiteral("top"), QStringLiteral("person"),
                   QStringLiteral("organizationalPerson"), QStringLiteral("inetOrgPerson")});
    for (const auto &[name, value] : values)
        result.insert(QString::fromLatin1(name), {QString::fromUtf8(value)});
    return result;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot whose name ends in
// _data supplies the rows for the slot of the same name. Each case that publishes makes its own
// server and fixture, so nothing one case or row writes is seen by the next.
class TestLdapPublish final : public QObject
{
    Q_OBJECT

private slots:
    void firstRunMakesTheBranchAndAnEntryPerSubscriber();
    void aRunWithNothingChangedSendsNothing();
    void followsEachKindOfChange_data();
    void followsEachKindOfChange();
    void anEntryChangedOnTheServerGetsTheDirectorysValuesBack();
    void entriesItDidNotMakeAreLeftAlone();
    void lookUpFiltersOfPhonesAndClientsFindTheSubscribers_data();
    void lookUpFiltersOfPhonesAndClientsFindTheSubscribers();
    void hostileValuesArriveAsTheyAre();
    void valuesTheSyntaxRefusesAreLeftOutAndNamed();
    void aRefusalNamesTheEntry();
    void aServerStoppedMidRunIsCompletedByTheNextRun();
    void startTlsWithTheTestCa();
    void wrongCommandLines_data();
    void wrongCommandLines();
};

void TestLdapPublish::firstRunMakesTheBranchAndAnEntryPerSubscriber()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = fx.create(staff());

    const Outcome first = runTool(publishArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains(QStringLiteral("Ветки «%1» не было").arg(phonebook())),
             qPrintable(first.out));
    QVERIFY2(first.out.contains(counts(4, 0, 0, 0)), qPrintable(first.out));
    // With scope "base" the search returns the branch entry itself, which the one-level searches
    // leave out.
    const Search branch = ldapSearch(server, phonebook(), QStringLiteral("(objectClass=*)"),
                                     {QStringLiteral("objectClass")}, QStringLiteral("base"));
    QVERIFY2(branch.ok, qPrintable(branch.failure));
    QCOMPARE(branch.entries.value(0).value(QStringLiteral("objectclass")),
             QStringList{QStringLiteral("organizationalUnit")});

    const QMap<QString, Entry> entries = published(server);
    // QMap keeps its keys sorted, so the expected names are given in that order, not in the order
    // of the rows.
    QCOMPARE(entries.keys(), (QStringList{QStringLiteral("Иванова Мария Петровна"),
                                          QStringLiteral("Петров Пётр"),
                                          QStringLiteral("Секретарь"), QStringLiteral("Сидоров")}));
    // The full name is split at its spaces: the first word becomes sn and the second givenName,
    // while the patronymic stays in cn only.
    QCOMPARE(entries.value(QStringLiteral("Иванова Мария Петровна")),
             entry({{"cn", "Иванова Мария Петровна"},
                    {"sn", "Иванова"},
                    {"givenname", "Мария"},
                    {"telephonenumber", "234-56-78"},
                    {"pager", "1201"},
                    {"title", "Главный бухгалтер"},
                    {"ou", "Бухгалтерия"},
                    {"roomnumber", "12"},
                    {"mail", "ivanova@example.org"},
                    {"l", "Киев"}}));
    // No name: called by the title, which stands for the surname a person must have.
    QCOMPARE(entries.value(QStringLiteral("Секретарь")),
             entry({{"cn", "Секретарь"},
                    {"sn", "Секретарь"},
                    {"telephonenumber", "+380 322554545"},
                    {"pager", "100"},
                    {"title", "Секретарь"},
                    {"ou", "Приёмная"},
                    {"roomnumber", "1"},
                    {"l", "Львов"}}));
    // A name of one word does not split: no givenName.
    QCOMPARE(entries.value(QStringLiteral("Сидоров")),
             entry({{"cn", "Сидоров"},
                    {"sn", "Сидоров"},
                    {"telephonenumber", "45-45"},
                    {"pager", "22"},
                    {"title", "Вахтёр"},
                    {"ou", "Охрана"},
                    {"l", "Одесса"}}));
}

// Publishes the same directory twice and demands that the second run writes nothing. The rows are
// chosen to be hard to tell apart: if the tool paired them with the wrong entries, it would report
// changes and new entryCSN values would appear.
void TestLdapPublish::aRunWithNothingChangedSendsNothing()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    // Two equal rows are two entries, each kept by one of them; namesakes without an e-mail
    // each keep their own entry rather than trade them.
    const QString directory =
        fx.create(staff() << petrov()
                          << Fixture::row({nullptr, nullptr, nullptr, "Кузьмин Олег", "111"})
                          << Fixture::row({nullptr, nullptr, nullptr, "Кузьмин Олег", "222"}));
    QVERIFY(runTool(publishArguments(server, directory)).code == 0);
    const QMap<QString, QString> before = stamps(server);
    // Four of the staff, a second Петров and two of Кузьмин make seven. Stamps are used here
    // because published() stops the program when two entries share a cn.
    QCOMPARE(before.size(), 7);

    const Outcome again = runTool(publishArguments(server, directory));
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(counts(0, 0, 0, 7)), qPrintable(again.out));
    // Equal maps mean the same DNs with the same stamps, so neither a rewrite nor a deletion
    // followed by an addition can hide behind the summary.
    QCOMPARE(stamps(server), before);
}

// Each row gives one SQL change to the published staff and what has to follow from it on the
// server. In "expected" an inner list is cn, attribute, then the values; a list of just two items
// stands for an attribute that must be absent.
void TestLdapPublish::followsEachKindOfChange_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("counted");
    // The entries that are to be written: their cn after the change. All others keep their
    // entryCSN.
    QTest::addColumn<QStringList>("written");
    // cn → attribute → values after the change (an empty list: the attribute is gone).
    QTest::addColumn<QList<QStringList>>("expected");

    QTest::newRow("new subscriber")
        << QStringLiteral("INSERT INTO RedEzo (FIO, SITYTEL, VIDDIL) VALUES ('Кузнецова Анна', "
                          "'234-00-01', 'Склад')")
        << counts(1, 0, 0, 4) << QStringList{QStringLiteral("Кузнецова Анна")}
        << QList<QStringList>{{QStringLiteral("Кузнецова Анна"), QStringLiteral("telephonenumber"),
                               QStringLiteral("234-00-01")},
                              {QStringLiteral("Кузнецова Анна"), QStringLiteral("givenname"),
                               QStringLiteral("Анна")},
                              {QStringLiteral("Кузнецова Анна"), QStringLiteral("ou"),
                               QStringLiteral("Склад")},
                              {QStringLiteral("Кузнецова Анна"), QStringLiteral("mail")}};
    // The city number is expected as well, to show that replacing one attribute leaves the others
    // of the entry as they were.
    QTest::newRow("changed number")
        << QStringLiteral("UPDATE RedEzo SET INTEL = '1299' WHERE FIO = 'Петров Пётр'")
        << counts(0, 1, 0, 3) << QStringList{QStringLiteral("Петров Пётр")}
        << QList<QStringList>{{QStringLiteral("Петров Пётр"), QStringLiteral("pager"),
                               QStringLiteral("1299")},
                              {QStringLiteral("Петров Пётр"), QStringLiteral("telephonenumber"),
                               QStringLiteral("234-56-79")}};
    // A column set to NULL has to remove its attribute, and the entry then counts as changed, not
    // as removed.
    QTest::newRow("value emptied")
        << QStringLiteral("UPDATE RedEzo SET KORKAB = NULL WHERE FIO = 'Петров Пётр'")
        << counts(0, 1, 0, 3) << QStringList{QStringLiteral("Петров Пётр")}
        << QList<QStringList>{{QStringLiteral("Петров Пётр"), QStringLiteral("roomnumber")}};
    // The list of written entries is empty because the removed entry is no longer there to look
    // at, and the three that stay must keep their stamps.
    QTest::newRow("gone") << QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Сидоров'")
                          << counts(0, 0, 1, 3) << QStringList{} << QList<QStringList>{};
    // One statement touches two rows, so two entries change, while the reception and Сидоров keep
    // theirs.
    QTest::newRow("renamed department")
        << QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Финансы' WHERE VIDDIL = 'Бухгалтерия'")
        << counts(0, 2, 0, 2)
        << QStringList{QStringLiteral("Иванова Мария Петровна"), QStringLiteral("Петров Пётр")}
        << QList<QStringList>{{QStringLiteral("Иванова Мария Петровна"), QStringLiteral("ou"),
                               QStringLiteral("Финансы")},
                              {QStringLiteral("Петров Пётр"), QStringLiteral("ou"),
                               QStringLiteral("Финансы")}};
    // The same e-mail: the entry follows its subscriber under the new name.
    QTest::newRow("renamed person")
        << QStringLiteral("UPDATE RedEzo SET FIO = 'Сергеева Мария Петровна' WHERE FIO = "
                          "'Иванова Мария Петровна'")
        << counts(0, 1, 0, 3) << QStringList{QStringLiteral("Сергеева Мария Петровна")}
        << QList<QStringList>{{QStringLiteral("Сергеева Мария Петровна"), QStringLiteral("sn"),
                               QStringLiteral("Сергеева")},
                              {QStringLiteral("Сергеева Мария Петровна"), QStringLiteral("mail"),
                               QStringLiteral("ivanova@example.org")}};
}

// Publishes the staff, applies the row's SQL, publishes again, and checks the result from three
// sides: the tool's summary, the entries' values, and which entries got a new entryCSN.
void TestLdapPublish::followsEachKindOfChange()
{
    QFETCH(QString, sql);
    QFETCH(QString, counted);
    QFETCH(QStringList, written);
    QFETCH(QList<QStringList>, expected);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = fx.create(staff());
    QVERIFY(runTool(publishArguments(server, directory)).code == 0);
    // Must be taken between the first publish and the second, as it is the only record of how the
    // entries stood before.
    const QMap<QString, QString> before = stamps(server);
    Fixture::exec(directory, sql);

    const Outcome run = runTool(publishArguments(server, directory));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(counted), qPrintable(run.out));

    // One entry per row, named as the row is.
    const QMap<QString, Entry> entries = published(server);
    // The expected names come from the rows as they are after the change, with the title (Posada)
    // in place of a null name (Fio). They are sorted because the map's keys come sorted.
    QStringList names;
    for (const FixtureRow &row : Fixture::rows(directory))
        names << (row[SubscriberRecord::Fio].isNull() ? row[SubscriberRecord::Posada]
                                                      : row[SubscriberRecord::Fio]);
    names.sort();
    QCOMPARE(entries.keys(), names);
    // value() gives an empty list for an attribute that is not there, and mid(2) of a two-item
    // list is empty too, so the same comparison covers both "has these values" and "is gone".
    for (const QStringList &value : expected)
        QCOMPARE(entries.value(value[0]).value(value[1]), value.mid(2));

    // Only what differs is written; a changed entry keeps its name (changed in place).
    const QMap<QString, QString> after = stamps(server);
    // Maps cn to DN; the loop below looks it up the other way round with key(), to get from a
    // stamp's DN back to the name used in "written".
    QMap<QString, QString> dnOf;
    const Search search = ldapSearch(server, phonebook(), QStringLiteral("(uid=kelvo-*)"),
                                     {QStringLiteral("cn")});
    QVERIFY(search.ok);
    for (const Entry &e : search.entries)
        dnOf.insert(e.value(QStringLiteral("cn")).value(0), e.value(QStringLiteral("dn")).value(0));
    // Goes over the entries that exist now, so a deleted one is not visited. A DN that was not
    // there before reads as an empty stamp, which differs from the present one: a new entry passes
    // as written, and fails if it was not expected.
    for (auto it = after.begin(); it != after.end(); ++it) {
        const QString name = dnOf.key(it.key());
        if (written.contains(name))
            QVERIFY2(before.value(it.key()) != it.value(), qPrintable(name));
        else
            QVERIFY2(before.value(it.key()) == it.value(), qPrintable(it.key()));
    }
}

// Alters one published entry directly on the server, with the directory untouched, and expects the
// next run to restore the attributes it publishes. The tool thus has to compare with what the
// server holds, not with what it sent last time.
void TestLdapPublish::anEntryChangedOnTheServerGetsTheDirectorysValuesBack()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = fx.create(staff());
    QVERIFY(runTool(publishArguments(server, directory)).code == 0);
    const QMap<QString, Entry> before = published(server);
    const Search petrovs = ldapSearch(server, phonebook(), QStringLiteral("(cn=Петров Пётр)"),
                                      {QStringLiteral("1.1")});
    // "1.1" asks for no attributes, so the search gives just the DN. The size check guards
    // entries[0] below.
    QVERIFY(petrovs.ok && petrovs.entries.size() == 1);
    // A second number beside the first, a value replaced, one removed, one added: all by hand.
    QVERIFY2(server.modify(QStringLiteral("dn: %1\nchangetype: modify\n"
                                          "add: telephoneNumber\ntelephoneNumber: 999\n-\n"
                                          "replace: title\ntitle: Стажёр\n-\n"
                                          "delete: mail\n-\n"
                                          "add: displayName\ndisplayName: Петя\n")
                               .arg(petrovs.entries[0].value(QStringLiteral("dn")).value(0))),
             qPrintable(server.failure()));

    const Outcome run = runTool(publishArguments(server, directory));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // Several attributes were altered, but all in one entry, and the summary counts entries: one
    // changed, three unchanged.
    QVERIFY2(run.out.contains(counts(0, 1, 0, 3)), qPrintable(run.out));
    // published() does not ask for displayName, so the maps can be equal although the attribute
    // added by hand is still there; that is checked separately below.
    QCOMPARE(published(server), before);
    // An attribute the publish does not keep is not its to remove.
    const Search kept = ldapSearch(server, phonebook(), QStringLiteral("(cn=Петров Пётр)"),
                                   {QStringLiteral("displayName")});
    QVERIFY(kept.ok);
    QCOMPARE(kept.entries.value(0).value(QStringLiteral("displayname")),
             QStringList{QStringLiteral("Петя")});
}

void TestLdapPublish::entriesItDidNotMakeAreLeftAlone()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    // Entries made by hand under the branch: a person, a person carrying a uid like the
    // publish's own but named otherwise, and no person at all.
    const QString people = LdapServer::people();
    // The second entry has the uid "kelvo-0" but is named by its cn, so a search for uid=kelvo-*
    // finds it, and only its DN tells that it is not one of the publish's. The first has the name
    // and number of a subscriber, who must still get an entry of their own.
    QVERIFY2(server.add(QStringLiteral("dn: uid=ivanova,%1\nobjectClass: inetOrgPerson\n"
                                       "uid: ivanova\ncn: Иванова Мария Петровна\nsn: Иванова\n"
                                       "telephoneNumber: 234-56-78\n\n"
                                       "dn: cn=Чужой,%1\nobjectClass: inetOrgPerson\n"
                                       "uid: kelvo-0\ncn: Чужой\nsn: Чужой\n\n"
                                       "dn: cn=printer,%1\nobjectClass: organizationalRole\n"
                                       "cn: printer\n")
                            .arg(people)),
             qPrintable(server.failure()));
    const QMap<QString, QString> handMade = stamps(server, people);
    // Makes sure that these three are all there is under the branch, so that the comparison at the
    // end speaks for the whole of it.
    QCOMPARE(handMade.size(), 3);
    Fixture fx;
    const QString directory = fx.create(staff());

    const Outcome first = runTool(publishArguments(server, directory, people));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains(counts(4, 0, 0, 0)), qPrintable(first.out));
    QCOMPARE(published(server, people).size(), 4);

    // An empty directory would delete all of the publish's entries: only when asked.
    Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo"));
    // The directory is now empty. Without the switch the run has to stop with exit code 1, name
    // the switch in its message and leave all four entries in place.
    const Outcome refused = runTool(publishArguments(server, directory, people));
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("--allow-empty")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("не изменены")), qPrintable(refused.err));
    QCOMPARE(published(server, people).size(), 4);

    const Outcome emptied =
        runTool(publishArguments(server, directory, people, {QStringLiteral("--allow-empty")}));
    QVERIFY2(emptied.code == 0, qPrintable(emptied.err));
    QVERIFY2(emptied.out.contains(counts(0, 0, 4, 0)), qPrintable(emptied.out));
    // Same DNs and same stamps: the entries made by hand outlived an addition, a refusal and a
    // complete removal without being written once, and nothing of the publish's is left beside
    // them.
    QCOMPARE(stamps(server, people), handMade);
}

// Pairs a filter with the names it must find. The first row finds everybody because "45" occurs in
// 2345678, 2345679, +380322554545 and 4545 once the separators are dropped. The mail client search
// "*петр*" finds Иванова through her patronymic Петровна, and Петров through his surname.
void TestLdapPublish::lookUpFiltersOfPhonesAndClientsFindTheSubscribers_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("found");

    // These strings hide the row functions of the same names inside this method. The lists built
    // from them must be in sorted order, because the test sorts the names it finds before
    // comparing.
    const QString ivanova = QStringLiteral("Иванова Мария Петровна");
    const QString petrov = QStringLiteral("Петров Пётр");
    const QString reception = QStringLiteral("Секретарь");
    const QString sidorov = QStringLiteral("Сидоров");
    // A desk phone's search as the user types, by name and by number.
    QTest::newRow("phone, by name or number")
        << QStringLiteral("(|(cn=*Ив*)(sn=Ив*)(telephoneNumber=*45*))")
        << QStringList{ivanova, petrov, reception, sidorov};
    // Numbers are matched without their separators: "234-56-79" holds "45".
    QTest::newRow("phone, by number") << QStringLiteral("(telephoneNumber=*4567*)")
                                      << QStringList{ivanova, petrov};
    // The pattern mixes upper and lower case Cyrillic, so it matches only if the server ignores
    // case beyond ASCII as well.
    QTest::newRow("phone, letters in another case")
        << QStringLiteral("(|(cn=*иВАН*)(sn=иВ*))") << QStringList{ivanova};
    // Caller ID: the number as the line gives it, without the separators the entry has.
    QTest::newRow("caller id, city number")
        << QStringLiteral("(|(telephoneNumber=2345679)(pager=2345679))") << QStringList{petrov};
    // A caller's number may be a city or an internal one, so the filter tries both attributes;
    // 1201 is found through pager.
    QTest::newRow("caller id, internal number")
        << QStringLiteral("(|(telephoneNumber=1201)(pager=1201))") << QStringList{ivanova};
    QTest::newRow("caller id, international form")
        << QStringLiteral("(telephoneNumber=+380322554545)") << QStringList{reception};
    // Thunderbird's address book search, and its autocompletion of an address.
    QTest::newRow("mail client, search")
        << QStringLiteral("(|(mail=*петр*)(cn=*петр*)(givenName=*петр*)(sn=*петр*))")
        << QStringList{ivanova, petrov};
    QTest::newRow("mail client, completion")
        << QStringLiteral("(&(objectClass=inetOrgPerson)(|(cn=pet*)(mail=pet*)(sn=pet*)))")
        << QStringList{petrov};
    QTest::newRow("by department") << QStringLiteral("(ou=бухгалтерия)")
                                   << QStringList{ivanova, petrov};
    // Without wildcards the whole value has to match: the second word of "Петров Пётр" must stand
    // alone in givenName.
    QTest::newRow("given name") << QStringLiteral("(givenName=Пётр)") << QStringList{petrov};
}

// Publishes the staff and runs the row's filter the way a phone or a mail client would, with none
// of the root account's rights, so it also shows that the entries can be read without logging in.
void TestLdapPublish::lookUpFiltersOfPhonesAndClientsFindTheSubscribers()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, found);
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = fx.create(staff());
    const Outcome run = runTool(publishArguments(server, directory));
    QVERIFY2(run.code == 0, qPrintable(run.err));

    // As a client asks: the whole subtree from the suffix, anonymously.
    QProcess search;
    // Does not go through ldapSearch(), which logs in as root and looks one level deep. With no -D
    // the login is anonymous, and with no -s ldapsearch takes the whole subtree.
    search.start(QStringLiteral("ldapsearch"),
                 {QStringLiteral("-x"), QStringLiteral("-LLL"), QStringLiteral("-o"),
                  QStringLiteral("ldif-wrap=no"), QStringLiteral("-H"), server.url(),
                  QStringLiteral("-b"), LdapServer::suffix(), filter, QStringLiteral("cn")});
    QVERIFY(search.waitForFinished(30000));
    QCOMPARE(search.exitCode(), 0);
    QStringList names;
    for (const QByteArray &line : search.readAllStandardOutput().split('\n')) {
        // Cyrillic names come in the Base64 form, with the value after the five characters of
        // "cn:: "; a plain value starts after the four of "cn: ".
        if (line.startsWith("cn:: "))
            names << QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
        else if (line.startsWith("cn: "))
            names << QString::fromUtf8(line.mid(4));
    }
    // A server promises no order for the entries it finds, so they are sorted to match the
    // expected lists.
    names.sort();
    QCOMPARE(names, found);
}

void TestLdapPublish::hostileValuesArriveAsTheyAre()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    // Quotes, angle brackets, ampersands, commas, semicolons, new lines, and what a DN would
    // take for its own syntax. The file holds values of any length; the server's columns are
    // as long as their widths.
    const QString name = QStringLiteral("O'Neil \"Шеф\" <b>&;,\nИван");
    // "&amp;" has to arrive as these five characters: a step that escaped or unescaped markup on
    // the way would change the title.
    const QString title = QStringLiteral("Глава <b>&amp; Co</b>, отдел; \"второй\"\nстрока");
    // Goes into the department column, so it must end up as a plain ou value and not be read as
    // part of a name.
    const QString dnLike = QStringLiteral("cn=admin,dc=kelvo,dc=test\\, #+=;");
    const QString room = QStringLiteral("<&>;,\"'\n");
    const QString mail = QStringLiteral("a&b<c>\"q\";d,e@example.org");
    // One Cyrillic letter repeated, 70 times if the fixture is on a server and 1000 times
    // otherwise. The second row has no name, so this title also has to serve as cn and sn at that
    // length.
    const QString longest = QString(Fixture::onServer() ? 70 : 1000, QChar(0x0416));
    const QString directory = fx.create(
        {FixtureRow{QStringLiteral("Киев"), dnLike, title, name, QStringLiteral("234-56-78"),
                    QStringLiteral("1"), room, mail},
         FixtureRow{QString(), QString(), longest, QString(), QString(), QStringLiteral("2"),
                    QString(), QString()}});

    const Outcome first = runTool(publishArguments(server, directory));
    QVERIFY2(first.code == 0, qPrintable(first.err));
    QVERIFY2(first.out.contains(counts(2, 0, 0, 0)), qPrintable(first.out));
    const QMap<QString, Entry> entries = published(server);
    // The name in Latin letters sorts before the Cyrillic one, hence this order.
    QCOMPARE(entries.keys(), (QStringList{name, longest}));
    const Entry hostile = entries.value(name);
    // The split goes by spaces alone: the apostrophe stays in the surname, and the second word
    // keeps its quotes as the given name.
    QCOMPARE(hostile.value(QStringLiteral("sn")), QStringList{QStringLiteral("O'Neil")});
    QCOMPARE(hostile.value(QStringLiteral("givenname")), QStringList{QStringLiteral("\"Шеф\"")});
    QCOMPARE(hostile.value(QStringLiteral("title")), QStringList{title});
    QCOMPARE(hostile.value(QStringLiteral("ou")), QStringList{dnLike});
    QCOMPARE(hostile.value(QStringLiteral("roomnumber")), QStringList{room});
    QCOMPARE(hostile.value(QStringLiteral("mail")), QStringList{mail});
    QCOMPARE(entries.value(longest).value(QStringLiteral("title")), QStringList{longest});
    QCOMPARE(entries.value(longest).value(QStringLiteral("sn")), QStringList{longest});

    // Read back equal to what was sent: nothing to change the next time.
    const QMap<QString, QString> before = stamps(server);
    const Outcome again = runTool(publishArguments(server, directory));
    QVERIFY2(again.code == 0, qPrintable(again.err));
    QVERIFY2(again.out.contains(counts(0, 0, 0, 2)), qPrintable(again.out));
    QCOMPARE(stamps(server), before);
}

// Checks that a value the server would reject costs only that attribute and not the entry or the
// run. Each such value must be reported together with its subscriber, and the run still ends with
// code 0.
void TestLdapPublish::valuesTheSyntaxRefusesAreLeftOutAndNamed()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    // Three values that do not fit their attributes: telephoneNumber and pager take a limited set
    // of ASCII characters, without Cyrillic letters or angle brackets, and mail takes ASCII only.
    // Иванова's row shows that a subscriber with ordinary values is published beside this one.
    const QString directory = fx.create(
        {Fixture::row({nullptr, nullptr, nullptr, "Орлов Олег", "2345678 доб. 5", "<12>", nullptr,
                       "орлов@пример.рф"}),
         ivanova()});

    const Outcome run = runTool(publishArguments(server, directory));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // Both rows count as added, although one of them goes without three of its values.
    QVERIFY2(run.out.contains(counts(2, 0, 0, 0)), qPrintable(run.out));
    for (const QString &value : {QStringLiteral("«2345678 доб. 5»"), QStringLiteral("«<12>»"),
                                 QStringLiteral("«орлов@пример.рф»")}) {
        QVERIFY2(run.out.contains(QStringLiteral("Абонент «Орлов Олег»")) && run.out.contains(value),
                 qPrintable(run.out));
    }
    QVERIFY2(run.out.contains(QStringLiteral("Не опубликовано значений, которых сервер не "
                                             "примет: 3.")),
             qPrintable(run.out));
    // The name was acceptable, so sn must be there; an attribute whose value was refused must be
    // absent altogether, not present with an altered value.
    const Entry orlov = published(server).value(QStringLiteral("Орлов Олег"));
    QCOMPARE(orlov.value(QStringLiteral("sn")), QStringList{QStringLiteral("Орлов")});
    for (const QString &attribute :
         {QStringLiteral("telephonenumber"), QStringLiteral("pager"), QStringLiteral("mail")})
        QVERIFY2(!orlov.contains(attribute), qPrintable(attribute));
}

// Publishes with an account that can log in but not write, then with a wrong password, and checks
// that each refusal says what failed and that no entry appears from either run.
void TestLdapPublish::aRefusalNamesTheEntry()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    // An account that may log in and read but not write (slapd's default access for all but
    // the root account).
    const QString reader = QStringLiteral("cn=reader,%1").arg(LdapServer::suffix());
    QVERIFY2(server.add(QStringLiteral("dn: %1\nobjectClass: organizationalRole\n"
                                       "objectClass: simpleSecurityObject\ncn: reader\n"
                                       "userPassword: reader-secret\n")
                            .arg(reader)),
             qPrintable(server.failure()));
    Fixture fx;
    // The file ends with a line feed that is not part of the password. The first run is expected
    // to fail for lack of rights, not on the password, so the tool has to drop that line feed.
    const QString passwordFile = fx.dir() + QStringLiteral("/reader.password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("reader-secret\n");
    file.close();
    const QString directory = fx.create({ivanova()});

    // The base is the branch that exists from the start, so the first write the tool tries is the
    // subscriber's entry. With phonebook() it would have to make the branch first, and the refusal
    // would be about that.
    QStringList arguments = publishArguments(server, directory, LdapServer::people());
    // The list is searched by value, so this works only while publishArguments() passes the DN and
    // the file path as separate arguments.
    arguments[arguments.indexOf(LdapServer::rootDn())] = reader;
    arguments[arguments.indexOf(server.rootPasswordFile())] = passwordFile;
    const Outcome refused = runTool(arguments);
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("не добавил запись «uid=kelvo-0,%1» (абонент "
                                                 "«Иванова Мария Петровна»)")
                                      .arg(LdapServer::people())),
             qPrintable(refused.err));
    // Both texts are wanted: the tool's explanation in Russian and the LDAP library's own English
    // wording, which can be looked up.
    QVERIFY2(refused.err.contains(QStringLiteral("не хватает прав")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QStringLiteral("Insufficient access")), qPrintable(refused.err));

    // A wrong password is refused before anything is sent.
    QFile wrong(passwordFile);
    // Overwrites the same file, so the argument list already built can be used again unchanged.
    QVERIFY(wrong.open(QIODevice::WriteOnly | QIODevice::Truncate));
    wrong.write("not-the-password\n");
    wrong.close();
    const Outcome wrongPassword = runTool(arguments);
    QCOMPARE(wrongPassword.code, 1);
    QVERIFY2(wrongPassword.err.contains(QStringLiteral("не принял имя «%1» с этим паролем")
                                            .arg(reader)),
             qPrintable(wrongPassword.err));
    QVERIFY2(wrongPassword.err.contains(QStringLiteral("Записи на сервере LDAP не изменены")),
             qPrintable(wrongPassword.err));
    // The message may name the account but must not repeat the password it was given.
    QVERIFY(!wrongPassword.err.contains(QStringLiteral("not-the-password")));
    QCOMPARE(published(server, LdapServer::people()).size(), 0);
}

// Kills the server while the tool is adding entries, then checks that the failed run says so and
// that a plain second run adds just what is missing, with no repair step in between.
void TestLdapPublish::aServerStoppedMidRunIsCompletedByTheNextRun()
{
    LdapServer server;
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    // Has to be large enough for the run to be still going when the first entries are noticed;
    // with few rows the tool could finish before the kill.
    constexpr int Rows = 3000;
    QList<FixtureRow> rows;
    // Each row gets its own name, which published() needs. The number is padded to six digits
    // after a 2, so row 7 has 2000007.
    for (int i = 0; i < Rows; ++i)
        rows << FixtureRow{QStringLiteral("Киев"),          QStringLiteral("Отдел %1").arg(i % 30),
                           QStringLiteral("Инженер"),       QStringLiteral("Сотрудник %1").arg(i),
                           QStringLiteral("2%1").arg(i, 6, 10, QLatin1Char('0')),
                           QString::number(i),              QString(),
                           QString()};
    const QString directory = fx.create(rows);

    // The tool as its own process; slapd dies as soon as the first entries are in.
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(KELVO_DATA_PROGRAM), publishArguments(server, directory));
    QVERIFY(tool.waitForStarted(10000));
    const QDeadlineTimer deadline(30000);
    bool some = false;
    // Ends on the first entry seen, on the deadline, or when the tool exits by itself. Until the
    // branch is made the search fails, which here means only "not yet".
    while (!some && !deadline.hasExpired() && tool.state() == QProcess::Running) {
        const Search search = ldapSearch(server, phonebook(), QStringLiteral("(uid=kelvo-*)"),
                                         {QStringLiteral("1.1")});
        some = search.ok && !search.entries.isEmpty();
        if (!some)
            QThread::msleep(5);
    }
    // Must come before the wait: the tool is meant to lose its connection while it still has
    // entries to send.
    server.kill();
    QVERIFY(tool.waitForFinished(60000));
    const QString out = QString::fromUtf8(tool.readAll());
    // Checked only after the tool's output has been read, so that a run in which no entry was seen
    // in time can be explained by what the tool printed.
    QVERIFY2(some, qPrintable(out));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY2(out.contains(QStringLiteral("могли измениться частично")), qPrintable(out));

    QVERIFY2(server.restart(), qPrintable(server.failure()));
    const int already = int(published(server).size());
    // Zero or all of the rows would mean that the server did not stop in the middle, and the rest
    // of the case would prove nothing.
    QVERIFY2(already > 0 && already < Rows, qPrintable(QString::number(already)));
    const Outcome next = runTool(publishArguments(server, directory));
    QVERIFY2(next.code == 0, qPrintable(next.err));
    // If 40 entries had got in, this expects 2960 added and 40 unchanged. The zero for changed
    // shows that an entry is either there in full or not at all.
    QVERIFY2(next.out.contains(counts(Rows - already, 0, 0, already)), qPrintable(next.out));
    const QMap<QString, Entry> entries = published(server);
    QCOMPARE(entries.size(), Rows);
    QCOMPARE(entries.value(QStringLiteral("Сотрудник 2999")).value(QStringLiteral("pager")),
             QStringList{QStringLiteral("2999")});
}

// Publishes over both kinds of encrypted connection, StartTLS on the ordinary URL (-Z) and ldaps,
// first with a CA the tool is not told about and then with the right one.
void TestLdapPublish::startTlsWithTheTestCa()
{
    LdapServer::Settings settings;
    settings.tls = true;
    LdapServer server(settings);
    QVERIFY2(server.start(), qPrintable(server.failure()));
    Fixture fx;
    const QString directory = fx.create(staff());
    // libldap reads its TLS settings from the environment once per process: the tool runs as
    // a process of its own.
    const auto run = [&](const QStringList &arguments, const QProcessEnvironment &extra) {
        // Runs the program with the given variables laid over the system's. Both output streams
        // are merged into "out", so the checks below look there even for errors. If the program
        // hangs or crashes, the result has an empty output, in which none of the expected texts is
        // found.
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(extra);
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM), arguments);
        if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
            return Outcome{};
        return Outcome{tool.exitCode(), QString::fromUtf8(tool.readAll()), {}};
    };
    QProcessEnvironment untrustedCa;
    // "demand" makes libldap give up the connection when the certificate cannot be verified,
    // whatever the machine's own settings say.
    untrustedCa.insert(QStringLiteral("LDAPTLS_REQCERT"), QStringLiteral("demand"));
    QProcessEnvironment trustedCa = untrustedCa;
    trustedCa.insert(QStringLiteral("LDAPTLS_CACERT"), server.caFile());
    QStringList ldaps = publishArguments(server, directory);
    // Index 1 is the URL in the list publishArguments() builds, after the command name.
    ldaps[1] = server.ldapsUrl();

    // A CA the system does not know: refused before anything is sent.
    for (const QStringList &arguments :
         {publishArguments(server, directory, phonebook(), {QStringLiteral("-Z")}), ldaps}) {
        const Outcome untrusted = run(arguments, untrustedCa);
        QCOMPARE(untrusted.code, 1);
        QVERIFY2(untrusted.out.contains(QStringLiteral("не изменены")), qPrintable(untrusted.out));
    }
    // The branch was never made, so ldapsearch reports a missing base and ok is false. This shows
    // that both refused runs wrote nothing, not even the branch.
    QCOMPARE(ldapSearch(server, phonebook(), QStringLiteral("(objectClass=*)")).ok, false);

    const Outcome startTls =
        run(publishArguments(server, directory, phonebook(), {QStringLiteral("-Z")}), trustedCa);
    QVERIFY2(startTls.code == 0, qPrintable(startTls.out));
    QVERIFY2(startTls.out.contains(counts(4, 0, 0, 0)), qPrintable(startTls.out));
    // The second run goes by the other kind of connection to the same server, so it must find the
    // four entries of the first and leave them alone.
    const Outcome overLdaps = run(ldaps, trustedCa);
    QVERIFY2(overLdaps.code == 0, qPrintable(overLdaps.out));
    QVERIFY2(overLdaps.out.contains(counts(0, 0, 0, 4)), qPrintable(overLdaps.out));
}

// Each row is a command line with one mistake and a piece of the message that must answer it. The
// file name and the URL are only placeholders, as the command line is to be rejected for its form.
void TestLdapPublish::wrongCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const QString url = QStringLiteral("ldap://127.0.0.1:1/");
    const QString base = QStringLiteral("--base=ou=x,dc=y");
    const QString bind = QStringLiteral("--bind=cn=admin,dc=y");
    QTest::newRow("no base") << QStringList{url, bind, QStringLiteral("-W")}
                             << QStringLiteral("--base DN");
    QTest::newRow("no bind") << QStringList{url, base, QStringLiteral("-y"), QStringLiteral("f")}
                             << QStringLiteral("--bind DN");
    QTest::newRow("no password") << QStringList{url, base, bind} << QStringLiteral("-W");
    QTest::newRow("both passwords")
        << QStringList{url, base, bind, QStringLiteral("-W"), QStringLiteral("-y"),
                       QStringLiteral("f")}
        << QStringLiteral("одно из двух");
    // A password given as an argument could be seen in the list of processes, so such a key must
    // be turned down as unknown.
    QTest::newRow("password on the command line")
        << QStringList{url, base, bind, QStringLiteral("--password"), QStringLiteral("secret")}
        << QStringLiteral("нет ключа --password");
    // Zero lies just below the accepted range, which starts at 1.
    QTest::newRow("page size") << QStringList{url, base, bind, QStringLiteral("-W"),
                                              QStringLiteral("--page-size=0")}
                               << QStringLiteral("от 1 до 100000");
}

void TestLdapPublish::wrongCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Outcome run = runTool(QStringList{QStringLiteral("ldap-publish")} + arguments);
    // Code 2 stands for a wrong command line, apart from the 1 that the other cases expect when a
    // run is refused or breaks off.
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
}

// Starts the test with a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLdapPublish)
#include "tst_ldappublish.moc"
