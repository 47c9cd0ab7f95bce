#include "quvane/nodes/qv_data_pwa.hpp"

#include "quvane/nodes/event_readers.hpp"

namespace quvane {

void SampleTraits<CorePwaWave>::decodeEvent(const QVEvent& event, std::vector<CorePwaWave>& out) {
  if (event.count == 0) {
    return;
  }
  out.emplace_back(readPwaWaveRecord(event));
}

void SampleTraits<CorePwaWave>::appendEvent(qvData<CorePwaWave>& node, const QVEvent& event) {
  if (event.count == 0) {
    return;
  }
  auto& chunk = node.lastChunk();
  // Built before it is appended, so that a failure leaves the chunk and the last sample alone.
  CorePwaWave wave(readPwaWaveRecord(event));
  const uint64_t timestamp = wave.timestamp;
  chunk.samples.push_back(std::move(wave));
  chunk.continuousTime.advanceLastTimestamp(timestamp);
  node.setLastSample(chunk.samples.back());
}

template class qvData<CorePwaWave>;

}  // namespace quvane
