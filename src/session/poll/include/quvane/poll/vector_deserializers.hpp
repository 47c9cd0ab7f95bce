#pragma once

// Decoders of vector events (node value types 67 and 69 to 72): they put the blocks of one vector
// together across polls and hand on complete vectors, decoded as their type needs; and the
// post-processing that gives nodes read outside polling the same decoding.

#include <memory>
#include <string>
#include <utility>

#include "quvane/nodes/vector_decoding.hpp"

namespace quvane {

class LazyDeviceType;
class PollSession;
class QvNode;

/// Scales the record's raw elements (see `FenvikScopeVectorData::decodeSamplesWith`); the device type
/// is fetched only when the answer depends on it.
void decodeScopeSamples(FenvikScopeVectorData& record, LazyDeviceType& deviceType);

/// Multiplies the record's dt by the whole number of timestamp ticks of one interval at the device's
/// fastest demodulator rate, both read for the path through the session. A second call multiplies
/// again.
void convertDtToTicks(FenvikDemodulatorVectorData& record, const std::string& path, PollSession& session);

namespace detail {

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
