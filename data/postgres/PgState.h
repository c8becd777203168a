#pragma once

#include "core/DataError.h"

#include <QByteArray>
#include <QString>

// What the server's SQLSTATE of a failure means to the program and to the user.
namespace PgState {

// What kind of failure the SQLSTATE means.
DataError::Kind kindOf(const QByteArray &state);
// What a refusal means to the user, in a few words; empty for a state without a meaning of its
// own.
QString meaningOf(const QByteArray &state);

} // namespace PgState
