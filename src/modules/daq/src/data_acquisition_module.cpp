#include "quvane/module_daq/data_acquisition_module.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/statistics.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/module_daq/grid_memory.hpp"
#include "quvane/module_daq/grid_spacing.hpp"
#include "quvane/module_daq/signal_selection.hpp"
#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr uint32_t kReadOnly = ModuleParam::kReadOnly;
// Set to 1 to ask for something the module does and then sets back to 0.
constexpr uint32_t kRequest = ModuleParam::kSettable | ModuleParam::kRequest;
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();
constexpr ModuleParamLimits<int64_t> kAnyInt{kIntMin, kIntMax};
constexpr ModuleParamLimits<int64_t> kFlag{0, 1};
constexpr ModuleParamLimits<int64_t> kNonNegative{0, kIntMax};
// A window type no transform knows would leave every spectrum undone: refused on the set.
constexpr ModuleParamLimits<int64_t> kFftWindow{0, kIntMax, nullptr, nullptr, isNotFftWindowType};
// Any event-count mode but these two never fires.
constexpr ModuleParamLimits<int64_t> kEventCountMode{kEventCountEverySample, kEventCountIncrease};
// 3 lies between nearest (1), linear (2) and exact (4): it would be taken as nearest without a word.
constexpr ModuleParamLimits<int64_t> kGridMode{1, 4, nullptr, nullptr, isBetweenOptions<1, 2, 4>};
// Levels, times and spans that the triggers compute with: NaN or an infinity has no bound to clamp
// to, and a trigger or a wait on it never fires or never ends.
constexpr ModuleParamLimits<double> kNonNegativeDouble = finiteBetween(0.0, kDoubleMax);
constexpr ModuleParamLimits<double> kFrequencySpan = finiteBetween(0.1, 6e8);
// A negative duration is clamped to 0 like any other; NaN and spans beyond what a wait can keep
// have no bound to clamp to and are refused, as a poll refuses them.
constexpr ModuleParamLimits<double> kDuration = kWaitSpan;
constexpr ModuleParamLimits<double> kRefreshRate{
    0.1, 200.0, "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp refresh rate.",
    "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp refresh rate.",
    isNotFinite};
constexpr uint64_t kMaxSpectrumCols = 8388608;    // 2^23
constexpr uint64_t kMaxCols = 1073741824;         // 2^30
constexpr int64_t kMaxBuffers = 1048576;          // 2^20, about 0.7 GB for each working node

std::string replaceDevice(std::string path, const std::string& device) {
  const std::string key = "$device$";
  for (auto at = path.find(key); at != std::string::npos; at = path.find(key, at + device.size())) {
    path.replace(at, key.size(), device);
  }
  return path;
}

std::string demodNodePath(const std::string& device, uint64_t demod, const char* leaf) {
  return "/" + device + "/demods/" + std::to_string(demod) + "/" + leaf;
}

}  // namespace

DataAcquisitionModule::DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& saveDirectory, const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText),
      bufferStartTime_(std::chrono::steady_clock::now()),
      bufferSwitchTime_(bufferStartTime_ + std::chrono::seconds(1)),
      bufferTimestamps_(bufferCount_ - 1, 1),
      save_(carrier, this->saveText(), *this, mutableSaveDirectory(), "DAQ", kName) {
  eventBuffer_ = std::make_unique<QVEvent>();
  fftCalc_ = detail::FFTCalc::make(carrier, metaDataQueues_);
  demodVectorBuffers_ = std::make_unique<detail::DemodVectorBuffers>(session);
  lastLoopTime_ = bufferStartTime_;
  registerParameters();
  triggerSettings_.endless = endless_;
}

DataAcquisitionModule::~DataAcquisitionModule() = default;

