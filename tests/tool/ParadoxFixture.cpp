/*
 * Builds Paradox table files for the tests through pxlib. write() creates a table from a field
 * list, turns Unicode values into code page bytes with encode() and lays them out in records of
 * fixed width; subscriberFields() supplies the list when the caller gives none. The file has to be
 * created before its header values are set and its records put.
 */
#include "ParadoxFixture.h"

#include "core/SubscriberRecord.h"

#include <QFile>
#include <QTest>

#include <iconv.h>

#include <vector>

extern "C" {
#include <paradox.h>
}

QList<ParadoxFixture::Field> ParadoxFixture::subscriberFields()
{
    QList<Field> fields;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        fields << Field{SubscriberRecord::name(c).toLatin1(), pxfAlpha, SubscriberRecord::width(c)};
    return fields;
}

QByteArray ParadoxFixture::encode(const QString &text, const char *codePage)
{
    iconv_t cd = iconv_open(codePage, "UTF-8");
    if (cd == iconv_t(-1))
        qFatal("iconv cannot write %s", codePage);
    QByteArray in = text.toUtf8();
    // Twice the UTF-8 length is ample for a single-byte code page. For "Киев", 8 bytes come in, 20
    // are reserved and 4 written, so outLeft ends at 16 and the truncation below keeps 4.
    QByteArray out(in.size() * 2 + 4, '\0');
    char *inPtr = in.data();
    char *outPtr = out.data();
    size_t inLeft = size_t(in.size());
    size_t outLeft = size_t(out.size());
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1))
        qFatal("%s has no bytes for %s", codePage, qPrintable(text));
    iconv_close(cd);
    out.truncate(out.size() - qsizetype(outLeft));
    return out;
}

void ParadoxFixture::write(const QString &path, const QList<FixtureRow> &rows, int codePage,
                           const QList<Field> &fields)
{
    const char *iconvName = codePage == 866 ? "CP866" : "CP1251";
    pxdoc_t *doc = PX_new();
    QVERIFY(doc);
    // pxlib takes the field list over and frees it with the document.
    auto *list = static_cast<pxfield_t *>(
        doc->malloc(doc, sizeof(pxfield_t) * size_t(fields.size()), "fixture fields"));
    for (int i = 0; i < fields.size(); ++i) {
        list[i].px_fname = PX_strdup(doc, fields[i].name.constData());
        list[i].px_ftype = char(fields[i].type);
        list[i].px_flen = fields[i].length;
        list[i].px_fdc = 0;
    }
    QVERIFY(PX_create_file(doc, list, int(fields.size()), QFile::encodeName(path).constData(),
                           pxfFileTypNonIndexDB) == 0);
    QVERIFY(PX_set_value(doc, "codepage", float(codePage)) == 0);
    QVERIFY(PX_set_tablename(doc, "RedEzo") == 0);

    std::vector<char> record(size_t(PX_get_recordsize(doc)));
    for (const FixtureRow &row : rows) {
        std::fill(record.begin(), record.end(), '\0');
        int offset = 0;
        int textColumn = 0;
        // Fields lie end to end: after lengths 10 and 20 the third begins at byte 30. textColumn
        // counts text fields alone, so a field of another type takes no value from the row and
        // stays zero bytes.
        for (const Field &field : fields) {
            if (field.type == pxfAlpha) {
                const QString value = row.value(textColumn++);
                // An empty value ends up as zero bytes too, since encode() then gives nothing to
                // copy.
                if (!value.isNull()) {
                    // Bytes in the code page; longer ones are cut to the field.
                    QByteArray bytes = encode(value, iconvName);
                    std::copy_n(bytes.constData(), std::min<qsizetype>(bytes.size(), field.length),
                                record.data() + offset);
                }
            }
            offset += field.length;
        }
        QVERIFY(PX_put_record(doc, record.data()) > 0);
    }
    PX_close(doc);
    PX_delete(doc);
}
