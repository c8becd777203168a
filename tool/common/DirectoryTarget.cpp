#include "common/DirectoryTarget.h"

#include "core/DataError.h"
#include "directory/StorageFactory.h"
#include "storage/RowBlock.h"

#include <QFileInfo>

namespace {

// place names the directory in quotes of its own: «path», or a server's database and host.
QString noRows(const QString &place)
{
    return QStringLiteral("В справочнике %1 уже есть строки; переносить можно только в пустой "
                          "или новый справочник")
        .arg(place);
}

QString textOf(QByteArrayView value)
{
    if (value.isNull())
        return {};
    // An empty text must stay an empty text, not a blank value.
    return value.isEmpty() ? QStringLiteral("") : QString::fromUtf8(value);
}

} // namespace

DirectoryTarget::DirectoryTarget(const DirectoryLocation &location, Mode mode)
    : m_location(location)
{
    if (location.isServer()) {
        openServer(mode);
        return;
    }
    const QString &path = location.text();
    // A file that holds rows is refused before anything is written; an empty one takes them.
    auto target = DirectoryWriter::Target::AnyFile;
    if (mode == Mode::New)
        target = DirectoryWriter::Target::NewFile;
    else if (mode == Mode::NoRows)
        target = QFileInfo::exists(path) || QFileInfo(path).isSymLink()
                     ? DirectoryWriter::Target::ExistingFile
                     : DirectoryWriter::Target::NewFile;
    m_file = std::make_unique<DirectoryWriter>(path, target);
    if (mode == Mode::NoRows && !m_file->madeFile() && m_file->existingRows() > 0)
        throw DataError(noRows(QStringLiteral("«%1»").arg(path)));
}

void DirectoryTarget::openServer(Mode mode)
{
    m_server = StorageFactory::create(m_location);
    if (mode == Mode::New) {
        m_server->create();
        m_madeTable = true;
    } else {
        try {
            m_server->open(DirectoryStorage::Access::ReadWrite);
        } catch (const DataError &error) {
            const auto kind = error.kind();
            if (kind != DataError::Kind::NotFound && kind != DataError::Kind::NotDirectory)
                throw;
            // No table, or one that is no directory: making the table tells them apart, as
            // the server refuses to make one that is there.
            try {
                m_server->create();
            } catch (const DataError &) {
                throw error;
            }
            m_madeTable = true;
        }
    }
    // Asked inside the load's own transaction, which keeps other writers out from then on:
    // rows that another client adds in between cannot slip past the check.
    if (mode == Mode::NoRows) {
        if (!m_server->beginAppendIfEmpty())
            throw DataError(noRows(QStringLiteral("в ") + m_server->name()));
    } else {
        m_server->beginAppend();
    }
    m_appending = true;
}

DirectoryTarget::~DirectoryTarget()
{
    if (m_appending)
        m_server->rollbackAppend();
}

void DirectoryTarget::append(const RowValues &values)
{
    m_server->appendRow(values);
    ++m_rows;
}

void DirectoryTarget::add(const Utf8Row &values)
{
    if (m_file) {
        m_file->add(values);
        ++m_rows;
        return;
    }
    RowValues texts;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        texts[c] = textOf(values[c]);
    append(texts);
}

void DirectoryTarget::add(const SubscriberRecord &record)
{
    if (m_file) {
        m_file->add(record);
        ++m_rows;
        return;
    }
    append(record.values);
}

void DirectoryTarget::add(const RowBlock &rows)
{
    Utf8Row values;
    for (int r = 0; r < rows.rowCount(); ++r) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QByteArrayView value = rows.utf8(r, c);
            values[c] = rows.isNull(r, c) ? QByteArrayView()
                        : value.isEmpty() ? QByteArrayView("", 0)
                                          : value;
        }
        add(values);
    }
}

void DirectoryTarget::commit()
{
    if (m_file) {
        m_file->commit();
        return;
    }
    m_appending = false;
    m_server->commitAppend();
    m_server->close();
}

bool DirectoryTarget::madeDirectory() const
{
    return m_file ? m_file->madeFile() : m_madeTable;
}
