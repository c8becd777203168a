/*
 * Times pieces of work and reads resident memory from Linux's /proc. The timers rest on best,
 * which turns nanoseconds into milliseconds and keeps the smallest run. Memory after a full open
 * and walk is taken in a child process of the same executable, which passes the figure back as
 * text on its standard output.
 */
#include "Measure.h"

#include "core/SubscriberRecord.h"
#include "dataset/Dataset.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>

namespace Measure {

qint64 sink = 0;

double best(int runs, const std::function<void()> &work)
{
    double least = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        least = std::min(least, timer.nsecsElapsed() / 1e6);
    }
    return least;
}

std::pair<double, double> bestOfEach(int runs, const std::function<void()> &first,
                                     const std::function<void()> &second)
{
    // The two minima may come from different rounds; with runs at zero or below both stay at
    // 1e300.
    std::pair<double, double> least{1e300, 1e300};
    for (int i = 0; i < runs; ++i) {
        least.first = std::min(least.first, best(1, first));
        least.second = std::min(least.second, best(1, second));
    }
    return least;
}

double perCall(int runs, const std::function<void()> &work)
{
    qint64 calls = 1;
    for (;;) {
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < calls; ++i)
            work();
        // A call of 1 µs takes about 33 ms for 32768 calls and 66 ms for 65536, so the doubling
        // stops at 65536. These trial batches only settle the count and do not enter the result.
        if (timer.nsecsElapsed() >= 50000000 || calls >= (qint64(1) << 40))
            break;
        calls *= 2;
    }
    return best(runs,
                [&] {
                    for (qint64 i = 0; i < calls; ++i)
                        work();
                }) /
           double(calls);
}

long residentBytes()
{
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the resident size in pages, hence the multiplication by the
    // page size.
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : 0;
}

long residentAfterOpenAndWalk(const QString &directory)
{
    QProcess probe;
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--memory-probe"), directory});
    if (!probe.waitForFinished(600000) || probe.exitCode() != 0)
        qFatal("memory probe failed: %s", probe.readAllStandardError().constData());
    return probe.readAllStandardOutput().trimmed().toLong();
}

qint64 readCurrentRow(const Dataset &data)
{
    qint64 bytes = 0;
    for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
        bytes += data.fieldUtf8(c).size();
    return bytes;
}

} // namespace Measure
