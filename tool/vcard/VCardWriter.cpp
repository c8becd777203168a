/*
 * Turns one row's values into the bytes of a vCard. card() chooses the properties, passes each
 * text through escaped(), and adds each line through addProperty(), which folds it and ends it
 * with CRLF. Escaping has to come before folding, because folded() looks for backslashes to avoid
 * splitting an escape. No state is kept between cards.
 */
#include "vcard/VCardWriter.h"

#include <QStringList>

namespace {

using C = SubscriberRecord::Column;

// RFC 6350 3.2: lines SHOULD NOT be longer than 75 octets, line break excluded.
constexpr qsizetype MaxLine = 75;

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

void addProperty(QByteArray &card, const char *nameAndParameters, const QString &value)
{
    // The value must arrive already escaped: N and ADR contain bare semicolons as separators,
    // which escaping here would destroy. Folding works on the UTF-8 bytes because the limit is in
    // octets, not characters.
    card += VCardWriter::folded(QByteArray(nameAndParameters) + ':' + value.toUtf8());
}

} // namespace

QString VCardWriter::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u',':
            out += QLatin1String("\\,");
            break;
        case u';':
            out += QLatin1String("\\;");
            break;
        case u'\r':
            // CR LF is one line break, so the LF is skipped and a single \n escape results; a lone
            // CR gives one too.
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case u'\n':
        case u'\u2028': // a line separator is a line break too
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += c;
            break;
        default:
            // The RFC's value characters are white space, visible ASCII and any non-ASCII.
            if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
                out += c;
        }
    }
    return out;
}

QByteArray VCardWriter::folded(const QByteArray &line)
{
    QByteArray out;
    qsizetype from = 0;
    qsizetype room = MaxLine;
    // A line of 160 ASCII octets without backslashes is cut at 75 and 149, giving pieces of 75, 74
    // and 11 octets; the last two gain a leading space. A line of exactly 75 is left whole.
    while (line.size() - from > room) {
        qsizetype cut = from + room;
        // Back to the start of a UTF-8 sequence (never a continuation byte 10xxxxxx)...
        while (cut > from + 1 && (quint8(line[cut]) & 0xc0) == 0x80)
            --cut;
        // ...and not between a backslash and the character it escapes.
        qsizetype backslashes = 0;
        // An odd run of backslashes means the last one starts an escape, so the cut moves before
        // it. With three, the first two are an escaped backslash and the third belongs to the next
        // character; with two, the cut may stay.
        while (cut - 1 - backslashes >= from && line[cut - 1 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 == 1)
            --cut;
        out += line.mid(from, cut - from);
        out += "\r\n ";
        from = cut;
        room = MaxLine - 1; // the leading space counts
    }
    out += line.mid(from);
    out += "\r\n";
    return out;
}

QByteArray VCardWriter::card(const Values &values)
{
    // Text of white space alone counts as empty; other text is returned untrimmed.
    const auto value = [&values](C column) {
        const QString &text = values[column];
        return isBlank(text) ? QString() : text;
    };
    const QString name = value(C::Fio);
    QString shownName = name;
    // The order is the order of preference: once shownName is filled, later columns are ignored.
    for (const C column : {C::Posada, C::Viddil, C::Email, C::Sitytel, C::Intel}) {
        if (shownName.isEmpty())
            shownName = value(column);
    }
    // ContactCards counts an empty array as a skipped row.
    if (shownName.isEmpty())
        return {};

    QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    addProperty(card, "FN", escaped(shownName));
    if (!name.isEmpty()) {
        // Russian order: family name, given name, patronymic (and whatever else follows).
        QStringList words = name.simplified().split(QLatin1Char(' '));
        const QString family = words.takeFirst();
        const QString given = words.isEmpty() ? QString() : words.takeFirst();
        addProperty(card, "N",
                    QStringList{escaped(family), escaped(given),
                                escaped(words.join(QLatin1Char(' '))), QString(), QString()}
                        .join(QLatin1Char(';')));
    }
    if (const QString department = value(C::Viddil); !department.isEmpty())
        addProperty(card, "ORG", escaped(department));
    if (const QString position = value(C::Posada); !position.isEmpty())
        addProperty(card, "TITLE", escaped(position));
    for (const C column : {C::Sitytel, C::Intel}) {
        if (const QString number = value(column); !number.isEmpty())
            addProperty(card, "TEL;TYPE=work,voice", escaped(number));
    }
    if (const QString email = value(C::Email); !email.isEmpty())
        addProperty(card, "EMAIL;TYPE=work", escaped(email));
    const QString room = value(C::Korkab);
    const QString city = value(C::Sity);
    // Either value is enough, and the empty components keep their places: room 12 without a city
    // gives ";12;;;;;".
    if (!room.isEmpty() || !city.isEmpty()) {
        // post office box; extended address; street; locality; region; postal code; country
        addProperty(card, "ADR;TYPE=work",
                    QStringList{QString(), escaped(room), QString(), escaped(city), QString(),
                                QString(), QString()}
                        .join(QLatin1Char(';')));
    }
    card += "END:VCARD\r\n";
    return card;
}
