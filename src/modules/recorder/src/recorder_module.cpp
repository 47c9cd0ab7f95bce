#include "quvane/module_recorder/recorder_module.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_support/values_differ.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr uint32_t kReadOnly = ModuleParam::kReadOnly;
constexpr uint32_t kDeprecated = ModuleParam::kDeprecated;
// Set to 1 to ask for something the module does and then sets back to 0.
constexpr uint32_t kRequest = ModuleParam::kSettable | ModuleParam::kRequest;
// The recorder clamps little: most parameters take the whole range of their type.
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()};
// Any event-count mode but these two never fires.
constexpr ModuleParamLimits<int64_t> kEventCountMode{kEventCountEverySample, kEventCountIncrease};
// No trigger (0) to event count (8); a type beyond them made no trigger and recorded nothing.
constexpr ModuleParamLimits<int64_t> kTriggerType{0, 8};
// Rising, falling or both; an edge of 0 never fires.
constexpr ModuleParamLimits<int64_t> kEdge{1, 3};
// Frames (0), nearest (1), linear (2) and exact (4): 3 would be gridded as nearest without a word.
constexpr ModuleParamLimits<int64_t> kGridMode{0, 4, nullptr, nullptr, isBetweenOptions<0, 1, 2, 4>};
// Each grid holds rows times columns cells: beyond these a grid allocated without bound.
constexpr ModuleParamLimits<int64_t> kGridCols{1, kMaxGridCols};
constexpr ModuleParamLimits<int64_t> kGridRows{1, kMaxGridRows};
// The settings field holds 32 bits: a larger count would be cut to another one.
constexpr ModuleParamLimits<int64_t> kGridRepetitions{1, std::numeric_limits<uint32_t>::max()};
// Replace (0) or average (1); the resampling took every other value for an average.
constexpr ModuleParamLimits<int64_t> kGridOperation{0, 1};
// Forward, reverse or bidirectional, as in the DAQ module.
constexpr ModuleParamLimits<int64_t> kGridDirection{0, 2};
// The DAQ module's history bound.
constexpr ModuleParamLimits<int64_t> kHistoryLength{0, 1000000};
// The signal indexes of a trigger source: x to the counter value, and the hardware trigger. An index
// between them names no signal, and a trigger on it never fired.
constexpr ModuleParamLimits<int64_t> kSource{0, kHardwareTriggerSource, nullptr, nullptr,
                                             isBetweenOptions<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, kHardwareTriggerSource>};
// What one cell of a grid takes for each node: its count and the largest sample a grid holds.
constexpr uint64_t kGridCellBytes =
    sizeof(uint32_t) + std::max({sizeof(CoreDemodSample), sizeof(CoreImpedanceSample), sizeof(CoreAuxInSample),
                                 sizeof(CoreDioSample), sizeof(CoreCounterSample), sizeof(CoreTriggerSample)});

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// A grid count parameter as the 32-bit settings field: at least 1, at most the field's range.
uint32_t gridCount(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 1, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

RecorderModule::RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& saveDirectory, const std::string& saveText, uint32_t flags,
                               double bufferSeconds)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText),
      eventBuffer_(std::make_unique<QVEvent>()),
      bufferSize_(std::isfinite(bufferSeconds) ? std::max(1.0, bufferSeconds) : 1.0),
      flags_(flags),
      stepTime_(std::chrono::steady_clock::now()),
      windowStart_(stepTime_),
      windowDeadline_(steadyAfter(windowStart_, bufferSize_)),
      save_(carrier, this->saveText(), *this, mutableSaveDirectory(), "recorder", kName) {
  triggerSettings_.type = kTriggerEdge;
  registerParameters();
}

RecorderModule::~RecorderModule() = default;

