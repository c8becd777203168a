#include "cli/DataTool.h"
#include "cli/ServerPasswords.h"
#include "cli/ToolCommands.h"
#include "directory/StorageFactory.h"

#include <QByteArrayList>
#include <QGuiApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QtMessageHandler startupHandler = nullptr;

// Started outside a desktop session, Qt's GUI classes say on start-up that they have no runtime
// folder, which a command-line tool never uses; that line is kept off the terminal.
void quietStartup(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (startupHandler)
        startupHandler(type, context, message);
}

} // namespace

int main(int argc, char *argv[])
{
    // The phone book is laid out with Qt's painter, which needs the GUI classes; the tool never
    // shows a window, so it needs no display either. The other commands do without them.
    const QList<ToolCommand> commands = ToolCommands::all();
    const bool needsGui =
        argc > 1 && std::any_of(commands.begin(), commands.end(), [argv](const ToolCommand &c) {
            return c.needsGui && c.name == QLatin1String(argv[1]);
        });
    std::unique_ptr<QCoreApplication> app;
    if (needsGui) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        startupHandler = qInstallMessageHandler(quietStartup);
        app = std::make_unique<QGuiApplication>(argc, argv);
        qInstallMessageHandler(startupHandler);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    DataTool tool(out, err, commands);
    tool.setShowProgress(isatty(STDERR_FILENO) == 1);
    // The bytes as given, not QCoreApplication::arguments(), which turns a name that is not
    // UTF-8 into another name.
    QByteArrayList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    // A server's password that libpq finds nowhere is asked on the terminal, as psql asks it;
    // here and not in DataTool, so that the tests that run the tool in their own process never
    // wait at a prompt.
    ServerPasswords passwords;
    StorageFactory::setDefaultPasswordSource(&passwords);
    const int code = tool.runBytes(arguments);
    StorageFactory::setDefaultPasswordSource(nullptr);
    return code;
}
