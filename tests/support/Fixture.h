#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A row as the tests write and read it: eight values, a null QString for a blank one.
using FixtureRow = QStringList;

// A throw-away directory on the engine the tests run on: a folder holding a directory file, or,
// when KELVO_TEST_ENGINE is "postgresql", a database of its own on the server that the libpq
// environment names (scripts/test runs the tests under pg_virtualenv, which sets it up). A
// directory is named by the text the program takes as its argument: a path or a connection
// string. The same behaviour tests run on both engines through this one fixture.
class Fixture final
{
public:
    Fixture();

    // True when the tests run on the server.
    static bool onServer();

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name = QStringLiteral("Redezo.db")) const;

    // Creates a directory (Redezo.db or name in the folder, or a new database on the server)
    // with the subscriber table and these rows, in order. Returns how the program names it.
    QString create(const QList<FixtureRow> &rows,
                   const QString &name = QStringLiteral("Redezo.db"));
    // The same, made as the data tool makes a directory: through the program's own storage,
    // with the search's indexes and, on the server, the table's change counter.
    QString createAsTool(const QList<FixtureRow> &rows,
                         const QString &name = QStringLiteral("Redezo.db"));
    // On the server: a new database without the table (name tells several apart); on the
    // file engine: the path of name in the folder, with no file there.
    QString createEmpty(const QString &name = QStringLiteral("Redezo.db"));
    // Runs SQL on a directory; fails the test on an error. The SQL is written as the file
    // engine reads it: on the server the table's and the columns' names are quoted as the
    // server needs them, and rowid stands for the identity column.
    static void exec(const QString &directory, const QString &sql);
    // Write-protects a file or folder until the fixture ends: by permissions, or, for root
    // whom permissions do not stop, by the immutable attribute. False when neither works here.
    bool protect(const QString &path);

    // A selection statement written for the file engine (names plain, rowid, "?" markers) in
    // the language of the engine under test.
    static QString engineSql(const QString &sql);
    // The rows of any selection, each value as text (a blank value as a null QString).
    static QList<QStringList> select(const QString &directory, const QString &sql);
    // Every row of the table in natural order.
    static QList<FixtureRow> rows(const QString &directory);
    // Whether the directory is there: the file, or the table in the server's database.
    static bool exists(const QString &directory);
    // A connection string for the server's database of that directory with other settings
    // added (user=…, password=…); the directory's own on the file engine.
    static QString withSettings(const QString &directory, const QString &settings);
    static QString integrity(const QString &file);

    // A row with the given values; missing trailing values are blank.
    static FixtureRow row(std::initializer_list<const char *> values);

    ~Fixture();
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

private:
    QString newDatabase();

    QTemporaryDir m_dir;
    QStringList m_immutable;
    QStringList m_databases;
};

// Makes the folder the working directory for the lifetime of the object.
class WorkingDirectory final
{
public:
    explicit WorkingDirectory(const QString &dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;

private:
    QString m_previous;
};
