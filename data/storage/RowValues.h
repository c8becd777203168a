#pragma once

#include "core/SubscriberRecord.h"

#include <QString>

#include <array>

// The eight values of one row in table order; a null QString is a blank value.
using RowValues = std::array<QString, SubscriberRecord::ColumnCount>;
// The same in UTF-8, as rows are appended: a null view is a blank value, an empty one an empty
// text.
using Utf8Row = SubscriberRecord::Utf8Row;
