/*
 * Splits CSV bytes into records, gathering the unescaped fields of a record in one shared buffer.
 * For each field next() calls readQuoted() or readPlain(), which appends the bytes and notes their
 * span; the spans become views once the record is complete. Those views point into the buffer, so
 * they hold only until the following next() call.
 */
#include "CsvReader.h"

#include "CsvError.h"

bool CsvReader::atLineBreak() const
{
    return m_pos < m_data.size() && (m_data[m_pos] == '\n' || m_data[m_pos] == '\r');
}

void CsvReader::skipLineBreak()
{
    // CR LF is one break: the position moves by two, the line count by one.
    if (m_data[m_pos] == '\r' && m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '\n')
        ++m_pos;
    ++m_pos;
    ++m_line;
}

bool CsvReader::next()
{
    // Blank lines yield no record but still count as lines.
    while (atLineBreak())
        skipLineBreak();
    if (m_pos >= m_data.size())
        return false;

    // Errors name the line where the record starts, even if a quoted value runs over several.
    m_recordLine = m_line;
    m_buffer.clear();
    m_spans.clear();
    for (;;) {
        if (m_data[m_pos] == '"')
            readQuoted();
        else
            readPlain();
        if (m_pos < m_data.size() && m_data[m_pos] == ',') {
            ++m_pos;
            // For "a," at the end of the data, looping again would index past the last byte.
            if (m_pos == m_data.size()) // a comma at the very end leaves an empty last field
                m_spans.push_back({m_buffer.size(), 0, false});
            else
                continue;
        }
        break;
    }
    if (m_pos < m_data.size())
        skipLineBreak();

    // Views are made only now, because appending may reallocate the buffer; until then spans hold
    // offsets.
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
        if (m_pos >= m_data.size())
            throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                           QStringLiteral("кавычка открыта, но не закрыта до конца файла"));
        // Copy the run up to the next quote or line break at once.
        qsizetype end = m_pos;
        while (end < m_data.size() && m_data[end] != '"' && m_data[end] != '\n' &&
               m_data[end] != '\r')
            ++end;
        m_buffer.append(m_data.sliced(m_pos, end - m_pos));
        m_pos = end;
        if (m_pos >= m_data.size())
            continue;
        const char c = m_data[m_pos];
        if (c == '"') {
            // A doubled quote stands for one: "a""b" in quotes is stored as a"b, three bytes.
            if (m_pos + 1 < m_data.size() && m_data[m_pos + 1] == '"') {
                m_buffer.append('"');
                m_pos += 2;
                continue;
            }
            ++m_pos; // the closing quote
            break;
        }
        // A line break inside the value belongs to it, as written.
        const qsizetype breakStart = m_pos;
        // Going through skipLineBreak() keeps the line count right for later records.
        skipLineBreak();
        m_buffer.append(m_data.sliced(breakStart, m_pos - breakStart));
    }
    m_spans.push_back({start, m_buffer.size() - start, true});
    if (m_pos < m_data.size() && m_data[m_pos] != ',' && !atLineBreak())
        throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                       QStringLiteral("после закрывающей кавычки идёт не запятая и не конец "
                                      "строки"));
}

void CsvReader::readPlain()
{
    const qsizetype start = m_pos;
    while (m_pos < m_data.size()) {
        const char c = m_data[m_pos];
        if (c == ',' || c == '\n' || c == '\r')
            break;
        if (c == '"')
            throw CsvError(CsvError::Kind::BrokenQuoting, m_recordLine,
                           QStringLiteral("кавычка внутри значения, не заключённого в кавычки "
                                          "(значение с кавычками целиком берут в кавычки, а "
                                          "каждую кавычку в нём удваивают)"));
        ++m_pos;
    }
    // The offset must be taken before the append. In a,,b the middle field gets size 0 and stays
    // unquoted, unlike "".
    m_spans.push_back({m_buffer.size(), m_pos - start, false});
    m_buffer.append(m_data.sliced(start, m_pos - start));
}
