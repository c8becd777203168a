/*
 * Opens a Paradox table through pxlib and turns its raw records into decoded subscriber records.
 * The constructor has ParadoxLayout check the file, hands the same open file to pxlib, maps each
 * subscriber column to its bytes in a record, and settles the encoding. read() then fetches a
 * record into one shared buffer and cuts, decodes and measures each value by that map. pxlib's
 * messages arrive through onError or on the diverted output streams, and both are used in the
 * errors thrown. The buffer and the last message are shared state, so one table serves one read at
 * a time.
 */
#include "paradox/ParadoxTable.h"

#include "core/DataError.h"
#include "core/PrintableText.h"
#include "files/RegularFile.h"
#include "paradox/ParadoxLayout.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <paradox.h>
}

namespace {

// pxlib prints some of its warnings itself, in English, to standard output or error. While one
// lives, both streams go to a scratch file instead, whose text can be told with an error. The
// fuzzing build keeps them, so that its sanitizers' reports from inside pxlib are seen.
class QuietStreams final
{
public:
    QuietStreams()
    {
#ifdef KELVO_FUZZING
        return;
#endif
        // Text already buffered belongs to the real streams; unflushed, it would end up in the
        // scratch file.
        std::fflush(stdout);
        std::fflush(stderr);
        m_scratch = std::tmpfile();
        // Without a scratch file the streams stay as they are, and text() returns nothing.
        if (!m_scratch)
            return;
        m_out = ::dup(STDOUT_FILENO);
        m_err = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_scratch), STDOUT_FILENO);
        ::dup2(::fileno(m_scratch), STDERR_FILENO);
    }
    ~QuietStreams()
    {
        restore();
        if (m_scratch)
            std::fclose(m_scratch);
    }
    QuietStreams(const QuietStreams &) = delete;
    QuietStreams &operator=(const QuietStreams &) = delete;

    // What was printed meanwhile; the streams are back when this returns.
    QString text()
    {
        // Restoring flushes what pxlib left in the stdio buffers into the scratch file, so it must
        // come before the file is read.
        restore();
        if (!m_scratch)
            return {};
        QByteArray bytes(4096, '\0');
        std::rewind(m_scratch);
        // Keeps at most the first 4096 bytes, cut to what was really read.
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, size_t(bytes.size()), m_scratch)));
        return QString::fromLocal8Bit(bytes).simplified();
    }

private:
    void restore()
    {
        // -1 means nothing is diverted, so the destructor can call this again after text() has.
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, STDOUT_FILENO);
        ::dup2(m_err, STDERR_FILENO);
        ::close(m_out);
        ::close(m_err);
        m_out = m_err = -1;
    }

    std::FILE *m_scratch = nullptr;
    int m_out = -1;
    int m_err = -1;
};

} // namespace

