#pragma once

// The module "precompensationAdvisor": lets a user try the precompensation filters of an AWG
// output (eight exponential stages, a high-pass, a bounce and a 40-coefficient FIR filter) on an
// input wave (step, pulse, a wave of the device's AWG or the user's vector) and publishes the
// input, the input through the filters and the input through their inverse, with the latency of
// the enabled stages. Everything is recomputed in the parameters' change callbacks; the run step
// only follows the device's sample clock and AWG waves.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_precompensation/precomp_filters.hpp"

namespace quvane {

namespace precompensation {
struct TimedWave;
}

class PrecompAdvisor : public BasicCoreModule, public SharedMaker<PrecompAdvisor> {
 public:
  static constexpr const char* kName = "precompensationAdvisor";

  ~PrecompAdvisor() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.5; }

 private:
  friend class SharedMaker<PrecompAdvisor>;

  PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                 std::string saveText);

  // Change callbacks.
  void onFilterEnableChanged();
  void onExponentialChanged();
  void onHighpassChanged();
  void onBounceChanged();
  void onFirCoefficientsChanged();
  void onInputChanged();
  void onAwgIndexChanged();
  void onWaveIndexChanged();
  void onLatencyEnableChanged();
  void onSamplingFreqChanged();
  void onDeviceChanged();

  double fs() const;
  precompensation::FilterSettings filterSettings() const;
  void updateLatency();
  void simulate();
  void applyLatency();
  /// Stores a quantised value. True when the caller goes on; false when the setter ran the
  /// callback again with the value (which then did the work).
  bool settleQuantised(ModuleParamDouble& param, double quantised);
  void publishInitialWave(const precompensation::TimedWave& wave);

  // Input waves and the AWG.
  bool resampleInput();
  std::string devicePath(const char* pathTemplate) const;
  void requestAwgDescriptors();
  void processAwgDescriptors(const CoreNodeTree& tree);
  void loadAwgWave(uint64_t channels, bool markers);
  void makeAwgInitialWave();

  std::vector<double> awgSamples_;
  /// The device whose nodes are subscribed (lower case); empty while none is.
  std::string activeDevice_;

  std::array<std::shared_ptr<ModuleParamInt>, precompensation::kExponentialCount> expEnable_;
  std::array<std::shared_ptr<ModuleParamDouble>, precompensation::kExponentialCount> expTimeConstant_;
  std::array<std::shared_ptr<ModuleParamDouble>, precompensation::kExponentialCount> expAmplitude_;
  std::shared_ptr<ModuleParamInt> highpassEnable_;
  std::shared_ptr<ModuleParamDouble> highpassTimeConstant_;
  std::shared_ptr<ModuleParamInt> bounceEnable_;
  std::shared_ptr<ModuleParamDouble> bounceDelay_;
  std::shared_ptr<ModuleParamDouble> bounceAmplitude_;
  std::shared_ptr<ModuleParamInt> firEnable_;
  std::shared_ptr<ModuleParamVector<double>> firCoefficients_;
  std::shared_ptr<ModuleParamVector<double>> inputVector_;
  std::shared_ptr<ModuleParamDouble> inputSamplingFreq_;
  std::shared_ptr<ModuleParamDouble> inputDelay_;
  std::shared_ptr<ModuleParamDouble> inputGain_;
  std::shared_ptr<ModuleParamDouble> inputOffset_;
  std::shared_ptr<ModuleParamString> inputStatus_;
  std::shared_ptr<ModuleParamInt> inputLength_;
  std::shared_ptr<ModuleParamInt> inputSource_;
  std::shared_ptr<ModuleParamInt> awgIndex_;
  std::shared_ptr<ModuleParamInt> waveIndex_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> initialWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> forwardWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> backwardWave_;
  std::shared_ptr<ModuleParamInt> latencyEnable_;
  std::shared_ptr<ModuleParamDouble> latencyValue_;
  std::shared_ptr<ModuleParamDouble> samplingFreq_;
  std::shared_ptr<ModuleParamString> device_;
};

}  // namespace quvane
