#include "quvane/module_sweeper/fenvik_sweeper_nodes.hpp"

#include <algorithm>
#include <limits>

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/module_base/module_param_factory.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/rf_band_plan.hpp"
#include "quvane/module_sweeper/sweep_grid.hpp"
#include "quvane/module_sweeper/sweeper_devices.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

namespace quvane::detail {
namespace {

namespace n = sweeper;

constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

/// An integer parameter that the Fenvik instruments do not have: kept, only warned about.
std::shared_ptr<ModuleParam> makeUnsupportedParam(const ModuleParamFactory& factory, const ModuleNode<long long>& node) {
  std::shared_ptr<ModuleParamInt> param;
  const std::string name = node.name;
  factory.makeInt(param, node.name, node.defaultValue, node.flags, node.limits(), [name] {
    QV_LOG(warning) << "Ignored node setting in the " << "sweep" << ": " << name
                    << ", the node is not supported for this device";
  });
  return param;
}

}  // namespace

FenvikSweeperNodes::FenvikSweeperNodes(const ModuleParamFactory& factory, std::string moduleName,
                                       ClientSession& session, std::function<void()> onChange)
    : session_(session),
      onChange_(std::move(onChange)),
      moduleName_(std::move(moduleName)),
      gridNode_(n::gridNode.defaultValue),
      startTime_(std::chrono::steady_clock::now()),
      loopCount_(static_cast<uint64_t>(n::loopCount.defaultValue)),
      historyLength_(static_cast<uint64_t>(n::historyLength.defaultValue)),
      endless_(n::endless.defaultValue != 0),
      demodulatorsPolicy_(session, constParameters_, parameters_),
      settlingTimePolicy_(parameters_) {
  remainingTimeConnection_ =
      parameters_.gridPointIndex.connect(0, [this](uint64_t index) { updateRemainingTime(index); });
  using F = ModuleParamFactory;
  const auto notifying = [this] { return [this] { notify(); }; };
  const auto gridUpdate = F::bind(this, &FenvikSweeperNodes::updateGrid);
  std::shared_ptr<ModuleParamInt> integer;
  std::shared_ptr<ModuleParamDouble> real;

  factory.makeStringRef(deviceParam_, n::device.name, &constParameters_.device, n::device.defaultValue,
                        n::device.flags, F::bind(this, &FenvikSweeperNodes::onDeviceChange));
  factory.makeStringRef(gridNodeParam_, n::gridNode.name, &gridNode_, n::gridNode.defaultValue, n::gridNode.flags,
                        F::bind(this, &FenvikSweeperNodes::onGridNodeChange));
  factory.makeDouble(startParam_, n::start.name, n::start.defaultValue, n::start.flags, n::start.limits(), gridUpdate);
  factory.makeDouble(stopParam_, n::stop.name, n::stop.defaultValue, n::stop.flags, n::stop.limits(), gridUpdate);
  others_.push_back(factory.makeIntRef(integer, n::loopCount.name, &loopCount_, n::loopCount.flags,
                                       n::loopCount.limits(), notifying()));
  others_.push_back(factory.makeIntRef(integer, n::endless.name, &endless_, n::endless.flags, n::endless.limits()));
  factory.makeInt(sampleCountParam_, n::sampleCount.name, n::sampleCount.defaultValue, n::sampleCount.flags,
                  n::sampleCount.limits(), gridUpdate);
  factory.makeDouble(settlingTimeParam_, n::settlingTime.name, n::settlingTime.defaultValue, n::settlingTime.flags,
                     n::settlingTime.limits(), [this] {
                       settlingTimePolicy_.setSettlingTime(settlingTimeParam_->getDouble());
                       notify();
                     });
  factory.makeDouble(settlingTcParam_, n::settlingTc.name, n::settlingTc.defaultValue, n::settlingTc.flags,
                     n::settlingTc.limits(), F::bind(this, &FenvikSweeperNodes::onSettlingTcChange));
  factory.makeDouble(settlingInaccuracyParam_, n::settlingInaccuracy.name, n::settlingInaccuracy.defaultValue,
                     n::settlingInaccuracy.flags, n::settlingInaccuracy.limits(),
                     F::bind(this, &FenvikSweeperNodes::onSettlingInaccuracyChange));
  factory.makeInt(bandwidthControlParam_, n::bandwidthControl.name, n::bandwidthControl.defaultValue,
                  n::bandwidthControl.flags, n::bandwidthControl.limits(), [this] {
                    constParameters_.bandwidthControl = bandwidthControlParam_->getInt();
                    demodulatorsPolicy_.setMode(constParameters_.bandwidthControl);
                    notify();
                  });
  factory.makeInt(xMappingParam_, n::xMapping.name, n::xMapping.defaultValue, n::xMapping.flags,
                  n::xMapping.limits(), gridUpdate);
  factory.makeInt(phaseUnwrapParam_, n::phaseUnwrap.name, n::phaseUnwrap.defaultValue, n::phaseUnwrap.flags,
                  n::phaseUnwrap.limits(), [this] {
                    constParameters_.phaseUnwrap = phaseUnwrapParam_->getInt() != 0;
                    notify();
                  });
  factory.makeInt(scanParam_, n::scan.name, n::scan.defaultValue, n::scan.flags, n::scan.limits(), [this] {
    constParameters_.scan = scanParam_->getInt();
    updateGrid();
  });
  factory.makeInt(orderParam_, n::order.name, n::order.defaultValue, n::order.flags, n::order.limits(),
                  F::bind(this, &FenvikSweeperNodes::onOrderChange));
  factory.makeDouble(bandwidthParam_, n::bandwidth.name, n::bandwidth.defaultValue, n::bandwidth.flags,
                     n::bandwidth.limits(), [this] {
                       if (demodulatorsPolicy_.setBandwidth(bandwidthParam_->getDouble())) notify();
                     });
  factory.makeDouble(maxBandwidthParam_, n::maxBandwidth.name, n::maxBandwidth.defaultValue, n::maxBandwidth.flags,
                     n::maxBandwidth.limits(), [this] {
                       if (demodulatorsPolicy_.setMaxBandwidth(maxBandwidthParam_->getDouble())) notify();
                     });
  factory.makeInt(bandwidthOverlapParam_, n::bandwidthOverlap.name, n::bandwidthOverlap.defaultValue,
                  n::bandwidthOverlap.flags, n::bandwidthOverlap.limits(), [this] {
                    if (demodulatorsPolicy_.setBandwidthOverlap(bandwidthOverlapParam_->getInt() != 0)) notify();
                  });
  factory.makeDouble(omegaSuppressionParam_, n::omegaSuppression.name, n::omegaSuppression.defaultValue,
                     n::omegaSuppression.flags, n::omegaSuppression.limits(), [this] {
                       if (demodulatorsPolicy_.setOmegaSuppression(omegaSuppressionParam_->getDouble())) notify();
                     });
  others_.push_back(factory.makeDoubleRef(real, n::averagingTc.name, &constParameters_.averagingTc,
                                          n::averagingTc.defaultValue, n::averagingTc.flags, n::averagingTc.limits(),
                                          notifying()));
  others_.push_back(factory.makeIntRef(integer, n::averagingSample.name, &constParameters_.averagingSamples,
                                       n::averagingSample.flags, n::averagingSample.limits(), notifying()));
  others_.push_back(factory.makeDoubleRef(real, n::averagingTime.name, &constParameters_.averagingTime,
                                          n::averagingTime.defaultValue, n::averagingTime.flags,
                                          n::averagingTime.limits(), notifying()));
  others_.push_back(makeUnsupportedParam(factory, n::sincFilter));
  factory.makeInt(clearHistoryParam_, n::clearHistory.name, n::clearHistory.defaultValue, n::clearHistory.flags,
                  n::clearHistory.limits(), notifying());
  others_.push_back(factory.makeIntRef(integer, n::historyLength.name, &historyLength_, n::historyLength.flags,
                                       n::historyLength.limits()));
  factory.makeDouble(remainingTimeParam_, n::remainingTime.name, n::remainingTime.defaultValue,
                     n::remainingTime.flags, n::remainingTime.limits());
  others_.push_back(makeUnsupportedParam(factory, n::awgControl));
  others_.push_back(makeUnsupportedParam(factory, n::filterMode));

  updateGrid();
}

FenvikSweeperNodes::~FenvikSweeperNodes() = default;

bool FenvikSweeperNodes::takeClearHistory() {
  if (clearHistoryParam_->getInt() == 0) {
    return false;
  }
  clearHistoryParam_->setInt(0);
  return true;
}

void FenvikSweeperNodes::subscribePath(const NodePath& path) {
  constParameters_.subscribedPaths.insert(path.string());
  const DeviceSerial serial(extractDeviceFromPath(path.string()));
  deviceParam_->setString(serial.toLowerString());
  if (const auto index = demodIndexFromPath(path)) {
    demodulatorsPolicy_.addDemodulator(serial, *index);
  }
}

void FenvikSweeperNodes::unsubscribePath(const NodePath& path) {
  constParameters_.subscribedPaths.erase(path.string());
  if (const auto index = demodIndexFromPath(path)) {
    demodulatorsPolicy_.removeDemodulator(DeviceSerial(extractDeviceFromPath(path.string())), *index);
  }
}

void FenvikSweeperNodes::unsubscribeAll() {
  constParameters_.subscribedPaths.clear();
  demodulatorsPolicy_.clearDemodulators();
}

void FenvikSweeperNodes::notify() {
  remainingTimeParam_->setDouble(kNotANumber);
  onChange_();
}

void FenvikSweeperNodes::onDeviceChange() {
  try {
    const std::vector<std::string> devices = splitDevices(constParameters_.device);
    if (devices.size() > 1) {
      QV_THROW(QVAPIException("The " + moduleName_ + " only supports a single device."));
    }
    const std::vector<DeviceType> types = fetchDeviceTypes(devices, session_);
    const DeviceType& type = types.front();
    if (type.type() != DeviceTypeEnum::FenvikLi && type.type() != DeviceTypeEnum::GostelLi) {
      QV_THROW(QVAPIException("The " + moduleName_ + " does not support the device type: " + type.toString() + "."));
    }
    // Lower case, as the node paths built from it must be.
    constParameters_.device = DeviceSerial(devices.front()).toLowerString();
    constParameters_.timeBase =
        session_.getTimeBase(NodePath("/" + constParameters_.device + "/system/properties/timebase"));
    constParameters_.deviceType = type;
  } catch (...) {
    constParameters_.device.clear();
    constParameters_.timeBase = kNotANumber;
    constParameters_.deviceType = DeviceType();
    throw;
  }
  notify();
}

void FenvikSweeperNodes::onGridNodeChange() {
  static const CompiledRegex multiband("(/dev[0-9]+).multiband/sigins([0-9])/oscs([0-9])");
  if (RegexCaptures match; multiband.matchesWhole(gridNode_, match)) {
    gridNode_ = match[1].text + "/multiband/sigins/" + match[2].text + "/oscs/" + match[3].text;
  }
  const std::string device = extractDeviceFromPath(gridNode_);
  if (!device.empty()) {
    deviceParam_->setString(DeviceSerial(device).toLowerString());
    gridNode_ = stripDevicePrefix(gridNode_);
  } else if (!gridNode_.empty() && gridNode_.front() == '/') {
    gridNode_.erase(0, 1);
  }
  constParameters_.gridNodeSettings = makeGridNodeSettings(constParameters_.grid, gridNode_, fenvikRfBands());
  notify();
}

void FenvikSweeperNodes::updateGrid() {
  if (startParam_->getDouble() <= 0 || stopParam_->getDouble() <= 0) {
    xMappingParam_->setSilently(0);
  }
  std::vector<double> grid = makeGridPoints();
  GridNodeSettings settings = makeGridNodeSettings(grid, gridNode_, fenvikRfBands());
  constParameters_.grid = std::move(grid);
  constParameters_.gridNodeSettings = std::move(settings);
  notify();
}

std::vector<double> FenvikSweeperNodes::makeGridPoints() const {
  const auto count = static_cast<uint64_t>(sampleCountParam_->getInt());
  const double start = startParam_->getDouble();
  const double stop = stopParam_->getDouble();
  std::vector<double> raw;
  switch (xMappingParam_->getInt()) {
    case 0: raw = makeLinearGrid(count, start, stop); break;
    case 1: raw = makeLogarithmicGrid(count, start, stop); break;
    default: QV_THROW(QVAPIException("Unknown " + n::xMapping.name + "."));
  }
  switch (constParameters_.scan) {
    case 0: return raw;
    case 1: return binaryOrderGrid(raw);
    case 2: return bidirectionalGrid(std::move(raw));
    case 3: return reverseGrid(std::move(raw));
    default: QV_THROW(QVAPIException("Unknown " + n::scan.name + "."));
  }
}

void FenvikSweeperNodes::onSettlingTcChange() {
  const double inaccuracy = settlingTcToInaccuracy(settlingTcParam_->getDouble());
  settlingInaccuracyParam_->setSilently(inaccuracy);
  settlingTimePolicy_.setInaccuracy(inaccuracy);
  notify();
}

void FenvikSweeperNodes::onSettlingInaccuracyChange() {
  const double inaccuracy = settlingInaccuracyParam_->getDouble();
  if (const int64_t order = orderParam_->getInt(); order != 0) {
    settlingTcParam_->setSilently(DemodulatorFilter(static_cast<uint64_t>(order)).settlingTimeFactor(inaccuracy));
  }
  settlingTimePolicy_.setInaccuracy(inaccuracy);
  notify();
}

void FenvikSweeperNodes::onOrderChange() {
  const auto order = static_cast<uint64_t>(orderParam_->getInt());
  if (order != 0) {
    settlingTcParam_->setSilently(DemodulatorFilter(order).settlingTimeFactor(settlingInaccuracyParam_->getDouble()));
  }
  if (demodulatorsPolicy_.setOrder(order)) {
    notify();
  }
}

void FenvikSweeperNodes::updateRemainingTime(uint64_t index) {
  const auto points = static_cast<double>(constParameters_.grid.size());
  const auto now = std::chrono::steady_clock::now();
  if (index > 0) {
    const double elapsed = std::chrono::duration<double>(now - startTime_).count();
    remainingTimeParam_->setDouble((points - static_cast<double>(index)) * elapsed / static_cast<double>(index));
    return;
  }
  startTime_ = now;
  double slowest = 0;
  if (parameters_.demodulatorProperties.has()) {
    for (const auto& [key, properties] : parameters_.demodulatorProperties.get()) {
      slowest = std::max(slowest, properties.timeConstant);
    }
  }
  const double settling = parameters_.settlingTime.has() ? parameters_.settlingTime.get() : 0.0;
  const double estimate =
      points * (std::max(slowest * constParameters_.averagingTc, constParameters_.averagingTime) + settling);
  remainingTimeParam_->setDouble(estimate == 0 ? kNotANumber : estimate);
}

}  // namespace quvane::detail
