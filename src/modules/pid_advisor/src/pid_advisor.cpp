#include "quvane/module_pid_advisor/pid_advisor.hpp"

#include <algorithm>
#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/module_pid_advisor/pll_gain_grids.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr ModuleParamLimits<int64_t> kFullInt{std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()};
constexpr uint32_t kSetting = ModuleParam::kSettable;
constexpr uint32_t kResult = ModuleParam::kReadOnly;
// Set to 1 to ask for something the module does and then sets back to 0.
constexpr uint32_t kRequest = ModuleParam::kSettable | ModuleParam::kRequest;

double node(ClientSession& session, const Placeholders& values, const std::string& path) {
  return session.getDouble(NodePath(values.expand(path)));
}

}  // namespace

PidAdvisor::PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                       std::string saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(saveText)) {
  makeParams();
}

PidAdvisor::~PidAdvisor() = default;

void PidAdvisor::makeParams() {
  const ModuleParamFactory f = paramFactory();
  const auto setting = ModuleParamFactory::bind(this, &PidAdvisor::onSettingChanged);
  PidLoopSettings& s = settings_;
  f.makeIntRef(tfInputParam_, "tf/input", &s.tfInput, kSetting, {0, 4}, setting);
  f.makeIntRef(tfOutputParam_, "tf/output", &s.tfOutput, kSetting, {0, 4}, setting);
  f.makeIntRef(tfClosedLoopParam_, "tf/closedloop", &s.tfClosedLoop, kSetting, {0, 1}, setting);
  f.makeStringRef(pidTypeParam_, "pid/type", &s.pidType, s.pidType, kSetting,
                  ModuleParamFactory::bind(this, &PidAdvisor::onPidTypeChanged));
  f.makeDoubleRef(pParam_, "pid/p", &s.p, s.p, kSetting, kAnyFiniteDouble,
                  ModuleParamFactory::bind(this, &PidAdvisor::onPChanged));
  f.makeDoubleRef(iParam_, "pid/i", &s.i, s.i, kSetting, kAnyFiniteDouble,
                  ModuleParamFactory::bind(this, &PidAdvisor::onIChanged));
  f.makeDoubleRef(dParam_, "pid/d", &s.d, s.d, kSetting, kAnyFiniteDouble,
                  ModuleParamFactory::bind(this, &PidAdvisor::onDChanged));
  f.makeDoubleRef(dLimitParam_, "pid/dlimittimeconstant", &s.dLimitTimeConstant, 0.0, kSetting,
                  finiteBetween(0.0, kMaxDouble),
                  ModuleParamFactory::bind(this, &PidAdvisor::onDLimitChanged));
  f.makeDoubleRef(rateParam_, "pid/rate", &s.rate, s.rate, kSetting, finiteBetween(0.0, 1e9), setting);
  f.makeIntRef(modeParam_, "pid/mode", &s.mode, kSetting, {1, 15}, setting);
  f.makeDoubleRef(targetBwParam_, "pid/targetbw", &s.targetBandwidth, s.targetBandwidth, kSetting,
                  finiteBetween(0.0, 1e9), setting);
  f.makeIntRef(autoBwParam_, "pid/autobw", &s.autoBandwidth, kSetting, {0, 1}, setting);
  f.makeIntRef(autoLimitParam_, "pid/autolimit", &s.autoLimit, kSetting, {0, 1}, setting);
  f.makeDoubleRef(demodTimeConstantParam_, "demod/timeconstant", &s.demodTimeConstant, s.demodTimeConstant, kSetting,
                  finiteBetween(0.0, 1e6), setting);
  f.makeIntRef(demodOrderParam_, "demod/order", &s.demodOrder, kSetting, {0, 8}, setting);
  f.makeIntRef(demodHarmonicParam_, "demod/harmonic", &s.demodHarmonic, kSetting, {1, 1023}, setting);
  f.makeIntRef(dutSourceParam_, "dut/source", &s.dutSource, kSetting, {0, 6}, setting);
  f.makeDoubleRef(dutDelayParam_, "dut/delay", &s.dutDelay, s.dutDelay, kSetting, finiteBetween(0.0, 1e6), setting);
  f.makeDoubleRef(dutGainParam_, "dut/gain", &s.dutGain, s.dutGain, kSetting, kAnyFiniteDouble, setting);
  f.makeDoubleRef(dutBwParam_, "dut/bw", &s.dutBandwidth, s.dutBandwidth, kSetting, kAnyFiniteDouble, setting);
  f.makeDoubleRef(dutCenterParam_, "dut/fcenter", &s.dutCenterFrequency, s.dutCenterFrequency, kSetting,
                  kAnyFiniteDouble,
                  setting);
  f.makeDoubleRef(dutDampingParam_, "dut/damping", &s.dutDamping, s.dutDamping, kSetting, kAnyFiniteDouble, setting);
  f.makeDoubleRef(dutQParam_, "dut/q", &s.dutQ, s.dutQ, kSetting, kAnyFiniteDouble, setting);
  f.makeDoubleRef(freqStartParam_, "display/freqstart", &s.displayFreqStart, s.displayFreqStart, kSetting,
                  finiteBetween(1e-15, 1e15));
  f.makeDoubleRef(freqStopParam_, "display/freqstop", &s.displayFreqStop, s.displayFreqStop, kSetting,
                  finiteBetween(1e-15, 1e15));
  f.makeDoubleRef(timeStartParam_, "display/timestart", &s.displayTimeStart, s.displayTimeStart, kSetting,
                  finiteBetween(0.0, 1e15));
  f.makeDoubleRef(timeStopParam_, "display/timestop", &s.displayTimeStop, s.displayTimeStop, kSetting,
                  finiteBetween(0.0, 1e15));
  f.makeDouble(bwParam_, "bw", 0.0, kResult, kAnyResult);
  f.makeInt(targetFailParam_, "targetfail", 0, kResult, kFullInt);
  f.makeAdvisorWave(bodeParam_, "bode", kResult);
  f.makeAdvisorWave(impulseParam_, "impulse", kResult);
  f.makeAdvisorWave(stepParam_, "step", kResult);
  f.makeDouble(pmParam_, "pm", 0.0, kResult, kAnyResult);
  f.makeDouble(pmFreqParam_, "pmfreq", 0.0, kResult, kAnyResult);
  f.makeInt(stableParam_, "stable", 0, kResult, kFullInt);
  f.makeInt(autoParam_, "auto", 1, kSetting, {0, 1});
  f.makeInt(calculateParam_, "calculate", 0, kRequest, {0, 1});
  f.makeInt(tuneParam_, "tune", 0, kRequest, {0, 1});
  f.makeString(deviceParam_, "device", "", kSetting, ModuleParamFactory::bind(this, &PidAdvisor::readDeviceConfig));
  f.makeInt(indexParam_, "index", 0, kSetting, {0, 4}, ModuleParamFactory::bind(this, &PidAdvisor::readDeviceConfig));
  f.makeDouble(progressParam_, "progress", 0.0, kResult, kAnyFiniteDouble);
  f.makeIntRefWithInitial(advancedModeParam_, "advancedmode", &s.advancedMode, 0, kSetting, {0, 1});
  f.makeInt(responseParam_, "response", 0, kRequest, {0, 1});
  f.makeInt(toDeviceParam_, "todevice", 0, kRequest, {0, 1});
  f.makeIntRef(tunerModeParam_, "tuner/mode", &s.tunerMode, kSetting, {0, 15});
  f.makeDoubleRef(tunerAverageTimeParam_, "tuner/averagetime", &s.tunerAverageTime, s.tunerAverageTime, kSetting,
                  finiteBetween(0.0, 3600.0));
}

