#include "EnvironmentValue.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "directory/DirectoryLocation.h"
#include "vcard/ContactCards.h"
#include "vcard/VCardWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTest>

#include <utility>

namespace {

// Reads the cards back with Debian's python3-vobject, a reader written apart from this program,
// and prints each card's properties as JSON: name, parameters and value, structured values as
// lists of their parts.
const char *const Reader = R"(
import json, sys, vobject
def plain(value):
    if isinstance(value, vobject.vcard.Name):
        return [value.family, value.given, value.additional, value.prefix, value.suffix]
    if isinstance(value, vobject.vcard.Address):
        return [value.box, value.extended, value.street, value.city, value.region,
                value.code, value.country]
    return value
cards = []
with open(sys.argv[1], encoding='utf-8', newline='') as f:
    for card in vobject.readComponents(f.read()):
        cards.append([{'name': line.name, 'params': line.params, 'value': plain(line.value)}
                      for line in card.getChildren()])
print(json.dumps(cards, ensure_ascii=False))
)";

QJsonArray readCards(const QString &file)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(Reader), file});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("python3-vobject could not read the cards (scripts/deps installs it): %s",
               python.readAllStandardError().constData());
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// One property as the reader gave it: "NAME;PARAM=a,b:value" with structured parts joined by
// " | ", so that a comparison shows every difference at once.
QString describe(const QJsonObject &property)
{
    QString text = property[QStringLiteral("name")].toString();
    const QJsonObject params = property[QStringLiteral("params")].toObject();
    for (auto it = params.begin(); it != params.end(); ++it) {
        QStringList values;
        for (const QJsonValue &v : it.value().toArray())
            values << v.toString();
        text += QLatin1Char(';') + it.key() + QLatin1Char('=') + values.join(QLatin1Char(','));
    }
    const QJsonValue value = property[QStringLiteral("value")];
    if (value.isArray()) {
        QStringList parts;
        for (const QJsonValue &part : value.toArray()) {
            if (part.isArray()) { // a part of several values
                QStringList items;
                for (const QJsonValue &item : part.toArray())
                    items << item.toString();
                parts << items.join(QLatin1Char(','));
            } else {
                parts << part.toString();
            }
        }
        return text + QLatin1Char(':') + parts.join(QStringLiteral(" | "));
    }
    return text + QLatin1Char(':') + value.toString();
}

QStringList describe(const QJsonArray &card)
{
    QStringList lines;
    for (const QJsonValue &property : card)
        lines << describe(property.toObject());
    return lines;
}

// Checks the file's lines as the RFC has them: CRLF after each, at most 75 octets, each line
// UTF-8 on its own, continuation lines starting with a space. Returns what is wrong, if anything.
QString lineProblem(const QByteArray &bytes, int *continuations)
{
    if (!bytes.isEmpty() && !bytes.endsWith("\r\n"))
        return QStringLiteral("the file does not end with CRLF");
    QByteArrayList lines = bytes.split('\n');
    lines.removeLast(); // after the last line break
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r'))
            return QStringLiteral("line %1 ends with a bare LF").arg(i + 1);
        line.chop(1);
        if (line.contains('\r'))
            return QStringLiteral("line %1 holds a bare CR").arg(i + 1);
        if (line.size() > 75)
            return QStringLiteral("line %1 is %2 octets long").arg(i + 1).arg(line.size());
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(line);
        if (utf8.hasError())
            return QStringLiteral("line %1 splits a UTF-8 sequence").arg(i + 1);
        if (line.startsWith(' '))
            ++*continuations;
        qsizetype backslashes = 0;
        while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1 && i + 1 < lines.size() && lines[i + 1].startsWith(' '))
            return QStringLiteral("line %1 is folded inside an escape").arg(i + 1);
    }
    return {};
}

} // namespace

