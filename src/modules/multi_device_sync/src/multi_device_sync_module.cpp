#include "quvane/module_multi_device_sync/multi_device_sync_module.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/session/client_session.hpp"
#include "sync_strategies.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSetting = ModuleParam::kSettable;
constexpr uint32_t kResult = ModuleParam::kReadOnly;
constexpr ModuleParamLimits<int64_t> kFlag{0, 1};
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()};
constexpr ModuleParamLimits<int64_t> kGroupRange{-1, std::numeric_limits<int64_t>::max()};

constexpr uint16_t kMonitorEvery = 21;
constexpr uint16_t kKeepAliveEvery = 11;
// A data server that never grants the group would otherwise hold the module thread for good, deaf
// to stops and parameter changes.
constexpr auto kLockGrantLimit = std::chrono::seconds(10);

std::atomic<double> pauseScale{1.0};

std::string statusName(int64_t status) {
  switch (status) {
    case 0: return "STATUS_NEW";
    case 1: return "STATUS_SYNC";
    case 2: return "STATUS_ALIVE";
    case -1: return "STATUS_ERROR";
    default: return "unknown status";
  }
}

}  // namespace

void setMultiDeviceSyncPauseScaleForTests(double scale) { pauseScale = scale; }

void pauseMs(int64_t ms) { sleepMs(std::llround(static_cast<double>(ms) * pauseScale)); }

std::vector<std::string> nonEmptyParts(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t found = text.find(separator, begin);
    const std::size_t end = found == std::string::npos ? text.size() : found;
    if (end > begin) parts.push_back(text.substr(begin, end - begin));
    if (found == std::string::npos) break;
    begin = found + 1;
  }
  return parts;
}

MultiDeviceSyncModule::MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& saveDirectory, std::string saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(saveText)) {
  const ModuleParamFactory factory = paramFactory();
  factory.makeInt(groupParam_, "group", -1, kSetting, kGroupRange,
                  ModuleParamFactory::bind(this, &MultiDeviceSyncModule::onGroupChanged));
  factory.makeStringRef(devicesParam_, "devices", &devicesText_, "", kSetting,
                        ModuleParamFactory::bind(this, &MultiDeviceSyncModule::onDevicesChanged));
  factory.makeIntRef(startParam_, "start", &startFlag_, kSetting | ModuleParam::kRequest, kFlag);
  factory.makeInt(statusParam_, "status", 0, kResult, kAnyInt);
  factory.makeString(messageParam_, "message", "", kResult);
  factory.makeInt(recoverParam_, "recover", 0, kSetting, kFlag);
  factory.makeIntRef(phaseSyncParam_, "phasesync", &phaseSyncFlag_, kSetting | ModuleParam::kRequest, kFlag);
}

// Writes nothing: a group still held is released by the server when the keep-alive stops.
MultiDeviceSyncModule::~MultiDeviceSyncModule() = default;

void MultiDeviceSyncModule::onStart() { setPriority(1); }

void MultiDeviceSyncModule::publish(const std::string& text) {
  QV_LOG(debug) << text;
  messageParam_->setString(text);
}

void MultiDeviceSyncModule::appendMessage(const std::string& text) {
  QV_LOG(debug) << text;
  messageParam_->setString(messageParam_->getString() + text);
}

NodePath MultiDeviceSyncModule::groupNode(const char* leaf) const {
  return NodePath(groupPlaceholders_.expand(std::string("/QV/MDS/GROUPS/$group$/") + leaf));
}

NodePath MultiDeviceSyncModule::deviceNode(std::size_t index, const std::string& pattern) const {
  return NodePath(devicePlaceholders_[index].expand(pattern));
}

std::string MultiDeviceSyncModule::deviceText(std::size_t index) const {
  return devicePlaceholders_[index].expand("$device$");
}

void MultiDeviceSyncModule::run() {
  try {
    runStep();
  } catch (const QVException& e) {
    endSyncOnError(e);
    throw;
  }
}

