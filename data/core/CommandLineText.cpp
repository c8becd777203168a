/*
 * Turns raw argument bytes into text, and words the refusal for those that cannot be.
 */
#include "core/CommandLineText.h"

#include "core/PrintableText.h"

#include <QFile>

namespace CommandLineText {

std::optional<QString> decoded(const QByteArray &argument)
{
    // Decoding reports no error, so encoding the text back and comparing shows any loss.
    QString text = QFile::decodeName(argument);
    if (QFile::encodeName(text) != argument)
        return std::nullopt;
    return text;
}

QString notUtf8(const QByteArray &argument)
{
    return QStringLiteral("«%1» — не текст в кодировке UTF-8; такое имя файла нельзя передать без "
                          "искажения, переименуйте файл")
        .arg(PrintableText::fromBytes(argument));
}

} // namespace CommandLineText
