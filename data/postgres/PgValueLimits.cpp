/*
 * Tells before sending whether a column can hold a value. learn() asks the server for the column
 * widths and the database's encoding and keeps them; problem() tests a value against these first
 * and against the connection's encoding last, stopping at the first obstacle, and check() throws
 * what problem() returns. A later learn() replaces everything kept.
 */
#include "postgres/PgValueLimits.h"

#include "core/DataError.h"
#include "postgres/PgConnection.h"

#include <QStringEncoder>

PgValueLimits::PgValueLimits(PgConnection &connection) : m_connection(connection) {}

// Defined here, where QStringEncoder is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
PgValueLimits::~PgValueLimits() = default;

void PgValueLimits::learn(const QString &table)
{
    // varchar(n) and char(n) keep n + 4 in atttypmod; other types take any length.
    PgParams name;
    name.add(table);
    const PgResult widths = m_connection.exec(
        QStringLiteral(
            "SELECT attname, atttypmod OPERATOR(pg_catalog.-) 4 FROM "
            "pg_catalog.pg_attribute WHERE attrelid OPERATOR(pg_catalog.=) "
            "$1::pg_catalog.regclass AND attnum OPERATOR(pg_catalog.>) 0 AND NOT "
            "attisdropped AND atttypmod OPERATOR(pg_catalog.>) 4 AND "
            "(atttypid OPERATOR(pg_catalog.=) 'pg_catalog.varchar'::pg_catalog.regtype "
            "OR atttypid OPERATOR(pg_catalog.=) 'pg_catalog.bpchar'::pg_catalog.regtype)"),
        name);
    // A column the query leaves out keeps 0, and no width of an earlier table stays behind.
    m_widths.fill(0);
    for (int r = 0; r < widths.rowCount(); ++r) {
        const int c = SubscriberRecord::indexOf(widths.text(r, 0));
        // Negative for a column the record does not have.
        if (c >= 0)
            m_widths[c] = widths.text(r, 1).toInt();
    }
    m_encoding = m_connection.exec(QStringLiteral("SHOW server_encoding")).text(0, 0);
    m_encoder = PgConnection::encoderFor(m_encoding);
}

QString PgValueLimits::problem(int column, QByteArrayView value)
{
    if (value.isNull())
        return {};
    if (m_widths[column] > 0) {
        qsizetype characters = 0;
        // UTF-8 continuation bytes (10xxxxxx) are skipped, since the width counts characters:
        // "Яна" is six bytes but counts as three.
        for (const char byte : value)
            characters += (uchar(byte) & 0xc0) != 0x80;
        if (characters > m_widths[column])
            return QStringLiteral("значение длиннее столбца (знаков %1, а в столбце помещается %2)")
                .arg(characters)
                .arg(m_widths[column]);
    }
    if (m_encoder) {
        const QByteArray encoded = m_encoder->encode(QString::fromUtf8(value));
        if (m_encoder->hasError()) {
            // Made anew: resetState() leaves the error of some of Qt's converters standing.
            m_encoder = PgConnection::encoderFor(m_encoding);
            return QStringLiteral("в тексте есть знак, которого нет в кодировке базы данных (%1)")
                .arg(m_encoding);
        }
    }
    if (!m_connection.carries(value))
        return QStringLiteral("в тексте есть знак, которого нет в кодировке подключения к "
                              "серверу (%1)")
            .arg(m_connection.clientEncoding());
    return {};
}

void PgValueLimits::check(int column, QByteArrayView value)
{
    // The local variable hides the method of the same name, hence this->.
    const QString problem = this->problem(column, value);
    if (!problem.isEmpty())
        throw DataError(
            QStringLiteral("столбец %1: %2").arg(SubscriberRecord::name(column), problem),
            DataError::Kind::Refused);
}
