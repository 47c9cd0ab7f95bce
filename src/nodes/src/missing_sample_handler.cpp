#include "quvane/nodes/missing_sample_handler.hpp"

#include <optional>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"

namespace quvane::detail {

namespace {

/// What a container of raw events learned of its stream.
struct CarriedStream {
  SampleLossDetector detector;
  uint64_t minDelta = 0;
  bool pendingMismatch = false;
  uint64_t lastTimestamp = 0;
};

}  // namespace

class MissingSampleHandler::Impl final : public NodeDataVisitor {
 public:
  void visit(const QVEvent&) override { raw = true; }  // checked by the containers

  void visit(std::vector<CoreDemodSample>& samples) override {
    raw = false;
    refuseFilling();
    if (record.detect_loss) {
      std::vector<uint64_t> timestamps;
      timestamps.reserve(samples.size());
      for (const auto& sample : samples) {
        timestamps.push_back(sample.timestamp);
      }
      detector.detect(timestamps, record);
    }
    if (!samples.empty()) {
      record.last_timestamp = samples.back().timestamp;
    }
  }

  void visit(std::vector<FenvikDemodulatorVectorData>& records) override {
    raw = false;
    refuseFilling();
    if (record.detect_loss) {
      for (const auto& vector : records) {
        detector.detectVector(vector.extraHeader().timestamp, vector.extraHeader().dt,
                              vector.complexSamples().size(), record);
      }
    }
    takeLastTimestamp(records);
  }

  void visit(std::vector<CoreVectorData>& records) override { takeLastTimestamp(records); }
  void visit(std::vector<FenvikWaveformVectorData>& records) override { takeLastTimestamp(records); }
  void visit(std::vector<FenvikResultLoggerVectorData>& records) override { takeLastTimestamp(records); }
  void visit(std::vector<FenvikScopeVectorData>& records) override { takeLastTimestamp(records); }

  ContinuousTime record;
  SampleLossDetector detector;
  /// The path's last value was a raw event.
  bool raw = false;
  /// Raw events only: what the path's last container learned.
  std::optional<CarriedStream> carried;
  /// Values were lost that no record or chunk reports yet.
  bool lostValues = false;

 private:
  template <typename V>
  void takeLastTimestamp(const std::vector<V>& records) {
    raw = false;
    if (!records.empty()) {
      record.last_timestamp = records.back().timestamp();
    }
  }

  // Decoded samples come without the raw records that holes would be made from.
  void refuseFilling() {
    if (record.fill_holes) {
      QV_LOG(warning) << "'fill' poll flag for potentially missing sample data ignored: the feature is not "
                         "supported for this device";
      record.fill_holes = false;
    }
  }
};

MissingSampleHandler::MissingSampleHandler() { entries_.max_load_factor(1.0f); }

MissingSampleHandler::~MissingSampleHandler() = default;

const ContinuousTime* MissingSampleHandler::process(NodeData& value, uint32_t pollFlags) {
  const ContinuousTime& record = update(value, pollFlags);
  if (record.throw_on_loss && record.data_loss) {
    throwSampleLoss(value.getPath());
  }
  return &record;
}

const ContinuousTime& MissingSampleHandler::update(NodeData& value, uint32_t pollFlags) {
  Impl& entry = entryOf(value.getPath());
  ContinuousTime& record = entry.record;
  record.detect_loss = (pollFlags & kPollFlagDetectLoss) != 0;
  record.throw_on_loss = (pollFlags & kPollFlagThrowOnLoss) != 0;
  record.fill_holes = (pollFlags & kPollFlagFillHoles) != 0;
  // The losses in the record are those of this value: one gap must not flag, or raise on, every
  // later value of the stream. The container that takes the value keeps what it found.
  record.data_loss = false;
  record.block_loss = false;
  record.rate_change = false;
  record.invalid_delta = false;
  value.accept(entry);
  if (entry.lostValues && !entry.raw) {
    entry.lostValues = false;
    record.data_loss = true;
    record.block_loss = true;
  }
  return record;
}

void MissingSampleHandler::continueStream(const std::string& path, QvNode& node) const {
  const auto found = entries_.find(path);
  if (found == entries_.end() || !found->second->raw || !found->second->carried || !node.timestamped()) {
    return;
  }
  ContinuousTime* record = node.lastChunkContinuity();
  SampleLossDetector* detector = node.streamLossDetector();
  if (record == nullptr || detector == nullptr) {
    return;
  }
  const CarriedStream& carried = *found->second->carried;
  *detector = carried.detector;
  record->min_delta = carried.minDelta;
  record->pending_mismatch = carried.pendingMismatch;
  record->last_timestamp = carried.lastTimestamp;
}

void MissingSampleHandler::keepStream(const std::string& path, QvNode& node) {
  const auto found = entries_.find(path);
  if (found == entries_.end() || !found->second->raw) {
    return;
  }
  const ContinuousTime* record = node.lastChunkContinuity();
  const SampleLossDetector* detector = node.streamLossDetector();
  if (record == nullptr || detector == nullptr) {
    return;
  }
  found->second->carried =
      CarriedStream{*detector, record->min_delta, record->pending_mismatch, record->last_timestamp};
}

void MissingSampleHandler::noteLoss(const std::string& path) { entryOf(path).lostValues = true; }

bool MissingSampleHandler::takeNotedLoss(const std::string& path) {
  const auto found = entries_.find(path);
  if (found == entries_.end() || !found->second->raw || !found->second->lostValues) {
    return false;
  }
  found->second->lostValues = false;
  return true;
}

MissingSampleHandler::Impl& MissingSampleHandler::entryOf(const std::string& path) {
  auto& entry = entries_[path];
  if (!entry) {
    entry = std::make_unique<Impl>();
  }
  return *entry;
}

void MissingSampleHandler::erasePaths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    entries_.erase(path);
  }
}

void MissingSampleHandler::clear() { entries_.clear(); }

}  // namespace quvane::detail
