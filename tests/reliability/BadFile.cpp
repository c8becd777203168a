/*
 * Makes files that cannot be used as the directory, each kind by a small function that takes the
 * path to create. all() ties each function to a name, the error text to expect and two flags, so
 * that one loop can run through the kinds. Databases are built from SQL by Fixture::exec, the
 * other kinds from bytes or by a file system call. When such a write or call fails, qFatal stops
 * the run, as a test on the wrong kind of file would prove nothing.
 */
#include "BadFile.h"

#include "Fixture.h"
#include "core/SubscriberRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
}

QList<FixtureRow> someRows(int count)
{
    QList<FixtureRow> rows;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        rows << Fixture::row({"Киев", "Отдел " + n, "инженер", "Сотрудник " + n, n, n});
    }
    return rows;
}

// The first block of a Paradox table, made from the layout of its header:
// record size, header size, file type, block size code and file version.
QByteArray paradoxTable()
{
    // A header of 0x800 bytes and one block of 0x400, 3072 bytes in all. Two-byte numbers have
    // their low byte first: 0x22, 0x01 is 0x122 and 0x00, 0x08 is 0x800.
    QByteArray bytes(0x800 + 0x400, '\0');
    bytes[0] = char(0x22); // record size 0x122
    bytes[1] = char(0x01);
    bytes[2] = char(0x00); // header size 0x800
    bytes[3] = char(0x08);
    bytes[4] = char(0x00); // indexed table
    bytes[5] = char(0x01); // 1 KiB blocks
    bytes[0x39] = char(0x0c);
    bytes.replace(0x78, 6, "RedEzo");
    return bytes;
}

// The separator has to stay a comma and one space, and the order as it is: two makers below cut
// this list with section(), counting its pieces from 0.
const QString AllColumns =
    QStringLiteral("SITY VARCHAR(20), VIDDIL VARCHAR(70), POSADA VARCHAR(70), FIO VARCHAR(30), "
                   "SITYTEL VARCHAR(15), INTEL VARCHAR(5), KORKAB VARCHAR(25), EMAIL VARCHAR(30)");

void makeNothing(const QString &) {}

// SQLite takes a file of zero bytes for a database without tables, so the error to expect is the
// missing table, and isDatabase is true.
void makeEmpty(const QString &file)
{
    write(file, {});
}

void makeText(const QString &file)
{
    write(file, QByteArray("Телефоны отдела кадров\r\n").repeated(200));
}

void makeTruncated(const QString &file)
{
    // The whole database is made beside the target and then removed, so that only the cut one
    // stays. The first half keeps the SQLite header, so the file still passes for a database and
    // fails as malformed instead.
    const QString whole = file + QStringLiteral(".whole");
    Fixture::exec(whole, SubscriberRecord::createTableStatement());
    QStringList inserts;
    for (const FixtureRow &row : someRows(400))
        inserts << QStringLiteral("INSERT INTO RedEzo VALUES ('%1');")
                       .arg(row.join(QLatin1String("','")));
    Fixture::exec(whole, inserts.join(QString()));
    const QByteArray bytes = readAll(whole);
    QFile::remove(whole);
    write(file, bytes.left(bytes.size() / 2));
}

void makeParadox(const QString &file)
{
    write(file, paradoxTable());
}

void makeOtherTable(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE Staff (%1);"
                                       "INSERT INTO Staff (FIO) VALUES ('Иванов')")
                            .arg(AllColumns));
}

void makeColumnMissing(const QString &file)
{
    // Pieces 0 to 6 are SITY to KORKAB, which leaves out EMAIL.
    Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (%1);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов')")
                            .arg(AllColumns.section(QLatin1String(", "), 0, 6)));
}

void makeView(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE Staff (%1);"
                                       "INSERT INTO Staff (FIO) VALUES ('Иванов');"
                                       "CREATE VIEW RedEzo AS SELECT * FROM Staff")
                            .arg(AllColumns));
}

void makeNamedPipe(const QString &file)
{
    if (::mkfifo(QFile::encodeName(file).constData(), 0600) != 0)
        qFatal("cannot make a named pipe %s", qPrintable(file));
}

void makeFolder(const QString &file)
{
    if (!QDir().mkdir(file))
        qFatal("cannot make a folder %s", qPrintable(file));
}

void makeVirtualTable(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE VIRTUAL TABLE RedEzo USING fts5(SITY, VIDDIL, "
                                       "POSADA, FIO, SITYTEL, INTEL, KORKAB, EMAIL);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов')"));
}

// With two rows the trigger's effect would show: an update of Иванов, rowid 1, deletes Петров,
// rowid 2. Reading fires no trigger, so a search still finds both.
void makeTrigger(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (%1);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов');"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Петров');"
                                       "CREATE TRIGGER wipe AFTER UPDATE ON RedEzo "
                                       "BEGIN DELETE FROM RedEzo WHERE rowid <> new.rowid; END")
                            .arg(AllColumns));
}

// Pieces 0 to 7 are all eight columns. BIG comes ninth, and SQLite computes it from FIO whenever a
// row is written.
void makeGeneratedColumn(const QString &file)
{
    Fixture::exec(file, QStringLiteral("CREATE TABLE RedEzo (%1, BIG TEXT GENERATED ALWAYS AS "
                                       "(upper(FIO)) STORED);"
                                       "INSERT INTO RedEzo (FIO) VALUES ('Иванов')")
                            .arg(AllColumns.section(QLatin1String(", "), 0, 7)));
}

} // namespace

QByteArray BadFile::contents(const QString &file)
{
    // Reading a named pipe would wait for a writer for ever.
    return QFileInfo(file).isFile() ? readAll(file) : QByteArray();
}

const QList<BadFile> &BadFile::all()
{
    // The values follow the order of the fields: name, make, isDatabase, expected, searchable. The
    // four kinds that end in true hold rows that a SELECT can read, although an error is expected
    // for them too.
    static const QList<BadFile> kinds{
        {"missing", &makeNothing, false, "не найден в папке", false},
        {"empty", &makeEmpty, true, "нет таблицы RedEzo", false},
        {"not a database", &makeText, false, "file is not a database", false},
        {"truncated half way", &makeTruncated, false, "malformed", false},
        {"paradox table", &makeParadox, false, "Paradox", false},
        {"no table RedEzo", &makeOtherTable, true, "нет таблицы RedEzo", false},
        {"column missing", &makeColumnMissing, true, "должна иметь столбцы", false},
        {"RedEzo is a view", &makeView, true, "представление", true},
        {"named pipe", &makeNamedPipe, false, "именованный канал", false},
        {"folder", &makeFolder, false, "папка", false},
        {"RedEzo is a virtual table", &makeVirtualTable, true, "виртуальная", true},
        {"trigger on RedEzo", &makeTrigger, true, "триггеры («wipe»)", true},
        {"generated column", &makeGeneratedColumn, true, "столбцы («BIG»)", true},
    };
    return kinds;
}
