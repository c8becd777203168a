#include "csv/CsvImporter.h"

#include "common/DirectoryTarget.h"
#include "core/DataError.h"
#include "csv/CsvError.h"
#include "csv/CsvSource.h"
#include "directory/DirectoryLocation.h"
#include "files/RegularFile.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameState(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino;
}

} // namespace

CsvImporter::Result CsvImporter::run(const QString &csvFile, const DirectoryLocation &directory,
                                     TextDecoder::Encoding encoding, const Progress &progress)
{
    QFile file;
    const int fd = RegularFile::openForReading(csvFile);
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw DataError(QStringLiteral("%1: %2").arg(csvFile, file.errorString()));
    }
    struct stat before = {};
    if (::fstat(fd, &before) != 0)
        throw DataError(QStringLiteral("%1: %2").arg(csvFile, file.errorString()));

    // Read a chunk at a time rather than mapped: a file cut short while it is read must give an
    // error, not a bus error.
    CsvSource source(&file, qint64(before.st_size), encoding); // the header, before the directory
    DirectoryTarget writer(directory, DirectoryTarget::Mode::Any);
    writer.setLineSource(csvFile);
    SubscriberRecord record;
    constexpr qint64 ProgressStep = 4096;
    while (source.next(record)) {
        writer.add(record, source.line());
        if (progress && writer.rowCount() % ProgressStep == 0)
            progress(source.position(), source.size());
    }
    // Rewritten in place while it was read, even to the same size: what was read is no file.
    struct stat after = {};
    if (::fstat(fd, &after) != 0 || !sameState(before, after))
        throw CsvError(CsvError::Kind::Changed, 0,
                       QStringLiteral("файл изменился во время чтения; загрузите его, когда "
                                      "запись в него закончится"));
    writer.commit();
    const Result result{writer.rowCount(), writer.madeDirectory()};
    if (progress)
        progress(source.size(), source.size());
    return result;
}
