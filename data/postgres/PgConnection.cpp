#include "postgres/PgConnection.h"

#include "core/ApplicationName.h"
#include "core/DataError.h"
#include "core/PasswordSource.h"
#include "postgres/PgState.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <cerrno>
#include <optional>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace {

// libpq's texts end in a newline and may run over several indented lines.
QString cleaned(const char *text)
{
    return QString::fromUtf8(text ? text : "").simplified();
}

// Notices (a server's goodbye to an idle session among them) are no concern of the user's; what
// matters reaches the program as the next statement's failure.
void ignoreNotice(void *, const char *) {}

// The one place that reads the program's bound on a statement from the environment.
int statementSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("KELVO_PG_STATEMENT_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : PgConnection::StatementTimeoutSeconds;
}

// Whether the socket became ready for the events before the deadline.
bool socketReady(int fd, short events, const QDeadlineTimer &deadline)
{
    if (fd < 0)
        return false;
    for (;;) {
        pollfd socket{fd, events, 0};
        const int ready = poll(&socket, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && !(socket.revents & (POLLERR | POLLNVAL));
    }
}

// Null-terminated keyword and value arrays for libpq, pointing into the settings.
std::pair<std::vector<const char *>, std::vector<const char *>>
libpqArrays(const std::vector<std::pair<const char *, QByteArray>> &settings)
{
    std::pair<std::vector<const char *>, std::vector<const char *>> arrays;
    for (const auto &[key, value] : settings) {
        arrays.first.push_back(key);
        arrays.second.push_back(value.constData());
    }
    arrays.first.push_back(nullptr);
    arrays.second.push_back(nullptr);
    return arrays;
}

// The time a transaction began, on the user's clock: the time alone today, with the date on
// another day.
QString clockText(qint64 secondsSinceEpoch)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    return when.date() == QDate::currentDate()
               ? when.toString(QStringLiteral("HH:mm:ss"))
               : when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// The sessions that block the waiting one, as long as that one still waits for a lock and runs
// the statement given (so that behind a pooler, whose sessions' numbers are its own, a number
// that happens to be another session's names nobody). Every operator and function is
// pg_catalog's, whatever the account's search path holds.
constexpr char HoldersStatement[] =
    "SELECT b.usename, b.application_name, "
    "pg_catalog.date_part('epoch', coalesce(b.xact_start, b.state_change))::pg_catalog.int8, "
    "b.pid "
    "FROM pg_catalog.pg_stat_activity b "
    "WHERE b.pid OPERATOR(pg_catalog.=) ANY (pg_catalog.pg_blocking_pids($1::pg_catalog.int4)) "
    "AND EXISTS (SELECT FROM pg_catalog.pg_stat_activity w "
    "WHERE w.pid OPERATOR(pg_catalog.=) $1::pg_catalog.int4 "
    "AND w.wait_event_type OPERATOR(pg_catalog.=) 'Lock' "
    "AND w.query OPERATOR(pg_catalog.<>) '' "
    "AND pg_catalog.starts_with($2::pg_catalog.text, w.query)) "
    "ORDER BY b.pid LIMIT 5";

} // namespace

PgConnection::PgConnection(PgAddress address, PasswordSource *passwords)
    : m_address(std::move(address)), m_passwords(passwords), m_statementSeconds(statementSeconds()),
      m_name(m_address.name())
{}

PgConnection::~PgConnection()
{
    close();
    forgetPassword();
}

void PgConnection::forgetPassword()
{
    // Overwritten in place: the bytes are this object's alone.
    m_password.fill('\0');
    m_password.clear();
}

QString PgConnection::connectionText() const
{
    return decoded(PQerrorMessage(m_conn));
}

QString PgConnection::decoded(const char *text) const
{
    // The server's words come in the session's encoding.
    if (!m_decoder || !text)
        return cleaned(text);
    const QString decodedText = m_decoder->decode(QByteArrayView(text));
    m_decoder->resetState();
    return decodedText.simplified();
}

namespace {

QString qtEncodingName(const QString &serverName)
{
    // The server's names of the encodings whose letters a Cyrillic directory may need, and of
    // the usual Western ones.
    static const std::pair<const char *, const char *> Encodings[] = {
        {"WIN1251", "windows-1251"}, {"WIN1252", "windows-1252"}, {"WIN866", "IBM866"},
        {"KOI8R", "KOI8-R"},         {"KOI8U", "KOI8-U"},         {"ISO_8859_5", "ISO-8859-5"},
        {"LATIN1", "ISO-8859-1"},    {"LATIN9", "ISO-8859-15"},   {"WIN1250", "windows-1250"}};
    for (const auto &[server, qt] : Encodings) {
        if (serverName == QLatin1String(server))
            return QString::fromLatin1(qt);
    }
    return {};
}

} // namespace

