#include "quvane/nodes/vector_deserializers.hpp"

#include <type_traits>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/lazy_device_type.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/poll_session.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

/// Every vector the event's blocks complete, in order.
std::vector<CoreVectorData> completedVectors(CoreVectorData& assembly, const QVEvent& event) {
  std::vector<CoreVectorData> vectors;
  for (size_t i = 0; i < event.count; ++i) {
    if (auto vector = assembleVector(assembly, readVectorBlockRecord(event, i))) {
      vectors.push_back(std::move(*vector));
    }
  }
  return vectors;
}

/// Applies the decoding of its type to a record made from a completed vector.
template <typename T>
void decodeRecord(T& record, const std::string& path, PollSession& session) {
  if constexpr (std::is_same_v<T, FenvikWaveformVectorData>) {
    record.decodeSamples();
  } else if constexpr (std::is_same_v<T, FenvikScopeVectorData>) {
    LazyDeviceType deviceType(session, extractDeviceFromPath(path));
    record.decodeSamples(deviceType);
  } else if constexpr (std::is_same_v<T, FenvikDemodulatorVectorData>) {
    record.convertDtToTicks(path, session);
  }
}

/// Decodes the records of Fenvik scope and demodulator nodes in place.
class Processor final : public CoreNodeVisitor {
 public:
  explicit Processor(PollSession& session) : session_(session) {}

  void visit(qvData<FenvikScopeVectorData>& node) override {
    LazyDeviceType deviceType(session_, extractDeviceFromPath(node.name()));
    for (auto& chunk : node.chunkList()) {
      for (auto& record : chunk->samples) {
        record.decodeSamples(deviceType);
      }
    }
  }

  void visit(qvData<FenvikDemodulatorVectorData>& node) override {
    for (auto& chunk : node.chunkList()) {
      for (auto& record : chunk->samples) {
        record.convertDtToTicks(node.name(), session_);
      }
    }
  }

 private:
  PollSession& session_;
};

}  // namespace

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

// The record operations that ask the session live here, with the decoders that call them.
void FenvikScopeVectorData::decodeSamples(LazyDeviceType& deviceType) {
  decodeSamplesWith([&deviceType] { return deviceType.get().isFenvikLi(); });
}

void FenvikDemodulatorVectorData::convertDtToTicks(const std::string& path, PollSession& session) {
  const NodePath nodePath(path);
  const double timeBase = session.getTimeBase(nodePath);
  const double maxDemodRate = session.getMaxDemodRate(nodePath);
  convertDtToTicks(timeBase, maxDemodRate);
}

namespace detail {

std::unique_ptr<NodeData> CoreVectorDeserializer::process(const QVEvent& event) {
  std::vector<CoreVectorData> vectors = completedVectors(assembling_, event);
  if (vectors.empty()) {
    return nullptr;
  }
  return std::make_unique<NodeDataHolder<CoreVectorData>>(path_, std::move(vectors));
}

template <typename T>
std::unique_ptr<NodeData> FenvikDeserializer<T>::process(const QVEvent& event) {
  const std::vector<CoreVectorData> vectors = completedVectors(assembly_, event);
  if (vectors.empty()) {
    return nullptr;
  }
  std::vector<T> records;
  records.reserve(vectors.size());
  for (const CoreVectorData& vector : vectors) {
    T record;
    // Reads the extra header: a version this client does not know raises here, and the vector is
    // dropped since the assembly already started afresh.
    record = vector;
    decodeRecord(record, path_, *session_);
    records.push_back(std::move(record));
  }
  return std::make_unique<NodeDataHolder<T>>(path_, std::move(records));
}

template class FenvikDeserializer<FenvikWaveformVectorData>;
template class FenvikDeserializer<FenvikResultLoggerVectorData>;
template class FenvikDeserializer<FenvikScopeVectorData>;
template class FenvikDeserializer<FenvikDemodulatorVectorData>;

std::unique_ptr<NodeData> FenvikDemodSampleDeserializer::process(const QVEvent& event) {
  std::unique_ptr<NodeData> vectors = inner_.process(event);
  if (!vectors) {
    return nullptr;
  }
  FenvikDemodulatorVectorDataExtracter extracter;
  vectors->accept(extracter);
  return std::make_unique<NodeDataHolder<CoreDemodSample>>(vectors->getPath(),
                                                           toDemodSamples(extracter.records()));
}

}  // namespace detail

void NodePostProcessor::process(QvNode& node) {
  Processor processor(*session_);
  node.accept(processor);
}

}  // namespace quvane
