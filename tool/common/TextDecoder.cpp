/*
 * Decodes bytes in UTF-8, CP1251 or CP866 and reports those that the encoding does not allow. For
 * a code page the constructor fills a table through iconv, and decode() then only looks bytes up;
 * UTF-8 goes through a stateful decoder instead. excerpt() is the lenient counterpart, giving text
 * to show even for bytes that decode() refuses.
 */
#include "common/TextDecoder.h"

#include "core/PrintableText.h"

#include <iconv.h>

#include <algorithm>

namespace {

const char *iconvName(TextDecoder::Encoding encoding)
{
    return encoding == TextDecoder::Encoding::Cp866 ? "CP866" : "CP1251";
}

} // namespace

TextDecoder::TextDecoder(Encoding encoding) : m_encoding(encoding)
{
    if (encoding == Encoding::Utf8)
        return;
    // The code pages map single bytes to single characters: ask the C library once for each
    // byte, then decode by table.
    iconv_t cd = iconv_open("UTF-16LE", iconvName(encoding));
    if (cd == iconv_t(-1))
        return; // every byte stays invalid, and decode() says so
    // Byte 0 is left out, so that decode() refuses it in a code page as it does in UTF-8.
    for (int b = 1; b < 256; ++b) {
        char in = char(b);
        char out[8] = {};
        char *inPtr = &in;
        char *outPtr = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        // Puts the converter back in its initial state, so a byte that failed cannot affect the
        // next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // Only a result of exactly one UTF-16 unit is stored, low byte first: in CP1251 the byte
        // 0xC0 gives 0x10 0x04, stored as 0x0410.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) &&
            sizeof out - outLeft == 2)
            m_table[size_t(b)] = char16_t(quint8(out[0]) | quint8(out[1]) << 8);
    }
    iconv_close(cd);
}

std::optional<TextDecoder::Encoding> TextDecoder::fromName(QStringView name)
{
    // Case, hyphens and underscores do not count: "Windows-1251" and "WINDOWS_1251" both become
    // "windows1251".
    QString key = name.toString().toLower();
    key.remove(QLatin1Char('-'));
    key.remove(QLatin1Char('_'));
    if (key == QLatin1String("utf8"))
        return Encoding::Utf8;
    if (key == QLatin1String("cp1251") || key == QLatin1String("windows1251"))
        return Encoding::Windows1251;
    if (key == QLatin1String("cp866") || key == QLatin1String("ibm866"))
        return Encoding::Cp866;
    return std::nullopt;
}

QString TextDecoder::name(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return QStringLiteral("utf-8");
    case Encoding::Windows1251:
        return QStringLiteral("cp1251");
    case Encoding::Cp866:
        return QStringLiteral("cp866");
    }
    return {};
}

std::optional<TextDecoder::Encoding> TextDecoder::fromCodePage(int codePage)
{
    if (codePage == 1251)
        return Encoding::Windows1251;
    if (codePage == 866)
        return Encoding::Cp866;
    return std::nullopt;
}

bool TextDecoder::decode(QByteArrayView bytes, QString &text)
{
    if (m_encoding == Encoding::Utf8) {
        // Each call starts afresh, so an error in one piece of text does not carry over to the
        // next. The bytes must therefore not begin in the middle of a character.
        m_utf8.resetState();
        text = m_utf8.decode(bytes);
        if (m_utf8.hasError())
            return false;
        return !text.contains(QChar(u'\0'));
    }
    // One byte gives one character, so the length is known beforehand. When false is returned, the
    // text is only partly filled.
    text.resize(bytes.size());
    QChar *out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char16_t c = m_table[quint8(bytes[i])];
        if (c == 0)
            return false;
        out[i] = QChar(c);
    }
    return true;
}

QString TextDecoder::excerpt(QByteArrayView bytes, qsizetype maxCharacters)
{
    constexpr qsizetype MaxBytesPerCharacter = 4; // in UTF-8
    // Cuts the input before decoding, so a huge line costs little: 20 characters need at most 80
    // bytes.
    const QByteArrayView head =
        bytes.first(std::min(bytes.size(), MaxBytesPerCharacter * maxCharacters));
    QString text;
    if (m_encoding == Encoding::Utf8)
        text = QString::fromUtf8(head); // a cut last character shows as a replacement
    else if (!decode(head, text))
        return PrintableText::excerpt(PrintableText::fromBytes(head), maxCharacters);
    return PrintableText::excerpt(text, maxCharacters);
}
