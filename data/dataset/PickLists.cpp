#include "dataset/PickLists.h"

#include "dataset/Dataset.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Holds the bound controls' notifications back during the pass; they catch up once, on the
// last row, when it ends (or fails).
class ControlsHeld final
{
public:
    explicit ControlsHeld(Dataset &data) : m_data(data) { m_data.disableControls(); }
    ~ControlsHeld() { m_data.enableControls(); }
    ControlsHeld(const ControlsHeld &) = delete;
    ControlsHeld &operator=(const ControlsHeld &) = delete;

private:
    Dataset &m_data;
};

constexpr int ColumnCount = SearchCriteria::Count;

// The texts of a few hundred consecutive rows, copied: a row's texts are valid only while it is
// current.
struct Batch
{
    void clear()
    {
        bytes.clear();
        for (auto &column : spans)
            column.clear();
        rows = 0;
    }

    std::vector<char> bytes;
    // Per column, the start and length in bytes of each non-blank text, in row order.
    std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>, ColumnCount> spans;
    int rows = 0;
};

// Adds the batch's texts to their lists.
void addToLists(const Batch &batch, PickLists &lists)
{
    std::vector<QByteArrayView> texts;
    for (int c = 0; c < ColumnCount; ++c) {
        texts.clear();
        for (const auto &[start, length] : batch.spans[std::size_t(c)])
            texts.emplace_back(batch.bytes.data() + start, qsizetype(length));
        lists.lists[std::size_t(c)].insert(texts.data(), int(texts.size()));
    }
}

// The walk over the table stays on this thread, as every use of the table does; the removal of
// repeats runs beside it on a thread of its own, which sees only copied texts. The walk, which
// reads the file, is the longer part, so the helper takes all seven columns. Batches go round a
// small ring: the walk fills one while the helper works through the ones before it, and waits,
// without handling any event, when the helper falls a full ring behind.
class HelperThread final
{
public:
    static constexpr int RingSize = 8;
    static constexpr int BatchRows = 256;

    explicit HelperThread(PickLists &lists) : m_lists(lists)
    {
        m_thread = std::thread([this] { run(); });
    }

    ~HelperThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    HelperThread(const HelperThread &) = delete;
    HelperThread &operator=(const HelperThread &) = delete;

    // The batch to fill next; free of the helper until handed over.
    Batch &current() { return m_ring[std::size_t(m_filled % RingSize)]; }

    // Hands the current batch over and waits, if need be, for the next to be free. Throws what
    // the helper failed with.
    void handOver()
    {
        std::unique_lock lock(m_mutex);
        ++m_filled;
        m_wake.notify_all();
        m_freed.wait(lock, [this] { return m_failure || m_filled - m_done < RingSize; });
        if (m_failure)
            std::rethrow_exception(m_failure);
        lock.unlock();
        current().clear();
    }

    // Waits until every batch handed over is done. Throws what the helper failed with.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [this] { return m_failure || m_done == m_filled; });
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    void run()
    {
        for (;;) {
            std::int64_t next = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || m_done < m_filled; });
                if (m_done == m_filled)
                    return; // stopping, and nothing left
                next = m_done;
            }
            try {
                addToLists(m_ring[std::size_t(next % RingSize)], m_lists);
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                m_failure = std::current_exception();
                m_freed.notify_all();
                return;
            }
            {
                const std::lock_guard lock(m_mutex);
                ++m_done;
            }
            m_freed.notify_all();
        }
    }

    PickLists &m_lists;
    std::array<Batch, RingSize> m_ring;
    std::mutex m_mutex;
    std::condition_variable m_wake;  // a batch was handed over, or the end came
    std::condition_variable m_freed; // a batch was done, or the helper failed
    std::int64_t m_filled = 0;       // batches handed over
    std::int64_t m_done = 0;         // batches the helper has finished
    bool m_stopping = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace

PickLists BuildPickLists(Dataset &table)
{
    table.open();
    table.first();
    PickLists result;
    const auto &columns = SearchCriteria::columns();
    ControlsHeld held(table);
    // Where the engine removes the repeats itself (a server), it sends each value once and the
    // walk is left to the cursor's end, where the walk would leave it.
    std::vector<PickList *> lists;
    for (PickList &list : result.lists)
        lists.push_back(&list);
    if (table.distinctValues(std::vector<int>(columns.begin(), columns.end()), lists)) {
        table.last();
        for (PickList &list : result.lists)
            list.squeeze();
        return result;
    }
    {
        // Destroyed before the result is used, also on a failure: the helper stops and is
        // joined before anything it touched goes away.
        HelperThread helper(result);
        // The pass ends at the table's end, not at a count read beforehand, so no row is missed.
        for (; !table.eof(); table.next()) {
            Batch &batch = helper.current();
            for (int i = 0; i < ColumnCount; ++i) {
                // A blank value reads as empty text, which the lists leave out.
                const QByteArrayView text = table.fieldUtf8(columns[std::size_t(i)]);
                if (!text.isEmpty()) {
                    batch.spans[std::size_t(i)].emplace_back(std::uint32_t(batch.bytes.size()),
                                                             std::uint32_t(text.size()));
                    batch.bytes.insert(batch.bytes.end(), text.begin(), text.end());
                }
            }
            if (++batch.rows == HelperThread::BatchRows)
                helper.handOver();
        }
        helper.handOver();
        helper.finish();
    }
    for (PickList &list : result.lists)
        list.squeeze();
    return result;
}
