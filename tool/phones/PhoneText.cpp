/*
 * Cleans and encodes text for the phone books, each function in one pass over its input and with
 * no state shared between calls. line() and dialStrings() take raw column text, where spacing and
 * separators vary; fitted() and appendXml() go through UTF-16 units and have to keep surrogate
 * pairs whole.
 */
#include "phones/PhoneText.h"

#include <QChar>

namespace PhoneText {

QString line(QStringView text)
{
    QString result;
    result.reserve(text.size());
    bool space = false;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control) {
            // A space is only noted here and written before the next visible character, so none
            // leads or trails: " A \t\n B " becomes "A B".
            space = !result.isEmpty();
            continue;
        }
        if (space)
            result += QLatin1Char(' ');
        space = false;
        result += c;
    }
    return result;
}

QString fitted(const QString &text, int max)
{
    // Code points, not UTF-16 units: a letter outside the basic plane is one character to a
    // phone.
    qsizetype points = 0;
    // With max 5, "abcdef" sets cut to 4 at the fifth character and returns "abcd…" at the sixth.
    // max must be at least 1, or no place to cut is found.
    qsizetype cut = -1; // where the first max - 1 code points end
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The low half belongs to the character counted at its high half, so cut never falls
        // inside a pair.
        if (text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())
            continue;
        if (points == max - 1)
            cut = i;
        ++points;
        if (points > max)
            return text.left(cut) + QChar(0x2026);
    }
    return text;
}

void appendXml(QByteArray &out, QStringView text)
{
    // Plain runs are copied at once; only what needs escaping or leaving out breaks them.
    qsizetype runStart = 0;
    // runStart is the first unit not yet handled; flush copies from there up to end, and does
    // nothing for an empty run.
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += text.mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char *escape = nullptr;
        bool drop = false;
        switch (c) {
        case u'&': escape = "&amp;"; break;
        case u'<': escape = "&lt;"; break;
        case u'>': escape = "&gt;"; break;
        case u'"': escape = "&quot;"; break;
        case u'\'': escape = "&apos;"; break;
        default:
            if (c < 0x20)
                drop = c != u'\t' && c != u'\n' && c != u'\r';
            else if (c == 0xFFFE || c == 0xFFFF)
                drop = true;
            else if (QChar::isHighSurrogate(c))
                drop = i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
            else if (QChar::isLowSurrogate(c))
                drop = i == 0 || !text[i - 1].isHighSurrogate();
        }
        if (!escape && !drop)
            continue;
        flush(i);
        if (escape)
            out += escape;
        runStart = i + 1;
    }
    // Writes what follows the last escaped or dropped character, or the whole text if there was
    // none.
    flush(text.size());
}

QStringList dialStrings(QStringView text, int *dropped)
{
    QStringList numbers;
    qsizetype start = 0;
    // "<=" also takes the part after a final separator and the single blank part of an empty text;
    // start then passes the size and ends the loop.
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != QLatin1Char(',') && text[end] != QLatin1Char(';'))
            ++end;
        const QStringView part = text.mid(start, end - start);
        start = end + 1;
        QString number;
        bool dialable = true;
        bool digits = false;
        for (const QChar c : part) {
            if (c.isDigit() && c.unicode() < 0x80) {
                number += c;
                digits = true;
            } else if (c == QLatin1Char('+') || c == QLatin1Char('*') || c == QLatin1Char('#')) {
                // "+" only before the digits; "*" and "#" anywhere, as service codes use them.
                if (c == QLatin1Char('+') && !number.isEmpty())
                    dialable = false;
                number += c;
            } else if (!(c.isSpace() || c == QLatin1Char('-') || c == QLatin1Char('(') ||
                         c == QLatin1Char(')') || c == QLatin1Char('.') ||
                         c == QLatin1Char('/'))) {
                dialable = false;
            }
        }
        // No telephone network has numbers this long (E.164 allows 15 digits), and phones
        // that document a limit (Cisco's) take 32 characters.
        if (!dialable || number.size() > MaxDialLength ||
            (!digits && !part.trimmed().isEmpty())) {
            // A part of separators or signs without a digit, such as "-" or "*#", is counted too,
            // but a blank one, as between two commas, is not.
            if (dropped)
                ++*dropped;
            continue;
        }
        // Blank parts get this far and are passed over here; a repeated number is kept once and
        // does not count as dropped.
        if (digits && !numbers.contains(number))
            numbers << number;
    }
    return numbers;
}

} // namespace PhoneText
