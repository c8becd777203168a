#include "ldap/LdapConnection.h"

#include "core/DataError.h"

#include <QSet>

#include <ldap.h>
#include <sasl/sasl.h>

#include <sys/time.h>

#include <cstring>
#include <memory>

namespace {

// Bounds of our own where ldap.conf sets none: connecting, and waiting for one answer, so
// that a server that stops answering fails the run instead of hanging it.
constexpr int ConnectSeconds = 10;
constexpr int AnswerSeconds = 120;

QString libraryText(int code)
{
    return QString::fromUtf8(ldap_err2string(code));
}

// What the library's or the server's result code means to the user and what to do, where a
// few words help; they stand before the library's own (English) text.
QString meaningOf(int code)
{
    switch (code) {
    case LDAP_SERVER_DOWN:
        return QStringLiteral("сервер не отвечает по этому адресу; проверьте адрес, порт и сеть");
    case LDAP_CONNECT_ERROR:
        return QStringLiteral("соединение не установлено; для ldaps:// и -Z проверьте, что "
                              "сертификату сервера здесь доверяют (TLS_CACERT в ldap.conf)");
    case LDAP_TIMEOUT:
        return QStringLiteral("сервер не ответил вовремя");
    case LDAP_FILTER_ERROR:
        return QStringLiteral("фильтр записан с ошибкой; проверьте скобки и знаки в --filter");
    case LDAP_INVALID_DN_SYNTAX:
        return QStringLiteral("это не DN; DN пишется как ou=people,dc=example,dc=org");
    case LDAP_NO_SUCH_OBJECT:
        return QStringLiteral("такой записи на сервере нет или она скрыта от этой учётной "
                              "записи; проверьте --base");
    case LDAP_INVALID_CREDENTIALS:
        return QStringLiteral("неверное имя или пароль");
    case LDAP_INSUFFICIENT_ACCESS:
        return QStringLiteral("этой учётной записи не хватает прав");
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_AUTH_METHOD_NOT_SUPPORTED:
        return QStringLiteral("сервер не принимает такой способ входа");
    case LDAP_AUTH_UNKNOWN:
        return QStringLiteral("такого способа входа здесь нет (механизмы SASL дают пакеты "
                              "libsasl2-modules*)");
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
        return QStringLiteral("сервер требует защищённого соединения или входа: -Z, ldaps:// "
                              "или SASL");
    case LDAP_SIZELIMIT_EXCEEDED:
    case LDAP_ADMINLIMIT_EXCEEDED:
        return QStringLiteral("сервер не отдаёт столько записей за раз; уменьшите --page-size");
    case LDAP_TIMELIMIT_EXCEEDED:
        return QStringLiteral("сервер остановил поиск по своему ограничению времени");
    case LDAP_UNAVAILABLE_CRITICAL_EXTENSION:
        return QStringLiteral("сервер не умеет отдавать записи по страницам (paged results)");
    case LDAP_BUSY:
    case LDAP_UNAVAILABLE:
        return QStringLiteral("сервер сейчас не обслуживает запросы; повторите позже");
    case LDAP_UNWILLING_TO_PERFORM:
        return QStringLiteral("сервер отказался это делать");
    case LDAP_DECODING_ERROR:
        return QStringLiteral("ответ сервера не читается");
    case LDAP_NO_MEMORY:
        return QStringLiteral("не хватило памяти");
    default:
        return {};
    }
}

struct MessageFree
{
    void operator()(LDAPMessage *message) const { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

struct ControlsFree
{
    void operator()(LDAPControl **controls) const { ldap_controls_free(controls); }
};
using Controls = std::unique_ptr<LDAPControl *, ControlsFree>;

struct ControlFree
{
    void operator()(LDAPControl *control) const { ldap_control_free(control); }
};
using Control = std::unique_ptr<LDAPControl, ControlFree>;

// Text the library allocated, freed with it.
QString takeText(char *text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    ldap_memfree(text);
    return result;
}

void setTimeoutUnlessSet(LDAP *ld, int option, int seconds)
{
    struct timeval *current = nullptr;
    if (ldap_get_option(ld, option, &current) == LDAP_OPT_SUCCESS && current) {
        const bool set = current->tv_sec > 0 || current->tv_usec > 0;
        ldap_memfree(current);
        if (set)
            return;
    }
    struct timeval bound = {seconds, 0};
    ldap_set_option(ld, option, &bound);
}

// What the SASL mechanism may ask while it binds, and whether it asked for what nobody gave.
struct SaslAnswers
{
    QByteArray authcid;
    QByteArray realm;
    QByteArray authzid;
    const QByteArray *password = nullptr;
    bool passwordMissing = false;
    bool challenged = false; // a question only a person at the terminal could answer
};

// Text an option of the library holds (ldap.conf's default), freed with it.
QByteArray optionText(LDAP *ld, int option)
{
    char *text = nullptr;
    if (ldap_get_option(ld, option, &text) != LDAP_OPT_SUCCESS || !text)
        return {};
    const QByteArray result(text);
    ldap_memfree(text);
    return result;
}

// The library's interaction callback: answers from the command line or ldap.conf, never a
// prompt (the run may have no terminal). A question nobody answered fails the bind, so that
// a mechanism wanting a password that was not given says so rather than trying an empty one.
int answerSasl(LDAP *, unsigned, void *defaults, void *questions)
{
    auto *answers = static_cast<SaslAnswers *>(defaults);
    for (auto *question = static_cast<sasl_interact_t *>(questions);
         question->id != SASL_CB_LIST_END; ++question) {
        const QByteArray *answer = nullptr;
        switch (question->id) {
        case SASL_CB_AUTHNAME:
            answer = &answers->authcid;
            break;
        case SASL_CB_USER:
            answer = &answers->authzid;
            break;
        case SASL_CB_GETREALM:
            answer = &answers->realm;
            break;
        case SASL_CB_PASS:
            if (!answers->password) {
                answers->passwordMissing = true;
                return LDAP_OTHER;
            }
            answer = answers->password;
            break;
        default: // a challenge to answer by hand (one-time passwords): nobody is there
            answers->challenged = true;
            return LDAP_OTHER;
        }
        if (!answer->isEmpty() || !question->defresult || question->id == SASL_CB_PASS) {
            question->result = answer->constData();
            question->len = unsigned(answer->size());
        } else {
            question->result = question->defresult;
            question->len = unsigned(qstrlen(question->defresult));
        }
    }
    return LDAP_SUCCESS;
}

} // namespace

LdapConnection::LdapConnection(const QString &url) : m_url(url)
{
    const QByteArray bytes = url.toUtf8();
    const int code = ldap_initialize(&m_ld, bytes.constData());
    if (code != LDAP_SUCCESS) {
        m_ld = nullptr;
        fail(QStringLiteral("Адрес сервера LDAP «%1» не годится").arg(url), code, {},
             QStringLiteral("адрес пишется как ldap://СЕРВЕР:ПОРТ, ldaps://… или ldapi://…"));
    }
    const int version = LDAP_VERSION3;
    ldap_set_option(m_ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // Active Directory answers a search of a domain with references to other partitions;
    // following them would bind anonymously elsewhere. The entries asked for are all here.
    ldap_set_option(m_ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    setTimeoutUnlessSet(m_ld, LDAP_OPT_NETWORK_TIMEOUT, ConnectSeconds);
    setTimeoutUnlessSet(m_ld, LDAP_OPT_TIMEOUT, AnswerSeconds);
}

LdapConnection::~LdapConnection()
{
    if (m_ld)
        ldap_unbind_ext_s(m_ld, nullptr, nullptr);
}

void LdapConnection::fail(const QString &what, int code, const QString &detail,
                          const QString &meaning) const
{
    QString engine = libraryText(code);
    QString diagnostic = detail;
    if (diagnostic.isEmpty() && m_ld) {
        char *text = nullptr;
        if (ldap_get_option(m_ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS)
            diagnostic = takeText(text);
    }
    if (!diagnostic.isEmpty() && diagnostic != engine)
        engine += QStringLiteral(": ") + diagnostic;
    throw DataError::fromEngine(code == LDAP_INVALID_CREDENTIALS ? DataError::Kind::NeedsPassword
                                                                 : DataError::Kind::Engine,
                                engine, meaning.isEmpty() ? meaningOf(code) : meaning, code)
        .explained(what);
}

void LdapConnection::startTls()
{
    const int code = ldap_start_tls_s(m_ld, nullptr, nullptr);
    if (code != LDAP_SUCCESS)
        fail(QStringLiteral("Не удалось начать TLS (StartTLS) с сервером LDAP «%1»").arg(m_url),
             code);
}

void LdapConnection::bind(const QString &dn, QByteArray &password)
{
    const QByteArray name = dn.toUtf8();
    struct berval secret = {ber_len_t(password.size()), password.data()};
    const int code =
        ldap_sasl_bind_s(m_ld, name.constData(), LDAP_SASL_SIMPLE, &secret, nullptr, nullptr,
                         nullptr);
    password.fill('\0');
    password.clear();
    if (code == LDAP_INVALID_CREDENTIALS)
        fail(QStringLiteral("Сервер LDAP «%1» не принял имя «%2» с этим паролем")
                 .arg(m_url, dn),
             code, {}, QStringLiteral("проверьте имя (--bind) и пароль"));
    if (code != LDAP_SUCCESS)
        fail(QStringLiteral("Не удалось войти на сервер LDAP «%1» как «%2»").arg(m_url, dn), code);
}

void LdapConnection::saslBind(const SaslSettings &sasl, QByteArray *password)
{
    // Wiped however the bind ends: the library and the mechanism keep copies of their own
    // only as long as the exchange lasts.
    struct Wipe
    {
        QByteArray *secret;
        ~Wipe()
        {
            if (secret) {
                secret->fill('\0');
                secret->clear();
            }
        }
    } wipe{password};

    if (!sasl.secprops.isEmpty()) {
        const QByteArray secprops = sasl.secprops.toUtf8();
        if (ldap_set_option(m_ld, LDAP_OPT_X_SASL_SECPROPS, secprops.constData()) !=
            LDAP_OPT_SUCCESS)
            throw DataError(QStringLiteral("Свойства безопасности SASL «%1» (-O) не годятся: "
                                           "они пишутся через запятую, как у ldapsearch "
                                           "(none, noplain, noactive, nodict, noanonymous, "
                                           "forwardsec, passcred, minssf=N, maxssf=N, "
                                           "maxbufsize=N)")
                                .arg(sasl.secprops));
    }
    SaslAnswers answers;
    answers.authcid =
        sasl.authcid.isEmpty() ? optionText(m_ld, LDAP_OPT_X_SASL_AUTHCID) : sasl.authcid.toUtf8();
    answers.realm =
        sasl.realm.isEmpty() ? optionText(m_ld, LDAP_OPT_X_SASL_REALM) : sasl.realm.toUtf8();
    answers.authzid =
        sasl.authzid.isEmpty() ? optionText(m_ld, LDAP_OPT_X_SASL_AUTHZID) : sasl.authzid.toUtf8();
    answers.password = password;
    const QByteArray mechanism = sasl.mechanism.toUtf8();
    const int code = ldap_sasl_interactive_bind_s(m_ld, nullptr, mechanism.constData(), nullptr,
                                                  nullptr, LDAP_SASL_QUIET, answerSasl, &answers);
    if (code == LDAP_SUCCESS)
        return;
    const QString who = answers.authcid.isEmpty()
                            ? QString()
                            : QStringLiteral(" как «%1»").arg(QString::fromUtf8(answers.authcid));
    if (answers.passwordMissing || answers.challenged)
        throw DataError(
            answers.passwordMissing
                ? QStringLiteral("Механизм SASL %1 спрашивает пароль для входа на сервер "
                                 "LDAP «%2»%3: дайте его ключом -W (спросить) или -y ФАЙЛ")
                      .arg(sasl.mechanism, m_url, who)
                : QStringLiteral("Механизм SASL %1 задаёт при входе на сервер LDAP «%2» "
                                 "вопрос, на который отвечают вручную; такой механизм "
                                 "для запуска без человека не годится")
                      .arg(sasl.mechanism, m_url),
            answers.passwordMissing ? DataError::Kind::NeedsPassword : DataError::Kind::Engine);
    fail(QStringLiteral("Не удалось войти на сервер LDAP «%1» по SASL (механизм %2)%3")
             .arg(m_url, sasl.mechanism, who),
         code);
}

bool LdapConnection::isActiveDirectory()
{
    // Active Directory lists LDAP_CAP_ACTIVE_DIRECTORY_OID among its capabilities.
    static const QByteArray ActiveDirectory = "1.2.840.113556.1.4.800";
    char capabilities[] = "supportedCapabilities";
    char *attributes[] = {capabilities, nullptr};
    LDAPMessage *raw = nullptr;
    const int code = ldap_search_ext_s(m_ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes,
                                       0, nullptr, nullptr, nullptr, 1, &raw);
    const Message result(raw);
    if (code == LDAP_NO_SUCH_OBJECT || code == LDAP_INSUFFICIENT_ACCESS)
        return false; // a root DSE kept from this account tells nothing
    if (code != LDAP_SUCCESS)
        fail(QStringLiteral("Не удалось прочитать корневую запись (root DSE) сервера LDAP «%1»")
                 .arg(m_url),
             code);
    for (LDAPMessage *entry = ldap_first_entry(m_ld, result.get()); entry;
         entry = ldap_next_entry(m_ld, entry)) {
        struct berval **values = ldap_get_values_len(m_ld, entry, capabilities);
        bool found = false;
        for (int i = 0; values && values[i]; ++i)
            found = found || QByteArray(values[i]->bv_val, qsizetype(values[i]->bv_len)) ==
                                 ActiveDirectory;
        ldap_value_free_len(values);
        if (found)
            return true;
    }
    return false;
}

void LdapConnection::readAhead()
{
    if (m_readingAhead)
        return;
    // libldap reads each message with two read() calls (its header, then the rest) and polls
    // before each: a read-ahead layer next to the socket takes what the socket holds in one
    // (16 KiB at a time), and tells the library what it holds, so that it polls no longer.
    // Beneath TLS and a SASL security layer alike, which read through it.
    const int code = ldap_connect(m_ld);
    if (code != LDAP_SUCCESS)
        fail(QStringLiteral("Не удалось соединиться с сервером LDAP «%1»").arg(m_url), code);
    Sockbuf *socket = nullptr;
    if (ldap_get_option(m_ld, LDAP_OPT_SOCKBUF, &socket) != LDAP_OPT_SUCCESS || !socket)
        return; // read as the library does by itself
    m_readingAhead = ber_sockbuf_add_io(socket, &ber_sockbuf_io_readahead,
                                        LBER_SBIOD_LEVEL_PROVIDER, nullptr) == 0;
}

void LdapConnection::search(const QString &base, const QString &filter,
                            const QByteArrayList &attributes, int pageSize,
                            const std::function<void(const std::vector<LdapEntry> &page)> &page,
                            Scope scope)
{
    if (attributes.size() > MaxAttributes)
        throw DataError(QStringLiteral("Слишком много атрибутов LDAP для чтения: %1 (не больше "
                                       "%2)")
                            .arg(QString::number(attributes.size()),
                                 QString::number(MaxAttributes)));
    const QByteArray baseBytes = base.toUtf8();
    const QByteArray filterBytes = filter.toUtf8();
    QByteArrayList names = attributes;
    std::vector<char *> attributeList;
    for (QByteArray &name : names)
        attributeList.push_back(name.data());
    attributeList.push_back(nullptr);
    const QString failed = QStringLiteral("Сервер LDAP «%1» не выполнил поиск в «%2» с фильтром "
                                          "«%3»")
                               .arg(m_url, base, filter);

    // Asks for the page after the cookie, without waiting for it.
    const auto ask = [&](const struct berval &cookie) {
        LDAPControl *rawControl = nullptr;
        int code = ldap_create_page_control(m_ld, ber_int_t(pageSize),
                                            const_cast<struct berval *>(&cookie), 0, &rawControl);
        if (code != LDAP_SUCCESS)
            fail(QStringLiteral("Не удалось запросить у сервера LDAP «%1» чтение по страницам")
                     .arg(m_url),
                 code);
        const Control control(rawControl);
        LDAPControl *serverControls[] = {control.get(), nullptr};
        int id = 0;
        code = ldap_search_ext(m_ld, baseBytes.constData(),
                               scope == Scope::Children ? LDAP_SCOPE_ONELEVEL : LDAP_SCOPE_SUBTREE,
                               filterBytes.constData(), attributeList.data(), 0, serverControls,
                               nullptr, nullptr, LDAP_NO_LIMIT, &id);
        if (code != LDAP_SUCCESS)
            fail(failed, code);
        return id;
    };
    struct timeval *configured = nullptr;
    struct timeval wait = {AnswerSeconds, 0};
    if (ldap_get_option(m_ld, LDAP_OPT_TIMEOUT, &configured) == LDAP_OPT_SUCCESS && configured) {
        if (configured->tv_sec > 0 || configured->tv_usec > 0)
            wait = *configured;
        ldap_memfree(configured);
    }

    struct berval cookie = {0, nullptr};
    std::unique_ptr<char, void (*)(char *)> cookieBytes(nullptr, [](char *p) { ber_memfree(p); });
    // A server that gives a cookie again, or asks for pages that no entry fills, would keep
    // the sync asking for ever with the directory's transaction open: every cookie of this
    // search is kept (no more of them than entries, by the bound below), and the pages counted.
    QSet<QByteArray> cookies;
    qint64 pages = 0;
    qint64 received = 0;
    std::vector<LdapEntry> entries;
    std::size_t count = 0; // entries of this page, each kept in the place of one before
    // Copies a value into an array of the entry's, reusing the room the array already has.
    const auto keep = [](QByteArray &into, const struct berval &value) {
        into.resize(qsizetype(value.bv_len));
        if (value.bv_len > 0)
            memcpy(into.data(), value.bv_val, value.bv_len);
    };
    // The place of an attribute the server named among those asked for, or -1. Its spelling
    // may differ in letter case; "cn;lang-ru" is not "cn".
    const auto placeOf = [&names](const struct berval &name) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (qsizetype(name.bv_len) == names[i].size() &&
                qstrnicmp(name.bv_val, names[i].constData(), name.bv_len) == 0)
                return int(i);
        }
        return -1;
    };
    readAhead();
    int id = ask(cookie);
    for (;;) {
        LDAPMessage *raw = nullptr;
        struct timeval bound = wait;
        const int got = ldap_result(m_ld, id, LDAP_MSG_ALL, &bound, &raw);
        const Message result(raw);
        if (got == 0)
            fail(failed, LDAP_TIMEOUT);
        if (got < 0) {
            int code = LDAP_OTHER;
            ldap_get_option(m_ld, LDAP_OPT_RESULT_CODE, &code);
            fail(failed, code);
        }
        // Read in place from the message's own encoding, as ldapsearch does: the names and
        // values are not copied out one by one, and only the first value of each is kept.
        count = 0;
        for (LDAPMessage *entry = ldap_first_entry(m_ld, result.get()); entry;
             entry = ldap_next_entry(m_ld, entry)) {
            if (count == entries.size())
                entries.emplace_back().values.resize(std::size_t(names.size()));
            LdapEntry &read = entries[count++];
            read.present = 0;
            read.several = 0;
            BerElement *position = nullptr;
            struct berval name = {0, nullptr};
            int code = ldap_get_dn_ber(m_ld, entry, &position, &name);
            if (code != LDAP_SUCCESS) {
                ber_free(position, 0);
                fail(QStringLiteral("Ответ сервера LDAP «%1» не читается").arg(m_url), code);
            }
            keep(read.dn, name);
            for (;;) {
                struct berval *values = nullptr;
                code = ldap_get_attribute_ber(m_ld, entry, position, &name, &values);
                if (code != LDAP_SUCCESS || !name.bv_val)
                    break;
                // An attribute without a value is one the entry lacks.
                const int place = placeOf(name);
                if (place >= 0 && values && values[0].bv_val) {
                    read.present |= quint64(1) << place;
                    keep(read.values[std::size_t(place)], values[0]);
                    if (values[1].bv_val)
                        read.several |= quint64(1) << place;
                }
                ber_memfree(values);
            }
            ber_free(position, 0);
            if (code != LDAP_SUCCESS)
                fail(QStringLiteral("Ответ сервера LDAP «%1» не читается").arg(m_url), code);
        }
        entries.resize(count);
        // The search's own result, with its code and the control that says what comes next.
        LDAPMessage *done = ldap_first_message(m_ld, result.get());
        while (done && ldap_msgtype(done) != LDAP_RES_SEARCH_RESULT)
            done = ldap_next_message(m_ld, done);
        if (!done)
            fail(QStringLiteral("Сервер LDAP «%1» не завершил поиск").arg(m_url), LDAP_OTHER);
        int resultCode = LDAP_SUCCESS;
        char *matched = nullptr;
        char *diagnostic = nullptr;
        LDAPControl **rawControls = nullptr;
        int code = ldap_parse_result(m_ld, done, &resultCode, &matched, &diagnostic, nullptr,
                                     &rawControls, 0);
        ldap_memfree(matched);
        const QString detail = takeText(diagnostic);
        const Controls answered(rawControls);
        if (code != LDAP_SUCCESS)
            fail(QStringLiteral("Ответ сервера LDAP «%1» не читается").arg(m_url), code);
        // A search cut short (sizeLimitExceeded, timeLimitExceeded…) would pass for a directory
        // without the entries it left out, and the sync would remove their rows.
        if (resultCode != LDAP_SUCCESS)
            fail(QStringLiteral("Сервер LDAP «%1» прервал поиск в «%2» с фильтром «%3»")
                     .arg(m_url, base, filter),
                 resultCode, detail);
        LDAPControl *response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, answered.get(),
                                                  nullptr);
        bool more = false;
        if (response) {
            ber_int_t estimate = 0;
            struct berval next = {0, nullptr};
            code = ldap_parse_pageresponse_control(m_ld, response, &estimate, &next);
            if (code != LDAP_SUCCESS)
                fail(QStringLiteral("Ответ сервера LDAP «%1» о страницах не читается").arg(m_url),
                     code);
            cookieBytes.reset(next.bv_val);
            cookie = next;
            more = cookie.bv_len > 0;
        }
        ++pages;
        received += qint64(count);
        if (more) {
            const QByteArray given(cookie.bv_val, qsizetype(cookie.bv_len));
            if (cookies.contains(given))
                throw DataError(QStringLiteral("Сервер LDAP «%1» снова дал для следующей страницы "
                                               "метку (cookie), которую уже давал в этом поиске: "
                                               "чтение по страницам пошло бы по кругу и прервано")
                                    .arg(m_url));
            // Each page but the last brings an entry at least, the last may bring none: a page
            // more than the entries and one is a page that nothing needs.
            if (pages > received)
                throw DataError(QStringLiteral("Сервер LDAP «%1» предлагает всё новые страницы, "
                                               "хотя прислал их уже больше, чем нужно для его "
                                               "записей (страниц: %2, записей: %3): чтение по "
                                               "страницам прервано")
                                    .arg(m_url, QString::number(pages), QString::number(received)));
            cookies.insert(given);
        }
        // The server reads the next page while this one is written: asked for before it.
        if (more)
            id = ask(cookie);
        page(entries);
        if (!more)
            return; // the last page, or a server without paging that sent everything at once
    }
}