std::unique_ptr<QStringEncoder> PgConnection::encoderFor(const QString &serverName)
{
    const QString qt = qtEncodingName(serverName);
    if (qt.isEmpty())
        return {};
    auto encoder = std::make_unique<QStringEncoder>(qt.toLatin1().constData());
    if (!encoder->isValid())
        return {};
    return encoder;
}

void PgConnection::learnEncoding()
{
    m_encoder.reset();
    m_decoder.reset();
    const char *name = PQparameterStatus(m_conn, "client_encoding");
    m_clientEncoding = QString::fromLatin1(name ? name : "UTF8");
    if (m_clientEncoding == QLatin1String("UTF8") || m_clientEncoding == QLatin1String("SQL_ASCII"))
        return;
    auto encoder = encoderFor(m_clientEncoding);
    auto decoder =
        std::make_unique<QStringDecoder>(qtEncodingName(m_clientEncoding).toLatin1().constData());
    if (!encoder || !decoder->isValid())
        throw DataError(QStringLiteral("Не удалось подключиться к %1: программа не знает кодировку "
                                       "подключения %2; укажите client_encoding=UTF8 в строке "
                                       "подключения")
                            .arg(m_name, m_clientEncoding));
    m_encoder = std::move(encoder);
    m_decoder = std::move(decoder);
}

bool PgConnection::carries(QByteArrayView utf8)
{
    if (!m_encoder)
        return true;
    const QByteArray bytes = m_encoder->encode(QString::fromUtf8(utf8));
    if (!m_encoder->hasError())
        return true;
    // Made anew: resetState() leaves the error of some of Qt's converters standing.
    m_encoder = encoderFor(m_clientEncoding);
    return false;
}

QByteArray PgConnection::toSession(const QByteArray &utf8)
{
    if (!m_encoder)
        return utf8;
    QByteArray encoded = m_encoder->encode(QString::fromUtf8(utf8));
    if (m_encoder->hasError()) {
        // Made anew: resetState() leaves the error of some of Qt's converters standing.
        m_encoder = encoderFor(m_clientEncoding);
        // Told as the server tells such a value, so that the caller looks for its field.
        m_lastState = "22P05";
        throw DataError(QStringLiteral("в тексте есть знак, которого нет в кодировке подключения "
                                       "к серверу (%1)")
                            .arg(m_clientEncoding),
                        DataError::Kind::Refused);
    }
    return encoded;
}

std::vector<std::pair<const char *, QByteArray>> PgConnection::connectionSettings() const
{
    // The program's keywords come first, as defaults that the address's own override (libpq
    // takes the last value of a keyword), the application's name among them (as
    // fallback_application_name, which PGAPPNAME overrides too). The client encoding is left to the
    // string, the service file, PGCLIENTENCODING and the server, as libpq does: the program
    // converts to and from whichever the session speaks.
    std::vector<std::pair<const char *, QByteArray>> settings{
        {"connect_timeout", QByteArray::number(ConnectTimeoutSeconds)},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"},
        {"fallback_application_name", ApplicationName::current().toUtf8()}};
    for (const auto &[keyword, value] : m_address.settings())
        settings.emplace_back(keyword.constData(), value);
    if (!m_password.isEmpty())
        settings.emplace_back("password", m_password);
    return settings;
}

