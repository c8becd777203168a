#include "IdleClient.h"

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "dataset/QueryDataset.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"
#include "postgres/PgSessionShare.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct IdleProgram
{
    explicit IdleProgram(std::chrono::milliseconds quiet) : share(quiet) {}
    PgSessionShare share;
    QueryDataset query;
};

} // namespace

int IdleClient::run(const QString &role, const QStringList &arguments)
{
    const QStringList parts = role.split(QLatin1Char(','));
    if (parts.size() != 4 || arguments.size() != 2) {
        std::fprintf(stderr, "kelvo-bench: --idle-client PROGRAMS,OPEN_SECONDS,HOLD_SECONDS,"
                             "QUIET_MS CONNINFO FILE\n");
        return 2;
    }
    const int programs = parts[0].toInt();
    const qint64 openMs = parts[1].toLongLong() * 1000;
    const qint64 holdMs = parts[2].toLongLong() * 1000;
    const std::chrono::milliseconds quiet(parts[3].toLongLong());
    QFile file(arguments[1]);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "kelvo-bench: cannot write %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QTextStream out(&file);
    std::vector<std::unique_ptr<IdleProgram>> open;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    // Lets the quiet sessions end while the others open and while all of them wait.
    const auto waitUntil = [&](qint64 ms) {
        // At least one look even when the opening runs behind its schedule: a slow machine
        // would otherwise open the rest in one burst with every session still held.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(std::min<qint64>(50, std::max<qint64>(1, ms - clock.elapsed())));
        }
    };
    for (int i = 0; i < programs; ++i) {
        waitUntil(openMs * i / std::max(1, programs));
        auto program = std::make_unique<IdleProgram>(quiet);
        DirectoryLocation location = DirectoryLocation::server(arguments[0]);
        location.setSessionShare(&program->share);
        program->query.setLocation(location);
        program->query.setSearch(
            {{SubscriberRecord::Viddil, DemoDirectory::OnePercentDepartment.toString()}});
        try {
            program->query.open();
            for (int r = 0; r < std::min(40, program->query.rowCount()); ++r)
                program->query.displayText(r, SubscriberRecord::Fio);
            open.push_back(std::move(program));
        } catch (const DataError &error) {
            ++failed;
            out << "F\t" << error.message().simplified() << '\n';
        }
    }
    // Told before the wait: the run ends the process once its active clients are done.
    out << "O\t" << open.size() << '\t' << failed << '\n';
    out.flush();
    file.flush();
    waitUntil(holdMs);
    return failed == 0 ? 0 : 1;
}
