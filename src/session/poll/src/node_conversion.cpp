#include "quvane/poll/node_conversion.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"

namespace quvane {
namespace {

/// Names the container class of a node.
class ContainerNamer final : public CoreNodeVisitor {
 public:
  void visit(QvNodeNone&) override { name = "QvNodeNone"; }
  void visit(qvData<CoreString>&) override { name = "qvData<CoreString>"; }
  void visit(qvData<std::string>&) override { name = "qvData<std::string>"; }
  void visit(qvData<CoreInteger>&) override { name = "qvData<CoreInteger>"; }
  void visit(qvData<uint64_t>&) override { name = "qvData<uint64_t>"; }
  void visit(qvData<CoreDemodSample>&) override { name = "qvData<CoreDemodSample>"; }
  void visit(qvData<CoreAuxInSample>&) override { name = "qvData<CoreAuxInSample>"; }
  void visit(qvData<CoreDioSample>&) override { name = "qvData<CoreDioSample>"; }
  void visit(qvData<CoreDouble>&) override { name = "qvData<CoreDouble>"; }
  void visit(qvData<CoreComplex>&) override { name = "qvData<CoreComplex>"; }
  void visit(qvData<CorePwaWave>&) override { name = "qvData<CorePwaWave>"; }
  void visit(qvData<CoreScopeWave>&) override { name = "qvData<CoreScopeWave>"; }
  void visit(qvData<CoreTreeChange>&) override { name = "qvData<CoreTreeChange>"; }
  void visit(qvData<CoreSweeperWave>&) override { name = "qvData<CoreSweeperWave>"; }
  void visit(qvData<CoreSpectrumWave>&) override { name = "qvData<CoreSpectrumWave>"; }
  void visit(qvData<CoreAdvisorWave>&) override { name = "qvData<CoreAdvisorWave>"; }
  void visit(qvData<CoreAsyncReply>&) override { name = "qvData<CoreAsyncReply>"; }
  void visit(qvData<CoreVectorData>&) override { name = "qvData<CoreVectorData>"; }
  void visit(qvData<CoreImpedanceSample>&) override { name = "qvData<CoreImpedanceSample>"; }
  void visit(qvData<CoreCounterSample>&) override { name = "qvData<CoreCounterSample>"; }
  void visit(qvData<CoreTriggerSample>&) override { name = "qvData<CoreTriggerSample>"; }
  void visit(qvData<FenvikWaveformVectorData>&) override { name = "qvData<FenvikWaveformVectorData>"; }
  void visit(qvData<FenvikResultLoggerVectorData>&) override {
    name = "qvData<FenvikResultLoggerVectorData>";
  }
  void visit(qvData<FenvikScopeVectorData>&) override { name = "qvData<FenvikScopeVectorData>"; }
  void visit(qvData<FenvikDemodulatorVectorData>&) override { name = "qvData<FenvikDemodulatorVectorData>"; }

  const char* name = "unknown container";
};

}  // namespace

const char* detail::containerNameForValueType(uint32_t type, int32_t apiLevel) {
  switch (type) {
    case QV_VALUE_TYPE_DOUBLE:
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
      return "qvData<CoreDouble>";
    case QV_VALUE_TYPE_INTEGER:
    case QV_VALUE_TYPE_INTEGER_DATA_TS:
      return "qvData<CoreInteger>";
    case QV_VALUE_TYPE_DEMOD_SAMPLE:
      return "qvData<CoreDemodSample>";
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX:
      return "qvData<CoreScopeWave>";
    case QV_VALUE_TYPE_AUXIN_SAMPLE:
      return "qvData<CoreAuxInSample>";
    case QV_VALUE_TYPE_DIO_SAMPLE:
      return "qvData<CoreDioSample>";
    case QV_VALUE_TYPE_BYTE_ARRAY:
      return "qvData<std::string>";
    case QV_VALUE_TYPE_BYTE_ARRAY_TS:
      return apiLevel >= 6 ? "qvData<CoreString>" : "qvData<std::string>";
    case QV_VALUE_TYPE_PWA_WAVE:
      return "qvData<CorePwaWave>";
    case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD:
    case QV_VALUE_TYPE_TREE_CHANGE_DATA:
      return "qvData<CoreTreeChange>";
    case QV_VALUE_TYPE_COMPLEX_DATA:
      return "qvData<CoreComplex>";
    case QV_VALUE_TYPE_CNT_SAMPLE:
      return "qvData<CoreCounterSample>";
    case QV_VALUE_TYPE_TRIG_SAMPLE:
      return "qvData<CoreTriggerSample>";
    case QV_VALUE_TYPE_ASYNC_REPLY:
      return "qvData<CoreAsyncReply>";
    case QV_VALUE_TYPE_VECTOR_DATA:
      return "qvData<CoreVectorData>";
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
      return "qvData<CoreImpedanceSample>";
    case QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR:
      return "qvData<FenvikWaveformVectorData>";
    case QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR:
      return "qvData<FenvikResultLoggerVectorData>";
    case QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR:
      return "qvData<FenvikScopeVectorData>";
    case QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR:
      return "qvData<FenvikDemodulatorVectorData>";
    default:
      return nullptr;
  }
}

namespace {

template <typename T>
constexpr const char* kContainerName = nullptr;
template <>
constexpr const char* kContainerName<CoreDemodSample> = "qvData<CoreDemodSample>";
template <>
constexpr const char* kContainerName<CoreVectorData> = "qvData<CoreVectorData>";
template <>
constexpr const char* kContainerName<FenvikWaveformVectorData> = "qvData<FenvikWaveformVectorData>";
template <>
constexpr const char* kContainerName<FenvikResultLoggerVectorData> = "qvData<FenvikResultLoggerVectorData>";
template <>
constexpr const char* kContainerName<FenvikScopeVectorData> = "qvData<FenvikScopeVectorData>";
template <>
constexpr const char* kContainerName<FenvikDemodulatorVectorData> = "qvData<FenvikDemodulatorVectorData>";

[[noreturn]] void throwContainerMismatch(QvNode& node, const std::string& path, const char* needed) {
  QV_THROW(QVException("The node of path '" + path + "' is a " + containerTypeName(node) +
                       " and cannot take a value that needs a " + needed + "."));
}

}  // namespace

const char* containerTypeName(QvNode& node) {
  ContainerNamer namer;
  node.accept(namer);
  return namer.name;
}

namespace detail {

/// Answers each kind of received value with a job that makes an empty node of the right
/// container and a job that appends the value to a node. Lives for one conversion.
class ConverterToQvNodeHelper final : public NodeDataVisitor {
 public:
  ConverterToQvNodeHelper(int32_t apiLevel, const ContinuousTime* continuity)
      : apiLevel_(apiLevel), continuity_(continuity) {}

