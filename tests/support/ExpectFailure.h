#pragma once

#include "core/DataError.h"

#include <QString>
#include <QTest>

#include <functional>

// For tables of expected failures.
Q_DECLARE_METATYPE(DataError::Kind)

// Says what is wrong unless the operation fails with a DataError of that kind: it succeeded,
// failed otherwise, or failed with another kind (whose text is quoted). The failure's text
// goes to *message when given.
QString failureMismatch(DataError::Kind kind, const std::function<void()> &operation,
                        QString *message = nullptr);

// Fails the test unless the statement fails with a DataError of that kind.
#define QVERIFY_FAILS_WITH(kind, statement)                                                        \
    do {                                                                                           \
        const QString mismatch_ = failureMismatch((kind), [&] { statement; });                     \
        QVERIFY2(mismatch_.isEmpty(), qPrintable(mismatch_));                                      \
    } while (false)

// The same, keeping the failure's text in the QString variable message.
#define QVERIFY_FAILS_WITH_TEXT(kind, statement, message)                                          \
    do {                                                                                           \
        const QString mismatch_ = failureMismatch((kind), [&] { statement; }, &(message));         \
        QVERIFY2(mismatch_.isEmpty(), qPrintable(mismatch_));                                      \
    } while (false)

// Runs a step of the program; a DataError fails the test with the step and the program's own
// words.
#define STEP(statement)                                                                            \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const DataError &error_) {                                                        \
            QFAIL(qPrintable(QStringLiteral("%1 failed: %2")                                       \
                                 .arg(QStringLiteral(#statement), error_.message())));             \
        }                                                                                          \
    } while (false)
