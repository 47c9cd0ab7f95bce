#pragma once

// The module "pllAdvisor": advises the coefficients of an instrument's phase-locked loop without
// talking to the instrument. "calculate" = 1 searches P and I, the demodulator bandwidth and the
// loop rate for "targetbw" and "order"; a change of "p", "i", "d", "rate", "demodbw" or "order"
// with "calculate" at 0 recalculates the response of those coefficients. Results are published in
// read-only parameters, the closed-loop response in "bode".

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_pll_advisor/pll_calculation.hpp"

namespace quvane {

class PllAdvisor : public BasicCoreModule, public SharedMaker<PllAdvisor> {
 public:
  static constexpr const char* kName = "pllAdvisor";

  ~PllAdvisor() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }

 private:
  friend class SharedMaker<PllAdvisor>;

  enum class Step { idle = 0, searchPending = 1, responsePending = 2, publishPending = 3 };

  PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
             std::string saveText);

  /// The settable parameters a calculation started from, as they held them.
  struct Inputs {
    double targetBw = 0.0;
    double p = 0.0;
    double i = 0.0;
    double d = 0.0;
    double rate = 0.0;
    double demodBw = 0.0;
    long long order = 0;
    int64_t calculate = 0;
  };

  /// Under the parameter mutex: takes a calculate request or a coefficient change.
  void takeRequest();
  void publish();
  Inputs currentInputs() const;

  /// The working values of the calculations; the parameters reach them only when a calculation
  /// is taken, so a set during a calculation does not change its inputs halfway.
  PllWorkingValues work_;
  double targetBw_ = 10000.0;
  long long order_ = 1;
  double demodBw_ = 20000.0;
  long long mode_ = 0;
  double q_ = 1000.0;
  double center_ = 10000000.0;
  Step step_ = Step::idle;
  Inputs taken_;

  std::shared_ptr<ModuleParamDouble> pParam_;
  std::shared_ptr<ModuleParamDouble> iParam_;
  std::shared_ptr<ModuleParamDouble> dParam_;
  std::shared_ptr<ModuleParamDouble> targetBwParam_;
  std::shared_ptr<ModuleParamDouble> demodBwParam_;
  std::shared_ptr<ModuleParamDouble> centerParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> rateParam_;
  std::shared_ptr<ModuleParamDouble> pllBwParam_;
  std::shared_ptr<ModuleParamDouble> pmParam_;
  std::shared_ptr<ModuleParamDouble> pmFreqParam_;
  std::shared_ptr<ModuleParamInt> calculateParam_;
  std::shared_ptr<ModuleParamInt> targetFailParam_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bodeParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamDouble> qParam_;
  std::shared_ptr<ModuleParamInt> stableParam_;
};

}  // namespace quvane
