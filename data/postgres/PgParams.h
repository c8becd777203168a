#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The text parameters of one statement, bound by libpq, never written into the statement.
class PgParams final
{
    friend class PgConnection; // which converts the values to the session's encoding

public:
    // A null QString binds SQL NULL.
    void add(const QString &value);
    void add(qint64 value);
    void addRaw(QByteArray value);

    int count() const { return int(m_values.size()); }
    std::vector<const char *> pointers() const;

private:
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
};
