#include "postgres/PgStatements.h"

#include "core/SubscriberRecord.h"
#include "postgres/PgSql.h"

using namespace PgSql;

namespace {

QString versionFunction()
{
    return SubscriberRecord::tableName() + QStringLiteral("_count_change");
}

// A text as a string constant that no text can end early: dollar-quoted, with a tag that the
// text does not hold.
QString dollarQuoted(const QString &text)
{
    QString tag = QStringLiteral("$body$");
    for (int n = 1; text.contains(tag); ++n)
        tag = QStringLiteral("$body%1$").arg(n);
    return tag + text + tag;
}

// A text as a string constant, read the same whatever standard_conforming_strings says.
QString literal(const QString &text)
{
    QString inner = text;
    inner.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    inner.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1String("E'") + inner + QLatin1Char('\'');
}

// Values with fewer rows than this have no kept count: their index counts them as fast.
constexpr int KeptFrom = 1000;
// A statement that writes more rows than this has the counts made afresh.
constexpr int RecountFrom = 10000;

} // namespace

namespace PgStatements {

QString createTableStatement(const QString &schema)
{
    QStringList defs;
    defs << QStringLiteral("%1 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(id());
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        defs << QStringLiteral("%1 varchar(%2)").arg(column(c)).arg(SubscriberRecord::width(c));
    return QStringLiteral("CREATE TABLE %1 (%2)")
        .arg(inSchema(schema, SubscriberRecord::tableName()), defs.join(QLatin1String(", ")));
}

QStringList versionStatements(const QString &schema)
{
    // One row that every writing statement updates: the row's lock makes writers to the table
    // wait for one another's commit, which a staff directory's few editors never notice, and a
    // reader sees the new count exactly when it sees the rows that moved it. The function runs
    // with its maker's rights, so that editors need none on the counter, and so its search path
    // is fixed and its names are schema-qualified: nothing of the caller's can stand in for them.
    const QString counter = inSchema(schema, versionTableName());
    const QString function = inSchema(schema, versionFunction());
    const QString body =
        QStringLiteral("BEGIN UPDATE %1 SET version = version + 1; RETURN NULL; END").arg(counter);
    return {
        QStringLiteral("CREATE TABLE %1 (version bigint NOT NULL)").arg(counter),
        QStringLiteral("INSERT INTO %1 (version) VALUES (0)").arg(counter),
        QStringLiteral("CREATE FUNCTION %1() RETURNS pg_catalog.trigger LANGUAGE plpgsql "
                       "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS %2")
            .arg(function, dollarQuoted(body)),
        QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %2 "
                       "FOR EACH STATEMENT EXECUTE FUNCTION %3()")
            .arg(quoted(versionTrigger()), inSchema(schema, SubscriberRecord::tableName()),
                 function),
    };
}

QString countAllStatement(const QString &schema)
{
    // Each value's rows counted afresh from the table as it stands: what the counts are made
    // with, and what a statement that wrote many rows does instead of a seek for each of their
    // values, which costs more from some ten thousand rows on. Run by the tool outside the
    // function too, so its operators and functions are named by their schema.
    const QString table = inSchema(schema, SubscriberRecord::tableName());
    QStringList parts;
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        parts << QStringLiteral("SELECT '%1'::pg_catalog.text, %2::pg_catalog.text, "
                                "pg_catalog.count(*) FROM %3 WHERE %2 IS NOT NULL GROUP BY 2 "
                                "HAVING pg_catalog.count(*) OPERATOR(pg_catalog.>=) %4")
                     .arg(SubscriberRecord::name(c), column(c), table, QString::number(KeptFrom));
    return QStringLiteral("INSERT INTO %1 (\"column\", value, rows) %2")
        .arg(inSchema(schema, countsTableName()), parts.join(QLatin1String(" UNION ALL ")));
}

QStringList keptCountStatements(const QString &schema)
{
    // A value's rows are counted from the rows as they stand (the caller holds writers off)
    // where there are at least KeptFrom of them, which an index counts in a fraction of a
    // millisecond anyway. From then on each writing statement moves the counts of the values
    // it changed, and counts a value that has none yet once it grew, so that every value with
    // that many rows has its count. Writers take turns on the change counter's row first, so
    // each of them sees the others' counts committed. The function runs with its maker's
    // rights, as the counter's does, and names everything by its schema.
    const QString table = inSchema(schema, SubscriberRecord::tableName());
    const QString counts = inSchema(schema, countsTableName());
    const QString function = inSchema(schema, countsFunction());
    auto changes = [](const QString &rows, int sign) {
        QStringList parts;
        for (const SubscriberRecord::Column c : SearchCriteria::columns())
            parts << QStringLiteral("SELECT '%1', %2, %3 FROM %4")
                         .arg(SubscriberRecord::name(c), column(c), QString::number(sign), rows);
        return parts;
    };
    QStringList countNow;
    for (const SubscriberRecord::Column c : SearchCriteria::columns())
        countNow << QStringLiteral("WHEN '%1' THEN (SELECT count(*) FROM %2 AS t WHERE t.%3 = "
                                   "delta.v)")
                        .arg(SubscriberRecord::name(c), table, column(c));
    auto add = [&](const QStringList &parts) {
        return QStringLiteral(
                   "WITH delta (c, v, n) AS (SELECT c, v, sum(d) FROM (%2) AS x (c, v, d) "
                   "WHERE v IS NOT NULL GROUP BY c, v HAVING sum(d) <> 0), "
                   "kept AS (UPDATE %1 AS k SET rows = k.rows + delta.n FROM delta "
                   "WHERE k.\"column\" = delta.c AND k.value = delta.v "
                   "RETURNING k.\"column\", k.value) "
                   "INSERT INTO %1 (\"column\", value, rows) SELECT c, v, rows FROM ("
                   "SELECT delta.c, delta.v, CASE delta.c %3 END FROM delta WHERE delta.n > 0 "
                   "AND NOT EXISTS (SELECT FROM kept WHERE kept.\"column\" = delta.c AND "
                   "kept.value = delta.v)) AS grown (c, v, rows) WHERE rows >= %4 "
                   "ON CONFLICT (\"column\", value) DO NOTHING; ")
            .arg(counts, parts.join(QLatin1String(" UNION ALL ")), countNow.join(QLatin1Char(' ')),
                 QString::number(KeptFrom));
    };
    // A statement that wrote one row, as a post, an insert or a delete by the program does,
    // takes a few seeks per changed value instead: the whole-statement form above costs a
    // write several times what the write itself does.
    auto one = [&](bool before, bool after) {
        QString block;
        for (const SubscriberRecord::Column c : SearchCriteria::columns()) {
            const QString name = SubscriberRecord::name(c);
            const QString was = QStringLiteral("o.") + column(c);
            const QString now = QStringLiteral("r.") + column(c);
            const QString key = QStringLiteral("\"column\" = '%1' AND value = ").arg(name);
            QString step;
            if (before)
                step += QStringLiteral("IF %1 IS NOT NULL THEN UPDATE %2 SET rows = rows - 1 "
                                       "WHERE %3%1; END IF; ")
                            .arg(was, counts, key);
            if (after)
                step +=
                    QStringLiteral(
                        "IF %1 IS NOT NULL THEN UPDATE %2 SET rows = rows + 1 WHERE %3%1; "
                        "IF NOT FOUND THEN SELECT count(*) INTO n FROM %4 WHERE %5 = %1; "
                        "IF n >= %6 THEN INSERT INTO %2 VALUES ('%7', %1, n) "
                        "ON CONFLICT DO NOTHING; END IF; END IF; END IF; ")
                        .arg(now, counts, key, table, column(c), QString::number(KeptFrom), name);
            block += before && after ? QStringLiteral("IF %1 IS DISTINCT FROM %2 THEN %3END IF; ")
                                           .arg(was, now, step)
                                     : step;
        }
        QString read;
        if (before)
            read += QStringLiteral("SELECT * INTO o FROM old_rows; ");
        if (after)
            read += QStringLiteral("SELECT * INTO r FROM new_rows; ");
        return read + block;
    };
    const QString countAll = countAllStatement(schema);
    const QString recount = QStringLiteral("DELETE FROM ") + counts + QStringLiteral("; ") +
                            countAll + QStringLiteral("; ");
    const QString many = QString::number(RecountFrom);
    // Concatenated rather than filled in by arg(): the names may hold a % of their own.
    const QString body =
        QStringLiteral("DECLARE o record; r record; n bigint; BEGIN "
                       "IF TG_OP = 'TRUNCATE' THEN DELETE FROM ") +
        counts +
        QStringLiteral("; RETURN NULL; END IF; "
                       "IF TG_OP = 'DELETE' THEN IF (SELECT count(*) FROM old_rows) = 1 THEN ") +
        one(true, false) + QStringLiteral("ELSE ") + add(changes(QStringLiteral("old_rows"), -1)) +
        QStringLiteral("END IF; ELSE n := (SELECT count(*) FROM new_rows); ") +
        QStringLiteral("IF n > ") + many + QStringLiteral(" THEN ") + recount +
        QStringLiteral("ELSIF TG_OP = 'INSERT' THEN IF n = 1 THEN ") + one(false, true) +
        QStringLiteral("ELSE ") + add(changes(QStringLiteral("new_rows"), 1)) +
        QStringLiteral("END IF; ELSIF n = 1 THEN ") + one(true, true) + QStringLiteral("ELSE ") +
        add(changes(QStringLiteral("old_rows"), -1) + changes(QStringLiteral("new_rows"), 1)) +
        QStringLiteral("END IF; END IF; DELETE FROM ") + counts +
        QStringLiteral(" WHERE rows = 0; RETURN NULL; END");
    const QStringList triggers = countsTriggers();
    const QString fires = QStringLiteral("FOR EACH STATEMENT EXECUTE FUNCTION %1()").arg(function);
    // The function and the triggers replace any left behind by counts dropped by hand, so
    // that dropping the table and making the counts again mends them whatever else is left.
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (\"column\" text NOT NULL, value text NOT NULL, "
                       "rows bigint NOT NULL)")
            .arg(counts),
        // The key made after the rows: one sort instead of a seek for each.
        countAll,
        QStringLiteral("ALTER TABLE %1 ADD PRIMARY KEY (\"column\", value)").arg(counts),
        // What a statement left at nought goes at once, found through this small index.
        QStringLiteral("CREATE INDEX %1 ON %2 (\"column\") WHERE rows OPERATOR(pg_catalog.=) 0")
            .arg(quoted(countsSpentIndex()), counts),
        // A count tells what values there are. Whoever may read a column of the table sees
        // its counts, and nobody sees any while the table has row security: an account kept
        // from some rows would otherwise learn of them here. The policy is kept as parsed, so
        // its operators and functions are named by their schema.
        QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(counts),
        QStringLiteral("CREATE POLICY %1 ON %2 FOR SELECT USING ("
                       "pg_catalog.has_column_privilege(%3::pg_catalog.regclass, \"column\", "
                       "'SELECT') AND NOT (SELECT relrowsecurity FROM pg_catalog.pg_class "
                       "WHERE oid OPERATOR(pg_catalog.=) %3::pg_catalog.regclass::pg_catalog.oid))")
            .arg(quoted(SubscriberRecord::tableName() + QStringLiteral("_counts_readers")), counts,
                 literal(table)),
        QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS pg_catalog.trigger "
                       "LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp "
                       "AS %2")
            .arg(function, dollarQuoted(body)),
        QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function),
    };
    const QStringList events{
        QStringLiteral("INSERT ON %1 REFERENCING NEW TABLE AS new_rows"),
        QStringLiteral("UPDATE ON %1 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows"),
        QStringLiteral("DELETE ON %1 REFERENCING OLD TABLE AS old_rows"),
        QStringLiteral("TRUNCATE ON %1")};
    for (qsizetype i = 0; i < events.size(); ++i) {
        statements
            << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(quoted(triggers[i]), table)
            << QStringLiteral("CREATE TRIGGER %1 AFTER %2 %3")
                   .arg(quoted(triggers[i]), events[i].arg(table), fires);
    }
    return statements;
}

