/*
 * Carries out one command line of the data tool. run() takes the arguments apart, checks the
 * options against those the command accepts and hands a Command to the matching method, which
 * checks its plain arguments, calls the class that does the work and writes the result to m_out. A
 * CsvError or DataError from that work comes back to run(), which turns it into a message on m_err
 * and an exit code. The progress display is shared through m_progress: a command method starts it
 * by calling progress(), and run() drops it.
 */
#include "DataTool.h"

#include "CsvError.h"
#include "CsvExporter.h"
#include "CsvImporter.h"
#include "DataError.h"
#include "DemoDirectory.h"
#include "DirectoryFile.h"
#include "ParadoxImporter.h"
#include "SubscriberRecord.h"
#include "TerminalProgress.h"

#include <QMap>
#include <QTextStream>

// One command line taken apart: the command, its plain arguments and its --options.
struct DataTool::Command
{
    QString name;
    // In the order given, with the options and their values taken out.
    QStringList arguments;
    // Keyed by the name without its dashes; a key gets in here after passing the check against
    // optionsOf().
    QMap<QString, QString> options;
    // Set by --help or -h after the command; it wins over running the command, but not over an
    // error in the options.
    bool help = false;
};

namespace {

const QString Tool = QString::fromLatin1(DirectoryFile::ToolName);

// The options each command takes; each has a value.
QStringList optionsOf(const QString &command)
{
    // A name listed here takes the following argument as its value in run(), so an option without
    // a value would need handling of its own there.
    if (command == QLatin1String("import"))
        return {QStringLiteral("into"), QStringLiteral("encoding")};
    if (command == QLatin1String("export"))
        return {QStringLiteral("from")};
    if (command == QLatin1String("import-paradox"))
        return {QStringLiteral("into"), QStringLiteral("encoding")};
    // create and demo end up here: with an empty list, every --key given to them is refused.
    return {};
}

} // namespace

DataTool::DataTool(QTextStream &out, QTextStream &err) : m_out(out), m_err(err) {}

DataTool::~DataTool() = default;

QString DataTool::helpText()
{
    const QString file = SubscriberRecord::fileName();
    // All four values go in with one arg() call, so a percent sign inside one of them cannot be
    // taken for a placeholder. %1 is the tool, %2 the default file, %3 the table and %4 its
    // columns; a number may occur several times in the text.
    return QStringLiteral(
               "%1 — создание, загрузка, выгрузка и перенос справочника программы kelvo.\n"
               "\n"
               "Использование: %1 КОМАНДА [ПАРАМЕТРЫ]\n"
               "Файл справочника по умолчанию — %2 в текущей папке.\n"
               "\n"
               "Команды:\n"
               "  create [ФАЙЛ]\n"
               "      Создаёт новый пустой справочник: таблицу %3 со столбцами\n"
               "      %4.\n"
               "      Существующий файл не перезаписывается.\n"
               "\n"
               "  import ФАЙЛ.csv [--into ФАЙЛ] [--encoding cp1251]\n"
               "      Добавляет в справочник абонентов из файла CSV; если справочника нет,\n"
               "      создаёт его. Первая строка файла — имена столбцов в любом порядке и\n"
               "      регистре; столбцы, которых в файле нет, остаются пустыми. Значения\n"
               "      разделяются запятыми; значение с запятой, кавычкой или переводом строки\n"
               "      берётся в двойные кавычки, а кавычка внутри него удваивается. Пустое\n"
               "      поле — пустое значение. Кодировка — UTF-8 (с меткой BOM или без неё) или,\n"
               "      с ключом --encoding cp1251, Windows-1251. Всё или ничего: при ошибке\n"
               "      (слишком длинное значение, не то число полей, незакрытая кавычка)\n"
               "      команда называет номер строки файла и не записывает ничего.\n"
               "\n"
               "  export ФАЙЛ.csv [--from ФАЙЛ]\n"
               "      Выгружает всю таблицу в новый файл CSV (UTF-8, строка заголовка, строки\n"
               "      в порядке таблицы). Выгруженный файл загружается командой import\n"
               "      в те же строки. Существующий файл не перезаписывается.\n"
               "\n"
               "  import-paradox СТАРЫЙ.db [--into ФАЙЛ] [--encoding cp1251|cp866]\n"
               "      Переносит таблицу Paradox прежней версии программы в новый справочник\n"
               "      (файл не должен существовать). Кодировка текста (Windows-1251 или 866)\n"
               "      берётся из заголовка таблицы, если не указана ключом. Старый файл\n"
               "      только читается и не изменяется.\n"
               "\n"
               "  demo N [ФАЙЛ]\n"
               "      Создаёт справочник из N вымышленных абонентов, чтобы опробовать\n"
               "      программу. Одно и то же N всегда даёт одни и те же строки.\n"
               "\n"
               "  help, --help, -h\n"
               "      Эта справка. «%1 КОМАНДА --help» — тоже она.\n"
               "\n"
               "Код завершения: 0 — сделано, 1 — ошибка (сообщение объясняет её),\n"
               "2 — неверная командная строка.\n")
        .arg(Tool, file, SubscriberRecord::tableName(), SubscriberRecord::columnList());
}

