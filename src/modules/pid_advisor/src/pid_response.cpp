#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "quvane/control/frequency_response.hpp"
#include "quvane/control/margins.hpp"
#include "quvane/control/state_space.hpp"
#include "quvane/control/transfer_fn.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/module_pid_advisor/pid_advisor.hpp"
#include "quvane/module_pid_advisor/pid_model.hpp"

namespace quvane {
namespace {

constexpr std::size_t kFrequencyPoints = 500;
constexpr std::size_t kTimePoints = 250;

/// The closed loop's -3 dB bandwidth in Hz. One that passes almost nothing at any frequency has
/// none, as a loop without gain has none: measured against its vanishing DC gain, the band would
/// read as endless.
double closedLoopBandwidth(const control::TransferFn& closed) {
  using control::TransferFn;
  const double bandwidth = TransferFn::bandwidth(closed, true);
  if (!std::isinf(bandwidth)) return bandwidth;
  const control::BodeData response = TransferFn::magnitudePhase(closed, control::logGrid(kFrequencyPoints, -4, 11), true);
  const bool passes = std::any_of(response.magnitude.begin(), response.magnitude.end(),
                                  [](double m) { return m >= std::numeric_limits<double>::epsilon(); });
  return passes ? bandwidth : 0.0;
}

void orderRange(double& start, double& stop) {
  if (start > stop) std::swap(start, stop);
  if (start == stop) stop *= 1.1;
}

}  // namespace

void PidAdvisor::logCalculationFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QVInterruptException&) {
    QV_LOG(debug) << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    QV_LOG(warning) << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    QV_LOG(warning) << "PID Advisor: calculation was incomplete - no result produced";
  }
}

bool PidAdvisor::calculateResponse() {
  using control::TransferFn;
  try {
    const PidModel model(deviceDescription(), settings_);

    const TransferFn loop = TransferFn::pade(model.forwardPath(true));
    const TransferFn loopBack = TransferFn::pade(model.feedbackPath(true));
    closedLoopBandwidth_ = closedLoopBandwidth(control::feedback(loop, loopBack, -1.0));

    const control::StabilityMargins m = TransferFn::stabilityMargins(loop);
    phaseMarginThreshold_ = settings_.dutSource == 4 ? 45.0 : 60.0;
    phaseMargin_ = m.phaseMargins.at(0);
    // The margins give the crossover in rad/s; "pmfreq" is listed, and read, in Hz.
    phaseMarginFrequency_ = m.phaseMarginFrequencies.at(0) / (2.0 * std::numbers::pi);
    // An infinite margin (no gain crossover) keeps the flag; NaN counts as below the threshold.
    stable_ = m.stable && (phaseMargin_ == std::numeric_limits<double>::infinity() ||
                           phaseMargin_ >= phaseMarginThreshold_);

    const TransferFn forward = model.forwardPath(false);
    const TransferFn back = model.feedbackPath(false);
    const TransferFn forwardPade = TransferFn::pade(forward);
    const double totalDelay = forward.props.delay + back.props.delay;
    const double x = 100.0 * totalDelay;
    // Dead times that are small against the loop's time constants, or against the target, are
    // kept exact in the frequency response and left out of the step response.
    const TransferFn closed = (x == 0.0 || model.timeConstantSum() > x || 1.0 / x > settings_.targetBandwidth)
                                  ? control::feedback(forward, back, -1.0)
                                  : control::feedback(forwardPade, TransferFn::pade(back), -1.0);
    const TransferFn& shown = settings_.tfClosedLoop != 0 ? closed : forwardPade;

    targetFailed_ = !std::isinf(settings_.targetBandwidth) &&
                    settings_.targetBandwidth > closedLoopBandwidth_;
    calculateGrids(totalDelay, model.timeConstantSum());
    bodeData_ = TransferFn::frequencyResponse(shown, frequencyGrid_, true);
    stepData_ = control::StateSpace(shown).stepResponse(timeGrid_.size(), interruptFlag(), timeGrid_.front(),
                                                        timeGrid_.back(), 0.0);
    return true;
  } catch (...) {
    logCalculationFailure(std::current_exception());
  }
  return false;
}

void PidAdvisor::calculateGrids(double totalDelay, double timeConstantSum) {
  double fLow;
  double fHigh;
  double tStart;
  double tStop;
  if (settings_.advancedMode) {
    fLow = settings_.displayFreqStart;
    fHigh = settings_.displayFreqStop;
    orderRange(fLow, fHigh);
    tStart = settings_.displayTimeStart;
    tStop = settings_.displayTimeStop;
    orderRange(tStart, tStop);
  } else {
    const double bw = closedLoopBandwidth_;
    const double maxFrequency = description_.maxFrequency;
    double tau;
    if (std::isnan(bw) || std::isinf(bw) || bw == 0.0) {
      fLow = 0.01;
      fHigh = maxFrequency;
      tau = 10.0;
    } else {
      fHigh = 100.0 * std::min(bw, maxFrequency / 100.0);
      fLow = fHigh / 100000.0;
      tau = 1.0 / (2.0 * std::numbers::pi * bw);
    }
    tStart = 0.0;
    const double t = std::min(std::max(timeConstantSum / 100.0, tau), 60.0);
    tStop = std::max(20.0 * (t + totalDelay) + 2.0 * totalDelay, 3e-5);
  }
  frequencyGrid_ = control::logGrid(kFrequencyPoints, std::log10(fLow), std::log10(fHigh));
  timeGrid_ = control::linearGrid(kTimePoints, tStart, tStop);
}

}  // namespace quvane
