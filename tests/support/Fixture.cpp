#include "Fixture.h"

#include "SubscriberRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>

#include <unistd.h>

namespace {

sqlite3 *openFile(const QString &file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK)
        qFatal("cannot open %s: %s", qPrintable(file), sqlite3_errmsg(db));
    return db;
}

} // namespace

Fixture::Fixture()
{
    if (!m_dir.isValid())
        qFatal("no temporary folder");
}

Fixture::~Fixture()
{
    for (const QString &path : std::as_const(m_immutable))
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
}

bool Fixture::protect(const QString &path)
{
    if (geteuid() != 0) {
        const bool folder = QFileInfo(path).isDir();
        return QFile::setPermissions(path, folder ? (QFile::ReadOwner | QFile::ExeOwner)
                                                  : QFile::ReadOwner);
    }
    if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
        return false;
    m_immutable << path;
    return true;
}

QString Fixture::path(const QString &name) const
{
    return m_dir.filePath(name);
}

QString Fixture::create(const QList<FixtureRow> &rows, const QString &name)
{
    const QString file = path(name);
    exec(file, SubscriberRecord::createTableStatement());
    sqlite3 *db = openFile(file);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("INSERT INTO RedEzo (%1) VALUES (?,?,?,?,?,?,?,?)")
                               .arg(SubscriberRecord::columnList())
                               .toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    for (const FixtureRow &row : rows) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QString value = c < row.size() ? row[c] : QString();
            if (value.isNull()) {
                sqlite3_bind_null(stmt, c + 1);
            } else {
                const QByteArray utf8 = value.toUtf8();
                sqlite3_bind_text(stmt, c + 1, utf8.constData(), int(utf8.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        if (sqlite3_step(stmt) != SQLITE_DONE)
            qFatal("%s", sqlite3_errmsg(db));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
}

void Fixture::exec(const QString &file, const QString &sql)
{
    sqlite3 *db = openFile(file);
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), error);
    sqlite3_close(db);
}

QList<FixtureRow> Fixture::rows(const QString &file)
{
    QList<FixtureRow> result;
    sqlite3 *db = openFile(file);
    sqlite3_stmt *stmt = nullptr;
    const QByteArray sql = QStringLiteral("SELECT %1 FROM RedEzo ORDER BY rowid")
                               .arg(SubscriberRecord::columnList())
                               .toUtf8();
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        FixtureRow row;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                row << QString();
            else
                row << QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)));
        }
        result << row;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

QString Fixture::integrity(const QString &file)
{
    sqlite3 *db = openFile(file);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    QString result;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    else
        result = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

FixtureRow Fixture::row(std::initializer_list<const char *> values)
{
    FixtureRow row;
    for (const char *value : values)
        row << (value ? QString::fromUtf8(value) : QString());
    while (row.size() < SubscriberRecord::ColumnCount)
        row << QString();
    return row;
}

WorkingDirectory::WorkingDirectory(const QString &dir) : m_previous(QDir::currentPath())
{
    QDir::setCurrent(dir);
}

WorkingDirectory::~WorkingDirectory()
{
    QDir::setCurrent(m_previous);
}
