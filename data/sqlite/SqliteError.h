#pragma once

#include "core/DataError.h"

#include <QString>

// SQLite's result codes in the data layer's terms.
namespace SqliteError {

// The kind of a result code, extended codes included.
DataError::Kind kindOf(int code);
// A failure SQLite reported, with what it means to the user of a directory file.
DataError fromCode(int code, const QString &engineText);

} // namespace SqliteError
