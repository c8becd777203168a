#pragma once

#include <QByteArrayView>
#include <QString>

#include "core/SubscriberRecord.h"

#include <array>
#include <memory>

class PgConnection;
class QStringEncoder;

// What the table's columns hold on the server, learnt before values are sent, so that a value
// the server would refuse is named by its column (and its row by the caller), rather than left
// to the server's refusal, which names neither.
class PgValueLimits final
{
public:
    explicit PgValueLimits(PgConnection &connection);
    ~PgValueLimits();
    PgValueLimits(const PgValueLimits &) = delete;
    PgValueLimits &operator=(const PgValueLimits &) = delete;

    // Learns the widths of the table's columns (table as statements name it) and the
    // database's encoding.
    void learn(const QString &table);
    // What keeps the column from holding the value, in words that may follow its name; empty
    // when nothing does. Needs learn().
    QString problem(int column, QByteArrayView value);
    // Throws a DataError of kind Refused when the column cannot hold the value.
    void check(int column, QByteArrayView value);

private:
    PgConnection &m_connection;
    std::array<int, SubscriberRecord::ColumnCount> m_widths{}; // 0: any length
    std::unique_ptr<QStringEncoder> m_encoder;                 // none for a UTF-8 database
    QString m_encoding;                                        // the database's, as it names it
};
