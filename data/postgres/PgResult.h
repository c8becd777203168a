#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

class QStringDecoder;
struct pg_result;

// A result of libpq, freed with the object. Values are texts (libpq's text format), in UTF-8
// whatever the session's client encoding.
class PgResult final
{
public:
    PgResult() = default;
    explicit PgResult(pg_result *result) : m_result(result) {}
    // A result in another client encoding: its values are decoded once, here.
    PgResult(pg_result *result, QStringDecoder &decoder);
    ~PgResult();
    PgResult(PgResult &&other) noexcept;
    PgResult &operator=(PgResult &&other) noexcept;
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;

    int rowCount() const;
    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int row, int column) const;
    // The value's UTF-8 bytes; a blank value gives a default QByteArrayView.
    QByteArrayView utf8(int row, int column) const;
    QString text(int row, int column) const;
    qint64 int64(int row, int column) const;
    // Rows the command changed.
    qint64 affectedRows() const;

private:
    pg_result *m_result = nullptr;
    // The values in UTF-8, row by row, where the session's encoding is another.
    std::vector<QByteArray> m_utf8;
};
