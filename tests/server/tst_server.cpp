/*
 * Checks how the directory program behaves against a real PostgreSQL server when rights, row
 * security, passwords, dying sessions, locks, encodings or the table itself get in its way. A
 * typical test makes a fresh database with Fixture, prepares the obstacle there through the
 * fixture's own sessions, then drives a TableDataset, or the storage beneath it, as the program
 * would. It checks the kind of DataError, its Russian wording and the dataset's state, and reads
 * the table again through the fixture to see what was really stored. Two helpers stand in for the
 * world outside: a scripted source of passwords and a relay that can swallow a server's answer.
 */
#include "EnvironmentValue.h"
#include "ExpectFailure.h"
#include "Fixture.h"
#include "NoStoredPassword.h"
#include "ServerAccount.h"
#include "core/DataError.h"
#include "core/PasswordSource.h"
#include "core/SubscriberRecord.h"
#include "dataset/TableDataset.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "postgres/PgStatements.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageEdits.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"

#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using Kind = DataError::Kind;

namespace {

// Row security on the table: every row may be read, but only Kyiv's rows changed, deleted or
// added, by anyone but the table's owner.
void limitToKyiv(const QString &dir)
{
    // The two kinds of clause fail differently, and the tests use both. A row that fails USING is
    // silently passed over, so the statement succeeds with no row touched; a new row that fails a
    // check raises an error. The UPDATE policy has no WITH CHECK of its own, so PostgreSQL applies
    // its USING expression to the new row as well: moving a Kyiv row to another city is an error,
    // while changing a Lviv row simply finds nothing.
    Fixture::exec(dir, QStringLiteral(
                           "ALTER TABLE RedEzo ENABLE ROW LEVEL SECURITY;"
                           "CREATE POLICY reading ON RedEzo FOR SELECT USING (true);"
                           "CREATE POLICY changing ON RedEzo FOR UPDATE USING (SITY = 'Киев');"
                           "CREATE POLICY deleting ON RedEzo FOR DELETE USING (SITY = 'Киев');"
                           "CREATE POLICY adding ON RedEzo FOR INSERT WITH CHECK (SITY = 'Киев')"));
}

// Answers the storage's password questions from a list, as a user typing them would, and keeps
// what the storage told it. A null answer declines; so does a question past the last answer.
class ScriptedPasswords final : public PasswordSource
{
public:
    explicit ScriptedPasswords(QStringList answers) : m_answers(std::move(answers)) {}

    // Each question is recorded before it is answered, declined ones included, so the size of
    // servers is the number of questions asked. The last index picks the answer: with the answers
    // {wrong, right} the first question gets index 0 and the second gets index 1.
    std::optional<QString> password(const QString &server, const QString &user) override
    {
        servers << server;
        users << user;
        const qsizetype asked = servers.size() - 1;
        // The range is tested first, since indexing past the end of the list is not allowed. Null
        // is what declines; an empty string that is not null would be handed over as a typed
        // answer.
        if (asked >= m_answers.size() || m_answers[asked].isNull())
            return std::nullopt;
        return m_answers[asked];
    }

    void refused(const QString &serverText) override { refusals << serverText; }

