#include "quvane/module_sweeper/general_sweeper.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <boost/algorithm/string/predicate.hpp>
#include <cstring>

#include "quvane/module_fft/event_statistics.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/module_support/values_differ.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/module_sweeper/sweeper_devices.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/threading/exception_carrier.hpp"

// Parameters with their callbacks, the parameter checks, reads and progress, and the device list
// with its subscriptions.

namespace quvane::detail {
namespace {

constexpr const char* kLinearOnly = "For negative grid values only linear sweeps are supported. Will switch to linear mode.";

bool atMostZero(double a, double b) { return a <= 0 || b <= 0; }

}  // namespace

GeneralSweeper::GeneralSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& baseDirectory, const std::string& moduleText)
    : BasicCoreModule(name, carrier, session, baseDirectory, moduleText),
      pollEvent_(std::make_unique<QVEvent>()),
      results_(*chunkNameGenerator_),
      save_(makeSweeperSave(carrier, *this, mutableSaveDirectory())) {
  std::memset(pollEvent_.get(), 0, sizeof(QVEvent));
  makeParameters();
}

GeneralSweeper::~GeneralSweeper() = default;

void GeneralSweeper::makeParameters() {
  namespace n = sweeper;
  const ModuleParamFactory f = paramFactory();
  const auto reset = ModuleParamFactory::bind<BasicCoreModule>(this, &BasicCoreModule::resetStateUnlessFinished);
  const auto cb = [this](void (GeneralSweeper::*method)()) { return ModuleParamFactory::bind(this, method); };
  const auto keep = [this](auto param) { otherParams_.push_back(param); };
  std::shared_ptr<ModuleParamInt> i;
  std::shared_ptr<ModuleParamDouble> d;

  f.makeStringRef(deviceParam_, n::device.name, &device_, n::device.defaultValue, n::device.flags,
                  cb(&GeneralSweeper::onChangeDevice));
  f.makeStringRef(gridNodeParam_, n::gridNode.name, &gridNode_, n::gridNode.defaultValue, n::gridNode.flags,
                  cb(&GeneralSweeper::onChangeGridNode));
  f.makeDoubleRef(startParam_, n::start.name, &start_, n::start.defaultValue, n::start.flags, n::start.limits(),
                  cb(&GeneralSweeper::onChangeStart));
  f.makeDoubleRef(stopParam_, n::stop.name, &stop_, n::stop.defaultValue, n::stop.flags, n::stop.limits(),
                  cb(&GeneralSweeper::onChangeStop));
  keep(f.makeIntRef(i, n::loopCount.name, &loopCount_, n::loopCount.flags, n::loopCount.limits(), reset));
  keep(f.makeIntRef(i, n::endless.name, &endless_, n::endless.flags, n::endless.limits()));
  keep(f.makeIntRef(i, n::sampleCount.name, &sampleCount_, n::sampleCount.flags, n::sampleCount.limits(), reset));
  keep(f.makeDoubleRef(d, n::settlingTime.name, &settlingTime_, n::settlingTime.defaultValue, n::settlingTime.flags,
                       n::settlingTime.limits(), reset));
  f.makeDoubleRef(settlingTcParam_, n::settlingTc.name, &settlingTc_, n::settlingTc.defaultValue,
                  n::settlingTc.flags, n::settlingTc.limits(), cb(&GeneralSweeper::onChangeSettlingTc));
  f.makeDoubleRef(settlingInaccuracyParam_, n::settlingInaccuracy.name, &settlingInaccuracy_,
                  n::settlingInaccuracy.defaultValue, n::settlingInaccuracy.flags, n::settlingInaccuracy.limits(),
                  cb(&GeneralSweeper::onChangeSettlingInaccuracy));
  f.makeInt(xMappingParam_, n::xMapping.name, n::xMapping.defaultValue, n::xMapping.flags, n::xMapping.limits(),
            cb(&GeneralSweeper::onChangeXMapping));
  keep(f.makeIntRef(i, n::phaseUnwrap.name, &phaseUnwrap_, n::phaseUnwrap.flags, n::phaseUnwrap.limits(), reset));
  keep(f.makeIntRef(i, n::scan.name, &scan_, n::scan.flags, n::scan.limits(), reset));
  f.makeInt(orderParam_, n::order.name, n::order.defaultValue, n::order.flags, n::order.limits(),
            cb(&GeneralSweeper::onChangeOrder));
  f.makeDouble(bandwidthParam_, n::bandwidth.name, n::bandwidth.defaultValue, n::bandwidth.flags,
               n::bandwidth.limits(), cb(&GeneralSweeper::onChangeBandwidth));
  keep(f.makeDoubleRef(d, n::maxBandwidth.name, &maxBandwidth_, n::maxBandwidth.defaultValue, n::maxBandwidth.flags,
                       n::maxBandwidth.limits(), reset));
  keep(f.makeIntRef(i, n::bandwidthOverlap.name, &bandwidthOverlap_, n::bandwidthOverlap.flags,
                    n::bandwidthOverlap.limits(), reset));
  keep(f.makeDoubleRef(d, n::omegaSuppression.name, &omegaSuppression_, n::omegaSuppression.defaultValue,
                       n::omegaSuppression.flags, n::omegaSuppression.limits(), reset));
  keep(f.makeDoubleRef(d, n::averagingTc.name, &averagingTc_, n::averagingTc.defaultValue, n::averagingTc.flags,
                       n::averagingTc.limits(), reset));
  keep(f.makeIntRef(i, n::averagingSample.name, &averagingSamples_, n::averagingSample.flags,
                    n::averagingSample.limits(), reset));
  keep(f.makeDoubleRef(d, n::averagingTime.name, &averagingTime_, n::averagingTime.defaultValue,
                       n::averagingTime.flags, n::averagingTime.limits(), reset));
  f.makeInt(bandwidthControlParam_, n::bandwidthControl.name, n::bandwidthControl.defaultValue,
            n::bandwidthControl.flags, n::bandwidthControl.limits(), cb(&GeneralSweeper::onChangeBandwidth));
  keep(f.makeIntRef(i, n::sincFilter.name, &sincFilter_, n::sincFilter.flags, n::sincFilter.limits(), reset));
  f.makeIntRef(clearHistoryParam_, n::clearHistory.name, &clearHistory_, n::clearHistory.flags,
               n::clearHistory.limits(), reset);
  keep(f.makeIntRef(i, n::historyLength.name, &historyLengthSetting_, n::historyLength.flags,
                    n::historyLength.limits()));
  f.makeDouble(remainingTimeParam_, n::remainingTime.name, n::remainingTime.defaultValue, n::remainingTime.flags,
               n::remainingTime.limits());
  f.makeIntRef(awgControlParam_, n::awgControl.name, &awgControl_, n::awgControl.flags, n::awgControl.limits(), reset);
  keep(f.makeIntRef(i, n::filterMode.name, &filterMode_, n::filterMode.flags, n::filterMode.limits()));
}

