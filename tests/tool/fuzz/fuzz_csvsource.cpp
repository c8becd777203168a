// Any bytes given to the CSV reader either come out as subscribers whose values fit their
// columns, or are refused with a CsvError naming a line of the input; and the subscribers read,
// written back with CsvWriter, read again into exactly the same values, blanks included.

#include "core/SubscriberRecord.h"
#include "csv/CsvError.h"
#include "csv/CsvSource.h"
#include "csv/CsvWriter.h"

#include <QBuffer>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Aborting is what makes the fuzzer report the input as a crash and keep it.
[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Reads to the end and checks each record on the way. A CsvError is let through, because its
// meaning depends on the caller: a fair refusal for raw input, a fault for text that write() made.
std::vector<SubscriberRecord> readAll(QByteArrayView csv, TextDecoder::Encoding encoding)
{
    std::vector<SubscriberRecord> rows;
    CsvSource source(csv, encoding);
    SubscriberRecord record;
    while (source.next(record)) {
        if (source.line() < 1)
            fault("a record without a line");
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (record.values[size_t(c)].size() > SubscriberRecord::width(c))
                fault("a value longer than its column");
        }
        rows.push_back(record);
    }
    return rows;
}

QByteArray write(const std::vector<SubscriberRecord> &rows)
{
    QByteArray csv;
    QBuffer buffer(&csv);
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(&buffer);
    // fields only points into bytes, so bytes must stay alive and unchanged until writeRecord()
    // has returned.
    std::array<QByteArray, SubscriberRecord::ColumnCount> bytes;
    std::array<QByteArrayView, SubscriberRecord::ColumnCount> fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        bytes[size_t(c)] = SubscriberRecord::name(c).toUtf8();
        fields[size_t(c)] = bytes[size_t(c)];
    }
    writer.writeRecord(fields);
    for (const SubscriberRecord &row : rows) {
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QString &value = row.values[size_t(c)];
            bytes[size_t(c)] = value.toUtf8();
            // A blank becomes a null view and an empty text a non-null view of length 0. Without
            // that difference the comparison after rereading could not hold.
            fields[size_t(c)] = value.isNull()    ? QByteArrayView()
                                : value.isEmpty() ? QByteArrayView("", 0)
                                                  : QByteArrayView(bytes[size_t(c)]);
        }
        writer.writeRecord(fields);
    }
    writer.flush();
    return csv;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no encoding to pick, and data[0] would lie outside the input.
    if (size == 0)
        return 0;
    // The first byte picks the encoding, the rest is the file.
    const TextDecoder::Encoding encodings[] = {TextDecoder::Encoding::Utf8,
                                               TextDecoder::Encoding::Windows1251,
                                               TextDecoder::Encoding::Cp866};
    // A first byte of 4 gives 4 % 3 = 1, Windows-1251. An input of one byte is an empty file.
    const TextDecoder::Encoding encoding = encodings[data[0] % 3];
    const QByteArrayView input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    std::vector<SubscriberRecord> rows;
    try {
        rows = readAll(input, encoding);
    } catch (const CsvError &error) {
        // An upper bound for the line number, whichever line ends the reader accepts: "a\r\nb" has
        // two lines and gives 1 + 1 + 1 = 3, as CR and LF are both counted.
        const qint64 lines = 1 + std::count(input.begin(), input.end(), '\n') +
                             std::count(input.begin(), input.end(), '\r');
        if (error.line() < 0 || error.line() > lines || error.message().isEmpty())
            fault("an error without a sound line or message");
        return 0;
    }

    std::vector<SubscriberRecord> again;
    try {
        // UTF-8 whatever the input's encoding was, since write() produces UTF-8.
        again = readAll(write(rows), TextDecoder::Encoding::Utf8);
    } catch (const CsvError &error) {
        fault(error.what());
    }
    // Checked first, because the loop below indexes again by the positions of rows.
    if (again.size() != rows.size())
        fault("the written file holds another number of records");
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            const QString &a = rows[r].values[c];
            const QString &b = again[r].values[c];
            // QString's equality takes null and empty as the same, so blanks are compared
            // separately.
            if (a != b || a.isNull() != b.isNull())
                fault("a value changed on the way through CsvWriter");
        }
    }
    return 0;
}
