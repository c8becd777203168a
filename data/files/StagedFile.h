#pragma once

#include <QString>

// A new file made under a temporary name in its target's folder and put at the target's name
// only when whole, by a link that never replaces a file. So the target's name never holds a
// half-made file, and a file that appears at that name meanwhile, made by anyone, is never
// touched.
//
// The temporary name is the target's name followed by TemporaryMark and six random characters.
// While its maker runs, the temporary file is locked (flock); one found unlocked was left by a
// run that was killed, and the next StagedFile for the same target removes it, with the
// engine's journal beside it. A path is only ever removed while its lock is held.
class StagedFile final
{
public:
    static constexpr char TemporaryMark[] = ".kelvo-new-";

    // Makes the temporary file, empty. Throws DataError when anything is at target already (a
    // file, a folder, even a link to nothing), or the file cannot be made.
    explicit StagedFile(const QString &target);
    // Removes the temporary file unless it was put in place.
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    const QString &target() const { return m_target; }
    // The temporary file, to be filled and closed before place().
    const QString &path() const { return m_path; }

    // Puts the file at the target's name. Returns false, leaving everything as it was, when a
    // file appeared there meanwhile. Throws DataError when the folder cannot take the link.
    bool place();

    // Removes the leftovers of killed runs for target; what another run is making stays.
    static void removeLeftovers(const QString &target);

private:
    void discard() noexcept;

    QString m_target;
    QString m_path;
    int m_lock = -1; // descriptor holding the lock on the temporary file
    bool m_placed = false;
};
