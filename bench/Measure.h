#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <utility>

class Dataset;

// What every part of the benchmark shares: a result row, the timers, the memory reading.
namespace Measure {

struct Row
{
    int size = 0;
    QString operation;
    double ours = 0;
    double floor = 0;
    double ratio = 0;
};

// Every read adds to it, and main looks at it, so no read is optimised away.
extern qint64 sink;

// Best of several runs, in milliseconds: the least disturbed run is the fairest comparison.
double best(int runs, const std::function<void()> &work);
// Best of several runs of each of two pieces of work, taken in turns, so that whatever else
// the machine does at the time weighs on both alike.
std::pair<double, double> bestOfEach(int runs, const std::function<void()> &first,
                                     const std::function<void()> &second);
// Time of one call, in milliseconds, for work far shorter than the timer can tell: taken over
// enough calls that together last at least 50 ms, so that neither the timer's resolution nor its
// own cost sets the figure.
double perCall(int runs, const std::function<void()> &work);

// Resident bytes of this process, after handing freed memory back.
long residentBytes();
// Resident bytes of a fresh process of this program that opened and walked the directory (a
// path or a connection string), so that nothing else a run allocated counts.
long residentAfterOpenAndWalk(const QString &directory);

// The bytes of the current row's eight values.
qint64 readCurrentRow(const Dataset &data);

} // namespace Measure