void PgConnection::connect()
{
    close();
    // A string libpq could not read fails as libpq fails it, naming no value of it.
    if (!m_address.parseError().isEmpty())
        throw DataError(QStringLiteral("Не удалось подключиться к %1 (%2)")
                            .arg(m_name, m_address.parseError()));
    for (int attempt = 0;; ++attempt) {
        {
            // Gone before the password may be overwritten, which it shares.
            const auto settings = connectionSettings();
            const auto [keys, values] = libpqArrays(settings);
            m_conn = PQconnectdbParams(keys.data(), values.data(), 0);
        }
        if (m_conn && PQstatus(m_conn) == CONNECTION_OK)
            break;
        const QString text = m_conn ? connectionText() : QStringLiteral("out of memory");
        const bool needsPassword = m_conn && PQconnectionNeedsPassword(m_conn);
        // libpq tells only that the server asked for the password it was given, not why the
        // connection then failed; the server's text, shown with the next question, says that.
        const bool refused =
            !m_password.isEmpty() && !needsPassword && m_conn && PQconnectionUsedPassword(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        if (refused) {
            forgetPassword();
            if (m_passwords)
                m_passwords->refused(text);
        }
        // Three answers at most, so that a user who cannot log in is told why and the window
        // comes up, instead of a box that keeps coming back.
        if ((needsPassword || refused) && m_passwords && attempt < MaxPasswordAnswers) {
            std::optional<QString> typed = m_passwords->password(m_name, m_address.user());
            if (typed && !typed->isEmpty()) {
                m_password = typed->toUtf8();
                typed.reset();
                continue;
            }
            throw DataError(QStringLiteral("Не удалось подключиться к %1: пароль не введён (%2)")
                                .arg(m_name, text),
                            DataError::Kind::NeedsPassword);
        }
        if (needsPassword)
            throw DataError(
                QStringLiteral("Не удалось подключиться к %1: сервер требует пароль (%2)")
                    .arg(m_name, text),
                DataError::Kind::NeedsPassword);
        throw DataError(QStringLiteral("Не удалось подключиться к %1 (%2)").arg(m_name, text),
                        refused ? DataError::Kind::NeedsPassword : DataError::Kind::Engine);
    }
    PQsetNoticeProcessor(m_conn, &ignoreNotice, nullptr);
    try {
        makeNonBlocking();
        learnEncoding();
    } catch (const DataError &) {
        close();
        throw;
    }
    m_sinceUse.start();
}

void PgConnection::setBulkStatements(bool bulk)
{
    if (qEnvironmentVariableIsSet("KELVO_PG_STATEMENT_SECONDS"))
        return;
    m_statementSeconds = bulk ? BulkStatementTimeoutSeconds : StatementTimeoutSeconds;
}

void PgConnection::join()
{
    if (m_sessions == 0 && !isOpen())
        connect();
    ++m_sessions;
}

void PgConnection::leave()
{
    if (m_sessions > 0 && --m_sessions == 0)
        close();
}

bool PgConnection::rest(std::chrono::milliseconds quiet)
{
    if (!m_conn || m_copying || inTransaction() || !m_sinceUse.isValid() ||
        std::chrono::milliseconds(m_sinceUse.elapsed()) < quiet)
        return false;
    PQfinish(m_conn);
    m_conn = nullptr;
    m_resting = true;
    m_lost = false;
    m_dropped = false;
    return true;
}

void PgConnection::makeNonBlocking()
{
    if (PQsetnonblocking(m_conn, 1) != 0)
        throw DataError(QStringLiteral("Не удалось настроить подключение к %1 (%2)")
                            .arg(m_name, connectionText()));
}

void PgConnection::close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_resting = false;
    m_lost = false;
    m_dropped = false;
    m_copying = false;
}

void PgConnection::ensureConnected()
{
    if (!m_conn && m_resting) {
        // As the first time, with the password typed for this run; a server that cannot be
        // reached now leaves the connection resting, for the next statement to try again.
        try {
            connect();
        } catch (const DataError &) {
            m_resting = true;
            throw;
        }
        return;
    }
    if (!m_conn)
        throw DataError(QStringLiteral("Нет подключения к %1").arg(m_name),
                        DataError::Kind::Unavailable);
    if (!m_lost && PQstatus(m_conn) == CONNECTION_OK && (inTransaction() || !endedWhileIdle()))
        return;
    // The same parameters again, the password typed for this run included; with several hosts
    // libpq tries each again, so that a fail-over reaches the new primary. Bounded, as the
    // first connection, by connect_timeout for each host.
    m_dropped = false;
    m_copying = false;
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_lost = true;
        throw DataError(QStringLiteral("Не удалось снова подключиться к %1. Повторите действие, "
                                       "когда сервер будет доступен (%2)")
                            .arg(m_name, connectionText()));
    }
    PQsetNoticeProcessor(m_conn, &ignoreNotice, nullptr);
    m_lost = false;
    makeNonBlocking();
    learnEncoding(); // another host may speak another
}

