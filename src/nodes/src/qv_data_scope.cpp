#include "quvane/nodes/qv_data_scope.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace {

/// Room that an empty chunk is given at its first wave.
constexpr size_t kInitialWaves = 100;

CoreScopeWave recordedWave(const QVEvent& event, double timeBase) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return CoreScopeWave(readScopeWaveExRecord(event), true, timeBase);
    case QV_VALUE_TYPE_SCOPE_WAVE: return CoreScopeWave(readScopeWaveRecord(event), true, timeBase);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return CoreScopeWave(readScopeWaveOldRecord(event), true);
    default: QV_THROW(QVException("Attempt to append non-scope event to scope data"));
  }
}

// A shot whose samples cannot be read is refused here, as a value lost, rather than kept without
// samples for every reader of the node to fail on later.
CoreScopeWave waveOf(const QVEvent& event, double timeBase) {
  CoreScopeWave wave = recordedWave(event, timeBase);
  wave.requireReadableSampleFormat();
  return wave;
}

}  // namespace

void SampleTraits<CoreScopeWave>::decodeEvent(const QVEvent& event, std::vector<CoreScopeWave>& out) {
  if (event.count == 0) {
    return;
  }
  out.push_back(waveOf(event, kDefaultTimeBase));
}

void SampleTraits<CoreScopeWave>::appendEvent(qvData<CoreScopeWave>& node, const QVEvent& event) {
  auto& chunk = node.lastChunk();
  if (chunk.samples.empty()) {
    chunk.samples.reserve(kInitialWaves);
  }
  if (event.count == 0) {
    return;
  }
  CoreScopeWave wave = waveOf(event, node.timeBase());
  const uint64_t timestamp = wave.timestamp;
  chunk.samples.push_back(std::move(wave));
  // The old record carries no timestamp.
  if (event.valueType != QV_VALUE_TYPE_SCOPE_WAVE_OLD) {
    chunk.continuousTime.advanceLastTimestamp(timestamp);
  }
}

template <>
void qvData<CoreScopeWave>::stampLastSample(uint64_t timestamp) {
  Chunk& chunk = lastChunk();
  if (!chunk.samples.empty()) {
    CoreScopeWave& wave = chunk.samples.back();
    wave.timestamp = timestamp;
    wave.startTimestamp = timestamp;
    wave.triggertimestamp = timestamp;
  }
  chunk.continuousTime.last_timestamp = timestamp;
}

template class qvData<CoreScopeWave>;

}  // namespace quvane
