/*
 * Streams subscriber records from a CSV file into a directory file through one reused record
 * object. Path checks come first, then the bytes are mapped or read whole, and then the source
 * yields records that the writer takes one by one until the commit.
 */
#include "CsvImporter.h"

#include "CsvSource.h"
#include "DataError.h"
#include "DirectoryWriter.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

CsvImporter::Result CsvImporter::run(const QString &csvFile, const QString &directory,
                                     TextDecoder::Encoding encoding, const Progress &progress)
{
    const QFileInfo info(csvFile);
    if (!info.exists())
        throw DataError(QStringLiteral("Файл «%1» не найден").arg(csvFile));
    if (info.isDir())
        throw DataError(QStringLiteral("«%1» — папка, а не файл").arg(csvFile));
    QFile file(csvFile);
    if (!file.open(QIODevice::ReadOnly))
        throw DataError(QStringLiteral("%1: %2").arg(csvFile, file.errorString()));
    // Mapping spares a copy of a large file; a pipe cannot be mapped and is read instead.
    QByteArray copy;
    // Views either the mapping or the copy; both owners are declared before the source, so they
    // outlive it.
    QByteArrayView data;
    if (file.size() > 0) {
        if (const uchar *mapped = file.map(0, file.size()))
            data = QByteArrayView(mapped, file.size());
    }
    // Still null after a failed mapping or a reported size of zero, as with a pipe.
    if (data.isNull()) {
        copy = file.readAll();
        data = copy;
    }

    CsvSource source(data, encoding); // checks the header before the directory is touched
    DirectoryWriter writer(directory, DirectoryWriter::Target::AnyFile);
    SubscriberRecord record;
    constexpr qint64 ProgressStep = 4096;
    while (source.next(record)) {
        writer.add(record);
        // With 10000 rows this reports at 4096 and 8192, in source positions rather than rows.
        if (progress && writer.rowCount() % ProgressStep == 0)
            progress(source.position(), source.size());
    }
    Result result{writer.rowCount(), writer.madeFile()};
    writer.commit();
    if (progress)
        progress(source.size(), source.size());
    return result;
}
