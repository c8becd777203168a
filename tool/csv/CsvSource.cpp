/*
 * Turns CSV records into subscriber records, checking encoding, header and widths on the way. Both
 * constructors end in start(), which examines the first bytes, reads the header into m_columns and
 * then sets the reader's limits from those columns. Each next() takes one record from m_reader,
 * decodes its fields with m_decoder and stores them by the column numbers in m_columns. Some
 * faults show only at the end of the data, so a caller should keep nothing for good until next()
 * has returned false.
 */
#include "csv/CsvSource.h"

#include "core/PrintableText.h"
#include "csv/CsvError.h"

#include <QStringList>

#include <algorithm>

namespace {

const QByteArrayView Utf8Bom("\xEF\xBB\xBF");

// Enough for any column name with spaces around it, and more columns than a header can name.
constexpr qsizetype MaxHeaderFieldBytes = 256;
constexpr size_t MaxHeaderFields = 64;

// Length of the valid UTF-8 sequence at data[i], or 0.
int utf8Sequence(QByteArrayView data, qsizetype i)
{
    // C0 and C1 would begin overlong forms and leads above F4 would pass U+10FFFF, so they give 0,
    // as does a stray continuation byte.
    const auto lead = quint8(data[i]);
    const int length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
    // A sequence cut off by the end of the data counts as invalid, which also keeps the loop below
    // in range.
    if (length == 0 || i + length > data.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        // Continuation bytes have the form 10xxxxxx, so the top two bits are compared.
        if ((quint8(data[i + k]) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// A UTF-16 file starts with its byte order mark, or has every other byte zero in its
// header of ASCII names.
const char *utf16Kind(QByteArrayView head)
{
    if (head.startsWith("\xFF\xFE"))
        return "UTF-16LE";
    if (head.startsWith("\xFE\xFF"))
        return "UTF-16BE";
    // Without a mark, fewer than two pairs of bytes are too little to judge by.
    if (head.size() < 4)
        return nullptr;
    const qsizetype pairs = head.size() / 2;
    bool little = true;
    bool big = true;
    // Every pair must agree: F, 0, I, 0 leaves little true and big false, while a single pair of
    // two letters, as in UTF-8 or a code page, clears both. An odd last byte is ignored.
    for (qsizetype p = 0; p < pairs; ++p) {
        const char even = head[2 * p];
        const char odd = head[2 * p + 1];
        little = little && even != '\0' && odd == '\0';
        big = big && even == '\0' && odd != '\0';
    }
    return little ? "UTF-16LE" : big ? "UTF-16BE" : nullptr;
}

} // namespace

// The data is not copied, so it must outlive this object.
CsvSource::CsvSource(QByteArrayView data, TextDecoder::Encoding encoding)
    : m_reader(data), m_decoder(encoding), m_size(data.size())
{
    start();
}

// The size is both the total for progress and the length the reader insists on at the end of the
// device, which must stay open while records are read.
CsvSource::CsvSource(QIODevice *device, qint64 size, TextDecoder::Encoding encoding)
    : m_reader(device, size), m_decoder(encoding), m_size(size)
{
    start();
}

void CsvSource::start()
{
    // Sixteen bytes hold any of the marks, or eight pairs for the zero test; peek() leaves them in
    // place for the header.
    const QByteArrayView head = m_reader.peek(16);
    // Tested before any record is read, since the reader splits on single bytes and would cut
    // two-byte characters apart.
    if (const char *utf16 = utf16Kind(head))
        throw CsvError(CsvError::Kind::Encoding, 0,
                       QStringLiteral("файл в кодировке %1; сохраните его в кодировке UTF-8 и "
                                      "загрузите снова")
                           .arg(QLatin1String(utf16)));
    const TextDecoder::Encoding encoding = m_decoder.encoding();
    if (head.startsWith(Utf8Bom)) {
        if (encoding != TextDecoder::Encoding::Utf8)
            throw CsvError(CsvError::Kind::Encoding, 1,
                           QStringLiteral("файл начинается меткой UTF-8, а указана кодировка %1; "
                                          "уберите ключ --encoding")
                               .arg(TextDecoder::name(encoding)));
        // Left in place, the mark would become part of the first column's name and the name would
        // not be recognised.
        m_reader.skip(Utf8Bom.size());
    }
    // These limits serve the header alone, whose columns are not known yet; they keep a file that
    // is no CSV from being read whole as one field. The function captures this, so the object must
    // stay at its address while the reader is in use.
    m_reader.setLimits(std::vector<qsizetype>(MaxHeaderFields, MaxHeaderFieldBytes),
                       QStringLiteral("в заголовке больше %1 столбцов; столбцы справочника: %2")
                           .arg(MaxHeaderFields)
                           .arg(SubscriberRecord::columnList()),
                       [this](size_t field, QByteArrayView start) {
                           return QStringLiteral("в заголовке столбец %1 с именем длиннее %2 "
                                                 "байт: «%3»")
                               .arg(field + 1)
                               .arg(MaxHeaderFieldBytes)
                               .arg(m_decoder.excerpt(start));
                       });
    readHeader();

    // From now on a field is refused as soon as it has more bytes than its column's width in
    // characters can take: one byte each in a code page, at most three in UTF-8.
    const qsizetype bytesPerCharacter = encoding == TextDecoder::Encoding::Utf8 ? 3 : 1;
    std::vector<qsizetype> maxBytes;
    for (const int column : m_columns)
        maxBytes.push_back(SubscriberRecord::width(column) * bytesPerCharacter);
    // One limit per header column also makes the reader refuse surplus fields, which leaves
    // records with too few for next() to find. This must follow readHeader(), which fills
    // m_columns.
    m_reader.setLimits(
        std::move(maxBytes),
        QStringLiteral("полей больше, чем столбцов в заголовке (%1)").arg(m_columns.size()),
        [this](size_t field, QByteArrayView start) {
            const int column = m_columns[field];
            return QStringLiteral("в столбце %1 значение длиннее, чем помещается "
                                  "в столбце (%2 символов): «%3»")
                .arg(SubscriberRecord::name(column))
                .arg(SubscriberRecord::width(column))
                .arg(m_decoder.excerpt(start));
        });
}

// Gathers evidence over the whole file that text declared as a code page is really UTF-8. One
// invalid sequence clears m_allUtf8 for good, and later calls then do nothing.
void CsvSource::probeUtf8(QByteArrayView bytes)
{
    for (qsizetype i = 0; m_allUtf8 && i < bytes.size();) {
        if (quint8(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int length = utf8Sequence(bytes, i);
        if (length == 0)
            m_allUtf8 = false;
        // Set even after a failed sequence, which does no harm: next() needs both flags, and the
        // cleared m_allUtf8 also ends the loop.
        m_multiByte = true;
        i += length;
    }
}

// A negative column stands for the header and affects just the wording of the error. On failure
// text is undefined, so the message is built without it.
QString CsvSource::decode(QByteArrayView bytes, int column)
{
    QString text;
    if (m_decoder.decode(bytes, text))
        return text;
    const QString where = column < 0
                              ? QStringLiteral("заголовок")
                              : QStringLiteral("столбец %1").arg(SubscriberRecord::name(column));
    QString hint;
    // The hint is given for UTF-8 alone, because with a code page the user has already chosen an
    // encoding.
    if (m_decoder.encoding() == TextDecoder::Encoding::Utf8)
        hint = QStringLiteral("; если файл в кодировке Windows-1251, укажите --encoding cp1251");
    throw CsvError(CsvError::Kind::Encoding, line(),
                   QStringLiteral("%1: недопустимые байты для кодировки %2%3")
                       .arg(where, TextDecoder::name(m_decoder.encoding()), hint));
}

// Maps each field position to a column number, so a file may give its columns in any order and
// leave some out; next() and the length limits depend on this map.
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
            const QString what =
                name.isEmpty()
                    ? QStringLiteral("столбец %1 без имени").arg(i + 1)
                    : QStringLiteral("неизвестный столбец «%1»").arg(PrintableText::excerpt(name));
            throw CsvError(CsvError::Kind::Header, line(),
                           QStringLiteral("в заголовке %1; столбцы справочника: %2")
                               .arg(what, SubscriberRecord::columnList()));
        }
        // A repeated column would let the later field silently overwrite the earlier one in
        // next().
        if (std::find(m_columns.begin(), m_columns.end(), column) != m_columns.end())
            throw CsvError(CsvError::Kind::Header, line(),
                           QStringLiteral("в заголовке дважды столбец %1")
                               .arg(SubscriberRecord::name(column)));
        m_columns.push_back(column);
    }
}

// Two CSV files joined into one (with cat, say) bring a second header line, often with its
// own byte order mark: refused rather than added as a subscriber called "FIO".
void CsvSource::checkNotAHeader()
{
    const auto &fields = m_reader.fields();
    const QString joined = QStringLiteral("; похоже, в один файл соединены два файла CSV, а строка "
                                          "заголовка должна быть одна, первой");
    // Checked before the field count, so that a second file with different columns is still
    // reported as a joined file.
    if (!fields.empty() && fields.front().bytes.startsWith(Utf8Bom))
        throw CsvError(CsvError::Kind::Header, line(),
                       QStringLiteral("строка начинается меткой порядка байтов (BOM), как начало "
                                      "файла") +
                           joined);
    if (fields.size() != m_columns.size())
        return;
    // One field that differs from its column's name makes this an ordinary row. A header is
    // recognised when all names match in the same order, whatever their letter case or surrounding
    // spaces.
    for (size_t i = 0; i < fields.size(); ++i) {
        const QByteArray name = SubscriberRecord::name(m_columns[i]).toLatin1();
        if (fields[i].bytes.trimmed().compare(name, Qt::CaseInsensitive) != 0)
            return;
    }
    throw CsvError(CsvError::Kind::Header, line(),
                   QStringLiteral("строка повторяет строку заголовка") + joined);
}

// Fills record with the next row, or returns false at the end of the data; after an exception
// record may be partly filled.
bool CsvSource::next(SubscriberRecord &record)
{
    if (!m_reader.next()) {
        // Known only once all values were seen: each was valid UTF-8 and at least one had a
        // multi-byte character, such as the bytes D0 9F. A file with nothing but ASCII values
        // passes, since it reads the same either way.
        if (m_decoder.encoding() != TextDecoder::Encoding::Utf8 && m_allUtf8 && m_multiByte)
            throw CsvError(CsvError::Kind::Encoding, 0,
                           QStringLiteral("файл в кодировке UTF-8, а указана кодировка %1; "
                                          "уберите ключ --encoding")
                               .arg(TextDecoder::name(m_decoder.encoding())));
        return false;
    }
    checkNotAHeader();
    const auto &fields = m_reader.fields();
    if (fields.size() != m_columns.size())
        throw CsvError(CsvError::Kind::FieldCount, line(),
                       QStringLiteral("полей %1, а в заголовке столбцов %2")
                           .arg(fields.size())
                           .arg(m_columns.size()));
    // The caller may pass the same record again, as CsvImporter does; without this, columns
    // missing from the header would keep the previous row's values.
    record.values = {};
    // Stops the extra scan once a value has proved not to be UTF-8, and skips it when UTF-8 was
    // declared, where decode() checks the bytes itself.
    const bool probing = m_decoder.encoding() != TextDecoder::Encoding::Utf8 && m_allUtf8;
    for (size_t i = 0; i < fields.size(); ++i) {
        const int column = m_columns[i];
        const CsvReader::Field &field = fields[i];
        QString &value = record.values[size_t(column)];
        if (field.bytes.isEmpty()) {
            // A blank stays null; "" is an empty text.
            value = field.quoted ? QStringLiteral("") : QString();
            continue;
        }
        if (probing)
            probeUtf8(field.bytes);
        value = decode(field.bytes, column);
        const int width = SubscriberRecord::width(column);
        // The exact check, in decoded UTF-16 units; the reader's byte limit was an upper bound
        // that stops huge fields early.
        if (value.size() > width)
            throw CsvError(CsvError::Kind::TooLong, line(),
                           QStringLiteral("в столбце %1 значение длиной %2 символов, а в столбце "
                                          "помещается %3: «%4»")
                               .arg(SubscriberRecord::name(column))
                               .arg(value.size())
                               .arg(width)
                               .arg(PrintableText::excerpt(value)));
    }
    return true;
}