void PidAdvisor::onStart() { setPriority(1); }

double PidAdvisor::doProgress() { return progressParam_->getDouble(); }

void PidAdvisor::resetState() { resetRequested_ = true; }

bool PidAdvisor::isPll() const { return equalsIgnoringCase(settings_.pidType, "pll"); }

void PidAdvisor::run() {
  try {
    processPendingRequests();
    readDeviceConfig();
    if (finished_) {
      sleepMs(10);
      sleepMs(5);
      return;
    }
    serveStep();
    sleepMs(pollCommands());
  } catch (const QVException&) {
    // The thread ends on a lost server: a command it had taken must not read as under way.
    clearCommands();
    toDeviceParam_->setInt(0);
    throw;
  }
}

void PidAdvisor::clearCommands() {
  responseParam_->setInt(0);
  responseActive_ = false;
  calculateParam_->setInt(0);
  adviseActive_ = false;
  tuneParam_->setInt(0);
  step_ = Step::Idle;
}

void PidAdvisor::serveStep() {
  switch (step_) {
    case Step::Idle:
      sleepMs(10);
      break;
    case Step::Tune:
      step_ = tune() ? Step::Idle : Step::ClearCommands;
      break;
    case Step::Advise:
      step_ = advise() ? Step::AdviseResponse : Step::ClearCommands;
      break;
    case Step::AdviseResponse:
      step_ = calculateResponse() ? Step::Publish : Step::ClearCommands;
      break;
    case Step::Response:
      // An automatic response has no command to clear.
      step_ = calculateResponse() ? Step::Publish : Step::Idle;
      break;
    case Step::ToDevice:
      step_ = toDevice() ? Step::Idle : Step::ClearCommands;
      break;
    case Step::Publish:
    case Step::ClearCommands:
      break;
  }
}

