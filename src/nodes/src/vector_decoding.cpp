#include "quvane/nodes/vector_decoding.hpp"

#include "quvane/nodes/event_readers.hpp"

namespace quvane {

std::vector<CoreVectorData> completedVectors(CoreVectorData& assembly, const QVEvent& event) {
  std::vector<CoreVectorData> vectors;
  for (size_t i = 0; i < event.count; ++i) {
    if (auto vector = assembleVector(assembly, readVectorBlockRecord(event, i))) {
      vectors.push_back(std::move(*vector));
    }
  }
  return vectors;
}

std::optional<CoreVectorData> assembleVector(CoreVectorData& assembly, const VectorBlockRecord& block) {
  if (!assembly.addTransferBlock(block)) {
    return std::nullopt;
  }
  std::optional<CoreVectorData> completed(assembly);
  // New byte vectors for the next transfer, so that the copy handed out stays as it is.
  assembly = CoreVectorData();
  return completed;
}

std::vector<CoreDemodSample> toDemodSamples(const std::vector<FenvikDemodulatorVectorData>& records) {
  std::vector<CoreDemodSample> samples;
  for (const auto& record : records) {
    const DemodVectorElements elements = record.complexSamples();
    const FenvikDemodulatorExtraHeader& header = record.extraHeader();
    const size_t first = samples.size();
    samples.resize(first + elements.size());
    for (size_t k = 0; k < elements.size(); ++k) {
      CoreDemodSample& sample = samples[first + k];
      const DemodVectorElement element = elements[k];
      sample.timestamp = header.timestamp + k * header.dt;
      sample.x = static_cast<double>(element.real) * header.scaling;
      sample.y = static_cast<double>(element.imag) * header.scaling;
    }
  }
  return samples;
}

namespace detail {

std::unique_ptr<NodeData> CoreVectorDeserializer::process(const QVEvent& event) {
  std::vector<CoreVectorData> vectors = completedVectors(assembling_, event);
  if (vectors.empty()) {
    return nullptr;
  }
  return std::make_unique<NodeDataHolder<CoreVectorData>>(path_, std::move(vectors));
}

}  // namespace detail

}  // namespace quvane
