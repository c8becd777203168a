#include "EnvironmentValue.h"
#include "FileBytes.h"
#include "Fixture.h"
#include "ServerAccount.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "phonebook/PhoneBook.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <optional>
#include <utility>

namespace {

// Runs one of poppler's tools (Debian's poppler-utils) and returns what it printed.
QString poppler(const QString &program, const QStringList &arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        qFatal("%s is missing: install poppler-utils (scripts/deps does)", qPrintable(program));
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The text of the PDF as laid out on its pages, page by page.
QStringList pageTexts(const QString &pdf)
{
    QStringList pages =
        poppler(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")})
            .split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QStringList trimmedLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    return lines;
}

// Where each text stands in the whole book, checking that they come in this order; an empty
// text when they do, else what is out of place.
QString orderProblem(const QString &book, const QStringList &texts)
{
    qsizetype from = 0;
    for (const QString &text : texts) {
        const qsizetype at = book.indexOf(text, from);
        if (at < 0)
            return QStringLiteral("«%1» missing after position %2 (found at %3)")
                .arg(text)
                .arg(from)
                .arg(book.indexOf(text));
        from = at + text.size();
    }
    return {};
}

// One word as pdftotext -bbox places it, in points from the page's top left corner.
struct PlacedWord
{
    QString text;
    QRectF box;
};

struct PlacedPage
{
    QSizeF size;
    QList<PlacedWord> words;
};

// Every word of the PDF with its box, page by page.
QList<PlacedPage> placedWords(const QString &pdf)
{
    static const QRegularExpression page(
        QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">"));
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.-]+)\" yMin=\"([0-9.-]+)\" xMax=\"([0-9.-]+)\" "
                       "yMax=\"([0-9.-]+)\">([^<]*)</word>"));
    QList<PlacedPage> pages;
    const QString html =
        poppler(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    for (const QString &line : html.split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = page.match(line); m.hasMatch()) {
            pages.append({QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), {}});
        } else if (const QRegularExpressionMatch w = word.match(line); w.hasMatch()) {
            if (pages.isEmpty())
                qFatal("pdftotext gave a word before any page");
            pages.last().words.append(
                {w.captured(5),
                 QRectF(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                        QPointF(w.captured(3).toDouble(), w.captured(4).toDouble()))});
        }
    }
    return pages;
}

// The word with this text nearest the page's top, or none.
std::optional<PlacedWord> topmost(const PlacedPage &page, const QString &text)
{
    std::optional<PlacedWord> found;
    for (const PlacedWord &word : page.words) {
        if (word.text == text && (!found || word.box.top() < found->box.top()))
            found = word;
    }
    return found;
}

FixtureRow subscriber(const char *city, const char *department, const char *name,
                      const char *phone = "111-11-11")
{
    return Fixture::row({city, department, "Инженер", name, phone, "12", "каб. 1", "a@b.ru"});
}

} // namespace

