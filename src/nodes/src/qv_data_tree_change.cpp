#include "quvane/nodes/qv_data_tree_change.hpp"

#include "quvane/nodes/event_readers.hpp"
#include "timed_append.hpp"

namespace quvane {

void SampleTraits<CoreTreeChange>::decodeEvent(const QVEvent& event, std::vector<CoreTreeChange>& out) {
  const bool untimed = event.valueType == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD;
  const size_t count =
      checkedRecordCount(event, untimed ? sizeof(QVTreeChangeDataOld) : sizeof(QVTreeChangeData));
  // Read every record before appending, so that a bad name leaves `out` as it was.
  std::vector<CoreTreeChange> entries;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    entries.emplace_back(untimed ? readTreeChangeRecordOld(event, i) : readTreeChangeRecord(event, i));
  }
  reserveForAppend(out, entries.size());
  for (auto& entry : entries) {
    out.push_back(std::move(entry));
  }
}

void SampleTraits<CoreTreeChange>::appendEvent(qvData<CoreTreeChange>& node, const QVEvent& event) {
  if (event.valueType == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD) {
    auto& chunk = node.lastChunk();
    const size_t before = chunk.samples.size();
    decodeEvent(event, chunk.samples);
    // Untimed entries have no time of their own: the chunk counts the events instead.
    ++chunk.continuousTime.last_timestamp;
    if (chunk.samples.size() != before) {
      node.setLastSample(chunk.samples.back());
    }
    return;
  }
  detail::appendTimedRecords(node, event);
}

template class qvData<CoreTreeChange>;

}  // namespace quvane
