#pragma once

// One auto-tune measurement as a cost for the simplex search: writes candidate gains to the
// instrument's PID, averages the PID's streamed error signal and returns variance² + mean². The
// error stream is subscribed while a measurement takes it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/placeholders.hpp"
#include "quvane/module_pid_advisor/pid_device_description.hpp"
#include "quvane/module_pid_advisor/pid_loop_settings.hpp"

struct QVEvent;

namespace quvane {

class ClientSession;

class PidTuner {
 public:
  static constexpr double kStreamRate = 220000.0;
  static constexpr int64_t kPollTimeoutMs = 200;

  /// Sets the error stream's rate; throws what the session throws.
  PidTuner(ClientSession& session, std::string device, uint64_t pid, PidDeviceDescription description,
           PidLoopSettings settings, const std::atomic<bool>* interrupt);
  PidTuner(const PidTuner& other);
  PidTuner& operator=(const PidTuner&) = delete;
  /// Unsubscribes the error stream (a measurement that was interrupted left it on); a failure is
  /// only logged.
  ~PidTuner();

  /// The gains "tuner/mode" selects, read from the instrument (P, I, D, D-limit order).
  std::vector<double> readGains();
  /// One measurement of the samples the device took after the gains were written, with the
  /// stream on for it; QVInterruptException when the interrupt flag is raised.
  double operator()(const std::vector<double>& gains);

 private:
  std::string errorPath() const;

  ClientSession* session_;
  std::string device_;
  uint64_t pid_;
  Placeholders placeholders_;
  PidDeviceDescription description_;
  PidLoopSettings settings_;
  const std::atomic<bool>* interrupt_;
  std::shared_ptr<QVEvent> event_;
};

}  // namespace quvane
