#pragma once

#include "common/TextDecoder.h"
#include "core/SubscriberRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdio>
#include <optional>

struct px_doc;

// A Paradox table RedEzo of subscribers, with the eight text columns, read through pxlib and
// never written. The values come out of pxlib as raw bytes of
// the table's code page and are decoded here, since pxlib's own recoding is not dependable.
class ParadoxTable final
{
public:
    // Opens the table for reading. The code page is the one the table's header names
    // (Windows-1251 or 866) unless encoding says otherwise. Throws DataError when the file is
    // no Paradox table, lacks one of the eight columns as a text column, or names a code page
    // that is neither of the two and no encoding is given.
    ParadoxTable(const QString &path, std::optional<TextDecoder::Encoding> encoding = {});
    ~ParadoxTable();
    ParadoxTable(const ParadoxTable &) = delete;
    ParadoxTable &operator=(const ParadoxTable &) = delete;

    int recordCount() const { return m_recordCount; }
    // The code page the header names (0 when it names none).
    int codePage() const { return m_codePage; }
    TextDecoder::Encoding encoding() const { return m_decoder.encoding(); }
    // Columns of the table that are not subscriber columns, left out of every record.
    const QStringList &ignoredFields() const { return m_ignored; }

    // Reads record number (from 0). A value of zero bytes is blank. Throws DataError naming the
    // record (from 1) when it cannot be read, a value is no text in the code page, or a value is
    // longer than its column's width.
    void read(int number, SubscriberRecord &record);

private:
    static void onError(px_doc *doc, int level, const char *message, void *self);
    void close();
    [[noreturn]] void fail(const QString &what) const;

    struct Slot
    {
        int offset = -1; // in the record, -1 for a column the table lacks
        int length = 0;
    };

    QString m_path;
    std::FILE *m_file = nullptr;
    px_doc *m_doc = nullptr;
    QString m_lastError;
    int m_recordCount = 0;
    int m_codePage = 0;
    TextDecoder m_decoder{TextDecoder::Encoding::Windows1251};
    std::array<Slot, SubscriberRecord::ColumnCount> m_slots{};
    QStringList m_ignored;
    QByteArray m_record;
};
