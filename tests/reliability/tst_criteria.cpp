#include "FileCheck.h"
#include "Fixture.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/PickLists.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QTest>

namespace {

// Texts that mean something to SQL, to LIKE and GLOB patterns, to parameter markers or to
// escaping; and decoys that a pattern or an unescaped text would wrongly match.
const QStringList &tricky()
{
    static const QStringList values{
        QStringLiteral("O'Brien"),
        QStringLiteral("''"),
        QStringLiteral("\"в кавычках\""),
        QStringLiteral("100%"),
        QStringLiteral("%"),
        QStringLiteral("a_c"),
        QStringLiteral("_"),
        QStringLiteral("a\\c"),
        QStringLiteral("a\\_c"),
        QStringLiteral("\\"),
        QStringLiteral("a;b"),
        QStringLiteral("x'; DROP TABLE RedEzo; --"),
        QStringLiteral("x' OR '1'='1"),
        QStringLiteral("') OR 1=1 --"),
        QStringLiteral("/* нет */"),
        QStringLiteral("a*c"),
        QStringLiteral("[ab]c"),
        QStringLiteral("?"),
        QStringLiteral("?1"),
        QStringLiteral(":fio"),
        QStringLiteral("@fio"),
        QStringLiteral("$fio"),
    };
    return values;
}

const QStringList &decoys()
{
    static const QStringList values{
        QStringLiteral("OBrien"), QStringLiteral("'"),      QStringLiteral("в кавычках"),
        QStringLiteral("100"),    QStringLiteral("1000"),   QStringLiteral("abc"),
        QStringLiteral("a"),      QStringLiteral("ac"),     QStringLiteral("a\\\\c"),
        QStringLiteral("a\\bc"),  QStringLiteral("a;"),     QStringLiteral("x"),
        QStringLiteral("abbc"),   QStringLiteral("bc"),     QStringLiteral("1"),
        QStringLiteral("fio"),    QStringLiteral("Иванов"),
    };
    return values;
}

// Row i holds the same text in every searchable column, so each criterion can be tried.
QList<FixtureRow> rows()
{
    QList<FixtureRow> result;
    const QStringList all = tricky() + decoys();
    for (int i = 0; i < all.size(); ++i) {
        FixtureRow row = Fixture::row({"Киев"});
        for (const SubscriberRecord::Column column : SearchCriteria::columns())
            row[column] = all[i];
        result << row;
    }
    return result;
}

QList<FixtureRow> found(Dataset &data)
{
    QList<FixtureRow> result;
    for (data.first(); !data.eof(); data.next()) {
        FixtureRow row;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            row << (data.isFieldNull(c) ? QString() : data.fieldText(c));
        result << row;
    }
    return result;
}

} // namespace

// A criterion is compared as the literal text it is, whatever characters it holds; it never
// becomes part of the statement, so it can neither widen the match nor change what runs.
class TestCriteria final : public QObject
{
    Q_OBJECT

private slots:
    void criterionIsComparedLiterallyInEveryField_data()
    {
        QTest::addColumn<QString>("text");
        for (const QString &text : tricky())
            QTest::newRow(text.toUtf8().constData()) << text;
    }

    void criterionIsComparedLiterallyInEveryField()
    {
        QFETCH(QString, text);
        Fixture fx;
        const QString file = fx.create(rows());
        WorkingDirectory cwd(fx.dir());
        QueryDataset query;
        DataSource source;

        for (int k = 0; k < SearchCriteria::Count; ++k) {
            SearchCriteria criteria;
            criteria.texts[k] = text;
            const SearchStatement statement = BuildSearchStatement(criteria);
            SearchCriteria same;
            same.texts[k] = QStringLiteral("x");
            QCOMPARE(statement.text, BuildSearchStatement(same).text);
            RunSearch(source, query, statement.text, statement.values);
            QList<FixtureRow> expected;
            for (const FixtureRow &row : rows()) {
                if (row[SearchCriteria::columns()[k]] == text)
                    expected << row;
            }
            QCOMPARE(expected.size(), 1);
            QCOMPARE(found(query), expected);
        }

        // All seven at once, and with one of them a decoy: the row, then nothing.
        SearchCriteria all;
        all.texts.fill(text);
        const SearchStatement statement = BuildSearchStatement(all);
        RunSearch(source, query, statement.text, statement.values);
        QCOMPARE(query.recordCount(), 1);
        all.texts[3] = decoys().last();
        const SearchStatement mixed = BuildSearchStatement(all);
        RunSearch(source, query, mixed.text, mixed.values);
        QCOMPARE(query.recordCount(), 0);

        const QString why = FileCheck::problems(file, rows());
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(Fixture::rows(file).size(), rows().size());
    }

    void pickedValuesFindTheirRows()
    {
        // The search window's way: pick a value from a list, search, and find exactly its row.
        Fixture fx;
        const QString file = fx.create(rows());
        WorkingDirectory cwd(fx.dir());
        TableDataset table;
        QueryDataset query;
        DataSource source;
        ShowAllRecords(source, table);
        const PickLists picks = BuildPickLists(table);
        for (int k = 0; k < SearchCriteria::Count; ++k) {
            for (const QString &text : tricky())
                QVERIFY2(picks.lists[k].toStringList().contains(text), qPrintable(text));
        }
        for (const QString &picked : picks.lists[2].toStringList()) {
            SearchCriteria criteria;
            criteria.texts[2] = picked;
            const SearchStatement statement = BuildSearchStatement(criteria);
            RunSearch(source, query, statement.text, statement.values);
            QCOMPARE(query.recordCount(), 1);
            QCOMPARE(query.fieldText(SubscriberRecord::Fio), picked);
        }
        const QString why = FileCheck::problems(file, rows());
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestCriteria)
#include "tst_criteria.moc"
