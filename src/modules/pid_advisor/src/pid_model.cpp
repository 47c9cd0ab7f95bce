#include "quvane/module_pid_advisor/pid_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

using control::TransferFn;
using control::TransferFnProps;

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Damping of the instruments' second-order input and output filters.
constexpr double kFilterDamping = 0.706;

TransferFn block(std::vector<double> num, std::vector<double> den, double delay, const char* name) {
  TransferFnProps props;
  props.delay = delay;
  props.name = name;
  return TransferFn(num, den, props);
}

TransferFn secondOrderLowPass(double frequencyHz, double delay, const char* name) {
  const double w = kTwoPi * frequencyHz;
  return block({w * w}, {1.0, 2.0 * kFilterDamping * w, w * w}, delay, name);
}

}  // namespace

PidModel::PidModel(const PidDeviceDescription& description, const PidLoopSettings& settings)
    : description_(description),
      settings_(settings),
      dominantTimeConstant_(1.0 / (kTwoPi * description.maxFrequency)) {
  const PidLoopSettings& s = settings_;
  const PidDeviceDescription& d = description_;

  const PidInputSignalType inputType = d.getInputSignalType(s.inputSignalIndex);
  if (inputType == PidInputSignalType::AuxInput) {
    input_ = secondOrderLowPass(d.inputFilterFrequency, d.inputFilterDelay, "Input");
    addTimeConstant(1.0 / (kTwoPi * d.inputFilterFrequency));
    demodulator_ = block({1.0}, {1.0}, 0.0, "Demodulator");
  } else {
    input_ = block({1.0}, {1.0}, d.inputDelay, "Input");
    const auto order = static_cast<uint64_t>(std::max<long long>(s.demodOrder, 0));
    const double tau = s.demodTimeConstant;
    // Input selector 3 is the phase of a PLL-like input, which the filter passes unscaled.
    const double k = s.inputSignalIndex == 3 ? 1.0 : std::pow(2.0, -0.5 / static_cast<double>(order));
    demodulator_ = block({k}, {tau, 1.0}, 0.0, "");
    TransferFn::pow(demodulator_, order);
    demodulator_.props.delay = d.demodulatorDelay;
    demodulator_.props.name = "Demodulator";
    addTimeConstant(tau);
    offerTimeConstant(tau, static_cast<int64_t>(order));
  }

  const double td = std::max(1.0 / (kTwoPi * d.derivativeLimitFrequency), s.dLimitTimeConstant);
  pid_ = block({s.p * td + s.d, s.p + s.i * td, s.i}, {td, 1.0, 0.0}, 0.5 / s.rate, "PID");

  const double h = static_cast<double>(s.demodHarmonic);
  switch (d.getOutputSignalType(s.outputSignalIndex)) {
    case PidOutputSignalType::Direct:
    case PidOutputSignalType::DirectAlt:
      output_ = block({1.0}, {1.0}, d.outputDelay, "Output");
      break;
    case PidOutputSignalType::Phase:
      output_ = block({h}, {1.0}, d.outputDelay + d.outputExtraDelay, "Output");
      break;
    case PidOutputSignalType::PhaseSigned: {
      const double g = (s.inputSignalIndex == 3 && s.sameChannel) ? -1.0 : 1.0;
      output_ = block({g * h}, {1.0}, d.outputDelay + d.outputExtraDelay, "Output");
      break;
    }
    case PidOutputSignalType::Filtered:
      output_ = secondOrderLowPass(d.outputFilterFrequency, d.outputFilterDelay, "Output");
      break;
    default:
      output_ = block({1.0}, {1.0}, 0.0, "Output");
      break;
  }

  const double K = s.dutGain;
  const double sigma = d.invertPhase ? -360.0 : 360.0;
  const double delay = s.dutDelay;
  switch (s.dutSource) {
    case 0:
      dut_ = block({K}, {1.0}, delay, "DUT");
      break;
    case 1: {
      const double tau = 1.0 / (kTwoPi * s.dutBandwidth);
      dut_ = block({K}, {tau, 1.0}, delay, "DUT");
      addTimeConstant(tau);
      offerTimeConstant(tau, 1);
      break;
    }
    case 2: {
      const double w = kTwoPi * s.dutBandwidth;
      dut_ = block({K * w * w}, {1.0, 2.0 * s.dutDamping * w, w * w}, delay, "DUT");
      addTimeConstant(1.0 / w);
      offerTimeConstant(1.0 / w, 2);
      break;
    }
    case 3: {
      const double F = s.dutCenterFrequency;
      const double tau = s.dutQ / (std::numbers::pi * F);
      dut_ = block({sigma * s.dutQ / (std::numbers::pi * F)}, {2.0 * s.dutQ / (kTwoPi * F), 1.0}, delay, "DUT");
      addTimeConstant(tau);
      offerTimeConstant(tau, 1);
      break;
    }
    case 4:
      dut_ = block({sigma}, {1.0, 0.0}, delay, "DUT");
      ++integratorCount_;
      break;
    case 5: {
      const double tau = 1.0 / (kTwoPi * s.dutBandwidth);
      dut_ = block({360.0 * K}, {tau, 1.0, 0.0}, delay, "DUT");
      ++integratorCount_;
      break;
    }
    case 6: {
      if (settings_.dutCenterFrequency <= 0.0) settings_.dutCenterFrequency = 1e-6;
      const double F = settings_.dutCenterFrequency;
      const double tau = s.dutQ / (std::numbers::pi * F);
      dut_ = block({K}, {2.0 * s.dutQ / (kTwoPi * F), 1.0}, delay, "DUT");
      addTimeConstant(tau);
      offerTimeConstant(tau, 1);
      break;
    }
    default:
      dut_ = block({1.0}, {1.0}, delay, "DUT");
      break;
  }
}

void PidModel::offerTimeConstant(double tau, int64_t order) {
  if (tau > dominantTimeConstant_) {
    dominantTimeConstant_ = tau;
    dominantOrder_ = order;
    integratorCount_ = 0;
  }
}

const control::TransferFn& PidModel::getSystemByIdx(uint64_t index) const {
  switch (index) {
    case 0:
      return input_;
    case 1:
      return demodulator_;
    case 2:
      return pid_;
    case 3:
      return output_;
    case 4:
      return dut_;
    default:
      QV_THROW(QVException("Unknown system index in PID model."));
  }
}

control::TransferFn PidModel::pathOf(const std::vector<uint64_t>& blocks) const {
  TransferFn path({1.0}, {1.0}, TransferFnProps{});
  for (uint64_t index : blocks) path = control::mult(path, getSystemByIdx(index));
  return path;
}

control::TransferFn PidModel::forwardPath(bool wholeLoop) const {
  return wholeLoop ? pathOf(forwardBlockIndices(1, 1))
                   : pathOf(forwardBlockIndices(static_cast<uint64_t>(settings_.tfInput),
                                                static_cast<uint64_t>(settings_.tfOutput)));
}

control::TransferFn PidModel::feedbackPath(bool wholeLoop) const {
  return wholeLoop ? pathOf(feedbackBlockIndices(1, 1))
                   : pathOf(feedbackBlockIndices(static_cast<uint64_t>(settings_.tfInput),
                                                 static_cast<uint64_t>(settings_.tfOutput)));
}

}  // namespace quvane
