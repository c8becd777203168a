#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <array>
#include <optional>

// Turns the bytes of an outside file into text: UTF-8, or one of the two Cyrillic code pages
// of old Windows and DOS programs. Invalid bytes and NUL characters are errors, never
// replaced, so that a file in the wrong encoding is refused instead of stored garbled.
class TextDecoder final
{
public:
    enum class Encoding
    {
        Utf8,
        Windows1251,
        Cp866
    };

    explicit TextDecoder(Encoding encoding);

    // "utf-8", "cp1251", "windows-1251", "cp866" and the like, letter case ignored.
    static std::optional<Encoding> fromName(QStringView name);
    static QString name(Encoding encoding);
    // The encoding of a Paradox code page number, when it is one of the supported ones.
    static std::optional<Encoding> fromCodePage(int codePage);

    Encoding encoding() const { return m_encoding; }
    // False, leaving text undefined, when the bytes are not valid text in this encoding.
    bool decode(QByteArrayView bytes, QString &text);
    // A value still in a file's bytes, as PrintableText::excerpt shows a text, such as one
    // refused for its length: only as many bytes as maxCharacters characters may take are
    // decoded, a character cut there shows as a replacement, and bytes that are no text in this
    // encoding show as by PrintableText::fromBytes().
    QString excerpt(QByteArrayView bytes, qsizetype maxCharacters = 40);

private:
    Encoding m_encoding;
    QStringDecoder m_utf8{QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom};
    // For the code pages: the character of each byte, or 0 for one that has none.
    std::array<char16_t, 256> m_table{};
};