void DataAcquisitionModule::registerParameters() {
  const ModuleParamFactory f = paramFactory();
  const auto bind = [this](void (DataAcquisitionModule::*method)()) {
    return ModuleParamFactory::bind<DataAcquisitionModule>(this, method);
  };
  const auto reset = ModuleParamFactory::bind<BasicCoreModule>(this, &BasicCoreModule::resetStateUnlessFinished);
  TriggerSettings& t = triggerSettings_;

  f.makeInt(enableParam_, "enable", 0, kSettable, kFlag, bind(&DataAcquisitionModule::onEnable));
  f.makeDouble(bufferSizeParam_, "buffersize", bufferSize_, kReadOnly, kAnyFiniteDouble);
  f.makeInt(bufferCountParam_, "buffercount", static_cast<int64_t>(bufferCount_), kReadOnly, kAnyInt);
  f.makeDoubleRef(refreshRateParam_, "refreshrate", &refreshRate_, refreshRate_, kSettable, kRefreshRate,
                  bind(&DataAcquisitionModule::updateBufferSize));
  f.makeInt(flagsParam_, "flags", flags_, kSettable, kAnyInt, bind(&DataAcquisitionModule::onFlags));
  f.makeStringRef(deviceParam_, "device", &device_, device_, kSettable, bind(&DataAcquisitionModule::onChangeDevice));
  f.makeIntRef(clearHistoryParam_, "clearhistory", &clearHistory_, kRequest, kFlag);
  // The base keeps the length as a 64-bit integer that no value binding takes: the handler copies.
  f.makeInt(historyLengthParam_, "historylength", historyLength_, kSettable, {0, 1000000},
            [this] { historyLength_ = historyLengthParam_->getInt(); });
  f.makeIntRef(endlessParam_, "endless", &endless_, kSettable, kFlag, bind(&DataAcquisitionModule::onEndless));
  f.makeInt(triggeredParam_, "triggered", 0, kReadOnly, kFlag);
  f.makeIntRef(forceTriggerParam_, "forcetrigger", &forceTrigger_, kRequest, kFlag,
               bind(&DataAcquisitionModule::onForceTrigger));
  f.makeIntRef(awgControlParam_, "awgcontrol", &awgControl_, kSettable, kFlag);
  f.makeIntRef(previewParam_, "preview", &preview_, kSettable, kFlag);
  f.makeIntRef(fftAbsoluteParam_, "fft/absolute", &fftAbsolute_, kSettable, kFlag,
               bind(&DataAcquisitionModule::onFftAbsolute));
  f.makeInt(fftWindowParam_, "fft/window", fftWindow_, kSettable, kFftWindow,
            bind(&DataAcquisitionModule::onFftWindow));
  f.makeIntRef(spectrumEnableParam_, "spectrum/enable", &spectrumEnabled_, kSettable, kFlag,
               bind(&DataAcquisitionModule::onSpectrumEnable));
  f.makeDoubleRef(frequencySpanParam_, "spectrum/frequencyspan", &frequencySpan_, frequencySpan_, kSettable,
                  kFrequencySpan, bind(&DataAcquisitionModule::onFrequencySpan));
  f.makeIntRef(autoBandwidthParam_, "spectrum/autobandwidth", &autoBandwidth_, kRequest, kFlag,
               bind(&DataAcquisitionModule::onAutoBandwidth));
  f.makeIntRef(overlappedParam_, "spectrum/overlapped", &overlapped_, kSettable, kFlag,
               bind(&DataAcquisitionModule::onOverlapped));
  f.makeStringRef(triggerNodeParam_, "triggernode", &t.triggernode, t.triggernode, kSettable, reset);
  t.type = 1;
  f.makeIntRef(typeParam_, "type", &t.type, kSettable, {0, 8}, reset);
  f.makeIntRef(edgeParam_, "edge", &t.edge, kSettable, {1, 3});
  f.makeIntRef(countParam_, "count", &t.count, kSettable, {1, kIntMax});
  f.makeDoubleRef(levelParam_, "level", &t.level, t.level, kSettable, kAnyFiniteDouble);
  f.makeDouble(hysteresisParam_, "hysteresis", 0.0, kSettable, kAnyFiniteDouble,
               bind(&DataAcquisitionModule::onHysteresis));
  f.makeIntRef(findLevelParam_, "findlevel", &t.findlevel, kRequest, kFlag);
  f.makeIntRef(holdoffCountParam_, "holdoff/count", &t.holdoffCount, kSettable, kNonNegative);
  f.makeDoubleRef(holdoffTimeParam_, "holdoff/time", &t.holdoffTime, t.holdoffTime, kSettable, kNonNegativeDouble);
  f.makeDoubleRef(delayParam_, "delay", &t.delay, t.delay, kSettable, kAnyFiniteDouble,
                  bind(&DataAcquisitionModule::readjustDelayAndDuration));
  f.makeDoubleRef(durationParam_, "duration", &t.duration, t.duration, kSettable, kDuration,
                  bind(&DataAcquisitionModule::updateBufferSize));
  f.makeDoubleRef(bandwidthParam_, "bandwidth", &t.bandwidth, t.bandwidth, kSettable, kNonNegativeDouble);
  f.makeIntRef(bitsParam_, "bits", &t.bits, kSettable, kAnyInt);
  f.makeIntRef(bitmaskParam_, "bitmask", &t.bitmask, kSettable, kAnyInt);
  f.makeDoubleRef(pulseMinParam_, "pulse/min", &t.pulseMin, t.pulseMin, kSettable, kNonNegativeDouble);
  f.makeDoubleRef(pulseMaxParam_, "pulse/max", &t.pulseMax, t.pulseMax, kSettable, kNonNegativeDouble);
  f.makeIntRef(eventCountModeParam_, "eventcount/mode", &t.eventcountMode, kSettable, kEventCountMode);
  f.makeInt(gridModeParam_, "grid/mode", t.gridMode, kSettable, kGridMode, bind(&DataAcquisitionModule::onGridMode));
  gridModeParam_->setInt(4);
  f.makeIntRef(gridColsParam_, "grid/cols", &t.gridCols, kSettable, {2, kMaxGridCols},
               bind(&DataAcquisitionModule::onGridCols));
  f.makeIntRef(gridRowsParam_, "grid/rows", &t.gridRows, kSettable, {1, kMaxGridRows},
               bind(&DataAcquisitionModule::onGridRows));
  f.makeIntRef(gridRepetitionsParam_, "grid/repetitions", &t.gridRepetitions, kSettable, {1, kIntMax},
               bind(&DataAcquisitionModule::onGridRepetitions));
  f.makeIntRef(gridRowRepetitionParam_, "grid/rowrepetition", &t.gridRowRepetition, kSettable, kFlag,
               bind(&DataAcquisitionModule::onRowRepetitionOrWaterfall));
  f.makeInt(gridDirectionParam_, "grid/direction", 0, kSettable, {0, 2}, bind(&DataAcquisitionModule::onGridDirection));
  f.makeIntRef(waterfallParam_, "grid/waterfall", &waterfall_, kSettable, kFlag,
               bind(&DataAcquisitionModule::onRowRepetitionOrWaterfall));
  f.makeIntRef(overwriteParam_, "grid/overwrite", &overwrite_, kSettable, kFlag);
}