QStringList historyStatements(const QString &schema, bool withTable, bool withCounter)
{
    const QString table = inSchema(schema, SubscriberRecord::tableName());
    const QString history = inSchema(schema, historyTableName());
    const QString function = inSchema(schema, historyFunction());
    auto side = [](const char *prefix, const QString &from) {
        QStringList names;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            names << (from.isEmpty() ? historyColumn(prefix, c)
                                     : from + QLatin1Char('.') + column(c));
        return names.join(QLatin1String(", "));
    };
    const QString who = QStringLiteral("pg_catalog.now(), v, session_user, "
                                       "pg_catalog.current_setting('application_name')");
    const QString into = QStringLiteral("INSERT INTO ") + history +
                         QStringLiteral(" (at, version, account, application, kind, \"row\"");
    // Concatenated rather than filled in by arg(): the names may hold a % of their own.
    const QString body =
        QStringLiteral("DECLARE v bigint; n bigint; BEGIN ") +
        (withCounter ? QStringLiteral("v := (SELECT version FROM ") + inSchema(schema, versionTableName()) +
                           QStringLiteral("); ")
                     : QString()) +
        QStringLiteral("IF TG_OP = 'INSERT' THEN ") + into + QStringLiteral(", ") +
        side("new", {}) + QStringLiteral(") SELECT ") + who + QStringLiteral(", 'insert', r.") +
        id() + QStringLiteral(", ") + side("new", QStringLiteral("r")) +
        QStringLiteral(" FROM new_rows r ORDER BY r.") + id() +
        QStringLiteral("; ELSIF TG_OP = 'DELETE' THEN ") + into + QStringLiteral(", ") +
        side("old", {}) + QStringLiteral(") SELECT ") + who + QStringLiteral(", 'delete', o.") +
        id() + QStringLiteral(", ") + side("old", QStringLiteral("o")) +
        QStringLiteral(" FROM old_rows o ORDER BY o.") + id() +
        QStringLiteral("; ELSIF TG_OP = 'UPDATE' THEN ") + into + QStringLiteral(", ") +
        side("old", {}) + QStringLiteral(", ") + side("new", {}) + QStringLiteral(") SELECT ") +
        who + QStringLiteral(", 'update', r.") + id() + QStringLiteral(", ") +
        side("old", QStringLiteral("o")) + QStringLiteral(", ") +
        side("new", QStringLiteral("r")) +
        QStringLiteral(" FROM old_rows o JOIN new_rows r ON r.") + id() + QStringLiteral(" = o.") +
        id() + QStringLiteral(" WHERE (") + side("old", QStringLiteral("o")) +
        QStringLiteral(") IS DISTINCT FROM (") + side("new", QStringLiteral("r")) +
        QStringLiteral(") ORDER BY r.") + id() + QStringLiteral("; ELSE ") + into +
        QStringLiteral(") VALUES (") + who +
        QStringLiteral(", 'truncate', NULL); END IF; GET DIAGNOSTICS n = ROW_COUNT; "
                       "IF n = 0 THEN ") +
        into + QStringLiteral(") VALUES (") + who +
        QStringLiteral(", 'empty', NULL); END IF; RETURN NULL; END");
    QStringList statements;
    if (withTable) {
        QStringList defs{QStringLiteral("entry bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY"),
                         QStringLiteral("at timestamptz NOT NULL DEFAULT pg_catalog.now()"),
                         QStringLiteral("kind text NOT NULL"), QStringLiteral("\"row\" bigint"),
                         QStringLiteral("version bigint"), QStringLiteral("account text"),
                         QStringLiteral("application text")};
        for (const char *prefix : {"old", "new"})
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                defs << QStringLiteral("%1 varchar(%2)")
                            .arg(historyColumn(prefix, c))
                            .arg(SubscriberRecord::width(c));
        statements << QStringLiteral("CREATE TABLE %1 (%2)")
                          .arg(history, defs.join(QLatin1String(", ")))
                   << QStringLiteral("REVOKE ALL ON TABLE %1 FROM PUBLIC").arg(history)
                   << QStringLiteral("CREATE INDEX %1 ON %2 (version)")
                          .arg(quoted(historyTableName() + QStringLiteral("_version")), history);
    }
    statements << QStringLiteral("CREATE OR REPLACE FUNCTION %1() RETURNS pg_catalog.trigger "
                                 "LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, "
                                 "pg_temp AS %2")
                      .arg(function, dollarQuoted(body))
               << QStringLiteral("REVOKE ALL ON FUNCTION %1() FROM PUBLIC").arg(function);
    const QStringList events{
        QStringLiteral("INSERT ON %1 REFERENCING NEW TABLE AS new_rows"),
        QStringLiteral("UPDATE ON %1 REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows"),
        QStringLiteral("DELETE ON %1 REFERENCING OLD TABLE AS old_rows"),
        QStringLiteral("TRUNCATE ON %1")};
    const QStringList triggers = historyTriggers();
    for (qsizetype i = 0; i < events.size(); ++i)
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(quoted(triggers[i]), table)
                   << QStringLiteral("CREATE TRIGGER %1 AFTER %2 FOR EACH STATEMENT EXECUTE "
                                     "FUNCTION %3()")
                          .arg(quoted(triggers[i]), events[i].arg(table), function);
    return statements;
}

QString searchCountStatement(const std::vector<SearchCondition> &conditions, const QString &schema)
{
    return QStringLiteral("SELECT pg_catalog.count(*) FROM %1 WHERE %2")
        .arg(inSchema(schema, SubscriberRecord::tableName()), searchWhere(conditions));
}

QString searchStatement(const std::vector<SearchCondition> &conditions, const QString &schema)
{
    // The search's indexes hold the identity after the value: the rows from an identity on are
    // one seek away, in order.
    const int from = int(conditions.size()) + 1;
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %1 OPERATOR(pg_catalog.>=) $%4::bigint "
                          "ORDER BY %1 LIMIT $%5::bigint")
        .arg(id(), inSchema(schema, SubscriberRecord::tableName()), searchWhere(conditions),
             QString::number(from), QString::number(from + 1));
}

} // namespace PgStatements
