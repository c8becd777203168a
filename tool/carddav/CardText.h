#pragma once

#include <QByteArray>
#include <QString>

// The few properties of a vCard that the publishing reads back from a server: the card as the
// server keeps it may be folded, ordered and escaped differently from how it was sent, so
// lines are unfolded and values unescaped (RFC 6350 3.2, 3.4) before they are compared.
class CardText final
{
public:
    explicit CardText(const QByteArray &card);

    // The value of the first property of that name (letter case ignored, a group prefix such as
    // "item1." ignored), unescaped; a null QString when the card has none.
    QString value(const char *name) const;

private:
    QByteArray m_unfolded;
};