int64_t PidAdvisor::pollCommands() {
  // Every parameter set takes the parameter mutex itself, and all sets are applied on this
  // thread, so the commands are read and cleared here without holding it.
  if (step_ == Step::Idle) {
    if (tuneParam_->getInt() == 1) {
      step_ = Step::Tune;
    } else if (calculateParam_->getInt() == 1) {
      step_ = Step::Advise;
      adviseActive_ = true;
    } else if (responseParam_->getInt() == 1) {
      step_ = Step::AdviseResponse;
      responseActive_ = true;
    } else if (toDeviceParam_->getInt() == 1) {
      toDeviceParam_->setInt(0);
      step_ = Step::ToDevice;
    } else if (calculateParam_->getInt() == 0 && tuneParam_->getInt() == 0 && toDeviceParam_->getInt() == 0 &&
               autoParam_->getInt() != 0) {
      if (!resetRequested_) return 100;
      QV_LOG(debug) << "Detected advisor parameter change. Will calculate frequency response.";
      step_ = Step::Response;
      resetRequested_ = false;
    }
    return 5;
  }
  if (step_ == Step::ClearCommands) {
    clearCommands();
  } else if (step_ == Step::Publish) {
    publish();
    if (responseActive_) {
      responseParam_->setInt(0);
      responseActive_ = false;
    }
    if (adviseActive_) {
      calculateParam_->setInt(0);
      adviseActive_ = false;
    }
    step_ = Step::Idle;
  }
  return 5;
}

void PidAdvisor::publish() {
  bwParam_->setDouble(closedLoopBandwidth_);
  if (!frequencyGrid_.empty()) {
    freqStartParam_->setDouble(frequencyGrid_.front());
    freqStopParam_->setDouble(frequencyGrid_.back());
  }
  if (!timeGrid_.empty()) {
    timeStartParam_->setDouble(timeGrid_.front());
    timeStopParam_->setDouble(timeGrid_.back());
  }
  std::vector<double> re(bodeData_.size());
  std::vector<double> im(bodeData_.size());
  for (std::size_t k = 0; k < bodeData_.size(); ++k) {
    re[k] = bodeData_[k].real();
    im[k] = bodeData_[k].imag();
  }
  bodeParam_->setWave(CoreAdvisorWave(0, 0, frequencyGrid_, re, im));
  std::vector<double> times(stepData_.size());
  std::vector<double> values(stepData_.size());
  for (std::size_t k = 0; k < stepData_.size(); ++k) {
    times[k] = stepData_[k].first;
    values[k] = stepData_[k].second;
  }
  stepParam_->setWave(CoreAdvisorWave(1, 0, times, values, std::vector<double>(times.size(), 0.0)));
  targetFailParam_->setInt(targetFailed_ ? 1 : 0);
  pmParam_->setDouble(phaseMargin_);
  pmFreqParam_->setDouble(phaseMarginFrequency_);
  stableParam_->setInt(stable_ ? 1 : 0);
}

