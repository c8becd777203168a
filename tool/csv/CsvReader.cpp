/*
 * Cuts a stream of bytes into CSV records with one forward pass over a sliding window. next()
 * drives the work: it skips blank lines, lets readQuoted() or readPlain() append each field to
 * m_buffer and note its place in m_spans, then turns the spans into the views that fields()
 * returns. Bytes are reached through available(), which calls readMore() when the window runs out.
 * Limits set by setLimits() apply to the fields read after the call, so a caller can change them
 * between records.
 */
#include "csv/CsvReader.h"

#include "csv/CsvError.h"

#include <QIODevice>

// With m_atEnd set from the start, available() never calls readMore(), which would use the null
// m_device. The reader keeps a view, so the memory must outlive it.
CsvReader::CsvReader(QByteArrayView data) : m_atEnd(true), m_data(data) {}

CsvReader::CsvReader(QIODevice *device, qint64 expectedSize)
    : m_device(device), m_expectedSize(expectedSize)
{}

void CsvReader::setLimits(std::vector<qsizetype> maxFieldBytes, QString tooManyFields,
                          TooLong tooLong)
{
    m_maxFieldBytes = std::move(maxFieldBytes);
    m_tooManyFields = std::move(tooManyFields);
    m_tooLong = std::move(tooLong);
}

// Slides the window: unread bytes are kept, m_base grows by what was consumed and m_pos returns to
// 0, so position() gives the same result before and after.
void CsvReader::readMore()
{
    // What is not consumed yet moves to the front of the new chunk.
    QByteArray chunk = m_data.sliced(m_pos).toByteArray();
    const qsizetype kept = chunk.size();
    chunk.resize(kept + ChunkSize);
    const qint64 got = m_device->read(chunk.data() + kept, ChunkSize);
    if (got < 0)
        throw CsvError(CsvError::Kind::Changed, 0,
                       QStringLiteral("файл не читается: %1").arg(m_device->errorString()));
    chunk.resize(kept + qsizetype(got));
    m_base += m_pos;
    // The old chunk is freed here, so m_data must be pointed at the new one at once, and views
    // from an earlier peek() are no longer valid.
    m_chunk = std::move(chunk);
    m_data = m_chunk;
    m_pos = 0;
    if (got > 0)
        return;
    // A read of 0 bytes is taken as the end. The total is compared with the expected size at this
    // moment, so a file that shrank or grew fails even if its last record looks whole.
    m_atEnd = true;
    const qint64 read = m_base + m_data.size();
    if (m_expectedSize >= 0 && read != m_expectedSize)
        throw CsvError(CsvError::Kind::Changed, 0,
                       QStringLiteral("файл изменился во время чтения: в нём было %1 байт, а "
                                      "прочитано %2; загрузите его, когда запись в него "
                                      "закончится")
                           .arg(m_expectedSize)
                           .arg(read));
}

// May replace the window, so an index into m_data taken before the call must not be used after it;
// m_pos is adjusted by readMore().
bool CsvReader::available(qsizetype ahead)
{
    while (m_pos + ahead >= m_data.size()) {
        if (m_atEnd)
            return false;
        readMore();
    }
    return true;
}

QByteArrayView CsvReader::peek(qsizetype n)
{
    // The result is ignored because near the end of the data a shorter view is returned.
    available(n - 1);
    return m_data.sliced(m_pos, std::min(n, m_data.size() - m_pos));
}

bool CsvReader::atLineBreak()
{
    return available() && (m_data[m_pos] == '\n' || m_data[m_pos] == '\r');
}

void CsvReader::skipLineBreak()
{
    // available(1) fetches the next chunk when CR is the last byte at hand; otherwise a CRLF split
    // between chunks would count as two lines.
    if (m_data[m_pos] == '\r' && available(1) && m_data[m_pos + 1] == '\n')
        ++m_pos;
    ++m_pos;
    ++m_line;
}

void CsvReader::startField()
{
    // Runs before the field is read, when m_spans holds the finished ones: with 64 limits, the
    // 65th field finds 64 spans and is refused. An empty list means no limit.
    if (!m_maxFieldBytes.empty() && m_spans.size() >= m_maxFieldBytes.size())
        throw CsvError(CsvError::Kind::FieldCount, m_recordLine, m_tooManyFields);
}

