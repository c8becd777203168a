#pragma once

#include "core/DataError.h"

#include <QIODevice>
#include <QString>

#include <optional>

// The device a new file is written through: straight to its descriptor, unbuffered, keeping
// the first write the system refused in the user's words, by its error number. So a write
// that fails deep inside a writer (a PDF page, a CSV block) is told for what it was, with the
// name the user gave the file rather than a temporary one.
class FileSink final : public QIODevice
{
public:
    explicit FileSink(QString name) : m_name(std::move(name)) {}

    // Opens the device for writing on fd, which stays the caller's to close.
    bool open(int fd);
    // The first refused write, if any.
    const std::optional<DataError> &failure() const { return m_failure; }

protected:
    qint64 readData(char *data, qint64 size) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QString m_name;
    int m_fd = -1;
    std::optional<DataError> m_failure;
};