// --- Parameter callbacks ----------------------------------------------------------------------------------

void GeneralSweeper::onChangeDevice() {
  if (!device_.empty()) {
    // A list with a device that cannot be used changes nothing: the module keeps its devices and
    // the parameter its value, and the set that asked for it fails.
    std::vector<SweepDevice> previous = std::move(devices_);
    std::vector<DeviceType> previousTypes = deviceTypes_;
    devices_.clear();
    try {
      onDeviceListChange();
    } catch (...) {
      devices_ = std::move(previous);
      deviceTypes_ = std::move(previousTypes);
      device_ = appliedDevice_;
      deviceParam_->set(appliedDevice_, true);
      throw;
    }
  }
  appliedDevice_ = device_;
  resetStateUnlessFinished();
}

void GeneralSweeper::onChangeGridNode() {
  const std::string device = extractDeviceFromPath(gridNode_);
  if (!device.empty()) {
    try {
      deviceParam_->setString(device);
    } catch (...) {
      // The grid node of a device that cannot be used is not taken either.
      gridNodeParam_->set(appliedGridNode_, true);
      gridNode_ = stripDevicePrefix(gridNode_);
      throw;
    }
  }
  gridNode_ = stripDevicePrefix(gridNode_);
  if (!gridNodeCharactersRegex().matchesWhole(gridNode_)) {
    QV_THROW(ApiNotFoundException(gridNodeParam_->getString()));
  }
  gridNodeIsOscFrequency_ = oscFrequencyGridNodeRegex().matchesWhole(gridNode_);
  RegexCaptures captures;
  gridNodeIsAwgTrigger_ = awgTriggerGridNodeRegex().matchesWhole(gridNode_, captures);
  if (gridNodeIsAwgTrigger_) {
    if (!awgControl_) {
      awgControl_ = true;
      awgControlParam_->setInt(1);
    }
    awgTriggerMask_ = 1u << (std::stoul(captures.at(1).text) + 10);
    fastSweep_ = false;
  } else {
    awgTriggerMask_ = 0x400;
  }
  appliedGridNode_ = gridNodeParam_->getString();
  resetStateUnlessFinished();
}

