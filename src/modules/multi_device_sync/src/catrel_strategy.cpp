#include <algorithm>
#include <string>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/session/client_session.hpp"
#include "sync_strategies.hpp"

namespace quvane {

using Protocol = MultiDeviceSyncModule::TriggerLineProtocol;
using Catrel = MultiDeviceSyncModule::MultiDeviceSyncStrategyCATREL;

namespace {
constexpr uint64_t kTimestampHeadroom = 137438953472ULL;  // 2^37 ticks
constexpr int64_t kReadyBit = 4;
constexpr int64_t kErrorBit = 8;
}  // namespace

void Protocol::setStartCode(int64_t code) {
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    module_->session().syncSetInt(module_->deviceNode(i, "/$device$/raw/mds/start"), code);
  }
}

bool Protocol::isLockedToExternalClock(std::size_t index) {
  ClientSession& s = module_->session();
  if (index < module_->families_.size() && module_->families_[index] == DeviceFamily::Evrano) {
    const int64_t status = s.getInt(module_->deviceNode(index, "/$device$/system/clocks/referenceclock/status"));
    const int64_t source = s.getInt(module_->deviceNode(index, "/$device$/system/clocks/referenceclock/source"));
    return status == 0 && source == 1;
  }
  return s.getInt(module_->deviceNode(index, "/$device$/system/extclk")) == 1;
}

bool Protocol::allReady() {
  bool ready = true;
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    const int64_t value = module_->session().getInt(module_->deviceNode(i, "/$device$/raw/mds/ready"));
    const int64_t low = value & 0xFF;
    if ((low & kReadyBit) == 0) {
      QV_LOG(debug) << module_->deviceText(i) << " does not have the state " << kReadyBit << " - has " << low << " ("
                    << value << ")";
      ready = false;
    }
    if ((value & kErrorBit) != 0) {
      QV_LOG(debug) << "Error received from " << module_->deviceText(i);
      ready = false;
      module_->syncState_ = kError;
    }
  }
  return ready;
}

void Protocol::enterWait(int32_t& phase, int32_t next, int32_t limitMs, std::string text) {
  timeoutText_ = std::move(text);
  waitLimitMs_ = limitMs;
  waitNextPhase_ = next;
  phase = waitPhase_;
  module_->stepCounter_ = 0;
}

void Protocol::waitReady(int32_t& phase) {
  if (allReady()) {
    phase = waitNextPhase_;
    return;
  }
  if (module_->stepCounter_ > static_cast<uint64_t>(waitLimitMs_ / 100)) {
    module_->publish(timeoutText_);
    phase = errorPhase_;
  }
  ++module_->stepCounter_;
}

void Protocol::calibrateTriggerLines(int32_t& phase, int32_t next) {
  module_->publish("Trigger line delay calibration...");
  setStartCode(2);
  enterWait(phase, next, 5000, "Timeout during trigger cable delay calibration. Please check the trigger cables.");
}

void Protocol::measureTriggerLines(int32_t& phase, int32_t next) {
  module_->publish("Measuring trigger line delay...");
  setStartCode(3);
  enterWait(phase, next, 5000, "Timeout during delay measurement.");
}

void Protocol::prepareTimestamps(int32_t& phase, int32_t next) {
  module_->publish("Preparing to synchronize timestamps...");
  prepareTimestampSync();
  enterWait(phase, next, 5000, "Timeout during prepare timestamp sync.");
}

void Protocol::armTrigger(int32_t& phase, int32_t next) {
  module_->publish("Arming trigger...");
  armTimestampSync();
  enterWait(phase, next, 5000, "Timeout during arming of timestamp synchronization.");
}

void Protocol::beginMonitoring(int32_t& phase, int32_t next) {
  module_->publish("Starting monitoring...");
  startMonitoring();
  enterWait(phase, next, 5000, "Timeout during finalization.");
}

bool Protocol::keepsExternalClock(const std::string& pattern) {
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    if (module_->session().getInt(module_->deviceNode(i, pattern)) != 1) {
      module_->publish("Lost external clock with " + module_->deviceText(i) + ".");
      return false;
    }
  }
  return true;
}

uint32_t Protocol::finish() {
  module_->publish("Synchronization done. Monitoring...");
  module_->monitorCounter_ = 1000;
  return kMonitoring;
}

void Protocol::prepareTimestampSync() {
  MultiDeviceSyncModule& m = *module_;
  const std::size_t n = m.deviceCount();
  int32_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t d = n - 1 - i;
    if (i < m.families_.size() && m.families_[i] == DeviceFamily::Catrel) {
      acc = wrapped(int64_t{acc} + m.deviceRecords_[(d + 1) % n].delay);
      if (d > 0) {
        QV_LOG(status) << "Setting delay for device " << d << " to " << acc;
        m.session().setInt(m.deviceNode(d, "/$device$/raw/mds/trigdelay"), acc);
      } else {
        m.session().setInt(m.deviceNode(0, "/$device$/raw/mds/trigdelay"), 0);
      }
    }
    m.session().syncSetInt(m.deviceNode(d, "/$device$/raw/mds/start"), 10);
  }
}