void PidAdvisor::onSettingChanged() {
  settings_.settingsChanged = true;
  resetStateUnlessFinished();
}

void PidAdvisor::onPidTypeChanged() {
  readDeviceConfig();
  onPChanged();
  onIChanged();
  onDChanged();
  onDLimitChanged();
  settings_.settingsChanged = true;
  resetStateUnlessFinished();
}

void PidAdvisor::onGainChanged(double& field, ModuleParamDouble& param, double (*quantise)(double)) {
  if (isPll()) {
    field = quantise(field);
    param.setDouble(field);
  }
  resetStateUnlessFinished();
}

void PidAdvisor::onPChanged() { onGainChanged(settings_.p, *pParam_, quantisePllP); }
void PidAdvisor::onIChanged() { onGainChanged(settings_.i, *iParam_, quantisePllI); }
void PidAdvisor::onDChanged() { onGainChanged(settings_.d, *dParam_, quantisePllD); }

void PidAdvisor::onDLimitChanged() {
  double v = settings_.dLimitTimeConstant;
  if (!floatEqual(v, 0.0)) {
    try {
      const double rate = deviceDescription().maxPidRate;
      v = std::max(kMinDLimitPeriods / rate, v);
      if (v > kMaxDLimitPeriods / rate) v = kMaxDLimitPeriods / rate;
      settings_.dLimitTimeConstant = v;
      dLimitParam_->setDouble(v);
    } catch (const std::exception& e) {
      QV_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid." << e.what();
    } catch (...) {
      QV_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid.";
    }
  }
  settings_.settingsChanged = true;
  resetStateUnlessFinished();
}

PidDeviceDescription& PidAdvisor::deviceDescription() {
  if (!deviceTypeName_.empty()) return description_;
  const std::vector<uint8_t> bytes =
      session().getByte(NodePath(Placeholders("device", deviceParam_->getString()).expand("/$device$/features/devtype")));
  std::string type(bytes.begin(), bytes.end());
  if (startsWithIgnoringCase(type, "BRIXO") && equalsIgnoringCase(pidTypeParam_->getString(), "pll")) {
    type = "BRIXOPLL";
  }
  deviceTypeName_ = type;
  description_.setDeviceType(deviceTypeName_);
  return description_;
}

void PidAdvisor::readDeviceConfig() {
  const std::string device = deviceParam_->getString();
  if (device.empty()) return;
  Placeholders values("device", device);
  PidLoopSettings& s = settings_;
  bool changed = false;
  try {
    if (isPll()) {
      values.set("pll", std::to_string(indexParam_->getInt()));
      changed = s.inputSignalIndex != 3 || s.outputSignalIndex != 0;
      const int64_t autoTc = session().getInt(NodePath(values.expand("/$device$/plls/$pll$/autotimeconstant")));
      const bool old = s.pllAutoTimeConstant;
      s.pllAutoTimeConstant = autoTc != 0;
      s.inputSignalIndex = 3;
      s.outputSignalIndex = 0;
      if (changed || old != s.pllAutoTimeConstant) {
        s.settingsChanged = true;
        resetStateUnlessFinished();
      }
      return;
    }
    values.set("pid", std::to_string(indexParam_->getInt()));
    const double minTc = node(session(), values, "/$device$/system/properties/mintimeconstant");
    changed = !floatEqual(s.minTimeConstant, minTc);
    const int64_t in = session().getInt(NodePath(values.expand("/$device$/pids/$pid$/input")));
    changed = changed || in != s.inputSignalIndex;
    const int64_t out = session().getInt(NodePath(values.expand("/$device$/pids/$pid$/output")));
    changed = changed || out != s.outputSignalIndex;
    const auto outType = description_.outputSignalTypes.find(out);
    if (outType != description_.outputSignalTypes.end() && outType->second == PidOutputSignalType::PhaseSigned &&
        in == 3) {
      const int64_t oc = session().getInt(NodePath(values.expand("/$device$/pids/$pid$/outputchannel")));
      const int64_t ic = session().getInt(NodePath(values.expand("/$device$/pids/$pid$/inputchannel")));
      const bool same = oc == ic;
      changed = changed || same != s.sameChannel;
      s.sameChannel = same;
    }
    // A flag left by an earlier PLL reading keeps marking every reading as a change.
    changed = changed || s.pllAutoTimeConstant;
    s.inputSignalIndex = in;
    s.outputSignalIndex = out;
    s.minTimeConstant = minTc;
    if (changed) {
      s.settingsChanged = true;
      resetStateUnlessFinished();
    }
  } catch (const QVException& e) {
    if (e.code() == QV_ERROR_CONNECTION) throw;
    QV_LOG(warning) << "Could not access device in PID advisor.";
    if (changed) resetStateUnlessFinished();
  }
}