// Returns the exit code besides writing the message, so that a caller can report and leave in a
// single return statement.
int DataTool::usageError(const QString &message)
{
    m_err << Tool << ": " << message << "\n"
          << QStringLiteral("Справка: %1 --help").arg(Tool) << "\n";
    m_err.flush();
    return Usage;
}

// With progress switched off the result is an empty Progress, which has to be tested before it is
// called, as DirectoryImage::carry() does.
Progress DataTool::progress(const QString &label)
{
    if (!m_showProgress)
        return {};
    // Kept in a member because the callback handed out comes from this object, which has to
    // outlive the work that reports to it.
    m_progress = std::make_unique<TerminalProgress>(label);
    return m_progress->callback();
}

// Parsing stops with Usage at the first error it meets, before a command method is called. Once a
// command runs, CsvError and DataError end in Failure; other exceptions pass on to the caller.
int DataTool::run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usageError(QStringLiteral("не указана команда"));

    Command command;
    command.name = arguments.first();
    const QStringList known = {QStringLiteral("create"), QStringLiteral("import"),
                               QStringLiteral("export"), QStringLiteral("import-paradox"),
                               QStringLiteral("demo")};
    // Answered before the test against the known commands, which do not include help. Whatever
    // follows it on the line is ignored.
    if (command.name == QLatin1String("help") || command.name == QLatin1String("--help") ||
        command.name == QLatin1String("-h")) {
        m_out << helpText();
        m_out.flush();
        return Success;
    }
    if (!known.contains(command.name))
        return usageError(QStringLiteral("неизвестная команда «%1»").arg(command.name));

    const QStringList allowed = optionsOf(command.name);
    // Starts at 1 because entry 0 is the command itself.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            command.help = true;
            continue;
        }
        // A bare -- and words with a single dash count as plain arguments, so "demo -5" gets as
        // far as the range check in demo() and is refused there.
        if (!argument.startsWith(QLatin1String("--")) || argument.size() == 2) {
            command.arguments << argument;
            continue;
        }
        QString key = argument.mid(2);
        QString value;
        // Both spellings are understood: --into=a.db is split at the sign into "into" and "a.db",
        // while --into a.db takes its value from the next argument.
        const qsizetype equals = key.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            // The first = ends the key, so the value may hold more of them: --into=a=b gives
            // "a=b". It is copied out before the key is cut short.
            value = key.mid(equals + 1);
            key.truncate(equals);
        } else if (allowed.contains(key)) {
            if (i + 1 >= arguments.size())
                return usageError(QStringLiteral("после --%1 нужно значение").arg(key));
            // The next argument is taken whatever it looks like, so in "--into --help" the value
            // is --help and no help is shown. Moving i on keeps it from being read a second time.
            value = arguments[++i];
        }
        // An unknown key without = has taken no value above, so the user is told about the key
        // itself and not about a value lacking after it.
        if (!allowed.contains(key))
            return usageError(QStringLiteral("у команды %1 нет ключа --%2").arg(command.name, key));
        // The map holds one value for a key, and insert() would silently replace the earlier one.
        if (command.options.contains(key))
            return usageError(QStringLiteral("ключ --%1 указан дважды").arg(key));
        command.options.insert(key, value);
    }
    // Looked at once the whole line is parsed and before the command checks its plain arguments,
    // so "import --help" works without a file name.
    if (command.help) {
        m_out << helpText();
        m_out.flush();
        return Success;
    }

    try {
        int code = Usage;
        // The last branch needs no test: the command is one of the five in known, and the other
        // four are ruled out by then.
        if (command.name == QLatin1String("create"))
            code = create(command);
        else if (command.name == QLatin1String("import"))
            code = importCsv(command);
        else if (command.name == QLatin1String("export"))
            code = exportCsv(command);
        else if (command.name == QLatin1String("import-paradox"))
            code = importParadox(command);
        else
            code = demo(command);
        // The display is gone before the result is flushed; both handlers below likewise drop it
        // before they write their message.
        m_progress.reset();
        m_out.flush();
        return code;
    } catch (const CsvError &error) {
        m_progress.reset();
        // A line of 0 marks a problem with the file as a whole, such as an empty one, and is left
        // out. value(0) gives an empty string instead of failing if there is no plain argument.
        const QString where = error.line() > 0
                                  ? QStringLiteral("«%1», строка %2: ")
                                        .arg(command.arguments.value(0))
                                        .arg(error.line())
                                  : QStringLiteral("«%1»: ").arg(command.arguments.value(0));
        m_err << Tool << ": " << where << error.message() << "\n"
              << QStringLiteral("Справочник не изменён.") << "\n";
    } catch (const DataError &error) {
        m_progress.reset();
        m_err << Tool << ": " << error.message() << "\n";
    }
    m_err.flush();
    return Failure;
}