void RecorderModule::registerParameters() {
  const ModuleParamFactory f = paramFactory();
  const auto bind = [this](void (RecorderModule::*method)()) {
    return ModuleParamFactory::bind<RecorderModule>(this, method);
  };
  const auto apply = bind(&RecorderModule::apply);
  TriggerSettings& t = triggerSettings_;

  f.makeDouble(bufferSizeParam_, "buffersize", bufferSize_, kSettable, kWaitSpan, bind(&RecorderModule::onBufferRule));
  f.makeIntRef(flagsParam_, "flags", &flags_, kSettable, kAnyInt, apply);
  f.makeStringRef(deviceParam_, "device", &device_, device_, kSettable, bind(&RecorderModule::onDevice));
  f.makeIntRef(clearHistoryParam_, "clearhistory", &clearHistory_, kRequest, kAnyInt, apply);
  // The base keeps the length as a 64-bit integer that no value binding takes: the action copies.
  f.makeInt(historyLengthParam_, "historylength", historyLength_, kSettable, kHistoryLength, [this, apply] {
    historyLength_ = historyLengthParam_->getInt();
    apply();
  });
  f.makeIntRef(endlessParam_, "endless", &endless_, kSettable, kAnyInt, bind(&RecorderModule::onEndless));
  f.makeInt(triggeredParam_, "triggered", 0, kReadOnly, kAnyInt);
  f.makeInt(forceTriggerParam_, "forcetrigger", 0, kRequest, kAnyInt, bind(&RecorderModule::onForceTrigger));
  f.makeIntRef(awgControlParam_, "awgcontrol", &awgControl_, kSettable, kAnyInt, apply);
  f.makeString(triggerNodeParam_, "0/triggernode", "", kSettable, bind(&RecorderModule::onTriggerSource));
  f.makeString(pathParam_, "0/path", "", kDeprecated, bind(&RecorderModule::onTriggerSource));
  f.makeInt(sourceParam_, "0/source", static_cast<int64_t>(t.source), kDeprecated, kSource,
            bind(&RecorderModule::onTriggerSource));
  f.makeIntRef(typeParam_, "0/type", &t.type, kSettable, kTriggerType, bind(&RecorderModule::onType));
  f.makeIntRef(edgeParam_, "0/edge", &t.edge, kSettable, kEdge, apply);
  f.makeIntRef(countParam_, "0/count", &t.count, kSettable, kAnyInt, apply);
  f.makeDoubleRef(levelParam_, "0/level", &t.level, t.level, kSettable, kAnyFiniteDouble, apply);
  f.makeDouble(hysteresisParam_, "0/hysteresis", t.hysteresis, kSettable, kAnyFiniteDouble,
               bind(&RecorderModule::onHysteresis));
  f.makeIntRef(findLevelParam_, "0/findlevel", &t.findlevel, kRequest, kAnyInt, apply);
  f.makeIntRef(holdoffCountParam_, "0/holdoff/count", &t.holdoffCount, kSettable, kAnyInt, apply);
  f.makeDoubleRef(holdoffTimeParam_, "0/holdoff/time", &t.holdoffTime, t.holdoffTime, kSettable, kAnyFiniteDouble,
                  apply);
  f.makeDoubleRef(delayParam_, "0/delay", &t.delay, t.delay, kSettable, kAnyFiniteDouble, apply);
  f.makeDouble(durationParam_, "0/duration", t.duration, kSettable, kWaitSpan, bind(&RecorderModule::onBufferRule));
  f.makeDoubleRef(bandwidthParam_, "0/bandwidth", &t.bandwidth, t.bandwidth, kSettable, kAnyFiniteDouble, apply);
  f.makeIntRef(bitsParam_, "0/bits", &t.bits, kSettable, kAnyInt, apply);
  f.makeIntRef(bitmaskParam_, "0/bitmask", &t.bitmask, kSettable, kAnyInt, apply);
  f.makeInt(hwTrigSourceParam_, "0/hwtrigsource", static_cast<int64_t>(t.hwtrigsource), kDeprecated, kAnyInt);
  f.makeIntRef(retriggerParam_, "0/retrigger", &t.retrigger, kSettable, kAnyInt, apply);
  f.makeDoubleRef(pulseMinParam_, "0/pulse/min", &t.pulseMin, t.pulseMin, kSettable, kAnyFiniteDouble, apply);
  f.makeDoubleRef(pulseMaxParam_, "0/pulse/max", &t.pulseMax, t.pulseMax, kSettable, kAnyFiniteDouble, apply);
  f.makeIntRef(eventCountModeParam_, "0/eventcount/mode", &t.eventcountMode, kSettable, kEventCountMode, apply);
  f.makeInt(gridModeParam_, "0/grid/mode", t.gridMode, kSettable, kGridMode, bind(&RecorderModule::onGridMode));
  f.makeInt(gridOperationParam_, "0/grid/operation", t.gridOperation, kSettable, kGridOperation,
            bind(&RecorderModule::onGridOperation));
  f.makeInt(gridColsParam_, "0/grid/cols", t.gridCols, kSettable, kGridCols, bind(&RecorderModule::onGridCols));
  f.makeInt(gridRowsParam_, "0/grid/rows", t.gridRows, kSettable, kGridRows, bind(&RecorderModule::onGridRows));
  f.makeInt(gridRepetitionsParam_, "0/grid/repetitions", t.gridRepetitions, kSettable, kGridRepetitions,
            bind(&RecorderModule::onGridRepetitions));
  f.makeInt(gridDirectionParam_, "0/grid/direction", t.gridDirection, kSettable, kGridDirection,
            bind(&RecorderModule::onGridDirection));
}

