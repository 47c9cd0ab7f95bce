#include "quvane/module_pll_advisor/pll_advisor.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/module_pll_advisor/pll_loop_model.hpp"

namespace quvane {
namespace {

constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()};
// A demodulator filter has one to eight orders; the response of a ninth fails the module's thread.
constexpr ModuleParamLimits<int64_t> kOrder{1, 8};
// Any other value leaves the advisor idle for good.
constexpr ModuleParamLimits<int64_t> kCalculate{0, 1};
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
  factory.makeDouble(pParam_, "p", 1.0, kSetting, kAnyFiniteDouble);
  factory.makeDouble(iParam_, "i", 0.0, kSetting, kAnyFiniteDouble);
  factory.makeDouble(dParam_, "d", 0.0, kSetting, kAnyFiniteDouble);
  factory.makeDoubleRef(targetBwParam_, "targetbw", &targetBw_, 10000.0, kSetting, kAnyFiniteDouble);
  factory.makeDoubleRef(demodBwParam_, "demodbw", &demodBw_, 20000.0, kSetting, kAnyFiniteDouble);
  factory.makeDoubleRef(centerParam_, "center", &center_, 10000000.0, kSetting, kAnyFiniteDouble);
  factory.makeIntRef(orderParam_, "order", &order_, kSetting, kOrder);
  factory.makeDouble(rateParam_, "rate", 0.0, kSetting, kAnyFiniteDouble);
  factory.makeDouble(pllBwParam_, "pllbw", 0.0, kResult, kAnyResult);
  factory.makeDouble(pmParam_, "pm", 0.0, kResult, kAnyResult);
  factory.makeDouble(pmFreqParam_, "pmfreq", 0.0, kResult, kAnyResult);
  factory.makeInt(calculateParam_, "calculate", 0, kSetting | ModuleParam::kRequest, kCalculate);
  factory.makeInt(targetFailParam_, "targetfail", 0, kResult, kAnyInt);
  factory.makeAdvisorWave(bodeParam_, "bode", kResult);
  factory.makeIntRef(modeParam_, "mode", &mode_, kSetting, kAnyInt);
  factory.makeDoubleRef(qParam_, "q", &q_, 1000.0, kSetting, kAnyFiniteDouble);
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
      searchPllCoefficients(work_);
      step_ = Step::responsePending;
      break;
    case Step::responsePending:
      calculatePllResponse(work_);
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

PllAdvisor::Inputs PllAdvisor::currentInputs() const {
  return {targetBwParam_->getDouble(), pParam_->getDouble(),       iParam_->getDouble(),  dParam_->getDouble(),
          rateParam_->getDouble(),     demodBwParam_->getDouble(), orderParam_->getInt(), calculateParam_->getInt()};
}

void PllAdvisor::takeRequest() {
  bool rateChanged = false;
  {
    std::lock_guard lock(paramMutex());
    const Inputs now = currentInputs();
    if (now.calculate == 1) {
      work_.targetBw = now.targetBw;
      work_.order = now.order;
      work_.demodBw = now.demodBw;
      taken_ = now;
      step_ = Step::searchPending;
      return;
    }
    if (now.calculate != 0) return;
    // Compared with the very expressions that convert them, so that published coefficients,
    // converted back, are no change (a test of another rounding would recalculate forever).
    const double kp = pllKpFromP(now.p);
    const double ki = pllKiFromI(now.i);
    const double kd = pllKdFromD(now.d);
    if (!(differs(work_.kp, kp) || differs(work_.ki, ki) || differs(work_.kd, kd) || differs(work_.rate, now.rate) ||
          differs(work_.demodBw, now.demodBw) || work_.order != now.order)) {
      return;
    }
    work_.kp = kp;
    work_.ki = ki;
    work_.kd = kd;
    work_.rateExponent = pllRateExponentOf(now.rate);
    work_.rate = pllLoopRate(work_.rateExponent);
    work_.demodBw = now.demodBw;
    if (work_.demodBw > kMaxDemodBw) {
      QV_LOG(warning) << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
      work_.demodBw = kMaxDemodBw;
    }
    work_.order = now.order;
    work_.targetBw = now.targetBw;
    QV_LOG(debug) << "Detected PLL coefficient change. Will calculate frequency response.";
    step_ = Step::responsePending;
    taken_ = now;
    taken_.rate = work_.rate;
    rateChanged = true;
  }
  // Parameter sets take the parameter mutex themselves.
  if (rateChanged) rateParam_->setDouble(work_.rate);
}

void PllAdvisor::publish() {
  // A setting the user wrote while the calculation ran is kept (and is a change for the next
  // pass) rather than overwritten by the result of the older one.
  const auto unlessRewritten = [](double now, double taken) {
    return now == taken || (std::isnan(now) && std::isnan(taken));
  };
  const Inputs before = currentInputs();
  // Each set takes the parameter mutex itself, so "calculate" goes back to 0 last: whoever waits
  // for it finds every result in place.
  if (unlessRewritten(before.targetBw, taken_.targetBw)) targetBwParam_->setDouble(work_.targetBw);
  if (unlessRewritten(before.demodBw, taken_.demodBw)) demodBwParam_->setDouble(work_.demodBw);
  if (before.order == taken_.order) orderParam_->setInt(work_.order);
  const bool pPublished = unlessRewritten(before.p, taken_.p);
  const bool iPublished = unlessRewritten(before.i, taken_.i);
  const bool dPublished = unlessRewritten(before.d, taken_.d);
  if (pPublished) pParam_->setDouble(pllPFromKp(work_.kp));
  if (iPublished) iParam_->setDouble(pllIFromKi(work_.ki));
  if (dPublished) dParam_->setDouble(pllDFromKd(work_.kd));
  if (unlessRewritten(before.rate, taken_.rate)) rateParam_->setDouble(work_.rate);
  pllBwParam_->setDouble(work_.pllBw);
  pmParam_->setDouble(work_.phaseMarginDeg);
  pmFreqParam_->setDouble(work_.pmFreq);
  stableParam_->setInt(work_.isStable ? 1 : 0);
  targetFailParam_->setInt(work_.targetBw > work_.pllBw ? 1 : 0);
  bodeParam_->setWave(CoreAdvisorWave(0, 0, work_.bodeGrid, work_.bodeX, work_.bodeY));
  // The published coefficients as the change test converts them, so that they are no change.
  if (pPublished) work_.kp = pllKpFromP(pParam_->getDouble());
  if (iPublished) work_.ki = pllKiFromI(iParam_->getDouble());
  if (dPublished) work_.kd = pllKdFromD(dParam_->getDouble());
  // A search requested during a recalculation is still to come.
  if (before.calculate == taken_.calculate) calculateParam_->setInt(0);
  step_ = Step::idle;
}

}  // namespace quvane
