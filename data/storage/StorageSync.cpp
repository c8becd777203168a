#include "storage/StorageSync.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringEncoder>

#include <algorithm>
#include <charconv>

QString StorageSync::syncTableName()
{
    return SubscriberRecord::tableName() + QStringLiteral("_ldap");
}

void StorageSync::insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows)
{
    for (qsizetype i = 0; i < keys.size(); ++i)
        insertSynced(keys[i], rows[std::size_t(i)]);
}

QString StorageSync::syncSignature(const RowValues &values)
{
    // The hash of "N" or "T", the UTF-8 length, ':' and the UTF-8 bytes of each value in turn:
    // a blank value and an empty text differ, and a value's end is marked by its length. Made
    // once for each row a sync reads or writes, so the bytes are laid out in one array that is
    // kept for the next call instead of being made value by value.
    thread_local QByteArray bytes;
    thread_local QByteArray utf8;
    bytes.resize(0);
    for (const QString &value : values) {
        // A lone surrogate is '?' in toUtf8() but U+FFFD from an encoder: a text with any
        // surrogate is taken by toUtf8(), as signatures already stored were made.
        const bool surrogates =
            std::any_of(value.begin(), value.end(), [](QChar ch) { return ch.isSurrogate(); });
        qsizetype size = 0;
        if (surrogates) {
            utf8 = value.toUtf8();
            size = utf8.size();
        } else {
            QStringEncoder encoder(QStringEncoder::Utf8);
            utf8.resize(encoder.requiredSpace(value.size()));
            size = encoder.appendToBuffer(utf8.data(), value) - utf8.data();
        }
        char length[24];
        const auto written = std::to_chars(length, length + sizeof length, size);
        bytes.append(value.isNull() ? 'N' : 'T');
        bytes.append(length, written.ptr - length);
        bytes.append(':');
        bytes.append(utf8.constData(), size);
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
