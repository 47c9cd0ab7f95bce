#pragma once

// MatlabVisitor: one node of a result turned into one MATLAB array, by the node's container type.

#include <cstddef>
#include <cstdint>
#include <span>

#include "quvane/foundation/vector_element_type.h"
#include "quvane/matlab/mx_arrays.hpp"
#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

class QvNode;

class MatlabVisitor final : public CoreNodeVisitor {
 public:
  /// Converts the node; the conversion is complete when the constructor returns.
  explicit MatlabVisitor(QvNode& node);

  /// The array built, owned by the caller from then on; a 0 x 0 double for a container type
  /// without a MATLAB form.
  MxArrayPtr result();

  void visit(QvNodeNone& node) override;
  void visit(qvData<CoreString>& node) override;
  void visit(qvData<std::string>& node) override;
  void visit(qvData<CoreInteger>& node) override;
  void visit(qvData<uint64_t>& node) override;
  void visit(qvData<CoreDemodSample>& node) override;
  void visit(qvData<CoreAuxInSample>& node) override;
  void visit(qvData<CoreDioSample>& node) override;
  void visit(qvData<CoreDouble>& node) override;
  void visit(qvData<CoreComplex>& node) override;
  void visit(qvData<CorePwaWave>& node) override;
  void visit(qvData<CoreScopeWave>& node) override;
  void visit(qvData<CoreTreeChange>& node) override;
  void visit(qvData<CoreSweeperWave>& node) override;
  void visit(qvData<CoreSpectrumWave>& node) override;
  void visit(qvData<CoreAdvisorWave>& node) override;
  void visit(qvData<CoreAsyncReply>& node) override;
  void visit(qvData<CoreVectorData>& node) override;
  void visit(qvData<CoreImpedanceSample>& node) override;
  void visit(qvData<CoreCounterSample>& node) override;
  void visit(qvData<CoreTriggerSample>& node) override;
  void visit(qvData<FenvikWaveformVectorData>& node) override;
  void visit(qvData<FenvikResultLoggerVectorData>& node) override;
  void visit(qvData<FenvikScopeVectorData>& node) override;
  void visit(qvData<FenvikDemodulatorVectorData>& node) override;

 private:
  MxArrayPtr result_;
};

/// The array of a vector record's elements: 1 x n of the element type's class (whole elements
/// only), a char row for text (ending at the first zero byte). Any other element type throws
/// QVTypeMismatchException "Unknown vector element type <code>".
MxArrayPtr vectorToMatlab(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes);

}  // namespace quvane
