/*
 * Runs an operation that is meant to fail and turns the outcome into text: empty when the expected
 * DataError came, otherwise a sentence saying what happened instead. The test macros pass their
 * statement in as a lambda and fail the test with that sentence, so nothing here touches QTest
 * itself.
 */
#include "ExpectFailure.h"

namespace {

QString kindName(DataError::Kind kind)
{
    switch (kind) {
    case DataError::Kind::Engine:
        return QStringLiteral("Engine");
    case DataError::Kind::ChangedByOther:
        return QStringLiteral("ChangedByOther");
    case DataError::Kind::DeletedByOther:
        return QStringLiteral("DeletedByOther");
    case DataError::Kind::ReadOnly:
        return QStringLiteral("ReadOnly");
    case DataError::Kind::Moved:
        return QStringLiteral("Moved");
    case DataError::Kind::Busy:
        return QStringLiteral("Busy");
    case DataError::Kind::Full:
        return QStringLiteral("Full");
    case DataError::Kind::NotFound:
        return QStringLiteral("NotFound");
    case DataError::Kind::NotDirectory:
        return QStringLiteral("NotDirectory");
    case DataError::Kind::TooLong:
        return QStringLiteral("TooLong");
    case DataError::Kind::Unavailable:
        return QStringLiteral("Unavailable");
    case DataError::Kind::NeedsPassword:
        return QStringLiteral("NeedsPassword");
    case DataError::Kind::Refused:
        return QStringLiteral("Refused");
    }
    // Reached only by a value that has no case above; it then shows as its number.
    return QString::number(int(kind));
}

} // namespace

QString failureMismatch(DataError::Kind kind, const std::function<void()> &operation,
                        QString *message)
{
    try {
        operation();
    } catch (const DataError &error) {
        // Stored before the kinds are compared, so the caller has the text after a mismatch of
        // kind too. When the operation succeeds or throws something else, *message keeps what it
        // held.
        if (message)
            *message = error.message();
        if (error.kind() == kind)
            return {};
        return QStringLiteral("expected a failure of kind %1, got %2: %3")
            .arg(kindName(kind), kindName(error.kind()), error.message());
    } catch (const std::exception &error) {
        return QStringLiteral("expected a failure of kind %1, got another exception: %2")
            .arg(kindName(kind), QString::fromLocal8Bit(error.what()));
    }
    return QStringLiteral("expected a failure of kind %1, the operation succeeded")
        .arg(kindName(kind));
}