class TestPhoneBook final : public QObject
{
    Q_OBJECT

private slots:
    void holdsEverySubscriberUnderItsCityAndDepartmentInOrder()
    {
        Fixture fx;
        // In no useful order, with the cases that sort wrongly by character codes: a small
        // letter, Ё (coded before А), numbers in names, blanks and spaces around values.
        const QString file = fx.create({
            subscriber("Омск", "Склад", "Жуков Ж.Ж."),
            subscriber("Москва", "Отдел № 10", "Быков Б.Б."),
            subscriber(nullptr, "Склад", "Без Города"),
            subscriber("Москва", nullptr, "Сам По Себе"),
            subscriber("Москва", "Бухгалтерия", "Ёлкин Ё.Ё."),
            subscriber("Москва", "Бухгалтерия", "Жуков А.А."),
            subscriber("Москва", "Отдел № 2", "Абрамов А.А."),
            subscriber("Москва", "Бухгалтерия", "абрамова а.а."),
            subscriber("Москва ", "Бухгалтерия", "Егоров Е.Е.", nullptr),
            subscriber("Москва", "", "Пустой Отдел"),
            subscriber("Москва", "Бухгалтерия", "Борисов Б.Б."),
            subscriber("Архангельск", "Цех", "Яковлев Я.Я."),
        });
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        const PhoneBook::Result result = PhoneBook::write(DirectoryLocation::file(file), pdf);
        QCOMPARE(result.rows, qint64(12));
        QCOMPARE(result.pages, 1);

        const QStringList pages = pageTexts(pdf);
        QCOMPARE(pages.size(), 1);
        const QString problem =
            orderProblem(pages[0], {QStringLiteral("Телефонный справочник «Redezo.db»"),
                                    QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                                    QStringLiteral("Архангельск"),
                                    QStringLiteral("Цех"),
                                    QStringLiteral("Яковлев Я.Я."),
                                    QStringLiteral("Москва"),
                                    QStringLiteral("Бухгалтерия"),
                                    QStringLiteral("абрамова а.а."),
                                    QStringLiteral("Борисов Б.Б."),
                                    QStringLiteral("Егоров Е.Е."),
                                    QStringLiteral("Ёлкин Ё.Ё."),
                                    QStringLiteral("Жуков А.А."),
                                    QStringLiteral("Отдел № 2"),
                                    QStringLiteral("Абрамов А.А."),
                                    QStringLiteral("Отдел № 10"),
                                    QStringLiteral("Быков Б.Б."),
                                    QStringLiteral("Отдел не указан"),
                                    QStringLiteral("Пустой Отдел"),
                                    QStringLiteral("Сам По Себе"),
                                    QStringLiteral("Омск"),
                                    QStringLiteral("Склад"),
                                    QStringLiteral("Жуков Ж.Ж."),
                                    QStringLiteral("Город не указан"),
                                    QStringLiteral("Склад"),
                                    QStringLiteral("Без Города"),
                                    QStringLiteral("стр. 1 из 1")});
        QVERIFY2(problem.isEmpty(), qPrintable(problem + QLatin1Char('\n') + pages[0]));

        // Each city and department once: "Москва " joins "Москва", and a blank department
        // and an empty one are the same group.
        const QStringList lines = trimmedLines(pages[0]);
        QCOMPARE(lines.count(QStringLiteral("Москва")), 1);
        QCOMPARE(lines.count(QStringLiteral("Бухгалтерия")), 1);
        QCOMPARE(lines.count(QStringLiteral("Отдел не указан")), 1);
        // A row's values on its line, in the columns' order; a blank phone leaves a gap only.
        const QRegularExpression full(
            QStringLiteral("^Борисов Б\\.Б\\. +Инженер +111-11-11 +12 +каб\\. 1 +a@b\\.ru$"));
        QVERIFY2(lines.indexOf(full) >= 0, qPrintable(pages[0]));
        const QRegularExpression blankPhone(
            QStringLiteral("^Егоров Е\\.Е\\. +Инженер +12 +каб\\. 1 +a@b\\.ru$"));
        QVERIFY2(lines.indexOf(blankPhone) >= 0, qPrintable(pages[0]));
    }

    // Groups of many sizes, so that page ends fall everywhere: before a city heading, between
    // a department's heading and its rows, in the middle of a department.
    void splitsPagesWithoutLoneHeadingsAndRepeatsThem()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        QStringList headings;
        const auto cityName = [](int c) { return QStringLiteral("Город %1").arg(QChar(u'А' + c)); };
        const auto departmentName = [](int d) {
            return QStringLiteral("Отдел %1").arg(d, 2, 10, QLatin1Char('0'));
        };
        for (int c = 0; c < 3; ++c) {
            headings << cityName(c);
            for (int d = 0; d < 40; ++d) {
                headings << departmentName(d);
                // Mostly small groups, so that page ends fall at headings, and a few large.
                const int size = d % 10 == 9 ? 45 : 1 + (c + d) % 3;
                for (int r = 0; r < size; ++r)
                    rows << FixtureRow{cityName(c),
                                       departmentName(d),
                                       QStringLiteral("Должность"),
                                       QStringLiteral("Сотрудник %1-%2-%3")
                                           .arg(c)
                                           .arg(d, 2, 10, QLatin1Char('0'))
                                           .arg(r, 3, 10, QLatin1Char('0')),
                                       QStringLiteral("222-22-22"),
                                       {},
                                       {},
                                       {}};
            }
        }
        const QString file = fx.create(rows);
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        const PhoneBook::Result result = PhoneBook::write(DirectoryLocation::file(file), pdf);
        QCOMPARE(result.rows, qint64(rows.size()));
        QVERIFY2(result.pages >= 5, qPrintable(QString::number(result.pages)));