void GeneralSweeper::onChangeStart() { onChangeStartOrStop(true); }
void GeneralSweeper::onChangeStop() { onChangeStartOrStop(false); }

void GeneralSweeper::onChangeStartOrStop(bool startChanged) {
  double& value = startChanged ? start_ : stop_;
  ModuleParamDouble& param = startChanged ? *startParam_ : *stopParam_;
  const std::string what = startChanged ? "start" : "stop";
  const auto adjust = [&](double adjusted, const char* direction) {
    value = adjusted;
    QV_LOG(warning) << "Sweep " << what << " value " << direction << " possible frequency. Will adjust " << what
                    << " value.";
    param.setDouble(value);
  };
  if (gridNodeIsOscFrequency_) {
    if (negativeFrequencyAllowed_) {
      if (minFrequency_ > std::fabs(value)) {
        adjust(std::copysign(minFrequency_, value), "smaller than minimal");
      } else if (std::fabs(value) > maxFrequency_) {
        adjust(std::copysign(maxFrequency_, value), "larger than maximal");
      }
    } else {
      // A negative stop whose magnitude reaches the minimum is left alone.
      const double tested = startChanged ? value : std::fabs(value);
      if (tested < minFrequency_) {
        adjust(10.0, "smaller than minimal");
      } else if (value > maxFrequency_) {
        adjust(maxFrequency_, "larger than maximal");
      }
    }
  }
  checkStartStop(startChanged);
  if (atMostZero(start_, stop_) && xMapping_ == 1) switchToLinearMapping();
  if (gridNodeIsOscFrequency_ && atMostZero(start_, stop_)) checkAutoBandwidth();
  if (atMostZero(start_, stop_)) checkBandwidth();
  resetStateUnlessFinished();
}

void GeneralSweeper::switchToLinearMapping() {
  QV_LOG(warning) << kLinearOnly;
  xMapping_ = 0;
  xMappingParam_->setInt(0);
}

void GeneralSweeper::onChangeSettlingTc() {
  settlingInaccuracy_ = settlingTcToInaccuracy(settlingTc_);
  settlingInaccuracyParam_->setDouble(settlingInaccuracy_);
  resetStateUnlessFinished();
}

void GeneralSweeper::onChangeSettlingInaccuracy() {
  if (order_ == 0) return;
  settlingTc_ = DemodulatorFilter(static_cast<uint64_t>(order_)).settlingTimeFactor(settlingInaccuracy_);
  settlingTcParam_->setDouble(settlingTc_);
}

void GeneralSweeper::onChangeXMapping() {
  const int64_t old = xMapping_;
  const int64_t requested = xMappingParam_->getInt();
  xMapping_ = requested;
  if (requested == 1 && atMostZero(start_, stop_)) switchToLinearMapping();
  if (old != requested) resetStateUnlessFinished();
}

void GeneralSweeper::onChangeOrder() {
  const int64_t old = order_;
  order_ = orderParam_->getInt();
  if (old != 0 && order_ != 0 && old != order_ && bandwidthControl_ == 1) {
    const double tc = DemodulatorFilter(static_cast<uint64_t>(old)).nepBandwidthToTimeConstant(bandwidth_);
    bandwidth_ = DemodulatorFilter(static_cast<uint64_t>(order_)).timeConstantToNepBandwidth(tc);
    bandwidthParam_->setDouble(bandwidth_);
  }
  if (old == order_) return;
  if (order_ != 0) {
    settlingTc_ = DemodulatorFilter(static_cast<uint64_t>(order_)).settlingTimeFactor(settlingInaccuracy_);
    settlingTcParam_->setDouble(settlingTc_);
  }
  resetStateUnlessFinished();
}

