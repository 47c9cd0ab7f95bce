#include "quvane/pll_advisor/pll_advisor.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/pll_advisor/pll_loop_model.hpp"

namespace quvane {
namespace {

constexpr ModuleParamLimits<double> kAnyDouble{std::numeric_limits<double>::lowest(),
                                               std::numeric_limits<double>::max()};
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()};
constexpr uint32_t kSetting = ModuleParam::kSettable;
constexpr uint32_t kResult = ModuleParam::kReadOnly;
constexpr double kMaxDemodBw = 1e6;

/// A comparison with NaN counts as no change.
bool differs(double a, double b) { return std::abs(a - b) > 1e-15; }

}  // namespace

PllAdvisor::PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                       std::string saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(saveText)) {
  const ModuleParamFactory factory = paramFactory();
  factory.makeDouble(pParam_, "p", 1.0, kSetting, kAnyDouble);
  factory.makeDouble(iParam_, "i", 0.0, kSetting, kAnyDouble);
  factory.makeDouble(dParam_, "d", 0.0, kSetting, kAnyDouble);
  factory.makeDoubleRef(targetBwParam_, "targetbw", &values_.targetBw, 10000.0, kSetting, kAnyDouble);
  factory.makeDoubleRef(demodBwParam_, "demodbw", &values_.demodBw, 20000.0, kSetting, kAnyDouble);
  factory.makeDoubleRef(centerParam_, "center", &center_, 10000000.0, kSetting, kAnyDouble);
  factory.makeIntRef(orderParam_, "order", &values_.order, kSetting, kAnyInt);
  factory.makeDouble(rateParam_, "rate", 0.0, kSetting, kAnyDouble);
  factory.makeDouble(pllBwParam_, "pllbw", 0.0, kResult, kAnyDouble);
  factory.makeDouble(pmParam_, "pm", 0.0, kResult, kAnyDouble);
  factory.makeDouble(pmFreqParam_, "pmfreq", 0.0, kResult, kAnyDouble);
  factory.makeInt(calculateParam_, "calculate", 0, kSetting, kAnyInt);
  factory.makeInt(targetFailParam_, "targetfail", 0, kResult, kAnyInt);
  factory.makeAdvisorWave(bodeParam_, "bode", kResult);
  factory.makeIntRef(modeParam_, "mode", &mode_, kSetting, kAnyInt);
  factory.makeDoubleRef(qParam_, "q", &q_, 1000.0, kSetting, kAnyDouble);
  factory.makeInt(stableParam_, "stable", 0, kResult, kAnyInt);
}

PllAdvisor::~PllAdvisor() = default;

void PllAdvisor::onStart() { setPriority(1); }

void PllAdvisor::run() {
  processPendingRequests();
  if (finished_) {
    sleepMs(10);
    sleepMs(5);
    return;
  }
  switch (step_) {
    case Step::idle:
      sleepMs(100);
      break;
    case Step::searchPending:
      searchPllCoefficients(values_);
      step_ = Step::responsePending;
      break;
    case Step::responsePending:
      calculatePllResponse(values_);
      step_ = Step::publishPending;
      break;
    case Step::publishPending:
      break;
  }
  if (step_ == Step::idle) {
    takeRequest();
  } else if (step_ == Step::publishPending) {
    publish();
  }
  sleepMs(5);
}

void PllAdvisor::takeRequest() {
  bool rateChanged = false;
  {
    std::lock_guard lock(paramMutex());
    const int64_t calculate = calculateParam_->getInt();
    if (calculate == 1) {
      values_.targetBw = targetBwParam_->getDouble();
      values_.order = orderParam_->getInt();
      values_.demodBw = demodBwParam_->getDouble();
      step_ = Step::searchPending;
      return;
    }
    if (calculate != 0) return;
    // Compared with the very expressions that convert them, so that published coefficients,
    // converted back, are no change (a change test of another rounding would recalculate forever).
    const double kp = pllKpFromP(pParam_->getDouble());
    const double ki = pllKiFromI(iParam_->getDouble());
    const double kd = pllKdFromD(dParam_->getDouble());
    const double rate = rateParam_->getDouble();
    const double demodBw = demodBwParam_->getDouble();
    const int64_t order = orderParam_->getInt();
    if (!(differs(values_.kp, kp) || differs(values_.ki, ki) || differs(values_.kd, kd) ||
          differs(values_.rate, rate) || differs(values_.demodBw, demodBw) || values_.order != order)) {
      return;
    }
    values_.kp = kp;
    values_.ki = ki;
    values_.kd = kd;
    values_.rateExponent = pllRateExponentOf(rate);
    values_.rate = pllLoopRate(values_.rateExponent);
    values_.demodBw = demodBw;
    if (values_.demodBw > kMaxDemodBw) {
      QV_LOG(warning) << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
      values_.demodBw = kMaxDemodBw;
    }
    values_.order = order;
    QV_LOG(debug) << "Detected PLL coefficient change. Will calculate frequency response.";
    step_ = Step::responsePending;
    rateChanged = true;
  }
  // Parameter sets take the parameter mutex themselves.
  if (rateChanged) rateParam_->setDouble(values_.rate);
}

void PllAdvisor::publish() {
  // Each set takes the parameter mutex itself, so "calculate" goes back to 0 last: whoever waits
  // for it finds every result in place.
  targetBwParam_->setDouble(values_.targetBw);
  demodBwParam_->setDouble(values_.demodBw);
  orderParam_->setInt(values_.order);
  pParam_->setDouble(pllPFromKp(values_.kp));
  iParam_->setDouble(pllIFromKi(values_.ki));
  dParam_->setDouble(pllDFromKd(values_.kd));
  rateParam_->setDouble(values_.rate);
  pllBwParam_->setDouble(values_.pllBw);
  pmParam_->setDouble(values_.phaseMarginDeg);
  pmFreqParam_->setDouble(values_.pmFreq);
  stableParam_->setInt(values_.isStable ? 1 : 0);
  targetFailParam_->setInt(values_.targetBw > values_.pllBw ? 1 : 0);
  bodeParam_->setWave(CoreAdvisorWave(0, 0, values_.bodeGrid, values_.bodeX, values_.bodeY));
  // The coefficients as the change test derives them from what was published.
  values_.kp = pllKpFromP(pParam_->getDouble());
  values_.ki = pllKiFromI(iParam_->getDouble());
  values_.kd = pllKdFromD(dParam_->getDouble());
  calculateParam_->setInt(0);
  step_ = Step::idle;
}

}  // namespace quvane
