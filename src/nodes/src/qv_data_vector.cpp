#include "quvane/nodes/qv_data_vector.hpp"

#include <type_traits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace detail {

void throwNoEquisampledVectors() {
  QV_THROW(QVException("Vector values arrive in blocks and cannot be appended as equisampled samples."));
}

template <typename V>
void VectorSampleTraits<V>::appendVectorEvent(qvData<V>& node, const QVEvent& event) {
  V& assembling = node.lastSample();
  for (size_t i = 0; i < event.count; ++i) {
    const VectorBlockRecord block = readVectorBlockRecord(event, i);
    try {
      if (!assembling.addTransferBlock(block)) {
        continue;
      }
      if constexpr (std::is_same_v<V, FenvikWaveformVectorData>) {
        if (assembling.isValid()) {
          assembling.decodeSamples();
        }
      }
    } catch (...) {
      // The completed vector is dropped: `lastSample` must not keep bytes it could not read, or every
      // later copy of it would fail again.
      assembling = V();
      throw;
    }
    if (node.empty()) {
      node.growBy(1);
    }
    auto& chunk = node.lastChunk();
    chunk.continuousTime.advanceLastTimestamp(assembling.timestamp());
    chunk.samples.push_back(assembling);
    // A fresh record, whose new byte vectors no stored vector shares; the transfer state stays.
    assembling = V();
  }
}

template struct VectorSampleTraits<CoreVectorData>;
template struct VectorSampleTraits<FenvikWaveformVectorData>;
template struct VectorSampleTraits<FenvikResultLoggerVectorData>;
template struct VectorSampleTraits<FenvikScopeVectorData>;
template struct VectorSampleTraits<FenvikDemodulatorVectorData>;

}  // namespace detail

template class qvData<CoreVectorData>;
template class qvData<FenvikWaveformVectorData>;
template class qvData<FenvikResultLoggerVectorData>;
template class qvData<FenvikScopeVectorData>;
template class qvData<FenvikDemodulatorVectorData>;

}  // namespace quvane
