#include "quvane/nodes/qv_data_async_reply.hpp"

#include "record_decoding.hpp"

namespace quvane {

void SampleTraits<CoreAsyncReply>::decodeEvent(const QVEvent& event, std::vector<CoreAsyncReply>& out) {
  detail::decodeRecords<QVAsyncReply>(event, out);
}

void SampleTraits<CoreAsyncReply>::appendEvent(qvData<CoreAsyncReply>& node, const QVEvent& event) {
  if (event.count == 0) {
    return;
  }
  auto& chunk = node.lastChunk();
  const size_t before = chunk.samples.size();
  decodeEvent(event, chunk.samples);
  if (chunk.samples.size() != before) {
    chunk.continuousTime.advanceLastTimestamp(chunk.samples.back().timestamp);
    node.setLastSample(chunk.samples.back());
  }
}

template class qvData<CoreAsyncReply>;

}  // namespace quvane
