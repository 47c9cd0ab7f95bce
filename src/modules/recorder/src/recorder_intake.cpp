// The recorder's run step, first half: the order of the step, the idle state, the intake of polled
// events into per-path buffer nodes, the trigger objects that scan the trigger path, forced
// triggers and the frame clock of continuous grid mode.

#include <algorithm>
#include <cctype>
#include <mutex>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_sample_streams/buffer_node.hpp"
#include "quvane/module_sample_streams/device_clock.hpp"
#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/module_recorder/recorder_module.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

constexpr auto kRecordPoll = std::chrono::milliseconds(500);
constexpr auto kIdlePoll = std::chrono::milliseconds(5);

bool hasData(const QVEvent& event) { return event.valueType != 0 && event.count != 0; }

std::string lowerCase(const char* text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The value types the recorder takes on its trigger path; the trigger family knows a few more
// (complex values, trigger streams) that the recorder refuses.
bool recorderTakesValueType(uint32_t valueType) {
  switch (valueType) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 16: case 32: case 33: case 35: case 36:
    case 38: case 46: case 48: case 50: case 67: case 68:
      return true;
    default:
      return false;
  }
}

}  // namespace

void RecorderModule::run() {
  processPendingRequests();
  clearHistoryIfRequested();
  if (finished_) {
    if (triggeredParam_->getInt() != 0) {
      triggeredState_ = false;
      triggeredParam_->setInt(0);
    }
    session().pollEvent(*eventBuffer_, kIdlePoll);
    sleepMs(hasData(*eventBuffer_) ? 1 : 20);
  } else {
    bool polled = false;
    try {
      session().pollEvent(*eventBuffer_, kRecordPoll);
      polled = hasData(*eventBuffer_);
      if (polled) {
        takeIn();
      }
    } catch (...) {
      keepRecordsOfEndedStream();
      throw;
    }
    if (forceTriggerPending_.exchange(false)) {
      triggerEvents_.push_back(TriggerEvent{currentTimestamp_, 0});
    }
    if (triggerSettings_.type == kTriggerNone && triggerSettings_.gridMode != 0) {
      queueClockedEvents();
    }
    if (!triggeredState_ && !triggerEvents_.empty()) {
      triggeredState_ = true;
      triggeredParam_->setInt(1);
    }
    recordFrames();
    if (!polled) {
      sleepMs(1);
    }
  }
  LazyDeviceType deviceType(deviceType_);
  save_.processSaveRequest(historyNodes_, deviceType);
  serveRead();
}

void RecorderModule::clearHistoryIfRequested() {
  if (!clearHistory_) {
    return;
  }
  if (!historyNodes_.empty()) {
    emptyHistory();
  }
  clearHistory_ = false;
  clearHistoryParam_->setInt(0);
}

void RecorderModule::emptyHistory() {
  for (auto& [path, node] : historyNodes_) {
    (void)path;
    node->resize(0);
  }
  historyCount_ = 0;
  gridStates_.clear();
}

std::string RecorderModule::lowpassPath() const {
  const std::string device = extractDeviceFromPath(triggerSettings_.triggerPath);
  if (device.empty()) {
    return {};
  }
  Placeholders placeholders("device", device);
  placeholders.set("index", std::to_string(triggerSettings_.index));
  return placeholders.expand("/$device$/trigger/$index$/lowpass");
}

void RecorderModule::takeIn() {
  const std::string path = lowerCase(eventBuffer_->path);
  bool isData = false;
  if (const auto found = bufferNodes_.find(path); found != bufferNodes_.end()) {
    found->second->appendData(*eventBuffer_);
    applyTimestampRule(*found->second);
    if (!buffersAligned_ && (flags_ & kFlagAlign) != 0) {
      buffersAligned_ = allNodesTimeAligned(bufferNodes_);
    }
    isData = true;
  } else if (path.find("raw") == std::string::npos) {
    addBufferNode(path, eventBuffer_->valueType, true);
    isData = true;
  }
  const std::string lowpass = lowpassPath();
  if (!lowpass.empty() && bufferNodes_.find(lowpass) == bufferNodes_.end()) {
    addBufferNode(lowpass, QV_VALUE_TYPE_DOUBLE_DATA_TS, false);
  }
  if (isData && triggerSettings_.type != kTriggerNone) {
    feedTrigger(path);
  }
}

