#pragma once

#include "Dataset.h"
#include "RowBlock.h"
#include "SubscriberRecord.h"

#include <QStringList>

// The read-only result of a selection statement over the directory file. The statement is held
// as lines and its parameters are bound from a list of values, in order. The dataset declares
// its own columns, the subscriber record's eight; a result with other columns fails to open.
// The whole result is read at open, into compact storage, so that the file is not kept locked.
class QueryDataset final : public Dataset
{
    Q_OBJECT

public:
    explicit QueryDataset(QObject *parent = nullptr);

    void setFileName(const QString &fileName) { m_fileName = fileName; }
    QString fileName() const { return m_fileName; }

    QStringList &sql() { return m_sql; }
    const QStringList &sql() const { return m_sql; }
    void setValues(const QStringList &values) { m_values = values; }
    const QStringList &values() const { return m_values; }

    bool canModify() const override { return false; }
    int rowCount() const override { return m_rows.rowCount(); }
    int recordCount() const override { return m_rows.rowCount(); }

protected:
    void doOpen() override;
    void doClose() override;
    bool isNullAt(int row, int column) const override { return m_rows.isNull(row, column); }
    QByteArrayView utf8At(int row, int column) const override { return m_rows.utf8(row, column); }
    QString textAt(int row, int column) const override { return m_rows.text(row, column); }

private:
    QString m_fileName = SubscriberRecord::fileName();
    QStringList m_sql;
    QStringList m_values;
    RowBlock m_rows{SubscriberRecord::ColumnCount};
};