// ---- change actions ----

void RecorderModule::apply() {
  transferTriggerNodeSettings();
  triggerEvents_.clear();
}

void RecorderModule::transferTriggerNodeSettings() {
  TriggerSettings& t = triggerSettings_;
  if (!t.triggernode.empty()) {
    PathSignalPair pair(t.triggernode);
    pair.path = lowerCase(pair.path);
    if (pair.path.empty() || pair.path.front() != '/') {
      QV_THROW(QVAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    }
    t.triggerPath = pair.path;
    t.source = signalIndexFromNode(pair);
    t.hwtrigsource = t.source == kHardwareTriggerSource ? hwTriggerIndexFromNode(pair) : 0;
    return;
  }
  if (!t.path.empty() && t.path.front() != '/') {
    if (deviceParam_->getString().empty()) {
      QV_THROW(QVAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device ID in "
                              "order for the recorder module to work."));
    }
    t.triggerPath = lowerCase(Placeholders("device", device_).expand("/$device$/") + t.path);
  } else {
    t.triggerPath = lowerCase(t.path);
  }
}

void RecorderModule::onTriggerSource() {
  TriggerSettings& t = triggerSettings_;
  const std::string node = triggerNodeParam_->getString();
  bool changed = node != t.triggernode;
  t.triggernode = node;
  if (node.empty()) {
    t.source = static_cast<uint64_t>(sourceParam_->getInt());
    t.hwtrigsource = static_cast<uint64_t>(hwTrigSourceParam_->getInt());
    const std::string path = pathParam_->getString();
    changed = changed || path != t.path;
    t.path = path;
  }
  if (changed) {
    clearHistory_ = true;
    resetStateUnlessFinished();
    apply();
  }
}

void RecorderModule::onType() {
  clearHistory_ = true;
  resetStateUnlessFinished();
  apply();
}

// A window longer than the clock holds saturates: the frames of a long duration wait for it.
void RecorderModule::moveWindowDeadline() { windowDeadline_ = steadyAfter(windowStart_, bufferSize_); }

