/*
 * Sends changes through libldap's asynchronous calls and matches the answers to them by message
 * id. add, replace and remove prepare a failure sentence, send, and hand the id to sent, which
 * records it and waits when the window is full; waitForOne takes whichever answer comes next and
 * throws on a refusal. Since answers lag behind, an error thrown from one call may concern an
 * entry sent well before it. A run has to end with finish, because destruction does not wait for
 * what is left.
 */
#include "ldappublish/LdapWrites.h"

#include "core/DataError.h"
#include "ldap/LdapConnection.h"

#include <ldap.h>

#include <sys/time.h>

namespace {

// Built at sending time, because an answer carries only a message id and could not name the entry
// or subscriber. An empty who, as for the branch itself, leaves out the brackets.
QString failedSentence(const char *verb, const LdapConnection &connection, const QByteArray &dn,
                       const QString &who)
{
    QString sentence = QStringLiteral("Сервер LDAP «%1» не %2 запись «%3»")
                           .arg(connection.url(), QString::fromUtf8(verb), QString::fromUtf8(dn));
    if (!who.isEmpty())
        sentence += QStringLiteral(" (абонент «%1»)").arg(who);
    return sentence;
}

// The library's modification list for attributes: the arrays it points into live in holder.
struct Modifications
{
    std::vector<LDAPMod> mods;
    std::vector<LDAPMod *> list;
    std::vector<std::vector<struct berval>> values;
    std::vector<std::vector<struct berval *>> valueLists;

    Modifications(const std::vector<LdapWrites::Attribute> &attributes, int operation)
    {
        mods.resize(attributes.size());
        values.resize(attributes.size());
        valueLists.resize(attributes.size());
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            const LdapWrites::Attribute &attribute = attributes[i];
            for (const QByteArray &value : attribute.values)
                values[i].push_back(
                    {ber_len_t(value.size()), const_cast<char *>(value.constData())});
            // Addresses are taken only after all values are in place, since a growing vector may
            // move its elements.
            for (struct berval &value : values[i])
                valueLists[i].push_back(&value);
            // The library finds the end of each list by a null pointer. An attribute without
            // values gets that null alone, which in a replace removes the attribute.
            valueLists[i].push_back(nullptr);
            // With this flag values are passed with their lengths, not as zero-terminated strings.
            mods[i].mod_op = operation | LDAP_MOD_BVALUES;
            mods[i].mod_type = const_cast<char *>(attribute.name.constData());
            mods[i].mod_bvalues = valueLists[i].data();
        }
        for (LDAPMod &mod : mods)
            list.push_back(&mod);
        list.push_back(nullptr);
    }
};

} // namespace

LdapWrites::LdapWrites(LdapConnection &connection) : m_connection(connection)
{
    m_connection.readAhead();
}

// A request that could not be sent fails at once and is not recorded. The 64th unanswered request
// makes the loop wait, so 63 at most are open when this returns.
void LdapWrites::sent(int code, int id, Pending pending)
{
    if (code != LDAP_SUCCESS)
        m_connection.fail(pending.failed, code);
    m_pending.emplace(id, std::move(pending));
    while (m_pending.size() >= std::size_t(Window))
        waitForOne();
}

void LdapWrites::add(const QByteArray &dn, const std::vector<Attribute> &attributes,
                     const QString &who)
{
    Modifications mods(attributes, LDAP_MOD_ADD);
    int id = 0;
    const int code =
        ldap_add_ext(m_connection.m_ld, dn.constData(), mods.list.data(), nullptr, nullptr, &id);
    sent(code, id, {failedSentence("добавил", m_connection, dn, who)});
}

void LdapWrites::replace(const QByteArray &dn, const std::vector<Attribute> &attributes,
                         const QString &who)
{
    Modifications mods(attributes, LDAP_MOD_REPLACE);
    int id = 0;
    const int code = ldap_modify_ext(m_connection.m_ld, dn.constData(), mods.list.data(), nullptr,
                                     nullptr, &id);
    sent(code, id, {failedSentence("изменил", m_connection, dn, who)});
}

void LdapWrites::remove(const QByteArray &dn, const QString &who)
{
    int id = 0;
    const int code = ldap_delete_ext(m_connection.m_ld, dn.constData(), nullptr, nullptr, &id);
    // The flag true marks a removal, for which waitForOne accepts the answer that there is no such
    // entry.
    sent(code, id, {failedSentence("удалил", m_connection, dn, who), true});
}