int DataTool::create(Command &command)
{
    if (command.arguments.size() > 1)
        return usageError(QStringLiteral("команде create нужен не более чем один файл"));
    // Without an argument the directory gets its default name, relative to the current folder.
    const QString file = command.arguments.value(0, SubscriberRecord::fileName());
    DirectoryFile::create(file);
    m_out << QStringLiteral("Создан пустой справочник «%1».").arg(file) << "\n";
    return Success;
}

int DataTool::importCsv(Command &command)
{
    if (command.arguments.size() != 1)
        return usageError(QStringLiteral("команде import нужен один файл CSV"));
    // UTF-8 unless the option says otherwise. An encoding name that is not recognised ends in
    // Usage before the importer is started.
    auto encoding = TextDecoder::Encoding::Utf8;
    if (command.options.contains(QStringLiteral("encoding"))) {
        const auto named = TextDecoder::fromName(command.options.value(QStringLiteral("encoding")));
        if (!named)
            return usageError(QStringLiteral("неизвестная кодировка «%1»; известны utf-8, cp1251, "
                                             "cp866")
                                  .arg(command.options.value(QStringLiteral("encoding"))));
        encoding = *named;
    }
    const QString csv = command.arguments.first();
    const QString into =
        command.options.value(QStringLiteral("into"), SubscriberRecord::fileName());
    // If this throws, the lines after it are skipped and run() reports the error, so the message
    // below appears after a completed import.
    const CsvImporter::Result result =
        CsvImporter::run(csv, into, encoding, progress(QStringLiteral("Загрузка")));
    // %2 becomes the words for a new directory if the importer had to make the file, and nothing
    // if the rows went into an existing one.
    m_out << QStringLiteral("Добавлено абонентов из «%1» в %2«%3»: %4.")
                 .arg(csv, result.madeFile ? QStringLiteral("новый справочник ") : QString(), into)
                 .arg(result.rows)
          << "\n";
    return Success;
}

