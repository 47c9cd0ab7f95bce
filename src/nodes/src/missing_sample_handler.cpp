#include "quvane/nodes/missing_sample_handler.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"

namespace quvane::detail {

class MissingSampleHandler::Impl : public NodeDataVisitor {
 public:
  void visit(const QVEvent&) override {}  // raw events are checked by the containers

  void visit(std::vector<CoreDemodSample>& samples) override {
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

 private:
  template <typename V>
  void takeLastTimestamp(const std::vector<V>& records) {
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
  auto& entry = entries_[value.getPath()];
  if (!entry) {
    entry = std::make_unique<Impl>();
  }
  ContinuousTime& record = entry->record;
  record.detect_loss = (pollFlags & kPollFlagDetectLoss) != 0;
  record.throw_on_loss = (pollFlags & kPollFlagThrowOnLoss) != 0;
  record.fill_holes = (pollFlags & kPollFlagFillHoles) != 0;
  value.accept(*entry);
  if (record.throw_on_loss && record.data_loss) {
    QV_THROW(ApiSampleLossException("Sample loss in '" + value.getPath() + "' detected."));
  }
  return &record;
}

void MissingSampleHandler::erasePaths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    entries_.erase(path);
  }
}

void MissingSampleHandler::clear() { entries_.clear(); }

}  // namespace quvane::detail
