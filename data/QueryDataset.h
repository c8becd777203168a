#pragma once

#include "Dataset.h"
#include "RowBlock.h"
#include "RowIndex.h"
#include "RowPages.h"
#include "SqliteConnection.h"
#include "SubscriberRecord.h"

#include <QStringList>

// The read-only result of a selection statement over the directory file. The statement is held
// as lines and its parameters are bound from a list of values, in order. The dataset declares
// its own columns, the subscriber record's eight; a result with other columns fails to open.
//
// A statement that selects the table's rows as they are ("SELECT * FROM RedEzo ...", as the
// search window's are) is run for the rows' identities only, and their texts are read a page
// at a time as they are shown, like the whole table's: a search that finds half a million rows
// then costs little more than the engine's own search, and little memory. Any other statement's
// result is read whole at open. Either way no lock on the file is kept between reads.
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
    int rowCount() const override { return m_byIdentity ? m_index.count() : m_rows.rowCount(); }
    int recordCount() const override { return rowCount(); }

protected:
    void doOpen() override;
    void doClose() override;
    int leaveRow(int targetRow) override;
    bool isNullAt(int row, int column) const override;
    QByteArrayView utf8At(int row, int column) const override;
    QString textAt(int row, int column) const override;

private:
    // The statement that gives the identities of the rows this one selects, or an empty text
    // when this one is not a plain selection of the table's rows.
    static QString identityStatement(const QString &text);
    bool loadIdentities(const QString &text);
    void loadRows(SqliteStatement &statement);
    const RowBlock &page(int row, int *rowInPage) const;

    QString m_fileName = SubscriberRecord::fileName();
    QStringList m_sql;
    QStringList m_values;
    SqliteConnection m_connection;
    bool m_byIdentity = false;
    RowIndex m_index;
    mutable RowPages m_pages;
    RowBlock m_rows{SubscriberRecord::ColumnCount};
};
