/*
 * Runs CSV export and import against real directories in a temporary fixture and compares the
 * resulting rows, file bytes and errors with exact expectations. Good data goes round in a circle,
 * from rows to a directory, to CSV and back, so a loss on either side shows up as a changed row.
 * Bad data has to be refused with the right kind, line number and short message, leaving the
 * target as it was. Two tests skip the importer and drive the reader directly on a device, to see
 * where it stops and what it quotes.
 */
#include "Fixture.h"
#include "ParadoxFixture.h"
#include "RowCheck.h"
#include "ToolRun.h"
#include "common/TextDecoder.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "csv/CsvError.h"
#include "csv/CsvExporter.h"
#include "csv/CsvImporter.h"
#include "csv/CsvSource.h"
#include "directory/DirectoryLocation.h"
#include "sqlite/SqliteFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTest>

using Encoding = TextDecoder::Encoding;

namespace {

// A short write counts as a failure too, and qFatal() ends the whole run, so callers never go on
// with a missing or cut file. The path comes back so that a file can be written and named in one
// expression.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Test texts are UTF-8 literals, so they pass through QString before being encoded. The literal is
// read up to its first NUL, so bytes that have no character must be joined on outside this call.
QByteArray cp1251(const char *utf8)
{
    return ParadoxFixture::encode(QString::fromUtf8(utf8), "CP1251");
}

// isNull() is false here, while operator== finds it equal to a null QString. Code that has to tell
// the two apart must therefore ask isNull().
const QString Empty = QStringLiteral(""); // an empty text, as opposed to a blank value

// A file that never ends: its start, then the same bytes again and again.
class EndlessDevice final : public QIODevice
{
public:
    // The repeated part must not be empty, because readData() takes a remainder by its size.
    EndlessDevice(QByteArray start, QByteArray repeated)
        : m_start(std::move(start)), m_repeated(std::move(repeated))
    {}

protected:
    // Fills the whole request every time, so a reader never meets a short read or an end of data.
    // The bytes follow the order of reading only: m_at moves nowhere else, and a seek would not
    // change it.
    qint64 readData(char *data, qint64 maxSize) override
    {
        for (qint64 i = 0; i < maxSize; ++i, ++m_at) {
            // With the start "FIO" and seven repeated spaces, positions 0 to 2 come from the
            // start, position 3 is index 0 of the repeated part, and position 10 is index 0 again.
            data[i] = m_at < m_start.size()
                          ? m_start[m_at]
                          : m_repeated[(m_at - m_start.size()) % m_repeated.size()];
        }
        return maxSize;
    }
    // QIODevice leaves this pure virtual, so it has to exist; -1 reports a failed write.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_start;
    QByteArray m_repeated;
    qsizetype m_at = 0;
};

// Values that CSV must carry unchanged: separators, quotes and line breaks inside values,
// blanks, empty texts, spaces at the ends, and values of exactly the column width.
QList<FixtureRow> trickyRows()
{
    // The last values are the smallest hard cases: a lone quote, a lone comma and two quotes.
    // Inside CSV quotes each quote is doubled, so the lone one is written as four quotes and the
    // pair as six.
    FixtureRow quoted = Fixture::row({"Киев", "Отдел \"А\", сектор 2", "инженер, ведущий",
                                      "Иванов \"Мл.\" И.", "\"", ",", "\"\"", "a@b"});
    // LF, CRLF and a lone CR each stand inside a value, so a reader or writer that evens out line
    // breaks would change this row.
    FixtureRow lines = Fixture::row({"Львов", "Строка 1\nСтрока 2", "Первая\r\nвторая",
                                     "Только\rCR", nullptr, nullptr, nullptr, nullptr});
    FixtureRow blanks = Fixture::row({});
    // Blanks and empty texts alternate, so swapping or merging the two anywhere on the way changes
    // the row. The loop gives every non-null value the same Empty and leaves the nulls alone.
    FixtureRow empties = Fixture::row({nullptr, "", nullptr, "", nullptr, "", nullptr, ""});
    for (QString &value : empties) {
        if (!value.isNull())
            value = Empty;
    }
    FixtureRow full;
    // Each value fills its column to the last character. Since this letter takes two bytes in
    // UTF-8, a limit counted in bytes would wrongly refuse the row.
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        full << QString(SubscriberRecord::width(c), QChar(u'Ж'));
    // Covers spaces at both ends and a value made of spaces alone, which trimming would damage,
    // and letters that lie outside the main А–я range.
    FixtureRow spaces = Fixture::row(
        {" Одесса ", "  ", "ёЁ№", "Коваль К.К.", "(048) 700-00-01", "12345", "каб. 5", "x@y.z"});
    return {quoted, lines, blanks, empties, full, spaces};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name, which runs once per row. The class has no fields: every test builds its
// own Fixture or device, so order does not matter.
class TestCsv final : public QObject
{
    Q_OBJECT

private slots:
    void exportThenImportGivesTheSameRows()
    {
        Fixture fx;
        const QList<FixtureRow> rows = trickyRows();
        const QString source = fx.create(rows, QStringLiteral("source.db"));
        const QString csv = fx.path(QStringLiteral("out.csv"));
        QCOMPARE(CsvExporter::run(DirectoryLocation::file(source), csv), qint64(rows.size()));

        // The copy does not exist yet, so the first import has to create it, which madeFile
        // reports. The second import below finds it there and must append.
        const QString copy = fx.path(QStringLiteral("copy.db"));
        const CsvImporter::Result result =
            CsvImporter::run(csv, DirectoryLocation::file(copy), Encoding::Utf8);
        QCOMPARE(result.rows, qint64(rows.size()));
        QVERIFY(result.madeFile);
        COMPARE_ROWS(Fixture::rows(copy), rows);

        // Importing adds to what is there, in file order.
        QCOMPARE(CsvImporter::run(csv, DirectoryLocation::file(copy), Encoding::Utf8).rows,
                 qint64(rows.size()));
        // Duplicates are kept: six rows imported twice make twelve, the second six after the
        // first. Comparing with rows + rows checks the order as well as the number.
        COMPARE_ROWS(Fixture::rows(copy), rows + rows);
        QCOMPARE(Fixture::integrity(copy), QStringLiteral("ok"));
    }

    // By default an export holds the values exactly; on request, a value that a spreadsheet
    // would run as a formula is written with an apostrophe before it.
    void exportCanDefuseFormulas_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("record");
        // The record ends in an empty text and a blank: the seventh value is written as two
        // quotes, the eighth as nothing between the last comma and the line break. The tab needs
        // no quoting.
        QTest::newRow("exact") << QStringList{}
                               << QByteArray("=1+1,+7 495,-5,@SUM(A1),\tx,к. 5,\"\",\r\n");
        // Values starting with =, +, -, @ or a tab get the apostrophe, five in this row. The plain
        // sixth value, the empty text and the blank stay exactly as in the other row.
        QTest::newRow("safe for spreadsheets")
            << QStringList{QStringLiteral("--safe-for-spreadsheets")}
            << QByteArray("'=1+1,'+7 495,'-5,'@SUM(A1),'\tx,к. 5,\"\",\r\n");
    }

    void exportCanDefuseFormulas()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, record);
        Fixture fx;
        // The command line names no source and gives the target as a bare name, while the result
        // is read from the fixture's folder. The working directory must therefore be set before
        // the tool runs.
        WorkingDirectory cwd(fx.dir());
        FixtureRow row = Fixture::row({"=1+1", "+7 495", "-5", "@SUM(A1)", "\tx", "к. 5"});
        row[6] = Empty;
        fx.create({row});
        const Outcome outcome =
            runTool(QStringList{QStringLiteral("export"), QStringLiteral("out.csv")} + options);
        QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
        QCOMPARE(readFile(fx.path(QStringLiteral("out.csv"))),
                 "SITY,VIDDIL,POSADA,FIO,SITYTEL,INTEL,KORKAB,EMAIL\r\n" + record);
    }

    // Pins the output byte for byte: no byte order mark, CRLF after each record, and quotes only
    // round values that hold a comma, a quote or a line break, or that are empty texts. The LF
    // inside a value stays an LF.
    void exportWritesPlainRfc4180()
    {
        Fixture fx;
        FixtureRow row = Fixture::row({"Киев", "A,B", "say \"hi\"", "1\n2", nullptr, "", "к. 5"});
        row[5] = Empty;
        // The second row is all blank and must still be written, as seven commas for eight
        // columns. Dropping it would lose a row on the way back.
        const QString source = fx.create({row, Fixture::row({})});
        const QString csv = fx.path(QStringLiteral("out.csv"));
        QCOMPARE(CsvExporter::run(DirectoryLocation::file(source), csv), qint64(2));
        QCOMPARE(readFile(csv),
                 QByteArray("SITY,VIDDIL,POSADA,FIO,SITYTEL,INTEL,KORKAB,EMAIL\r\n"
                            "Киев,\"A,B\",\"say \"\"hi\"\"\",\"1\n2\",,\"\",к. 5,\r\n"
                            ",,,,,,,\r\n"));

        // A directory without rows still gives a valid file: the header alone, with a count of 0.
        Fixture empty;
        const QString none = empty.create({});
        QCOMPARE(
            CsvExporter::run(DirectoryLocation::file(none), empty.path(QStringLiteral("e.csv"))),
            qint64(0));
        QCOMPARE(readFile(empty.path(QStringLiteral("e.csv"))),
                 QByteArray("SITY,VIDDIL,POSADA,FIO,SITYTEL,INTEL,KORKAB,EMAIL\r\n"));
    }

    void readsTheCommonForms_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QList<FixtureRow>>("expected");

        // Shared by several cases below, which differ in form but must give this same row. The
        // columns that those files leave out are expected as blanks, not as empty texts.
        const QList<FixtureRow> ivanov = {
            Fixture::row({"Киев", nullptr, nullptr, "Иванов И.И.", nullptr, "101"})};
        QTest::newRow("columns in any order and letter case, missing ones blank")
            << QByteArray("intel,Fio,SITY\n101,Иванов И.И.,Киев\n") << Encoding::Utf8 << ivanov;
        // The space after the mark also ends the last hex escape in the literal. The mark has to
        // be taken off before the names are matched, or the first column would be unknown.
        QTest::newRow("byte order mark, CRLF, spaces around header names")
            << QByteArray("\xEF\xBB\xBF SITY , FIO ,INTEL\r\nКиев,Иванов И.И.,101\r\n")
            << Encoding::Utf8 << ivanov;
        QTest::newRow("no line break at the end, blank lines skipped")
            << QByteArray("\n\nSITY,FIO,INTEL\n\n\nКиев,Иванов И.И.,101") << Encoding::Utf8
            << ivanov;
        QTest::newRow("old Mac line breaks")
            << QByteArray("SITY,FIO,INTEL\rКиев,Иванов И.И.,101\r") << Encoding::Utf8 << ivanov;
        QTest::newRow("Windows-1251") << cp1251("SITY,FIO,INTEL\r\nКиев,Иванов И.И.,101\r\n")
                                      << Encoding::Windows1251 << ivanov;
        // Zero records after a valid header is a success with no rows, unlike a file without any
        // header, which is refused as Empty.
        QTest::newRow("header only")
            << QByteArray("FIO\r\n") << Encoding::Utf8 << QList<FixtureRow>{};

        FixtureRow emptyLast =
            Fixture::row({nullptr, nullptr, nullptr, "Петров", nullptr, nullptr, nullptr, nullptr});
        // The second record has neither a last value nor a line break, yet must count as two
        // fields. A reader that drops a pending field at the end of the data would report a wrong
        // field count here.
        QTest::newRow("comma at the end of the record: an empty last field")
            << QByteArray("FIO,EMAIL\nПетров,\nПетров,") << Encoding::Utf8
            << QList<FixtureRow>{emptyLast, emptyLast};

        // Quotes with nothing between them mean an empty text, while nothing at all between
        // separators means a blank. The expected row sets Email to Empty to hold that difference.
        FixtureRow empty =
            Fixture::row({nullptr, nullptr, nullptr, "Петров", nullptr, nullptr, nullptr, ""});
        empty[SubscriberRecord::Email] = Empty;
        FixtureRow multiLine = Fixture::row({nullptr, nullptr, nullptr, "Сидоров\r\nС.С."});
        // The CRLF inside the quoted name is part of the value and must stay as it is. In the last
        // record, four quotes stand for a value of one quote.
        QTest::newRow("quoted: empty text, line break, doubled quote")
            << QByteArray("FIO,EMAIL\n\"Петров\",\"\"\n\"Сидоров\r\nС.С.\",\n\"\"\"\",\"a,b\"\n")
            << Encoding::Utf8
            << QList<FixtureRow>{empty, multiLine,
                                 Fixture::row({nullptr, nullptr, nullptr, "\"", nullptr, nullptr,
                                               nullptr, "a,b"})};
    }

    void readsTheCommonForms()
    {
        QFETCH(QByteArray, csv);
        QFETCH(Encoding, encoding);
        QFETCH(QList<FixtureRow>, expected);
        Fixture fx;
        const QString file = writeFile(fx.path(QStringLiteral("in.csv")), csv);
        // Nothing exists at this path yet, so each case also checks that the import creates the
        // directory, even when the file has only a header.
        const QString target = fx.path();
        const CsvImporter::Result result =
            CsvImporter::run(file, DirectoryLocation::file(target), encoding);
        QCOMPARE(result.rows, qint64(expected.size()));
        COMPARE_ROWS(Fixture::rows(target), expected);
    }

    // Lines are counted from 1 as they stand in the file, blank ones and those inside quoted
    // values included. A record is reported by its first line; 0 means that the error belongs to
    // the file as a whole.
    void refusesBadFilesWithTheirLine_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<CsvError::Kind>("kind");
        QTest::addColumn<int>("line");

        using K = CsvError::Kind;
        const QByteArray header = "SITY,FIO,INTEL\r\n";
        const QByteArray good = "Киев,Иванов,101\r\n";
        QTest::newRow("empty file") << QByteArray() << Encoding::Utf8 << K::Empty << 0;
        QTest::newRow("only line breaks")
            << QByteArray("\r\n\n") << Encoding::Utf8 << K::Empty << 0;
        QTest::newRow("unknown column")
            << QByteArray("SITY,PHONE\n") << Encoding::Utf8 << K::Header << 1;
        QTest::newRow("column twice")
            << QByteArray("\nFIO,fio\n") << Encoding::Utf8 << K::Header << 2;
        QTest::newRow("column without a name")
            << QByteArray("FIO,,EMAIL\n") << Encoding::Utf8 << K::Header << 1;
        QTest::newRow("too few fields")
            << header + good + "Киев,Петров\r\n" + good << Encoding::Utf8 << K::FieldCount << 3;
        QTest::newRow("too many fields") << header + good + good + "Киев,Петров,102,x\r\n"
                                         << Encoding::Utf8 << K::FieldCount << 4;
        // Widths count characters: 30 Cyrillic letters (60 bytes) fit FIO, 31 do not.
        QTest::newRow("value longer than its column")
            << header + "Киев," + QString(30, QChar(u'Ж')).toUtf8() + ",1\r\nКиев," +
                   QString(31, QChar(u'Ж')).toUtf8() + ",1\r\n"
            << Encoding::Utf8 << K::TooLong << 3;
        QTest::newRow("too long after a value with a line break: the record's first line")
            << header + "\"Киев\nЦентр\",Иванов,1\r\nКиев,Петров,123456\r\n"
            << Encoding::Utf8 << K::TooLong << 4;
        QTest::newRow("quote inside a plain value") << header + good + "Киев,Ив\"анов,1\r\n"
                                                    << Encoding::Utf8 << K::BrokenQuoting << 3;
        QTest::newRow("text after the closing quote") << header + "\"Киев\"x,Иванов,1\r\n"
                                                      << Encoding::Utf8 << K::BrokenQuoting << 2;
        QTest::newRow("quote never closed") << header + good + good + "Киев,\"Иванов,1\r\n" + good
                                            << Encoding::Utf8 << K::BrokenQuoting << 4;
        QTest::newRow("Windows-1251 bytes read as UTF-8")
            << header + cp1251("Киев,Иванов,101\r\n") << Encoding::Utf8 << K::Encoding << 2;
        // The byte is joined on between two encoded pieces, because no character encodes to it in
        // this code page.
        QTest::newRow("byte 0x98, which Windows-1251 lacks")
            << header + cp1251("Киев,Иванов,101\r\nКи") + "\x98" + cp1251("в,Иванов,1\r\n")
            << Encoding::Windows1251 << K::Encoding << 3;
        QTest::newRow("UTF-8 with --encoding cp1251") << header + "Ёжиков,Ёж,1\r\n"
                                                      << Encoding::Windows1251 << K::Encoding << 0;
        QTest::newRow("byte order mark with --encoding cp1251")
            << "\xEF\xBB\xBF" + header << Encoding::Windows1251 << K::Encoding << 1;
        // The NUL is added as a counted byte, since inside a plain literal it would end the text.
        QTest::newRow("NUL character") << header + "Киев,Ива" + QByteArray(1, '\0') + "нов,1\r\n"
                                       << Encoding::Utf8 << K::Encoding << 2;
        // Two files joined with cat: the second header is no subscriber.
        QTest::newRow("a second header with its byte order mark")
            << "\xEF\xBB\xBF" + header + good + "\xEF\xBB\xBF" + header + good << Encoding::Utf8
            << K::Header << 3;
        // The repeated header is recognised by its names, with case and surrounding spaces
        // ignored. It has the right number of fields, so without this check it would pass as a
        // record.
        QTest::newRow("a second header without a mark")
            << header + good + good + "sity , fio,Intel\r\n" + good << Encoding::Utf8 << K::Header
            << 4;
        QTest::newRow("a second header with a mark, read as Windows-1251")
            << header + cp1251("Киев,Иванов,101\r\n") + "\xEF\xBB\xBF" + header
            << Encoding::Windows1251 << K::Header << 3;
        // The length is given because every second byte is NUL, and the literal would otherwise
        // end at the first one.
        QTest::newRow("UTF-16LE with its mark")
            << QByteArray("\xFF\xFES\0I\0T\0Y\0\r\0\n\0", 14) << Encoding::Utf8 << K::Encoding << 0;
        QTest::newRow("UTF-16BE without a mark")
            << QByteArray("\0F\0I\0O\0\r\0\n\0x", 14) << Encoding::Windows1251 << K::Encoding << 0;
        // Refused once the bytes pass what any value of the column could take, not at the end.
        QTest::newRow("a field of a megabyte")
            << header + good + "Киев," + QByteArray(1 << 20, 'x') + ",1\r\n"
            << Encoding::Utf8 << K::TooLong << 3;
        QTest::newRow("a quoted field of a megabyte of line breaks")
            << header + "Киев,\"" + QByteArray(1 << 20, '\n') + "\",1\r\n"
            << Encoding::Utf8 << K::TooLong << 2;
        // The fields are all empty, so no limit on value length can stop this one; the number of
        // fields has to be bounded as well.
        QTest::newRow("a line of commas") << header + good + QByteArray(1 << 20, ',') + "\r\n"
                                          << Encoding::Utf8 << K::FieldCount << 3;
        QTest::newRow("a header of commas") << QByteArray(1 << 20, ',') + "\r\n"
                                            << Encoding::Utf8 << K::FieldCount << 1;
    }

    // Each bad file is imported twice, into a directory that holds a row and into one that does
    // not exist. Some of them have good records before the bad one, so the import must undo what
    // it has already added.
    void refusesBadFilesWithTheirLine()
    {
        QFETCH(QByteArray, csv);
        QFETCH(Encoding, encoding);
        QFETCH(CsvError::Kind, kind);
        QFETCH(int, line);
        Fixture fx;
        const QString file = writeFile(fx.path(QStringLiteral("in.csv")), csv);

        // Into an existing directory: nothing of the file is added.
        const QList<FixtureRow> before = {Fixture::row({"Одесса", "Склад"})};
        const QString existing = fx.create(before);
        try {
            CsvImporter::run(file, DirectoryLocation::file(existing), encoding);
            QFAIL("the file was accepted");
        } catch (const CsvError &error) {
            QCOMPARE(error.kind(), kind);
            QCOMPARE(error.line(), qint64(line));
            QVERIFY(!error.message().isEmpty());
            // A value is quoted in part only, however long it is.
            QVERIFY2(error.message().size() < 300, qPrintable(error.message().left(300)));
            // The check hangs on the row's tag, so a UTF-16 case needs a tag that starts this way.
            // Its message must name the encoding.
            if (QByteArray(QTest::currentDataTag()).startsWith("UTF-16"))
                QVERIFY2(error.message().contains(QStringLiteral("UTF-16")),
                         qPrintable(error.message()));
        }
        COMPARE_ROWS(Fixture::rows(existing), before);

        // Into a missing one: none is left behind.
        const QString missing = fx.path(QStringLiteral("new.db"));
        QVERIFY_THROWS_EXCEPTION(
            CsvError, CsvImporter::run(file, DirectoryLocation::file(missing), encoding));
        QVERIFY(!QFile::exists(missing));
    }

    // An endless file: the reader stops at the first field or record over its bound, having
    // read little more than one chunk, and quotes only the start of the value.
    void refusesEndlessFieldsAndRecordsEarly_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("repeated");
        QTest::addColumn<CsvError::Kind>("kind");
        // The repeated bytes are a terminal control sequence, so the start of the value that the
        // message quotes contains escape characters. The test then checks that none gets through
        // raw.
        QTest::newRow("endless plain field") << QByteArray("FIO,EMAIL\r\nИванов,a")
                                             << QByteArray("\x1b[2J") << CsvError::Kind::TooLong;
        // After the opening quote every pair of quotes is an escaped quote, so the field never
        // closes. The line breaks between them belong to the value.
        QTest::newRow("endless quoted field")
            << QByteArray("FIO,EMAIL\r\n\"") << QByteArray("\"\"\r\n") << CsvError::Kind::TooLong;
        QTest::newRow("endless record")
            << QByteArray("FIO,EMAIL\r\nИванов,") << QByteArray(",") << CsvError::Kind::FieldCount;
        // Spaces around header names are ignored, so the trimmed name would stay a valid FIO for
        // ever. The bound has to apply to the field as read, before trimming.
        QTest::newRow("endless header")
            << QByteArray("FIO") << QByteArray("       ") << CsvError::Kind::TooLong;
    }

    void refusesEndlessFieldsAndRecordsEarly()
    {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, repeated);
        QFETCH(CsvError::Kind, kind);
        EndlessDevice device(start, repeated);
        QVERIFY(device.open(QIODevice::ReadOnly));
        try {
            // The size given is 2^40 bytes, far beyond what the test lets the reader take, so the
            // end of the file cannot be what stops it. Construction is inside the try block along
            // with the reading, so an error from either is caught.
            CsvSource source(&device, qint64(1) << 40, Encoding::Utf8);
            SubscriberRecord record;
            while (source.next(record)) {
            }
            QFAIL("an endless file came to an end");
        } catch (const CsvError &error) {
            QCOMPARE(error.kind(), kind);
            QVERIFY2(error.message().size() < 300, qPrintable(error.message()));
            QVERIFY(!error.message().contains(QChar(0x1b)));
        }
        // 4 MiB is a loose ceiling that leaves room for reading in chunks, but a reader that
        // collects the field or record without a bound would pass it.
        QVERIFY2(device.pos() < 4 * 1024 * 1024, qPrintable(QString::number(device.pos())));
    }

    // A value too long for its column is quoted by its start only, as it reads in the file's
    // encoding, with control characters escaped and bytes that are no text shown as bytes.
    void quotesTheStartOfATooLongValue_data()
    {
        QTest::addColumn<Encoding>("encoding");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("quoted");
        const int width = SubscriberRecord::width(SubscriberRecord::Fio);
        const QString zhe = QStringLiteral("Ж");
        // Byte 0xC6 is Ж in Windows-1251. The value is 20 characters over the width, and the
        // excerpt keeps 40 of them and adds an ellipsis.
        QTest::newRow("cp1251") << Encoding::Windows1251 << QByteArray(width + 20, '\xC6')
                                << zhe.repeated(40) + QChar(u'…');
        // One character over the width is already too long, but 31 characters fit into the excerpt
        // of 40, so the value is quoted whole and without an ellipsis.
        QTest::newRow("cp1251, shorter than an excerpt")
            << Encoding::Windows1251 << QByteArray(width + 1, 'a') << QString(width + 1, u'a');
        // The undecodable byte is written as the four characters \x98, and those count towards the
        // excerpt: 4 + 36 = 40.
        QTest::newRow("cp1251, a byte that is no character")
            << Encoding::Windows1251 << QByteArray(1, '\x98') + QByteArray(width + 20, 'a')
            << QStringLiteral("\\x98") + QString(36, u'a') + QChar(u'…');
        // Here the control character counts as one, although its escape takes four: 1 for it, 3
        // for [2J and 36 letters make 40. The quoted text is therefore 43 characters long before
        // the ellipsis.
        QTest::newRow("UTF-8, a control sequence")
            << Encoding::Utf8 << QByteArray("\x1b[2J") + zhe.repeated(2 * width).toUtf8()
            << QStringLiteral("\\x1B[2J") + zhe.repeated(36) + QChar(u'…');
    }

    void quotesTheStartOfATooLongValue()
    {
        QFETCH(Encoding, encoding);
        QFETCH(QByteArray, value);
        QFETCH(QString, quoted);
        QByteArray bytes = "FIO\r\n" + value + "\r\n";
        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        try {
            CsvSource source(&device, bytes.size(), encoding);
            SubscriberRecord record;
            while (source.next(record)) {
            }
            QFAIL("the value was taken");
        } catch (const CsvError &error) {
            QCOMPARE(error.kind(), CsvError::Kind::TooLong);
            // Only the end of the message is compared, so the wording before the quoted value may
            // change without breaking this test.
            QVERIFY2(error.message().endsWith(QStringLiteral(": «%1»").arg(quoted)),
                     qPrintable(error.message()));
        }
    }

    void refusesBadTargetsAndSources()
    {
        Fixture fx;
        const QString csv = writeFile(fx.path(QStringLiteral("in.csv")), "FIO\nИванов\n");
        // Returns the error's message, or a null string if nothing was thrown, so a contains()
        // check on it fails when a bad call succeeds. Exceptions other than DataError are not
        // caught here and fail the test.
        const auto failure = [](auto &&run) -> QString {
            try {
                run();
            } catch (const DataError &error) {
                return error.message();
            }
            return {};
        };

        QVERIFY(failure([&] {
                    CsvImporter::run(fx.path(QStringLiteral("none.csv")),
                                     DirectoryLocation::file(fx.path()), Encoding::Utf8);
                }).contains(QStringLiteral("не найден")));
        // A missing source must be noticed without leaving a new, empty directory at the target.
        QVERIFY(!QFile::exists(fx.path()));

        const QString paradox = fx.path(QStringLiteral("paradox.db"));
        // The message has to point to the import-paradox command, and the bytes saved before the
        // attempt prove that the old file was not touched.
        ParadoxFixture::write(paradox, {Fixture::row({"Киев"})}, 1251);
        const QByteArray paradoxBytes = readFile(paradox);
        QVERIFY(failure([&] {
                    CsvImporter::run(csv, DirectoryLocation::file(paradox), Encoding::Utf8);
                }).contains(QStringLiteral("import-paradox")));
        QCOMPARE(readFile(paradox), paradoxBytes);

        const QString other = fx.path(QStringLiteral("other.db"));
        // This is a valid SQLite database without the expected table, so it opens well and has to
        // be refused by its contents.
        Fixture::exec(other, QStringLiteral("CREATE TABLE Staff (FIO TEXT)"));
        QVERIFY(failure([&] {
                    CsvImporter::run(csv, DirectoryLocation::file(other), Encoding::Utf8);
                }).contains(QStringLiteral("нет таблицы RedEzo")));

        // The expected text is SQLite's own message for a file that is not a database, so it stays
        // in English.
        const QString text = writeFile(fx.path(QStringLiteral("text.db")), QByteArray(4096, 'x'));
        QVERIFY(failure([&] {
                    CsvImporter::run(csv, DirectoryLocation::file(text), Encoding::Utf8);
                }).contains(QStringLiteral("file is not a database")));
        QCOMPARE(readFile(text), QByteArray(4096, 'x'));

        const QString locked = fx.create({Fixture::row({"Киев"})}, QStringLiteral("locked.db"));
        // Runs only where protect() reports success. The message is not compared, only that there
        // is one and that the row is still alone.
        if (fx.protect(locked)) {
            QVERIFY(!failure([&] {
                         CsvImporter::run(csv, DirectoryLocation::file(locked), Encoding::Utf8);
                     }).isEmpty());
            COMPARE_ROWS(Fixture::rows(locked), QList<FixtureRow>{Fixture::row({"Киев"})});
        }

        // Export: no source, a source that is no directory, an existing target.
        const QString out = fx.path(QStringLiteral("out.csv"));
        QVERIFY(failure([&] {
                    CsvExporter::run(DirectoryLocation::file(fx.path(QStringLiteral("none.db"))),
                                     out);
                }).contains(QStringLiteral("не найден")));
        QVERIFY(failure([&] {
                    CsvExporter::run(DirectoryLocation::file(other), out);
                }).contains(QStringLiteral("нет таблицы RedEzo")));
        QVERIFY(failure([&] {
                    CsvExporter::run(DirectoryLocation::file(paradox), out);
                }).contains(QStringLiteral("import-paradox")));
        // Checked after all three failed exports, which share this target: none may leave a file
        // behind.
        QVERIFY(!QFile::exists(out));
        const QString source = fx.create({Fixture::row({"Киев"})}, QStringLiteral("source.db"));
        // The target is the CSV written at the start of the test. Export must not overwrite an
        // existing file, so its bytes are compared afterwards.
        QVERIFY(failure([&] {
                    CsvExporter::run(DirectoryLocation::file(source), csv);
                }).contains(QStringLiteral("уже существует")));
        QCOMPARE(readFile(csv), QByteArray("FIO\nИванов\n"));
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
