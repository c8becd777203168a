#pragma once

#include <QString>

// The shape of a Paradox data file, read from its header and its chain of data blocks and
// checked against the file itself before pxlib reads any of it: pxlib follows the chain
// without bounds (a chain that loops hangs it) and reads records past the end of a file cut
// short as blanks.
//
// The header names the record size, the header size, the block size (in kilobytes), the number
// of records, the number of blocks and the first block; each data block starts with the
// numbers of the next and previous blocks and the offset of its last record. The chain from
// the first block must end, stay among the file's blocks, lie whole inside the file, and hold
// exactly the records the header counts.
class ParadoxLayout final
{
public:
    // Reads the file open at fd (only with pread, so its position is left alone). Throws
    // DataError naming path and what is wrong.
    ParadoxLayout(int fd, const QString &path);

    int recordSize() const { return m_recordSize; }
    int headerSize() const { return m_headerSize; }
    int recordCount() const { return m_recordCount; }
    int blockCount() const { return m_chainBlocks; } // blocks in the chain

private:
    [[noreturn]] void fail(const QString &what) const;

    QString m_path;
    int m_recordSize = 0;
    int m_headerSize = 0;
    int m_recordCount = 0;
    int m_chainBlocks = 0;
};
