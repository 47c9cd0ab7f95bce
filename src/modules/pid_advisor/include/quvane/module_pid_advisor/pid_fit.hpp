#pragma once

// The advice's fit problem: a target closed-loop step response derived from the target bandwidth
// and the loop's dominant dynamics, and the cost of a gain vector as the mean absolute distance of
// the modelled closed loop's step response from that target.

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "quvane/module_pid_advisor/pid_device_description.hpp"
#include "quvane/module_pid_advisor/pid_loop_settings.hpp"

namespace quvane {

class PidFit {
 public:
  static constexpr uint64_t kPointCount = 250;

  /// Throws what the model and the control library throw, QVInterruptException included.
  PidFit(const PidDeviceDescription& description, const PidLoopSettings& settings,
         const std::atomic<bool>* interrupt, bool wholeLoop);

  /// Start values of the gains in the fit's settings, from the open loop's magnitude at the
  /// effective target bandwidth.
  void startGains();
  /// The gains "pid/mode" selects (P, I, D, D-limit); a D-limit of 0 becomes 1e-4 first.
  std::vector<double> enabledGains();
  double operator()(const std::vector<double>& gains);

  const PidLoopSettings& settings() const noexcept { return settings_; }
  const std::vector<std::pair<double, double>>& targetResponse() const noexcept { return targetResponse_; }
  double timeStart() const noexcept { return timeStart_; }
  double timeStop() const noexcept { return timeStop_; }
  double loopDelay() const noexcept { return loopDelay_; }

 private:
  PidDeviceDescription description_;
  PidLoopSettings settings_;
  const std::atomic<bool>* interrupt_;
  double timeStart_ = 0.0;
  double timeStop_ = 60.0;
  uint64_t pointCount_ = kPointCount;
  std::vector<std::pair<double, double>> targetResponse_;
  double loopDelay_ = 0.0;
  bool wholeLoop_;
};

}  // namespace quvane
