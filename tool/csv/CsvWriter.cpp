/*
 * Gathers records in memory and passes them to the device in large blocks, with writeRecord
 * calling flush once the buffer has reached 64 KiB. Nothing writes out the remainder at
 * destruction, so the caller has to call flush after the last record.
 */
#include "csv/CsvWriter.h"

#include "core/DataError.h"

#include <QFileDevice>
#include <QIODevice>

namespace {

bool needsQuotes(QByteArrayView field)
{
    // A null view and an empty one have the same size, so only the quotes tell them apart in the
    // output.
    if (field.isEmpty())
        return !field.isNull();
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    }
    return false;
}

} // namespace

void CsvWriter::writeRecord(std::span<const QByteArrayView> fields)
{
    bool first = true;
    for (const QByteArrayView field : fields) {
        if (!first)
            m_buffer.append(',');
        first = false;
        if (!needsQuotes(field)) {
            m_buffer.append(field);
            continue;
        }
        m_buffer.append('"');
        qsizetype start = 0;
        for (qsizetype i = 0; i < field.size(); ++i) {
            // The run up to and including the quote is copied, then one more quote: a"b goes out
            // as "a""b".
            if (field[i] == '"') {
                m_buffer.append(field.sliced(start, i + 1 - start));
                m_buffer.append('"');
                start = i + 1;
            }
        }
        m_buffer.append(field.sliced(start));
        m_buffer.append('"');
    }
    m_buffer.append("\r\n");
    if (m_buffer.size() >= FlushSize)
        flush();
}

void CsvWriter::flush()
{
    if (m_buffer.isEmpty())
        return;
    if (m_device->write(m_buffer) != m_buffer.size()) {
        const auto *file = qobject_cast<const QFileDevice *>(m_device);
        throw DataError(file ? QStringLiteral("Не удалось записать файл «%1»: %2")
                                   .arg(file->fileName(), file->errorString())
                             : m_device->errorString());
    }
    m_buffer.resize(0); // keeps the capacity for the next records
}