void GeneralSweeper::onChangeBandwidth() {
  const int64_t oldControl = bandwidthControl_;
  const double oldBandwidth = bandwidth_;
  bandwidthControl_ = bandwidthControlParam_->getInt();
  bandwidth_ = bandwidthParam_->getDouble();
  const bool bandwidthChanged = valuesDiffer(oldBandwidth, bandwidth_);
  if (atMostZero(start_, stop_)) {
    if (gridNodeIsOscFrequency_) checkAutoBandwidth();
    checkBandwidth();
    if (xMapping_ == 1) switchToLinearMapping();
  } else {
    if (oldControl == 2 && bandwidthControl_ != 2 && bandwidth_ <= 0) {
      bandwidth_ = 10;
      bandwidthParam_->setDouble(10);
    }
    if (bandwidth_ <= 0 && bandwidthControl_ != 2) {
      QV_LOG(warning) << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
                      << "Set the bandwidth to a positive value to avoid this message.";
      bandwidthControl_ = 2;
      bandwidthControlParam_->setInt(2);
    }
  }
  if (oldControl != bandwidthControl_ || (bandwidthControl_ == 1 && bandwidthChanged)) resetStateUnlessFinished();
}

// --- Checks -----------------------------------------------------------------------------------------------

void GeneralSweeper::checkStartStop(bool startChanged) {
  if (!(start_ >= stop_)) return;
  if (startChanged) {
    stop_ = start_ + 0.01;
    if (gridNodeIsOscFrequency_ && stop_ > maxFrequency_) {
      stop_ = maxFrequency_;
      start_ = maxFrequency_ - 0.01;
      startParam_->setDouble(start_);
    }
    stopParam_->setDouble(stop_);
    QV_LOG(warning) << "Sweep start value greater than or equal to stop value. " << "Will adjust stop value.";
  } else {
    start_ = stop_ - 0.01;
    if (gridNodeIsOscFrequency_ && minFrequency_ > start_) {
      start_ = minFrequency_;
      stop_ = minFrequency_ + 0.01;
      stopParam_->setDouble(stop_);
    }
    startParam_->setDouble(start_);
    QV_LOG(warning) << "Sweep stop value less than or equal to start value. " << "Will adjust start value.";
  }
}

void GeneralSweeper::checkAutoBandwidth() {
  if (bandwidthControl_ != 2) return;
  QV_LOG(warning) << "For negative or zero frequencies auto bandwidth mode is not supported. "
                  << "Will switch to fixed bandwidth mode.";
  bandwidthControl_ = 1;
  bandwidthControlParam_->setInt(1);
}

void GeneralSweeper::checkBandwidth() {
  if (!(bandwidth_ <= 0)) return;
  QV_LOG(warning) << "When using negative frequencies a bandwidth setting smaller or equal to zero is not "
                  << "supported. Will force a minimal bandwidth of 10Hz. "
                  << "Set the bandwidth to a positive value to avoid this message.";
  bandwidth_ = 10;
  bandwidthParam_->setDouble(10);
}

// --- Hooks ------------------------------------------------------------------------------------------------

void GeneralSweeper::onStart() {
  setPriority(2);
  save_.attachToModule(*this);
}

void GeneralSweeper::onSave(const std::string& fileName) {
  save_.request(fileName, [this] { return deviceTypes_.empty() ? DeviceType() : deviceTypes_.front(); });
}

void GeneralSweeper::onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

// --- Read and progress ------------------------------------------------------------------------------------

void GeneralSweeper::readSpecifics(CoreNodeTree& tree) {
  // Without a running thread (the server went away, a step failed) nobody else touches the results:
  // the points finished before stay readable.
  const auto takeResults = [this](CoreNodeTree& target) {
    std::lock_guard lock(resultMutex_);
    if (clearHistory_) {
      results_.trimHistory(0);
      clearHistory_ = false;
    }
    results_.moveTo(target, false);
  };
  // Once finished too, a running thread hands the results over, so that saving on read sees every
  // read; it serves a request within one idle step.
  if (!isRunning()) {
    takeResults(tree);
    return;
  }
  std::unique_lock lock(exitMutex_);
  if (isStopped()) {
    takeResults(tree);
    return;
  }
  if (readDone_) {
    // Delivered for a read that timed out: those points left the results already, so they are
    // this read's, instead of being overwritten by the next hand-over.
    readDone_ = false;
    tree.swap(readBuffer_);
    return;
  }
  tree.swap(readBuffer_);
  readRequested_ = true;
  bool timedOut = false;
  // A thread that ends on an exception wakes nobody: the wait looks at it now and then.
  const auto began = std::chrono::steady_clock::now();
  while (!readDone_ && !isStopped()) {
    exitCondition_.wait_for(lock, std::chrono::milliseconds(100));
    if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(8)) {
      timedOut = true;
      break;
    }
  }
  if (isStopped()) {
    QV_LOG(warning) << "Thread exited during transfer lock of sweeper.";
    if (!readDone_) {
      readRequested_ = false;
      tree.swap(readBuffer_);
      takeResults(tree);
      return;
    }
  } else if (timedOut && !readDone_) {
    QV_THROW(QVAPIException("Timeout during read."));
  }
  readDone_ = false;
  tree.swap(readBuffer_);
}