// ---- change handlers ----

void DataAcquisitionModule::onEnable() {
  enabled_ = enableParam_->getInt() != 0;
  if (enabled_) {
    finished_.exchange(false);
    resetStateUnlessFinished();
  } else {
    finished_.exchange(true);
  }
}

void DataAcquisitionModule::onFlags() {
  flags_ = static_cast<int32_t>(flagsParam_->getInt());
  if ((flags_ & kFlagAlign) != 0) {
    QV_LOG(warning) << "Flag 'align' (" << kFlagAlign << ") is not supported by " << name() << " and will be ignored.";
  }
  if ((flags_ & kFlagFill) != 0) {
    QV_LOG(warning) << "Flag 'fill' (" << kFlagFill << ") is not supported by " << name() << " and will be ignored.";
  }
  if ((flags_ & kFlagDetect) == 0) {
    flags_ |= kFlagDetect;
    flagsParam_->setInt(flags_);
  }
}

void DataAcquisitionModule::onChangeDevice() {
  if (device_.empty()) {
    return;
  }
  if (!isDeviceId(device_)) {
    QV_THROW(QVAPIException("Device serial '" + device_ + "' is ill formed"));
  }
  DeviceType type = fetchDeviceType(device_);
  const double timeBase = session().getDouble(NodePath(replaceDevice("/$device$/system/properties/timebase", device_)));
  deviceFamily_ = static_cast<int32_t>(type.family());
  deviceType_ = std::move(type);
  timeBase_ = timeBase;
}

