#pragma once

#include "postgres/PgConnection.h"
#include "storage/DirectoryStorage.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

class DataError;
class QStringEncoder;

// The directory as the table "RedEzo" on a PostgreSQL server. Names are quoted exactly as the
// program writes them: the table "RedEzo", the columns "SITY" … "EMAIL" in upper case, and the
// row identity "ID" (an identity column and the primary key), whose order is the table's
// natural order. Other columns the table may have are never read or written.
class PgStorage final : public DirectoryStorage
{
public:
    PgStorage(const QString &connectionString, PasswordSource *passwords);
    ~PgStorage() override;

    // The statement that makes the table in schema (in the first schema of the search path
    // where schema is empty). Every statement here names what it makes by its schema, and
    // names the operators and functions it uses by theirs, so that nothing planted on the
    // search path stands in for them.
    static QString createTableStatement(const QString &schema = {});
    // The statements that make the table's change counter, run right after the table is made:
    // a table of one row, "RedEzo_version", and a trigger that adds one to it after every
    // statement that writes to "RedEzo", whoever runs it. Editors need no right on the counter
    // (the trigger's function runs with its maker's rights); readers need SELECT on it.
    static QStringList versionStatements(const QString &schema);
    // The statements that make the counts a search by one column reads instead of counting its
    // rows: a table "RedEzo_counts" of how many rows hold each value of a searched column that
    // a thousand rows or more hold, filled from the rows as they stand, and triggers that keep
    // it as every statement that writes to "RedEzo" left it, whoever runs it. Readers need
    // SELECT on it, and see no count while the table has row security; without the right a
    // search counts its rows itself.
    static QStringList keptCountStatements(const QString &schema);
    // The statements a search runs, its values bound as $1, $2, … in the conditions' order:
    // the count of the rows it finds, and a stretch of their identities, those from the
    // identity bound next on, as many as the number after that (all for NULL).
    // The table is named in schema, or found through the search path where schema is empty.
    static QString searchCountStatement(const std::vector<SearchCondition> &conditions,
                                        const QString &schema = {});
    static QString searchStatement(const std::vector<SearchCondition> &conditions,
                                   const QString &schema = {});
    // The name of the identity column.
    static QString identityColumn() { return QStringLiteral("ID"); }

    void open(Access access) override;
    void openForStatements() override;
    void close() override;
    void pause() override;
    bool isOpen() const override { return m_open; }
    QString name() const override { return m_connection.name(); }
    bool canWrite() const override { return m_open && m_canWrite && !m_readOnlySession; }
    bool rowRulesLimitWrites() const override { return m_open && m_rowSecurity; }

    void loadIdentities(RowIndex &index) override;
    SearchPage searchStart(const std::vector<SearchCondition> &conditions, int limit) override;
    SearchPage searchAfter(const std::vector<SearchCondition> &conditions,
                           std::optional<qint64> after, int limit) override;
    using DirectoryStorage::readRows;
    int readRows(const qint64 *ids, int count, const std::vector<SearchCondition> &conditions,
                 RowBlock &rows) override;
    bool readRow(qint64 id, RowValues &values, RowValues &stored) override;
    qint64 insertRow(const RowValues &values) override;
    bool updateRow(qint64 id, unsigned changed, const RowValues &values,
                   const RowValues &stored) override;
    bool deleteRow(qint64 id, const RowBlock &shown, int shownRow) override;
    void select(const QString &statement, const QStringList &values, RowBlock &rows) override;
    bool distinctValues(const RowIndex &rows, const std::vector<int> &columns,
                        std::vector<PickList *> &lists) override;

    // The table's identity and its change counter, as every client's commits left it. Empty,
    // so that nothing is taken as unchanged, where the table has no counter (a table made by
    // hand), its trigger does not fire, or the account may not read it.
    QByteArray changeToken() override;
    std::optional<qint64> firstRowHolding(int column, QByteArrayView text) override;

    void create(IfMadeMeanwhile meanwhile) override;
    bool addSearchCounts() override;
    void beginAppend() override;
    bool beginAppendIfEmpty() override;
    using DirectoryStorage::appendRow;
    void appendRow(const Utf8Row &values) override;
    void commitAppend() override;
    void rollbackAppend() override;
    void readAll(int pageRows, const std::function<void(const RowBlock &rows)> &page) override;
    void readFound(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(qint64 rows)> &counted,
                   const std::function<void(const RowBlock &rows)> &page) override;
    int addIndexes(const std::function<void(int made, int missing)> &progress) override;
    std::vector<int> indexedColumns() override;