void RecorderModule::addBufferNode(const std::string& path, uint32_t valueType, bool append) {
  std::shared_ptr<QvNode> node = sample_streams::makeBufferNode(session(), path, valueType);
  auto& history = historyNodes_[path];
  if (!history) {
    history = node->makeEmptyCopy();
    history->setName(path);
  }
  history->resize(historyCount_);
  history->setChunked(true);
  node->resize(2);
  node->setDetectLoss((flags_ & kFlagDetectLoss) != 0);
  node->setFillHoles((flags_ & kFlagFillHoles) != 0);
  if (append) {
    node->appendData(*eventBuffer_);
    applyTimestampRule(*node);
  }
  bufferNodes_[path] = std::move(node);
  if ((flags_ & kFlagAlign) != 0) {
    buffersAligned_ = allNodesTimeAligned(bufferNodes_);
  }
}

void RecorderModule::applyTimestampRule(QvNode& node) {
  // Values without timestamps are stamped (not only their chunk) so that frames can cut them.
  sample_streams::advanceDeviceClock(node, currentTimestamp_, deviceFamily_);
}

void RecorderModule::feedTrigger(const std::string& path) {
  TriggerSettings& t = triggerSettings_;
  const uint64_t maxEvents = static_cast<uint64_t>(t.gridRepetitions) * t.count * t.gridRows;
  if (const auto found = triggers_.find(path); found != triggers_.end()) {
    qvTrigger& trigger = *found->second;
    trigger.processChunk(*eventBuffer_, triggerEvents_, maxEvents, currentTimestamp_);
    if (t.findlevel && path == t.triggerPath && trigger.findLevelDone()) {
      t.level = trigger.foundLevel();
      t.setHysteresis(trigger.foundHysteresis());
      t.findlevel = false;
      findLevelParam_->setInt(0);
      levelParam_->setDouble(t.level);
      hysteresisParam_->setDouble(t.hysteresis);
    }
    return;
  }
  const double timeBase = session().getTimeBase(NodePath(path));
  if (path != t.triggerPath) {
    triggers_.emplace(path, std::make_shared<qvTrigger>(t, timeBase));
    return;
  }
  if (!recorderTakesValueType(eventBuffer_->valueType)) {
    QV_THROW(QVException("Unknown event type."));
  }
  std::shared_ptr<qvTrigger> trigger = makeTrigger(eventBuffer_->valueType, t, timeBase);
  trigger->processChunk(*eventBuffer_, triggerEvents_, maxEvents, currentTimestamp_);
  triggers_.emplace(path, std::move(trigger));
}

void RecorderModule::queueClockedEvents() {
  const TriggerSettings& t = triggerSettings_;
  if (!gridTimingStarted_) {
    const double timeBase = tickSeconds();
    const int64_t samplesPerColumn = toInt64(t.duration / (static_cast<double>(t.gridCols) * timeBase));
    gridPeriod_ = static_cast<uint64_t>(std::max<int64_t>(samplesPerColumn, 0)) * t.gridCols;
    gridTimingStarted_ = true;
    nextGridTimestamp_ = currentTimestamp_;
    return;
  }
  // A period of 0 ticks (duration below one tick per column) would queue events without end.
  if (gridPeriod_ == 0) {
    return;
  }
  for (uint64_t next = nextGridTimestamp_ + gridPeriod_; next < currentTimestamp_;
       next = nextGridTimestamp_ + gridPeriod_) {
    if (triggerEvents_.size() >= kMaxPendingGridEvents) {
      QV_THROW(QVException("Too many pending frame events during continuous grid transfer."));
    }
    nextGridTimestamp_ = next;
    triggerEvents_.push_back(TriggerEvent{next, 0});
  }
}

}  // namespace quvane
