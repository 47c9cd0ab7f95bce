#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/session/client_session.hpp"
#include "sync_strategies.hpp"

namespace quvane {
namespace {

/// "major.minor...": old below 1.4, and when the text cannot be read.
bool isOldBoard(const std::string& revision) {
  const std::vector<std::string> parts = nonEmptyParts(revision, '.');
  if (parts.size() < 2) return true;
  try {
    const int major = std::stoi(parts[0]);
    const int minor = std::stoi(parts[1]);
    return major <= 0 || (major == 1 && minor < 4);
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

bool MultiDeviceSyncModule::checkTimestamps(double tolerance) {
  try {
    for (std::size_t i = 0; i + 1 < deviceCount(); ++i) {
      const double a = static_cast<double>(session().getInt(deviceNode(i, "/$device$/status/time"))) * timebase_;
      const double b =
          static_cast<double>(session().getInt(deviceNode(i + 1, "/$device$/status/time"))) * timebase_;
      if (std::abs(a - b) > tolerance) {
        char spread[64];
        std::snprintf(spread, sizeof spread, "%.6f", std::abs(a - b));
        publish(std::string("Timestamp mismatch detected (") + spread + "). ");
        return false;
      }
    }
  } catch (const std::exception&) {
    publish("Unable to get timestamp from all devices.");
    return false;
  }
  return true;
}

uint32_t MultiDeviceSyncModule::MultiDeviceSyncStrategyBRIXO::runStep() {
  MultiDeviceSyncModule& m = *module_;
  ClientSession& s = m.session();
  s.setInt(m.deviceNode(0, "/$device$/system/extclk"), 0);
  s.setInt(m.deviceNode(0, "/$device$/system/syncenable"), 0);
  s.sync();
  double syncTime = 0.0;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    syncTime = std::max(syncTime, m.timebase_ * static_cast<double>(s.getInt(m.deviceNode(i, "/$device$/status/time"))));
  }
  syncTime += 1.0;
  for (std::size_t i = 1; i < m.deviceCount(); ++i) {
    s.setInt(m.deviceNode(i, "/$device$/system/extclk"), 1);
    s.setInt(m.deviceNode(i, "/$device$/system/syncenable"), 1);
    s.setDouble(m.deviceNode(i, "/$device$/system/synctime"), syncTime);
  }
  s.sync();
  s.setDouble(m.deviceNode(0, "/$device$/system/synctime"), syncTime);
  s.setInt(m.deviceNode(0, "/$device$/system/syncreset"), 1);
  s.sync();
  s.setInt(m.deviceNode(0, "/$device$/system/syncreset"), 0);
  s.sync();
  m.publish("Sync Done. Monitoring...");
  m.monitorCounter_ = 100;
  return kMonitoring;
}

bool MultiDeviceSyncModule::MultiDeviceSyncStrategyBRIXO::monitor() { return module_->checkTimestamps(0.1); }

void MultiDeviceSyncModule::MultiDeviceSyncStrategyBRIXO::syncOscillators() {
  module_->publish("Osc sync not supported on BRIXO.");
}

uint32_t MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK::runStep() {
  MultiDeviceSyncModule& m = *module_;
  ClientSession& s = m.session();
  const std::size_t n = m.deviceCount();
  switch (phase_) {
    case 0:
      for (std::size_t i = 0; i < n; ++i) {
        s.setInt(m.deviceNode(i, "/$device$/raw/mds/enable"), 0);
        s.setInt(m.deviceNode(i, "/$device$/raw/mds/source"), 1);
      }
      for (std::size_t i = 1; i < n; ++i) s.setInt(m.deviceNode(i, "/$device$/system/extclk"), 1);
      s.setInt(m.deviceNode(0, "/$device$/raw/mds/drive"), 1);
      for (std::size_t i = 0; i < n; ++i) {
        s.setInt(m.deviceNode(i, "/$device$/raw/mds/enable"), 1);
        s.setInt(m.deviceNode(i, "/$device$/raw/mds/epsilonlow"), 15);
        s.setInt(m.deviceNode(i, "/$device$/raw/mds/epsilonhigh"), 15);
      }
      m.publish("Waiting for sync pulse on all devices.");
      phase_ = 1;
      break;
    case 1: {
      bool valid = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (s.getInt(m.deviceNode(i, "/$device$/raw/mds/syncvalid")) != 1) valid = false;
      }
      if (!valid) break;
      m.maxTimestamp_ = 0;
      for (std::size_t i = 0; i < n; ++i) {
        m.maxTimestamp_ = std::max(m.maxTimestamp_, s.getInt(m.deviceNode(i, "/$device$/raw/mds/timestamp")));
      }
      s.subscribe(m.deviceNode(0, "/$device$/raw/mds/timestamp"));
      m.publish("Waiting for pulse to start sync.");
      phase_ = 2;
      break;
    }
    case 2: {
      CoreNodeTree arrived;
      s.pollAndAppend(20, arrived, 0, 0.02);
      if (arrived.empty()) break;
      s.unsubscribe(m.deviceNode(0, "/$device$/raw/mds/timestamp"));
      const int64_t start = static_cast<int64_t>(std::trunc(2.0 / m.timebase_)) + m.maxTimestamp_;
      for (std::size_t i = 0; i < n; ++i) s.setInt(m.deviceNode(i, "/$device$/raw/mds/timestamp"), start);
      for (std::size_t i = 0; i < n; ++i) s.setInt(m.deviceNode(i, "/$device$/raw/mds/dspreset"), 1);
      m.publish("Waiting for synchronization to complete.");
      m.stepCounter_ = 0;
      phase_ = 3;
      break;
    }
    case 3:
      if (m.stepCounter_ <= 50) {
        ++m.stepCounter_;
        break;
      }
      m.publish("Sync Done. Monitoring...");
      m.monitorCounter_ = 100;
      warnAboutOldBoards();
      return kMonitoring;
    default:
      break;
  }
  return kSyncing;
}

void MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK::warnAboutOldBoards() {
  MultiDeviceSyncModule& m = *module_;
  std::vector<std::string> revisions;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    revisions.push_back(m.session().getString(m.deviceNode(i, "/$device$/system/boardrevisions/0")));
  }
  std::size_t old = 0;
  bool allSame = true;
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    if (isOldBoard(revisions[i])) ++old;
    if (i > 0 && revisions[i] != revisions[i - 1]) allSame = false;
  }
  if (old > 0 && !allSame) {
    m.appendMessage("\nWarning: found " + std::to_string(old) + " out of " + std::to_string(revisions.size()) +
                    " devices with hardware revision < 1.4. Degraded precision is expected.");
  }
}

bool MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK::monitor() {
  MultiDeviceSyncModule& m = *module_;
  if (!m.checkTimestamps(0.5)) return false;
  try {
    for (std::size_t i = 0; i < m.deviceCount(); ++i) {
      if (m.session().getInt(m.deviceNode(i, "/$device$/raw/mds/armed")) != 1) {
        m.publish("Device " + m.deviceText(i) + " not able to synchronize.");
        return false;
      }
    }
  } catch (const std::exception&) {
    m.publish("Unable to get armed state from all devices.");
    return false;
  }
  return true;
}

void MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK::stop() {
  MultiDeviceSyncModule& m = *module_;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/enable"), 0);
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/source"), 0);
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/drive"), 0);
  }
}

void MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK::syncOscillators() {
  MultiDeviceSyncModule& m = *module_;
  for (std::size_t i = 0; i < m.deviceCount(); ++i) {
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/oscresetmask"), 4294967295LL);
    m.session().setInt(m.deviceNode(i, "/$device$/raw/mds/oscreset"), 1);
  }
  pauseMs(1000);
}

}  // namespace quvane
