#pragma once

#include "core/DataError.h"

// Runs the reads of one operation in one read transaction, so that they see one state of the
// directory. Reads is the engine's: a small value whose begin() starts the read transaction and
// whose end() ends it.
template <typename Reads> class ReadTransaction final
{
public:
    explicit ReadTransaction(Reads reads) : m_reads(reads) { m_reads.begin(); }
    ~ReadTransaction()
    {
        try {
            m_reads.end();
        } catch (const DataError &) {
            // Nothing was written; ending the read cannot lose anything.
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;

private:
    Reads m_reads;
};