void CsvReader::checkLength(qsizetype start)
{
    // The field being read has no span yet, so the number of spans is its index. The length is
    // what m_buffer has gained since start, that is, after unquoting.
    const size_t field = m_spans.size();
    if (field >= m_maxFieldBytes.size() || m_buffer.size() - start <= m_maxFieldBytes[field])
        return;
    throw CsvError(CsvError::Kind::TooLong, m_recordLine,
                   m_tooLong(field, QByteArrayView(m_buffer).sliced(start)));
}

bool CsvReader::next()
{
    while (atLineBreak())
        skipLineBreak();
    if (!available())
        return false;

    m_recordLine = m_line;
    m_buffer.clear();
    m_spans.clear();
    for (;;) {
        startField();
        if (m_data[m_pos] == '"')
            readQuoted();
        else
            readPlain();
        // For "a," at the end of the data no byte follows the comma, so the empty second field is
        // added by hand. For "a," before a line break the loop goes on and readPlain() adds it.
        if (available() && m_data[m_pos] == ',') {
            ++m_pos;
            if (available())
                continue;
            startField(); // a comma at the very end leaves an empty last field
            m_spans.push_back({m_buffer.size(), 0, false});
        }
        break;
    }
    // The field readers stop at a comma, a line break or the end, and commas were handled above,
    // so a byte here belongs to a line break.
    if (available())
        skipLineBreak();

    // Views are made once the record is complete, because appending to m_buffer may move its
    // memory; until then the spans hold offsets.
    m_fields.resize(m_spans.size());
    for (size_t i = 0; i < m_spans.size(); ++i) {
        const Span &s = m_spans[i];
        m_fields[i] = {QByteArrayView(m_buffer.constData() + s.offset, s.size), s.quoted};
    }
    return true;
}

void CsvReader::readQuoted()
{
    const qsizetype start = m_buffer.size();
    ++m_pos; // the opening quote
    for (;;) {
        if (!available())
            throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                           QStringLiteral("кавычка открыта, но не закрыта до конца файла"));
        // Copy the run up to the next quote or line break at once.
        qsizetype end = m_pos;
        while (end < m_data.size() && m_data[end] != '"' && m_data[end] != '\n' &&
               m_data[end] != '\r')
            ++end;
        m_buffer.append(m_data.sliced(m_pos, end - m_pos));
        m_pos = end;
        checkLength(start);
        // The run reached the end of the window, not of the value: go round again so that
        // available() loads more or reports the missing quote.
        if (m_pos >= m_data.size())
            continue;
        const char c = m_data[m_pos];
        if (c == '"') {
            // Looks one byte ahead, across a chunk border if need be, to tell a doubled quote from
            // the closing one: "a""b" gives a"b.
            if (available(1) && m_data[m_pos + 1] == '"') {
                m_buffer.append('"');
                m_pos += 2;
                checkLength(start);
                continue;
            }
            ++m_pos; // the closing quote
            break;
        }
        // A line break inside the value belongs to it, as written.
        if (c == '\r' && available(1) && m_data[m_pos + 1] == '\n') {
            m_buffer.append("\r\n");
            m_pos += 2;
        } else {
            m_buffer.append(c);
            ++m_pos;
        }
        // Keeps later line numbers right, while errors in this record still name m_recordLine,
        // where it began.
        ++m_line;
        checkLength(start);
    }
    m_spans.push_back({start, m_buffer.size() - start, true});
    if (available() && m_data[m_pos] != ',' && !atLineBreak())
        throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                       QStringLiteral("после закрывающей кавычки идёт не запятая и не конец "
                                      "строки"));
}

void CsvReader::readPlain()
{
    const qsizetype start = m_buffer.size();
    while (available()) {
        qsizetype end = m_pos;
        while (end < m_data.size()) {
            const char c = m_data[end];
            if (c == ',' || c == '\n' || c == '\r')
                break;
            // A leading quote sends the field to readQuoted(), so this one comes after other
            // bytes; even a space before the opening quote ends up here.
            if (c == '"')
                throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                               QStringLiteral("кавычка внутри значения, не заключённого в "
                                              "кавычки (значение с кавычками целиком берут в "
                                              "кавычки, а каждую кавычку в нём удваивают)"));
            ++end;
        }
        m_buffer.append(m_data.sliced(m_pos, end - m_pos));
        m_pos = end;
        checkLength(start);
        if (m_pos < m_data.size())
            break; // at the comma or line break
    }
    // An empty field still gets a span of size 0; quoted = false lets the caller tell it from "".
    m_spans.push_back({start, m_buffer.size() - start, false});
}
