#pragma once

#include <QByteArrayView>
#include <QString>

// A folder of phone-book files that replaces the one of that name all at once: the files are
// written into a new folder beside it, which commit() exchanges with the old one in a single
// rename (renameat2's RENAME_EXCHANGE), so that a phone fetching meanwhile gets either the old
// files or the new ones, never a half-written file or a mix in one file. Dropped without a
// commit, it removes what it wrote and leaves the old folder as it was.
//
// Only a folder that this command made, for the same format (a file ".kelvo-phones" in it
// says which), or an empty one is replaced: a mistyped path never wipes someone's folder.
class PhoneFolder final
{
public:
    // Checks what is at target and makes the new folder beside it. Throws DataError.
    PhoneFolder(QString target, QString format);
    ~PhoneFolder();
    PhoneFolder(const PhoneFolder &) = delete;
    PhoneFolder &operator=(const PhoneFolder &) = delete;

    // A new file in the folder; throws DataError.
    void write(const QString &name, QByteArrayView bytes);
    int files() const { return m_files; }
    // Stores the files and puts the folder in place; throws DataError.
    void commit();

    // The file that names the format of the books in a folder.
    static QString markName() { return QStringLiteral(".kelvo-phones"); }

private:
    void checkTarget() const;
    [[noreturn]] void fail(const QString &what, const QString &path, int error) const;

    QString m_target;
    QString m_format;
    QString m_staging;
    int m_files = 0;
    bool m_committed = false;
};
