#include "Fixture.h"
#include "RadicaleServer.h"
#include "ToolRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Reads a book's cards straight from Radicale's folder with Debian's python3-vobject, a reader
// written apart from this program: per card its file name and the values compared here.
const char *const Reader = R"(
import json, os, sys, vobject
cards = {}
for name in sorted(os.listdir(sys.argv[1])):
    if name.startswith('.'):
        continue
    with open(os.path.join(sys.argv[1], name), encoding='utf-8', newline='') as f:
        card = vobject.readOne(f.read())
    def one(key):
        return card.contents[key][0].value if key in card.contents else None
    cards[name] = {'uid': one('uid'), 'fn': one('fn'), 'org': one('org'), 'title': one('title'),
                   'email': one('email'), 'row': one('x-kelvo-row'),
                   'tel': [t.value for t in card.contents.get('tel', [])]}
print(json.dumps(cards, ensure_ascii=False))
)";

QJsonObject readBook(const QString &folder)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(Reader), folder});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("python3-vobject could not read the cards (scripts/deps installs it): %s",
               python.readAllStandardError().constData());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The cards' files as they stand: a card written again, even unchanged, is a new file.
QMap<QString, QString> fileStamps(const QString &folder)
{
    QMap<QString, QString> stamps;
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &info) == 0)
            stamps.insert(name, QStringLiteral("%1/%2.%3")
                                    .arg(info.st_ino)
                                    .arg(info.st_mtim.tv_sec)
                                    .arg(info.st_mtim.tv_nsec));
    }
    return stamps;
}

// The tool's cards by full name, those someone else made left out.
QMap<QString, QJsonObject> byName(const QJsonObject &book)
{
    QMap<QString, QJsonObject> cards;
    for (auto it = book.begin(); it != book.end(); ++it) {
        const QJsonObject card = it.value().toObject();
        if (card[QStringLiteral("uid")].toString().startsWith(QLatin1String("kelvo-")))
            cards.insert(card[QStringLiteral("fn")].toString(), card);
    }
    return cards;
}

QString hostile(int length)
{
    QString text = QStringLiteral("\"Рога\" <b>&amp; копыта, ООО; \nвторая строка\\");
    while (text.size() < length)
        text += QStringLiteral("Длинное значение, с запятыми; ");
    return text.left(length);
}

const QList<FixtureRow> Staff = {
    Fixture::row({"Москва", "Бухгалтерия", "Главный бухгалтер", "Иванова Анна Петровна",
                  "+7 495 1112233", "101", "12", "ivanova@example.org"}),
    Fixture::row({"Москва", "Бухгалтерия", "Бухгалтер", "Петров Пётр Ильич", "+7 495 1112234",
                  "102", "12", "petrov@example.org"}),
    Fixture::row({"Казань", "Склад", "Кладовщик", "Сидоров Семён", nullptr, "201"}),
    Fixture::row({"Казань", "Склад", "Водитель", "Орлова Ольга Олеговна", "+7 843 2223344"}),
};

} // namespace

class TestCardDav final : public QObject
{
    Q_OBJECT

private:
    Outcome publish(const QString &directory, const QString &book,
                    const QStringList &more = {}) const
    {
        return runTool(QStringList{QStringLiteral("carddav"), m_server.bookUrl(book),
                                   QStringLiteral("--from"), directory, QStringLiteral("--user"),
                                   RadicaleServer::publisher(), QStringLiteral("-y"),
                                   m_server.passwordFile(RadicaleServer::publisher())} +
                       more);
    }
    QString newBook(const QString &name)
    {
        const QString url = m_server.makeBook(name);
        if (url.isEmpty())
            qFatal("%s", qPrintable(m_server.failure()));
        return name;
    }

    RadicaleServer m_server;

private slots:
    // The main server has the rights the administrator's guide gives Radicale.
    void initTestCase()
    {
        QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        const qsizetype marker = text.indexOf(QLatin1String("<!-- run by tests/tool/tst_carddav.cpp -->"));
        QVERIFY(marker >= 0);
        const qsizetype start = text.indexOf(QLatin1String("```ini\n"), marker);
        const qsizetype end = text.indexOf(QLatin1String("```"), start + 7);
        QVERIFY(start > marker && end > start);
        m_server.setRights(text.mid(start + 7, end - start - 7));
        QVERIFY2(m_server.start(), qPrintable(m_server.failure()));
    }