void DataAcquisitionModule::onEndless() { triggerSettings_.endless = endless_; }

void DataAcquisitionModule::onForceTrigger() {
  if (forceTrigger_) {
    forceTriggerPending_ = true;
    forceTrigger_ = false;
    forceTriggerParam_->setInt(0);
  }
}

void DataAcquisitionModule::onFftAbsolute() {
  if (deviceFamily_ == static_cast<int32_t>(DeviceFamily::Fenvik) ||
      deviceFamily_ == static_cast<int32_t>(DeviceFamily::Gostel)) {
    fftAbsolute_ = false;
    QV_LOG(warning) << "Ignored node setting in the " << kName
                    << ": fft/absolute, the node is not supported for this device.";
  }
}

void DataAcquisitionModule::onFftWindow() { fftWindow_ = static_cast<int32_t>(fftWindowParam_->getInt()); }

void DataAcquisitionModule::onSpectrumEnable() {
  if (spectrumEnabled_) {
    if (triggerSettings_.gridCols > kMaxSpectrumCols) {
      triggerSettings_.gridCols = kMaxSpectrumCols;
      gridColsParam_->setInt(kMaxSpectrumCols);
    }
    resetStateUnlessFinished();
  } else if (triggerSettings_.gridCols > kMaxCols) {
    triggerSettings_.gridCols = kMaxCols;
    gridColsParam_->setInt(kMaxCols);
  }
}

void DataAcquisitionModule::onFrequencySpan() {
  if (refreshRate_ > frequencySpan_) {
    refreshRate_ = frequencySpan_ * 0.5;
    refreshRateParam_->setDouble(refreshRate_);
  }
  if (spectrumEnabled_) {
    resetStateUnlessFinished();
  }
}

void DataAcquisitionModule::onAutoBandwidth() {
  forceSpectrumNodes();
  const bool was = autoBandwidth_;
  autoBandwidth_ = false;
  autoBandwidthParam_->setInt(0);
  if (was) {
    resetStateUnlessFinished();
  }
}

void DataAcquisitionModule::onOverlapped() { continuousWindowValid_ = false; }

void DataAcquisitionModule::onHysteresis() { triggerSettings_.setHysteresis(hysteresisParam_->getDouble()); }

void DataAcquisitionModule::onGridMode() {
  const auto mode = static_cast<int32_t>(gridModeParam_->getInt());
  if (mode != triggerSettings_.gridMode) {
    sampleDeltaKnown_ = false;
  }
  triggerSettings_.gridMode = mode;
}

void DataAcquisitionModule::onGridCols() {
  TriggerSettings& t = triggerSettings_;
  if (t.gridCols < 2) {
    t.gridCols = 2;
    gridColsParam_->setInt(2);
  }
  const uint64_t limit = spectrumEnabled_ ? kMaxSpectrumCols : kMaxCols;
  if (t.gridCols > limit) {
    t.gridCols = static_cast<uint32_t>(limit);
    gridColsParam_->setInt(static_cast<int64_t>(limit));
  }
  if (t.gridMode != 4) {
    validateDuration();
  } else if (sampleDeltaKnown_) {
    t.duration = daq::durationOfColumns(sampleDelta_, t.gridCols, timeBase_);
    QV_LOG(status) << "Updating duration to " << numberText(t.duration) << "s (" << sampleDelta_ << ")"
                   << " due to a column size change.";
    durationParam_->setDouble(t.duration);
  }
  resetStateUnlessFinished();
}

void DataAcquisitionModule::refuseUnfit(const ModuleParamInt& param, int64_t kept) {
  if (const auto grid = pairAfterSet(param, kept, *gridRowsParam_, *gridColsParam_)) {
    daq::refuseOversizedGrids(static_cast<uint64_t>(grid->first), static_cast<uint64_t>(grid->second),
                              {gridSignals_.load(), gridNodes_.load()});
  }
}

