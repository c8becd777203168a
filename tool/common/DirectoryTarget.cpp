#include "common/DirectoryTarget.h"

#include "core/DataError.h"
#include "directory/DirectoryOpening.h"
#include "directory/StorageFactory.h"
#include "files/WriteFailure.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

namespace {

// place names the directory in quotes of its own: «path», or a server's database and host.
QString noRows(const QString &place)
{
    return QStringLiteral("В справочнике %1 уже есть строки; переносить можно только в пустой "
                          "или новый справочник")
        .arg(place);
}

} // namespace

template <typename Work> auto DirectoryTarget::writing(const Work &work) const
{
    // The engine's text names neither the directory nor, for a new file, its own name.
    try {
        return work();
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(m_location.inSentence(), error);
    }
}

DirectoryTarget::DirectoryTarget(const DirectoryLocation &location, Mode mode)
    : m_location(location), m_storage(StorageFactory::create(location))
{
    writing([&] { make(mode); });
    // Asked inside the load's own transaction, which keeps other writers out from then on:
    // rows that another client adds in between cannot slip past the check. A directory that
    // holds rows is refused before anything is written; an empty one takes them.
    if (mode == Mode::NoRows) {
        if (!writing([&] { return m_storage->bulkLoad().beginAppendIfEmpty(); }))
            throw DataError(noRows(m_location.inSentence()));
    } else {
        writing([&] { m_storage->bulkLoad().beginAppend(); });
    }
    m_appending = true;
}

void DirectoryTarget::make(Mode mode)
{
    if (mode == Mode::New) {
        m_storage->bulkLoad().create(StorageBulkLoad::IfMadeMeanwhile::Refuse);
        m_made = true;
        return;
    }
    // Rows may go into a directory that another run makes meanwhile as they would have into
    // one already there, but not where only an empty or new one may take them.
    const auto meanwhile = mode == Mode::Any ? StorageBulkLoad::IfMadeMeanwhile::AddToIt
                                             : StorageBulkLoad::IfMadeMeanwhile::Refuse;
    m_made = DirectoryOpening::openToAppend(*m_storage, m_location, meanwhile,
                                            DirectoryOpening::IfMissing::Make) ==
             DirectoryOpening::Outcome::Made;
}

DirectoryTarget::~DirectoryTarget()
{
    if (m_appending)
        m_storage->bulkLoad().rollbackAppend();
}

void DirectoryTarget::add(const Utf8Row &values)
{
    try {
        m_storage->bulkLoad().appendRow(values);
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(m_location.inSentence(), error,
                                        QStringLiteral("строка %1").arg(m_rows + 1));
    }
    ++m_rows;
}

void DirectoryTarget::add(const SubscriberRecord &record, qint64 line)
{
    try {
        m_storage->bulkLoad().appendRow(record.values);
    } catch (const DataError &error) {
        throw WriteFailure::ofDirectory(
            m_location.inSentence(), error,
            line > 0 ? QStringLiteral("«%1», строка %2").arg(m_lineSource, QString::number(line))
                     : QStringLiteral("строка %1").arg(m_rows + 1));
    }
    ++m_rows;
}

void DirectoryTarget::add(const RowBlock &rows)
{
    Utf8Row values;
    for (int r = 0; r < rows.rowCount(); ++r) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            values[c] = rows.value(r, c);
        add(values);
    }
}

void DirectoryTarget::commit()
{
    m_appending = false;
    writing([&] { m_storage->bulkLoad().commitAppend(); });
    if (m_storage->bulkLoad().addedToOneMadeMeanwhile())
        m_made = false;
    m_storage->session().close();
}