int DataTool::exportCsv(Command &command)
{
    if (command.arguments.size() != 1)
        return usageError(QStringLiteral("команде export нужен один файл CSV"));
    const QString csv = command.arguments.first();
    // The roles are the reverse of import: the plain argument is the CSV file to write, and the
    // option names the directory to read.
    const QString from =
        command.options.value(QStringLiteral("from"), SubscriberRecord::fileName());
    const qint64 rows = CsvExporter::run(from, csv, progress(QStringLiteral("Выгрузка")));
    m_out << QStringLiteral("Выгружено абонентов из «%1» в «%2»: %3.").arg(from, csv).arg(rows)
          << "\n";
    return Success;
}

int DataTool::importParadox(Command &command)
{
    if (command.arguments.size() != 1)
        return usageError(QStringLiteral("команде import-paradox нужна одна таблица Paradox"));
    // Left empty when no option is given and passed on like that, so that the importer can tell
    // "not named" from a chosen encoding.
    std::optional<TextDecoder::Encoding> encoding;
    if (command.options.contains(QStringLiteral("encoding"))) {
        encoding = TextDecoder::fromName(command.options.value(QStringLiteral("encoding")));
        // UTF-8 is a name the decoder knows, so it needs a refusal of its own here. The test for
        // an empty value has to come first, as an empty optional must not be dereferenced.
        if (!encoding || *encoding == TextDecoder::Encoding::Utf8)
            return usageError(QStringLiteral("для таблицы Paradox годятся кодировки cp1251 и "
                                             "cp866, а не «%1»")
                                  .arg(command.options.value(QStringLiteral("encoding"))));
    }
    const QString legacy = command.arguments.first();
    const QString into =
        command.options.value(QStringLiteral("into"), SubscriberRecord::fileName());
    const ParadoxImporter::Result result =
        ParadoxImporter::run(legacy, into, encoding, progress(QStringLiteral("Перенос")));
    // The encoding shown is the one in the result, since the option may have been left out.
    m_out << QStringLiteral("Перенесено абонентов из «%1» (кодировка %2) в новый справочник "
                            "«%3»: %4.")
                 .arg(legacy, TextDecoder::name(result.encoding), into)
                 .arg(result.rows)
          << "\n";
    if (!result.ignoredFields.isEmpty())
        m_out << QStringLiteral("Пропущены столбцы, которых нет в справочнике: %1.")
                     .arg(result.ignoredFields.join(QLatin1String(", ")))
              << "\n";
    return Success;
}

int DataTool::demo(Command &command)
{
    if (command.arguments.isEmpty() || command.arguments.size() > 2)
        return usageError(QStringLiteral("команде demo нужно число абонентов и, если нужно, файл"));
    constexpr qint64 MaxRows = 100'000'000;
    bool ok = false;
    // ok turns false for text that is not a whole number and for a number too large for 64 bits.
    const qint64 count = command.arguments.first().toLongLong(&ok);
    // Both ends are allowed: 0 and 100000000 pass, -1 and 100000001 are refused.
    if (!ok || count < 0 || count > MaxRows)
        return usageError(QStringLiteral("число абонентов должно быть от 0 до %1, а не «%2»")
                              .arg(MaxRows)
                              .arg(command.arguments.first()));
    const QString file = command.arguments.value(1, SubscriberRecord::fileName());
    DemoDirectory::write(file, count, progress(QStringLiteral("Создание")));
    m_out << QStringLiteral("Создан демонстрационный справочник «%1», абонентов: %2.")
                 .arg(file)
                 .arg(count)
          << "\n";
    return Success;
}
