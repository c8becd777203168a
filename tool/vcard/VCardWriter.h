#pragma once

#include "core/SubscriberRecord.h"

#include <QByteArray>
#include <QString>

#include <array>

// Contact cards in vCard 4.0 (RFC 6350), one per subscriber: UTF-8, CRLF line ends, text escaped
// and lines folded as the RFC says. Blank values give no property.
//
//   FN        the full name; for a row without one, the position, department, e-mail or a
//             telephone number, the first that is there (FN is required)
//   N         the full name split at spaces: family name, given name, the rest as additional
//   ORG       the department
//   TITLE     the position
//   TEL       TYPE=work,voice, the city number, then the internal number as a second number of
//             its own, since an "ext" parameter belongs to a tel: URI with a full number
//   EMAIL     TYPE=work
//   ADR       TYPE=work, the room as the extended address and the city as the locality
class VCardWriter final
{
public:
    using Values = std::array<QString, SubscriberRecord::ColumnCount>;

    // The card for a row's values (a null or empty text is blank), or an empty array for a row
    // with nothing to name it by.
    static QByteArray card(const Values &values);

    // A text value with backslashes, commas, semicolons and line breaks escaped, and the
    // control characters the RFC does not allow in a value left out.
    static QString escaped(const QString &text);
    // A content line folded into lines of at most 75 octets, each ended by CRLF, never within
    // a UTF-8 sequence or an escape.
    static QByteArray folded(const QByteArray &line);
};
