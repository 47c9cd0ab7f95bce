#include "quvane/poll/vector_deserializers.hpp"

#include <type_traits>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

/// Applies the decoding of its type to a record made from a completed vector.
template <typename T>
void decodeRecord(T& record, const std::string& path, PollSession& session) {
  if constexpr (std::is_same_v<T, FenvikWaveformVectorData>) {
    record.decodeSamples();
  } else if constexpr (std::is_same_v<T, FenvikScopeVectorData>) {
    LazyDeviceType deviceType(session, extractDeviceFromPath(path));
    decodeScopeSamples(record, deviceType);
  } else if constexpr (std::is_same_v<T, FenvikDemodulatorVectorData>) {
    convertDtToTicks(record, path, session);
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
        decodeScopeSamples(record, deviceType);
      }
    }
  }

  void visit(qvData<FenvikDemodulatorVectorData>& node) override {
    for (auto& chunk : node.chunkList()) {
      for (auto& record : chunk->samples) {
        convertDtToTicks(record, node.name(), session_);
      }
    }
  }

 private:
  PollSession& session_;
};

}  // namespace

void decodeScopeSamples(FenvikScopeVectorData& record, LazyDeviceType& deviceType) {
  record.decodeSamplesWith([&deviceType] { return deviceType.get().isFenvikLi(); });
}

void convertDtToTicks(FenvikDemodulatorVectorData& record, const std::string& path, PollSession& session) {
  const NodePath nodePath(path);
  const double timeBase = session.getTimeBase(nodePath);
  const double maxDemodRate = session.getMaxDemodRate(nodePath);
  record.convertDtToTicks(timeBase, maxDemodRate);
}

namespace detail {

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
