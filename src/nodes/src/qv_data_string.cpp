#include "quvane/nodes/qv_data_string.hpp"

#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace {

/// The event's one byte array record; its length has been checked against the data area.
ByteArrayRecord byteArrayOf(const QVEvent& event) {
  return event.valueType == QV_VALUE_TYPE_BYTE_ARRAY ? readByteArrayRecord(event)
                                                     : readTimedByteArrayRecord(event);
}

}  // namespace

void SampleTraits<std::string>::decodeEvent(const QVEvent& event, std::vector<std::string>& out) {
  if (event.count == 0) {
    return;
  }
  out.emplace_back(byteArrayOf(event).bytes);
}

void SampleTraits<std::string>::appendEvent(qvData<std::string>& node, const QVEvent& event) {
  auto& chunk = node.lastChunk();
  // The one record is read whatever the count says, except that an event without values (the
  // empty poll buffer) appends nothing.
  if (event.count == 0) {
    return;
  }
  const ByteArrayRecord record = byteArrayOf(event);
  chunk.samples.emplace_back(record.bytes);
  if (event.valueType != QV_VALUE_TYPE_BYTE_ARRAY) {
    chunk.continuousTime.advanceLastTimestamp(record.timestamp);
  }
  node.setLastSample(chunk.samples.back());
}

void SampleTraits<CoreString>::decodeEvent(const QVEvent& event, std::vector<CoreString>& out) {
  if (event.count == 0) {
    return;
  }
  out.emplace_back(byteArrayOf(event));
}

void SampleTraits<CoreString>::appendEvent(qvData<CoreString>& node, const QVEvent& event) {
  auto& chunk = node.lastChunk();
  if (event.count == 0) {
    return;
  }
  const ByteArrayRecord record = byteArrayOf(event);
  chunk.samples.emplace_back(record);
  if (event.valueType != QV_VALUE_TYPE_BYTE_ARRAY) {
    chunk.continuousTime.advanceLastTimestamp(record.timestamp);
  }
  node.setLastSample(chunk.samples.back());
}

bool appendByteArray(QvNode& node, std::string_view path, const ByteArrayRecord& record) {
  if (auto* timed = dynamic_cast<qvData<CoreString>*>(&node)) {
    timed->takeAppendOrigin(path);
    timed->appendSamples({CoreString(record)});
    return true;
  }
  if (auto* plain = dynamic_cast<qvData<std::string>*>(&node)) {
    plain->takeAppendOrigin(path);
    plain->appendSamples({std::string(record.bytes)});
    return true;
  }
  return false;
}

template <>
void qvData<std::string>::split(std::vector<std::shared_ptr<QvNode>>& output,
                                const std::vector<SplitRecord>& records, const std::string&) {
  if (records.empty()) {
    return;
  }
  // Without a chunk there is nothing to hand out; refuse as the other containers do.
  if (chunkList_.empty()) {
    QV_THROW(QVAPIException("No chunk available to split."));
  }
  const Chunk& first = *chunkList_.front();
  for (size_t i = 0; i < (records.size() + 1) / 2; ++i) {
    auto copy = std::make_shared<qvData<std::string>>(timestamped(), first);
    copy->lastSample_ = lastSample_;
    output.push_back(std::move(copy));
  }
}

template <>
bool qvData<std::string>::makeDataChunk(const QvNode*, uint64_t, uint64_t, uint64_t, bool) {
  return false;
}

template <>
bool qvData<std::string>::makeDataChunkResampled(const QvNode*, ResampleGrid&, uint64_t, uint64_t, uint64_t,
                                                 size_t, int, int, bool, size_t, size_t, int) {
  return false;
}

template <>
bool qvData<std::string>::appendToDataChunk(const QvNode*, uint64_t, uint64_t, uint64_t, bool) {
  return false;
}

template <>
void qvData<std::string>::stampLastSample(uint64_t timestamp) {
  lastChunk().continuousTime.last_timestamp = timestamp;
}

template class qvData<std::string>;
template class qvData<CoreString>;

}  // namespace quvane
