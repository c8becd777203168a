#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "files/RegularFile.h"
#include "storage/DirectoryStorage.h"
#include "storage/RangeMerge.h"
#include "storage/RowBlock.h"
#include "storage/StorageSync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(RegularFile::Type)

namespace {

// The first column of each row, a blank row as a null string.
QStringList firstColumn(const RowBlock &rows)
{
    QStringList values;
    for (int r = 0; r < rows.rowCount(); ++r)
        values << rows.text(r, 0);
    return values;
}

} // namespace

// The pieces that both engines read and write through.
class TestStorageParts final : public QObject
{
    Q_OBJECT

private slots:
    // A range read gives the rows of the range in identity order; the rows asked for come back
    // in the order asked, each its own or blank, whatever else the range holds.
    void aRangeReadGivesTheRowsAskedFor_data()
    {
        QTest::addColumn<QList<qint64>>("asked");
        QTest::addColumn<QList<qint64>>("read");
        QTest::addColumn<QStringList>("expected"); // a null string for a blank row
        QTest::addColumn<int>("consumed");         // rows of the read taken before it stops

        const QString blank;
        QTest::newRow("every row there")
            << QList<qint64>{3, 4, 5} << QList<qint64>{3, 4, 5} << QStringList{"3", "4", "5"} << 3;
        QTest::newRow("one deleted meanwhile")
            << QList<qint64>{3, 4, 5} << QList<qint64>{3, 5} << QStringList{"3", blank, "5"} << 2;
        QTest::newRow("the first and the last deleted")
            << QList<qint64>{3, 4, 5} << QList<qint64>{4} << QStringList{blank, "4", blank} << 1;
        QTest::newRow("none left")
            << QList<qint64>{3, 4} << QList<qint64>{} << QStringList{blank, blank} << 0;
        QTest::newRow("rows between the ones asked are skipped")
            << QList<qint64>{2, 6, 9} << QList<qint64>{2, 3, 4, 6, 7, 8, 9}
            << QStringList{"2", "6", "9"} << 7;
        QTest::newRow("a skipped row where one was deleted")
            << QList<qint64>{2, 4, 6} << QList<qint64>{2, 3, 5, 6} << QStringList{"2", blank, "6"}
            << 4;
        QTest::newRow("the read stops at the last row asked")
            << QList<qint64>{1, 2} << QList<qint64>{1, 2, 3, 4} << QStringList{"1", "2"} << 2;
    }

    void aRangeReadGivesTheRowsAskedFor()
    {
        QFETCH(QList<qint64>, asked);
        QFETCH(QList<qint64>, read);
        QFETCH(QStringList, expected);
        QFETCH(int, consumed);

        RowBlock rows(2);
        RangeMerge merge(asked.constData(), int(asked.size()), rows);
        int taken = 0;
        while (merge.wantsMore() && taken < read.size()) {
            const qint64 id = read[taken++];
            if (merge.take(id)) {
                const QByteArray text = QByteArray::number(id);
                const QByteArrayView row[2] = {text, "x"};
                rows.appendRow(row);
            }
        }
        merge.finish();
        QCOMPARE(firstColumn(rows), expected);
        QCOMPARE(taken, consumed);
        for (int r = 0; r < rows.rowCount(); ++r)
            QCOMPARE(rows.isNull(r, 1), expected[r].isNull());
    }

    // Rows are written as UTF-8 views, and a blank value and an empty text must stay apart on
    // the way: from the texts of a record, and from a block of rows read before (whose first
    // empty text has no bytes behind it at all).
    void blankAndEmptyStayApart()
    {
        std::array<QString, SubscriberRecord::ColumnCount> texts;
        texts[0] = QStringLiteral("Ёлкина");
        texts[1] = QStringLiteral("");
        // texts[2] and on are blank
        std::array<QByteArray, SubscriberRecord::ColumnCount> bytes;
        const SubscriberRecord::Utf8Row row = SubscriberRecord::utf8Row(texts, bytes);
        QCOMPARE(row[0].toByteArray(), QStringLiteral("Ёлкина").toUtf8());
        QVERIFY(!row[1].isNull());
        QVERIFY(row[1].isEmpty());
        QVERIFY(row[2].isNull());

        RowBlock block(3);
        // No bytes at all in the block yet.
        const QByteArrayView emptyFirst[3] = {QByteArrayView("", 0), QByteArrayView(),
                                              QByteArrayView("", 0)};
        block.appendRow(emptyFirst);
        QVERIFY(!block.value(0, 0).isNull());
        QVERIFY(block.value(0, 0).isEmpty());
        QVERIFY(block.value(0, 1).isNull());
        QVERIFY(!block.value(0, 2).isNull());
        const QByteArrayView blankFirst[3] = {QByteArrayView(), QByteArrayView("", 0), "b"};
        block.appendRow(blankFirst);
        QVERIFY(block.value(1, 0).isNull());
        QVERIFY(!block.value(1, 1).isNull());
        QVERIFY(block.value(1, 1).isEmpty());
        QCOMPARE(block.value(1, 2).toByteArray(), QByteArray("b"));
        QVERIFY(!block.value(0, 0).isNull());
    }

