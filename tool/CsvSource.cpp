/*
 * Turns the bytes of a CSV file into directory records. The constructor first settles whether the
 * named encoding can be right, then reads the header, which fixes the record column that each
 * field position fills. After that next() applies this mapping to record after record. The reader
 * supplies raw field bytes and line numbers, the decoder makes text of them, and whatever is found
 * wrong here leaves as a CsvError.
 */
#include "CsvSource.h"

#include "CsvError.h"

#include <QStringList>

#include <algorithm>

namespace {

const QByteArrayView Utf8Bom("\xEF\xBB\xBF");

// The mark must go before the reader starts, or its three bytes would open the first column's
// name. The result is a view into the same data.
QByteArrayView withoutBom(QByteArrayView data, TextDecoder::Encoding encoding)
{
    if (encoding == TextDecoder::Encoding::Utf8 && data.startsWith(Utf8Bom))
        return data.sliced(Utf8Bom.size());
    return data;
}

// True when the bytes hold non-ASCII text that is valid UTF-8. Cyrillic text in a single-byte
// code page practically never is, so such a file was mislabelled by --encoding.
bool looksLikeUtf8(QByteArrayView data)
{
    // Stays false for plain ASCII, which reads the same in the single-byte code pages, so such a
    // file passes under any of them.
    bool multiByte = false;
    for (qsizetype i = 0; i < data.size();) {
        const auto lead = quint8(data[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the sequence length: 0xD0, the start of many Cyrillic letters, lies
        // in C2..DF and means 2 bytes. Continuation bytes, C0, C1 and F5 upwards cannot start a
        // character and give 0.
        const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        // The size test also keeps the loop below inside the data when the last character is cut
        // off.
        if (length == 0 || i + length > data.size())
            return false;
        for (int k = 1; k < length; ++k) {
            // Continuation bytes look like 10xxxxxx: 0x9F & 0xC0 is 0x80 and passes, 0x41 & 0xC0
            // is 0x40 and fails.
            if ((quint8(data[i + k]) & 0xC0) != 0x80)
                return false;
        }
        multiByte = true;
        i += length;
    }
    return multiByte;
}

} // namespace

// Both encoding checks come before the header is read, so a mislabelled file gets advice about the
// option instead of a complaint about an unknown column.
CsvSource::CsvSource(QByteArrayView data, TextDecoder::Encoding encoding)
    : m_reader(withoutBom(data, encoding)), m_decoder(encoding), m_size(data.size())
{
    if (encoding != TextDecoder::Encoding::Utf8 && data.startsWith(Utf8Bom))
        throw CsvError(CsvError::Kind::Encoding, 1,
                       QStringLiteral("файл начинается меткой UTF-8, а указана кодировка %1; "
                                      "уберите ключ --encoding")
                           .arg(TextDecoder::name(encoding)));
    if (encoding != TextDecoder::Encoding::Utf8 && looksLikeUtf8(data))
        throw CsvError(CsvError::Kind::Encoding, 0,
                       QStringLiteral("файл в кодировке UTF-8, а указана кодировка %1; уберите "
                                      "ключ --encoding")
                           .arg(TextDecoder::name(encoding)));
    readHeader();
}

// Column is an index into the record, or -1 while the header is read and no column is known yet.
QString CsvSource::decode(QByteArrayView bytes, int column)
{
    QString text;
    if (m_decoder.decode(bytes, text))
        return text;
    const QString where = column < 0
                              ? QStringLiteral("заголовок")
                              : QStringLiteral("столбец %1").arg(SubscriberRecord::name(column));
    QString hint;
    if (m_decoder.encoding() == TextDecoder::Encoding::Utf8)
        hint = QStringLiteral("; если файл в кодировке Windows-1251, укажите --encoding cp1251");
    throw CsvError(CsvError::Kind::Encoding, line(),
                   QStringLiteral("%1: недопустимые байты для кодировки %2%3")
                       .arg(where, TextDecoder::name(m_decoder.encoding()), hint));
}

// Fills m_columns so that entry i is the record column of field i: if the header names columns 3
// and 0, field 0 goes to values[3] and field 1 to values[0].
void CsvSource::readHeader()
{
    if (!m_reader.next())
        throw CsvError(CsvError::Kind::Empty, 0,
                       QStringLiteral("файл пуст: нет строки заголовка с именами столбцов"));
    const auto &fields = m_reader.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString name = decode(fields[i].bytes, -1).trimmed();
        const int column = SubscriberRecord::indexOf(name);
        if (column < 0) {
            const QString what = name.isEmpty()
                                     ? QStringLiteral("столбец %1 без имени").arg(i + 1)
                                     : QStringLiteral("неизвестный столбец «%1»").arg(name);
            throw CsvError(CsvError::Kind::Header, line(),
                           QStringLiteral("в заголовке %1; столбцы справочника: %2")
                               .arg(what, SubscriberRecord::columnList()));
        }
        // In next() a second field for the same column would overwrite the first. Indexes are
        // compared, so spellings that lead to one column clash too.
        if (std::find(m_columns.begin(), m_columns.end(), column) != m_columns.end())
            throw CsvError(CsvError::Kind::Header, line(),
                           QStringLiteral("в заголовке дважды столбец %1")
                               .arg(SubscriberRecord::name(column)));
        m_columns.push_back(column);
    }
}

bool CsvSource::next(SubscriberRecord &record)
{
    if (!m_reader.next())
        return false;
    const auto &fields = m_reader.fields();
    // m_columns is indexed by field position below, so the counts must agree first.
    if (fields.size() != m_columns.size())
        throw CsvError(CsvError::Kind::FieldCount, line(),
                       QStringLiteral("полей %1, а в заголовке столбцов %2")
                           .arg(fields.size())
                           .arg(m_columns.size()));
    // Clears what an earlier record left, so that columns absent from the header come out null.
    record.values = {};
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = m_columns[i];
        const CsvReader::Field &field = fields[i];
        QString &value = record.values[size_t(column)];
        if (field.bytes.isEmpty()) {
            // A blank stays null; "" is an empty text.
            value = field.quoted ? QStringLiteral("") : QString();
            continue;
        }
        value = decode(field.bytes, column);
        const int width = SubscriberRecord::width(column);
        // Measured after decoding, in UTF-16 units: a Cyrillic letter counts as one although it
        // takes two bytes in UTF-8.
        if (value.size() > width)
            throw CsvError(CsvError::Kind::TooLong, line(),
                           QStringLiteral("в столбце %1 значение длиной %2 символов, а в столбце "
                                          "помещается %3: «%4»")
                               .arg(SubscriberRecord::name(column))
                               .arg(value.size())
                               .arg(width)
                               .arg(value));
    }
    return true;
}