void RecorderModule::onBufferRule() {
  TriggerSettings& t = triggerSettings_;
  const double requested = bufferSizeParam_->getDouble();
  const bool sizeChanged = valuesDiffer(requested, bufferSize_);
  if (sizeChanged) {
    bufferSize_ = requested;
    if (bufferSize_ < bufferMargin_) {
      bufferSize_ = bufferMargin_;
      bufferSizeParam_->setDouble(bufferSize_);
    }
    moveWindowDeadline();
  }
  // The frame start must stay within the data the buffer keeps.
  if (t.delay < bufferMargin_ - bufferSize_) {
    t.delay = bufferMargin_ - bufferSize_;
    delayParam_->setDouble(t.delay);
  }
  const double duration = durationParam_->getDouble();
  if (valuesDiffer(duration, t.duration)) {
    t.duration = duration;
    if (!(t.duration > 0.0)) {
      QV_LOG(warning) << "Duration must not be smaller or equal zero. Will change it to 1 us.";
      t.duration = 1e-6;
      durationParam_->setDouble(t.duration);
    }
    if (!sizeChanged) {
      const double required = std::max((std::max(0.0, t.delay) + t.duration) * 1.05 + 0.1, 0.1);
      double size = bufferSize_;
      if (required > 1.0) {
        size = required;
      } else if (bufferSize_ > 1.0) {
        size = 1.0;
      }
      if (size != bufferSize_) {
        bufferSize_ = size;
        bufferSizeParam_->setDouble(size);
        moveWindowDeadline();
        std::ostringstream text;
        text << size;
        QV_LOG(status) << "Updated the SW trigger buffer size automatically to " << text.str()
                       << "s in order to match the requested recording time.";
      }
    }
  }
  if (t.delay + t.duration > bufferSize_ - 0.1) {
    t.duration = std::min(t.duration, bufferSize_ - 0.1);
    t.delay = std::min(bufferSize_ - 0.1 - t.duration, t.delay);
    delayParam_->setDouble(t.delay);
    durationParam_->setDouble(t.duration);
  }
  apply();
}

void RecorderModule::onDevice() {
  if (!device_.empty()) {
    DeviceType type = fetchDeviceType(device_);
    deviceFamily_ = static_cast<uint32_t>(type.family());
    deviceType_ = std::move(type);
    timeBase_ = session().getDouble(
        NodePath(Placeholders("device", device_).expand("/$device$/system/properties/timebase")));
  }
  apply();
}

void RecorderModule::onEndless() {
  triggerSettings_.endless = endless_;
  apply();
}

void RecorderModule::onForceTrigger() {
  if (forceTriggerParam_->getInt() != 0) {
    forceTriggerPending_ = true;
    forceTriggerParam_->setInt(0);
  }
}

void RecorderModule::onHysteresis() {
  triggerSettings_.setHysteresis(hysteresisParam_->getDouble());
  apply();
}

void RecorderModule::onGridMode() {
  triggerSettings_.gridMode = static_cast<int32_t>(gridModeParam_->getInt());
  apply();
}

void RecorderModule::onGridOperation() {
  triggerSettings_.gridOperation = static_cast<int32_t>(gridOperationParam_->getInt());
  apply();
}

void RecorderModule::takeGridCount(ModuleParamInt& param, uint32_t& field) {
  if (param.getInt() <= 0) {
    param.setInt(1);
    return;  // the set of 1 ran this action again
  }
  field = gridCount(param.getInt());
  apply();
}

void RecorderModule::onGridCols() { takeGridCount(*gridColsParam_, triggerSettings_.gridCols); }

void RecorderModule::onGridRows() { takeGridCount(*gridRowsParam_, triggerSettings_.gridRows); }

void RecorderModule::onGridRepetitions() { takeGridCount(*gridRepetitionsParam_, triggerSettings_.gridRepetitions); }

void RecorderModule::refuseUnfit(const ModuleParamInt& param, int64_t kept) {
  if (&param == gridColsParam_.get()) refuseColumnsShorterThanATick(kept);
  if (const auto grid = pairAfterSet(param, kept, *gridRowsParam_, *gridColsParam_)) {
    refuseOversizedGrid(static_cast<uint64_t>(grid->first), static_cast<uint64_t>(grid->second), kGridCellBytes, "0/grid/rows",
                        "0/grid/cols");
  }
}

