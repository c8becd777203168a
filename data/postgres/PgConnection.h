#pragma once

#include "postgres/PgAddress.h"
#include "postgres/PgParams.h"
#include "postgres/PgResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

class PasswordSource;
class QStringDecoder;
class QStringEncoder;
struct pg_conn;
struct pg_result;

// One connection to a PostgreSQL server, made with the keywords and values of a connection
// string as libpq read it. Every wait is bounded in time: connecting (and connecting again) by
// connect_timeout for each host, a statement by a cancel request once it has run past the
// program's bound (the administrator's own statement_timeout, when shorter, stops it first), a
// dead network by TCP keepalives and tcp_user_timeout, and a server that keeps the connection
// but stops answering (a hung machine or process) by the program's own wait for the answer. A
// copy's data and its end wait under the same bounds as a statement, on a socket that never
// blocks. A statement stopped while it waited for another session's lock says who holds it.
//
// Nothing of a session outlives a transaction: no prepared statement is named and no setting is
// made for the session, so that a pooler in transaction mode (pgbouncer) may give each
// transaction another server connection, and the next application on it finds the server's
// settings. A session that the server ended while it sat idle (a restart, idle_session_timeout,
// a fail-over to another host) is found before the next statement and made again; one lost
// under a statement is made again by the next one.
class PgConnection final
{
public:
    PgConnection(PgAddress address, PasswordSource *passwords);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Seconds a connection attempt may take per host, and a statement (or a wait to send a
    // copy's data, or for its end) on the server before the program asks the server to cancel
    // it. The environment's KELVO_PG_STATEMENT_SECONDS, a whole number of seconds, sets another
    // bound for the connections made after it is set: the tests wait a second, not half a minute.
    static constexpr int ConnectTimeoutSeconds = 10;
    static constexpr int StatementTimeoutSeconds = 30;
    // The bound of a statement that writes or counts a whole directory at once (a restore: the
    // old rows deleted, the counts made again over a million rows), which nobody waits for at a
    // window; setBulkStatements() sets it, unless the environment set a bound of its own.
    static constexpr int BulkStatementTimeoutSeconds = 600;
    // Seconds the program waits for the server's answer once it asked for the cancel, before it
    // takes the connection as lost, so that a server that still answers tells of the cancel.
    static constexpr int CancelAnswerSeconds = 15;
    // Seconds the look for the sessions that hold up a cancelled statement may take: its own
    // connection and one statement.
    static constexpr int LookupSeconds = 5;
    // Passwords the user may type for one connection before it fails.
    static constexpr int MaxPasswordAnswers = 3;

    // Throws DataError with a Russian sentence and libpq's text when the server cannot be
    // reached or refuses the account.
    void connect();
    void close();
    // Open, or resting (see rest()).
    bool isOpen() const { return m_conn != nullptr || m_resting; }
    // For a connection that several sessions of a program share: join() connects for the
    // first, leave() closes after the last.
    void join();
    void leave();
    int sessions() const { return m_sessions; }

    // Ends the server session when nothing ran on it for quiet and no transaction or copy is
    // under way, keeping what it needs to make it again (the password typed for this run
    // included): the next statement connects afresh, as after a server that ended an idle
    // session. Whether it ended it.
    bool rest(std::chrono::milliseconds quiet);
    // A server session is there now (not resting, not closed).
    bool holdsServerSession() const { return m_conn != nullptr; }
    // The server and database as messages name them; never a password.
    QString name() const { return m_name; }

    // Runs a statement with its parameters bound (an unnamed statement, which lives only until
    // the next one); throws DataError with the server's text.
    PgResult exec(const QString &sql, const PgParams &params = {});
    void setBulkStatements(bool bulk);
    // Runs a statement that needs no parameters and returns nothing worth keeping.
    void command(const char *sql);

    // The session's client encoding as the server names it ("UTF8", "WIN1251"): what the
    // connection string, the service file, PGCLIENTENCODING or the server's default chose; the
    // program converts to and from it.
    const QString &clientEncoding() const { return m_clientEncoding; }
    // Whether a text, in UTF-8, can go in the session's encoding.
    bool carries(QByteArrayView utf8);
    // An encoder for a server's encoding ("WIN1251"), or null where Qt has none for it.
    static std::unique_ptr<QStringEncoder> encoderFor(const QString &serverName);

    // COPY … FROM STDIN: start with exec, then send data and finish.
    void putCopyData(const QByteArray &data);
    void endCopy(const char *failure);

    // The SQLSTATE of the last failure ("42P01"), or empty.
    const QByteArray &lastState() const { return m_lastState; }
    // True while the session is inside a transaction block.
    bool inTransaction() const;
    // True when the server dropped the session under the last statement that failed, so that a
    // statement which changes nothing, or one that is safe to repeat, may run again: the next
    // statement makes a new session. False when the server could not be reached again, or did
    // not answer in time, where trying once more would only make the user wait twice.
    bool droppedUnderStatement() const { return m_dropped; }

private:
    struct Wait;

    // libpq's keywords and values for a connection to the address: the program's defaults,
    // which the address's own override, then the password typed for this run.
    std::vector<std::pair<const char *, QByteArray>> connectionSettings() const;
    void ensureConnected();
    // Makes the socket one that never blocks, so that every wait is the program's own.
    void makeNonBlocking();
    bool endedWhileIdle();
    void forgetPassword();
    PgResult check(pg_result *result);
    // Sends what libpq holds for the server.
    void flush(Wait &wait);
    // The results of the statement just sent: the first failure, else the last result.
    pg_result *awaitResult(Wait &wait);
    // Until the socket is ready for the events: what it is ready for. At the statement's bound
    // the server is asked to cancel, at the answer's the connection is given up.
    short waitForSocket(Wait &wait, short events);
    void cancel(Wait &wait);
    [[noreturn]] void giveUp(const Wait &wait);
    void requestCancel();
    // Who holds what the waiting statement waits for, as a sentence of the failure's meaning;
    // empty when that cannot be learnt.
    QString lockHolders();
    // Ends a copy with a failure or without, and gives its outcome.
    pg_result *finishCopy(Wait &wait, const char *failure);
    [[noreturn]] void failSend();
    [[noreturn]] void failConnection(const QString &what);
    QString connectionText() const;
    QString decoded(const char *text) const;
    // The session's encoding, learnt after each connection; throws when Qt cannot convert it.
    void learnEncoding();
    QByteArray toSession(const QByteArray &utf8);

    PgAddress m_address;
    PasswordSource *m_passwords = nullptr;
    int m_statementSeconds = StatementTimeoutSeconds;
    // The server and database as messages name them.
    QString m_name;
    pg_conn *m_conn = nullptr;
    // rest() ended the server session; the next statement makes it again.
    bool m_resting = false;
    int m_sessions = 0;
    // Since the last statement ended (or the connection was made).
    QElapsedTimer m_sinceUse;
    bool m_lost = false;
    bool m_dropped = false;
    // The password the user typed for this run, if any; only ever handed to libpq.
    QByteArray m_password;
    QByteArray m_lastState;
    // The statement last sent, as the session's encoding has it: the server shows it for the
    // session, which tells the session apart from another behind a pooler.
    QByteArray m_statement;
    // Who held up the statement that the program cancelled, for its failure.
    QString m_holders;
    // A COPY FROM STDIN is under way.
    bool m_copying = false;
    QString m_clientEncoding;
    // Both null while the session speaks UTF-8 (or SQL_ASCII, whose bytes are taken as they
    // come, as UTF-8).
    std::unique_ptr<QStringEncoder> m_encoder;
    std::unique_ptr<QStringDecoder> m_decoder;
};
