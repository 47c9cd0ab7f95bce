#pragma once

// Decoders of vector events (node value types 67 and 69 to 72): they put the blocks of one vector
// together across polls and hand on complete vectors, decoded as their type needs; and the
// post-processing that gives nodes read outside polling the same decoding.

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

class PollSession;
class QvNode;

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

/// Fenvik vectors of record type T (types 69 to 72): each complete vector becomes a T with its extra
/// header read; waveforms are decoded into complex values, scope samples scaled (asking the session for
/// the device type when needed) and the demodulator sample interval converted to timestamp ticks.
template <typename T>
class FenvikDeserializer final : public QvEventProcessor {
 public:
  /// The session must outlive the decoder.
  FenvikDeserializer(std::string path, PollSession& session) : path_(std::move(path)), session_(&session) {}

  std::unique_ptr<NodeData> process(const QVEvent& event) override;

 private:
  CoreVectorData assembly_;
  std::string path_;
  PollSession* session_;
};

extern template class FenvikDeserializer<FenvikWaveformVectorData>;
extern template class FenvikDeserializer<FenvikResultLoggerVectorData>;
extern template class FenvikDeserializer<FenvikScopeVectorData>;
extern template class FenvikDeserializer<FenvikDemodulatorVectorData>;

/// Fenvik demodulator vectors decoded further into demodulator samples.
class FenvikDemodSampleDeserializer final : public QvEventProcessor {
 public:
  FenvikDemodSampleDeserializer(std::string path, PollSession& session) : inner_(std::move(path), session) {}

  std::unique_ptr<NodeData> process(const QVEvent& event) override;

 private:
  FenvikDeserializer<FenvikDemodulatorVectorData> inner_;
};

}  // namespace detail

/// Decodes the Fenvik scope and demodulator vectors of nodes the session built from single reads, as
/// the decoders do for polled values.
class NodePostProcessor {
 public:
  /// The session must outlive the post-processor.
  explicit NodePostProcessor(PollSession& session) : session_(&session) {}

  void process(QvNode& node);

 private:
  PollSession* session_;
};

}  // namespace quvane
