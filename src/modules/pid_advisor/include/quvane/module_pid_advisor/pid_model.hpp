#pragma once

// The loop around a PID as a ring of five continuous transfer functions with dead times
// (0 Input, 1 Demodulator, 2 PID, 3 Output, 4 DUT), built from the device description and a
// copy of the loop settings, with the summary values (time-constant sum, dominant time constant
// and its order, integrator count) from which the fit derives its target response.

#include <cstdint>
#include <vector>

#include "quvane/control/transfer_fn.hpp"
#include "quvane/module_pid_advisor/pid_device_description.hpp"
#include "quvane/module_pid_advisor/pid_loop_settings.hpp"

namespace quvane {

class PidModel {
 public:
  /// Throws the signal lookups' QVException for a selector the device type lacks.
  PidModel(const PidDeviceDescription& description, const PidLoopSettings& settings);

  /// The product of the blocks after "tf/input" up to "tf/output" (after and up to block 1 for
  /// the whole loop, which is then the open-loop gain cut after the demodulator).
  control::TransferFn forwardPath(bool wholeLoop) const;
  /// The product of the remaining blocks; the unit function for the whole loop.
  control::TransferFn feedbackPath(bool wholeLoop) const;
  /// QVException "Unknown system index in PID model." above 4.
  const control::TransferFn& getSystemByIdx(uint64_t index) const;

  double timeConstantSum() const noexcept { return timeConstantSum_; }
  double dominantTimeConstant() const noexcept { return dominantTimeConstant_; }
  int64_t dominantOrder() const noexcept { return dominantOrder_; }
  int64_t integratorCount() const noexcept { return integratorCount_; }

 private:
  void addTimeConstant(double tau) { timeConstantSum_ += tau; }
  void offerTimeConstant(double tau, int64_t order);
  control::TransferFn pathOf(const std::vector<uint64_t>& blocks) const;

  PidDeviceDescription description_;
  PidLoopSettings settings_;
  double timeConstantSum_ = 0.0;
  double dominantTimeConstant_ = 0.0;
  int64_t dominantOrder_ = 1;
  int64_t integratorCount_ = 0;
  control::TransferFn input_;
  control::TransferFn demodulator_;
  control::TransferFn pid_;
  control::TransferFn output_;
  control::TransferFn dut_;
};

}  // namespace quvane
