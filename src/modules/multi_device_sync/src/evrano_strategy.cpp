#include <algorithm>
#include <string>
#include <vector>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/session/client_session.hpp"
#include "sync_strategies.hpp"

namespace quvane {

using Evrano = MultiDeviceSyncModule::MultiDeviceSyncStrategyEVRANO;

namespace {
constexpr int32_t kErrorPhase = 14;
constexpr int kReferencePasses = 101;
constexpr uint64_t kLockSteps = 200;
constexpr int32_t kHopDelay = 3333;
const char* const kManyActive = "Error: Check if devices are correctly connected! (activity found at more than 1 device)";
}  // namespace

uint32_t Evrano::runStep() {
  MultiDeviceSyncModule& m = *module_;
  switch (phase_) {
    case 0:
      m.publish("Wait until all devices are locked to external clock...");
      prepareReferenceClock();
      break;
    case 1:
      waitForLock();
      break;
    case 2:
      discoverRing();
      break;
    case 4:
      calibrateTriggerLines(phase_, 5);
      break;
    case 5:
      measureTriggerLines(phase_, 6);
      break;
    case 6:
      setTriggerDelays();
      phase_ = 7;
      break;
    case 7:
      phase_ = 8;
      break;
    case 8:
      prepareTimestamps(phase_, 9);
      break;
    case 9:
      armTrigger(phase_, 10);
      break;
    case 10:
      m.publish("Synchronizing timestamps...");
      programTimestamps();
      phase_ = 12;
      break;
    case 11:
      waitReady(phase_);
      break;
    case 12:
      beginMonitoring(phase_, 13);
      break;
    case 13:
      return finish();
    case kErrorPhase:
      return kError;
    default:
      break;
  }
  return kSyncing;
}

void Evrano::prepareReferenceClock() {
  MultiDeviceSyncModule& m = *module_;
  ClientSession& s = m.session();
  for (int pass = 0;; ++pass) {
    bool ready = true;
    for (std::size_t i = 0; i < m.deviceCount(); ++i) {
      if (s.getInt(m.deviceNode(i, "/$device$/system/clocks/referenceclock/status")) != 0) {
        QV_LOG(debug) << "Waiting for reference clock to finish.";
        ready = false;
        break;
      }
    }
    pauseMs(100);
    if (ready) break;
    if (pass >= kReferencePasses) {
      m.publish("Timeout while waiting for extclock to be ready.");
      phase_ = kErrorPhase;
      return;
    }
  }
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    s.syncSetInt(m.deviceNode(i, "/$device$/system/clocks/referenceclock/source"), 1);
  }
  m.stepCounter_ = 0;
  phase_ = 1;
}

void Evrano::waitForLock() {
  MultiDeviceSyncModule& m = *module_;
  if (m.stepCounter_ > kLockSteps) {
    publishUnlocked();
    phase_ = kErrorPhase;
    return;
  }
  ++m.stepCounter_;
  bool locked = true;
  for (std::size_t i = 0; i < m.deviceCount() && locked; ++i) locked = isLockedToExternalClock(i);
  if (!locked) return;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().syncSetInt(m.deviceNode(i, "/$device$/raw/system/mds/mode"), 1);
  }
  phase_ = 2;
}

void Evrano::clearTriggers(bool restartFirst) {
  MultiDeviceSyncModule& m = *module_;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    if (restartFirst) m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/start"), 17);
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/trigger"), 0);
  }
  for (std::size_t i = 0; i < m.deviceCount(); ++i) m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/trigger"), 0);
}

int Evrano::readActivity() {
  MultiDeviceSyncModule& m = *module_;
  int active = -1;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    if ((m.session().getInt(m.deviceNode(i, "/$device$/raw/mds/trigger")) & 1) == 0) continue;
    if (active >= 0) {
      m.publish(kManyActive);
      return -2;
    }
    active = static_cast<int>(i);
  }
  return active;
}

