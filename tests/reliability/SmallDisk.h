#pragma once

#include <QString>

// A small file system of its own (a tmpfs mounted on a folder) that a test can fill up, to
// see what writing does when the disk is full. Mounting needs the right to, which root has.
class SmallDisk final
{
public:
    SmallDisk(const QString &folder, int kilobytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString folder() const { return m_folder; }

    // Fills the free space with a filler file, then gives back about `leaveFree` bytes.
    bool fill(qint64 leaveFree = 0);
    // Gives back `bytes` of the filler's space.
    void release(qint64 bytes);
    // Removes the filler.
    void clear();

private:
    QString fillerPath() const;

    QString m_folder;
    bool m_mounted = false;
};
