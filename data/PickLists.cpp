#include "PickLists.h"

#include "Dataset.h"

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

} // namespace

PickLists BuildPickLists(Dataset &table)
{
    table.open();
    table.first();
    PickLists result;
    const auto &columns = SearchCriteria::columns();
    ControlsHeld held(table);
    // The pass ends at the table's end, not at a count read beforehand, so no row is missed.
    for (; !table.eof(); table.next()) {
        for (int i = 0; i < SearchCriteria::Count; ++i) {
            // A blank value reads as empty text, which the lists leave out.
            const QByteArrayView text = table.fieldUtf8(columns[i]);
            if (!text.isEmpty())
                result.lists[i].insert(text);
        }
    }
    return result;
}
