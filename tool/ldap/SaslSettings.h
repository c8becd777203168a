#pragma once

#include <QString>

// A SASL bind as ldapsearch's -Y, -U, -R, -X and -O ask for it. Values left empty are taken
// from ldap.conf (SASL_AUTHCID, SASL_REALM, SASL_AUTHZID, SASL_SECPROPS), as ldapsearch does.
struct SaslSettings
{
    QString mechanism; // EXTERNAL, GSSAPI, SCRAM-SHA-256…; empty: no SASL bind
    QString authcid;   // the name to authenticate as
    QString realm;
    QString authzid;  // the identity to act as, when the server allows it (proxy authorization)
    QString secprops; // minssf=56,noanonymous…
};
