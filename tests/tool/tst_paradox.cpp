#include "Fixture.h"
#include "ParadoxFixture.h"
#include "RowCheck.h"
#include "ToolRun.h"
#include "cli/DataTool.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "paradox/ParadoxImporter.h"
#include "sqlite/SqliteFile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Russian text with the letters that sit at different bytes in the two code pages, the
// numero sign, blanks, and values of exactly the column width.
QList<FixtureRow> paradoxRows()
{
    FixtureRow full;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        full << QString(SubscriberRecord::width(c), QChar(c % 2 ? u'ё' : u'Я'));
    return {
        Fixture::row({"Москва", "Отдел кадров", "Начальник отдела", "Ёлкина Юлия Эдуардовна",
                      "(495) 123-45-67", "101", "каб. № 12", "elkina@example.org"}),
        Fixture::row(
            {"Омск", "Цех № 3", nullptr, "Щукин Ъ.Ы.", nullptr, nullptr, nullptr, nullptr}),
        Fixture::row({}),
        full,
        Fixture::row({"Калининград", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
                      "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "Plain Latin", "+7", "1", "2", "a@b"}),
    };
}

DirectoryLocation file(const QString &path)
{
    return DirectoryLocation::file(path);
}

QString failure(const std::function<void()> &run)
{
    try {
        run();
    } catch (const DataError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestParadox final : public QObject
{
    Q_OBJECT

private slots:
    void movesTheTableInItsCodePage_data()
    {
        QTest::addColumn<int>("codePage");
        QTest::newRow("Windows-1251") << 1251;
        QTest::newRow("DOS 866") << 866;
    }

    void movesTheTableInItsCodePage()
    {
        QFETCH(int, codePage);
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        const QList<FixtureRow> rows = paradoxRows();
        ParadoxFixture::write(paradox, rows, codePage);
        QVERIFY(SqliteFile::looksLikeParadox(paradox));
        const QByteArray before = readFile(paradox);
        const QDateTime modified = QFileInfo(paradox).lastModified();
        const bool locked = fx.protect(paradox);

        const QString target = fx.path();
        const ParadoxImporter::Result result = ParadoxImporter::run(paradox, file(target));
        QCOMPARE(result.rows, qint64(rows.size()));
        QCOMPARE(result.codePage, codePage);
        QVERIFY(result.ignoredFields.isEmpty());
        COMPARE_ROWS(Fixture::rows(target), rows);

        // The paradox table is only read, even when it may be written.
        QCOMPARE(readFile(paradox), before);
        QCOMPARE(QFileInfo(paradox).lastModified(), modified);
        if (locked) {
            const QString second = fx.path(QStringLiteral("second.db"));
            QCOMPARE(ParadoxImporter::run(paradox, file(second)).rows, qint64(rows.size()));
        }

        // The new directory is one the program opens.
        TableDataset table;
        table.setFileName(target);
        table.open();
        QCOMPARE(table.recordCount(), rows.size());
    }

    void codePageCanBeGiven()
    {
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        // The header names a Western code page, but the bytes are Windows-1251, as tables
        // made on a misconfigured machine have them.
        ParadoxFixture::write(paradox, paradoxRows(), 1252);
        const QString target = fx.path();
        const QString error = failure([&] { ParadoxImporter::run(paradox, file(target)); });
        QVERIFY2(error.contains(QStringLiteral("1252")) &&
                     error.contains(QStringLiteral("--encoding")),
                 qPrintable(error));
        QVERIFY(!QFile::exists(target));

        ParadoxImporter::run(paradox, file(target), TextDecoder::Encoding::Windows1251);
        COMPARE_ROWS(Fixture::rows(target), paradoxRows());
    }

    void extraColumnsAreLeftOut()
    {
        Fixture fx;
        QList<ParadoxFixture::Field> fields = ParadoxFixture::subscriberFields();
        fields.insert(0, {"NOTE", 1, 10});
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(
            paradox, {Fixture::row({"заметка", "Киев", nullptr, nullptr, "Иванов"})}, 1251, fields);
        const ParadoxImporter::Result result = ParadoxImporter::run(paradox, file(fx.path()));
        QCOMPARE(result.ignoredFields, QStringList{QStringLiteral("NOTE")});
        COMPARE_ROWS(Fixture::rows(fx.path()),
                     QList<FixtureRow>{Fixture::row({"Киев", nullptr, nullptr, "Иванов"})});
    }

    void refusesTablesItCannotMove_data()
    {
        QTest::addColumn<QList<ParadoxFixture::Field>>("fields");
        QTest::addColumn<QList<FixtureRow>>("rows");
        QTest::addColumn<QString>("expected");

        QList<ParadoxFixture::Field> noEmail = ParadoxFixture::subscriberFields();
        noEmail.removeLast();
        QTest::newRow("a column missing") << noEmail << QList<FixtureRow>{} << "EMAIL";

        QList<ParadoxFixture::Field> numeric = ParadoxFixture::subscriberFields();
        numeric[SubscriberRecord::Intel] = {"INTEL", 3, 2}; // a short integer
        QTest::newRow("a column not text") << numeric << QList<FixtureRow>{} << "INTEL";

        QList<ParadoxFixture::Field> wide = ParadoxFixture::subscriberFields();
        wide[SubscriberRecord::Fio].length = 40;
        QTest::newRow("a value longer than the column")
            << wide
            << QList<FixtureRow>{Fixture::row({"Киев", nullptr, nullptr, "Иванов"}),
                                 Fixture::row({"Киев", nullptr, nullptr,
                                               "Константинопольский Константин К."})}
            << "запись 2, столбец FIO";
    }

    void refusesTablesItCannotMove()
    {
        QFETCH(QList<ParadoxFixture::Field>, fields);
        QFETCH(QList<FixtureRow>, rows);
        QFETCH(QString, expected);
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, rows, 1251, fields);
        const QString target = fx.path();
        const QString error = failure([&] { ParadoxImporter::run(paradox, file(target)); });
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(!QFile::exists(target));
    }

    // The command's target is a directory of either engine: a file, or a table on a server
    // (the server run of this case). The new directory holds the rows in order; another move
    // into it, now that it exists, is refused and leaves it as it was; a move that fails
    // midway leaves no directory behind.
    void movesIntoANewDirectoryOfEitherEngine()
    {
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, paradoxRows(), 866);
        const QString target = fx.createEmpty(QStringLiteral("new.db"));
        WorkingDirectory cwd(fx.dir());

        const Outcome moved =
            runTool({QStringLiteral("import-paradox"), paradox, QStringLiteral("--into"), target});
        QVERIFY2(moved.code == int(DataTool::Success), qPrintable(moved.err));
        COMPARE_ROWS(Fixture::rows(target), paradoxRows());

        const Outcome again =
            runTool({QStringLiteral("import-paradox"), paradox, QStringLiteral("--into"), target});
        QCOMPARE(again.code, int(DataTool::Failure));
        QVERIFY2(again.err.contains(QStringLiteral("уже")), qPrintable(again.err));
        COMPARE_ROWS(Fixture::rows(target), paradoxRows());

        // The fault comes on the second record, after the first has gone to the engine.
        QList<ParadoxFixture::Field> wide = ParadoxFixture::subscriberFields();
        wide[SubscriberRecord::Fio].length = 40;
        const QString damaged = fx.path(QStringLiteral("Wide.db"));
        ParadoxFixture::write(
            damaged,
            {Fixture::row({"Киев", nullptr, nullptr, "Иванов"}),
             Fixture::row({"Киев", nullptr, nullptr, "Константинопольский Константин К."})},
            1251, wide);
        const QString other = fx.createEmpty(QStringLiteral("other.db"));
        const QString error =
            failure([&] { ParadoxImporter::run(damaged, DirectoryLocation::fromArgument(other)); });
        QVERIFY2(error.contains(QStringLiteral("запись 2, столбец FIO")), qPrintable(error));
        QVERIFY(!Fixture::exists(other));
    }

    void refusesWrongFilesAndTargets()
    {
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, paradoxRows(), 1251);
        const QByteArray before = readFile(paradox);

        const QString existing = fx.create({Fixture::row({"Киев"})});
        QVERIFY(failure([&] {
                    ParadoxImporter::run(paradox, file(existing));
                }).contains(QStringLiteral("уже существует")));
        COMPARE_ROWS(Fixture::rows(existing), QList<FixtureRow>{Fixture::row({"Киев"})});

        QVERIFY(failure([&] {
                    ParadoxImporter::run(paradox, file(paradox));
                }).contains(QStringLiteral("--into")));
        QVERIFY(failure([&] {
                    ParadoxImporter::run(existing, file(fx.path(QStringLiteral("n.db"))));
                }).contains(QStringLiteral("не таблица Paradox")));
        QVERIFY(failure([&] {
                    ParadoxImporter::run(fx.path(QStringLiteral("none.db")),
                                         file(fx.path(QStringLiteral("n.db"))));
                }).contains(QStringLiteral("не найден")));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("n.db"))));
        QCOMPARE(readFile(paradox), before);
    }

    // Damaged tables are refused with what is wrong, in the tool's words only (pxlib's own
    // English warnings reach neither stream), and without waiting for ever: each run is a
    // program with a time limit, since a chain that loops hung pxlib.
    void refusesDamagedTables_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chain that loops back") << "loop"
                                               << "кольцо";
        QTest::newRow("chain that loops on itself") << "self"
                                                    << "кольцо";
        QTest::newRow("chain that leaves the file") << "beyond"
                                                    << "к блоку 32767";
        QTest::newRow("cut short in its last block") << "cut 5000"
                                                     << "обрезан";
        QTest::newRow("cut short by one byte") << "cut 1"
                                               << "обрезан";
        QTest::newRow("cut short after the header") << "header only"
                                                    << "обрезан";
        QTest::newRow("header claiming a record more") << "count +1"
                                                       << "в заголовке 301 записей";
        QTest::newRow("header claiming a record less") << "count -1"
                                                       << "в заголовке 299 записей";
        QTest::newRow("header claiming millions") << "count 3000000"
                                                  << "3000000";
        QTest::newRow("block claiming more records than fit") << "overfull"
                                                              << "блок 1 повреждён";
    }

    void refusesDamagedTables()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        QList<FixtureRow> rows;
        for (int i = 0; i < 300; ++i)
            rows << Fixture::row({"Киев", "Отдел", nullptr, "Иванов"});
        ParadoxFixture::write(paradox, rows, 1251);
        QByteArray bytes = readFile(paradox);
        const auto u16 = [&bytes](int at) {
            return int(quint8(bytes[at])) | int(quint8(bytes[at + 1])) << 8;
        };
        const auto put16 = [&bytes](qint64 at, int value) {
            bytes[at] = char(value & 0xFF);
            bytes[at + 1] = char(value >> 8 & 0xFF);
        };
        const int headerSize = u16(2);
        const qint64 blockSize = qint64(quint8(bytes[5])) * 1024;
        const auto block = [&](int number) { return headerSize + (number - 1) * blockSize; };
        QVERIFY(u16(0x0C) >= 3); // blocks enough for a chain to go wrong in
        QCOMPARE(u16(0x0E), 1);  // the first block
        if (damage == QLatin1String("loop"))
            put16(block(3), 1);
        else if (damage == QLatin1String("self"))
            put16(block(2), 2);
        else if (damage == QLatin1String("beyond"))
            put16(block(2), 0x7FFF);
        else if (damage.startsWith(QLatin1String("cut ")))
            bytes.chop(damage.mid(4).toInt());
        else if (damage == QLatin1String("header only"))
            bytes.truncate(headerSize);
        else if (damage.startsWith(QLatin1String("count "))) {
            const QString change = damage.mid(6);
            const qint64 count =
                change.startsWith(QLatin1Char('+')) || change.startsWith(QLatin1Char('-'))
                    ? 300 + change.toInt()
                    : change.toLongLong();
            put16(6, int(count & 0xFFFF));
            put16(8, int(count >> 16));
        } else if (damage == QLatin1String("overfull"))
            put16(block(1) + 4, int((blockSize - 6) / u16(0) * u16(0))); // one record more
        QFile file(paradox);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        QProcess tool;
        tool.setWorkingDirectory(fx.dir());
        tool.start(QStringLiteral(KELVO_DATA_PROGRAM),
                   {QStringLiteral("import-paradox"), QStringLiteral("Paradox.db"),
                    QStringLiteral("--into"), QStringLiteral("new.db")});
        const bool ended = tool.waitForFinished(10000);
        if (!ended) {
            tool.kill();
            tool.waitForFinished();
        }
        QVERIFY2(ended, "the import hangs");
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        const QString err = QString::fromUtf8(tool.readAllStandardError());
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QVERIFY2(
            err.startsWith(QStringLiteral("kelvo-data: Paradox.db: таблица Paradox повреждена")),
            qPrintable(err));
        QVERIFY2(err.contains(expected), qPrintable(err));
        QCOMPARE(err.count(QLatin1Char('\n')), 1); // nothing printed by pxlib
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("new.db"))));
    }

    void programNamesTheMigrationCommand()
    {
        Fixture fx;
        const QString paradox = fx.path();
        ParadoxFixture::write(paradox, paradoxRows(), 866);
        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        try {
            table.open();
            QFAIL("a Paradox table opened");
        } catch (const DataError &error) {
            QVERIFY2(error.message().contains(QStringLiteral("Paradox")),
                     qPrintable(error.message()));
            QVERIFY2(error.message().contains(QStringLiteral("kelvo-data import-paradox")),
                     qPrintable(error.message()));
        }
        QVERIFY(!table.isActive());
    }

    void tellsParadoxTablesFromOtherFiles()
    {
        Fixture fx;
        const QString empty = fx.path(QStringLiteral("empty.db"));
        ParadoxFixture::write(empty, {}, 1251);
        QVERIFY(SqliteFile::looksLikeParadox(empty));

        const QString sqlite = fx.create(paradoxRows());
        QVERIFY(!SqliteFile::looksLikeParadox(sqlite));

        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, paradoxRows(), 1251);
        QFile cut(fx.path(QStringLiteral("cut.db")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(readFile(paradox).first(0x50));
        cut.close();
        QVERIFY(!SqliteFile::looksLikeParadox(cut.fileName()));
        QVERIFY(!SqliteFile::looksLikeParadox(fx.path(QStringLiteral("none.db"))));
    }
};

QTEST_GUILESS_MAIN(TestParadox)
#include "tst_paradox.moc"