void LdapWrites::finish()
{
    while (!m_pending.empty())
        waitForOne();
}

// Needs at least one pending request, as it takes the first of them without a check.
void LdapWrites::waitForOne()
{
    LDAP *ld = m_connection.m_ld;
    // Waits 120 seconds unless the connection has a positive timeout configured; a zero one is
    // passed over, as it would make ldap_result return without waiting.
    struct timeval wait = {120, 0};
    struct timeval *configured = nullptr;
    if (ldap_get_option(ld, LDAP_OPT_TIMEOUT, &configured) == LDAP_OPT_SUCCESS && configured) {
        if (configured->tv_sec > 0 || configured->tv_usec > 0)
            wait = *configured;
        ldap_memfree(configured);
    }
    LDAPMessage *answer = nullptr;
    const int got = ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, &wait, &answer);
    const auto first = m_pending.begin();
    // With no answer at hand, nothing tells which request is at fault, so the failure names
    // whichever pending one the map gives first.
    const QString waitedFor = first->second.failed;
    if (got == 0) {
        ldap_msgfree(answer);
        m_connection.fail(waitedFor, LDAP_TIMEOUT);
    }
    if (got < 0) {
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        m_connection.fail(waitedFor, code);
    }
    const auto found = m_pending.find(ldap_msgid(answer));
    if (found == m_pending.end()) {
        // An unsolicited notice (the server about to close the connection): the requests
        // still unanswered will not be answered.
        int code = LDAP_OTHER;
        char *diagnostic = nullptr;
        ldap_parse_result(ld, answer, &code, nullptr, &diagnostic, nullptr, nullptr, 1);
        const QString detail = QString::fromUtf8(diagnostic);
        ldap_memfree(diagnostic);
        // A notice may carry the success code, which would make no sense in a failure, so it is
        // replaced by a general error.
        m_connection.fail(waitedFor, code == LDAP_SUCCESS ? LDAP_OTHER : code, detail);
    }
    // Taken out before the erase, which destroys the map's element; the sentence is still needed
    // below.
    const Pending pending = std::move(found->second);
    m_pending.erase(found);
    int code = LDAP_SUCCESS;
    char *diagnostic = nullptr;
    // The final 1 makes the library free the answer, so it must not be used after this. parsed
    // tells whether the answer could be read, code what the server decided.
    const int parsed =
        ldap_parse_result(ld, answer, &code, nullptr, &diagnostic, nullptr, nullptr, 1);
    const QString detail = QString::fromUtf8(diagnostic);
    ldap_memfree(diagnostic);
    if (parsed != LDAP_SUCCESS)
        m_connection.fail(pending.failed, parsed);
    // Deleted meanwhile by someone else: what the deletion wanted.
    if (code == LDAP_NO_SUCH_OBJECT && pending.removal)
        return;
    if (code != LDAP_SUCCESS)
        m_connection.fail(pending.failed, code, detail);
}

void LdapWrites::addUnit(const QString &dn)
{
    const QByteArray name = dn.toUtf8();
    LDAPDN parsed = nullptr;
    QByteArray unit;
    // Accepts only a first part with a single attribute, ou in either case: "ou=Phones,dc=example"
    // gives Phones, while "dc=example" and "ou=a+l=b,dc=example" leave unit empty and throw. The
    // value is copied because ldap_dnfree releases the parsed name.
    if (ldap_str2dn(name.constData(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && parsed &&
        parsed[0] && parsed[0][0] && !parsed[0][1] &&
        qstricmp(QByteArray(parsed[0][0]->la_attr.bv_val, qsizetype(parsed[0][0]->la_attr.bv_len))
                     .constData(),
                 "ou") == 0)
        unit = QByteArray(parsed[0][0]->la_value.bv_val, qsizetype(parsed[0][0]->la_value.bv_len));
    ldap_dnfree(parsed);
    if (unit.isEmpty())
        throw DataError(QStringLiteral("Ветки «%1» на сервере LDAP «%2» нет, а сделать её можно "
                                       "только с именем вида ou=ИМЯ,…; сделайте её сами или "
                                       "укажите в --base существующую")
                            .arg(dn, m_connection.url()),
                        DataError::Kind::NotFound);
    add(name, {{"objectClass", {"organizationalUnit"}}, {"ou", {unit}}}, {});
    // The entries to come lie under this unit, and a server refuses an entry whose parent is
    // missing, so its answer has to be in before they are sent.
    finish();
}