    // The first run makes a card per subscriber, values as the directory has them, however
    // hostile; a card made by someone else stays; the next run sends nothing.
    void firstPublishCarriesEverySubscriberOnce()
    {
        Fixture fixture;
        QList<FixtureRow> rows = Staff;
        const int longest = Fixture::onServer() ? 70 : 1000; // the server's column holds 70
        rows << FixtureRow{QStringLiteral("Тверь"), hostile(longest), hostile(longest),
                           QStringLiteral("О'Брайен \"Джон\" <j&b>, мл;ст"),
                           QStringLiteral("8,800;1"), QStringLiteral("1\n2"), QString(),
                           QStringLiteral("a&b@example.org")};
        const QString directory = fixture.create(rows);
        const QString book = newBook(QStringLiteral("first"));
        const QString foreign =
            QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:someone-else-1\r\nFN:Чужой "
                           "Контакт\r\nN:Контакт;Чужой;;;\r\nEND:VCARD\r\n");
        QCOMPARE(m_server.curl({QStringLiteral("-X"), QStringLiteral("PUT"), QStringLiteral("-H"),
                                QStringLiteral("Content-Type: text/vcard"),
                                m_server.bookUrl(book) + QStringLiteral("someone-else-1.vcf"),
                                QStringLiteral("--data-binary"), foreign}),
                 201);
        const Outcome first = publish(directory, book);
        QVERIFY2(first.code == 0, qPrintable(first.err));
        QVERIFY2(first.out.contains(QStringLiteral("добавлено 5, обновлено 0, удалено 0")),
                 qPrintable(first.out));
        QVERIFY2(first.out.contains(QStringLiteral("сделанных не этой программой и оставленных "
                                                   "как есть: 1")),
                 qPrintable(first.out));
        const QJsonObject cards = readBook(m_server.bookFolder(book));
        QCOMPARE(cards.size(), 6);
        QCOMPARE(cards[QStringLiteral("someone-else-1.vcf")].toObject()[QStringLiteral("fn")]
                     .toString(),
                 QStringLiteral("Чужой Контакт"));
        const QMap<QString, QJsonObject> made = byName(cards);
        QCOMPARE(made.size(), 5);
        for (const FixtureRow &row : rows) {
            const QJsonObject card = made.value(row[3]);
            QVERIFY2(!card.isEmpty(), qPrintable(row[3]));
            QCOMPARE(card[QStringLiteral("org")].toArray().first().toString(), row[1]);
            QCOMPARE(card[QStringLiteral("title")].toString(), row[2]);
            QCOMPARE(card[QStringLiteral("email")].toString(), row[7]);
            QStringList tels;
            for (const QJsonValue &tel : card[QStringLiteral("tel")].toArray())
                tels << tel.toString();
            QStringList expected;
            for (const QString &number : {row[4], row[5]})
                if (!number.isEmpty())
                    expected << number;
            QCOMPARE(tels, expected);
            // The resource is named after the UID, which the server keeps.
            QVERIFY(cards.contains(card[QStringLiteral("uid")].toString() +
                                   QStringLiteral(".vcf")));
        }

