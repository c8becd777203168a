#include "postgres/PgConnection.h"

#include "core/DataError.h"
#include "core/PasswordSource.h"

#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QStringEncoder>

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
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

QString option(PQconninfoOption *options, const char *keyword)
{
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        if (qstrcmp(o->keyword, keyword) == 0 && o->val && *o->val)
            return QString::fromUtf8(o->val);
    }
    return {};
}

// What kind of failure the server's SQLSTATE means.
DataError::Kind kindOfState(const QByteArray &state)
{
    if (state == "42501" || state == "25006")
        return DataError::Kind::ReadOnly; // no privilege; a read-only transaction or server
    if (state == "57014")
        return DataError::Kind::TooLong; // cancelled: by the program, or a statement_timeout
    if (state == "42P01" || state == "42703")
        return DataError::Kind::NotDirectory; // no such table or column
    if (state == "55P03" || state == "40001" || state == "40P01")
        return DataError::Kind::Busy; // lock not available, serialization, deadlock
    if (state == "53100")
        return DataError::Kind::Full; // the server's disk
    return DataError::Kind::Engine;
}

// What a refusal means to the user, in a few words, by the server's SQLSTATE: its five
// characters, or failing them its class, the first two.
QString meaningOfState(const QByteArray &state)
{
    static const std::pair<const char *, const char16_t *> Meanings[] = {
        {"22001", u"значение длиннее столбца"},
        {"22P05", u"в тексте есть знак, которого нет в кодировке базы данных"},
        {"22021", u"в тексте есть знак, которого нет в кодировке базы данных"},
        {"25006", u"сервер принимает только чтение, изменять эту базу данных нельзя"},
        {"42501", u"у вашей учётной записи нет права на это действие; права даёт администратор "
                  u"базы данных"},
        {"57014", u"запрос выполнялся дольше, чем разрешено, и был остановлен"},
        {"55P03", u"строка или таблица занята другим пользователем, повторите действие позже"},
        {"40001", u"сервер прервал действие из-за одновременной работы других пользователей, "
                  u"повторите его"},
        {"40P01", u"сервер прервал действие из-за одновременной работы других пользователей, "
                  u"повторите его"},
        {"53100", u"на диске сервера нет места"},
        {"57P01", u"сервер останавливается, повторите действие позже"},
        {"57P02", u"сервер останавливается, повторите действие позже"},
        {"57P03", u"сервер ещё не готов принимать подключения, повторите действие позже"},
        {"23", u"значение нарушает правило, заданное для таблицы"},
        {"53", u"серверу не хватает ресурсов (места, памяти или подключений)"},
        {"08", u"связь с сервером прервана"},
        {"28", u"сервер не принял учётную запись"},
    };
    for (const auto &[code, meaning] : Meanings) {
        if (state == code)
            return QString::fromUtf16(meaning);
    }
    for (const auto &[code, meaning] : Meanings) {
        if (qstrlen(code) == 2 && state.startsWith(code))
            return QString::fromUtf16(meaning);
    }
    return {};
}

// Notices (a server's goodbye to an idle session among them) are no concern of the user's; what
// matters reaches the program as the next statement's failure.
void ignoreNotice(void *, const char *) {}

} // namespace

void PgParams::add(const QString &value)
{
    m_null.push_back(value.isNull());
    m_values.push_back(value.toUtf8());
}

void PgParams::add(qint64 value)
{
    addRaw(QByteArray::number(value));
}

void PgParams::addRaw(QByteArray value)
{
    m_null.push_back(false);
    m_values.push_back(std::move(value));
}

std::vector<const char *> PgParams::pointers() const
{
    std::vector<const char *> result;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        result.push_back(m_null[i] ? nullptr : m_values[i].constData());
    return result;
}

PgResult::PgResult(pg_result *result, QStringDecoder &decoder) : m_result(result)
{
    const int rows = rowCount();
    const int columns = columnCount();
    m_utf8.reserve(std::size_t(rows) * std::size_t(columns));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QByteArrayView bytes{PQgetvalue(m_result, r, c), PQgetlength(m_result, r, c)};
            m_utf8.push_back(QString(decoder.decode(bytes)).toUtf8());
        }
    }
}

PgResult::~PgResult()
{
    PQclear(m_result);
}

PgResult::PgResult(PgResult &&other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)), m_utf8(std::move(other.m_utf8))
{}

PgResult &PgResult::operator=(PgResult &&other) noexcept
{
    if (this != &other) {
        PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
        m_utf8 = std::move(other.m_utf8);
    }
    return *this;
}

