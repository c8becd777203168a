#include "CsvExporter.h"

#include "CsvWriter.h"
#include "DataError.h"
#include "DirectoryFile.h"
#include "NewFile.h"
#include "RegularFile.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "SubscriberRecord.h"

#include <QFileInfo>

#include <array>

qint64 CsvExporter::run(const QString &directory, const QString &csvFile, const Progress &progress)
{
    if (!QFileInfo::exists(directory))
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(directory),
                        DataError::Kind::NotFound);
    RegularFile::check(directory);
    if (QFileInfo(csvFile).exists() || QFileInfo(csvFile).isSymLink())
        throw DataError(
            QStringLiteral("Файл «%1» уже существует; укажите другое имя").arg(csvFile));
    DirectoryFile::checkReadable(directory);
    SqliteConnection connection;
    connection.open(directory);
    DirectoryFile::checkTable(connection.handle(), directory);

    // One read transaction, so that the count and the rows agree while others write.
    connection.execute(QStringLiteral("BEGIN"));
    const QString table = SubscriberRecord::tableName();
    SqliteStatement count(connection.handle(),
                          QStringLiteral("SELECT count(*) FROM %1").arg(table));
    count.step();
    const qint64 total = count.int64(0);
    SqliteStatement select(connection.handle(), QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                                    .arg(SubscriberRecord::columnList(), table));

    // Written unnamed or under a temporary name and put in place at the end without replacing
    // anything, so that a file that appears at the name meanwhile is never overwritten.
    NewFile file(csvFile);
    file.open();
    CsvWriter writer(file.device());
    std::array<QByteArray, SubscriberRecord::ColumnCount> names;
    std::array<QByteArrayView, SubscriberRecord::ColumnCount> fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        names[c] = SubscriberRecord::name(c).toUtf8();
        fields[c] = names[c];
    }
    writer.writeRecord(fields);

    qint64 rows = 0;
    constexpr qint64 ProgressStep = 16384;
    while (select.step()) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            // The type first: reading a number as text would change what the type says.
            if (select.isNull(c)) {
                fields[c] = QByteArrayView();
                continue;
            }
            const QByteArrayView value = select.utf8(c);
            // The engine hands an empty text as a null pointer too.
            fields[c] = value.isEmpty() ? QByteArrayView("", 0) : value;
        }
        writer.writeRecord(fields);
        ++rows;
        if (progress && rows % ProgressStep == 0)
            progress(rows, total);
    }
    writer.flush();
    file.commit();
    if (progress)
        progress(rows, total);
    return rows;
}
