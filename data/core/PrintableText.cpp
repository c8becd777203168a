/*
 * Makes text printable by writing control, format, surrogate and line or paragraph separator
 * characters as visible escapes. escaped() does this for UTF-16 text; excerpt() shortens a value
 * before passing it there, and fromBytes() splits raw bytes into runs to decode and pass on, and
 * single bytes that it escapes itself.
 */
#include "core/PrintableText.h"

#include <QStringDecoder>

namespace PrintableText {

namespace {

bool needsEscape(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           category == QChar::Other_Surrogate;
}

void appendEscape(QString &out, char32_t c)
{
    switch (c) {
    case U'\n':
        out += QLatin1String("\\n");
        return;
    case U'\r':
        out += QLatin1String("\\r");
        return;
    case U'\t':
        out += QLatin1String("\\t");
        return;
    default:
        break;
    }
    const int digits = c < 0x100 ? 2 : c < 0x10000 ? 4 : 6;
    out += QLatin1String(c < 0x100 ? "\\x" : "\\u");
    out += QString::number(uint(c), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

} // namespace

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        // A surrogate without its partner stays a single unit and is escaped by its category.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (needsEscape(c))
            appendEscape(out, c);
        else
            out += text.sliced(i, length);
        i += length;
    }
    return out;
}

QString excerpt(QStringView value, qsizetype maxCharacters)
{
    // The limit counts UTF-16 units before escaping, so the result can be longer than
    // maxCharacters, which must be at least 1 for the look at end - 1 below.
    if (value.size() <= maxCharacters)
        return escaped(value);
    qsizetype end = maxCharacters;
    if (value[end - 1].isHighSurrogate())
        --end; // never half a character
    return escaped(value.first(end)) + QChar(u'…');
}

QString fromBytes(QByteArrayView bytes)
{
    QString out;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (qsizetype i = 0; i < bytes.size();) {
        // The longest run from here that is valid UTF-8 on its own.
        qsizetype end = i;
        while (end < bytes.size()) {
            const auto lead = quint8(bytes[end]);
            // The lead byte gives the sequence length; 80 to C1 and F5 upwards cannot begin a
            // character, so they get 0 and end the run.
            const int length = lead < 0x80                    ? 1
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
            if (length == 0 || end + length > bytes.size())
                break;
            utf8.decode(bytes.sliced(end, length));
            if (utf8.hasError()) {
                utf8.resetState();
                break;
            }
            end += length;
        }
        if (end > i) {
            out += escaped(QString::fromUtf8(bytes.sliced(i, end - i)));
            i = end;
        } else {
            // Only one byte is consumed, and the scan starts afresh at the next: 41 FF 42 comes
            // out as A\xFFB.
            appendEscape(out, quint8(bytes[i]));
            ++i;
        }
    }
    return out;
}

} // namespace PrintableText
