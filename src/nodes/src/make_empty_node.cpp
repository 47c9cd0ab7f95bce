#include "quvane/nodes/make_empty_node.hpp"

#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

/// The first API level at which timed byte arrays keep their timestamps.
constexpr int kStringSampleApiLevel = 6;

template <typename T>
std::unique_ptr<QvNode> emptyNode(bool timestamped) {
  auto node = std::make_unique<qvData<T>>(timestamped);
  node->resize(1);
  return node;
}

}  // namespace

std::unique_ptr<QvNode> makeEmptyNode(uint32_t valueType, int apiLevel) {
  switch (valueType) {
    case QV_VALUE_TYPE_DOUBLE: return emptyNode<CoreDouble>(false);
    case QV_VALUE_TYPE_INTEGER: return emptyNode<CoreInteger>(false);
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return emptyNode<CoreDemodSample>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return emptyNode<CoreScopeWave>(false);
    case QV_VALUE_TYPE_AUXIN_SAMPLE: return emptyNode<CoreAuxInSample>(true);
    case QV_VALUE_TYPE_DIO_SAMPLE: return emptyNode<CoreDioSample>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY: return emptyNode<std::string>(false);
    case QV_VALUE_TYPE_PWA_WAVE: return emptyNode<CorePwaWave>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD: return emptyNode<CoreTreeChange>(false);
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: return emptyNode<CoreDouble>(true);
    case QV_VALUE_TYPE_INTEGER_DATA_TS: return emptyNode<CoreInteger>(true);
    case QV_VALUE_TYPE_COMPLEX_DATA: return emptyNode<CoreComplex>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE: return emptyNode<CoreScopeWave>(true);
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return emptyNode<CoreScopeWave>(true);
    case QV_VALUE_TYPE_BYTE_ARRAY_TS:
      return apiLevel >= kStringSampleApiLevel ? emptyNode<CoreString>(true) : emptyNode<std::string>(true);
    case QV_VALUE_TYPE_CNT_SAMPLE: return emptyNode<CoreCounterSample>(true);
    case QV_VALUE_TYPE_TRIG_SAMPLE: return emptyNode<CoreTriggerSample>(true);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA: return emptyNode<CoreTreeChange>(true);
    case QV_VALUE_TYPE_ASYNC_REPLY: return emptyNode<CoreAsyncReply>(true);
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return emptyNode<CoreImpedanceSample>(true);
    case QV_VALUE_TYPE_VECTOR_DATA: return emptyNode<CoreVectorData>(true);
    case QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR: return emptyNode<FenvikWaveformVectorData>(true);
    case QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR: return emptyNode<FenvikResultLoggerVectorData>(true);
    case QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR: return emptyNode<FenvikScopeVectorData>(true);
    case QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR: return emptyNode<FenvikDemodulatorVectorData>(true);
    default: break;
  }
  QV_THROW(QVException("Unknown node type (" + std::to_string(valueType) +
                       "). Consider to upgrade the Tessora API."));
}

std::unique_ptr<QvNode> makeEmptyNode(const QVEvent& event, int apiLevel) {
  return makeEmptyNode(event.valueType, apiLevel);
}

}  // namespace quvane