    // servers and users grow together, so entries with the same index belong to one question.
    // refusals grows on its own and is shorter when an answer was accepted.
    QStringList servers;
    QStringList users;
    QStringList refusals;

private:
    QStringList m_answers;
};

// Relays the sessions made through it to the test's server byte for byte, and can lose the
// server's answer to a statement: the client's connection then ends as if the server had
// ended it, after the statement ran.
class AnswerLoss final
{
public:
    // Opens a listening socket on the loopback address and starts the relay thread. The thread
    // comes last because it uses the listener at once.
    AnswerLoss()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname() below then reads
        // back which it was. A fixed port could collide with another program or a parallel run.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The chain stops at the first call that fails, so errno still belongs to that call when
        // the message is made.
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("no socket for the relay: %s", std::strerror(errno));
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { relay(); });
    }

    ~AnswerLoss()
    {
        // The order matters: the flag first, then the join, then the listener. The thread wakes
        // from poll() at least every 20 ms, sees the flag, closes the pairs it still holds and
        // returns; only then is the listener closed, so the thread never polls a descriptor that
        // is gone or has been reused.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    // Not copyable: the thread holds this object's address, and the listening descriptor has one
    // owner, which closes it.
    AnswerLoss(const AnswerLoss &) = delete;
    AnswerLoss &operator=(const AnswerLoss &) = delete;

    // The connection string's settings that lead through the relay.
    QString settings() const { return QStringLiteral("host=127.0.0.1 port=%1").arg(m_port); }
    // The next answer the server sends goes nowhere, and its connection ends.
    void loseNextAnswer() { m_armed = true; }
    // Counts chunks dropped on purpose, not connections that ended by themselves, so a test can
    // prove that the loss it asked for took place.
    int answersLost() const { return m_lost; }

private:
    // A connection to where libpq's environment leads, as the fixture's sessions go.
    static int connectToServer()
    {
        // The relay reads the environment itself because the client's connection string names the
        // relay as its host and port; the real server's place has to come from elsewhere.
        const QByteArray host =
            qEnvironmentVariable("PGHOST", QStringLiteral("localhost")).toUtf8();
        const QByteArray port = qEnvironmentVariable("PGPORT", QStringLiteral("5432")).toUtf8();
        // By libpq's convention a host that starts with a slash is the directory of a Unix socket,
        // whose file name ends with the port: the host /tmp with port 5432 gives
        // /tmp/.s.PGSQL.5432.
        if (host.startsWith('/')) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = host + "/.s.PGSQL." + port;
            // One byte less than the array is copied; the structure was zeroed, so the last byte
            // stays as the terminator.
            std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 &&
                ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                return fd;
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        addrinfo hints{};
        // Without a socket type, getaddrinfo() may return the same address several times, once for
        // each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.constData(), port.constData(), &hints, &found) != 0)
            return -1;
        int fd = -1;
        // Tries the addresses in turn until one connects, since a name such as localhost may
        // resolve to both an IPv6 and an IPv4 address while the server listens on only one.
        for (const addrinfo *a = found; a && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                // Back to -1, both to let the loop go on to the next address and to make the
                // function report failure when this was the last.
                fd = -1;
            }
        }
        ::freeaddrinfo(found);
        return fd;
    }

    // Sends the whole block or reports failure. send() may take only part of it, so the loop
    // advances by what was taken; a signal that interrupts the call is not a failure.
    static bool sendAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE would end the whole test program.
            const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    // The body of the relay thread. One loop serves every connection: it waits for something to
    // read, passes one block on for each side that has data, drops the pairs that ended, and takes
    // in at most one new client a round. The pairs are local to the thread, so only the atomic
    // flags and the counter are shared with the test.
    void relay()
    {
        struct Pair
        {
            int client = -1;
            int server = -1;
        };
        std::vector<Pair> pairs;
        while (!m_stop) {
            // The layout is relied on below: the listener is at index 0, and pair i has its client
            // at 1 + 2i and its server at 2 + 2i. It is rebuilt each round because the pairs
            // change.
            std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
            for (const Pair &pair : pairs) {
                watched.push_back({pair.client, POLLIN, 0});
                watched.push_back({pair.server, POLLIN, 0});
            }
            // The 20 ms limit is what lets the loop notice m_stop when no traffic comes. An
            // interrupted poll() also just starts another round.
            if (::poll(watched.data(), nfds_t(watched.size()), 20) <= 0)
                continue;
            // The surviving pairs go into a new list instead of being erased from the old one, so
            // that index i keeps matching the entries of watched throughout the loop.
            std::vector<Pair> kept;
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const Pair pair = pairs[i];
                bool open = true;
                for (const bool fromServer : {false, true}) {
                    // For example, pair 1 has its client in watched[3] and its server in
                    // watched[4]. Once the client's side has ended the pair, the server's side is
                    // skipped.
                    const pollfd &side = watched[1 + 2 * i + (fromServer ? 1 : 0)];
                    // A hang-up or an error is read as well: recv() then returns 0 or -1, which is
                    // how the pair is found to have ended.
                    if (!open || !(side.revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[16384];
                    // Called only when poll() reported the side, so one silent connection does not
                    // hold up the others. What does not fit the buffer stays in the socket and is
                    // reported in the next round.
                    const ssize_t got = ::recv(side.fd, buffer, sizeof buffer, 0);
                    if (got < 0 && errno == EINTR)
                        continue;
                    // The flag is taken down only by bytes that came from the server; the tests
                    // before it keep a client's request or a closed connection from using it up.
                    // exchange() reads and clears in one step, so one call to loseNextAnswer()
                    // loses one block.
                    const bool lose = fromServer && got > 0 && m_armed.exchange(false);
                    if (lose)
                        ++m_lost;
                    // The lost block is never sent, since the condition is already true at lose.
                    // The pair then closes as it does on a real end of connection, so any
                    // remainder of the answer is gone too.
                    if (got <= 0 || lose ||
                        !sendAll(fromServer ? pair.client : pair.server, buffer, got))
                        open = false;
                }
                if (open) {
                    // Only a pair whose two sides are both alive is kept. Otherwise both
                    // descriptors are closed together, and the client sees the end of its
                    // connection at once.
                    kept.push_back(pair);
                } else {
                    ::close(pair.client);
                    ::close(pair.server);
                }
            }
            // Before the new client is accepted, so that its pair is added to the list that lasts.
            // It was not in this round's watched and is first polled in the next.
            pairs = std::move(kept);
            if (watched[0].revents & POLLIN) {
                // A client that connects again after its answer was lost comes through here and is
                // relayed normally, because the flag is already down.
                const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connectToServer() : -1;
                // If the server cannot be reached, the client's connection is closed, so that it
                // gets an error instead of waiting for a reply that nobody will send.
                if (server >= 0)
                    pairs.push_back({client, server});
                else if (client >= 0)
                    ::close(client);
            }
        }
        for (const Pair &pair : pairs) {
            ::close(pair.client);
            ::close(pair.server);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    // m_stop and m_armed are set by the test's thread and read by the relay's, and m_lost goes the
    // other way, hence the atomics. m_listener and m_port are set before the thread starts and
    // need none.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_lost{0};
    std::thread m_thread;
};

// Runs one statement on a session of the test's own; empty when it ran, else the server's text.
QString run(PGconn *session, const QString &sql)
{
    // For sessions that a test opens with libpq directly, so the SQL must already be in
    // PostgreSQL's spelling; callers pass table statements through Fixture::engineSql() first.
    PGresult *result = PQexec(session, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    // Copied before PQclear(), since the text belongs to the result.
    const QString error = QString::fromUtf8(PQresultErrorMessage(result));
    PQclear(result);
    // Two statuses count as success: a command such as BEGIN or UPDATE gives COMMAND_OK, and a
    // SELECT, the row-locking one included, gives TUPLES_OK.
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? QString() : error;
}

} // namespace

// The class has no members of its own: a test that needs a database makes its own Fixture, so the
// tests depend neither on each other nor on their order. A slot whose name ends in _data supplies
// the rows with which Qt Test runs the slot of the same name, once for each row.
class TestServer final : public QObject
{
    Q_OBJECT

private slots:
    // What this account may write decides at the opening whether the table may be edited at
    // all: with no right to write, or on a server that takes only reads, it opens read-only;
    // with any one right it opens for editing, and the rest are told as they are refused.
    void rightsAtTheOpeningDecideEditing_data()
    {
        QTest::addColumn<QString>("setup"); // %1: the account, %2: its database
        QTest::addColumn<bool>("editable");
        QTest::newRow("select only")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT ON RedEzo TO %1" << false;
        // A default given to a database or a role reaches only sessions that start afterwards, so
        // these rows work because the setup runs before the table is opened.
        QTest::newRow("database read-only")
            << "ALTER DATABASE %2 SET default_transaction_read_only = on" << false;
        QTest::newRow("role read-only")
            << "ALTER ROLE %1 SET default_transaction_read_only = on" << false;
        // The narrowest right to write: one column may be updated and nothing inserted or deleted,
        // yet the table must still open for editing.
        QTest::newRow("one column to change")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT, UPDATE (KORKAB) ON RedEzo TO %1"
            << true;
        QTest::newRow("insert only")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT, INSERT ON RedEzo TO %1" << true;
        QTest::newRow("delete only")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT, DELETE ON RedEzo TO %1" << true;
        // A statement that changes no right, so the account is tried with what ServerAccount gave
        // it.
        QTest::newRow("every right") << "COMMENT ON TABLE RedEzo IS 'staff'" << true;
    }

    // Runs the row's setup as the fixture, opens the table as the account, and compares
    // canModify() with what the row expects. The read-only rows go on to show that an edit is
    // refused when it begins, not when it is posted, and that a right given later counts from the
    // next opening.
    void rightsAtTheOpeningDecideEditing()
    {
        QFETCH(QString, setup);
        QFETCH(bool, editable);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        const ServerAccount account(dir, QStringLiteral("p"));
        // replace() is used because some rows lack one marker or both, and QString::arg() warns
        // when it finds no place for a value.
        Fixture::exec(dir, QString(setup)
                               .replace(QLatin1String("%1"), account.name())
                               .replace(QLatin1String("%2"), account.database()));
        // Before the account goes: dropping it needs a database that takes writes.
        const auto writable = qScopeGuard([&] {
            // Under the read-only default a session starts read-only and ALTER is refused, so the
            // transaction is switched to writing first. The guard is declared after the account
            // and is therefore destroyed before it, also when a failed check leaves the test
            // early.
            Fixture::exec(dir, QStringLiteral("SET TRANSACTION READ WRITE; ALTER "
                                              "DATABASE %1 RESET ALL")
                                   .arg(account.database()));
        });
        TableDataset table;
        table.setDirectory(account.connectionString(ServerAccount::Form::Keywords, "p"));
        table.open();
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
        QCOMPARE(table.canModify(), editable);
        if (editable)
            return;
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.edit());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.insert());
        QVERIFY_FAILS_WITH(Kind::ReadOnly, table.remove());
        QCOMPARE(table.state(), Dataset::State::Browse);
        table.last(); // reading goes on
        // Records are counted from 0, so the last of one row is number 0.
        QCOMPARE(table.recNo(), 0);
        // Reopened after the right is given, it edits.
        Fixture::exec(dir, QStringLiteral("SET TRANSACTION READ WRITE; ALTER "
                                          "DATABASE %1 RESET ALL; ALTER ROLE %2 RESET ALL; "
                                          "GRANT ALL ON RedEzo TO %2")
                               .arg(account.database(), account.name()));
        // What may be written is settled at the opening, so an open table has to be closed and
        // opened again to take up the new rights.
        table.close();
        table.open();
        QVERIFY(table.canModify());
    }

    // A right taken away while the table is open, or one the account never had, is named in
    // the refusal: the field it may not change or fill, or the table it may not write at all.
    // The server's own words follow, and what was typed stays.
    void refusedRightIsNamed_data()
    {
        QTest::addColumn<QString>("grants"); // %1: the account
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QString>("words");
        // Used by several rows: two columns may be changed, and nothing may be inserted or
        // deleted.
        const QString update = QStringLiteral("GRANT SELECT, UPDATE (KORKAB, INTEL) ON RedEzo "
                                              "TO %1");
        QTest::newRow("another column") << update << "edit" << QList<int>{SubscriberRecord::Sitytel}
                                        << "нет права изменять поле «Гор. тел.»";
        // Korkab is allowed, so the message must leave it out and name the other two, with the
        // plural form for fields.
        QTest::newRow("two columns, one allowed")
            << update << "edit"
            << QList<int>{SubscriberRecord::Korkab, SubscriberRecord::Fio, SubscriberRecord::Email}
            << "нет права изменять поля «ФИО», «E-mail»";
        // Empty words mean that the post must succeed: a right to one column is enough when only
        // that column was changed.
        QTest::newRow("allowed column")
            << update << "edit" << QList<int>{SubscriberRecord::Korkab} << QString();
        QTest::newRow("no update at all")
            << "GRANT SELECT, INSERT ON RedEzo TO %1"
            << "edit" << QList<int>{SubscriberRecord::Fio} << "нет права изменять эту таблицу";
        // The grant lacks only EMAIL, and the test types only a name. The refusal must still name
        // the e-mail field, although the user left it empty.
        QTest::newRow("insert, one column not")
            << "GRANT SELECT, INSERT (SITY, VIDDIL, POSADA, FIO, SITYTEL, INTEL, KORKAB) ON "
               "RedEzo TO %1"
            << "insert" << QList<int>{SubscriberRecord::Fio}
            << "нет права заполнять поле «E-mail» в новой записи";
        QTest::newRow("no insert at all") << update << "insert" << QList<int>{SubscriberRecord::Fio}
                                          << "нет права добавлять записи в эту таблицу";
        QTest::newRow("no delete")
            << update << "delete" << QList<int>{} << "нет права удалять записи из этой таблицы";
    }

    // Opens the table while the account holds every right, then cuts the rights down, so that the
    // refusal comes from the server at the write and not from the check made at the opening.
    void refusedRightIsNamed()
    {
        QFETCH(QString, grants);
        QFETCH(QString, operation);
        QFETCH(QList<int>, columns);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1", "2", "3"})});
        const QList<FixtureRow> before = Fixture::rows(dir);
        const ServerAccount account(dir, QStringLiteral("p"));
        TableDataset table;
        table.setDirectory(account.connectionString(ServerAccount::Form::Keywords, "p"));
        table.open();
        // Taken away after the opening, which found every right there.
        Fixture::exec(dir, QStringLiteral("REVOKE ALL ON RedEzo FROM %1; ").arg(account.name()) +
                               grants.arg(account.name()));
        QString message;
        // A delete has no post and leaves nothing typed, so it is checked apart: the record must
        // still be shown and still be stored.
        if (operation == QLatin1String("delete")) {
            QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.remove(), message);
            QVERIFY2(message.startsWith(QStringLiteral("Не удалось удалить запись: ") + words),
                     qPrintable(message));
            QVERIFY2(message.contains(QStringLiteral("(permission denied")), qPrintable(message));
            QCOMPARE(table.recordCount(), 1);
            QCOMPARE(Fixture::rows(dir), before);
            return;
        }
        if (operation == QLatin1String("insert"))
            table.insert();
        else
            table.edit();
        // Each column gets a text of its own, ending in its number, so that the comparison below
        // would notice values swapped between fields.
        for (const int column : std::as_const(columns))
            table.setFieldText(column, QStringLiteral("новое %1").arg(column));
        if (words.isEmpty()) {
            table.post();
            QCOMPARE(Fixture::rows(dir)[0][columns[0]], QStringLiteral("новое %1").arg(columns[0]));
            return;
        }
        QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
        // What to do comes before the server's words.
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось сохранить запись: ") + words +
                                    QStringLiteral(". Обратитесь к администратору базы данных "
                                                   "(permission denied")),
                 qPrintable(message));
        // A refused post must not end the editing: an insert stays an insert, and an edit stays an
        // edit.
        QCOMPARE(table.state(), operation == QLatin1String("insert") ? Dataset::State::Insert
                                                                     : Dataset::State::Edit);
        for (const int column : std::as_const(columns))
            QCOMPARE(table.fieldText(column), QStringLiteral("новое %1").arg(column));
        // Nothing may be stored in part. In the row with two refused columns, the new value for
        // Korkab, which the account may write, must not have been stored either.
        QCOMPARE(Fixture::rows(dir), before);
    }

    // Row security that shows every row but lets the account change and delete only some: a
    // write to another row finds no row, which is told as the server's refusal, not as
    // another user's change, however often the user posts; a change by another user in the
    // meantime is still told as such.
    void rowSecurityRefusalIsNoConflict_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::newRow("post") << false;
        QTest::newRow("delete") << true;
    }

    // The account may change the Kyiv row but not the Lviv row, which it can see. The same
    // operation is tried twice on the forbidden row, then after another user's change, and finally
    // on the allowed row, to show that each outcome is told apart.
    void rowSecurityRefusalIsNoConflict()
    {
        QFETCH(bool, deleting);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1"}),
                                       Fixture::row({"Львов", "B", "y", "Петров", "2"})});
        const ServerAccount account(dir, QStringLiteral("p"));
        limitToKyiv(dir);
        TableDataset table;
        table.setDirectory(account.connectionString(ServerAccount::Form::Keywords, "p"));
        table.open();
        // The rights on the table itself are all there, and the row policy does not show in them,
        // so the table opens for editing.
        QVERIFY(table.canModify());
        QCOMPARE(table.recordCount(), 2);
        // Goes to the Lviv row, the one the policies guard.
        table.last();
        QString message;
        if (deleting) {
            // The second attempt matters: the first must not leave behind a state in which an
            // untouched row looks changed by somebody.
            for (int attempt = 0; attempt < 2; ++attempt) {
                QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.remove(), message);
                QCOMPARE(message, QStringLiteral("Запись не удалена: сервер не разрешает вам "
                                                 "удалять эту запись (правило защиты строк). "
                                                 "Обратитесь к администратору базы данных"));
                QCOMPARE(table.recordCount(), 2);
                QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Петров"));
            }
            // Changed by another user meantime: told as that.
            Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET KORKAB = '9' WHERE rowid = 2"));
            // KORKAB now differs from what was read, so this time the write found no row for an
            // ordinary reason, and that reason has to win over the policy.
            QVERIFY_FAILS_WITH(Kind::ChangedByOther, table.remove());
            // Back to the Kyiv row, to show that the refusals did not spoil the dataset for a
            // delete that is allowed.
            table.first();
            table.remove(); // the rule lets this one go
            QCOMPARE(Fixture::rows(dir).size(), 1);
            return;
        }
        table.edit();
        table.setFieldText(SubscriberRecord::Sitytel, QStringLiteral("555"));
        const QString refusal = QStringLiteral("Запись не сохранена: сервер не разрешает вам "
                                               "изменять эту запись (правило защиты строк). "
                                               "Обратитесь к администратору базы данных");
        // Posted twice without leaving the editing: both the refusal and the typed number must
        // come out the same each time.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
            QCOMPARE(message, refusal);
            QCOMPARE(table.state(), Dataset::State::Edit);
            QCOMPARE(table.fieldText(SubscriberRecord::Sitytel), QStringLiteral("555"));
        }
        Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET KORKAB = '9' WHERE rowid = 2"));
        QVERIFY_FAILS_WITH(Kind::ChangedByOther, table.post());
        // The conflict brings the other user's value into the row being edited. The next post
        // therefore compares with the row as it is now, finds no conflict, and meets the policy
        // again.
        QCOMPARE(table.fieldText(SubscriberRecord::Korkab), QStringLiteral("9"));
        QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
        QCOMPARE(message, refusal);
        table.cancel();
        QCOMPARE(Fixture::rows(dir)[1][SubscriberRecord::Sitytel], QStringLiteral("2"));
        table.first();
        table.edit();
        table.setFieldText(SubscriberRecord::Sitytel, QStringLiteral("555"));
        table.post(); // the rule lets this one change
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Sitytel], QStringLiteral("555"));
    }

    // A trigger that drops every change and delete without an error, as a rule of the
    // server's might: the row unchanged, the refusal is told as the server's, not as another
    // user's change, and posting again does not turn it into one.
    void droppedWriteWithoutRowSecurityIsNoConflict()
    {
        // A BEFORE trigger on each row that returns NULL makes PostgreSQL skip the row without an
        // error, so the write reports no row, just as with a row policy. No policy exists here,
        // and the message must use other words.
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1"})});
        const QList<FixtureRow> before = Fixture::rows(dir);
        Fixture::exec(
            dir, QStringLiteral("CREATE FUNCTION keep_rows() RETURNS trigger LANGUAGE plpgsql AS "
                                "$$BEGIN RETURN NULL; END$$;"
                                "CREATE TRIGGER keep BEFORE UPDATE OR DELETE ON RedEzo "
                                "FOR EACH ROW EXECUTE FUNCTION keep_rows()"));
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("7"));
        QString message;
        // The row is unchanged between the attempts, so the second post must give the same refusal
        // and not a conflict.
        for (int attempt = 0; attempt < 2; ++attempt) {
            QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
            QVERIFY2(message.startsWith(QStringLiteral("Запись не сохранена: сервер отклонил "
                                                       "изменение, хотя запись никто не менял")),
                     qPrintable(message));
            QCOMPARE(table.state(), Dataset::State::Edit);
            QCOMPARE(table.fieldText(SubscriberRecord::Korkab), QStringLiteral("7"));
        }
        // Ends the edit, so that the delete is tried on a row that is only being browsed.
        table.cancel();
        QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.remove(), message);
        QVERIFY2(message.startsWith(QStringLiteral("Запись не удалена: сервер отклонил удаление")),
                 qPrintable(message));
        QCOMPARE(table.recordCount(), 1);
        QCOMPARE(Fixture::rows(dir), before);
    }

    // New values the row security rule does not let this account store: the server refuses
    // the statement, and the sentence says it is the rule, the server's words after it.
    void rowSecurityCheckIsTold_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::newRow("edit") << false;
        QTest::newRow("insert") << true;
    }

    // The stored row is from Kyiv, so the policy lets it be found; what fails is the new city.
    // This refusal arrives as an error from the server, unlike the silent miss in
    // rowSecurityRefusalIsNoConflict().
    void rowSecurityCheckIsTold()
    {
        QFETCH(bool, inserting);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1"})});
        const QList<FixtureRow> before = Fixture::rows(dir);
        const ServerAccount account(dir, QStringLiteral("p"));
        limitToKyiv(dir);
        TableDataset table;
        table.setDirectory(account.connectionString(ServerAccount::Form::Keywords, "p"));
        table.open();
        if (inserting) {
            table.insert();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Сидоров"));
        } else {
            table.edit();
        }
        table.setFieldText(SubscriberRecord::Sity, QStringLiteral("Одесса"));
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
        QVERIFY2(message.startsWith(QStringLiteral(
                     "Не удалось сохранить запись: правило защиты строк не разрешает вам "
                     "сохранять запись с такими значениями. Обратитесь к администратору базы "
                     "данных (new row violates row-level security policy")),
                 qPrintable(message));
        QCOMPARE(table.state(), inserting ? Dataset::State::Insert : Dataset::State::Edit);
        QCOMPARE(table.fieldText(SubscriberRecord::Sity), QStringLiteral("Одесса"));
        QCOMPARE(Fixture::rows(dir), before);
        // The same editing session is corrected and posted again, which shows that the refused
        // post left it usable. The insert then adds a second row, and the edit still leaves one.
        table.setFieldText(SubscriberRecord::Sity, QStringLiteral("Киев"));
        table.post();
        QCOMPARE(Fixture::rows(dir).size(), inserting ? 2 : 1);
    }

    // Two datasets stand for two users on one row. The first post stores its change, the second is
    // told of it once and may then be repeated, and an edit of a row deleted meanwhile is told as
    // a deletion.
    void twoClientsEditingOneRow()
    {
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов", "1"})});
        TableDataset a;
        TableDataset b;
        a.setDirectory(dir);
        b.setDirectory(dir);
        a.open();
        b.open();
        // Both edits begin before either post, so both hold the row as first read; that is what
        // makes the second post a conflict.
        a.edit();
        b.edit();
        b.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        b.post();
        a.setFieldText(SubscriberRecord::Sitytel, QStringLiteral("2"));
        QVERIFY_FAILS_WITH(Kind::ChangedByOther, a.post());
        QCOMPARE(a.state(), Dataset::State::Edit);
        a.post(); // knowingly over the other's change; only the changed column is written
        // Petrov is the other user's value. It survives because the repeated post writes only the
        // telephone, the one field that a changed.
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Fio], QStringLiteral("Петров"));
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Sitytel], QStringLiteral("2"));
        // b begins a new edit while the row still exists, and a deletes it beneath that edit.
        b.edit();
        b.setFieldText(SubscriberRecord::Korkab, QStringLiteral("9"));
        a.remove();
        QVERIFY_FAILS_WITH(Kind::DeletedByOther, b.post());
    }

    void failsToConnectClearly_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("words");
        // Needs a server that asks the fixture's account for a password; one that lets it in
        // without asking would accept this connection.
        QTest::newRow("wrong password")
            << "password=wrong" << Kind::Engine << "password authentication failed";
        // The .invalid domain is reserved and never resolves, so the failure does not depend on
        // the network.
        QTest::newRow("unknown host")
            << "host=no-such-host.invalid" << Kind::Engine << "no-such-host.invalid";
    }

    void failsToConnectClearly()
    {
        QFETCH(QString, settings);
        QFETCH(Kind, kind);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({});
        TableDataset table;
        table.setDirectory(Fixture::withSettings(dir, settings));
        QString message;
        QVERIFY_FAILS_WITH_TEXT(kind, table.open(), message);
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться")),
                 qPrintable(message));
        QVERIFY2(message.contains(words), qPrintable(message));
        // In the first row the word is the password itself, so its absence shows that the
        // connection string is not copied into the message.
        QVERIFY2(!message.contains(QStringLiteral("wrong")), qPrintable(message)); // no password
        QVERIFY(!table.isActive());
    }

    // A password the server asks for and libpq cannot find is asked of the user, three times at
    // most, and never appears in any text the program shows.
    void asksForThePassword_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("words");
        // Quotes, a backslash and "=" as a connection string would need them escaped.
        const QString right = QStringLiteral("Вер'ный \\ пароль=1 ");
        const QString wrong = QStringLiteral("Чужой пароль 2");
        QTest::newRow("right at once") << QStringList{right} << 0 << true << QString();
        QTest::newRow("wrong, then right") << QStringList{wrong, right} << 1 << true << QString();
        // A null string is the answer that declines, so the connection fails after one question
        // and with no refusal from the server.
        QTest::newRow("declined") << QStringList{QString()} << 0 << false
                                  << QStringLiteral("пароль не введён");
        QTest::newRow("declined after a refusal")
            << QStringList{wrong, QString()} << 1 << false << QStringLiteral("пароль не введён");
        // The right password stands fourth, and the opening must still fail: it shows that the
        // third refusal is the last and that no further question follows.
        QTest::newRow("wrong three times") << QStringList{wrong, wrong, wrong, right} << 3 << false
                                           << QStringLiteral("password authentication failed");
    }

    // Opens a table as an account whose password comes only from the scripted answers, and counts
    // questions and refusals. When the opening succeeds, the session is ended on the server and a
    // post must reconnect without a new question.
    void asksForThePassword()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, refusals);
        QFETCH(bool, opens);
        QFETCH(QString, words);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        // The same text as the right answer in the data slot; the two have to be changed together.
        const ServerAccount account(dir, QStringLiteral("Вер'ный \\ пароль=1 "));
        // Held in an optional because it has to be lifted whenever the fixture's own account
        // connects later in the test and put back before the program connects again.
        auto noStoredPassword = std::make_optional<NoStoredPassword>();
        ScriptedPasswords passwords(answers);
        DirectoryLocation location = DirectoryLocation::server(account.connectionString());
        // The location gets only a pointer. passwords is declared before the location and the
        // table, so it outlives both.
        location.setPasswordSource(&passwords);
        TableDataset table;
        table.setLocation(location);
        QString message;
        if (opens) {
            table.open();
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
            // One question for each refusal and one more for the answer that was accepted.
            QCOMPARE(passwords.servers.size(), refusals + 1);
        } else {
            QVERIFY_FAILS_WITH_TEXT(Kind::NeedsPassword, table.open(), message);
            QVERIFY2(message.startsWith(QStringLiteral("Не удалось подключиться")),
                     qPrintable(message));
            QVERIFY2(message.contains(words), qPrintable(message));
            QVERIFY(!table.isActive());
            // The four answers of the last row give three questions, and a single declined answer
            // gives one.
            QCOMPARE(passwords.servers.size(), std::min(int(answers.size()), 3));
        }
        QCOMPARE(passwords.refusals.size(), refusals);
        for (const QString &refusal : std::as_const(passwords.refusals))
            QVERIFY2(refusal.contains(QStringLiteral("password authentication failed")),
                     qPrintable(refusal));
        for (const QString &user : std::as_const(passwords.users))
            QCOMPARE(user, account.name());
        // What follows the equals sign in the fixture's connection string is the database's name,
        // and the question must show it.
        for (const QString &server : std::as_const(passwords.servers))
            QVERIFY2(server.contains(dir.section(QLatin1Char('='), 1)), qPrintable(server));
        // Gathers the texts that must not reveal an answer: the server's refusals, the error, and
        // the names shown with the questions. On success message is empty, which does no harm
        // here.
        const QStringList shown = QStringList(passwords.refusals) << message << passwords.servers;
        for (const QString &answer : std::as_const(answers)) {
            for (const QString &text : shown) {
                // A declined answer is empty, and every text contains the empty string, so the
                // check would fail for no reason.
                if (!answer.isEmpty())
                    QVERIFY2(!text.contains(answer), qPrintable(text));
            }
        }
        if (!opens)
            return;
        // The connection made again after the server ended the session uses the password given
        // for this run, without asking again, and the post goes through on it.
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        noStoredPassword.reset(); // for the fixture's own account
        Fixture::exec(dir, QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                          "pg_stat_activity WHERE usename = '%1'")
                               .arg(account.name()));
        // Put back before the post, so that the reconnection can rely only on the password kept
        // from the first answer.
        noStoredPassword.emplace();
        table.post();
        QCOMPARE(table.state(), Dataset::State::Browse);
        // No question was added by the reconnection, so the count is the one after the opening.
        QCOMPARE(passwords.servers.size(), refusals + 1);
        noStoredPassword.reset();
        QCOMPARE(Fixture::rows(dir)[0][SubscriberRecord::Fio], QStringLiteral("Петров"));
    }

    // A table made by hand may number its rows with a smaller integer than the program's
    // bigint; every read, the walk past a gap in the numbers included, works with it.
    void anyIntegerIdentityWorks_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("integer") << "integer";
        QTest::newRow("smallint") << "smallint";
    }

    // Five rows are made, the identity column is narrowed and the third row is deleted. The table
    // is then read, edited and deleted from through the dataset, and read once more page by page
    // through the storage.
    void anyIntegerIdentityWorks()
    {
        QFETCH(QString, type);
        Fixture fx;
        QList<FixtureRow> rows;
        for (int i = 1; i <= 5; ++i)
            rows << Fixture::row(
                {"Киев", "A", "x", qPrintable(QStringLiteral("Сотрудник %1").arg(i))});
        const QString dir = fx.create(rows);
        Fixture::exec(dir, QStringLiteral("ALTER TABLE RedEzo ALTER COLUMN rowid TYPE %1;"
                                          "DELETE FROM RedEzo WHERE rowid = 3")
                               .arg(type));
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        QCOMPARE(table.recordCount(), 4);
        // Reaching the last row means passing the missing number 3.
        table.last();
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Сотрудник 5"));
        table.edit();
        table.setFieldText(SubscriberRecord::Korkab, QStringLiteral("7"));
        table.post();
        table.first();
        // Removes the first employee, so that 2, 4 and 5 remain for the paged reading below.
        table.remove();
        QCOMPARE(Fixture::rows(dir).size(), 3);
        QCOMPARE(Fixture::rows(dir).last()[SubscriberRecord::Korkab], QStringLiteral("7"));

        // The whole table in pages, as export and copy read it.
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(dir));
        storage->session().open(StorageSession::Access::ReadOnly);
        QStringList names;
        // With pages of two, three rows need more than one page, so the reading has to go on from
        // where the previous page ended. The names are collected across pages to show that none is
        // lost or repeated.
        storage->bulkLoad().readAll(2, [&](const RowBlock &page) {
            for (int r = 0; r < page.rowCount(); ++r)
                names << page.text(r, SubscriberRecord::Fio);
        });
        QCOMPARE(names, (QStringList{QStringLiteral("Сотрудник 2"), QStringLiteral("Сотрудник 4"),
                                     QStringLiteral("Сотрудник 5")}));
    }

    // A session that the server ended while it sat idle (an administrator's command,
    // idle_session_timeout, a restart, a fail-over) costs the user nothing: the next read, post
    // and delete each run on a new session.
    void aSessionTheServerEndedIsMadeAgain_data()
    {
        QTest::addColumn<bool>("byTimeout");
        QTest::newRow("ended by an administrator") << false;
        QTest::newRow("idle_session_timeout") << true;
    }

    // Ends the program's session before each kind of work in turn: a read, a post of an edit, a
    // delete and a post of a new row. Each must succeed without an error reaching the caller.
    void aSessionTheServerEndedIsMadeAgain()
    {
        QFETCH(bool, byTimeout);
        Fixture fx;
        const QString dir = fx.create({
            Fixture::row({"Киев", "A", "x", "Иванов"}),
            Fixture::row({"Львов", "B", "y", "Сидоренко"}),
        });
        // A number without a unit is in milliseconds for this setting. It is set before the table
        // is opened, because only sessions that start later take it up.
        if (byTimeout)
            Fixture::exec(dir, QStringLiteral("ALTER DATABASE %1 SET idle_session_timeout = 300")
                                   .arg(dir.section(QLatin1Char('='), 1)));
        const auto endSession = [&] {
            if (byTimeout) {
                // Well beyond the 300 ms limit, so that the server has surely ended the idle
                // session.
                QTest::qWait(800);
                return;
            }
            // With a second argument the function waits up to that many milliseconds for the
            // session to be gone, so the next step meets a dead connection and not one still
            // closing. The filter on the application's name spares sessions that go by another.
            Fixture::exec(dir, QStringLiteral("SELECT pg_terminate_backend(pid, 5000) FROM "
                                              "pg_stat_activity WHERE datname = current_database() "
                                              "AND application_name = 'kelvo'"));
        };
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        // A change made outside the program: the refresh can show it only if it really read the
        // table again on a new session.
        Fixture::exec(dir, QStringLiteral("UPDATE RedEzo SET POSADA = 'z' WHERE FIO = 'Иванов'"));
        endSession();
        table.refresh();
        QCOMPARE(table.fieldText(SubscriberRecord::Posada), QStringLiteral("z"));
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        // Between the typing and the post, so the typed name has to survive the loss of the
        // session.
        endSession();
        table.post();
        table.next();
        endSession();
        table.remove();
        table.append();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Коваль"));
        endSession();
        table.post();
        QCOMPARE(Fixture::rows(dir), (QList<FixtureRow>{Fixture::row({"Киев", "A", "z", "Петров"}),
                                                        Fixture::row({"", "", "", "Коваль"})}));
    }

    // A post or a delete under which the server ends the session: whether it was made is
    // unknown, so it is made again on a new session, only while the row still holds what was
    // read. The session ends while the write waits for another client's hold on the row (the
    // write not made; that client then lets go, having changed the row or not), or once the
    // write was made, its answer lost.
    void aWriteWhoseSessionEndsUnderItIsMadeOnce_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("written");
        // Six rows: the three endings for a post and the same three for a delete. The last value
        // is what the write must return, true also when only its answer was lost, and false when
        // another client changed the row first.
        for (const bool deleting : {false, true}) {
            const char *write = deleting ? "delete" : "post";
            QTest::addRow("%s, ended while waiting", write) << deleting << "waiting" << true;
            QTest::addRow("%s, ended while waiting, the row changed meanwhile", write)
                << deleting << "changed meanwhile" << false;
            QTest::addRow("%s, its answer lost", write) << deleting << "answer lost" << true;
        }
    }

    // Works on the storage directly, since the return value of one write is what is tested. In the
    // waiting cases another client blocks the write, a second thread ends the write's session and
    // the block is then lifted; in the other case the relay drops the answer.
    void aWriteWhoseSessionEndsUnderItIsMadeOnce()
    {
        QFETCH(bool, deleting);
        QFETCH(QString, ending);
        QFETCH(bool, written);
        Fixture fx;
        // The row in the middle is the target; its neighbours show that a repeated write touches
        // nothing else.
        const QList<FixtureRow> before{
            Fixture::row({"Киев", "A", "x", "Иванов", "1"}),
            Fixture::row({"Львов", "B", "y", "Петренко", "2"}),
            Fixture::row({"Одесса", "C", "w", "Коваль", "3"}),
        };
        const QString dir = fx.create(before);
        const qint64 id =
            Fixture::select(dir, QStringLiteral("SELECT rowid FROM RedEzo WHERE FIO = 'Петренко'"))
                .at(0)
                .at(0)
                .toLongLong();
        const bool answerLost = ending == QLatin1String("answer lost");
        const bool changedMeanwhile = ending == QLatin1String("changed meanwhile");
        // Declared before the storage and therefore destroyed after it, so the relay is still
        // there while the storage closes its session.
        std::optional<AnswerLoss> relay;
        if (answerLost)
            relay.emplace();
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(
            answerLost ? Fixture::withSettings(dir, relay->settings()) : dir));
        storage->session().open(StorageSession::Access::ReadWrite);
        RowValues values;
        RowValues stored;
        QVERIFY(storage->reads().readRow(id, values, stored));
        // The delete takes the row as it was shown, so it is read into a block of one row, and
        // index 0 is passed with it below.
        RowBlock shown(SubscriberRecord::ColumnCount);
        storage->reads().readRows(&id, 1, shown);
        QCOMPARE(shown.rowCount(), 1);
        RowValues edited = values;
        edited[SubscriberRecord::Posada] = QStringLiteral("z");
        edited[SubscriberRecord::Fio] = QStringLiteral("Петров");
        // Bit c marks column c as changed. Only these two columns are meant to be written, so a
        // value that another client put into KORKAB stays.
        const unsigned changed = (1u << SubscriberRecord::Posada) | (1u << SubscriberRecord::Fio);

        // Another client holds the row, having changed it or only locked it; once the write
        // waits for it, the server ends the write's session, and then the client lets go.
        PGconn *other = PQconnectdb(dir.toUtf8().constData());
        const auto closeOther = qScopeGuard([other] { PQfinish(other); });
        QCOMPARE(PQstatus(other), CONNECTION_OK);
        std::thread ender;
        // Checks cannot leave the test from another thread, so the thread leaves its failure here.
        // It is read only after the join, which is why it needs no lock.
        QString enderFailure;
        if (answerLost) {
            // Armed only now, after the session was opened and the row was read, so that those
            // answers still get through.
            relay->loseNextAnswer();
        } else {
            QCOMPARE(run(other, QStringLiteral("BEGIN")), QString());
            // Either statement locks the row until COMMIT, so the write has to wait. Only the
            // UPDATE leaves the row different from what the write expects.
            const QString hold =
                changedMeanwhile
                    ? QStringLiteral("UPDATE RedEzo SET KORKAB = '99' WHERE rowid = %1")
                    : QStringLiteral("SELECT 1 FROM RedEzo WHERE rowid = %1 FOR UPDATE");
            QCOMPARE(run(other, Fixture::engineSql(hold.arg(id))), QString());
            // Starts before the write, because the write blocks the test's own thread until this
            // one has acted. From here until the join, the connection other is used by this thread
            // alone.
            ender = std::thread([&] {
                PGconn *watcher = PQconnectdb(dir.toUtf8().constData());
                bool ended = false;
                // Up to a thousand looks, 10 ms apart, give the write about ten seconds to reach
                // the lock; a broken watcher connection ends the search early.
                for (int look = 0; look < 1000 && !ended && PQstatus(watcher) == CONNECTION_OK;
                     ++look) {
                    PGresult *result = PQexec(
                        watcher, "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
                                 "WHERE datname = current_database() AND "
                                 "application_name = 'kelvo' AND wait_event_type = 'Lock'");
                    // Exactly one session must have been waiting for a lock, and the function must
                    // report that it is gone. An empty result only means that the write has not
                    // reached the row yet.
                    ended = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1 &&
                            QByteArrayView(PQgetvalue(result, 0, 0)) == "t";
                    PQclear(result);
                    if (!ended)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (!ended)
                    enderFailure = QStringLiteral("no write waited for the row: ") +
                                   QString::fromUtf8(PQerrorMessage(watcher));
                PQfinish(watcher);
                // Comes after the session has ended, so the blocked attempt cannot have gone
                // through. It is sent also when no waiting session was found; otherwise the write
                // would wait for the lock without end and the join would never be reached.
                const QString committed = run(other, QStringLiteral("COMMIT"));
                if (!committed.isEmpty())
                    enderFailure += committed;
            });
        }
        // Three outcomes are kept apart: true, false, and no value when the write threw.
        std::optional<bool> result;
        QString failure;
        // The error is caught here because leaving the test with the thread still running would
        // end the whole program.
        try {
            result = deleting ? storage->edits().deleteRow(id, shown, 0)
                              : storage->edits().updateRow(id, changed, edited, stored);
        } catch (const DataError &error) {
            failure = error.message();
        }
        if (ender.joinable())
            ender.join();
        // Checked first: if the ending never took place, the results below would say nothing about
        // it.
        QVERIFY2(enderFailure.isEmpty(), qPrintable(enderFailure));
        if (answerLost)
            QCOMPARE(relay->answersLost(), 1);
        QVERIFY2(result, qPrintable(failure));
        QCOMPARE(*result, written);

        // Builds the expected table. When the other client changed the row, its value 99 stands
        // and neither the edit nor the delete shows; otherwise the write shows once.
        QList<FixtureRow> after = before;
        if (changedMeanwhile) {
            after[1][SubscriberRecord::Korkab] = QStringLiteral("99");
        } else if (deleting) {
            after.removeAt(1);
        } else {
            after[1][SubscriberRecord::Posada] = QStringLiteral("z");
            after[1][SubscriberRecord::Fio] = QStringLiteral("Петров");
        }
        QCOMPARE(Fixture::rows(dir), after);
    }

    // The session sets nothing of its own: the settings that the administrator gave the
    // database or the account hold, and a reading session is not made read-only for whoever
    // gets its server connection next from a pooler.
    void theSessionKeepsTheServersSettings()
    {
        // Asks the program's own session for two settings through an ordinary select: one that the
        // administrator set for the database, and one left at its default.
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        Fixture::exec(dir, QStringLiteral("ALTER DATABASE %1 SET statement_timeout = '7s'")
                               .arg(dir.section(QLatin1Char('='), 1)));
        const auto storage = StorageFactory::create(DirectoryLocation::fromArgument(dir));
        storage->session().openForStatements();
        RowBlock rows(SubscriberRecord::ColumnCount);
        QStringList settings;
        // The result is read into a block with the directory's columns, so the query returns every
        // column under its proper name, empty except for the two that are replaced below.
        for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
            settings << QStringLiteral("''::text AS \"%1\"").arg(SubscriberRecord::name(c));
        settings[0] = QStringLiteral("current_setting('statement_timeout') AS \"SITY\"");
        settings[1] =
            QStringLiteral("current_setting('default_transaction_read_only') AS \"VIDDIL\"");
        storage->reads().select(QStringLiteral("SELECT %1").arg(settings.join(QLatin1String(", "))),
                                {}, rows);
        QCOMPARE(rows.rowCount(), 1);
        QCOMPARE(rows.text(0, 0), QStringLiteral("7s"));
        QCOMPARE(rows.text(0, 1), QStringLiteral("off"));
    }

    // A statement that runs past the program's bound (set short here) is cancelled on the
    // server, the session that held it up is named, and the session goes on serving.
    void aStatementPastTheBoundIsCancelled()
    {
        // Another session locks the table, the refresh runs into the bound of one second, and its
        // message has to name who holds the data. After the lock is gone the same dataset must
        // read again.
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        // Set before the table is opened, so that its session works under the short bound, and
        // kept until the table is gone.
        const EnvironmentValue bound("KELVO_PG_STATEMENT_SECONDS", "1");
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        {
            // Another session holds the table, so that the read waits.
            PGconn *holder = PQconnectdb(dir.toUtf8().constData());
            QCOMPARE(PQstatus(holder), CONNECTION_OK);
            PQclear(PQexec(holder, "BEGIN"));
            // Only ACCESS EXCLUSIVE blocks a plain SELECT; with a weaker lock the refresh would go
            // through. The name is quoted because libpq gets the statement directly, and
            // PostgreSQL folds unquoted names to lower case.
            PGresult *locked = PQexec(holder, "LOCK TABLE \"RedEzo\" IN ACCESS EXCLUSIVE MODE");
            QCOMPARE(PQresultStatus(locked), PGRES_COMMAND_OK);
            PQclear(locked);
            // The error is kept whole, and not just its text, because the check needs its kind and
            // the sentence that explained() builds from it.
            std::optional<DataError> failure;
            try {
                table.refresh();
            } catch (const DataError &error) {
                failure = error;
            }
            QVERIFY(failure);
            QCOMPARE(failure->kind(), Kind::TooLong);
            const QString message = failure->explained(QStringLiteral("Не удалось")).message();
            for (const QString &words : {QStringLiteral("запрос ждал дольше, чем разрешено (1 с)"),
                                         QStringLiteral("Данные держит учётная запись «%1»")
                                             .arg(QString::fromUtf8(PQuser(holder))),
                                         QStringLiteral("ничего не изменено")})
                QVERIFY2(message.contains(words), qPrintable(message));
            // Closing the connection rolls its transaction back and so releases the lock.
            PQfinish(holder);
        }
        table.refresh();
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
    }

    // A server that turns read-only while a row is in editing (a fail-over to a standby, the
    // database set read-only): the post is refused in words that say so, with the server's own
    // after them, and the row stays in editing with what was typed.
    void aServerThatTurnsReadOnlyRefusesThePostInWords_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::newRow("edit") << false;
        QTest::newRow("insert") << true;
    }

    // The row is being edited when the database becomes read-only and the session is ended. The
    // post then has to reconnect, and it is the new session that refuses to write.
    void aServerThatTurnsReadOnlyRefusesThePostInWords()
    {
        QFETCH(bool, inserting);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        if (inserting)
            table.insert();
        else
            table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        Fixture::exec(dir,
                      QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                          .arg(dir.section(QLatin1Char('='), 1)));
        // The new default does not reach a session that is already open, so the program's session
        // is ended to make it start another.
        Fixture::exec(dir, QStringLiteral("SELECT pg_terminate_backend(pid, 5000) FROM "
                                          "pg_stat_activity WHERE datname = current_database() "
                                          "AND application_name = 'kelvo'"));
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::ReadOnly, table.post(), message);
        // The text stops at the opening bracket, since the server's words after it may differ; the
        // closing bracket is checked separately.
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось сохранить запись: сервер "
                                                   "принимает только чтение, изменять эту базу "
                                                   "данных нельзя (")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(QLatin1Char(')')), qPrintable(message));
        QCOMPARE(table.state(), inserting ? Dataset::State::Insert : Dataset::State::Edit);
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Петров"));
        QCOMPARE(Fixture::rows(dir), QList<FixtureRow>{Fixture::row({"Киев", "A", "x", "Иванов"})});
    }

    // A table in a schema of its own is found where the administrator's search path, or the
    // connection string's, leads: the program sets none.
    void aTableInAnotherSchemaIsFoundByTheSearchPath_data()
    {
        QTest::addColumn<bool>("inTheString");
        QTest::newRow("set for the database") << false;
        QTest::newRow("in the connection string") << true;
    }

    // Moves the table out of the default schema, so that a plain name no longer finds it, then
    // leads the session to it in one of the two ways and checks reading as well as writing.
    void aTableInAnotherSchemaIsFoundByTheSearchPath()
    {
        QFETCH(bool, inTheString);
        Fixture fx;
        QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        Fixture::exec(dir,
                      QStringLiteral("CREATE SCHEMA staff; ALTER TABLE RedEzo SET SCHEMA staff"));
        // libpq passes options to the server as the session starts, so the path holds from its
        // first statement.
        if (inTheString)
            dir = Fixture::withSettings(dir, QStringLiteral("options='-c search_path=staff'"));
        else
            Fixture::exec(dir, QStringLiteral("ALTER DATABASE %1 SET search_path = staff")
                                   .arg(dir.section(QLatin1Char('='), 1)));
        TableDataset table;
        table.setDirectory(dir);
        table.open();
        QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов"));
        table.edit();
        table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров"));
        table.post();
        // Names the schema, so the check finds the table whatever search path the fixture's
        // session has.
        QCOMPARE(Fixture::select(dir, QStringLiteral("SELECT FIO FROM staff.RedEzo")),
                 QList<QStringList>{{QStringLiteral("Петров")}});
    }

    // The session's client encoding is what the connection string, PGCLIENTENCODING or the
    // server chose, as libpq leaves it; the program converts to and from it. A legacy database
    // whose bytes are WIN1251 without the server knowing (SQL_ASCII) reads and writes right when
    // the string names the encoding. A character the session's encoding lacks names its field.
    void theClientEncodingIsHonoured_data()
    {
        QTest::addColumn<QString>("databaseEncoding");
        QTest::addColumn<QString>("settings");    // added to the connection string
        QTest::addColumn<QByteArray>("variable"); // PGCLIENTENCODING, if set
        QTest::addColumn<QString>("bytesIn");     // how the stored bytes read, for the check
        // With nothing chosen, a session takes the database's encoding, here WIN1251, so this row
        // too works in an encoding other than UTF-8.
        QTest::newRow("WIN1251 database, nothing chosen")
            << "WIN1251" << QString() << QByteArray() << "UTF8";
        QTest::newRow("UTF8 database, WIN1251 in the string")
            << "UTF8"
            << "client_encoding=WIN1251" << QByteArray() << "UTF8";
        QTest::newRow("UTF8 database, WIN1251 in the environment")
            << "UTF8" << QString() << QByteArray("WIN1251") << "UTF8";
        // An SQL_ASCII database converts nothing and stores the bytes as they were sent, so only
        // the connection string tells what they mean.
        QTest::newRow("SQL_ASCII database of WIN1251 bytes")
            << "SQL_ASCII"
            << "client_encoding=WIN1251" << QByteArray() << "WIN1251";
    }

    // Makes a database in the wanted encoding, stores a name there without the program's help, and
    // lets the program read and change it. The stored bytes are then decoded independently, so
    // that two opposite errors in the program cannot cancel out.
    void theClientEncodingIsHonoured()
    {
        QFETCH(QString, databaseEncoding);
        QFETCH(QString, settings);
        QFETCH(QByteArray, variable);
        QFETCH(QString, bytesIn);
        Fixture fx;
        const QString first = fx.create({});
        const QString made =
            first.section(QLatin1Char('='), 1) + QLatin1Char('_') + databaseEncoding.toLower();
        // Only template0 may be copied into a database of another encoding, and the C locale goes
        // with any of them.
        Fixture::exec(first, QStringLiteral("CREATE DATABASE %1 ENCODING '%2' LC_COLLATE 'C' "
                                            "LC_CTYPE 'C' TEMPLATE template0")
                                 .arg(made, databaseEncoding));
        const QString plain = QStringLiteral("dbname=") + made;
        // The fixture's own statements, in the encoding the stored bytes are read in.
        QStringEncoder encoder(bytesIn == QLatin1String("UTF8") ? "UTF-8" : "windows-1251");
        // Runs a statement on a connection of its own and returns the first value as raw bytes, so
        // that the decoding stays with the caller.
        const auto run = [&](const QString &sql) {
            PGconn *conn = PQconnectdb(plain.toUtf8().constData());
            // SQL_ASCII as the client's encoding switches conversion off, so the bytes already
            // encoded as WIN1251 pass unchanged in both directions.
            PQsetClientEncoding(conn, bytesIn == QLatin1String("UTF8") ? "UTF8" : "SQL_ASCII");
            PGresult *result = PQexec(conn, QByteArray(encoder.encode(sql)).constData());
            const bool done = PQresultStatus(result) == PGRES_COMMAND_OK ||
                              PQresultStatus(result) == PGRES_TUPLES_OK;
            QByteArray value;
            if (done && PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0)
                value = QByteArray(PQgetvalue(result, 0, 0));
            PQclear(result);
            PQfinish(conn);
            if (!done)
                qFatal("%s failed", qPrintable(sql));
            return value;
        };
        run(PgStatements::createTableStatement() +
            QStringLiteral("; INSERT INTO \"RedEzo\" (\"SITY\", \"FIO\") VALUES ('Киев', "
                           "'Иванов Ё.')"));
        {
            // Lives only in this block: libpq reads the variable whenever it connects, and the
            // fixture's later connections are not to get it.
            std::optional<EnvironmentValue> environment;
            if (!variable.isEmpty())
                environment.emplace("PGCLIENTENCODING", variable);
            TableDataset table;
            table.setDirectory(settings.isEmpty() ? plain : plain + QLatin1Char(' ') + settings);
            table.open();
            QCOMPARE(table.fieldText(SubscriberRecord::Fio), QStringLiteral("Иванов Ё."));
            table.edit();
            table.setFieldText(SubscriberRecord::Fio, QStringLiteral("Петров-Ёж"));
            table.post();
            table.edit();
            // The Greek letters do not exist in WIN1251, the session's encoding in every row, even
            // where the database itself could hold them.
            table.setFieldText(SubscriberRecord::Posada, QStringLiteral("Ωμέγα"));
            std::optional<DataError> failure;
            try {
                table.post();
            } catch (const DataError &error) {
                failure = error;
            }
            QVERIFY(failure);
            QCOMPARE(failure->kind(), Kind::Refused);
            QVERIFY2(failure->message().contains(QStringLiteral("поле «Должность»: в тексте есть "
                                                                "знак, которого нет в кодировке")),
                     qPrintable(failure->message()));
            table.cancel();
        }
        QStringDecoder decoder(bytesIn == QLatin1String("UTF8") ? "UTF-8" : "windows-1251");
        const QString stored =
            decoder.decode(run(QStringLiteral("SELECT \"FIO\" FROM \"RedEzo\"")));
        // Dropped before the comparison, because a failed check returns at once and would leave
        // the database behind. FORCE ends any session still connected to it.
        Fixture::exec(first, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(made));
        QCOMPARE(stored, QStringLiteral("Петров-Ёж"));
    }

    // A value the server refuses (longer than a column the administrator narrowed, or with a
    // character the database's encoding lacks) is told with the field that holds it; the row
    // stays in editing with what was typed.
    void aRefusedValueNamesItsField_data()
    {
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<bool>("encoding");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("words");
        // The word has 11 letters and the test narrows the column to 5, which are the two numbers
        // in the message.
        QTest::newRow("edit, too long")
            << false << false << QStringLiteral("Заместитель")
            << QStringLiteral("Не удалось сохранить запись: поле «Должность»: значение длиннее "
                              "столбца (знаков 11, а в столбце помещается 5) (");
        QTest::newRow("insert, too long")
            << true << false << QStringLiteral("Заместитель")
            << QStringLiteral("Не удалось сохранить запись: поле «Должность»: значение длиннее "
                              "столбца (знаков 11, а в столбце помещается 5) (");
        QTest::newRow("edit, not in the encoding")
            << false << true << QStringLiteral("Ωμέγα")
            << QStringLiteral("Не удалось сохранить запись: поле «Должность»: в тексте есть знак, "
                              "которого нет в кодировке базы данных (WIN1251)");
    }

    // Makes the value impossible to store in one of two ways: a column cut to five characters, or
    // a database in WIN1251. Both must give the same kind of error with the field named, and the
    // table must stay as it was.
    void aRefusedValueNamesItsField()
    {
        QFETCH(bool, inserting);
        QFETCH(bool, encoding);
        QFETCH(QString, value);
        QFETCH(QString, words);
        Fixture fx;
        QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        QString made; // a database of another encoding, dropped at the end
        if (encoding) {
            made = dir.section(QLatin1Char('='), 1) + QStringLiteral("_win1251");
            Fixture::exec(dir, QStringLiteral("CREATE DATABASE %1 ENCODING 'WIN1251' "
                                              "LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0")
                                   .arg(made));
            // From here dir leads to the new database, so the checks that follow read the table
            // there.
            dir = QStringLiteral("dbname=") + made;
            // The fixture's own statements would go in the database's encoding.
            PGconn *conn = PQconnectdb(dir.toUtf8().constData());
            QCOMPARE(PQstatus(conn), CONNECTION_OK);
            QCOMPARE(PQsetClientEncoding(conn, "UTF8"), 0);
            const QString statements =
                PgStatements::createTableStatement() +
                QStringLiteral("; INSERT INTO \"RedEzo\" (\"SITY\", \"VIDDIL\", \"POSADA\", "
                               "\"FIO\") VALUES ('Киев', 'A', 'x', 'Иванов')");
            // PQexec() runs all the statements and returns the result of the last, the INSERT; a
            // failure in an earlier one stops the rest and is returned instead.
            PGresult *result = PQexec(conn, statements.toUtf8().constData());
            QCOMPARE(PQresultStatus(result), PGRES_COMMAND_OK);
            PQclear(result);
            PQfinish(conn);
        } else {
            // The stored value x fits into five characters, so the column can be narrowed with the
            // row in place.
            Fixture::exec(dir, QStringLiteral("ALTER TABLE RedEzo ALTER COLUMN POSADA TYPE "
                                              "varchar(5)"));
        }
        const QList<FixtureRow> before = Fixture::rows(dir);
        // Declared outside the block, so that the error can be checked after the table is closed
        // and the extra database is dropped.
        std::optional<DataError> failure;
        {
            TableDataset table;
            table.setDirectory(dir);
            table.open();
            if (inserting)
                table.append();
            else
                table.edit();
            table.setFieldText(SubscriberRecord::Posada, value);
            try {
                table.post();
            } catch (const DataError &error) {
                failure = error;
            }
            QCOMPARE(table.state(), inserting ? Dataset::State::Insert : Dataset::State::Edit);
            QCOMPARE(table.fieldText(SubscriberRecord::Posada), value);
        }
        // Read now, since the database may be gone after the next statement.
        const QList<FixtureRow> after = Fixture::rows(dir);
        // A database cannot be dropped from a session connected to it, and dir no longer names the
        // first one, so another is made just to send the command from.
        if (!made.isEmpty())
            Fixture::exec(fx.create({}, QStringLiteral("other.db")),
                          QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(made));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::Refused);
        QVERIFY2(failure->message().startsWith(words), qPrintable(failure->message()));
        QCOMPARE(after, before);
    }

    // Several hosts (a primary and its standbys) are named host by host, never as libpq's
    // lists side by side.
    void eachHostIsNamed_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("name");
        QTest::newRow("one host") << "host=db.example.org port=5433 dbname=phones"
                                  << "базе данных «phones» на сервере «db.example.org:5433»";
        QTest::newRow("a port for each host")
            << "host=127.0.0.1,127.0.0.1 port=56001,56002 dbname=phones "
               "target_session_attrs=read-write"
            << "базе данных «phones» на серверах «127.0.0.1:56001», «127.0.0.1:56002»";
        // libpq uses a single port for every host in the list, so 5432 has to appear beside both
        // names.
        QTest::newRow("one port for all")
            << "host=a.example.org,b.example.org port=5432 dbname=phones"
            << "базе данных «phones» на серверах «a.example.org:5432», «b.example.org:5432»";
        // The whole name is compared, so this row also shows that the password in the address is
        // not part of it.
        QTest::newRow("uri")
            << "postgresql://a.example.org:5433,b.example.org:5434/phones?password=secret"
            << "базе данных «phones» на серверах «a.example.org:5433», «b.example.org:5434»";
    }

    // Needs no database: the name is worked out from the connection string, and nothing is opened.
    void eachHostIsNamed()
    {
        QFETCH(QString, connection);
        QFETCH(QString, name);
        QCOMPARE(DirectoryLocation::server(connection).name(), name);
    }

    // A table the account cannot read as a directory is refused at the opening, saying why, in
    // Russian before the server's words.
    void aTableThatCannotBeReadIsNamed_data()
    {
        QTest::addColumn<QString>("setup"); // %1: the account
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("a column missing") << "ALTER TABLE RedEzo DROP COLUMN EMAIL"
                                          << int(Kind::NotDirectory) << "должна иметь столбцы";
        QTest::newRow("no right to read")
            << "REVOKE ALL ON RedEzo FROM %1" << int(Kind::ReadOnly) << "Нет права читать таблицу";
        // Every column but EMAIL may be read. One column short is enough for a refusal at the
        // opening, so no directory is shown with a field missing.
        QTest::newRow("no right to read one column")
            << "REVOKE ALL ON RedEzo FROM %1; GRANT SELECT (rowid, SITY, VIDDIL, POSADA, FIO, "
               "SITYTEL, INTEL, KORKAB) ON RedEzo TO %1"
            << int(Kind::ReadOnly) << "Нет права читать таблицу";
        // The view has all the columns, and the account is given the right to read it, so the only
        // reason left to refuse is that it is not a table.
        QTest::newRow("a view")
            << "ALTER TABLE RedEzo RENAME TO kept; CREATE VIEW RedEzo AS SELECT * FROM kept; "
               "GRANT SELECT ON RedEzo TO %1"
            << int(Kind::NotDirectory) << "представление";
    }

    void aTableThatCannotBeReadIsNamed()
    {
        QFETCH(QString, setup);
        QFETCH(int, kind);
        QFETCH(QString, said);
        Fixture fx;
        const QString dir = fx.create({Fixture::row({"Киев", "A", "x", "Иванов"})});
        const ServerAccount account(dir, QStringLiteral("p"));
        Fixture::exec(dir, QString(setup).replace(QLatin1String("%1"), account.name()));
        TableDataset table;
        table.setDirectory(account.connectionString(ServerAccount::Form::Keywords, "p"));
        QString message;
        // The kind travels through the test data as a number and is turned back here.
        QVERIFY_FAILS_WITH_TEXT(Kind(kind), table.open(), message);
        QVERIFY2(message.contains(said), qPrintable(message));
        QVERIFY2(!table.isActive(), qPrintable(message));
    }

    // A database with no table at all: the Russian sentence and the server's own words must both
    // be in the message, so that the user and the administrator each find theirs.
    void databaseWithoutTheTable()
    {
        Fixture fx;
        TableDataset table;
        table.setDirectory(fx.createEmpty());
        QString message;
        QVERIFY_FAILS_WITH_TEXT(Kind::NotDirectory, table.open(), message);
        QVERIFY2(message.contains(QStringLiteral("нет таблицы")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("does not exist")), qPrintable(message));
    }
};

// Makes main() with an application object that needs no display, so the tests also run on a
// machine without one. The generated file included after it is needed because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
