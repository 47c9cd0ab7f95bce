#pragma once

// Puts one node's recorded samples onto one trigger row's time grid: samples already on the grid
// are copied one to one, others are averaged (oversampled, linear modes) or interpolated (linear or
// nearest), and columns inside gaps in the data are left empty.

#include <cstdint>
#include <vector>

#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane::detail {

class NodeTrigMetaData;

/// The row's grid and how to fill it; the row, the index list and the frequency stay the caller's.
struct ResampleRequest {
  uint64_t gridStart = 0;
  /// Ticks between columns; the module keeps it at 1 or more.
  uint64_t gridDelta = 1;
  uint64_t gridColumns = 0;
  /// 1 nearest, 2 linear, 4 exact (fastest node copied, slower nodes linear).
  uint32_t gridMode = 4;
  /// The row previews a trigger whose data has not fully arrived.
  bool isPreview = false;
};

/// Lives for one visit: construct it for one node and one row, call the node's `accept`.
class DataResampler : public TypedNodeVisitor<DataResampler> {
 public:
  /// Position j of `signalIndices` fills value vector j of `nodeRow`; demodulator and impedance
  /// nodes report the frequency of their first non-empty chunk's last sample in `frequencyOut`.
  DataResampler(NodeTrigMetaData& nodeRow, const std::vector<uint64_t>& signalIndices, const ResampleRequest& request,
                double* frequencyOut);


 private:
  friend class TypedNodeVisitor<DataResampler>;
  template <typename T>
  void visitSamples(qvData<T>& node);
  template <typename T>
  void place(qvData<T>& node);

  NodeTrigMetaData& nodeRow_;
  const std::vector<uint64_t>& signalIndices_;
  ResampleRequest request_;
  double* frequencyOut_;
};

}  // namespace quvane::detail
