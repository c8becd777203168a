#include "LoadClient.h"

#include "core/DataError.h"
#include "core/SearchStatement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DataSource.h"
#include "dataset/DirectoryViews.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"
#include "demo/DemoDirectory.h"
#include "directory/DirectoryLocation.h"
#include "postgres/PgSessionShare.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

// A value as the file carries it: tabs and line ends never occur in the directory's values
// this run writes or reads, and a blank value is \N.
QString field(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("\\N") : value;
}

} // namespace

int LoadClient::editedColumn()
{
    return SubscriberRecord::Korkab;
}

int LoadClient::run(const QString &role, const QStringList &arguments)
{
    const QStringList parts = role.split(QLatin1Char(','));
    if (parts.size() != 3 || arguments.size() != 2) {
        std::fprintf(stderr, "kelvo-bench: --load-client CLIENT,SECONDS,RUN CONNINFO FILE\n");
        return 2;
    }
    const int client = parts[0].toInt();
    const qint64 milliseconds = parts[1].toLongLong() * 1000;
    const QString run = parts[2];
    QFile file(arguments[1]);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "kelvo-bench: cannot write %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QTextStream out(&file);
    std::mt19937 random(std::uint32_t(client) * 7919u + 1u);
    qint64 sink = 0;
    int written = 0;
    try {
        // One session for the table and its searches, as the program has.
        PgSessionShare share(std::chrono::milliseconds(0));
        DirectoryLocation location = DirectoryLocation::server(arguments[0]);
        location.setSessionShare(&share);
        TableDataset table;
        table.setLocation(location);
        DataSource source;
        ShowAllRecords(source, table);
        QueryDataset query;
        query.setLocation(location);
        DataSource searchSource;
        const int rows = table.recordCount();
        const int ownFirst = SharedRows + client * OwnRows;
        if (ownFirst + OwnRows > rows) {
            std::fprintf(stderr, "kelvo-bench: too few rows for client %d\n", client);
            return 1;
        }
        const bool loseFirstPost = qEnvironmentVariableIsSet("KELVO_LOAD_LOSE_A_POST");
        const QString departments[] = {DemoDirectory::OnePercentDepartment.toString(),
                                       DemoDirectory::HalfDepartment.toString()};
        auto readScreen = [&](Dataset &data, int top) {
            for (int r = top; r < std::min(top + 40, data.rowCount()); ++r) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                    sink += data.displayText(r, c).size();
            }
        };
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds) {
            const unsigned pick = random() % 100;
            QElapsedTimer timer;
            timer.start();
            QString operation;
            if (pick < 25) {
                // A search for a department, its first screenful shown; one in ten searches
                // finds half the table.
                SearchCriteria criteria;
                criteria.texts[0] = departments[random() % 10 == 0 ? 1 : 0];
                RunSearch(searchSource, query, BuildSearchStatement(criteria));
                readScreen(query, 0);
                operation = QStringLiteral("search");
            } else if (pick < 60) {
                readScreen(table, int(random() % unsigned(std::max(1, rows - 40))));
                operation = QStringLiteral("screenful");
            } else {
                const bool shared = pick >= 80;
                const int row =
                    shared ? int(random() % SharedRows) : ownFirst + int(random() % OwnRows);
                const QString value = QStringLiteral("L%1-%2-%3")
                                          .arg(run)
                                          .arg(client, 2, 10, QLatin1Char('0'))
                                          .arg(++written);
                QString before;
                QString outcome = QStringLiteral("ok");
                try {
                    table.moveTo(row);
                    table.edit();
                    before = table.fieldText(editedColumn());
                    table.setFieldText(editedColumn(), value);
                    // To show that the checks catch a lost post, the first client can be made
                    // to lose its first one: told saved, never stored.
                    if (client == 0 && written == 1 && loseFirstPost)
                        table.cancel();
                    else
                        table.post();
                } catch (const DataError &error) {
                    if (error.kind() == DataError::Kind::ChangedByOther)
                        outcome = QStringLiteral("conflict");
                    else
                        outcome = QStringLiteral("error ") + error.message().simplified();
                    // The user drops the edit.
                    if (table.isEditing())
                        table.cancel();
                }
                operation = shared ? QStringLiteral("post shared") : QStringLiteral("post own");
                out << "P\t" << row << '\t' << field(before) << '\t' << value << '\t' << outcome
                    << '\n';
            }
            out << "T\t" << operation << '\t' << timer.nsecsElapsed() / 1000 << '\n';
        }
    } catch (const DataError &error) {
        out << "E\t" << error.message().simplified() << '\n';
        return 1;
    }
    out << "S\t" << sink << '\n';
    return 0;
}
