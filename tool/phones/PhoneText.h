#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

// Texts as desk phones take them: one line of display text, cut to a length a phone documents,
// escaped for XML, and the dial strings a phone can dial.
namespace PhoneText {

// One line: line breaks, tabs and other control characters as single spaces, runs of spaces
// as one, none around it.
QString line(QStringView text);

// At most max characters (code points, as phones count them): a longer text is cut and ends
// with "…", never inside a surrogate pair.
QString fitted(const QString &text, int max);

// Character data or an attribute value in UTF-8: &, <, >, " and ' escaped, and characters that
// XML 1.0 does not allow (control characters, unpaired surrogates, U+FFFE and U+FFFF) left out.
void appendXml(QByteArray &out, QStringView text);

// The dial strings in a telephone column: numbers separated by "," or ";", each written with
// the usual separators (spaces, "-", "(", ")", ".", "/") that a phone cannot dial left out; a
// leading "+", "*" and "#" are kept. A part holding anything else (letters, "доб.") or longer
// than MaxDialLength is no dial string and is counted in dropped.
constexpr int MaxDialLength = 32;
QStringList dialStrings(QStringView text, int *dropped);

} // namespace PhoneText