void MultiDeviceSyncModule::endSyncOnError(const QVException& e) {
  // The thread ends with the error: neither a synchronisation nor a request may read as going on.
  const int64_t status = statusParam_->getInt();
  if (!startFlag_ && !phaseSyncFlag_ && status != 1 && status != 2) return;
  publish(std::string("Error: ") + e.what());
  statusParam_->setValueOnly(-1);
  startParam_->setInt(0);
  phaseSyncParam_->setInt(0);
  syncState_ = kIdle;
}

void MultiDeviceSyncModule::runStep() {
  processPendingRequests();
  if (finished_) {
    sleepMs(10);
    return;
  }
  // Every node of the work lies under the group's: without one the module waits for it.
  if (groupParam_->getInt() < 0) {
    if (startFlag_ || phaseSyncFlag_) {
      publish("Error: no device group is set: set multiDeviceSyncModule/group first.");
      if (startFlag_) startParam_->setInt(0);
      if (phaseSyncFlag_) phaseSyncParam_->setInt(0);
    }
    sleepMs(10);
    return;
  }
  const uint32_t old = syncState_;
  switch (syncState_) {
    case kIdle:
      idleStep();
      break;
    case kSyncing: {
      const uint32_t next = strategy_->runStep();
      // An error bit seen during the step holds over whatever the step returned.
      if (syncState_ != kError) syncState_ = next;
      break;
    }
    case kError:
      setStatus(-1);
      if (strategy_) strategy_->stop();
      startParam_->setInt(0);
      syncState_ = kIdle;
      releaseGroup();
      break;
    case kMonitoring:
      if (++monitorCounter_ >= kMonitorEvery) {
        monitorCounter_ = 0;
        if (strategy_->monitor()) {
          setStatus(2);
        } else {
          syncState_ = kError;
        }
      }
      break;
    default:
      break;
  }
  if (old != kIdle && old != kError && !startFlag_) {
    QV_LOG(debug) << "";
    messageParam_->setString("");
    setStatus(0);
    if (strategy_) strategy_->stop();
    releaseGroup();
    syncState_ = kIdle;
  } else if (syncState_ == kSyncing || syncState_ == kMonitoring) {
    if (++keepAliveCounter_ >= kKeepAliveEvery) {
      session().setInt(groupNode("KEEPALIVE"), 1);
      keepAliveCounter_ = 0;
    }
  }
  if (phaseSyncFlag_) {
    if (strategy_) strategy_->syncOscillators();
    phaseSyncParam_->setInt(0);
  }
  pauseMs(100);
}

void MultiDeviceSyncModule::releaseGroup() { session().setInt(groupNode("LOCKED"), 0); }

bool MultiDeviceSyncModule::takeGroup() {
  session().setInt(groupNode("KEEPALIVE"), 1);
  const auto deadline = std::chrono::steady_clock::now() + kLockGrantLimit;
  while (session().getInt(groupNode("LOCKED")) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      publish("Error: The data server did not grant the group lock in time.");
      startParam_->setInt(0);
      return false;
    }
    sleepMs(10);
  }
  return true;
}

void MultiDeviceSyncModule::idleStep() {
  ClientSession& s = session();
  if (s.getInt(groupNode("LOCKED")) != 0) {
    publish("Devices are synchronized by another session.");
    statusParam_->setInt(s.getInt(groupNode("STATUS")));
    mirrorGroupDevices(s.getString(groupNode("DEVICES")));
    pauseMs(2000);
    return;
  }
  const int64_t groupStatus = s.getInt(groupNode("STATUS"));
  const bool interrupted = groupStatus == 1 || groupStatus == 2;
  if (recoverParam_->getInt() != 0 && interrupted) {
    if (!takeGroup()) return;
    QV_LOG(debug) << "Regaining group control.";
    if (!mirrorGroupDevices(s.getString(groupNode("DEVICES")))) {
      syncState_ = kError;
      return;
    }
    if (groupStatus == 1) {
      publish("Error during synchronization.");
      syncState_ = kError;
      return;
    }
    if (!selectStrategy()) {
      syncState_ = kError;
      return;
    }
    startParam_->setInt(1);
    setStatus(2);
    publish("Multi-Device Sync done. Monitoring...");
    syncState_ = kMonitoring;
    monitorCounter_ = 1000;
    return;
  }
  if (groupStatus == 0 && !startFlag_ && !messageParam_->getString().empty()) messageParam_->setString("");
  if (!startFlag_) return;
  if (interrupted && recoverParam_->getInt() == 0) setStatus(0);
  if (!selectStrategy()) {
    syncState_ = kError;
    return;
  }
  publish("Starting Multi-Device Sync.");
  if (groupStatus != -1 && groupStatus != 0) return;
  if (!takeGroup()) return;
  setStatus(1);
  s.setString(groupNode("DEVICES"), devicesText_);
  syncState_ = kSyncing;
  strategy_->prepare();
}