daq::GridLoad DataAcquisitionModule::gridLoad(const PathSignalPair* adding) const {
  daq::GridLoad load;
  bool added = adding == nullptr;
  for (const auto& [path, subscription] : subscriptions_) {
    uint64_t signals = 0;
    for (const auto& [text, signal] : subscription.signals) {
      if ((signal.state & ModuleSubscription::kUser) == 0) continue;
      ++signals;
      added = added || (path == adding->path && text == adding->signal);
    }
    if (!added && path == adding->path) {
      ++signals;
      added = true;
    }
    load.signals += signals;
    load.nodes += signals > 0 ? 1 : 0;
  }
  if (!added) {
    ++load.signals;
    ++load.nodes;
  }
  return load;
}

void DataAcquisitionModule::publishGridLoad() {
  const daq::GridLoad load = gridLoad(nullptr);
  gridSignals_ = load.signals;
  gridNodes_ = load.nodes;
}

uint64_t DataAcquisitionModule::gridsKept() const {
  const uint64_t byLength = historyLength_ >= 2 ? static_cast<uint64_t>(historyLength_) : UINT64_MAX;
  return std::min(byLength, gridsWithinMemory_);
}

void DataAcquisitionModule::onGridRows() {
  if (triggerSettings_.gridRows == 0) {
    triggerSettings_.gridRows = 1;
    gridRowsParam_->setInt(1);
  }
  resetStateUnlessFinished();
}

void DataAcquisitionModule::onGridRepetitions() {
  if (triggerSettings_.gridRepetitions == 0) {
    triggerSettings_.gridRepetitions = 1;
    gridRepetitionsParam_->setInt(1);
  }
}

void DataAcquisitionModule::onRowRepetitionOrWaterfall() {
  if (waterfall_ && !triggerSettings_.gridRowRepetition) {
    triggerSettings_.gridRowRepetition = true;
    gridRowRepetitionParam_->setInt(1);
  }
  resetStateUnlessFinished();
}

void DataAcquisitionModule::onGridDirection() {
  triggerSettings_.gridDirection = static_cast<int32_t>(gridDirectionParam_->getInt());
}

// ---- buffer and grid rules ----

void DataAcquisitionModule::validateDuration() {
  TriggerSettings& t = triggerSettings_;
  const double minimum = static_cast<double>(t.gridCols) * timeBase_;
  if (t.duration < minimum) {
    QV_LOG(warning) << "Duration must not be smaller or equal to zero and must be at least the device time base "
                    << "times the number of grid columns. Will change it to " << numberText(minimum);
    t.duration = minimum;
    durationParam_->setDouble(minimum);
  }
}

void DataAcquisitionModule::updateBufferSize() {
  validateDuration();
  if (refreshRate_ > 0.0) {
    bufferSize_ = std::max(bufferMargin_, 1.0 / refreshRate_);
    bufferSizeParam_->setDouble(bufferSize_);
  }
  const TriggerSettings& t = triggerSettings_;
  const double buffers = std::ceil((std::abs(t.delay) + t.duration + bufferMargin_) / bufferSize_);
  // Every working node keeps a chunk per buffer: a duration of years would ask for terabytes and
  // hold the module thread for minutes. Beyond the bound the duration is cut to what the buffers
  // hold, as any span they cannot hold is.
  const int64_t n = buffers >= static_cast<double>(kMaxBuffers) ? kMaxBuffers : static_cast<int64_t>(buffers);
  const uint64_t count = n < 2 ? 2 : static_cast<uint64_t>(n) + 1;
  if (count != bufferCount_) {
    bufferCount_ = count;
    bufferCountParam_->setInt(static_cast<int64_t>(count));
    resizeBuffers();
  }
  readjustDelayAndDuration();
  continuousWindowValid_ = false;
  bufferSwitchTime_ = periodEndFrom(bufferStartTime_);
  QV_LOG(status) << "Updated the Data Acquisition Module buffer size automatically to " << numberText(bufferSize_)
                 << "s in order to match the requested recording time.";
}

std::chrono::steady_clock::time_point DataAcquisitionModule::periodEndFrom(
    std::chrono::steady_clock::time_point start) const {
  return start + std::chrono::microseconds(static_cast<int64_t>(bufferSize_ * 1e6));
}

