#include "app/Application.h"
#include "directory/DirectoryLocation.h"
#include "windows/Program.h"

#include "ProgramVersion.h"

#include <QByteArray>
#include <QStringList>
#include <QTextStream>

namespace {

const char Help[] =
    "Использование: kelvo [СПРАВОЧНИК]\n"
    "\n"
    "Телефонный справочник Кельво.\n"
    "\n"
    "Без аргумента открывает файл Redezo.db в текущей папке.\n"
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
    // Qt's own options (-platform, -style, …) are gone from the list by now.
    const QStringList arguments = Application::arguments().mid(1);
    if (arguments.size() > 1) {
        QTextStream(stderr) << QStringLiteral("kelvo: можно указать только один справочник, а "
                                              "указано %1. Справка: kelvo --help\n")
                                   .arg(arguments.size());
        return 2;
    }
    Program program;
    if (!arguments.isEmpty())
        program.setLocation(DirectoryLocation::fromArgument(arguments.first()));
    program.start();
    return Application::exec();
}