bool PgConnection::endedWhileIdle()
{
    // A server that ends an idle session says why and closes the socket, which then reads as
    // ready; an idle session's socket is otherwise quiet.
    // Its goodbye and the end of the stream come as two reads.
    for (int look = 0; look < 4; ++look) {
        pollfd socket{PQsocket(m_conn), POLLIN, 0};
        if (socket.fd < 0)
            return true;
        int ready = 0;
        do
            ready = poll(&socket, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return false;
        if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK)
            return true;
    }
    return false;
}

void PgConnection::failConnection(const QString &what)
{
    m_lost = true;
    m_dropped = true;
    throw DataError(QStringLiteral("Подключение к %1 прервано. Повторите действие: программа "
                                   "подключится снова (%2)")
                        .arg(m_name, what));
}

PgResult PgConnection::check(pg_result *result)
{
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK && m_decoder) {
        m_lastState.clear();
        return PgResult(result, *m_decoder);
    }
    PgResult owned(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN ||
        status == PGRES_COPY_OUT) {
        m_lastState.clear();
        return owned;
    }
    m_lastState = result ? QByteArray(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QByteArray();
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString text = primary ? decoded(primary) : connectionText();
    if (PQstatus(m_conn) != CONNECTION_OK)
        failConnection(text);
    // Who held up a statement that the program stopped tells more than that it was stopped.
    const QString holders = std::exchange(m_holders, QString());
    const QString meaning =
        m_lastState == "57014" && !holders.isEmpty() ? holders : PgState::meaningOf(m_lastState);
    if (!meaning.isEmpty())
        throw DataError::fromEngine(PgState::kindOf(m_lastState), text, meaning);
    throw DataError(text, PgState::kindOf(m_lastState));
}

// One wait on the server: for a statement's results, for room to send a copy's data, or for a
// copy's end. Past the statement's bound the program asks the server to cancel; past the
// answer's bound after that, it gives the server up.
struct PgConnection::Wait
{
    explicit Wait(int seconds) : cancelAt(std::chrono::seconds(seconds)) { started.start(); }

    QDeadlineTimer cancelAt;
    QDeadlineTimer giveUpAt{QDeadlineTimer::Forever};
    QElapsedTimer started;
    bool cancelled = false;
};

void PgConnection::requestCancel()
{
    // The server stops the statement and answers with its cancel (SQLSTATE 57014); a server
    // that cannot be reached for it is left to the wait for the answer. libpq's request is
    // bounded by the connection's keepalives and tcp_user_timeout.
    PGcancel *cancel = PQgetCancel(m_conn);
    if (!cancel)
        return;
    char error[256] = {};
    PQcancel(cancel, error, int(sizeof error));
    PQfreeCancel(cancel);
}

void PgConnection::cancel(Wait &wait)
{
    // Asked while the statement still waits, before the cancel ends the wait.
    m_holders = lockHolders();
    requestCancel();
    wait.cancelled = true;
    wait.giveUpAt = QDeadlineTimer(std::chrono::seconds(CancelAnswerSeconds));
}

void PgConnection::giveUp(const Wait &wait)
{
    m_holders.clear();
    m_dropped = false; // a server that hangs would only keep the user waiting again
    // The next statement connects again. The statement may still run when the server comes
    // back, so nobody can say whether it did; the session then ends.
    ::shutdown(PQsocket(m_conn), SHUT_RDWR);
    m_lost = true;
    m_copying = false;
    throw DataError(QStringLiteral("Сервер не ответил за %1 с, подключение к %2 закрыто; "
                                   "выполнен ли последний запрос, неизвестно. Повторите действие: "
                                   "программа подключится снова")
                        .arg((wait.started.elapsed() + 500) / 1000)
                        .arg(m_name));
}

short PgConnection::waitForSocket(Wait &wait, short events)
{
    // The program's bound on a statement is a cancel from outside rather than a statement_timeout
    // set for the session: such a setting would stay on a pooled server connection, and would
    // override a shorter limit that the administrator set for the account.
    for (;;) {
        pollfd socket{PQsocket(m_conn), events, 0};
        if (socket.fd < 0)
            return 0; // libpq tells why
        const QDeadlineTimer &until = wait.cancelled ? wait.giveUpAt : wait.cancelAt;
        const int ready = poll(&socket, 1, int(until.remainingTime()));
        if (ready > 0)
            return socket.revents;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            failConnection(qt_error_string(errno));
        if (wait.cancelled)
            giveUp(wait);
        cancel(wait);
    }
}