// A run's first period begins with the run: counted from the module's construction, it had
// already ended for a run started later, whose first switch then came at once on empty buffers.
void DataAcquisitionModule::startBufferPeriod() {
  bufferStartTime_ = std::chrono::steady_clock::now();
  bufferSwitchTime_ = periodEndFrom(bufferStartTime_);
  lastLoopTime_ = bufferStartTime_;
}

void DataAcquisitionModule::readjustDelayAndDuration() {
  TriggerSettings& t = triggerSettings_;
  const double span = static_cast<double>(bufferCount_ - 1) * bufferSize_ - bufferMargin_;
  if (t.delay < -span) {
    t.delay = -span;
    delayParam_->setDouble(t.delay);
  }
  if (t.delay + t.duration > span) {
    QV_LOG(status) << "Readjustment of duration " << numberText(span) << " " << numberText(t.delay + t.duration);
    t.duration = std::min(t.duration, span);
    t.delay = std::min(span - t.duration, t.delay);
    delayParam_->setDouble(t.delay);
    durationParam_->setDouble(t.duration);
  }
}

void DataAcquisitionModule::adjustColumnsForSpectra() {
  bool fft = false;
  for (const auto& [path, subscription] : subscriptions_) {
    (void)path;
    for (const auto& [signal, entry] : subscription.signals) {
      (void)signal;
      const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(entry.sigInfo.get());
      if (info == nullptr) {
        QV_THROW(QVException("Signal info missing - check subscription."));
      }
      fft = fft || info->isFft;
    }
  }
  if (!fft) {
    return;
  }
  uint64_t d = 4;
  while (d * 2 <= triggerSettings_.gridCols) d *= 2;
  if (d != triggerSettings_.gridCols) {
    triggerSettings_.gridCols = static_cast<uint32_t>(d);
    gridColsParam_->setInt(static_cast<int64_t>(d));
    QV_LOG(status) << "Found frequency domain signal. Will change column size to " << d << ".";
  }
}

// ---- public operations and the read hand-over ----

void DataAcquisitionModule::onStart() {
  setPriority(2);
  addChild(fftCalc_);
  save_.attachToModule(*this);
}

void DataAcquisitionModule::doTrigger() { forceTriggerPending_ = true; }

double DataAcquisitionModule::doProgress() {
  // The product in 64 bits: a 32-bit product of large row and repetition counts can wrap to 0.
  const uint64_t perGrid =
      static_cast<uint64_t>(triggerSettings_.gridRepetitions) * static_cast<uint64_t>(triggerSettings_.gridRows);
  const double p = (static_cast<double>(rowsCompleted_.load()) + rowFraction_.load()) /
                   static_cast<double>(std::max<uint64_t>(perGrid, 1));
  if (endless_) {
    return std::min(p, 1.0);
  }
  const double count = static_cast<double>(std::max<uint64_t>(triggerSettings_.count, 1));
  return std::min((p + static_cast<double>(gridsCompleted_.load())) / count, 1.0);
}

bool DataAcquisitionModule::doHasNewResults(uint64_t& lastSeen) {
  return hasNewResults(lastSeen, resultTimestamp_.load());
}

void DataAcquisitionModule::readSpecifics(CoreNodeTree& tree) {
  awaitReadHandOver(tree, transferTree_, kReadTimeout, "Thread exited during transfer lock of data acquisition module.",
                    results_);
}

void DataAcquisitionModule::onFinish() {
  if (!triggerSettings_.triggerPath.empty()) {
    unsubscribeDeviceNodes(triggerSettings_.triggerPath, true);
  }
}

void DataAcquisitionModule::onSave(const std::string& fileName) {
  save_.request(fileName, [this] { return deviceType_; });
}