        const QMap<QString, QString> before = fileStamps(m_server.bookFolder(book));
        const Outcome again = publish(directory, book);
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QVERIFY2(again.out.contains(QStringLiteral("добавлено 0, обновлено 0, удалено 0, без "
                                                   "изменений 5")),
                 qPrintable(again.out));
        QCOMPARE(fileStamps(m_server.bookFolder(book)), before);
    }

    void oneChangeOfEachKind_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<QStringList>("names");
        const QStringList all{QStringLiteral("Иванова Анна Петровна"),
                              QStringLiteral("Петров Пётр Ильич"), QStringLiteral("Сидоров Семён"),
                              QStringLiteral("Орлова Ольга Олеговна")};
        QTest::newRow("new") << QStringLiteral("INSERT INTO RedEzo (FIO, VIDDIL) VALUES "
                                               "('Новиков Нил', 'Склад')")
                             << QStringLiteral("добавлено 1, обновлено 0, удалено 0, без "
                                               "изменений 4")
                             << all + QStringList{QStringLiteral("Новиков Нил")};
        QTest::newRow("changed") << QStringLiteral("UPDATE RedEzo SET POSADA = 'Старший "
                                                   "кладовщик' WHERE FIO = 'Сидоров Семён'")
                                 << QStringLiteral("добавлено 0, обновлено 1, удалено 0, без "
                                                   "изменений 3")
                                 << all;
        QTest::newRow("renamed person") << QStringLiteral("UPDATE RedEzo SET FIO = 'Петрова "
                                                          "Анна Петровна' WHERE EMAIL = "
                                                          "'ivanova@example.org'")
                                        << QStringLiteral("добавлено 0, обновлено 1, удалено 0")
                                        << QStringList{QStringLiteral("Петрова Анна Петровна"),
                                                       all[1], all[2], all[3]};
        QTest::newRow("gone") << QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Петров Пётр "
                                                "Ильич'")
                              << QStringLiteral("добавлено 0, обновлено 0, удалено 1, без "
                                                "изменений 3")
                              << QStringList{all[0], all[2], all[3]};
        QTest::newRow("renamed department")
            << QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Финансовый отдел' WHERE VIDDIL = "
                              "'Бухгалтерия'")
            << QStringLiteral("добавлено 0, обновлено 2, удалено 0, без изменений 2") << all;
    }

    // Each change reaches the book; every subscriber still there keeps the UID of the first run.
    void oneChangeOfEachKind()
    {
        QFETCH(QString, sql);
        QFETCH(QString, counts);
        QFETCH(QStringList, names);
        Fixture fixture;
        const QString directory = fixture.create(Staff);
        const QString book = newBook(QStringLiteral("change-%1").arg(QTest::currentDataTag())
                                         .replace(u' ', u'-'));
        QCOMPARE(publish(directory, book).code, 0);
        QMap<QString, QString> uids; // by e-mail or, without one, by position
        for (const QJsonObject &card : byName(readBook(m_server.bookFolder(book))))
            uids.insert(card[QStringLiteral("row")].toString(), card[QStringLiteral("uid")].toString());

        Fixture::exec(directory, sql);
        const Outcome run = publish(directory, book);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(counts), qPrintable(run.out));
        const QMap<QString, QJsonObject> cards = byName(readBook(m_server.bookFolder(book)));
        QStringList sorted = names;
        sorted.sort();
        QCOMPARE(cards.keys(), sorted);
        const QStringList departments = [&] {
            QStringList found;
            for (const QStringList &row : Fixture::select(directory, QStringLiteral(
                     "SELECT SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL FROM RedEzo "
                     "ORDER BY FIO")))
                found << row[1];
            return found;
        }();
        QStringList shown;
        for (const QJsonObject &card : cards)
            shown << card[QStringLiteral("org")].toArray().first().toString();
        QCOMPARE(shown, departments);
        for (const QJsonObject &card : cards) {
            const QString row = card[QStringLiteral("row")].toString();
            if (uids.contains(row))
                QCOMPARE(card[QStringLiteral("uid")].toString(), uids[row]);
        }
    }

    // On the file a new row may take the identity of the last one deleted: the newcomer gets a
    // card of its own, never the one that named someone else.
    void aNewcomerNeverTakesAnotherSubscribersUid()
    {
        Fixture fixture;
        const QString directory = fixture.create(Staff);
        const QString book = newBook(QStringLiteral("newcomer"));
        QCOMPARE(publish(directory, book).code, 0);
        const QString leaverUid = byName(readBook(m_server.bookFolder(book)))
                                      .value(QStringLiteral("Орлова Ольга Олеговна"))
                                      [QStringLiteral("uid")].toString();
        QVERIFY(!leaverUid.isEmpty());
        Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Орлова Ольга "
                                                "Олеговна'"));
        Fixture::exec(directory, QStringLiteral("INSERT INTO RedEzo (FIO, EMAIL) VALUES "
                                                "('Зайцев Захар', 'zaitsev@example.org')"));
        const Outcome run = publish(directory, book);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QMap<QString, QJsonObject> cards = byName(readBook(m_server.bookFolder(book)));
        QCOMPARE(cards.size(), 4);
        QVERIFY(!cards.contains(QStringLiteral("Орлова Ольга Олеговна")));
        const QString newcomerUid = cards.value(QStringLiteral("Зайцев Захар"))
                                        [QStringLiteral("uid")].toString();
        QVERIFY(newcomerUid.startsWith(QLatin1String("kelvo-")));
        QVERIFY(newcomerUid != leaverUid);
        QVERIFY(!QFile::exists(m_server.bookFolder(book) + QLatin1Char('/') + leaverUid +
                               QStringLiteral(".vcf")));
    }

    void refusalsNameTheCard_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("said");
        QTest::newRow("401 wrong password") << RadicaleServer::publisher()
                                            << QStringLiteral("not-the-password")
                                            << QStringLiteral("не принял имя и пароль (401)");
        QTest::newRow("403 reader") << RadicaleServer::reader() << QStringLiteral("reader-secret")
                                    << QStringLiteral("(403)");
    }

    // A refused run says so in Russian, naming the card where one was refused, and changes
    // nothing.
    void refusalsNameTheCard()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, said);
        Fixture fixture;
        const QString directory = fixture.create(Staff);
        const QString book = newBook(QStringLiteral("refused-%1").arg(QString::fromLatin1(QTest::currentDataTag()).left(3)));
        const QString secret = fixture.path(QStringLiteral("password"));
        QVERIFY(writeFile(secret, password));
        const Outcome run = runTool({QStringLiteral("carddav"), m_server.bookUrl(book),
                                     QStringLiteral("--from"), directory, QStringLiteral("--user"),
                                     user, QStringLiteral("-y"), secret});
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        if (user == RadicaleServer::reader())
            QVERIFY2(run.err.contains(QStringLiteral("Не удалось добавить карточку «")),
                     qPrintable(run.err));
        QVERIFY2(!run.err.contains(password) && !run.out.contains(password), qPrintable(run.err));
        QCOMPARE(QDir(m_server.bookFolder(book)).entryList(QDir::Files).size(), 0);
    }

    void credentialsOnlyWhereSafe_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        QTest::newRow("clear text to another machine")
            << QStringList{QStringLiteral("http://dav.example.org/book/"), QStringLiteral("--user"),
                           QStringLiteral("u"), QStringLiteral("-y"), QStringLiteral("/dev/null")}
            << QStringLiteral("ушёл бы по сети открытым");
        QTest::newRow("user without a password")
            << QStringList{QStringLiteral("https://dav.example.org/book/"),
                           QStringLiteral("--user"), QStringLiteral("u")}
            << QStringLiteral("в командной строке пароль не принимается");
        QTest::newRow("password in the address")
            << QStringList{QStringLiteral("https://u:secret@dav.example.org/book/")}
            << QStringLiteral("имя и пароль в адресе не принимаются");
        QTest::newRow("both password sources")
            << QStringList{QStringLiteral("https://dav.example.org/book/"), QStringLiteral("--user"),
                           QStringLiteral("u"), QStringLiteral("-W"), QStringLiteral("-y"),
                           QStringLiteral("/dev/null")}
            << QStringLiteral("но не оттуда и оттуда сразу");
        QTest::newRow("no address book") << QStringList{QStringLiteral("ftp://dav.example.org/")}
                                         << QStringLiteral("не адрес адресной книги");
    }

    // Refused before any password is read or any connection made.
    void credentialsOnlyWhereSafe()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        const Outcome run = runTool(QStringList{QStringLiteral("carddav")} + arguments);
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
    }

    // Over TLS the server's certificate must chain to a trusted CA: the test CA given with
    // --ca-file, not the system's store, which does not hold it.
    void tlsTrustsTheCaFile()
    {
        RadicaleServer server(/*tls=*/true);
        QVERIFY2(server.start(), qPrintable(server.failure()));
        QVERIFY2(!server.makeBook(QStringLiteral("tls")).isEmpty(), qPrintable(server.failure()));
        Fixture fixture;
        const QString directory = fixture.create(Staff);
        const QStringList arguments{QStringLiteral("carddav"),
                                    server.bookUrl(QStringLiteral("tls")),
                                    QStringLiteral("--from"),
                                    directory,
                                    QStringLiteral("--user"),
                                    RadicaleServer::publisher(),
                                    QStringLiteral("-y"),
                                    server.passwordFile(RadicaleServer::publisher())};
        const Outcome untrusted = runTool(arguments);
        QCOMPARE(untrusted.code, 1);
        QVERIFY2(untrusted.err.contains(QStringLiteral("сертификат сервера не принят")),
                 qPrintable(untrusted.err));
        const Outcome trusted =
            runTool(arguments + QStringList{QStringLiteral("--ca-file"), server.caFile()});
        QVERIFY2(trusted.code == 0, qPrintable(trusted.err));
        QCOMPARE(byName(readBook(server.bookFolder(QStringLiteral("tls")))).size(), Staff.size());
    }

    // The server killed while cards are being sent: the run fails saying so, the book holds
    // whole cards only, and the next run completes it with every subscriber once.
    void aRunCutShortIsCompletedByTheNext()
    {
        RadicaleServer server;
        QVERIFY2(server.start(), qPrintable(server.failure()));
        const QString book = QStringLiteral("cut");
        QVERIFY2(!server.makeBook(book).isEmpty(), qPrintable(server.failure()));
        Fixture fixture;
        QList<FixtureRow> rows;
        constexpr int Count = 150;
        for (int i = 0; i < Count; ++i)
            rows << FixtureRow{QStringLiteral("Москва"), QStringLiteral("Отдел %1").arg(i % 7),
                               QString(), QStringLiteral("Сотрудник Номер %1").arg(i),
                               QString(), QString::number(1000 + i), QString(), QString()};
        const QString directory = fixture.create(rows);
        QProcess tool;
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("carddav"), server.bookUrl(book), QStringLiteral("--from"),
                    directory, QStringLiteral("--user"), RadicaleServer::publisher(),
                    QStringLiteral("-y"), server.passwordFile(RadicaleServer::publisher())});
        QVERIFY(tool.waitForStarted(5000));
        const QDeadlineTimer deadline(30000);
        while (QDir(server.bookFolder(book)).entryList(QDir::Files).size() < 10 &&
               !deadline.hasExpired() && tool.state() == QProcess::Running)
            QThread::msleep(5);
        server.kill();
        QVERIFY(tool.waitForFinished(30000));
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("Не удалось добавить карточку «")) &&
                     err.contains(QStringLiteral("следующий запуск отправит остальное")),
                 qPrintable(err));
        const QMap<QString, QJsonObject> partial = byName(readBook(server.bookFolder(book)));
        QVERIFY2(partial.size() >= 10 && partial.size() < Count, qPrintable(err));

        QVERIFY2(server.start(), qPrintable(server.failure()));
        const Outcome rest = runTool({QStringLiteral("carddav"), server.bookUrl(book),
                                      QStringLiteral("--from"), directory,
                                      QStringLiteral("--user"), RadicaleServer::publisher(),
                                      QStringLiteral("-y"),
                                      server.passwordFile(RadicaleServer::publisher())});
        QVERIFY2(rest.code == 0, qPrintable(rest.err));
        const QJsonObject book2 = readBook(server.bookFolder(book));
        QCOMPARE(book2.size(), Count);
        QCOMPARE(byName(book2).size(), Count);
        for (auto it = partial.begin(); it != partial.end(); ++it)
            QCOMPARE(byName(book2).value(it.key())[QStringLiteral("uid")],
                     it.value()[QStringLiteral("uid")]);
    }

private:
    static bool writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }
};

QTEST_GUILESS_MAIN(TestCardDav)
#include "tst_carddav.moc"
