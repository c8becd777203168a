/*
 * Checks the manual page sources, English and Russian, against the programs they describe. Each
 * data row pairs a program with a page. One test runs the program with --help, pulls the long
 * options and the commands out of both texts and compares them; the other feeds the page to groff
 * and expects silence. read() and helpOf() return an empty text on failure, which the first test
 * turns into a failure before it compares anything.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

using Names = QSet<QString>;

QString read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Empty when the program cannot be started, runs past 30 seconds or exits with a code other than
// 0. The caller has to check for that, since an empty text simply names no options and no
// commands.
QString helpOf(const QString &program)
{
    QProcess process;
    process.start(program, {QStringLiteral("--help")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Every long option a text names: "--into" in the help, "\-\-into" in a page's source.
Names options(QString text)
{
    // Font changes go first: in "\fB\-\-into\fR" the B would otherwise stand right before the
    // hyphens, and the look-behind below would reject the option. What remains, "\-\-into",
    // becomes "--into" and yields "into".
    static const QRegularExpression fontChange(QStringLiteral("\\\\f[BIRP]"));
    text.remove(fontChange);
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    Names found;
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--([a-z][a-z0-9-]*)"));
    for (const QRegularExpressionMatch &match : option.globalMatch(text))
        found.insert(match.captured(1));
    return found;
}

// The help's commands, each with its synopsis line ("  import ФАЙЛ.csv [--into ФАЙЛ] ...").
QHash<QString, QString> helpCommands(const QString &help)
{
    QHash<QString, QString> commands;
    // Exactly two spaces and then a lower-case letter, so lines indented deeper and lines that
    // begin with "--" do not match. For the import line above, the key is "import" and the value
    // is the whole line, from which options() can read later.
    static const QRegularExpression line(QStringLiteral("^  ([a-z][a-z0-9-]*)([ ,].*)?$"),
                                         QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &match : line.globalMatch(help))
        commands.insert(match.captured(1), match.captured(0));
    return commands;
}

// A page's commands: in its section of commands, the first word of the line after each .TP,
// with that line.
QHash<QString, QString> pageCommands(const QString &page)
{
    QHash<QString, QString> commands;
    const QStringList lines = page.split(QLatin1Char('\n'));
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(QLatin1String(".SH "))) {
            const QString title = lines[i].mid(4).remove(QLatin1Char('"'));
            inSection = title == QLatin1String("COMMANDS") || title == QStringLiteral("КОМАНДЫ");
            continue;
        }
        if (!inSection || lines[i] != QLatin1String(".TP") || i + 1 >= lines.size())
            continue;
        // Drops the macro at the start of the line: ".B import" leaves "import". The map keeps the
        // line itself unchanged, as options() removes the escapes on its own.
        QString item = lines[i + 1].section(QLatin1Char(' '), 1);
        item.replace(QLatin1String("\\-"), QLatin1String("-"));
        static const QRegularExpression name(QStringLiteral("^\"?([a-z][a-z0-9-]*)"));
        const QRegularExpressionMatch match = name.match(item);
        if (match.hasMatch())
            commands.insert(match.captured(1), lines[i + 1]);
    }
    return commands;
}

QString listed(const Names &names)
{
    // A set has no fixed order; sorting makes equal sets give equal strings.
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    return sorted.join(QLatin1String(", "));
}

} // namespace

// The manual pages say what the programs' --help says: the same commands, each with the same
// options, and no option that the program lacks; and groff sets them without a warning.
class TestManPages final : public QObject
{
    Q_OBJECT

    // The four pages, each with the program it describes.
    static void addPages()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("page");
        const QString man = QStringLiteral(KELVO_SOURCE_DIR "/man/");
        // The empty language stands for the English page, man/kelvo.1, the other for
        // man/ru/kelvo.1; both are held against the same program's help.
        for (const QString &language : {QString(), QStringLiteral("ru/")}) {
            const QString suffix = language.isEmpty() ? QStringLiteral(" en") : QStringLiteral(" ru");
            QTest::newRow(qPrintable(QStringLiteral("kelvo") + suffix))
                << QStringLiteral(KELVO_PROGRAM) << man + language + QStringLiteral("kelvo.1");
            QTest::newRow(qPrintable(QStringLiteral("kelvo-data") + suffix))
                << QStringLiteral(KELVO_DATA_PROGRAM)
                << man + language + QStringLiteral("kelvo-data.1");
        }
    }

private slots:
    void pagesMatchTheHelp_data() { addPages(); }
    void pagesMatchTheHelp()
    {
        QFETCH(QString, program);
        QFETCH(QString, page);
        const QString help = helpOf(program);
        const QString source = read(page);
        QVERIFY2(!help.isEmpty(), qPrintable(program));
        QVERIFY2(!source.isEmpty(), qPrintable(page));

        QCOMPARE(listed(options(source)), listed(options(help)));

        const QHash<QString, QString> inHelp = helpCommands(help);
        const QHash<QString, QString> inPage = pageCommands(source);
        // The names must agree before the loop: value() returns an empty line for a command the
        // page lacks, which would pass as equal for a command without options.
        QCOMPARE(listed(Names(inPage.keyBegin(), inPage.keyEnd())),
                 listed(Names(inHelp.keyBegin(), inHelp.keyEnd())));
        for (auto command = inHelp.cbegin(); command != inHelp.cend(); ++command) {
            const QString name = command.key();
            QVERIFY2(options(inPage.value(name)) == options(command.value()),
                     qPrintable(QStringLiteral("%1: the page gives %2, the help %3")
                                    .arg(name, listed(options(inPage.value(name))),
                                         listed(options(command.value())))));
        }
    }

    void pagesSetWithoutWarnings_data() { addPages(); }
    void pagesSetWithoutWarnings()
    {
        QFETCH(QString, page);
        QProcess process;
        process.setProgram(QStringLiteral("sh"));
        // The "sh" after the script becomes $0 and the page $1. The exit code is that of groff,
        // the last in the pipe; a failure of preconv shows through what it writes to standard
        // error.
        process.setArguments({QStringLiteral("-c"),
                              QStringLiteral("preconv -e UTF-8 \"$1\" | groff -man -ww -z -Tutf8"),
                              QStringLiteral("sh"), page});
        process.start();
        QVERIFY(process.waitForFinished(30000));
        const QString warnings = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == 0 && warnings.isEmpty(), qPrintable(warnings));
    }
};

QTEST_GUILESS_MAIN(TestManPages)
#include "tst_manpages.moc"
