#pragma once

// The module "pidAdvisor": models a control loop around one PID or PLL unit of an instrument,
// publishes its frequency and step responses and margins, proposes gains for a target bandwidth,
// tunes the gains on the running instrument and writes them to it. Each command is an integer
// parameter set to 1 and served by the run step on the module thread, one at a time.

#include <atomic>
#include <complex>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_pid_advisor/pid_device_description.hpp"
#include "quvane/module_pid_advisor/pid_loop_settings.hpp"

namespace quvane {

class PidAdvisor : public BasicCoreModule, public SharedMaker<PidAdvisor> {
 public:
  static constexpr const char* kName = "pidAdvisor";

  enum class Step : int64_t { Idle = 0, Tune, Advise, AdviseResponse, Response, Publish, ToDevice, ClearCommands };

  ~PidAdvisor() override;

  // Module thread: the commands' work, each reporting success.
  bool calculateResponse();
  bool advise();
  bool tune();
  bool toDevice();
  void readDeviceConfig();
  /// The description, set up for the instrument's type on first use (read from the instrument,
  /// BRIXO instruments in PLL mode becoming "BRIXOPLL"); not remade afterwards.
  PidDeviceDescription& deviceDescription();

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override;
  void resetState() override;

 private:
  friend class SharedMaker<PidAdvisor>;

  PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
             std::string saveText);

  void makeParams();
  void serveStep();
  /// The computing commands' flags back at 0 and the steps idle; a transfer asked for stays.
  void clearCommands();
  /// Under the parameter mutex: takes a command when idle, clears or publishes.
  /// Returns the sleep after the pass in milliseconds.
  int64_t pollCommands();
  void publish();
  void calculateGrids(double totalDelay, double timeConstantSum);
  bool isPll() const;
  /// The log line of a failed response or advice (both report the same way).
  static void logCalculationFailure(const std::exception_ptr& failure);
  /// The flag that stop and every outside set raise, as the long computations watch it.
  const std::atomic<bool>* interruptFlag() const noexcept { return &interruptRequested_; }

  void onSettingChanged();
  void onPidTypeChanged();
  void onPChanged();
  void onIChanged();
  void onDChanged();
  void onDLimitChanged();
  void onGainChanged(double& field, ModuleParamDouble& param, double (*quantise)(double));

  Step step_ = Step::Idle;
  std::string deviceTypeName_;
  PidDeviceDescription description_;
  PidLoopSettings settings_;
  std::vector<double> frequencyGrid_;
  std::vector<double> timeGrid_;
  double closedLoopBandwidth_ = 0.0;
  bool targetFailed_ = false;
  double phaseMargin_ = 0.0;
  double phaseMarginThreshold_ = 60.0;
  double phaseMarginFrequency_ = 0.0;
  bool stable_ = false;
  std::vector<std::complex<double>> bodeData_;
  std::vector<std::pair<double, double>> stepData_;
  bool resetRequested_ = false;
  bool adviseActive_ = false;
  bool responseActive_ = false;

  std::shared_ptr<ModuleParamInt> tfInputParam_;
  std::shared_ptr<ModuleParamInt> tfOutputParam_;
  std::shared_ptr<ModuleParamInt> tfClosedLoopParam_;
  std::shared_ptr<ModuleParamString> pidTypeParam_;
  std::shared_ptr<ModuleParamDouble> pParam_;
  std::shared_ptr<ModuleParamDouble> iParam_;
  std::shared_ptr<ModuleParamDouble> dParam_;
  std::shared_ptr<ModuleParamDouble> dLimitParam_;
  std::shared_ptr<ModuleParamDouble> rateParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamDouble> targetBwParam_;
  std::shared_ptr<ModuleParamInt> autoBwParam_;
  std::shared_ptr<ModuleParamInt> autoLimitParam_;
  std::shared_ptr<ModuleParamDouble> demodTimeConstantParam_;
  std::shared_ptr<ModuleParamInt> demodOrderParam_;
  std::shared_ptr<ModuleParamInt> demodHarmonicParam_;
  std::shared_ptr<ModuleParamInt> dutSourceParam_;
  std::shared_ptr<ModuleParamDouble> dutDelayParam_;
  std::shared_ptr<ModuleParamDouble> dutGainParam_;
  std::shared_ptr<ModuleParamDouble> dutBwParam_;
  std::shared_ptr<ModuleParamDouble> dutCenterParam_;
  std::shared_ptr<ModuleParamDouble> dutDampingParam_;
  std::shared_ptr<ModuleParamDouble> dutQParam_;
  std::shared_ptr<ModuleParamDouble> freqStartParam_;
  std::shared_ptr<ModuleParamDouble> freqStopParam_;
  std::shared_ptr<ModuleParamDouble> timeStartParam_;
  std::shared_ptr<ModuleParamDouble> timeStopParam_;
  std::shared_ptr<ModuleParamDouble> bwParam_;
  std::shared_ptr<ModuleParamInt> targetFailParam_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bodeParam_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> impulseParam_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> stepParam_;
  std::shared_ptr<ModuleParamDouble> pmParam_;
  std::shared_ptr<ModuleParamDouble> pmFreqParam_;
  std::shared_ptr<ModuleParamInt> stableParam_;
  std::shared_ptr<ModuleParamInt> autoParam_;
  std::shared_ptr<ModuleParamInt> calculateParam_;
  std::shared_ptr<ModuleParamInt> tuneParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> indexParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> advancedModeParam_;
  std::shared_ptr<ModuleParamInt> responseParam_;
  std::shared_ptr<ModuleParamInt> toDeviceParam_;
  std::shared_ptr<ModuleParamInt> tunerModeParam_;
  std::shared_ptr<ModuleParamDouble> tunerAverageTimeParam_;
};

}  // namespace quvane
