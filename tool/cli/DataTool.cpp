/*
 * Turns a command line into a call of one entry of the command table, and the outcome into an exit
 * code. Arguments given as bytes are decoded first; the first word picks the command, and the rest
 * is sorted into plain arguments and options by that command's own description. The command then
 * runs with this object as its context, through which it prints results, reports wrong values and
 * obtains a progress display. A CsvError or DataError it throws becomes a message on the error
 * stream, written after the progress line is removed.
 */
#include "cli/DataTool.h"

#include "cli/TerminalProgress.h"
#include "core/ApplicationName.h"
#include "core/CommandLineText.h"
#include "core/DataError.h"
#include "core/PrintableText.h"
#include "core/SubscriberRecord.h"
#include "core/ToolName.h"
#include "csv/CsvError.h"

#include "ProgramVersion.h"

#include <QTextStream>

#include <algorithm>
#include <optional>

namespace {

const QString Tool = QString::fromLatin1(DataToolName);

bool isHelp(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// Every line of a text indented by the same spaces.
QString indented(const QString &text, int spaces)
{
    // Empty lines get no indent, so they carry no trailing spaces, and each line, the last
    // included, ends with a line break.
    const QString indent(spaces, QLatin1Char(' '));
    QString out;
    for (const QString &line : text.split(QLatin1Char('\n')))
        out += (line.isEmpty() ? QString() : indent + line) + QLatin1Char('\n');
    return out;
}

// "name ARGUMENTS [--option VALUE]..." as the help and the tests show a command.
QString synopsis(const ToolCommand &command)
{
    QString line = command.name;
    if (!command.arguments.isEmpty())
        line += QLatin1Char(' ') + command.arguments;
    for (const ToolOption &option : command.options) {
        // An option with the letter L is shown as "[-L|--name VALUE]", one without a letter as
        // "[--name VALUE]"; the dots for repetition are added only to options that take a value.
        const QString name = option.letter.isNull()
                                 ? QStringLiteral("--") + option.name
                                 : QStringLiteral("-%1|--%2").arg(option.letter).arg(option.name);
        line += option.isSwitch ? QStringLiteral(" [%1]").arg(name)
                                : QStringLiteral(" [%1 %2]%3")
                                      .arg(name, option.value,
                                           option.repeatable ? QStringLiteral("...") : QString());
    }
    return line;
}

} // namespace

DataTool::DataTool(QTextStream &out, QTextStream &err, QList<ToolCommand> commands)
    : m_out(out), m_err(err), m_commands(std::move(commands))
{}

// Defined here, where TerminalProgress is a complete type, because the unique_ptr member must be
// able to delete it.
DataTool::~DataTool() = default;

QString DataTool::helpText() const
{
    QString text =
        QStringLiteral("%1 — создание, загрузка и выгрузка справочника программы kelvo.\n"
                       "\n"
                       "Использование: %1 КОМАНДА [ПАРАМЕТРЫ]\n"
                       "Файл справочника по умолчанию — %2 в текущей папке.\n"
                       "Вместо ФАЙЛА справочника можно указать строку подключения к серверу\n"
                       "PostgreSQL в одной из форм libpq: postgresql://сервер/база,\n"
                       "postgresql:///база?service=имя или host=… dbname=….\n"
                       "Пароль сервера, которого libpq не нашла (строка подключения, ~/.pgpass,\n"
                       "PGPASSWORD), спрашивается на терминале без эха, как у psql.\n"
                       "\n"
                       "Команды:\n")
            .arg(Tool, SubscriberRecord::fileName());
    for (const ToolCommand &command : m_commands)
        text += indented(synopsis(command), 2) + indented(command.help, 6) + QLatin1Char('\n');
    text += QStringLiteral("  help, --help, -h\n"
                           "      Эта справка. «%1 КОМАНДА --help» — тоже она.\n"
                           "  --version\n"
                           "      Версия программы.\n"
                           "\n"
                           "Код завершения: 0 — сделано, 1 — ошибка (сообщение объясняет её),\n"
                           "2 — неверная командная строка.\n")
                .arg(Tool);
    return text;
}

// Does not flush the stream; run does that after the command has returned.
void DataTool::say(const QString &line)
{
    m_out << PrintableText::escaped(line) << '\n';
}

int DataTool::usageError(const QString &message)
{
    m_err << Tool << ": " << PrintableText::escaped(message) << '\n'
          << QStringLiteral("Справка: %1 --help").arg(Tool) << '\n';
    m_err.flush();
    return Usage;
}

int DataTool::fail(const QString &message)
{
    m_progress.reset(); // off the terminal's line first
    m_err << Tool << ": ";
    // Split before escaping, because a line break is itself a control character and would
    // otherwise be escaped with the rest.
    for (const QString &line : message.split(QLatin1Char('\n')))
        m_err << PrintableText::escaped(line) << '\n';
    m_err.flush();
    return Failure;
}

Progress DataTool::progress(const QString &label)
{
    if (!m_showProgress)
        return {};
    // Replacing the display destroys the former one, so a callback handed out earlier must not be
    // called after a second request, nor after fail or the end of run.
    m_progress = std::make_unique<TerminalProgress>(label);
    return m_progress->callback();
}

const ToolCommand *DataTool::find(const QString &name) const
{
    for (const ToolCommand &command : m_commands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

int DataTool::runBytes(const QByteArrayList &arguments)
{
    QStringList texts;
    for (const QByteArray &argument : arguments) {
        const std::optional<QString> text = CommandLineText::decoded(argument);
        if (!text)
            return usageError(CommandLineText::notUtf8(argument));
        texts << *text;
    }
    return run(texts);
}

int DataTool::run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usageError(QStringLiteral("не указана команда"));
    // These words are matched before the table is searched, so a command of the same name could
    // not be reached.
    if (arguments.first() == QLatin1String("help") || isHelp(arguments.first())) {
        m_out << helpText();
        m_out.flush();
        return Success;
    }
    if (arguments.first() == QLatin1String("--version")) {
        m_out << Tool << ' ' << ProgramVersion << '\n';
        m_out.flush();
        return Success;
    }
    const ToolCommand *command = find(arguments.first());
    if (!command)
        return usageError(QStringLiteral("неизвестная команда «%1»").arg(arguments.first()));

    ToolCall call;
    call.name = command->name;
    const auto optionNamed = [command](const QString &key) -> const ToolOption * {
        const auto found =
            std::find_if(command->options.begin(), command->options.end(),
                         [&key](const ToolOption &option) { return option.name == key; });
        return found == command->options.end() ? nullptr : &*found;
    };
    const auto takes = [&optionNamed](const QString &key) { return optionNamed(key) != nullptr; };
    bool help = false;
    bool optionsEnded = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // "--" ends the options, as everywhere: what follows is taken as it stands, so that a
        // file whose name begins with dashes can be named.
        if (optionsEnded || !argument.startsWith(QLatin1Char('-'))) {
            call.arguments << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Only noted here: a wrong option later on the line is still reported instead of the help.
        if (isHelp(argument)) {
            help = true;
            continue;
        }
        // "-L" of an option that has that letter; any other single dash is an argument.
        const ToolOption *lettered = nullptr;
        // "-h" never gets this far, being taken as help above, and a lone "-" is too short to
        // match, so it becomes a plain argument.
        if (argument.size() == 2 && !argument.startsWith(QLatin1String("--"))) {
            const auto found = std::find_if(
                command->options.begin(), command->options.end(),
                [&argument](const ToolOption &option) { return option.letter == argument[1]; });
            if (found != command->options.end())
                lettered = &*found;
        }
        if (!lettered && !argument.startsWith(QLatin1String("--"))) {
            call.arguments << argument;
            continue;
        }
        // Options are stored under the long name whichever form was given, so commands look up
        // only that, and "-L" together with "--name" still counts as giving the option twice.
        QString key = lettered ? lettered->name : argument.mid(2);
        QString value;
        // The first "=" divides name from value: "--name=a=b" gives the key "name=a=b" with equals
        // at 4, hence the value "a=b" and the key "name".
        const qsizetype equals = lettered ? -1 : key.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = key.mid(equals + 1);
            key.truncate(equals);
            if (takes(key) && optionNamed(key)->isSwitch)
                return usageError(QStringLiteral("ключ --%1 пишется без значения").arg(key));
        } else if (takes(key) && !optionNamed(key)->isSwitch) {
            if (i + 1 >= arguments.size())
                return usageError(QStringLiteral("после --%1 нужно значение").arg(key));
            // The next argument is the value whatever it looks like, so even "--" or "--help" is
            // consumed here.
            value = arguments[++i];
        }
        // Has to come before the check for repetition, which dereferences the option found by this
        // key.
        if (!takes(key))
            return usageError(
                QStringLiteral("у команды %1 нет ключа --%2").arg(command->name, key));
        if (call.options.contains(key) && !optionNamed(key)->repeatable)
            return usageError(QStringLiteral("ключ --%1 указан дважды").arg(key));
        // A switch is stored with an empty value, so its presence is tested with has(). Repeated
        // options keep all their values.
        call.options.insert(key, value);
    }
    // Answered before the number of arguments is checked, so that a command's "--help" works
    // without its required arguments.
    if (help) {
        m_out << helpText();
        m_out.flush();
        return Success;
    }
    if (call.arguments.size() < command->minArguments ||
        call.arguments.size() > command->maxArguments)
        return usageError(command->wrongArguments);

    int code = Failure;
    // The server shows the command's sessions as "kelvo-data import", so that an administrator
    // knows what each one does.
    const ApplicationName named(Tool + QLatin1Char(' ') + command->name);
    try {
        code = command->run(*this, call);
    } catch (const CsvError &error) {
        // The file is taken to be the first plain argument; value(0) gives an empty string when
        // there is none. A line number is named only when it is above zero.
        const QString file = call.arguments.value(0);
        const QString where =
            error.line() > 0
                ? QStringLiteral("«%1», строка %2: ").arg(file, QString::number(error.line()))
                : QStringLiteral("«%1»: ").arg(file);
        code = fail(where + error.message() + QLatin1Char('\n') +
                    QStringLiteral("Справочник не изменён."));
    } catch (const DataError &error) {
        code = fail(error.message());
    }
    // Wipes the progress line before the results still in the buffer are flushed, so that they do
    // not land on it; after fail there is nothing left to wipe.
    m_progress.reset();
    m_out.flush();
    return code;
}