class TestVCard final : public QObject
{
    Q_OBJECT

private slots:
    // Everything a text may hold comes back as it was, read by another program's reader.
    void cardsReadBackWithAnIndependentReader()
    {
        Fixture fx;
        const QString longName = QStringLiteral(
            "Александрова-Константинопольская Анастасия-Виктория Христофоровна-Вильгельмовна");
        const QString longDepartment = QStringLiteral(
            "Управление; делами, \"архив\" и канцелярия\\документооборот — отдел, сектор; "
            "группа");
        const QString file = fx.create({
            FixtureRow{QStringLiteral("Санкт-Петербург"), QStringLiteral("Отдел \"Связи\", кадры"),
                       QStringLiteral("Инженер\\техник; 1, 2"),
                       QStringLiteral("Иванов Иван Иванович"), QStringLiteral("+7 (812) 123-45-67"),
                       QStringLiteral("1234"), QStringLiteral("корп. 2; каб. 5"),
                       QStringLiteral("ivanov@example.org")},
            FixtureRow{{},
                       longDepartment,
                       QStringLiteral("Первая строка\nвторая\r\nтретья"),
                       longName,
                       {},
                       {},
                       QStringLiteral("12"),
                       {}},
            FixtureRow{
                {}, {}, QStringLiteral("Приёмная"), {}, QStringLiteral("111-22-33"), {}, {}, {}},
            FixtureRow{QStringLiteral("Омск"),
                       {},
                       {},
                       QStringLiteral("  "),
                       {},
                       {},
                       QStringLiteral("7"),
                       {}},
            FixtureRow{{}, {}, {}, QStringLiteral("Одинцов"), {}, {}, {}, QStringLiteral("")},
        });
        const QString vcf = fx.path(QStringLiteral("cards.vcf"));
        const ContactCards::Result result =
            ContactCards::write(DirectoryLocation::file(file), vcf, {});
        QCOMPARE(result.cards, qint64(4));
        QCOMPARE(result.skipped, qint64(1)); // Омск, room 7: nothing to name the card by

        const QByteArray bytes = readFile(vcf);
        int continuations = 0;
        const QString problem = lineProblem(bytes, &continuations);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(continuations >= 2, "nothing was long enough to be folded");

        const QJsonArray cards = readCards(vcf);
        QCOMPARE(cards.size(), 4);
        const QList<QStringList> expected{
            {QStringLiteral("VERSION:4.0"), QStringLiteral("FN:Иванов Иван Иванович"),
             QStringLiteral("N:Иванов | Иван | Иванович |  | "),
             QStringLiteral("ORG:Отдел \"Связи\", кадры"),
             QStringLiteral("TITLE:Инженер\\техник; 1, 2"),
             QStringLiteral("TEL;TYPE=work,voice:+7 (812) 123-45-67"),
             QStringLiteral("TEL;TYPE=work,voice:1234"),
             QStringLiteral("EMAIL;TYPE=work:ivanov@example.org"),
             QStringLiteral("ADR;TYPE=work: | корп. 2; каб. 5 |  | Санкт-Петербург |  |  | ")},
            {QStringLiteral("VERSION:4.0"), QStringLiteral("FN:") + longName,
             QStringLiteral("N:Александрова-Константинопольская | Анастасия-Виктория | "
                            "Христофоровна-Вильгельмовна |  | "),
             QStringLiteral("ORG:") + longDepartment,
             QStringLiteral("TITLE:Первая строка\nвторая\nтретья"),
             QStringLiteral("ADR;TYPE=work: | 12 |  |  |  |  | ")},
            {QStringLiteral("VERSION:4.0"), QStringLiteral("FN:Приёмная"),
             QStringLiteral("TITLE:Приёмная"), QStringLiteral("TEL;TYPE=work,voice:111-22-33")},
            {QStringLiteral("VERSION:4.0"), QStringLiteral("FN:Одинцов"),
             QStringLiteral("N:Одинцов |  |  |  | ")},
        };
        for (int i = 0; i < cards.size(); ++i)
            QCOMPARE(describe(cards[i].toArray()), expected[i]);
    }