        const QStringList pages = pageTexts(pdf);
        QCOMPARE(pages.size(), result.pages);
        const QString continued = QStringLiteral(" (продолжение)");
        const QString person = QStringLiteral("Сотрудник ");
        // "Сотрудник 1-04-007 ..." belongs to city 1, department 4.
        const auto groupOf = [&person](const QString &row) {
            return row.mid(person.size()).section(QLatin1Char('-'), 0, 1);
        };
        int splitGroups = 0;
        QString previousLastRow;
        for (int p = 0; p < pages.size(); ++p) {
            const QStringList lines = trimmedLines(pages[p]);
            QVERIFY2(
                lines.last().endsWith(QStringLiteral("стр. %1 из %2").arg(p + 1).arg(pages.size())),
                qPrintable(lines.last()));
            // The last heading on a page is followed by a row of its group.
            qsizetype lastHeading = -1;
            qsizetype lastRow = -1;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                QString line = lines[i];
                if (line.endsWith(continued))
                    line.chop(continued.size());
                if (headings.contains(line))
                    lastHeading = i;
                if (line.startsWith(person))
                    lastRow = i;
            }
            QVERIFY2(lastHeading < lastRow, qPrintable(pages[p]));
            // A page that goes on with the previous page's group says so before its first row.
            const qsizetype firstRow =
                lines.indexOf(QRegularExpression(person + QStringLiteral(".*")));
            QVERIFY2(firstRow >= 0, qPrintable(pages[p]));
            if (p > 0 && groupOf(previousLastRow) == groupOf(lines[firstRow])) {
                ++splitGroups;
                const QString group = groupOf(lines[firstRow]);
                const qsizetype cityAt =
                    lines.indexOf(cityName(group.section(u'-', 0, 0).toInt()) + continued);
                const qsizetype departmentAt =
                    lines.indexOf(departmentName(group.section(u'-', 1, 1).toInt()) + continued);
                QVERIFY2(cityAt >= 0 && departmentAt == cityAt + 1 && firstRow == departmentAt + 1,
                         qPrintable(pages[p]));
            }
            previousLastRow = lines[lastRow];
        }
        QVERIFY2(splitGroups > 0, "no group was split across pages; the test proves nothing");

        // Every subscriber once, in order.
        QStringList expected;
        for (const FixtureRow &row : rows)
            expected << row[3];
        QVERIFY(orderProblem(pages.join(QLatin1Char('\f')), expected).isEmpty());
        QCOMPARE(pages.join(QLatin1Char('\f')).count(QStringLiteral("Сотрудник ")), rows.size());
    }

    // A value far longer than any column, as a damaged or foreign file may hold, is cut at the
    // foot of a page; the rows after it are all there.
    void aHugeValueStaysOnItsPage()
    {
        Fixture fx;
        FixtureRow huge = subscriber("Город", "Отдел", "Бархатов Б.Б.");
        huge[2] = QStringLiteral("очень длинная должность ").repeated(2000);
        const QString file = fx.create({subscriber("Город", "Отдел", "Авдеев А.А."), huge,
                                        subscriber("Город", "Отдел", "Вяземский В.В.")});
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        const PhoneBook::Result result = PhoneBook::write(DirectoryLocation::file(file), pdf);
        QVERIFY2(result.pages <= 3, qPrintable(QString::number(result.pages)));
        const QStringList pages = pageTexts(pdf);
        QCOMPARE(pages.size(), result.pages);
        const QString problem =
            orderProblem(pages.join(QLatin1Char('\f')),
                         {QStringLiteral("Авдеев А.А."), QStringLiteral("Бархатов Б.Б."),
                          QStringLiteral("Вяземский В.В.")});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // Nothing drawn below the page number: the footer is the last line of every page.
        for (int p = 0; p < pages.size(); ++p)
            QVERIFY2(trimmedLines(pages[p]).last().endsWith(
                         QStringLiteral("стр. %1 из %2").arg(p + 1).arg(pages.size())),
                     qPrintable(trimmedLines(pages[p]).last()));
    }

    // A 100 KB value, with or without spaces or with many lines, as a file from outside may
    // hold: every word of it stays inside its column (from its title to the next column's
    // title, or to the right edge the page number keeps) and above the page's footer, nothing
    // is drawn off the page, and where it is cut an ellipsis says so.
    void everyValueStaysInsideItsColumnAndPage_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("marker");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("nextTitle");
        QTest::newRow("no spaces, a middle column")
            << int(SubscriberRecord::Posada) << QStringLiteral("Ж").repeated(50000)
            << QStringLiteral("Ж") << QStringLiteral("Должность") << QStringLiteral("Гор.");
        QTest::newRow("spaces, the last column")
            << int(SubscriberRecord::Email) << QStringLiteral("щука ").repeated(11200)
            << QStringLiteral("щ") << QStringLiteral("E-mail") << QString();
        QTest::newRow("line breaks, a narrow column")
            << int(SubscriberRecord::Korkab)
            << QStringLiteral("щщщщщщщщщщщщщщщщщщщ\n").repeated(2600) << QStringLiteral("щ")
            << QStringLiteral("Кабинет") << QStringLiteral("E-mail");
    }

    void everyValueStaysInsideItsColumnAndPage()
    {
        QFETCH(int, column);
        QFETCH(QString, value);
        QFETCH(QString, marker);
        QFETCH(QString, title);
        QFETCH(QString, nextTitle);
        QVERIFY(value.toUtf8().size() >= 100000);
        Fixture fx;
        FixtureRow huge = subscriber("Город", "Отдел", "Бархатов Б.Б.");
        huge[column] = value;
        const QString file = fx.create({subscriber("Город", "Отдел", "Авдеев А.А."), huge,
                                        subscriber("Город", "Отдел", "Вяземский В.В.")});
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        PhoneBook::write(DirectoryLocation::file(file), pdf);

        const QList<PlacedPage> pages = placedWords(pdf);
        QVERIFY(!pages.isEmpty());
        int valueWords = 0;
        bool cut = false;
        constexpr qreal Slack = 0.5; // points: rounding in the PDF and in pdftotext
        for (int p = 0; p < pages.size(); ++p) {
            const PlacedPage &page = pages[p];
            const std::optional<PlacedWord> left = topmost(page, title);
            const std::optional<PlacedWord> footer = topmost(page, QStringLiteral("стр."));
            QVERIFY2(left && footer, qPrintable(QStringLiteral("page %1").arg(p + 1)));
            // The page number ends at the right edge of the printed area.
            qreal right = 0;
            for (const PlacedWord &word : page.words) {
                if (qAbs(word.box.top() - footer->box.top()) < Slack)
                    right = std::max(right, word.box.right());
            }
            if (!nextTitle.isEmpty()) {
                const std::optional<PlacedWord> next = topmost(page, nextTitle);
                QVERIFY(next);
                right = next->box.left();
            }
            const QRectF sheet(QPointF(0, 0), page.size);
            for (const PlacedWord &word : page.words) {
                const QString where = QStringLiteral("page %1: «%2» at %3,%4-%5,%6")
                                          .arg(p + 1)
                                          .arg(word.text.left(40))
                                          .arg(word.box.left())
                                          .arg(word.box.top())
                                          .arg(word.box.right())
                                          .arg(word.box.bottom());
                QVERIFY2(sheet.contains(word.box), qPrintable(where));
                if (!word.text.contains(marker))
                    continue;
                ++valueWords;
                cut = cut || word.text.endsWith(QChar(0x2026));
                QVERIFY2(word.box.left() >= left->box.left() - Slack, qPrintable(where));
                QVERIFY2(word.box.right() <= right + Slack, qPrintable(where));
                QVERIFY2(word.box.bottom() <= footer->box.top(), qPrintable(where));
            }
        }
        QVERIFY(valueWords > 0);
        QVERIFY2(cut, "the value is cut without an ellipsis");
        // The rows around it are there.
        const QString problem =
            orderProblem(pageTexts(pdf).join(QLatin1Char('\f')),
                         {QStringLiteral("Авдеев А.А."), QStringLiteral("Бархатов Б.Б."),
                          QStringLiteral("Вяземский В.В.")});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void embedsItsFaceWithUnicodeText()
    {
        Fixture fx;
        const QString file = fx.create({subscriber("Чита", "Щит", "Эхо Ю.Я.")});
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        PhoneBook::write(DirectoryLocation::file(file), pdf);
        const QStringList lines =
            poppler(QStringLiteral("pdffonts"), {pdf}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() > 2, qPrintable(lines.join(QLatin1Char('\n'))));
        // name, type, encoding, then "emb sub uni" as yes/no, then the object number.
        static const QRegularExpression flags(
            QStringLiteral("(yes|no) +(yes|no) +(yes|no) +\\d+ +\\d+$"));
        for (const QString &line : lines.mid(2)) {
            const QRegularExpressionMatch match = flags.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QVERIFY2(match.captured(1) == QLatin1String("yes"), qPrintable(line));
            QVERIFY2(match.captured(3) == QLatin1String("yes"), qPrintable(line));
        }
        QVERIFY(pageTexts(pdf).value(0).contains(QStringLiteral("Эхо Ю.Я.")));
    }

    void emptyDirectoryGivesABookWithItsTitle()
    {
        Fixture fx;
        fx.create({}, QStringLiteral("Пусто.db"));
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("phonebook"), QStringLiteral("book.pdf"),
                                         QStringLiteral("--from"), QStringLiteral("Пусто.db")});
        QCOMPARE(outcome.code, int(DataTool::Success));
        QVERIFY2(outcome.err.isEmpty(), qPrintable(outcome.err));
        QVERIFY2(outcome.out.contains(QStringLiteral("абонентов 0, страниц 1")),
                 qPrintable(outcome.out));
        const QStringList pages = pageTexts(fx.path(QStringLiteral("book.pdf")));
        QCOMPARE(pages.size(), 1);
        QVERIFY(pages[0].contains(QStringLiteral("Телефонный справочник «Пусто.db»")));
        QVERIFY(pages[0].contains(QStringLiteral("стр. 1 из 1")));
    }

    void refusesAnExistingBookAndLeavesItAsItWas()
    {
        Fixture fx;
        fx.create({subscriber("Чита", "Щит", "Эхо Ю.Я.")});
        QFile old(fx.path(QStringLiteral("book.pdf")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the old book");
        old.close();
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome = runTool({QStringLiteral("phonebook"), QStringLiteral("book.pdf")});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        QVERIFY2(outcome.err.contains(QStringLiteral("«book.pdf» уже существует")),
                 qPrintable(outcome.err));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("the old book"));
        QCOMPARE(
            QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase),
            (QStringList{QStringLiteral("book.pdf"), QStringLiteral("Redezo.db")}));
    }

    // A directory that cannot be read fails with a sentence that names it, and makes no file.
    void explainsEachFailure_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("expected");
        for (const char *command : {"phonebook", "vcard"}) {
            const QString name = QString::fromLatin1(command);
            QTest::addRow("%s: missing", command)
                << name << QStringLiteral("none.db") << QStringLiteral("не найден");
            QTest::addRow("%s: not a database", command)
                << name << QStringLiteral("junk.db") << QStringLiteral("file is not a database");
            QTest::addRow("%s: another table", command)
                << name << QStringLiteral("other.db") << QStringLiteral("RedEzo");
            QTest::addRow("%s: a folder", command)
                << name << QStringLiteral("folder") << QStringLiteral("папка, а не файл");
        }
    }

    void explainsEachFailure()
    {
        QFETCH(QString, command);
        QFETCH(QString, from);
        QFETCH(QString, expected);
        Fixture fx;
        QFile junk(fx.path(QStringLiteral("junk.db")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        Fixture::exec(fx.path(QStringLiteral("other.db")),
                      QStringLiteral("CREATE TABLE Staff (FIO TEXT)"));
        QVERIFY(QDir(fx.dir()).mkdir(QStringLiteral("folder")));
        WorkingDirectory cwd(fx.dir());
        const Outcome outcome =
            runTool({command, QStringLiteral("out.file"), QStringLiteral("--from"), from});
        QCOMPARE(outcome.code, int(DataTool::Failure));
        // What failed, in Russian, naming the directory; then the engine's own text.
        QVERIFY2(outcome.err.contains(QStringLiteral("«%1»").arg(from)), qPrintable(outcome.err));
        QVERIFY2(outcome.err.contains(expected), qPrintable(outcome.err));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("out.file"))));
    }

    // A connection string may hold a password. The book's pages, its properties and what the
    // phonebook and vcard commands say, done or failed, name the server's database as libpq
    // reads it (from the string, else from its defaults), never the string itself.
    void aServerDirectoryIsNamedWithoutItsPassword_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("URI") << QStringLiteral("uri");
        QTest::newRow("keywords") << QStringLiteral("keywords");
        QTest::newRow("keywords without dbname") << QStringLiteral("no dbname");
    }

    void aServerDirectoryIsNamedWithoutItsPassword()
    {
        QFETCH(QString, form);
        if (!Fixture::onServer())
            QSKIP("needs the server: runs as tst_phonebook_pg");
        const QString password = QStringLiteral("s3cr3t");
        Fixture fx;
        const QString directory = fx.create({subscriber("Чита", "Щит", "Эхо Ю.Я.")});
        const ServerAccount account(directory, password);
        const QString database = account.database();
        QVERIFY(!database.isEmpty());
        const auto shape = form == QLatin1String("uri") ? ServerAccount::Form::Uri
                           : form == QLatin1String("keywords")
                               ? ServerAccount::Form::Keywords
                               : ServerAccount::Form::KeywordsWithoutDatabase;
        const QString connection = account.connectionString(shape, password);
        std::optional<EnvironmentValue> defaultDatabase;
        if (shape == ServerAccount::Form::KeywordsWithoutDatabase)
            defaultDatabase.emplace("PGDATABASE", database.toUtf8());
        const QString quoted = QStringLiteral("«%1»").arg(database);
        WorkingDirectory cwd(fx.dir());

        const Outcome book = runTool({QStringLiteral("phonebook"), QStringLiteral("book.pdf"),
                                      QStringLiteral("--from"), connection});
        QCOMPARE(book.code, int(DataTool::Success));
        QVERIFY2(book.out.contains(quoted), qPrintable(book.out));
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        const QString pages = pageTexts(pdf).join(QLatin1Char('\f'));
        QVERIFY2(pages.contains(QStringLiteral("Телефонный справочник ") + quoted),
                 qPrintable(pages));
        QVERIFY(pages.contains(QStringLiteral("Эхо Ю.Я.")));
        const QString properties = poppler(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(properties.contains(QStringLiteral("Телефонный справочник ") + quoted),
                 qPrintable(properties));
        const Outcome cards = runTool({QStringLiteral("vcard"), QStringLiteral("cards.vcf"),
                                       QStringLiteral("--from"), connection});
        QCOMPARE(cards.code, int(DataTool::Success));
        QVERIFY2(cards.out.contains(quoted), qPrintable(cards.out));

        // Failing, each names the directory in its message the same way.
        Fixture::exec(directory, QStringLiteral("DROP TABLE RedEzo"));
        const Outcome noBook = runTool({QStringLiteral("phonebook"), QStringLiteral("none.pdf"),
                                        QStringLiteral("--from"), connection});
        QCOMPARE(noBook.code, int(DataTool::Failure));
        QVERIFY2(noBook.err.contains(quoted), qPrintable(noBook.err));
        const Outcome noCards = runTool({QStringLiteral("vcard"), QStringLiteral("none.vcf"),
                                         QStringLiteral("--from"), connection});
        QCOMPARE(noCards.code, int(DataTool::Failure));
        QVERIFY2(noCards.err.contains(quoted), qPrintable(noCards.err));

        const QStringList said{book.out,   book.err,    cards.out,   cards.err, noBook.out,
                               noBook.err, noCards.out, noCards.err, pages,     properties};
        for (const QString &text : said)
            QVERIFY2(!text.contains(password), qPrintable(text));
        QVERIFY(!readFile(pdf).contains(password.toLatin1()));
    }

    // Another program renames every row and deletes some while the book is being made (here:
    // at the first progress report, in the first of its three passes over the rows). The book
    // shows the directory as it stood at one moment: every row of that moment once, none
    // blank, none of another, and the count it says is theirs.
    void theBookShowsOneStateOfTheDirectory()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 3000; ++i) {
            const QByteArray name = "Абонент " + QByteArray::number(i);
            rows << subscriber(i % 3 ? "Киев" : "Омск", i % 7 ? "Склад" : "Кадры",
                               name.constData());
        }
        const QString directory = fx.create(rows);
        bool changedOnce = false;
        const Progress change = [&](qint64, qint64) {
            if (!std::exchange(changedOnce, true))
                Fixture::exec(directory,
                              QStringLiteral("DELETE FROM RedEzo WHERE rowid % 10 = 0; "
                                             "UPDATE RedEzo SET FIO = 'Сменил ' || FIO"));
        };
        const QString pdf = fx.path(QStringLiteral("book.pdf"));
        const PhoneBook::Result result =
            PhoneBook::write(DirectoryLocation::fromArgument(directory), pdf, change);
        QVERIFY(changedOnce);
        QCOMPARE(Fixture::rows(directory).size(), 2700);

        const QString book = pageTexts(pdf).join(QLatin1Char('\n'));
        const qsizetype names = book.count(QStringLiteral("Абонент "));
        const qsizetype renamed = book.count(QStringLiteral("Сменил Абонент "));
        QVERIFY2((names == 3000 && renamed == 0) || (names == 2700 && renamed == 2700),
                 qPrintable(QStringLiteral("%1 names, %2 renamed").arg(names).arg(renamed)));
        QCOMPARE(result.rows, qint64(names));
        // Each row of that moment once: its number is on the book once.
        static const QRegularExpression number(QStringLiteral("Абонент (\\d+)"));
        QSet<QString> seen;
        for (auto it = number.globalMatch(book); it.hasNext();) {
            const QString row = it.next().captured(1);
            QVERIFY2(!seen.contains(row), qPrintable(row));
            seen.insert(row);
        }
        QCOMPARE(qsizetype(seen.size()), names);
    }

    // A failure half way through, here from the progress callback, leaves no file behind.
    void aFailureLeavesNoFile()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 3000; ++i)
            rows << subscriber("Город", "Отдел", qPrintable(QStringLiteral("Абонент %1").arg(i)));
        const QString file = fx.create(rows);
        qint64 calls = 0;
        const Progress failing = [&calls](qint64 done, qint64 total) {
            // Past the grouping and the measuring: while the pages are being written.
            if (done > total * 3 / 4)
                throw DataError(QStringLiteral("оборвано"));
            ++calls;
        };
        QVERIFY_THROWS_EXCEPTION(DataError,
                                 PhoneBook::write(DirectoryLocation::file(file),
                                                  fx.path(QStringLiteral("book.pdf")), failing));
        QVERIFY(calls > 0);
        QCOMPARE(QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Redezo.db")});
    }

    // Run from a script or a timer, outside any desktop session, the program says only what
    // it did: no display is needed and Qt's start-up remarks stay off the terminal.
    void theProgramNeedsNoDisplayNorSession()
    {
        Fixture fx;
        fx.create({subscriber("Чита", "Щит", "Эхо Ю.Я.")});
        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("phonebook"), QStringLiteral("book.pdf")});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardError()), QString());
        QVERIFY(QString::fromUtf8(tool.readAllStandardOutput())
                    .contains(QStringLiteral("абонентов 1, страниц 1")));
        QVERIFY(pageTexts(fx.path(QStringLiteral("book.pdf")))
                    .value(0)
                    .contains(QStringLiteral("Эхо Ю.Я.")));
    }

    // Killed while writing, the program leaves no book, nor any part of one.
    void aKilledRunLeavesNoFile()
    {
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 0; i < 40000; ++i)
            rows << subscriber("Город", "Отдел", qPrintable(QStringLiteral("Абонент %1").arg(i)));
        fx.create(rows);
        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("phonebook"), QStringLiteral("book.pdf")});
        QVERIFY(tool.waitForStarted());
        // Wait until the grouping is over and the file is open, unnamed, then kill.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(tool.processId());
        bool writing = false;
        bool unnamed = false;
        for (int i = 0; i < 3000 && !writing && tool.state() == QProcess::Running; ++i) {
            const QDir open(fds);
            for (const QString &fd : open.entryList(QDir::AllEntries | QDir::System)) {
                const QString target = QFile::symLinkTarget(open.filePath(fd));
                unnamed = unnamed || target.contains(QStringLiteral("(deleted)"));
                writing = writing || unnamed || target.contains(QStringLiteral(".book.pdf."));
            }
            QTest::qWait(5);
        }
        if (!writing)
            QSKIP("the run ended before it could be caught writing");
        tool.kill();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
        const QStringList left = QDir(fx.dir()).entryList(QDir::Files | QDir::Hidden);
        // Where the file system holds unnamed files nothing at all is left; elsewhere the
        // hidden part under its temporary name.
        if (unnamed)
            QCOMPARE(left, QStringList{QStringLiteral("Redezo.db")});
        QVERIFY2(!left.contains(QStringLiteral("book.pdf")), qPrintable(left.join(u' ')));
    }
};

QTEST_MAIN(TestPhoneBook)
#include "tst_phonebook.moc"
