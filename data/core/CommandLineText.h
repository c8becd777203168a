#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The programs' command-line arguments as the system passed them, taken as text alike by both.
namespace CommandLineText {

// The argument as text, or none when its bytes are not UTF-8: turned into text they would name
// another file than the one given.
std::optional<QString> decoded(const QByteArray &argument);
// Why such an argument is refused, the bytes shown as they can be.
QString notUtf8(const QByteArray &argument);

} // namespace CommandLineText