  void visit(const QVEvent& event) override {
    const int32_t apiLevel = apiLevel_;
    makeJob = [&event, apiLevel] { return makeEmptyNode(event, apiLevel); };
    fillJob = [&event, apiLevel](QvNode& node) {
      const char* needed = detail::containerNameForValueType(event.valueType, apiLevel);
      if (needed == nullptr) {
        QV_THROW(QVException("Unknown node type (" + std::to_string(event.valueType) +
                             "). Consider to upgrade the Tessora API."));
      }
      if (std::string_view(containerTypeName(node)) != needed) {
        throwContainerMismatch(node, node.name(), needed);
      }
      node.appendData(event);
    };
  }
  void visit(std::vector<CoreDemodSample>& samples) override { makeConverter(samples, true); }
  void visit(std::vector<CoreVectorData>& records) override { makeConverter(records, true); }
  void visit(std::vector<FenvikWaveformVectorData>& records) override { makeConverter(records, true); }
  void visit(std::vector<FenvikResultLoggerVectorData>& records) override { makeConverter(records, true); }
  void visit(std::vector<FenvikScopeVectorData>& records) override { makeConverter(records, true); }
  void visit(std::vector<FenvikDemodulatorVectorData>& records) override { makeConverter(records, true); }

  template <typename T>
  void makeConverter(std::vector<T>& samples, bool timestamped) {
    makeJob = [timestamped]() -> std::unique_ptr<QvNode> { return std::make_unique<qvData<T>>(timestamped); };
    // The path's continuity state as the missing-sample handler left it for this value.
    ContinuousTime record = continuity_ != nullptr ? *continuity_ : ContinuousTime{};
    fillJob = [record, samples = std::move(samples)](QvNode& node) {
      auto* typed = dynamic_cast<qvData<T>*>(&node);
      if (typed == nullptr) {
        throwContainerMismatch(node, node.name(), kContainerName<T>);
      }
      typed->appendSamples(samples);
      ContinuousTime taken = record;
      if (const ContinuousTime* kept = typed->lastChunkContinuity()) keepFoundLoss(*kept, taken);
      typed->setLastContinuousTime(taken);
    };
    samples.clear();
  }

  std::function<std::unique_ptr<QvNode>()> makeJob;
  std::function<void(QvNode&)> fillJob;

 private:
  int32_t apiLevel_;
  const ContinuousTime* continuity_;
};

}  // namespace detail

std::unique_ptr<QvNode> convertToQvNode(const NodeConversionContext& context, NodeData& value,
                                        std::exception_ptr* sampleLoss) {
  detail::ConverterToQvNodeHelper converter(context.apiLevel, context.continuity);
  value.accept(converter);
  std::unique_ptr<QvNode> node = converter.makeJob();
  const std::string path = value.getPath();
  if (isEquisampledStreamPath(path)) {
    node->setEquisampled(true);
  }
  node->resize(1);
  node->setName(path);
  node->setTimeBase(context.session.getTimeBase(NodePath(path)));
  node->setFillHoles((context.pollFlags & kPollFlagFillHoles) != 0);
  node->setDetectLoss((context.pollFlags & kPollFlagDetectLoss) != 0);
  node->setThrowOnLoss((context.pollFlags & kPollFlagThrowOnLoss) != 0);
  if (context.streams != nullptr) {
    context.streams->continueStream(path, *node);
  }
  if (sampleLoss == nullptr) {
    converter.fillJob(*node);
    return node;
  }
  try {
    converter.fillJob(*node);
  } catch (const ApiSampleLossException&) {
    *sampleLoss = std::current_exception();
  }
  return node;
}

void appendToQvNode(const NodeConversionContext& context, NodeData& value, QvNode& node) {
  detail::ConverterToQvNodeHelper converter(context.apiLevel, context.continuity);
  value.accept(converter);
  converter.fillJob(node);
}

}  // namespace quvane