    void foldsWithinTheLimit_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("short") << QByteArray("FN:Иванов");
        QTest::newRow("exactly 75 octets") << QByteArray(75, 'a');
        QTest::newRow("76 octets") << QByteArray(76, 'a');
        QTest::newRow("two-octet letters")
            << QStringLiteral("FN:%1").arg(QString(100, u'я')).toUtf8();
        QTest::newRow("odd start of two-octet letters")
            << QStringLiteral("FN:x%1").arg(QString(100, u'я')).toUtf8();
        QTest::newRow("three-octet signs")
            << QStringLiteral("NOTE:%1").arg(QString(60, u'€')).toUtf8();
        QTest::newRow("four-octet signs")
            << (QByteArray("NOTE:") + QStringLiteral("😀").repeated(40).toUtf8());
        QTest::newRow("escape at the limit") << QByteArray(74, 'a') + "\\,bbb";
        QTest::newRow("escaped backslash at the limit")
            << QByteArray(73, 'a') + "\\\\\\;" + QByteArray(100, 'c');
        QTest::newRow("backslashes") << QByteArray(300, '\\');
    }

    void foldsWithinTheLimit()
    {
        QFETCH(QByteArray, line);
        const QByteArray folded = VCardWriter::folded(line);
        int continuations = 0;
        const QString problem = lineProblem(folded, &continuations);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Unfolding, as the RFC does it, gives the line back.
        QByteArray unfolded = folded;
        unfolded.replace("\r\n ", "");
        QCOMPARE(unfolded, line + "\r\n");
        QCOMPARE(continuations, int(folded.count("\r\n") - 1));
    }

    void searchTakesTheSearchWindowsCriteriaExactly_data()
    {
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none: every row") << QStringList{}
                                         << QStringList{QStringLiteral("А"), QStringLiteral("Б"),
                                                        QStringLiteral("В"), QStringLiteral("Г")};
        QTest::newRow("department, as typed")
            << QStringList{QStringLiteral("VIDDIL=Отдел кадров")}
            << QStringList{QStringLiteral("А"), QStringLiteral("Г")};
        QTest::newRow("letter case of the column name is free, of the text not")
            << QStringList{QStringLiteral("viddil=отдел кадров")}
            << QStringList{QStringLiteral("Б")};
        QTest::newRow("two criteria")
            << QStringList{QStringLiteral("VIDDIL=Отдел кадров"), QStringLiteral("KORKAB=12")}
            << QStringList{QStringLiteral("Г")};
        QTest::newRow("spaces are part of the text")
            << QStringList{QStringLiteral("VIDDIL=Отдел кадров ")}
            << QStringList{QStringLiteral("В")};
        QTest::newRow("an equals sign in the text")
            << QStringList{QStringLiteral("EMAIL=a=b@example.org")}
            << QStringList{QStringLiteral("В")};
        QTest::newRow("nothing found") << QStringList{QStringLiteral("FIO=Я")} << QStringList{};
    }

    void searchTakesTheSearchWindowsCriteriaExactly()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QStringList, names);
        Fixture fx;
        fx.create({
            Fixture::row({nullptr, "Отдел кадров", nullptr, "А", nullptr, nullptr, "11"}),
            Fixture::row({nullptr, "отдел кадров", nullptr, "Б", nullptr, nullptr, "12"}),
            Fixture::row({nullptr, "Отдел кадров ", nullptr, "В", nullptr, nullptr, "12",
                          "a=b@example.org"}),
            Fixture::row({nullptr, "Отдел кадров", nullptr, "Г", nullptr, nullptr, "12"}),
        });
        WorkingDirectory cwd(fx.dir());
        QStringList arguments{QStringLiteral("vcard"), QStringLiteral("out.vcf")};
        for (const QString &criterion : criteria)
            arguments << QStringLiteral("--search") << criterion;
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.out.contains(QStringLiteral(": %1.").arg(names.size())),
                 qPrintable(outcome.out));
        QStringList found;
        for (const QJsonValue &card : readCards(fx.path(QStringLiteral("out.vcf")))) {
            for (const QString &line : describe(card.toArray())) {
                if (line.startsWith(QStringLiteral("FN:")))
                    found << line.mid(3);
            }
        }
        QCOMPARE(found, names);
    }

    // Another program moves rows out of the department searched for, deletes some and moves
    // others in while the cards are being written (here: right after the first card). Every
    // card is of a person in that department as the directory stood at one moment: none of
    // someone who had left it, none blank, and as many as were said. On the file the directory
    // keeps a write-ahead log, so that the other program's writes do not wait for the reading.
    void aSearchWritesTheCardsOfOneState_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("after"); // the department's names after the change
        const auto names = [](const QList<int> &numbers) {
            QStringList result;
            for (const int n : numbers)
                result << QStringLiteral("Ф%1").arg(n);
            return result;
        };
        QList<int> all;
        for (int i = 0; i < 600; i += 2)
            all << i;
        QList<int> changed = all;
        changed.removeOne(200);
        changed.removeOne(220);
        changed.removeOne(400);
        changed.removeOne(598);
        changed.insert(changed.indexOf(302), 301);
        QTest::newRow("moved out, deleted, moved in")
            << "UPDATE RedEzo SET VIDDIL = 'Склад' WHERE FIO = 'Ф200' OR FIO = 'Ф400'; "
               "DELETE FROM RedEzo WHERE FIO = 'Ф220' OR FIO = 'Ф598'; "
               "UPDATE RedEzo SET VIDDIL = 'Кадры' WHERE FIO = 'Ф301'"
            << names(changed);
        QTest::newRow("every row found moved out")
            << "UPDATE RedEzo SET VIDDIL = 'Склад'" << QStringList{};
    }

    void aSearchWritesTheCardsOfOneState()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, after);
        Fixture fx;
        QList<FixtureRow> rows;
        QStringList before;
        for (int i = 0; i < 600; ++i) {
            const QString name = QStringLiteral("Ф%1").arg(i);
            rows << FixtureRow{QStringLiteral("Киев"),
                               i % 2 ? QStringLiteral("Склад") : QStringLiteral("Кадры"),
                               QStringLiteral("инженер"),
                               name,
                               QString(),
                               QString(),
                               QString(),
                               QString()};
            if (i % 2 == 0)
                before << name;
        }
        const QString directory = fx.createAsTool(rows);
        if (!Fixture::onServer())
            Fixture::select(directory, QStringLiteral("PRAGMA journal_mode = WAL"));
        SearchCriteria criteria;
        criteria.texts[0] = QStringLiteral("Кадры");
        bool changedOnce = false;
        const Progress change = [&](qint64, qint64) {
            if (!std::exchange(changedOnce, true))
                Fixture::exec(directory, sql);
        };
        const QString vcf = fx.path(QStringLiteral("found.vcf"));
        const ContactCards::Result result =
            ContactCards::write(DirectoryLocation::fromArgument(directory), vcf, criteria, change);
        QVERIFY(changedOnce);
        QCOMPARE(Fixture::select(directory, QStringLiteral("SELECT count(*) FROM RedEzo WHERE "
                                                           "VIDDIL = 'Кадры'"))
                     .value(0)
                     .value(0),
                 QString::number(after.size()));

        QStringList written;
        for (const QByteArray &card : readFile(vcf).split('\n')) {
            if (card.startsWith("FN:"))
                written << QString::fromUtf8(card.mid(3)).trimmed();
            else if (card.startsWith("ORG:"))
                QCOMPARE(QString::fromUtf8(card.mid(4)).trimmed(), QStringLiteral("Кадры"));
        }
        QVERIFY2(written == before || written == after, qPrintable(written.join(u' ')));
        QCOMPARE(result.cards, qint64(written.size()));
        QCOMPARE(result.skipped, qint64(0));
    }

    void refusesWrongCriteria_data()
    {
        QTest::addColumn<QStringList>("criteria");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not a criterion of the search window")
            << QStringList{QStringLiteral("SITY=Омск")} << QStringLiteral("а не «SITY=Омск»");
        QTest::newRow("no column")
            << QStringList{QStringLiteral("Омск")} << QStringLiteral("а не «Омск»");
        QTest::newRow("no text") << QStringList{QStringLiteral("FIO=")}
                                 << QStringLiteral("у критерия FIO нет текста");
        QTest::newRow("twice") << QStringList{QStringLiteral("FIO=А"), QStringLiteral("fio=Б")}
                               << QStringLiteral("критерий FIO указан дважды");
    }

    void refusesWrongCriteria()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QString, expected);
        Fixture fx;
        fx.create({Fixture::row({nullptr, nullptr, nullptr, "А"})});
        WorkingDirectory cwd(fx.dir());
        QStringList arguments{QStringLiteral("vcard"), QStringLiteral("out.vcf")};
        for (const QString &criterion : criteria)
            arguments << QStringLiteral("--search") << criterion;
        const Outcome outcome = runTool(arguments);
        QCOMPARE(outcome.code, int(DataTool::Usage));
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("out.vcf"))));
    }

    // A connection string may hold a password: messages name the server's database instead,
    // as libpq reads it, from the string or else from its defaults (here PGDATABASE).
    void aServerIsNamedWithoutItsPassword_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("name");
        QTest::newRow("file") << QStringLiteral("dir/Redezo.db") << QStringLiteral("dir/Redezo.db");
        QTest::newRow("URI") << QStringLiteral("postgresql://staff:secret@127.0.0.1:1/kelvo")
                             << QStringLiteral("kelvo");
        QTest::newRow("keywords")
            << QStringLiteral("host=127.0.0.1 port=1 password=secret dbname=kelvo user=staff")
            << QStringLiteral("kelvo");
        QTest::newRow("keywords without dbname")
            << QStringLiteral("host=127.0.0.1 port=1 password=secret user=staff")
            << QStringLiteral("kelvo_env");
    }

    void aServerIsNamedWithoutItsPassword()
    {
        QFETCH(QString, directory);
        QFETCH(QString, name);
        const EnvironmentValue database("PGDATABASE", "kelvo_env");
        QCOMPARE(DirectoryLocation::fromArgument(directory).shortName(), name);
        if (!directory.contains(QStringLiteral("secret")))
            return;
        Fixture fx;
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("vcard"), QStringLiteral("out.vcf"),
                                         QStringLiteral("--from"), directory});
        QCOMPARE(outcome.code, int(DataTool::Failure)); // no server on port 1
        QVERIFY2(outcome.err.contains(QStringLiteral("«%1»").arg(name)), qPrintable(outcome.err));
        QVERIFY2(!outcome.err.contains(QStringLiteral("secret")), qPrintable(outcome.err));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("out.vcf"))));
    }

    void emptyDirectoryGivesAnEmptyFile()
    {
        Fixture fx;
        fx.create({});
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("vcard"), QStringLiteral("out.vcf")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.out.contains(QStringLiteral(": 0.")), qPrintable(outcome.out));
        QVERIFY(QFile::exists(fx.path(QStringLiteral("out.vcf"))));
        QCOMPARE(readFile(fx.path(QStringLiteral("out.vcf"))), QByteArray());
    }

    void refusesAnExistingFileAndLeavesItAsItWas()
    {
        Fixture fx;
        fx.create({Fixture::row({nullptr, nullptr, nullptr, "А"})});
        QFile old(fx.path(QStringLiteral("out.vcf")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old cards");
        old.close();
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("vcard"), QStringLiteral("out.vcf")});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("«out.vcf» уже существует")),
                 qPrintable(outcome.err));
        QCOMPARE(readFile(fx.path(QStringLiteral("out.vcf"))), QByteArray("the old cards"));
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestVCard)
#include "tst_vcard.moc"