int PgResult::rowCount() const
{
    return m_result ? PQntuples(m_result) : 0;
}

int PgResult::columnCount() const
{
    return m_result ? PQnfields(m_result) : 0;
}

QString PgResult::columnName(int column) const
{
    return QString::fromUtf8(PQfname(m_result, column));
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column) == 1;
}

QByteArrayView PgResult::utf8(int row, int column) const
{
    if (isNull(row, column))
        return {};
    if (!m_utf8.empty())
        return m_utf8[std::size_t(row) * std::size_t(columnCount()) + std::size_t(column)];
    return {PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column)};
}

QString PgResult::text(int row, int column) const
{
    if (isNull(row, column))
        return {};
    const QByteArrayView bytes = utf8(row, column);
    return bytes.isEmpty() ? QLatin1String("") : QString::fromUtf8(bytes);
}

qint64 PgResult::int64(int row, int column) const
{
    return std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

qint64 PgResult::affectedRows() const
{
    return std::strtoll(PQcmdTuples(m_result), nullptr, 10);
}

QString PgConnection::Address::name() const
{
    if (servers.size() == 1)
        return QStringLiteral("базе данных «%1» на сервере «%2»").arg(database, servers.front());
    QStringList quoted;
    for (const QString &one : servers)
        quoted << QStringLiteral("«%1»").arg(one);
    return QStringLiteral("базе данных «%1» на серверах %2")
        .arg(database, quoted.join(QLatin1String(", ")));
}

PgConnection::Address PgConnection::address(const QString &connectionString)
{
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    PQconninfoOption *defaults = PQconndefaults();
    auto value = [&](const char *keyword) {
        const QString given = option(parsed, keyword);
        return given.isEmpty() ? option(defaults, keyword) : given;
    };
    Address address;
    // Several hosts are lists separated by commas, a port for each or one for all, as libpq
    // pairs them.
    QStringList hosts = value("host").split(QLatin1Char(','));
    const QStringList addresses = value("hostaddr").split(QLatin1Char(','));
    const QStringList ports = value("port").split(QLatin1Char(','));
    if (hosts.size() < addresses.size())
        hosts.resize(addresses.size());
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        QString host = hosts[i].trimmed();
        if (host.isEmpty() && i < addresses.size())
            host = addresses[i].trimmed();
        if (host.isEmpty())
            host = QStringLiteral("localhost");
        const QString port = (ports.size() == 1 ? ports[0] : ports.value(i)).trimmed();
        address.servers << (port.isEmpty() ? host : host + QLatin1Char(':') + port);
    }
    address.user = value("user");
    address.database = value("dbname");
    if (address.database.isEmpty())
        address.database = address.user;
    PQconninfoFree(parsed);
    PQconninfoFree(defaults);
    PQfreemem(error);
    return address;
}

PgConnection::PgConnection(QString connectionString, PasswordSource *passwords)
    : m_connectionString(std::move(connectionString)), m_passwords(passwords)
{
    const Address where = address(m_connectionString);
    m_name = where.name();
    m_user = where.user;
}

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

void PgConnection::connect()
{
    close();
    const QByteArray string = m_connectionString.toUtf8();
    const QByteArray timeout = QByteArray::number(ConnectTimeoutSeconds);
    // Keywords before dbname give defaults the string may override. The client encoding is
    // left to the string, the service file, PGCLIENTENCODING and the server, as libpq does: the
    // program converts to and from whichever the session speaks.
    for (int attempt = 0;; ++attempt) {
        std::vector<const char *> keys{
            "connect_timeout",  "keepalives",       "keepalives_idle",  "keepalives_interval",
            "keepalives_count", "tcp_user_timeout", "application_name", "dbname"};
        std::vector<const char *> values{timeout.constData(), "1", "10", "5", "3", "30000", "kelvo",
                                         string.constData()};
        if (!m_password.isEmpty()) {
            keys.push_back("password");
            values.push_back(m_password.constData());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        m_conn = PQconnectdbParams(keys.data(), values.data(), 1);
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
            std::optional<QString> typed = m_passwords->password(m_name, m_user);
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
        learnEncoding();
    } catch (const DataError &) {
        close();
        throw;
    }
}

void PgConnection::close()
{
    if (m_conn) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
    m_lost = false;
    m_dropped = false;
}

void PgConnection::ensureConnected()
{
    if (!m_conn)
        throw DataError(QStringLiteral("Нет подключения к %1").arg(m_name),
                        DataError::Kind::Unavailable);
    if (!m_lost && PQstatus(m_conn) == CONNECTION_OK && (inTransaction() || !endedWhileIdle()))
        return;
    // The same parameters again, the password typed for this run included; with several hosts
    // libpq tries each again, so that a fail-over reaches the new primary.
    m_dropped = false;
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        m_lost = true;
        throw DataError(QStringLiteral("Не удалось снова подключиться к %1. Повторите действие, "
                                       "когда сервер будет доступен (%2)")
                            .arg(m_name, connectionText()));
    }
    PQsetNoticeProcessor(m_conn, &ignoreNotice, nullptr);
    m_lost = false;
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
    const QString meaning = meaningOfState(m_lastState);
    if (!meaning.isEmpty())
        throw DataError::fromEngine(kindOfState(m_lastState), text, meaning);
    throw DataError(text, kindOfState(m_lastState));
}

