#pragma once

#include "core/SearchStatement.h"

#include <QString>
#include <QStringList>

// The "--search COLUMN=TEXT" options of the commands that write a part of the directory, the
// column being one that the search window searches by.
namespace SearchOption {

// Fills criteria from the options' values; the sentence of the first wrong one, or empty.
QString read(const QStringList &values, SearchCriteria &criteria);

} // namespace SearchOption