void Evrano::discoverRing() {
  MultiDeviceSyncModule& m = *module_;
  const std::size_t n = m.deviceCount();
  std::vector<std::size_t> chain{0};
  std::size_t last = 0;
  while (chain.size() < n) {
    clearTriggers(true);
    m.session().setInt(m.deviceNode(last, "/$device$/raw/mds/trigger"), 1);
    pauseMs(500);
    const int active = readActivity();
    if (active == -2) {
      phase_ = kErrorPhase;
      return;
    }
    if (active == -1) {
      m.publish("Error: Check if devices are correctly connected! (no activity found)");
      phase_ = kErrorPhase;
      return;
    }
    last = static_cast<std::size_t>(active);
    chain.push_back(last);
  }
  clearTriggers(false);
  m.session().syncSetInt(m.deviceNode(n - 1, "/$device$/raw/mds/trigger"), 1);
  pauseMs(500);
  const int active = readActivity();
  if (active == -2) {
    phase_ = kErrorPhase;
    return;
  }
  // A ring whose closing pulse reaches no device is as broken as one that reaches the wrong one.
  if (active != 0) {
    m.publish(active == -1 ? "Error: Check if devices are correctly connected! (no activity found)"
                           : "Error: Check if devices are correctly connected! (loop not closed)");
    phase_ = kErrorPhase;
    return;
  }
  for (std::size_t position = 0; position < chain.size(); ++position) {
    m.session().setInt(m.deviceNode(chain[position], "/$device$/raw/mds/index"), static_cast<int64_t>(position));
  }
  std::vector<Placeholders> ordered;
  for (const std::size_t index : chain) ordered.push_back(m.devicePlaceholders_[index]);
  m.devicePlaceholders_ = std::move(ordered);
  phase_ = 4;
  pauseMs(100);
}

void Evrano::setTriggerDelays() {
  MultiDeviceSyncModule& m = *module_;
  const std::size_t n = m.deviceCount();
  measureDelays();
  int32_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total = wrapped(int64_t{total} + m.deviceRecords_[i].delay);
  int32_t partial = 0;
  for (std::size_t f = 0; f < n; ++f) {
    int32_t value = 0;
    if (f > 0) {
      partial = wrapped(int64_t{partial} + m.deviceRecords_[f].delay);
      value = wrapped(static_cast<int64_t>(n - f) * kHopDelay + total - partial);
    }
    m.session().syncSetInt(m.deviceNode(f, "/$device$/raw/mds/trigdelay"), value);
    QV_LOG(status) << "Set delay of " << value << " for device " << f;
  }
}

void Evrano::programTimestamps() {
  MultiDeviceSyncModule& m = *module_;
  const auto base = static_cast<int64_t>(timestampBase());
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    const std::string path = m.devicePlaceholders_[i].expand("/$device$/RAW/SYSTEM/MDS/TIMESTAMP");
    m.session().syncSetInt(NodePath(path), base);
    QV_LOG(debug) << path << " = " << base;
  }
  pauseMs(500);
  m.session().syncSetInt(m.deviceNode(0, "/$device$/raw/mds/start"), 7);
  pauseMs(500);
}

bool Evrano::monitor() { return keepsExternalClock("/$device$/system/clocks/referenceclock/source"); }

void Evrano::stop() {
  MultiDeviceSyncModule& m = *module_;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().syncSetInt(m.deviceNode(i, "/$device$/raw/system/mds/mode"), 0);
  }
  setStartCode(0);
}

void Evrano::syncOscillators() {
  MultiDeviceSyncModule& m = *module_;
  ClientSession& s = m.session();
  const std::size_t n = m.deviceCount();
  m.publish("");
  for (std::size_t i = 0; i < n; ++i) {
    if (s.getInt(m.deviceNode(i, "/$device$/raw/mds/start")) != 9) {
      m.publish("Not all devices were ready for oscillator linking, stopped\n");
      return;
    }
  }
  for (std::size_t i = 0; i < n; ++i) s.syncSetInt(m.deviceNode(i, "/$device$/raw/mds/start"), i == 0 ? 13 : 14);
  pauseMs(500);
  s.syncSetInt(m.deviceNode(0, "/$device$/raw/mds/start"), 15);
  pauseMs(500);
  bool received = true;
  for (std::size_t i = 0; i < n; ++i) {
    if ((s.getInt(m.deviceNode(i, "/$device$/raw/mds/trigger")) & 2) == 0) received = false;
  }
  if (received) {
    m.publish("Osc phase sync done.\n");
  } else {
    m.publish("Not all devices received sync. pulse, review cabling and retry!\n");
    setStartCode(18);
  }
  setStartCode(9);
  m.appendMessage("Monitoring...");
}

}  // namespace quvane
