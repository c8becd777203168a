/*
 * Keeps one process-wide name behind a mutex: each object swaps its own in and puts the former one
 * back when destroyed, so nested objects must end in reverse order.
 */
#include "core/ApplicationName.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace {

// Connections are made on worker threads too.
QMutex nameLock;
QString processName = QStringLiteral("kelvo");

} // namespace

ApplicationName::ApplicationName(const QString &name)
{
    const QMutexLocker locker(&nameLock);
    m_previous = std::exchange(processName, name);
}

ApplicationName::~ApplicationName()
{
    const QMutexLocker locker(&nameLock);
    processName = m_previous;
}

QString ApplicationName::current()
{
    const QMutexLocker locker(&nameLock);
    return processName;
}