void PgConnection::requestCancel()
{
    // The server stops the statement and answers with its cancel (SQLSTATE 57014); a server
    // that cannot be reached for it is left to the wait for the answer.
    PGcancel *cancel = PQgetCancel(m_conn);
    if (!cancel)
        return;
    char error[256] = {};
    PQcancel(cancel, error, int(sizeof error));
    PQfreeCancel(cancel);
}

pg_result *PgConnection::awaitResult()
{
    // The program's bound on a statement is a cancel from outside rather than a statement_timeout
    // set for the session: such a setting would stay on a pooled server connection, and would
    // override a shorter limit that the administrator set for the account.
    const QDeadlineTimer cancelAt{std::chrono::seconds(StatementTimeoutSeconds)};
    const QDeadlineTimer deadline{std::chrono::seconds(AnswerTimeoutSeconds)};
    bool cancelled = false;
    pg_result *kept = nullptr;
    for (;;) {
        while (PQisBusy(m_conn)) {
            pollfd socket{PQsocket(m_conn), POLLIN, 0};
            if (socket.fd < 0)
                break; // PQgetResult tells why
            const QDeadlineTimer &wait = cancelled ? deadline : cancelAt;
            const int ready = poll(&socket, 1, int(wait.remainingTime()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0 && !cancelled) {
                cancelled = true;
                requestCancel();
                continue;
            }
            if (ready == 0) {
                PQclear(kept);
                m_dropped = false; // a server that hangs would only keep the user waiting again
                // The next statement connects again. The statement may still run when the server
                // comes back, so nobody can say whether it did; the session then ends.
                ::shutdown(socket.fd, SHUT_RDWR);
                m_lost = true;
                throw DataError(
                    QStringLiteral("Сервер не ответил за %1 с, подключение к %2 закрыто; "
                                   "выполнен ли последний запрос, неизвестно. Повторите действие: "
                                   "программа подключится снова")
                        .arg(AnswerTimeoutSeconds)
                        .arg(m_name));
            }
            if (ready < 0 || !PQconsumeInput(m_conn))
                break;
        }
        pg_result *result = PQgetResult(m_conn);
        if (!result)
            return kept;
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) {
            PQclear(kept);
            return result; // the copy goes on; no other result comes until it ends
        }
        if (kept && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            PQclear(result);
            continue;
        }
        PQclear(kept);
        kept = result;
    }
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
    if (!PQsendQueryParams(m_conn, text.constData(), params.count(), nullptr, values.data(),
                           nullptr, nullptr, 0))
        failSend();
    return check(awaitResult());
}

void PgConnection::command(const char *sql)
{
    ensureConnected();
    if (!PQsendQuery(m_conn, sql))
        failSend();
    check(awaitResult());
}

void PgConnection::putCopyData(const QByteArray &data)
{
    const QByteArray bytes = toSession(data);
    if (PQputCopyData(m_conn, bytes.constData(), int(bytes.size())) != 1)
        failConnection(connectionText());
}

void PgConnection::endCopy(const char *failure)
{
    if (PQputCopyEnd(m_conn, failure) != 1)
        failConnection(connectionText());
    // The copy's own outcome, then the end of the results.
    std::optional<DataError> error;
    while (pg_result *result = PQgetResult(m_conn)) {
        try {
            check(result);
        } catch (const DataError &e) {
            if (!error)
                error = e;
        }
    }
    if (error && !failure)
        throw *error;
}

bool PgConnection::inTransaction() const
{
    if (!m_conn || m_lost)
        return false; // the server ends the transaction with the session
    const PGTransactionStatusType status = PQtransactionStatus(m_conn);
    return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}
