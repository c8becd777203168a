/*
 * Copies the records of a Paradox table one by one into a new directory and commits once at the
 * end. ParadoxTable supplies each decoded record, and DirectoryTarget takes it.
 */
#include "paradox/ParadoxImporter.h"

#include "common/DirectoryTarget.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"
#include "paradox/ParadoxTable.h"

#include <QFileInfo>

ParadoxImporter::Result ParadoxImporter::run(const QString &paradoxFile,
                                             const DirectoryLocation &directory,
                                             std::optional<TextDecoder::Encoding> encoding,
                                             const Progress &progress)
{
    if (QFileInfo::exists(paradoxFile) &&
        DirectoryLocation::file(paradoxFile).sameDirectoryAs(directory))
        throw DataError(QStringLiteral("Новый справочник нельзя записать на место таблицы Paradox "
                                       "«%1»: укажите другой файл ключом --into")
                            .arg(paradoxFile));
    // Opened before the target, so that a table that is refused fails before the writer exists.
    ParadoxTable table(paradoxFile, encoding);
    DirectoryTarget writer(directory, DirectoryTarget::Mode::New);
    // One record serves the whole loop; read() overwrites each of its values, blanks included.
    SubscriberRecord record;
    const int count = table.recordCount();
    constexpr int ProgressStep = 4096;
    for (int i = 0; i < count; ++i) {
        table.read(i, record);
        writer.add(record);
        // With 10000 records this reports 4096 and 8192; the call after the commit reports 10000.
        if (progress && (i + 1) % ProgressStep == 0)
            progress(i + 1, count);
    }
    writer.commit();
    if (progress)
        progress(count, count);
    return {count, table.codePage(), table.encoding(), table.ignoredFields()};
}
