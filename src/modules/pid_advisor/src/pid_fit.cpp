#include "quvane/module_pid_advisor/pid_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/control/frequency_response.hpp"
#include "quvane/control/state_space.hpp"
#include "quvane/control/transfer_fn.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/module_pid_advisor/nelder_mead.hpp"
#include "quvane/module_pid_advisor/pid_advisor.hpp"
#include "quvane/module_pid_advisor/pid_model.hpp"
#include "quvane/module_pid_advisor/pll_gain_grids.hpp"

namespace quvane {
namespace {

using control::TransferFn;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool modeBit(long long mode, int bit) { return ((mode >> bit) & 1) != 0; }

}  // namespace

PidFit::PidFit(const PidDeviceDescription& description, const PidLoopSettings& settings,
               const std::atomic<bool>* interrupt, bool wholeLoop)
    : description_(description), settings_(settings), interrupt_(interrupt), wholeLoop_(wholeLoop) {
  const PidModel model(description_, settings_);
  loopDelay_ = model.forwardPath(wholeLoop_).props.delay + model.feedbackPath(wholeLoop_).props.delay;
  const double sum = model.timeConstantSum();
  const double dominant = model.dominantTimeConstant();
  const int64_t order = model.dominantOrder();
  const int64_t integrators = model.integratorCount();

  const double target = settings_.targetBandwidth;
  int64_t fitOrder = 1;
  double tau = sum;
  if (target != kInfinity && target != 0.0) {
    const double dominantBandwidth =
        DemodulatorFilter(static_cast<uint64_t>(order)).timeConstantToBandwidth3dB(dominant);
    QV_LOG(status) << "Target BW: " << target << ", dominant: " << dominantBandwidth << ", order: " << order;
    settings_.effectiveTargetBandwidth = target;
    if (target > 100.0 * dominantBandwidth) {
      QV_LOG(warning) << "Reducing target BW to " << 100.0 * dominantBandwidth
                      << " Hz because it is too far above dominant BW in the system.";
      settings_.effectiveTargetBandwidth = 100.0 * dominantBandwidth;
    }
    fitOrder = 2.1 * dominantBandwidth > target ? integrators + 1 : integrators + order;
    QV_LOG(status) << "Using PID fit with dominant order " << fitOrder << ".";
    tau = DemodulatorFilter(static_cast<uint64_t>(std::min<int64_t>(fitOrder, 8)))
              .bandwidth3dBToTimeConstant(1.05 * settings_.effectiveTargetBandwidth);
  }
  double window = std::max(sum, tau);
  if (settings_.dutSource == 1 || settings_.dutSource == 3 || settings_.dutSource == 6) {
    window = std::max(sum / 100.0, tau);
  }
  timeStart_ = 2.0 * loopDelay_;
  timeStop_ = std::max(20.0 * (window + loopDelay_) + 2.0 * loopDelay_, 3e-5);

  if (tau > 0.0 && loopDelay_ >= 0.0) {
    TransferFn targetFn({1.0}, {tau, 1.0}, control::TransferFnProps{});
    TransferFn::pow(targetFn, static_cast<uint64_t>(std::max<int64_t>(fitOrder, 0)));
    // On the closed loop's grid shifted back by the loop delay.
    targetResponse_ =
        control::StateSpace(targetFn).stepResponse(pointCount_, interrupt_, loopDelay_, timeStop_ - loopDelay_, 0.0);
    if (integrators == 1) {
      // A small overshoot at the start lets a loop with an integrating DUT settle.
      const double n = static_cast<double>(targetResponse_.size());
      for (std::size_t i = 0; i < targetResponse_.size(); ++i) {
        targetResponse_[i].second *= 1.0 + 0.01 * (n - static_cast<double>(i)) / n;
      }
    }
  } else {
    const double step = (timeStop_ - timeStart_) / static_cast<double>(pointCount_ - 1);
    for (uint64_t i = 0; i < pointCount_; ++i) {
      targetResponse_.emplace_back(timeStart_ + static_cast<double>(i) * step, 1.0);
    }
  }
}

void PidFit::startGains() {
  PidLoopSettings trial = settings_;
  trial.p = 1.0;
  trial.i = 0.0;
  trial.d = 0.0;
  trial.dLimitTimeConstant = 0.0;
  const TransferFn loop = PidModel(description_, trial).forwardPath(wholeLoop_);
  const double x = settings_.effectiveTargetBandwidth;
  const double magnitude = TransferFn::magnitudePhase(loop, {x}, true).magnitude.at(0);
  const double gain = TransferFn::zerosPolesGain(loop).gain;
  if (magnitude != 0.0 && x != 0.0) {
    settings_.p = gain < 0.0 ? -0.6 / magnitude : 0.6 / magnitude;
    if (modeBit(settings_.mode, 1)) settings_.i = 2.0 * settings_.p * x;
    if (modeBit(settings_.mode, 2)) settings_.d = 0.03125 * settings_.p / x;
  }
}

std::vector<double> PidFit::enabledGains() {
  std::vector<double> gains;
  if (modeBit(settings_.mode, 0)) gains.push_back(settings_.p);
  if (modeBit(settings_.mode, 1)) gains.push_back(settings_.i);
  if (modeBit(settings_.mode, 2)) gains.push_back(settings_.d);
  if (modeBit(settings_.mode, 3)) {
    if (settings_.dLimitTimeConstant == 0.0) settings_.dLimitTimeConstant = 0.0001;
    gains.push_back(settings_.dLimitTimeConstant);
  }
  return gains;
}

double PidFit::operator()(const std::vector<double>& gains) {
  std::size_t next = 0;
  double* fields[4] = {&settings_.p, &settings_.i, &settings_.d, &settings_.dLimitTimeConstant};
  for (int bit = 0; bit < 4; ++bit) {
    if (modeBit(settings_.mode, bit) && next < gains.size()) *fields[bit] = gains[next++];
  }
  const PidModel model(description_, settings_);
  const TransferFn forward = model.forwardPath(wholeLoop_);
  const TransferFn back = model.feedbackPath(wholeLoop_);
  const double h = std::max(1e-8, 100.0 * loopDelay_);
  const TransferFn closed = (model.timeConstantSum() > h && 1.0 / h > settings_.effectiveTargetBandwidth)
                                ? control::feedback(forward, back, -1.0)
                                : control::feedback(TransferFn::pade(forward), TransferFn::pade(back), -1.0);
  const auto response = control::StateSpace(closed).stepResponse(pointCount_, interrupt_, timeStart_, timeStop_, 0.0);
  double sum = 0.0;
  const std::size_t count = std::min(response.size(), targetResponse_.size());
  for (std::size_t k = 0; k < count; ++k) sum += std::fabs(targetResponse_[k].second - response[k].second);
  return sum / static_cast<double>(response.size());
}

bool PidAdvisor::advise() {
  QV_LOG(status) << "PID Advisor advise ...";
  try {
    const PidDeviceDescription& description = deviceDescription();
    const double maxRate = description.maxPidRate;
    if (settings_.autoBandwidth != 0 && settings_.inputSignalIndex <= 3) {
      const DemodulatorFilter filter(static_cast<uint64_t>(settings_.demodOrder));
      const double widest = filter.timeConstantToBandwidth3dB(settings_.minTimeConstant);
      // 0 asks for no target, as infinity does: a bandwidth of 0 Hz would be a time constant
      // without end, and a search that never settles on it.
      const double target = settings_.targetBandwidth;
      const double bandwidth = target == kInfinity || target == 0.0 ? widest : std::min(5.0 * target, widest);
      demodTimeConstantParam_->setDouble(filter.bandwidth3dBToTimeConstant(bandwidth));
    }
    {
      if (equalsIgnoringCase(description.typeName, "BRIXOPLL")) {
        rateParam_->setDouble(maxRate);
      } else {
        const double k = std::floor(std::log(maxRate / (10000.0 * settings_.targetBandwidth)) / 0.6931471805599453);
        const double clamped = std::isnan(k) ? 0.0 : std::clamp(k, 0.0, 7.0);
        rateParam_->setDouble(maxRate / std::pow(2.0, clamped));
      }
      settings_.rate = rateParam_->getDouble();
    }

    PidFit fit(description, settings_, interruptFlag(), true);
    bool estimate = settings_.settingsChanged;
    if (!estimate) {
      const double gains[3] = {settings_.p, settings_.i, settings_.d};
      for (int bit = 0; bit < 3 && !estimate; ++bit) estimate = modeBit(settings_.mode, bit) && gains[bit] == 0.0;
    }
    if (estimate) {
      fit.startGains();
      settings_.settingsChanged = false;
    }
    PidFit cost(fit);
    const std::vector<double> start = fit.enabledGains();
    std::vector<SimplexVertex> simplex;
    const std::vector<double> result = nelderMead(
        cost, start, simplex, 100000, [this](double p) { progressParam_->setDouble(0.05 + 0.9 * p); }, kNelderMeadTolerance);

    const bool pll = isPll();
    {
      std::size_t next = 0;
      if (modeBit(settings_.mode, 0)) pParam_->setDouble(pll ? quantisePllP(result.at(next++)) : result.at(next++));
      if (modeBit(settings_.mode, 1)) iParam_->setDouble(pll ? quantisePllI(result.at(next++)) : result.at(next++));
      if (modeBit(settings_.mode, 2)) dParam_->setDouble(pll ? quantisePllD(result.at(next++)) : result.at(next++));
      if (modeBit(settings_.mode, 3)) {
        double v = result.at(next++);
        if (v != 0.0) v = std::min(kMaxDLimitPeriods / maxRate, std::max(kMinDLimitPeriods / maxRate, v));
        dLimitParam_->setDouble(v);
      }
    }
    progressParam_->setDouble(1.0);
    return true;
  } catch (const QVException& e) {
    // A lost server ends the thread and is named by the next call, never taken as an advice that
    // merely produced nothing.
    if (e.code() == QV_ERROR_CONNECTION) throw;
    logCalculationFailure(std::current_exception());
  } catch (...) {
    logCalculationFailure(std::current_exception());
  }
  return false;
}

}  // namespace quvane