void DataAcquisitionModule::onSaveTree(const CoreNodeTree& tree, const std::string& fileName,
                                       const SaveOptions& options, const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

void DataAcquisitionModule::resetState() {
  if (inTriggerTransfer_) {
    return;
  }
  if (!triggerSettings_.triggerPath.empty()) {
    const std::string device = extractDeviceFromPath(triggerSettings_.triggerPath);
    if (!device.empty()) {
      deviceParam_->setString(device);
    }
  }
  transferTriggerSettings();
  adjustColumnsForSpectra();
  // Signals subscribed while the grid was set, or columns changed for spectra: refused here before
  // anything is allocated, with the results kept.
  const daq::GridLoad load = gridLoad(nullptr);
  daq::refuseOversizedGrids(triggerSettings_.gridRows, triggerSettings_.gridCols, load);
  gridsWithinMemory_ = daq::gridsWithinMemory(triggerSettings_.gridRows, triggerSettings_.gridCols, load);
  rowsInFlight_ = daq::rowsWithinMemory(triggerSettings_.gridCols, load);
  // Asked before the results go: a server that is gone fails the reset with the results kept.
  readDemodulatorSettings();
  rowsCompleted_ = 0;
  rowFraction_ = 0.0;
  gridsCompleted_ = 0;
  gridNumber_ = 0;
  resetGrids();
  workingTree_.clear();
  results_.clear();
  triggerEvents_.clear();
  triggers_.clear();
  sampleDeltaKnown_ = false;
  exactGridMisses_.clear();
  newestTimestamp_ = 1;
  periodTicks_ = 0;
  periodStartTimestamp_ = 0;
  continuousWindowValid_ = false;
  continuousNext_ = 0;
  currentRow_ = 0;
  rowDone_ = true;
  rowRateFactor_ = 1.0;
  startBufferPeriod();
  enabled_ = true;
  enableParam_->setInt(1);
  forceSpectrumRate();
  if (!device_.empty()) {
    session().echoDevice(device_);
  }
}

void DataAcquisitionModule::readDemodulatorSettings() {
  if (device_.empty()) return;
  const auto found = demodInfos_.find(device_);
  if (found == demodInfos_.end()) return;
  for (size_t demod = 0; demod < found->second.size(); ++demod) {
    DemodInfo& info = found->second[demod];
    if (info.moduleSubscribed) {
      info.timeConstant = session().getDouble(NodePath(demodNodePath(device_, demod, "timeconstant")));
      info.order = session().getInt(NodePath(demodNodePath(device_, demod, "order")));
    }
  }
}

void DataAcquisitionModule::transferTriggerSettings() {
  struct Guard {
    bool& flag;
    ~Guard() { flag = false; }
  } guard{inTriggerTransfer_};
  inTriggerTransfer_ = true;
  TriggerSettings& t = triggerSettings_;
  const std::string previous = t.triggerPath;
  if (t.triggernode.empty()) {
    t.triggerPath.clear();
  } else {
    PathSignalPair pair(t.triggernode);
    std::string path = pair.path;
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    pair.path = path;
    if (path.empty() || path.front() != '/') {
      QV_THROW(QVAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    }
    t.triggerPath = path;
    t.source = signalIndexFromNode(pair);
    t.hwtrigsource = t.source == 254 ? hwTriggerIndexFromNode(pair) : 0;
    subscribeDeviceNodes(t.triggerPath, true);
  }
  if (previous != t.triggerPath && !previous.empty()) {
    unsubscribeDeviceNodes(previous, true);
  }
  if (t.type == 4 || t.type == 7) {
    const std::string lowpass = lowpassPath();
    if (subscriptions_.find(lowpass) == subscriptions_.end()) {
      auto& entry = subscriptions_.try_emplace(lowpass, lowpass).first->second;
      auto [changed, signal] = entry.addNode("", true);
      if (changed) {
        signal->sigInfo = std::make_shared<DataAcquisitionModuleSigInfo>();
      }
      entry.refresh();
    }
  }
}

// ---- signal selection ----

SubscriptionAcceptance DataAcquisitionModule::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  if (byModule) {
    auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
    info->signal = signal.signal;
    return {true, info};
  }
  auto info = daq::parseSignal(signal);
  if (!info) {
    return {false, nullptr};
  }
  const daq::GridLoad load = gridLoad(&signal);
  daq::refuseOversizedGrids(triggerSettings_.gridRows, triggerSettings_.gridCols, load);
  // Known to the sets that follow the subscribe, before the next step counts again.
  gridSignals_ = load.signals;
  gridNodes_ = load.nodes;
  if (const auto demod = sampleChannelIndex(SampleStream::kDemod, signal.path)) {
    const std::string device = extractDeviceFromPath(signal.path);
    auto& infos = demodInfos_[device];
    // Below the device's count of demodulators: the framework refused any other before this hook.
    if (infos.size() <= *demod) {
      infos.resize(*demod + 1);
      infos[*demod].timeConstant = session().getDouble(NodePath(demodNodePath(device, *demod, "timeconstant")));
      infos[*demod].order = session().getInt(NodePath(demodNodePath(device, *demod, "order")));
    }
    QV_LOG(debug) << "DemodInfos for " << device << ", size = " << infos.size();
    if (!infos[*demod].moduleSubscribed) {
      infos[*demod].moduleSubscribed = true;
      for (const char* leaf : {"order", "timeconstant", "rate"}) {
        queueInternal(demodNodePath(device, *demod, leaf), true);
      }
    }
  }
  return {true, info};
}

void DataAcquisitionModule::onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&,
                                          bool byModule) {
  if (byModule) {
    return;
  }
  if (isWildcardAll(signal.toString())) {
    for (auto& [device, infos] : demodInfos_) {
      (void)device;
      for (DemodInfo& info : infos) {
        info.moduleSubscribed = false;
        info.otherSubscribed = false;
      }
    }
    return;
  }
  if (signal.signal.empty()) {
    const auto demod = sampleChannelIndex(SampleStream::kDemod, signal.path);
    const auto found = demod ? demodInfos_.find(extractDeviceFromPath(signal.path)) : demodInfos_.end();
    // A demodulator number beyond the tracked records has nothing to drop.
    if (found != demodInfos_.end() && *demod < found->second.size()) {
      for (const char* leaf : {"order", "timeconstant", "rate"}) {
        queueInternal(demodNodePath(found->first, *demod, leaf), false);
      }
      found->second[*demod].moduleSubscribed = false;
    }
  }
}

