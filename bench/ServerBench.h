#pragma once

#include "Measure.h"

#include <QList>
#include <QString>
#include <QStringList>

// The directory's operations on a PostgreSQL server, each next to what libpq needs for the same
// result in the same process. Each size gets a database of its own, kelvo_bench_SIZE, holding a
// demo directory loaded with COPY; with keep it stays for later runs, which reuse it, otherwise
// it is made afresh under a name of this run's own and dropped at the end.
class ServerBench final
{
public:
    // base names the server in any of libpq's forms; empty for the libpq environment.
    ServerBench(QString base, int runs, bool keep);
    ~ServerBench();
    ServerBench(const ServerBench &) = delete;
    ServerBench &operator=(const ServerBench &) = delete;

    // The connection string of a database holding a demo directory of that size.
    QString prepare(int size);
    void measure(const QString &directory, int size, long emptyResident, QList<Measure::Row> &rows);

    // Drops the databases this run made, unless they are kept.
    void dropDatabases();

private:
    QString m_base;
    int m_runs = 3;
    bool m_keep = false;
    QStringList m_made;
};