    void beginSync() override;
    std::vector<SyncedRow> findSynced(const QStringList &keys) override;
    qint64 insertSynced(const QString &key, const RowValues &values) override;
    void insertSyncedRows(const QStringList &keys, const std::vector<RowValues> &rows) override;
    void updateSynced(const QString &key, qint64 id, unsigned changed,
                      const RowValues &values) override;
    qint64 removeUnseen(bool apply,
                        const std::function<void(const RowValues &values)> &removed) override;
    void commitSync() override;

private:
    // The directory's tables, named by the table's schema once the opening learnt it.
    QString table() const;
    QString versionTable() const;
    QString countsTable() const;
    QString syncTable() const;
    // What bears a name in the table's schema: for an index, whether it is one of this table
    // (not partial), the column that leads it, and whether it is valid; for any index, its
    // table's name.
    struct NamedObject
    {
        QString name;
        QString kind; // pg_class.relkind
        bool ofTable = false;
        QString leadingColumn;
        bool valid = false;
        QString indexOf;
    };
    std::vector<NamedObject> objectsNamed(const QStringList &names);
    // "NOT MADE: the name … in schema … is taken (what bears it); rename or remove it".
    DataError nameTaken(const QString &notMade, const NamedObject &object) const;
    // Drops the search index of the column that an earlier build left invalid, if any.
    void dropLeftInvalid(int column);
    // Refuses to make the kept counts where their names are taken, or their function is
    // somebody else's.
    void checkCountsNames();
    // Inside a transaction that makes server objects: nothing found through the search path.
    void pinSearchPath();
    // Commits the write transaction; a new table gets the search's indexes first.
    void finishWrite();
    // Ties the key to the row, as holding these values.
    void linkSynced(const QString &key, qint64 id, const RowValues &values);
    void checkOpen() const;
    // Sets m_lastWrite after a write that changed a row, from the token read last before it;
    // the token after it is worked out, not read.
    void stampWrite();
    void checkWritable() const;
    void loadIdentitiesOnce(RowIndex &index);
    // A stretch of a search's identities: see searchStart().
    SearchPage readSearch(const std::vector<SearchCondition> &conditions, bool counted,
                          std::optional<qint64> after, int limit);
    // Checks the table and learns what this session may write to it.
    void checkTable();
    // A write refused for want of a right (SQLSTATE 42501) told in words the user can act on:
    // the fields this account may not fill or change, the table it may not write at all, or,
    // with every right there, the row security rule that the new values break. The rights
    // are looked up after the refusal, as the server sees them now. privilege is the
    // statement's ("INSERT", "UPDATE", "DELETE"); changed has a bit for each column written.
    // Any other failure is returned as it was.
    DataError refusal(const DataError &error, const char *privilege, unsigned changed);
    // Starts the transaction (unless create() started it) and the COPY; with onlyIfEmpty first
    // locks the table against other writers and returns false, ending the transaction, when it
    // holds rows.
    bool startAppend(bool onlyIfEmpty);
    // Ends a transaction the failure left open, when the connection still stands.
    void abandonTransaction();
    static void appendRow(const PgResult &result, int row, int firstColumn, RowBlock &rows);
    // The rows the search finds (all where there are no conditions) in natural order, handed
    // on pageRows at a time; inside the caller's transaction, which makes them one state.
    void readPages(const std::vector<SearchCondition> &conditions, int pageRows,
                   const std::function<void(const RowBlock &rows)> &page);
    // What the table's columns hold, learnt before the COPY starts, so that a value the server
    // would refuse is named by its column, and its row by the caller, rather than left to the
    // server's refusal at the COPY's end, which names neither.
    void learnLimits();
    // What keeps the column from holding the value, in words that may follow its name; empty
    // when nothing does. Needs learnLimits().
    QString valueProblem(int column, QByteArrayView value);
    // Throws a DataError of kind Refused when the column cannot hold the value.
    void checkValue(int column, QByteArrayView value);
    // Throws the refusal of an insert or update (privilege as for refusal()): one of a value
    // told with the field that holds it among the columns whose bit is set, one of a right as
    // refusal() tells it.
    [[noreturn]] void refuseWrite(const DataError &error, const char *privilege,
                                  const RowValues &values, unsigned columns);

    PgConnection m_connection;
    // The schema the table was found in (the one it is made in); empty while unknown.
    QString m_schema;
    bool m_open = false;
    // The session's transactions are all read-only (opened for ReadOnly or for statements).
    bool m_readOnlySession = false;
    // Learnt at the opening: the session may write something to the table (some right to add,
    // change or delete rows, on a server that is no standby, in a session that is not
    // read-only), and the table's row security applies to this account.
    bool m_canWrite = false;
    bool m_rowSecurity = false;
    bool m_copying = false;
    // The last token changeToken() gave (empty when it gave none), moved on by each own write
    // since, the counter it names, and whether the counter's table was there at the last look.
    QByteArray m_lastToken;
    std::optional<qint64> m_lastVersion;
    bool m_counterSeen = false;
    // Whether this account may read the kept counts, as the table opened (and the counts'
    // triggers are checked by each statement that reads them).
    bool m_keptCounts = false;
    bool m_creating = false;        // create() made the table in the transaction the append goes on
    bool m_syncTableExists = false; // learnt by beginSync()
    // The sequence that numbers the table's rows, asked once a sync (none: the rows are made one
    // by one), and whether the identity column takes a number only when told to override it.
    std::optional<QString> m_syncSequence;
    bool m_syncIdentityAlways = false;
    QByteArray m_copyBuffer;
    std::array<int, SubscriberRecord::ColumnCount> m_widths{}; // 0: any length
    std::unique_ptr<QStringEncoder> m_encoder;                 // none for a UTF-8 database
    QString m_encoding;                                        // the database's, as it names it
};