void PgConnection::flush(Wait &wait)
{
    for (;;) {
        const int left = PQflush(m_conn);
        if (left == 0)
            return;
        if (left < 0)
            failSend();
        // Whatever the server sends meanwhile is read, so that neither side waits for the other
        // to read.
        const short ready = waitForSocket(wait, POLLIN | POLLOUT);
        if ((ready & POLLIN) && !PQconsumeInput(m_conn))
            failSend();
    }
}

pg_result *PgConnection::awaitResult(Wait &wait)
{
    std::unique_ptr<pg_result, void (*)(pg_result *)> kept(nullptr, &PQclear);
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (waitForSocket(wait, POLLIN) == 0 || !PQconsumeInput(m_conn))
                break; // PQgetResult tells why
        }
        pg_result *result = PQgetResult(m_conn);
        if (!result)
            return kept.release();
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            m_copying = status == PGRES_COPY_IN;
            return result; // the copy goes on; no other result comes until it ends
        }
        if (kept && PQresultStatus(kept.get()) == PGRES_FATAL_ERROR) {
            PQclear(result);
            continue;
        }
        kept.reset(result);
    }
}

QString PgConnection::lockHolders()
{
    // A short session of its own, made with the same settings and password as this one, on the
    // host this one reached, asks the server while the statement waits. Behind a pooler the
    // waiting session's number is the pooler's, and nothing is learnt.
    const int pid = PQbackendPID(m_conn);
    if (pid <= 0 || m_statement.isEmpty())
        return {};
    const QDeadlineTimer deadline{std::chrono::seconds(LookupSeconds)};
    auto settings = connectionSettings();
    const char *host = PQhost(m_conn);
    const char *port = PQport(m_conn);
    const char *hostAddress = PQhostaddr(m_conn);
    if (host && *host)
        settings.emplace_back("host", host);
    if (hostAddress && *hostAddress)
        settings.emplace_back("hostaddr", hostAddress);
    if (port && *port)
        settings.emplace_back("port", port);
    const auto [keys, values] = libpqArrays(settings);
    pg_conn *look = PQconnectStartParams(keys.data(), values.data(), 0);
    const auto finish = qScopeGuard([look] { PQfinish(look); });
    if (!look || PQstatus(look) == CONNECTION_BAD)
        return {};
    for (PostgresPollingStatusType polling = PGRES_POLLING_WRITING; polling != PGRES_POLLING_OK;
         polling = PQconnectPoll(look)) {
        if (polling == PGRES_POLLING_FAILED ||
            !socketReady(PQsocket(look), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                         deadline))
            return {};
    }
    // The statement's text is compared as this session's encoding has it.
    const char *encoding = PQparameterStatus(look, "client_encoding");
    if (QString::fromLatin1(encoding ? encoding : "UTF8") != m_clientEncoding ||
        PQsetnonblocking(look, 1) != 0)
        return {};
    const QByteArray number = QByteArray::number(pid);
    const char *params[] = {number.constData(), m_statement.constData()};
    if (!PQsendQueryParams(look, HoldersStatement, 2, nullptr, params, nullptr, nullptr, 0))
        return {};
    for (int left = PQflush(look); left != 0; left = PQflush(look)) {
        if (left < 0 || !socketReady(PQsocket(look), POLLOUT, deadline))
            return {};
    }
    while (PQisBusy(look)) {
        if (!socketReady(PQsocket(look), POLLIN, deadline) || !PQconsumeInput(look))
            return {};
    }
    const PgResult found(PQgetResult(look));
    if (PQstatus(look) != CONNECTION_OK || found.rowCount() == 0 || found.columnCount() != 4)
        return {};
    QStringList holders;
    for (int r = 0; r < found.rowCount(); ++r) {
        QStringList about;
        const QString program = decoded(found.utf8(r, 1).toByteArray().constData());
        if (!program.isEmpty())
            about << QStringLiteral("программа «%1»").arg(program);
        // Another account's times are shown only to those who may read all statistics.
        if (!found.isNull(r, 2))
            about << QStringLiteral("транзакция открыта с %1").arg(clockText(found.int64(r, 2)));
        QString holder = found.isNull(r, 0)
                             ? QStringLiteral("сеанс %1").arg(found.text(r, 3))
                             : QStringLiteral("учётная запись «%1»")
                                   .arg(decoded(found.utf8(r, 0).toByteArray().constData()));
        if (!about.isEmpty())
            holder += QStringLiteral(" (%1)").arg(about.join(QLatin1String(", ")));
        holders << holder;
    }
    return QStringLiteral("запрос ждал дольше, чем разрешено (%1 с), пока другой сеанс держит "
                          "нужные ему данные, и был остановлен; ничего не изменено. %2 %3; "
                          "повторите действие, когда %4")
        .arg(QString::number(m_statementSeconds),
             holders.size() == 1 ? QStringLiteral("Данные держит")
                                 : QStringLiteral("Данные держат:"),
             holders.join(QLatin1String("; ")),
             holders.size() == 1 ? QStringLiteral("эта транзакция закончится")
                                 : QStringLiteral("эти транзакции закончатся"));
}

