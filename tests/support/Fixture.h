#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A row as the tests write and read it: eight values, a null QString for a blank one.
using FixtureRow = QStringList;

// A throw-away folder holding a directory file that the test fills with SQL.
class Fixture final
{
public:
    Fixture();

    QString dir() const { return m_dir.path(); }
    QString path(const QString &name = QStringLiteral("Redezo.db")) const;

    // Creates Redezo.db (or name) with the subscriber table and these rows, in order.
    QString create(const QList<FixtureRow> &rows,
                   const QString &name = QStringLiteral("Redezo.db"));
    // Runs SQL on a file; fails the test on an error.
    static void exec(const QString &file, const QString &sql);
    // Write-protects a file or folder until the fixture ends: by permissions, or, for root
    // whom permissions do not stop, by the immutable attribute. False when neither works here.
    bool protect(const QString &path);

    // Every row of the table in rowid order.
    static QList<FixtureRow> rows(const QString &file);
    static QString integrity(const QString &file);

    // A row with the given values; missing trailing values are blank.
    static FixtureRow row(std::initializer_list<const char *> values);

    ~Fixture();
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

private:
    QTemporaryDir m_dir;
    QStringList m_immutable;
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