bool PidAdvisor::toDevice() {
  Placeholders values("device", deviceParam_->getString());
  values.set("index", std::to_string(indexParam_->getInt()));
  ClientSession& session = this->session();
  const auto setD = [&](const char* path, double v) { session.setDouble(NodePath(values.expand(path)), v); };
  const auto setI = [&](const char* path, int64_t v) { session.setInt(NodePath(values.expand(path)), v); };
  try {
    if (isPll()) {
      setI("/$device$/plls/$index$/autotimeconstant", 0);
      setI("/$device$/plls/$index$/autopid", 0);
      setD("/$device$/plls/$index$/p", pParam_->getDouble());
      setD("/$device$/plls/$index$/i", iParam_->getDouble());
      setD("/$device$/plls/$index$/d", dParam_->getDouble());
      setD("/$device$/plls/$index$/timeconstant", demodTimeConstantParam_->getDouble());
      setI("/$device$/plls/$index$/order", demodOrderParam_->getInt());
      setI("/$device$/plls/$index$/harmonic", demodHarmonicParam_->getInt());
      return true;
    }
    const bool brixo = startsWithIgnoringCase(deviceTypeName_, "brixo");
    setD("/$device$/pids/$index$/p", pParam_->getDouble());
    setD("/$device$/pids/$index$/i", iParam_->getDouble());
    setD("/$device$/pids/$index$/d", dParam_->getDouble());
    if (!brixo) {
      setD("/$device$/pids/$index$/rate", rateParam_->getDouble());
      setD("/$device$/pids/$index$/dlimittimeconstant", dLimitParam_->getDouble());
    }
    setI("/$device$/pids/$index$/demod/order", demodOrderParam_->getInt());
    setD("/$device$/pids/$index$/demod/timeconstant", demodTimeConstantParam_->getDouble());
    setI("/$device$/pids/$index$/demod/harmonic", demodHarmonicParam_->getInt());
    if (dutSourceParam_->getInt() == 4) {
      setD("/$device$/pids/$index$/center", dutCenterParam_->getDouble());
      if (settings_.autoLimit != 0) {
        const double bw = bwParam_->getDouble();
        if (brixo) {
          setD("/$device$/pids/$index$/range", 2.0 * bw);
        } else {
          setD("/$device$/pids/$index$/limitlower", -2.0 * bw);
          setD("/$device$/pids/$index$/limitupper", 2.0 * bw);
        }
      }
    }
    return true;
  } catch (const QVException& e) {
    // A lost server ends the thread, and the next call names it; the gains were not all written.
    if (e.code() == QV_ERROR_CONNECTION) throw;
    QV_LOG(warning) << "Could not access device in PID advisor during 'To Device' command.";
    return false;
  }
}

}  // namespace quvane
