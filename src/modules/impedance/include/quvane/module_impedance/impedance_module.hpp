#pragma once

// The module "impedanceModule": guides a compensation of an instrument's impedance analyser one
// reference standard at a time, measuring with an internal sweeper, collects the traces into
// compensation data, transfers them to the instrument as a binary image, and saves or loads user
// compensation files. Commands are integer parameters set to 1 and served by a small state
// machine on the module thread; the outcome goes to the read-only "status", "progress" and
// "message".

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_impedance/calibration_data.hpp"
#include "quvane/module_impedance/hardware_config.hpp"
#include "quvane/module_impedance/node_access.hpp"
#include "quvane/module_impedance/trace_validation.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane {

class Sweeper;
class Placeholders;
class QVException;

namespace impedance {

enum class ImpedanceModuleState : int32_t {
  Idle = 0,
  CompensatingInternal,
  CompensationInternalDone,
  Compensating,
  CompensationDone,
  TransferringToDevice,
  TransferDone,
  SavingUserCompensation,
  SaveDone,
  LoadingUserCompensation,
  LoadDone,
  Failed,
};

/// The step to measure next: the current one once every expected bit is in, else the first
/// expected step still missing.
int64_t nextStep(uint64_t statusBits, uint64_t expectedBits, int64_t currentStep);
/// The status bits a compensation in `mode` must collect.
uint64_t expectedStatusForMode(int32_t mode, bool highImpedanceLoad);

/// The pauses of a compensation: after each range or gain change, for an instrument's inputs to
/// settle, and between two looks at the running sweep.
struct CompensationPauses {
  int64_t rangeSettlingMs = 500;
  int64_t sweepPollMs = 100;
};
/// Test-only: shorter pauses for the simulated server, whose inputs switch at once. Every module
/// of the process takes them from the next trace on.
void setCompensationPausesForTests(CompensationPauses pauses);

/// Makes a parameter set or a stop end an upload: the connection consults it before each block.
class FileDownloadCancelCallback final : public CancelCallback {
 public:
  explicit FileDownloadCancelCallback(const std::atomic<bool>* interruptFlag) : interruptFlag_(interruptFlag) {}
  /// QVException "File download interrupted." once the flag is raised.
  bool cancel() override;

 private:
  const std::atomic<bool>* interruptFlag_;
};

class SessionNodeAccess;

class ImpedanceModule : public BasicCoreModule, public SharedMaker<ImpedanceModule>, public CompensationHost {
 public:
  static constexpr const char* kName = "impedanceModule";

  ~ImpedanceModule() override;

  // CompensationHost, module thread.
  void addMessage(int64_t code, const std::string& text) override;
  void clearMessages() override;
  void clearStatusBits() override { statusBits_ = 0; }
  void updateAuxInputFlags() override;

  /// The message texts joined by line feeds, with "Progress: NN%" last when asked.
  std::string messageText(bool withProgress) const;
  bool checkLoadValues();

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return progressValue_.load(); }

