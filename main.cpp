#include "app/Application.h"
#include "app/ErrorBox.h"
#include "core/CommandLineText.h"
#include "directory/DirectoryLocation.h"
#include "directory/OrganisationDirectory.h"
#include "windows/Program.h"

#include "ProgramVersion.h"

#include <QByteArray>
#include <QTextStream>

#include <optional>

namespace {

const char Help[] =
    "Использование: kelvo [СПРАВОЧНИК]\n"
    "\n"
    "Телефонный справочник Кельво.\n"
    "\n"
    "Без аргумента открывает справочник организации, если администратор описал его\n"
    "службой kelvo в файле служб libpq (pg_service.conf), а иначе файл Redezo.db\n"
    "в текущей папке.\n"
    "СПРАВОЧНИК — путь к файлу справочника или строка подключения к серверу PostgreSQL\n"
    "в одной из форм libpq: postgresql://сервер/база, postgres://…,\n"
    "\"host=сервер dbname=база user=…\". Строка передаётся libpq без изменений, так что\n"
    "файл служб, ~/.pgpass, TLS и несколько серверов работают, как описано у libpq.\n"
    "Если сервер просит пароль, которого libpq не нашла, программа спросит его и\n"
    "использует только до выхода.\n"
    "\n"
    "  -h, --help   показать эту справку\n"
    "  --version    показать версию программы\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object exists, so that they need no display.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            QTextStream(stdout) << QString::fromUtf8(Help);
            return 0;
        }
        if (argument == "--version") {
            QTextStream(stdout) << "kelvo " << ProgramVersion << '\n';
            return 0;
        }
    }
    Application app(argc, argv);
    // Qt's own options (-platform, -style, …) are gone from argv by now.
    if (argc > 2) {
        QTextStream(stderr) << QStringLiteral("kelvo: можно указать только один справочник, а "
                                              "указано %1. Справка: kelvo --help\n")
                                   .arg(argc - 1);
        return 2;
    }
    std::optional<DirectoryLocation> startLocation;
    if (argc == 1) {
        // Started as the menu starts it: a sentence on how to make or name a directory rather
        // than an error and an empty window.
        startLocation = OrganisationDirectory::forStart();
        if (!startLocation) {
            const QString sentence = OrganisationDirectory::noneFound();
            QTextStream(stderr) << QStringLiteral("kelvo: %1\n").arg(sentence);
            ErrorBox::show(sentence);
            return 1;
        }
    }
    Program program;
    if (startLocation)
        program.setLocation(*startLocation);
    if (argc == 2) {
        // The bytes as given, as the data tool takes them: a name that is not UTF-8 would, as
        // text, name another file.
        const QByteArray argument(argv[1]);
        const std::optional<QString> text = CommandLineText::decoded(argument);
        if (!text) {
            QTextStream(stderr) << QStringLiteral("kelvo: %1. Справка: kelvo --help\n")
                                       .arg(CommandLineText::notUtf8(argument));
            return 2;
        }
        program.setLocation(DirectoryLocation::fromArgument(*text));
    }
    program.start();
    return Application::exec();
}
