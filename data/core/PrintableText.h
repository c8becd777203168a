#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Texts from files and command lines made safe to print on a terminal.
namespace PrintableText {

// The text with every control and format character written as an escape (\n, \t, \x1B,
// \u202E), so that escape sequences and direction marks from a file show as what they are
// instead of acting on the terminal.
QString escaped(QStringView text);

// At most the first maxCharacters characters of a value, escaped, with "…" when cut: enough to
// find the value in its file, never the whole of a huge one.
QString excerpt(QStringView value, qsizetype maxCharacters = 40);
// Bytes that may not be text, such as a file name that is not UTF-8: valid UTF-8 as it is,
// every other byte as \xHH; escaped as above.
QString fromBytes(QByteArrayView bytes);

} // namespace PrintableText