 private:
  friend class SharedMaker<ImpedanceModule>;

  ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                  std::string saveText);

  void makeParams();
  /// The pass's work for the command state; false when the module is not executed or has no
  /// device, and only waited.
  bool act();
  /// The command a pass serves or is about to start: the start of its failure text (none when
  /// there is no command) and the state whose transitions set it back to 0.
  struct CommandEnd {
    const char* failure = nullptr;
    ImpedanceModuleState end = ImpedanceModuleState::Failed;
  };
  CommandEnd commandOfPass() const;
  /// After an error that the command's own handling did not take (a lost server, most often): the
  /// command that the pass served or that waits to start ends with a message saying why. False
  /// when no command waits on the pass.
  bool endCommandAfter(const QVException& e);
  void refreshInputSelection();
  void compensationPass(const Placeholders& device);
  /// The command parameters an ended command sets back to 0 (null where there are fewer).
  using EndedCommands = std::array<ModuleParamInt*, 2>;
  EndedCommands takeCommands();
  void applyFrequencyDefaults();
  uint64_t expectedStatus() const;
  const std::vector<RangeEntry>& stepRangeTable() const;

  void onDeviceChanged();
  void onModeChanged();
  void onLoadChanged(int bit);
  void onLoad0Changed() { onLoadChanged(0); }
  void onLoad1Changed() { onLoadChanged(1); }
  void onLoad2Changed() { onLoadChanged(2); }
  void onLoad3Changed() { onLoadChanged(3); }
  void onFrequencySettingsChanged();
  void onPrecisionChanged();

  // The compensation step (impedance_compensation.cpp).
  bool runCalibrationStep(int32_t step);
  void measureCalibrationTrace(int32_t step, size_t entryIndex, const RangeEntry& entry, bool twoTerminal,
                               uint64_t& traceCounter, uint64_t traceTotal);
  double applyRangeEntry(const RangeEntry& entry, double referenceResistance);
  ReferencePair referenceFor(int64_t step) const;
  /// Runs a request to the internal sweeper, asking again when it timed out while the sweeper's
  /// thread works, unless `served` tells that the thread took it meanwhile; QVInterruptException
  /// once this module is interrupted.
  void askSweeper(const std::function<void()>& request, const std::function<bool()>& served = {});
  void configureSweeper();
  void publishProgress(double value);

  // Transfer and files (impedance_transfer.cpp).
  bool transferToDevice();
  bool uploadCalibrationImage(const std::vector<uint8_t>& image);
  void saveUserCompensation();
  void loadUserCompensation();
  void completeTraces();

  ImpedanceModuleState procedureState_ = ImpedanceModuleState::Idle;
  std::vector<RangeEntry> internalRangeTable_;
  std::vector<RangeEntry> standardRangeTable_;
  std::vector<RangeEntry> highImpedanceRangeTable_;
  DeviceFamily deviceFamily_ = DeviceFamily::None;
  std::string boardRevision_;
  double maxFrequency_ = 1e12;
  std::vector<std::pair<int64_t, std::string>> messages_;
  // The last error of a pass that no command waited on, logged once.
  std::string passFailure_;
  double lastProgress_ = -1.0;
  std::string device_;
  std::vector<Complex> openReferenceTable_;
  OpenReferenceTables openReferenceTables_;
  bool calibrateRequested_ = false;
  uint64_t statusBits_ = 0;
  int32_t effectiveMode_ = 0;
  long long step_ = 0;
  // Resistance and capacitance of loads 0 to 3.
  std::array<std::array<double, 2>, 4> loads_{{{10.0, 0.0}, {100000.0, 0.0}, {1000.0, 0.0}, {1000000.0, 0.0}}};
  bool toDeviceRequested_ = false;
  double startFrequency_ = 1000.0;
  double stopFrequency_ = 10000.0;
  long long sampleCount_ = 21;
  double inputCapacitance_ = 6.3e-14;
  double strayCapacitance_ = 6.57e-15;
  double shortResistance_ = 0.0;
  double openResistance_ = 1e10;
  uint32_t voltageInput_ = 0;
  uint32_t currentInput_ = 0;
  bool currentInputAux_ = false;
  bool voltageInputAux_ = false;
  uint32_t outputChannel_ = 0;
  bool voltageInverted_ = false;
  bool currentInverted_ = false;
  int64_t voltageDemod_ = 2;
  int64_t currentDemod_ = 0;
  int64_t outputDemod_ = 0;
  int64_t outputSelect_ = 0;
  bool validationEnabled_ = true;
  int64_t deviceImpedanceMode_ = 0;
  int32_t precision_ = 0;
  bool highImpedanceLoad_ = false;
  SettingsSnapshot settingsSnapshot_;
  ImpedanceCompensationData compensationData_;
  std::atomic<double> progressValue_{0.0};
  float appliedCurrentRange_ = 0.0F;
  float appliedVoltageRange_ = 0.0F;
  double savedOutputAmplitude_ = 0.0;
  double savedOutputRange_ = 1.0;

  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamInt> calibrateParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> stepParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamInt> statusParam_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadRParams_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadCParams_;
  std::shared_ptr<ModuleParamDouble> freqStartParam_;
  std::shared_ptr<ModuleParamDouble> freqStopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamInt> highImpedanceLoadParam_;
  std::shared_ptr<ModuleParamInt> openStepParam_;
  std::shared_ptr<ModuleParamInt> expectedStatusParam_;
  std::shared_ptr<ModuleParamString> messageParam_;
  std::shared_ptr<ModuleParamString> commentParam_;
  std::shared_ptr<ModuleParamInt> validationParam_;
  std::shared_ptr<ModuleParamInt> precisionParam_;
  std::shared_ptr<ModuleParamInt> toDeviceParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> loadParam_;
  std::shared_ptr<ModuleParamString> filenameParam_;
  std::shared_ptr<ModuleParamString> pathParam_;

  std::unique_ptr<SessionNodeAccess> nodes_;
  std::unique_ptr<ClientSession> sweeperSession_;
  std::shared_ptr<Sweeper> sweeper_;
};

}  // namespace impedance
}  // namespace quvane