void DataAcquisitionModule::queueInternal(const std::string& path, bool subscribe) {
  queuedInternal_.emplace_back(path, subscribe);
}

void DataAcquisitionModule::runQueuedInternal() {
  auto queued = std::move(queuedInternal_);
  queuedInternal_.clear();
  for (const auto& [path, subscribe] : queued) {
    if (subscribe) {
      subscribeDeviceNodes(path, true);
    } else {
      unsubscribeDeviceNodes(path, true);
    }
  }
}

void DataAcquisitionModule::forceSpectrumNodes() {
  if (!spectrumEnabled_ || !autoBandwidth_) {
    return;
  }
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (size_t demod = 0; demod < infos.size(); ++demod) {
        const DemodInfo& info = infos[demod];
        if (!(info.moduleSubscribed || info.otherSubscribed) || info.order == 0) {
          continue;
        }
        const double order = static_cast<double>(info.order);
        const double bandwidth = frequencySpan_ / (4.0 * std::pow(2.0, 40.0 / (6.0 * order)));
        const double tc = DemodulatorFilter(static_cast<uint64_t>(info.order)).bandwidth3dBToTimeConstant(bandwidth);
        session().setDouble(NodePath(demodNodePath(device, demod, "timeconstant")), tc);
        QV_LOG(status) << "Forcing tc " << numberText(tc) << "s, order " << info.order << ", rate "
                       << numberText(frequencySpan_) << "Hz.";
      }
    }
  } catch (const std::exception&) {
    QV_LOG(warning) << "Failed to force device nodes for spectrum operation.";
  }
}

void DataAcquisitionModule::forceSpectrumRate() {
  if (!spectrumEnabled_) {
    return;
  }
  try {
    for (const auto& [device, infos] : demodInfos_) {
      for (size_t demod = 0; demod < infos.size(); ++demod) {
        if (infos[demod].moduleSubscribed || infos[demod].otherSubscribed) {
          session().setDouble(NodePath(demodNodePath(device, demod, "rate")), frequencySpan_);
        }
      }
    }
  } catch (const std::exception&) {
    QV_LOG(warning) << "Failed to force device nodes for spectrum operation.";
  }
}

}  // namespace quvane
