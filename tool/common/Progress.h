#pragma once

#include <QtGlobal>

#include <functional>

// Told how far a long run has come: done units of total (rows, records or bytes). Called now
// and then, not for every unit, so that it may print without slowing the run.
using Progress = std::function<void(qint64 done, qint64 total)>;
