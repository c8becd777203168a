/*
 * Checks a Paradox file's header and block chain against the file's real size, and keeps the sizes
 * and counts it finds. The constructor does all the work in order: header fields, password key,
 * room for the counted records, then a walk along the chain. Each step relies on the ones before
 * it, as the divisions and offsets in the walk use sizes already checked. Anything that does not
 * fit throws, so an object that exists describes a consistent file.
 */
#include "paradox/ParadoxLayout.h"

#include "core/DataError.h"

#include <QByteArray>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype HeadSize = 0x60; // the fixed part of the header
constexpr int BlockHeadSize = 6;     // next, previous, offset of the last record

// Numbers are stored low byte first: the bytes 34 12 read as 0x1234. Building them from bytes
// works on any host byte order and alignment.
quint32 u16(const unsigned char *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8;
}

quint32 u32(const unsigned char *p)
{
    return u16(p) | u16(p + 2) << 16;
}

// pread may return fewer bytes than asked, so it is repeated from where it stopped. The end of the
// file counts as failure, as an error does: the caller gets the whole size or false.
bool readAt(int fd, unsigned char *into, qsizetype size, qint64 offset)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size_t(size - done), off_t(offset + done));
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

ParadoxLayout::ParadoxLayout(int fd, const QString &path) : m_path(path)
{
    struct stat info = {};
    // fail() may be called from here on, since m_path is set before the body runs.
    if (::fstat(fd, &info) != 0)
        fail(QStringLiteral("файл не читается"));
    const qint64 fileSize = info.st_size;
    unsigned char head[HeadSize] = {};
    // A file too short for the fixed header is reported as no Paradox table, not as a damaged one.
    if (fileSize < HeadSize || !readAt(fd, head, HeadSize, 0))
        throw DataError(QStringLiteral("«%1» — не таблица Paradox").arg(path),
                        DataError::Kind::NotDirectory);

    m_recordSize = int(u16(head));
    m_headerSize = int(u16(head + 2));
    const int fileType = head[4];
    const int blockKilobytes = head[5];
    const quint32 records = u32(head + 6);
    const quint32 fileBlocks = u16(head + 0x0C);
    const quint32 firstBlock = u16(head + 0x0E);
    const int version = head[0x39];
    const bool knownBlockSize = blockKilobytes == 1 || blockKilobytes == 2 || blockKilobytes == 3 ||
                                blockKilobytes == 4 || blockKilobytes == 8 ||
                                blockKilobytes == 16 || blockKilobytes == 32;
    // A data table (keyed or not) of a version pxlib reads.
    if (m_recordSize <= 0 || m_headerSize <= 0 || m_headerSize % 0x800 != 0 ||
        (fileType != 0 && fileType != 2) || !knownBlockSize || version < 3 || version > 12)
        throw DataError(QStringLiteral("«%1» — не таблица Paradox").arg(path),
                        DataError::Kind::NotDirectory);
    // pxlib's decryption of a password-protected table can take for ever on a damaged one. The
    // first key field holds 0xFF00FF00 when the key is in the second, as in later versions.
    quint32 key = u32(head + 0x25);
    if (key == 0xFF00FF00)
        key = u32(head + 0x5C);
    if (key != 0)
        throw DataError(QStringLiteral("%1: таблица Paradox защищена паролем; снимите пароль "
                                       "в программе, где она сделана, и перенесите её снова")
                            .arg(path),
                        DataError::Kind::NeedsPassword);
    if (fileSize < m_headerSize)
        fail(QStringLiteral("файл короче своего заголовка (%1 байт из %2): он обрезан")
                 .arg(fileSize)
                 .arg(m_headerSize));

    const qint64 blockSize = qint64(blockKilobytes) * 1024;
    // Whole records that fit after the block's own head: with 2 KB blocks and records of 100
    // bytes, (2048 - 6) / 100 = 20. The record size is known to be above zero here.
    const qint64 perBlock = (blockSize - BlockHeadSize) / m_recordSize;
    if (perBlock < 1)
        fail(QStringLiteral("запись длиной %1 байт не помещается в блок").arg(m_recordSize));
    // The product cannot overflow: at most 32762 records of one byte fit a 32 KB block, and 32762
    // * 65535 is below 2^31. The same bound lets the count be kept as an int at the end.
    if (records > quint32(perBlock) * fileBlocks)
        fail(QStringLiteral("в заголовке %1 записей, а в %2 блоках таблицы их помещается не больше "
                            "%3")
                 .arg(records)
                 .arg(fileBlocks)
                 .arg(perBlock * fileBlocks));

    // Each block is visited at most once, so that the walk ends whatever the file says.
    std::vector<bool> visited(size_t(fileBlocks) + 1, false);
    qint64 counted = 0;
    // Blocks are numbered from 1 and 0 ends the chain, so a table with first block 0 has no blocks
    // to walk. It then passes only if the header counts no records.
    for (quint32 block = firstBlock; block != 0;) {
        // Must come before visited is indexed, as a block number from the file can be up to 65535.
        if (block > fileBlocks)
            fail(QStringLiteral("цепочка блоков ведёт к блоку %1, а в таблице их %2")
                     .arg(block)
                     .arg(fileBlocks));
        if (visited[block])
            fail(QStringLiteral("цепочка блоков замкнута в кольцо на блоке %1").arg(block));
        visited[block] = true;
        ++m_chainBlocks;
        // Block 1 starts right after the header: with a header of 2048 bytes and blocks of 4096,
        // block 3 starts at 2048 + 2 * 4096 = 10240.
        const qint64 offset = m_headerSize + qint64(block - 1) * blockSize;
        // The whole block must be in the file, even when its records end earlier.
        if (offset + blockSize > fileSize)
            fail(QStringLiteral("файл обрезан: блок %1 кончается на байте %2, а в файле %3 байт")
                     .arg(block)
                     .arg(offset + blockSize)
                     .arg(fileSize));
        unsigned char blockHead[BlockHeadSize] = {};
        if (!readAt(fd, blockHead, BlockHeadSize, offset))
            fail(QStringLiteral("блок %1 не читается").arg(block));
        // The offset of the last record, negative in a block left empty.
        const auto lastRecord = qint16(u16(blockHead + 4));
        qint64 inBlock = 0;
        if (lastRecord >= 0) {
            // The offset counts from the first record, so it must be a multiple of the record
            // size. With records of 100 bytes, offset 0 means one record and 300 means four, while
            // 250 is refused.
            if (lastRecord % m_recordSize != 0 || lastRecord / m_recordSize + 1 > perBlock)
                fail(QStringLiteral("блок %1 повреждён: в нём неверное число записей").arg(block));
            inBlock = lastRecord / m_recordSize + 1;
        }
        counted += inBlock;
        // The first two bytes of the block head number the next block.
        block = u16(blockHead);
    }
    // Catches a chain that ends too early or holds more than the header says, which the checks of
    // single blocks cannot see.
    if (counted != qint64(records))
        fail(QStringLiteral("в заголовке %1 записей, а в цепочке блоков %2")
                 .arg(records)
                 .arg(counted));
    m_recordCount = int(records);
}

void ParadoxLayout::fail(const QString &what) const
{
    throw DataError(QStringLiteral("%1: таблица Paradox повреждена: %2").arg(m_path, what),
                    DataError::Kind::NotDirectory);
}
