// Any bytes given to the Paradox reader as a table either come out as subscribers whose values
// fit their columns, or are refused with a DataError that names the file; never a hang (the
// run's time limit per input catches one), a crash or a read out of bounds.

#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "paradox/ParadoxTable.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void fault(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The input as a file in memory, reopened by its name as the tool opens a table.
class MemoryFile final
{
public:
    MemoryFile(const uint8_t *data, size_t size) : m_fd(memfd_create("table", MFD_CLOEXEC))
    {
        if (m_fd < 0 || (size > 0 && write(m_fd, data, size) != ssize_t(size)))
            fault("cannot make the file in memory");
        m_path = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    const QString &path() const { return m_path; }

private:
    int m_fd = -1;
    QString m_path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const MemoryFile file(data, size);
    try {
        ParadoxTable table(file.path());
        if (table.recordCount() < 0)
            fault("a negative record count");
        SubscriberRecord record;
        for (int i = 0; i < table.recordCount(); ++i) {
            table.read(i, record);
            for (int c = 0; c < SubscriberRecord::ColumnCount; ++c) {
                if (record.values[size_t(c)].size() > SubscriberRecord::width(c))
                    fault("a value longer than its column");
            }
        }
    } catch (const DataError &error) {
        if (!error.message().contains(file.path()))
            fault("an error that does not name the file");
    }
    return 0;
}
