#pragma once

// Vector values put together from their blocks and decoded without a session: the assembly across
// events, the demodulator samples of Fenvik demodulator records, and the decoder of plain vectors.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/event_processor.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Feeds one block into the assembly record. When it completes a vector, returns a copy (sharing the
/// bytes) and empties the assembly record for the next vector.
std::optional<CoreVectorData> assembleVector(CoreVectorData& assembly, const VectorBlockRecord& block);

/// The samples of demodulator vector records, one after the other: sample k of a record has the
/// timestamp start + k x interval of its extra header and x, y the parts times its scaling; the other
/// fields keep their defaults.
std::vector<CoreDemodSample> toDemodSamples(const std::vector<FenvikDemodulatorVectorData>& records);

/// Takes the demodulator vector records out of a node data value.
class FenvikDemodulatorVectorDataExtracter final : public NodeDataVisitor {
 public:
  void visit(std::vector<FenvikDemodulatorVectorData>& records) override { records_ = std::move(records); }

  std::vector<FenvikDemodulatorVectorData>& records() noexcept { return records_; }

 private:
  std::vector<FenvikDemodulatorVectorData> records_;
};

/// Every vector the event's blocks complete, in order.
std::vector<CoreVectorData> completedVectors(CoreVectorData& assembly, const QVEvent& event);

namespace detail {

/// Plain vectors (type 67).
class CoreVectorDeserializer final : public QvEventProcessor {
 public:
  explicit CoreVectorDeserializer(std::string path) : path_(std::move(path)) {}

  /// A holder of the vectors the event completed; empty while none is complete.
  std::unique_ptr<NodeData> process(const QVEvent& event) override;

 private:
  CoreVectorData assembling_;
  std::string path_;
};

}  // namespace detail

}  // namespace quvane