void MultiDeviceSyncModule::setStatus(int64_t status) {
  if (statusParam_->getInt() == status) {
    const int64_t groupStatus = session().getInt(groupNode("STATUS"));
    if (groupStatus == status && !(status == -1 && startFlag_)) return;
  }
  QV_LOG(debug) << "New Status " << statusName(status);
  statusParam_->setValueOnly(status);
  session().setInt(groupNode("STATUS"), status);
}

bool MultiDeviceSyncModule::selectStrategy() {
  strategy_.reset();
  if (deviceCount() < 2) {
    publish("Error: Too few devices detected!");
    return false;
  }
  families_.clear();
  bool compatible = true;
  try {
    DeviceFamily seen = DeviceFamily::None;
    for (std::size_t i = 0; i < deviceCount(); ++i) {
      const DeviceFamily f = fetchDeviceType(deviceText(i)).family();
      families_.push_back(f);
      if (seen != DeviceFamily::None && f != seen) {
        compatible = false;
        break;
      }
      if (f != DeviceFamily::None) seen = f;
    }
  } catch (const std::exception&) {
    publish("Error: Could not connect all devices.");
    return false;
  }
  if (!compatible) {
    publish("Error: Devices are of incompatible types!");
    return false;
  }
  family_ = families_.back();
  timebase_ = session().getDouble(deviceNode(0, "/$device$/system/properties/timebase"));
  switch (family_) {
    case DeviceFamily::Brixo: strategy_ = std::make_shared<MultiDeviceSyncStrategyBRIXO>(*this); break;
    case DeviceFamily::Catrel: strategy_ = std::make_shared<MultiDeviceSyncStrategyCATREL>(*this); break;
    case DeviceFamily::Dornik: strategy_ = std::make_shared<MultiDeviceSyncStrategyDORNIK>(*this); break;
    case DeviceFamily::Evrano: strategy_ = std::make_shared<MultiDeviceSyncStrategyEVRANO>(*this); break;
    default:
      publish("Error: Unkown device family " + toString(family_));
      return false;
  }
  return true;
}

bool MultiDeviceSyncModule::mirrorGroupDevices(const std::string& devices) {
  try {
    devicesParam_->setString(devices);
    return true;
  } catch (const QVException& e) {
    publish(std::string("Error: ") + e.what());
    return false;
  }
}

void MultiDeviceSyncModule::onDevicesChanged() {
  // The names become the first element of node paths: only a device serial may, never text that
  // reads as a path of its own.
  for (const std::string& token : nonEmptyParts(devicesText_, ',')) {
    if (isDeviceId(token)) continue;
    const std::string refused = devicesText_;
    devicesParam_->set(acceptedDevicesText_, true);
    QV_THROW(QVAPIException("The device '" + token + "' in the device list '" + refused +
                            "' is not a device serial (such as dev1234)."));
  }
  acceptedDevicesText_ = devicesText_;
  devicePlaceholders_.clear();
  deviceRecords_.clear();
  deviceTokens_ = nonEmptyParts(devicesText_, ',');
  for (const std::string& token : deviceTokens_) {
    devicePlaceholders_.emplace_back("device", token);
    deviceRecords_.push_back({});
  }
}

void MultiDeviceSyncModule::onGroupChanged() {
  groupPlaceholders_ = Placeholders("group", std::to_string(groupParam_->getInt()));
}

}  // namespace quvane
