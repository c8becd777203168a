#pragma once

#include "common/FileSink.h"

#include <QByteArrayView>
#include <QString>

#include <memory>

class StagedFile;

// A new file that appears under its name only once it is complete, and never in place of
// another. It is written unnamed (or, where the file system cannot do that, as a StagedFile
// under a temporary name) in the target's own folder and linked into place by commit(), which
// fails if a file of that name has appeared meanwhile. Dropped without a commit, or killed, it
// leaves no file of that name; an unnamed one leaves nothing at all, and a named one is removed
// by the next run that makes that file.
class NewFile final
{
public:
    explicit NewFile(QString path);
    ~NewFile();
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Throws DataError when something is at path already, even a symbolic link to nothing, so
    // that a command can refuse an existing file before it does any work.
    static void refuseExisting(const QString &path);

    // Throws DataError when the file exists already or cannot be made.
    void open();
    // Where to write, once open.
    QIODevice *device() { return &m_sink; }
    // Writes bytes; throws DataError, saying why in the user's words, when the system refuses.
    void write(QByteArrayView bytes);
    // Throws the first write the system refused, if any: a writer that reports only that it
    // failed (a PDF page that could not be started) is then told by its cause.
    void checkWrites() const;
    // Throws DataError when the text cannot be stored or the name has been taken meanwhile.
    void commit();

private:
    void discard();
    [[noreturn]] void fail(const QString &what, int error) const;

    QString m_path;
    std::unique_ptr<StagedFile> m_staged; // none for an unnamed file
    int m_fd = -1;
    FileSink m_sink;
};