double GeneralSweeper::doProgress() {
  const uint64_t total = gridPointCount_;
  return total == 0 ? 0.0 : static_cast<double>(stepIndex_.load()) / static_cast<double>(total);
}

bool GeneralSweeper::doHasNewResults(uint64_t& lastSeen) {
  {
    std::lock_guard lock(estimateMutex_);
    if (!awgControl_ && !finished_ && progressQueries_ >= 11) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - lastEstimateTime_).count();
      if (remainingTime_ > elapsed) {
        remainingTimeParam_->setDouble(remainingTime_ * timeScale_ - elapsed);
        ++resultsStamp_;
      }
      progressQueries_ = 0;
    }
    ++progressQueries_;
  }
  return hasNewResults(lastSeen, resultsStamp_);
}

// --- Devices and subscriptions ----------------------------------------------------------------------------

SweepDevice* GeneralSweeper::findDevice(const std::string& serial) {
  for (SweepDevice& device : devices_) {
    if (boost::algorithm::iequals(device.serial, serial)) return &device;
  }
  return nullptr;
}

void GeneralSweeper::onDeviceListChange() {
  QV_LOG(debug) << "Device list change: " << device_;
  const std::vector<std::string> serials = splitDevices(device_);
  const DeviceFamilySet oldFamilies = deviceFamilies(deviceTypes_);
  std::vector<DeviceType> types = fetchDeviceTypes(serials, session());
  const DeviceFamilySet newFamilies = deviceFamilies(types);
  for (const DeviceFamily family : newFamilies) {
    if (!isGeneralSweeperFamily(family)) throwUnsupportedFamiliesChange(oldFamilies, newFamilies);
  }
  deviceTypes_ = std::move(types);
  for (const std::string& serial : serials) {
    if (findDevice(serial) == nullptr) {
      SweepDevice device;
      device.serial = serial;
      devices_.push_back(std::move(device));
    }
  }
  negativeFrequencyAllowed_ = true;
  bool aggregated = false;
  for (SweepDevice& device : devices_) {
    device.timeBase = session().getTimeBase(NodePath("/" + device.serial + "/"));
    device.frequencyResolution = (2.0 / device.timeBase) * std::ldexp(1.0, -48);
    device.family = static_cast<int32_t>(fetchDeviceType(device.serial).family());
    if (device.family == static_cast<int32_t>(DeviceFamily::Evrano)) {
      device.frequencyResolution =
          2.0 * session().getDouble(NodePath("/" + device.serial + "/raw/system/sampleclk")) * std::ldexp(1.0, -48);
    } else if (device.family == static_cast<int32_t>(DeviceFamily::Brixo)) {
      device.echoAfterSet = true;
    }
    const std::string properties = "/" + device.serial + "/system/properties/";
    try {
      const double minFreq = session().getDouble(NodePath(properties + "minfreq"));
      minFrequency_ = aggregated ? std::max(minFrequency_, minFreq) : minFreq;
      const double maxFreq = session().getDouble(NodePath(properties + "maxfreq"));
      maxFrequency_ = aggregated ? std::min(maxFrequency_, maxFreq) : maxFreq;
      const bool negative = session().getInt(NodePath(properties + "negativeFreq")) != 0;
      negativeFrequencyAllowed_ = aggregated ? negativeFrequencyAllowed_ && negative : negative;
      const double minTc = session().getDouble(NodePath(properties + "mintimeconstant"));
      minTimeConstant_ = aggregated ? std::max(minTimeConstant_, minTc) : minTc;
      aggregated = true;
    } catch (const QVException& e) {
      QV_LOG(warning) << e.what()
                      << " This warning is most likely triggered due an outdated Tessora Data Server version.";
    }
    QV_LOG(debug) << "Frequency resolution (" << device.serial << "): " << device.frequencyResolution << "Hz";
  }
  if (maxFrequency_ < stop_) {
    stop_ = maxFrequency_;
    stopParam_->setDouble(stop_);
  }
  QV_LOG(debug) << "Max frequency: " << maxFrequency_ << "Hz, min timeconstant: " << minTimeConstant_ << "s";
}

namespace {

std::optional<uint64_t> channelIndex(SampleStream stream, const std::string& path) {
  const auto channel = sampleChannelOf(stream, path);
  if (!channel) return std::nullopt;
  return channel->index();
}

}  // namespace

