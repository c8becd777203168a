#include "DataError.h"
#include "DirectoryFile.h"
#include "Fixture.h"
#include "ParadoxFixture.h"
#include "ParadoxImporter.h"
#include "RowCheck.h"
#include "SubscriberRecord.h"
#include "TableDataset.h"

#include <QFile>
#include <QFileInfo>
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
        QVERIFY(DirectoryFile::looksLikeParadox(paradox));
        const QByteArray before = readFile(paradox);
        const QDateTime modified = QFileInfo(paradox).lastModified();
        const bool locked = fx.protect(paradox);

        const QString target = fx.path();
        const ParadoxImporter::Result result = ParadoxImporter::run(paradox, target);
        QCOMPARE(result.rows, qint64(rows.size()));
        QCOMPARE(result.codePage, codePage);
        QVERIFY(result.ignoredFields.isEmpty());
        COMPARE_ROWS(Fixture::rows(target), rows);

        // The paradox table is only read, even when it may be written.
        QCOMPARE(readFile(paradox), before);
        QCOMPARE(QFileInfo(paradox).lastModified(), modified);
        if (locked) {
            const QString second = fx.path(QStringLiteral("second.db"));
            QCOMPARE(ParadoxImporter::run(paradox, second).rows, qint64(rows.size()));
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
        const QString error = failure([&] { ParadoxImporter::run(paradox, target); });
        QVERIFY2(error.contains(QStringLiteral("1252")) &&
                     error.contains(QStringLiteral("--encoding")),
                 qPrintable(error));
        QVERIFY(!QFile::exists(target));

        ParadoxImporter::run(paradox, target, TextDecoder::Encoding::Windows1251);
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
        const ParadoxImporter::Result result = ParadoxImporter::run(paradox, fx.path());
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
        const QString error = failure([&] { ParadoxImporter::run(paradox, target); });
        QVERIFY2(error.contains(expected), qPrintable(error));
        QVERIFY(!QFile::exists(target));
    }

    void refusesWrongFilesAndTargets()
    {
        Fixture fx;
        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, paradoxRows(), 1251);
        const QByteArray before = readFile(paradox);

        const QString existing = fx.create({Fixture::row({"Киев"})});
        QVERIFY(failure([&] {
                    ParadoxImporter::run(paradox, existing);
                }).contains(QStringLiteral("уже существует")));
        COMPARE_ROWS(Fixture::rows(existing), QList<FixtureRow>{Fixture::row({"Киев"})});

        QVERIFY(failure([&] {
                    ParadoxImporter::run(paradox, paradox);
                }).contains(QStringLiteral("--into")));
        QVERIFY(failure([&] {
                    ParadoxImporter::run(existing, fx.path(QStringLiteral("n.db")));
                }).contains(QStringLiteral("не таблица Paradox")));
        QVERIFY(failure([&] {
                    ParadoxImporter::run(fx.path(QStringLiteral("none.db")),
                                         fx.path(QStringLiteral("n.db")));
                }).contains(QStringLiteral("не найден")));
        QVERIFY(!QFile::exists(fx.path(QStringLiteral("n.db"))));
        QCOMPARE(readFile(paradox), before);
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
        QVERIFY(DirectoryFile::looksLikeParadox(empty));

        const QString sqlite = fx.create(paradoxRows());
        QVERIFY(!DirectoryFile::looksLikeParadox(sqlite));

        const QString paradox = fx.path(QStringLiteral("Paradox.db"));
        ParadoxFixture::write(paradox, paradoxRows(), 1251);
        QFile cut(fx.path(QStringLiteral("cut.db")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(readFile(paradox).first(0x50));
        cut.close();
        QVERIFY(!DirectoryFile::looksLikeParadox(cut.fileName()));
        QVERIFY(!DirectoryFile::looksLikeParadox(fx.path(QStringLiteral("none.db"))));
    }
};

QTEST_GUILESS_MAIN(TestParadox)
#include "tst_paradox.moc"