void RecorderModule::refuseColumnsShorterThanATick(int64_t columns) {
  // Weighed against the duration and the device that the sets queued before leave; before the
  // device is known, against the shortest tick of any: only what no device can record.
  awaitSetQueue(kRequestTimeout, true);
  const double tick = timeBase_ > 0.0 ? timeBase_.load() : kDefaultTimeBase;
  const double duration = durationParam_->getDouble();
  if (columns <= 0 || duration / (static_cast<double>(columns) * tick) >= 1.0) return;
  std::ostringstream text;
  text << "The value " << columns << " is not accepted for 0/grid/cols: " << columns << " columns in the 0/duration of "
       << duration << " s would each be shorter than the device's clock tick of " << tick
       << " s. Set fewer columns or a longer duration.";
  QV_THROW(QVAPIException(text.str(), QV_ERROR_INVALID_ARGUMENT));
}

void RecorderModule::onGridDirection() {
  triggerSettings_.gridDirection = static_cast<int32_t>(gridDirectionParam_->getInt());
  apply();
}

// ---- public operations ----

void RecorderModule::onStart() {
  setPriority(2);
  save_.attachToModule(*this);
}

void RecorderModule::doTrigger() { forceTriggerPending_ = true; }

double RecorderModule::doProgress() {
  const TriggerSettings& t = triggerSettings_;
  const double rows = static_cast<double>(t.gridRows);
  const double part = t.gridRows >= 2 ? static_cast<double>(gridRow_.load()) / rows : 0.0;
  if (endless_) {
    return part;
  }
  // A count of 0 would divide by zero; such a recording is complete at once.
  if (t.count == 0) {
    return 1.0;
  }
  return std::min(1.0, (part + static_cast<double>(completedCount_.load())) / static_cast<double>(t.count));
}

bool RecorderModule::doHasNewResults(uint64_t& lastSeen) { return hasNewResults(lastSeen, resultTimestamp_.load()); }

void RecorderModule::resetState() {
  // A run's first buffer period starts with the run. Counted from an earlier one, it ended at the
  // run's first step, with only the first event polled: one path's chunk, another's a period later.
  stepTime_ = std::chrono::steady_clock::now();
  windowStart_ = stepTime_;
  moveWindowDeadline();
  gridTimingStarted_ = false;
  nextGridTimestamp_ = 0;
  triggerNumber_ = 0;
  completedCount_ = 0;
  gridRow_ = 0;
  gridStates_.clear();
  triggers_.clear();
  if (!device_.empty()) {
    session().echoDevice(device_);
  }
}

void RecorderModule::onSave(const std::string& fileName) { save_.request(fileName, [this] { return deviceType_; }); }

void RecorderModule::onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

// ---- the read hand-over ----

void RecorderModule::readSpecifics(CoreNodeTree& tree) {
  awaitReadHandOver(tree, transferNodes_, kReadTimeout, "Thread exited during transfer lock of recorder.",
                    historyNodes_);
}

void RecorderModule::serveRead() {
  {
    std::lock_guard lock(exitMutex_);
    if (!readRequested_) {
      return;
    }
  }
  {
    LazyDeviceType deviceType(deviceType_);
    save_.saveOnRead(historyNodes_, deviceType);
  }
  std::lock_guard lock(exitMutex_);
  if (!readRequested_) {
    return;  // the reader gave up meanwhile
  }
  transferNodes_.swap(historyNodes_);
  historyNodes_.clear();
  for (const auto& [path, node] : transferNodes_) {
    historyNodes_.emplace(path, node->makeLastChunkCopy());
  }
  // An unfinished grid keeps filling its chunk; everything else starts afresh.
  if (triggerSettings_.gridMode == 0 || finished_) {
    emptyHistory();
  }
  readRequested_ = false;
  readDone_ = true;
  exitCondition_.notify_one();
}

}  // namespace quvane
