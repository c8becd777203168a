/*
 * Turns the exception being handled into a message and passes messages on to the error box.
 */
#include "app/ErrorBoundary.h"

#include "app/ErrorBox.h"
#include "core/DataError.h"

#include <exception>

QString ErrorBoundary::currentMessage() noexcept
{
    try {
        // Needs an exception in flight: a bare throw without one ends the program.
        throw;
    } catch (const DataError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

void ErrorBoundary::show(const QString &message) noexcept
{
    ErrorBox::show(message);
}