SubscriptionAcceptance GeneralSweeper::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  if (byModule) return {};
  const std::string& path = signal.path;
  const std::string device = extractDeviceFromPath(path);
  SweepDevice* record = findDevice(device);
  if (record == nullptr) {
    QV_LOG(warning) << "Tried to subscribe a node '" << path << "' of device '" << device
                    << "' which is not found in the active device list. Will add it";
    std::vector<std::string> serials = device_.empty() ? std::vector<std::string>{} : splitDevices(device_);
    serials.push_back(device);
    std::string joined;
    for (const std::string& serial : serials) joined += (joined.empty() ? "" : ",") + serial;
    device_ = joined;
    deviceParam_->setString(joined);
    std::vector<DeviceType> previousTypes = deviceTypes_;
    try {
      onDeviceListChange();
    } catch (...) {
      // The subscription fails and leaves the devices as they were.
      deviceTypes_ = std::move(previousTypes);
      devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                    [&](const SweepDevice& d) { return boost::algorithm::iequals(d.serial, device); }),
                     devices_.end());
      device_ = appliedDevice_;
      deviceParam_->set(appliedDevice_, true);
      throw;
    }
    appliedDevice_ = device_;
    record = findDevice(device);
    if (record == nullptr) return {};
  }
  const std::string serial = record->serial;
  // Each channel is below the device's count of its kind: the framework refused any other before
  // this hook.
  if (const auto b = channelIndex(SampleStream::kBoxcar, path)) {
    if (record->boxcars.size() <= *b) record->boxcars.resize(*b + 1);
    record->boxcars[*b].subscribed = true;
  } else if (const auto imp = channelIndex(SampleStream::kImpedance, path)) {
    if (record->impedances.size() <= *imp) record->impedances.resize(*imp + 1);
    record->impedances[*imp].subscribed = true;
  } else if (const auto d = channelIndex(SampleStream::kDemod, path)) {
    if (record->demods.size() <= *d) record->demods.resize(*d + 1);
    record->demods[*d].subscribed = true;
    subscribeDeviceNodes("/" + serial + "/demods/" + std::to_string(*d) + "/order", true);
  }
  return {};
}

void GeneralSweeper::onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&, bool byModule) {
  const std::string text = signal.toString();
  if (text == "*" || text == "/*") {
    for (SweepDevice& device : devices_) {
      device.active = false;
      for (DemodInfo& d : device.demods) d.subscribed = false;
      for (ImpedanceInfo& i : device.impedances) i.subscribed = false;
      for (BoxcarInfo& b : device.boxcars) b.subscribed = false;
      device.gridNodePath.clear();
    }
    return;
  }
  if (byModule) return;
  const std::string& path = signal.path;
  const std::string device = extractDeviceFromPath(path);
  SweepDevice* record = findDevice(device);
  if (record == nullptr) {
    if (!device.empty()) {
      QV_LOG(error) << "Tried to unsubscribe a node '" << path << "' of device '" << device
                    << "' which is not found in the active device list.";
    } else {
      QV_LOG(error) << "Tried to unsubscribe a node '" << path << "', but was not able to extract the device serial.";
    }
    return;
  }
  const std::string serial = record->serial;
  if (const auto b = channelIndex(SampleStream::kBoxcar, path)) {
    if (*b < record->boxcars.size()) record->boxcars[*b].subscribed = false;
  } else if (const auto imp = channelIndex(SampleStream::kImpedance, path)) {
    if (*imp < record->impedances.size()) record->impedances[*imp].subscribed = false;
  } else if (const auto d = channelIndex(SampleStream::kDemod, path)) {
    if (*d < record->demods.size()) record->demods[*d].subscribed = false;
    unsubscribeDeviceNodes("/" + serial + "/demods/" + std::to_string(*d) + "/order", true);
  }
  unsubscribeDeviceNodes("/" + serial + "/" + gridNode_, true);
}

GeneralSweeper::PointTables GeneralSweeper::pointTables() {
  std::lock_guard lock(resultMutex_);
  return PointTables{gridValues_,         pointBandwidths_, pointTimeConstants_, pointSettlingTimes_,
                     pointAveragingBase_, pointSincFilter_, pointOnePeriod_,     pointOrder_,
                     sweepTimeEstimate_,  pointOverhead_,   effectiveOrder_,     fastSweep_};
}

}  // namespace quvane::detail
