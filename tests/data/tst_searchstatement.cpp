/*
 * Checks the text and the values built from the seven search texts. Each filled text adds one
 * "(COLUMN = ?)" condition, joined by " and " in search window order, and its value goes into a
 * separate list in the same order. The whole statement is compared, so spacing and brackets count
 * too.
 */
#include "core/SearchStatement.h"

#include <QTest>

class TestSearchStatement final : public QObject
{
    Q_OBJECT

private slots:
    void builds_data()
    {
        QTest::addColumn<QStringList>("criteria"); // seven texts, search window order
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("values");
        const QString head = QStringLiteral("SELECT * FROM RedEzo WHERE ");
        const QString n; // not filled
        QTest::newRow("room only")
            << QStringList{n, n, n, n, n, n, "215"} << head + "(KORKAB = ?)" << QStringList{"215"};
        // Positions 0 and 3 are filled, so the conditions are VIDDIL and EMAIL, with no trace of
        // the blanks between them.
        QTest::newRow("department and e-mail")
            << QStringList{"Бухгалтерия", n, n, "a@b.ua", n, n, n}
            << head + "(VIDDIL = ?) and (EMAIL = ?)" << QStringList{"Бухгалтерия", "a@b.ua"};
        QTest::newRow("all seven")
            << QStringList{"1", "2", "3", "4", "5", "6", "7"}
            << head + "(VIDDIL = ?) and (POSADA = ?) and (FIO = ?) and (EMAIL = ?) and "
                      "(SITYTEL = ?) and (INTEL = ?) and (KORKAB = ?)"
            << QStringList{"1", "2", "3", "4", "5", "6", "7"};
        // With nothing filled the statement ends right after "WHERE ", with no condition and no
        // values.
        QTest::newRow("none") << QStringList{n, n, n, n, n, n, n} << head << QStringList{};
        QTest::newRow("empty texts are not filled")
            << QStringList{"", "", "x", "", "", "", ""} << head + "(FIO = ?)" << QStringList{"x"};
        // Texts are not trimmed: a space is searched for as it is.
        QTest::newRow("a single space is filled")
            << QStringList{n, " ", n, n, n, n, n} << head + "(POSADA = ?)" << QStringList{" "};
        QTest::newRow("quotes stay out of the text")
            << QStringList{"O'Brien \"x\" 100%; DROP TABLE RedEzo; --", n, n, n, n, n, n}
            << head + "(VIDDIL = ?)" << QStringList{"O'Brien \"x\" 100%; DROP TABLE RedEzo; --"};
    }

    void builds()
    {
        QFETCH(QStringList, criteria);
        QFETCH(QString, statement);
        QFETCH(QStringList, values);
        SearchCriteria input;
        // Each row must list all seven texts, as the loop reads criteria by position up to Count.
        for (int i = 0; i < SearchCriteria::Count; ++i)
            input.texts[i] = criteria[i];
        const SearchStatement built = BuildSearchStatement(input);
        QCOMPARE(built.text, statement);
        QCOMPARE(built.values, values);
    }
};

QTEST_GUILESS_MAIN(TestSearchStatement)
#include "tst_searchstatement.moc"