    // What is at a path, following links, and the two refusals that rest on it: both refuse
    // exactly what is neither missing nor a plain file, each in its own words.
    // The signature of the values a sync wrote is kept in directories' side tables: any way of
    // making it must give the same text as the one they were made with, whatever the values
    // (blank and empty, other scripts, a character outside the BMP, a NUL, lone surrogates).
    void syncSignaturesStayAsStored_data()
    {
        QTest::addColumn<QStringList>("values"); // eight; a null string for a blank one
        QTest::addColumn<QString>("signature");
        QTest::newRow("all blank")
            << QStringList(SubscriberRecord::ColumnCount, QString())
            << QStringLiteral("a2a3c9eab94544f1d11e34bfdec35b512050ca11fd95fb"
                              "a0bb6befc9bfd41b71");
        QTest::newRow("texts of every kind")
            << QStringList{QString(QLatin1String("")),
                           QString(),
                           QStringLiteral("Иванова Мария"),
                           QString::fromUtf8("\xF0\x9F\x98\x80 x"),
                           QString(QChar(0xD800)),
                           QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                           QString(70, QChar(0x416)),
                           QStringLiteral("ivanova@example.org")}
            << QStringLiteral("18557610e5c33b570a8253a7f5a48255965df937f5e93db44a4d1dfd80c245dc");
        QTest::newRow("a low surrogate first, a high one last")
            << QStringList{QString(QChar(0xDC00)) + QLatin1Char('z'),
                           QString(QChar(0xD83D)),
                           QString(QLatin1String("")),
                           QString(QLatin1String("")),
                           QString(QLatin1String("")),
                           QString(QLatin1String("")),
                           QString(QLatin1String("")),
                           QString(QLatin1String(""))}
            << QStringLiteral("f67f66c6092aa104664acdb01730fe2e2455f0f2a437987c738e61544b796fc6");
    }
    void syncSignaturesStayAsStored()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, signature);
        QCOMPARE(values.size(), SubscriberRecord::ColumnCount);
        RowValues row;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row[std::size_t(c)] = values[c];
        QCOMPARE(StorageSync::syncSignature(row), signature);
        // Twice: what one call leaves behind does not change the next.
        QCOMPARE(StorageSync::syncSignature(row), signature);
    }

    void pathsAreClassified_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<RegularFile::Type>("type");
        QTest::addColumn<QString>("checkSays");
        QTest::addColumn<QString>("openSays");

        QTest::newRow("missing") << "missing" << RegularFile::Type::Missing << ""
                                 << "";
        QTest::newRow("a file") << "file" << RegularFile::Type::Regular << ""
                                << "";
        QTest::newRow("a link to a file") << "link" << RegularFile::Type::Regular << ""
                                          << "";
        QTest::newRow("a link to nothing") << "dangling" << RegularFile::Type::Missing << ""
                                           << "";
        QTest::newRow("a folder") << "folder" << RegularFile::Type::Folder
                                  << "— папка, а не файл справочника; укажите обычный файл"
                                  << "— папка, а не файл справочника. Переименуйте";
        QTest::newRow("a link to a folder")
            << "folderlink" << RegularFile::Type::Folder << "— папка, а не файл справочника;"
            << "Переименуйте или уберите эту папку";
        QTest::newRow("a pipe") << "pipe" << RegularFile::Type::Pipe
                                << "— именованный канал, а не файл справочника; укажите"
                                << "— именованный канал, а не обычный файл; справочник может";
        QTest::newRow("a device") << "/dev/null" << RegularFile::Type::Device
                                  << "— устройство, а не файл справочника"
                                  << "— устройство, а не обычный файл";
    }

    void pathsAreClassified()
    {
        QFETCH(QString, name);
        QFETCH(RegularFile::Type, type);
        QFETCH(QString, checkSays);
        QFETCH(QString, openSays);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("file")), dir.filePath("link")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath("folderlink")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath("dangling")));
        QCOMPARE(
            ::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600), 0);

        const QString path = name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);
        QCOMPARE(RegularFile::typeOf(path), type);
        const auto refusal = [&](void (*check)(const QString &)) {
            try {
                check(path);
            } catch (const DataError &error) {
                if (error.kind() != DataError::Kind::NotDirectory)
                    return QStringLiteral("wrong kind: ") + error.message();
                return error.message();
            }
            return QString();
        };
        const QString checked = refusal(&RegularFile::check);
        const QString opened = refusal(&RegularFile::checkToOpen);
        QCOMPARE(checked.isEmpty(), checkSays.isEmpty());
        QCOMPARE(opened.isEmpty(), openSays.isEmpty());
        QVERIFY2(checked.isEmpty() || (checked.contains(checkSays) &&
                                       checked.startsWith(QStringLiteral("«%1»").arg(path))),
                 qPrintable(checked));
        QVERIFY2(opened.contains(openSays), qPrintable(opened));
    }
};

QTEST_GUILESS_MAIN(TestStorageParts)
#include "tst_storageparts.moc"