ParadoxTable::ParadoxTable(const QString &path, std::optional<TextDecoder::Encoding> encoding)
    : m_path(path)
{
    // Read-only, so that nothing pxlib does can change the Paradox file; a pipe or a device is
    // refused before anything waits on it.
    const int fd = RegularFile::openForReading(path);
    // Optional because it is made inside the try block but still needed later, to compare with
    // what pxlib reports.
    std::optional<ParadoxLayout> layout;
    try {
        layout.emplace(fd, path); // before pxlib follows the block chain
    } catch (const DataError &) {
        ::close(fd);
        throw;
    }
    // Once this succeeds the descriptor belongs to m_file and close() releases it; until then each
    // failure has to close it by hand.
    m_file = ::fdopen(fd, "rb");
    if (!m_file) {
        ::close(fd);
        throw DataError(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // pxlib keeps this pointer for onError, so the object must stay at one address; copying is
    // deleted in the class.
    m_doc = PX_new3(&ParadoxTable::onError, nullptr, nullptr, nullptr, this);
    if (!m_doc) {
        // A constructor that throws gets no destructor call, so every failure from here on has to
        // call close() itself.
        close();
        throw DataError(QStringLiteral("%1: не хватает памяти").arg(path));
    }
    QuietStreams quiet;
    if (PX_open_fp(m_doc, m_file) < 0) {
        // pxlib's reported message is preferred; what it printed is the fallback.
        const QString error = m_lastError.isEmpty() ? quiet.text() : m_lastError;
        close();
        throw DataError(QStringLiteral("%1: таблица Paradox не читается: %2").arg(path, error));
    }
    const QString warnings = quiet.text();

    try {
        const pxhead_t *head = m_doc->px_head;
        m_recordCount = PX_get_num_records(m_doc);
        m_codePage = head->px_doscodepage;
        const int recordSize = PX_get_recordsize(m_doc);
        const int fieldCount = PX_get_num_fields(m_doc);
        const pxfield_t *fields = PX_get_fields(m_doc);
        // pxlib's reading of the header must agree with the checked layout, since the record
        // buffer and the slots are sized from it.
        if (m_recordCount != layout->recordCount() || recordSize != layout->recordSize() ||
            fieldCount <= 0 || !fields)
            fail(QStringLiteral("повреждён заголовок таблицы%1")
                     .arg(warnings.isEmpty() ? QString() : QStringLiteral(": ") + warnings));

        // Fields lie one after another, so a field's offset is the sum of the lengths before it:
        // lengths 50, 30 and 10 give offsets 0, 50 and 80.
        int offset = 0;
        for (int i = 0; i < fieldCount; ++i) {
            const pxfield_t &field = fields[i];
            const QString name = QString::fromLatin1(field.px_fname ? field.px_fname : "");
            const int column = SubscriberRecord::indexOf(name);
            if (column < 0) {
                m_ignored << name;
            } else if (field.px_ftype != pxfAlpha) {
                fail(QStringLiteral("столбец %1 не текстовый").arg(name));
            } else if (m_slots[size_t(column)].offset >= 0) {
                fail(QStringLiteral("столбец %1 повторён").arg(name));
            } else {
                m_slots[size_t(column)] = {offset, field.px_flen};
            }
            // Ignored fields count too, or the columns after them would be read from the wrong
            // place.
            offset += field.px_flen;
        }
        // Equal sums also guarantee that every slot lies inside the record buffer.
        if (offset != recordSize)
            fail(QStringLiteral("длина записи %1 не равна сумме длин столбцов %2")
                     .arg(recordSize)
                     .arg(offset));
        // Collects all the missing columns first, so that one message names them together.
        QStringList missing;
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
            if (m_slots[size_t(c)].offset < 0)
                missing << SubscriberRecord::name(c);
        }
        if (!missing.isEmpty())
            fail(QStringLiteral("нет столбцов %1; таблица справочника имеет столбцы %2")
                     .arg(missing.join(QLatin1String(", ")), SubscriberRecord::columnList()));

        // An encoding given by the caller wins; the header's code page is looked up only without
        // one.
        if (!encoding)
            encoding = TextDecoder::fromCodePage(m_codePage);
        if (!encoding)
            fail(QStringLiteral("кодовая страница %1 не поддерживается; укажите кодировку "
                                "ключом --encoding cp1251 или --encoding cp866")
                     .arg(m_codePage));
        m_decoder = TextDecoder(*encoding);
        // PX_get_record writes a whole record here, so the size must be set before the first
        // read().
        m_record.resize(recordSize);
    } catch (const DataError &) {
        close();
        throw;
    }
}

ParadoxTable::~ParadoxTable()
{
    close();
}

// The pxlib document goes before the file it reads from. Both pointers are cleared, so a second
// call does nothing to them.
void ParadoxTable::close()
{
    QuietStreams quiet;
    if (m_doc) {
        PX_close(m_doc);
        PX_delete(m_doc);
        m_doc = nullptr;
    }
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void ParadoxTable::onError(px_doc *, int, const char *message, void *self)
{
    // pxlib is C: note the message and let the failing call return, never throw through it.
    static_cast<ParadoxTable *>(self)->m_lastError = QString::fromLocal8Bit(message);
}

void ParadoxTable::fail(const QString &what) const
{
    throw DataError(QStringLiteral("%1: %2").arg(m_path, what));
}

void ParadoxTable::read(int number, SubscriberRecord &record)
{
    // Otherwise a message from an earlier call could be given as the reason for this failure.
    m_lastError.clear();
    QuietStreams quiet;
    if (!PX_get_record(m_doc, number, m_record.data())) {
        const QString printed = quiet.text();
        fail(QStringLiteral("запись %1 не читается: %2")
                 .arg(number + 1)
                 .arg(m_lastError.isEmpty() ? printed : m_lastError));
    }
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
        const Slot &slot = m_slots[size_t(c)];
        QByteArrayView bytes(m_record.constData() + slot.offset, slot.length);
        // Paradox pads a text with zero bytes; a text of none is a blank value.
        const qsizetype end = bytes.indexOf('\0');
        // A field of 10 bytes holding "123" and seven zeros gives 3 bytes. A value that fills its
        // field has no zero byte and is taken whole.
        if (end >= 0)
            bytes = bytes.first(end);
        QString &value = record.values[size_t(c)];
        if (bytes.isEmpty()) {
            // Set even for a blank, since the caller may reuse the record and the previous
            // subscriber's value would stay.
            value = QString();
            continue;
        }
        if (!m_decoder.decode(bytes, value))
            fail(QStringLiteral("запись %1, столбец %2: недопустимые байты для кодировки %3")
                     .arg(number + 1)
                     .arg(SubscriberRecord::name(c), TextDecoder::name(m_decoder.encoding())));
        // Measured after decoding, in characters. A Paradox column may be wider than the
        // subscriber column; only a value that really exceeds the width is refused, and it is not
        // cut.
        const int width = SubscriberRecord::width(c);
        if (value.size() > width)
            fail(QStringLiteral("запись %1, столбец %2: значение длиной %3 символов, а в столбце "
                                "помещается %4: «%5»")
                     .arg(number + 1)
                     .arg(SubscriberRecord::name(c))
                     .arg(value.size())
                     .arg(width)
                     .arg(PrintableText::excerpt(value)));
    }
}