void Protocol::armTimestampSync() {
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    module_->session().syncSetInt(module_->deviceNode(i, "/$device$/raw/mds/start"), i == 0 ? 11 : 12);
  }
}

uint64_t Protocol::timestampBase() {
  uint64_t maximum = 0;
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    const auto time = static_cast<uint64_t>(module_->session().getInt(module_->deviceNode(i, "/$device$/status/time")));
    QV_LOG(debug) << "Timestamp device " << module_->deviceText(i) << ":" << time;
    maximum = std::max(maximum, time);
  }
  return maximum + kTimestampHeadroom;
}

void Protocol::publishUnlocked() {
  module_->publish("Timeout during external lock wait. The following device(s) did not lock in time:");
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    if (!isLockedToExternalClock(i)) module_->appendMessage("\nDevice " + module_->deviceText(i));
  }
}

void Protocol::measureDelays() {
  for (std::size_t i = 0; i < module_->deviceCount(); ++i) {
    const auto delay =
        static_cast<int32_t>(module_->session().getInt(module_->deviceNode(i, "/$device$/raw/mds/measure")));
    module_->deviceRecords_[i].delay = delay;
    const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(i);
    module_->publish(text);
    QV_LOG(status) << text;
  }
}

uint32_t Catrel::runStep() {
  MultiDeviceSyncModule& m = *module_;
  ClientSession& s = m.session();
  const std::size_t n = m.deviceCount();
  switch (phase_) {
    case 0:
      m.publish("Wait until all devices are locked to external clock...");
      for (std::size_t i = 0; i < n; ++i) s.syncSetInt(m.deviceNode(i, "/$device$/system/extclk"), 1);
      m.stepCounter_ = 0;
      phase_ = 1;
      break;
    case 1: {
      if (m.stepCounter_ > 50) {
        publishUnlocked();
        phase_ = 13;
        break;
      }
      ++m.stepCounter_;
      bool locked = true;
      for (std::size_t i = 0; i < n && locked; ++i) locked = isLockedToExternalClock(i);
      if (locked) phase_ = 3;
      break;
    }
    case 3:
      calibrateTriggerLines(phase_, 4);
      break;
    case 4:
      measureTriggerLines(phase_, 5);
      break;
    case 5: {
      measureDelays();
      int32_t sum = 0;
      for (std::size_t i = 1; i < n; ++i) {
        sum = wrapped(int64_t{sum} + m.deviceRecords_[i].delay);
        s.syncSetInt(m.deviceNode(i, "/$device$/raw/mds/trigdelay"), sum);
      }
      phase_ = 6;
      break;
    }
    case 6:
      m.publish("Synchronizing slower clocks...");
      for (std::size_t i = 0; i < n; ++i) s.syncSetInt(m.deviceNode(i, "/$device$/raw/mds/start"), i == 0 ? 5 : 6);
      enterWait(phase_, 7, 12000, "Timeout during phase synchronization.");
      break;
    case 7:
      prepareTimestamps(phase_, 8);
      break;
    case 8:
      armTrigger(phase_, 9);
      break;
    case 9:
      m.publish("Synchronizing timestamps...");
      synchroniseTimestamps();
      enterWait(phase_, 11, 5000, "Timeout during timestamp synchronization.");
      break;
    case 10:
      waitReady(phase_);
      break;
    case 11:
      beginMonitoring(phase_, 12);
      break;
    case 12:
      return finish();
    case 13:
      return kError;
    default:
      break;
  }
  return kSyncing;
}

void Catrel::synchroniseTimestamps() {
  MultiDeviceSyncModule& m = *module_;
  const std::size_t n = m.deviceCount();
  const uint64_t base = timestampBase();
  for (std::size_t k = 0; k < n; ++k) {
    const uint64_t p = k > 0 ? k - 1 : n - 1;
    const auto value = static_cast<int64_t>(base + 8 * p);
    const NodePath path = m.deviceNode(k, "/$device$/raw/mds/timestamp");
    m.session().syncSetInt(path, value);
    QV_LOG(debug) << m.devicePlaceholders_[k].expand("/$device$/raw/mds/timestamp") << " = " << value;
    if (k > 0) m.session().syncSetInt(m.deviceNode(k, "/$device$/raw/mds/start"), 8);
  }
  m.session().syncSetInt(m.deviceNode(0, "/$device$/raw/mds/start"), 7);
}

bool Catrel::monitor() {
  MultiDeviceSyncModule& m = *module_;
  return m.checkTimestamps(0.5) && keepsExternalClock("/$device$/system/extclk");
}

void Catrel::prepare() {
  MultiDeviceSyncModule& m = *module_;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().syncSetInt(m.deviceNode(i, "/$device$/raw/mds/ready"), 0);
    m.session().syncSetInt(m.deviceNode(i, "/$device$/raw/mds/start"), 0);
  }
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/index"), static_cast<int64_t>(i));
  }
}

void Catrel::syncOscillators() { module_->publish("Osc sync not supported on CATREL."); }

}  // namespace quvane