void PgConnection::failSend()
{
    const QString text = connectionText();
    if (PQstatus(m_conn) != CONNECTION_OK)
        failConnection(text);
    throw DataError(text);
}

PgResult PgConnection::exec(const QString &sql, const PgParams &params)
{
    ensureConnected();
    const QByteArray text = toSession(sql.toUtf8());
    std::vector<const char *> values = params.pointers();
    // In another client encoding the values go converted; the copies live until the send.
    std::vector<QByteArray> converted;
    if (m_encoder) {
        converted.reserve(params.m_values.size());
        for (std::size_t i = 0; i < params.m_values.size(); ++i) {
            converted.push_back(params.m_null[i] ? QByteArray() : toSession(params.m_values[i]));
            if (!params.m_null[i])
                values[i] = converted.back().constData();
        }
    }
    m_holders.clear();
    Wait wait(m_statementSeconds);
    if (!PQsendQueryParams(m_conn, text.constData(), params.count(), nullptr, values.data(),
                           nullptr, nullptr, 0))
        failSend();
    m_statement = text;
    flush(wait);
    const auto used = qScopeGuard([this] { m_sinceUse.start(); });
    return check(awaitResult(wait));
}

void PgConnection::command(const char *sql)
{
    ensureConnected();
    m_holders.clear();
    Wait wait(m_statementSeconds);
    if (!PQsendQuery(m_conn, sql))
        failSend();
    m_statement = sql;
    flush(wait);
    const auto used = qScopeGuard([this] { m_sinceUse.start(); });
    check(awaitResult(wait));
}

void PgConnection::putCopyData(const QByteArray &data)
{
    if (!m_copying)
        throw DataError(QStringLiteral("Копирование в %1 не начато").arg(m_name));
    const QByteArray bytes = toSession(data);
    m_holders.clear();
    // A server that takes no data (its copy waits for a lock) leaves the socket full: the wait
    // for room is bounded as a statement is.
    Wait wait(m_statementSeconds);
    int queued = PQputCopyData(m_conn, bytes.constData(), int(bytes.size()));
    if (queued == 0) {
        // No room in libpq's buffer until some of it is sent.
        flush(wait);
        queued = PQputCopyData(m_conn, bytes.constData(), int(bytes.size()));
    }
    if (queued != 1)
        failConnection(connectionText());
    flush(wait);
    if (wait.cancelled) {
        // The server was asked to stop the copy, which sends the rest of the rows nowhere: the
        // copy ends here, with the server's word on it.
        check(finishCopy(wait, "остановлено: сервер не принимал данные дольше, чем разрешено"));
        throw DataError(QStringLiteral("Копирование в %1 остановлено: сервер не принимал данные "
                                       "дольше, чем разрешено")
                            .arg(m_name),
                        DataError::Kind::TooLong);
    }
}

pg_result *PgConnection::finishCopy(Wait &wait, const char *failure)
{
    m_copying = false;
    int queued = PQputCopyEnd(m_conn, failure);
    if (queued == 0) {
        flush(wait);
        queued = PQputCopyEnd(m_conn, failure);
    }
    if (queued != 1)
        failConnection(connectionText());
    flush(wait);
    // The copy's own outcome; its trigger for the whole statement runs now, and may wait.
    return awaitResult(wait);
}

void PgConnection::endCopy(const char *failure)
{
    if (!m_copying) {
        if (failure)
            return; // ended already, by a failure of its own
        throw DataError(QStringLiteral("Копирование в %1 не начато").arg(m_name));
    }
    m_holders.clear();
    Wait wait(m_statementSeconds);
    try {
        check(finishCopy(wait, failure));
    } catch (const DataError &) {
        if (!failure)
            throw;
    }
}

bool PgConnection::inTransaction() const
{
    if (!m_conn || m_lost)
        return false; // the server ends the transaction with the session
    const PGTransactionStatusType status = PQtransactionStatus(m_conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}
