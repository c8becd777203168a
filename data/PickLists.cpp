#include "PickLists.h"

#include "Dataset.h"

#include <QByteArray>

#include <utility>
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

} // namespace

PickLists BuildPickLists(Dataset &table)
{
    table.open();
    table.first();
    PickLists result;
    const auto &columns = SearchCriteria::columns();
    ControlsHeld held(table);

    // Values are gathered a few rows at a time and handed to the lists together (see
    // PickList::insert). The batch keeps copies: a row's texts are only valid while it is current.
    constexpr int BatchRows = 32;
    QByteArray batchBytes;
    std::array<std::vector<std::pair<qsizetype, qsizetype>>, SearchCriteria::Count> spans;
    std::vector<QByteArrayView> texts;
    auto flush = [&] {
        for (int i = 0; i < SearchCriteria::Count; ++i) {
            texts.clear();
            for (const auto &[start, length] : spans[i])
                texts.emplace_back(batchBytes.constData() + start, length);
            result.lists[i].insert(texts.data(), int(texts.size()));
            spans[i].clear();
        }
        batchBytes.clear();
    };
    int rows = 0;
    // The pass ends at the table's end, not at a count read beforehand, so no row is missed.
    for (; !table.eof(); table.next()) {
        for (int i = 0; i < SearchCriteria::Count; ++i) {
            // A blank value reads as empty text, which the lists leave out.
            const QByteArrayView text = table.fieldUtf8(columns[i]);
            if (!text.isEmpty()) {
                spans[i].emplace_back(batchBytes.size(), text.size());
                batchBytes.append(text);
            }
        }
        if (++rows % BatchRows == 0)
            flush();
    }
    flush();
    for (PickList &list : result.lists)
        list.squeeze();
    return result;
}
