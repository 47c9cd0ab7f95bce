#include "quvane/module_impedance/impedance_module.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_support/value_formatting.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "session_node_access.hpp"

namespace quvane::impedance {
namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr ModuleParamLimits<int64_t> kFullInt{std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()};
constexpr ModuleParamLimits<int64_t> kCommand{0, 1};
// The modes of a compensation: any other number expects no step and compensates nothing.
constexpr ModuleParamLimits<int64_t> kMode{0, 16, nullptr, nullptr, isBetweenOptions<0, 1, 2, 3, 4, 5, 6, 7, 8, 16>};
// The steps that a mode asks for; another would be measured against no reference.
constexpr ModuleParamLimits<int64_t> kStep{0, 3};
constexpr ModuleParamLimits<int64_t> kPrecision{0, 1};
// The internal sweep takes no fewer than two points; fewer made an empty trace. The upper bound
// is the compensation's own, with its message.
constexpr ModuleParamLimits<int64_t> kSampleCount{2, std::numeric_limits<int64_t>::max()};
constexpr uint32_t kSetting = ModuleParam::kSettable;
// Set to 1 to ask for something the module does and then sets back to 0.
constexpr uint32_t kRequest = kSetting | ModuleParam::kRequest;
constexpr uint32_t kResult = ModuleParam::kReadOnly;
constexpr double kStrayCapacitance = 6.57e-15;
constexpr long long kMaxUserPoints = 1500;

bool nearlyEqual(double a, double b) { return std::abs(a - b) <= 1e-12 * std::abs(b); }

// The user's text with HTML entities; the log gets them as plain characters.
void logStatus(const std::string& text) { QV_LOG(status) << unescapeUnitText(text); }

}  // namespace

int64_t nextStep(uint64_t s, uint64_t e, int64_t c) {
  if (s == e || e == 0) return c;
  const auto missing = [&](uint64_t bit) { return (e & bit) != 0 && (s & bit) == 0; };
  if (missing(1)) return 0;
  if (missing(2)) return 1;
  if (missing(4)) return 2;
  if (c > 2) return 3;
  if (missing(8)) return 3;
  return c;
}

uint64_t expectedStatusForMode(int32_t mode, bool highImpedanceLoad) {
  static constexpr uint64_t kBits[16] = {1, 2, 3, 4, 5, 6, 7, 7, 0, 0, 0, 0, 0, 0, 0, 13};
  uint64_t bits = mode >= 1 && mode <= 16 ? kBits[mode - 1] : 0;
  if (highImpedanceLoad && (mode & 4) != 0) bits |= 8;
  return bits;
}

ImpedanceModule::ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& saveDirectory, std::string saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(saveText)),
      nodes_(std::make_unique<SessionNodeAccess>(session)) {
  sweeperSession_ = session.clone();
  sweeperSession_->connect();
  sweeper_ = Sweeper::make(carrier, *sweeperSession_, this->saveDirectory(), this->saveText());
  makeParams();
}

ImpedanceModule::~ImpedanceModule() {
  // The sweeper works through sweeperSession_: it ends before the session goes.
  if (sweeper_) {
    sweeper_->stop();
    try {
      sweeper_->join();
    } catch (const std::exception& e) {
      QV_LOG(warning) << "Impedance module: " << e.what();
    }
    sweeper_.reset();
  }
}

void ImpedanceModule::makeParams() {
  const ModuleParamFactory f = paramFactory();
  const auto bind = [this](void (ImpedanceModule::*method)()) { return ModuleParamFactory::bind(this, method); };
  f.makeStringRef(directoryParam_, "directory", &mutableSaveDirectory(), saveDirectory(), kSetting);
  directoryParam_->setTextKind(ModuleTextKind::kFolder);
  f.makeIntRefWithInitial(calibrateParam_, "calibrate", &calibrateRequested_, 0, kRequest, kCommand);
  f.makeStringRef(deviceParam_, "device", &device_, "", kSetting, bind(&ImpedanceModule::onDeviceChanged));
  f.makeIntRef(stepParam_, "step", &step_, kSetting, kStep);
  f.makeInt(modeParam_, "mode", 0, kSetting, kMode, bind(&ImpedanceModule::onModeChanged));
  f.makeInt(statusParam_, "status", 0, kResult, kFullInt);
  void (ImpedanceModule::*const loadChanged[4])() = {&ImpedanceModule::onLoad0Changed, &ImpedanceModule::onLoad1Changed,
                                                     &ImpedanceModule::onLoad2Changed, &ImpedanceModule::onLoad3Changed};
  const double initialR[4] = {10.0, 100000.0, 1000.0, 1000000.0};
  for (int n = 0; n < 4; ++n) {
    f.makeDoubleRef(loadRParams_[n], "loads/" + std::to_string(n) + "/r", &loads_[n][0], initialR[n], kSetting,
                    kAnyFiniteDouble, bind(loadChanged[n]));
  }
  for (int n = 0; n < 4; ++n) {
    // The parameter shows the internal open's stray capacitance while the member starts at 0.
    f.makeDoubleRef(loadCParams_[n], "loads/" + std::to_string(n) + "/c", &loads_[n][1],
                    n == 0 ? 0.0 : kStrayCapacitance, kSetting, kAnyFiniteDouble, bind(loadChanged[n]));
  }
  f.makeDoubleRef(freqStartParam_, "freq/start", &startFrequency_, 0.0, kSetting, kAnyFiniteDouble,
                  bind(&ImpedanceModule::onFrequencySettingsChanged));
  f.makeDoubleRef(freqStopParam_, "freq/stop", &stopFrequency_, 0.0, kSetting, kAnyFiniteDouble,
                  bind(&ImpedanceModule::onFrequencySettingsChanged));
  f.makeParam(sampleCountParam_, "freq/samplecount", int64_t{201},
              std::make_unique<ModuleValueIntRef<long long>>(&sampleCount_),
              bind(&ImpedanceModule::onFrequencySettingsChanged), kSampleCount, kSetting);
  f.makeInt(highImpedanceLoadParam_, "highimpedanceload", 0, kSetting, kFullInt, bind(&ImpedanceModule::onModeChanged));
  f.makeInt(openStepParam_, "openstep", 0, kSetting, kFullInt, bind(&ImpedanceModule::onModeChanged));
  f.makeInt(expectedStatusParam_, "expectedstatus", 0, kSetting, kFullInt);
  f.makeString(messageParam_, "message", "", kResult);
  f.makeString(commentParam_, "comment", "", kSetting);
  f.makeIntRefWithInitial(validationParam_, "validation", &validationEnabled_, 1, kSetting, kFullInt);
  f.makeInt(precisionParam_, "precision", 0, kSetting, kPrecision, bind(&ImpedanceModule::onPrecisionChanged));
  f.makeIntRefWithInitial(toDeviceParam_, "todevice", &toDeviceRequested_, 0, kRequest, kCommand);
  f.makeDouble(progressParam_, "progress", 0.0, kResult, kAnyFiniteDouble);
  f.makeInt(saveParam_, "save", 0, kRequest, kCommand);
  f.makeInt(loadParam_, "load", 0, kRequest, kCommand);
  f.makeString(filenameParam_, "filename", "", kSetting);
  f.makeString(pathParam_, "path", appFolderPath("WebServer", qvFolder("WebServer", 1), "setting"), kSetting);
}

void ImpedanceModule::onStart() {
  addChild(sweeper_);
  setPriority(1);
}

// --- Messages ----------------------------------------------------------------------------------------------

void ImpedanceModule::addMessage(int64_t code, const std::string& text) { messages_.emplace_back(code, text); }

void ImpedanceModule::clearMessages() { messages_.clear(); }

std::string ImpedanceModule::messageText(bool withProgress) const {
  std::string text;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) text += '\n';
    text += messages_[i].second;
  }
  if (withProgress) {
    char line[64];
    std::snprintf(line, sizeof line, "Progress: %.0f%%", lastProgress_ * 100.0);
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// --- Run step ----------------------------------------------------------------------------------------------

void ImpedanceModule::run() {
  processPendingRequests();
  try {
    if (!act()) return;
    passFailure_.clear();
  } catch (const QVException& e) {
    if (!endCommandAfter(e)) {
      sleepMs(10);
      return;
    }
  }
  // Each parameter set takes the parameter mutex itself, and every set is applied on this thread,
  // so the transitions need no lock of their own. An ended command goes back to 0 last: whoever
  // reads that 0 then reads the status and message of the command's end, not those of a pass before.
  const EndedCommands ended = takeCommands();
  messageParam_->setString(messageText(false));
  statusParam_->setInt(static_cast<int64_t>(statusBits_));
  for (ModuleParamInt* command : ended) {
    if (command) command->setInt(0);
  }
}

bool ImpedanceModule::act() {
  if (!device_.empty()) refreshInputSelection();
  if (finished_ || device_.empty()) {
    // A command asked for before a device was chosen would wait for one for good.
    if (!finished_ && commandOfPass().failure != nullptr) {
      QV_THROW(QVAPIException("No device is selected: set impedanceModule/device first.", QV_ERROR_INVALID_ARGUMENT));
    }
    sleepMs(10);
    return false;
  }
  const Placeholders device("device", device_);
  switch (procedureState_) {
    case ImpedanceModuleState::Idle:
      sleepMs(10);
      break;
    case ImpedanceModuleState::CompensatingInternal:
    case ImpedanceModuleState::Compensating:
      compensationPass(device);
      break;
    case ImpedanceModuleState::TransferringToDevice:
      procedureState_ = transferToDevice() ? ImpedanceModuleState::TransferDone : ImpedanceModuleState::Failed;
      break;
    case ImpedanceModuleState::SavingUserCompensation:
      saveUserCompensation();
      procedureState_ = ImpedanceModuleState::SaveDone;
      break;
    case ImpedanceModuleState::LoadingUserCompensation:
      loadUserCompensation();
      procedureState_ = ImpedanceModuleState::LoadDone;
      break;
    default:
      break;
  }
  return true;
}

ImpedanceModule::CommandEnd ImpedanceModule::commandOfPass() const {
  using S = ImpedanceModuleState;
  static constexpr CommandEnd kCalibration{"Calibration failed. ", S::Failed};
  static constexpr CommandEnd kTransfer{"Transfer to device. ", S::Failed};
  static constexpr CommandEnd kSave{"Failed to save user compensation. ", S::SaveDone};
  static constexpr CommandEnd kLoad{"Failed to load user compensation. ", S::LoadDone};
  switch (procedureState_) {
    case S::CompensatingInternal:
    case S::Compensating:
    case S::CompensationInternalDone:
    case S::CompensationDone:
      return kCalibration;
    case S::TransferringToDevice:
    case S::TransferDone:
      return kTransfer;
    case S::SavingUserCompensation:
    case S::SaveDone:
      return kSave;
    case S::LoadingUserCompensation:
    case S::LoadDone:
      return kLoad;
    case S::Idle:
      // The command the next transitions would start, in their order.
      if (finished_) return {};
      if (calibrateParam_->getInt() == 1) return kCalibration;
      if (toDeviceParam_->getInt() == 1) return kTransfer;
      if (saveParam_->getInt() == 1) return kSave;
      if (loadParam_->getInt() == 1) return kLoad;
      return {};
    default:
      // Failed: the step's own message says why already.
      return {};
  }
}

bool ImpedanceModule::endCommandAfter(const QVException& e) {
  const CommandEnd command = commandOfPass();
  if (command.failure == nullptr) {
    // Nothing waits on the pass: the error is logged once, and the next pass tries again.
    if (passFailure_ != e.what()) {
      passFailure_ = e.what();
      QV_LOG(warning) << "Impedance module: " << passFailure_;
    }
    return procedureState_ == ImpedanceModuleState::Failed;
  }
  // A command that had not started gets the messages of its own.
  if (procedureState_ == ImpedanceModuleState::Idle) clearMessages();
  const std::string text = command.failure + std::string(e.what());
  QV_LOG(error) << text;
  addMessage(2, text);
  procedureState_ = command.end;
  return true;
}

ImpedanceModule::EndedCommands ImpedanceModule::takeCommands() {
  using S = ImpedanceModuleState;
  EndedCommands ended{};
  switch (procedureState_) {
    case S::Idle:
      if (calibrateParam_->getInt() == 1) {
        clearMessages();
        if (checkLoadValues()) {
          progressParam_->setDouble(progressValue_);
          procedureState_ = modeParam_->getInt() == kInternal ? S::CompensatingInternal : S::Compensating;
        } else {
          procedureState_ = S::Failed;
        }
      } else if (toDeviceParam_->getInt() == 1) {
        const int64_t expected = expectedStatusParam_->getInt();
        QV_LOG(status) << "Status " << statusBits_ << ", expected " << expected;
        procedureState_ = statusBits_ == static_cast<uint64_t>(expected) ? S::TransferringToDevice : S::Failed;
      } else if (saveParam_->getInt() == 1) {
        procedureState_ = S::SavingUserCompensation;
      } else if (loadParam_->getInt() == 1) {
        procedureState_ = S::LoadingUserCompensation;
      }
      break;
    case S::CompensationInternalDone:
    case S::CompensationDone:
      progressParam_->setDouble(progressValue_);
      lastProgress_ = progressValue_;
      ended[0] = calibrateParam_.get();
      procedureState_ = S::Idle;
      statusBits_ |= uint64_t{1} << (static_cast<uint64_t>(step_) % 64);
      stepParam_->setInt(nextStep(statusBits_, static_cast<uint64_t>(expectedStatusParam_->getInt()), step_));
      break;
    case S::TransferDone:
      ended[0] = toDeviceParam_.get();
      procedureState_ = S::Idle;
      break;
    case S::SaveDone:
      ended[0] = saveParam_.get();
      procedureState_ = S::Idle;
      break;
    case S::LoadDone:
      ended[0] = loadParam_.get();
      procedureState_ = S::Idle;
      break;
    case S::Failed:
      // A sweeper that never had a device (a refused first command) refuses finish; it has
      // nothing to end, and the refusal must not end the module thread.
      try {
        sweeper_->finish();
      } catch (const QVException& e) {
        QV_LOG(debug) << "Impedance module: " << e.what();
      }
      ended = {calibrateParam_.get(), toDeviceParam_.get()};
      procedureState_ = S::Idle;
      break;
    default:
      break;
  }
  return ended;
}

void ImpedanceModule::compensationPass(const Placeholders& device) {
  ClientSession& s = session();
  const auto path = [&](const char* p) { return NodePath(device.expand(p)); };
  const bool internal = procedureState_ == ImpedanceModuleState::CompensatingInternal;
  statusBits_ &= ~(uint64_t{1} << (static_cast<uint64_t>(step_) % 64));
  if (statusBits_ == 0) {
    voltageDemod_ = s.getInt(path("/$device$/imps/0/voltage/demodselect"));
    currentDemod_ = s.getInt(path("/$device$/imps/0/current/demodselect"));
    outputDemod_ = s.getInt(path("/$device$/imps/0/output/demod"));
    outputSelect_ = s.getInt(path("/$device$/imps/0/output/select"));
    std::vector<double> delays;
    if (deviceFamily_ != DeviceFamily::Brixo) {
      delays.push_back(s.getDouble(path("/$device$/system/compdelay/delays/0")));
      delays.push_back(s.getDouble(path("/$device$/system/compdelay/delays/1")));
    }
    s.setInt(path("/$device$/imps/0/enable"), 1);
    if (s.getInt(path("/$device$/system/impedance/filter")) == 0) {
      s.setInt(path("/$device$/system/impedance/application"), 0);
    }
    startFrequency_ = std::min(startFrequency_, maxFrequency_ - 10.0);
    stopFrequency_ = std::min(stopFrequency_, maxFrequency_);
    voltageInverted_ = s.getInt(path("/$device$/imps/0/voltage/invert")) != 0;
    currentInverted_ = s.getInt(path("/$device$/imps/0/current/invert")) != 0;
    compensationData_ = ImpedanceCompensationData();
    compensationData_.device = device_;
    compensationData_.compDelay = delays;
    setDefaultFreqLimits(compensationData_);
    size_t traces = 0;
    if (internal) {
      s.setInt(path("/$device$/imps/0/mode"), 0);
      s.setInt(path("/$device$/imps/0/auto/inputrange"), 0);
      s.setInt(path("/$device$/imps/0/auto/bw"), 0);
      compensationData_.mode = ImpedanceCalibrationMode::Internal;
      traces = internalRangeTable_.size();
    } else {
      updateAuxInputFlags();
      s.setInt(path("/$device$/imps/0/auto/inputrange"), 1);
      s.setInt(path("/$device$/imps/0/auto/bw"), 0);
      compensationData_.mode = static_cast<ImpedanceCalibrationMode>(effectiveMode_);
      const bool standard = !highImpedanceLoad_ || effectiveMode_ == 3 || effectiveMode_ == kThreeLoads ||
                            effectiveMode_ == kInternal || currentInputAux_;
      const auto& table = standard ? standardRangeTable_ : highImpedanceRangeTable_;
      traces = effectiveMode_ == 3 || effectiveMode_ == kThreeLoads || currentInputAux_ ? 1 : table.size();
    }
    compensationData_.traces.assign(traces, CalibTrace());
    const auto load = [&](int n) { return ReferencePair{loads_[n][0], loads_[n][1]}; };
    for (CalibTrace& trace : compensationData_.traces) {
      trace = CalibTrace("", static_cast<size_t>(std::max<long long>(sampleCount_, 0)));
      if (effectiveMode_ == kThreeLoads) {
        trace.shortRL = load(0);
        trace.openRC = load(1);
        trace.short2TRL = load(0);
        trace.open2TRC = load(1);
      } else if (effectiveMode_ == kInternal) {
        trace.openRC = {openResistance_, inputCapacitance_ + strayCapacitance_};
        trace.open2TRC = trace.openRC;
      } else {
        trace.openRC = {1e18, 0.0};
        trace.open2TRC = {1e18, 0.0};
      }
      trace.loadRC = load(2);
      trace.load2TRC = load(2);
    }
  }
  Placeholders output = device;
  output.set("sigout", std::to_string(outputSelect_));
  output.set("amplitude", std::to_string(outputDemod_));
  s.setInt(NodePath(output.expand("/$device$/sigouts/$sigout$/enables/$amplitude$")), 1);
  if (statusBits_ == 0) {
    savedOutputAmplitude_ = s.getDouble(NodePath(output.expand("/$device$/sigouts/$sigout$/amplitudes/$amplitude$")));
    savedOutputRange_ = s.getDouble(NodePath(output.expand("/$device$/sigouts/$sigout$/range")));
  }
  if (internal) {
    s.setInt(path("/$device$/imps/0/calib/internal/enable"), 0);
    s.setInt(path("/$device$/imps/0/calib/user/enable"), 0);
  } else {
    if (!voltageInputAux_ && !currentInputAux_) s.setInt(path("/$device$/imps/0/calib/internal/enable"), 1);
    s.setInt(path("/$device$/imps/0/calib/user/enable"), 0);
  }
  if (runCalibrationStep(static_cast<int32_t>(step_))) {
    procedureState_ = internal ? ImpedanceModuleState::CompensationInternalDone : ImpedanceModuleState::CompensationDone;
  } else {
    procedureState_ = ImpedanceModuleState::Failed;
  }
  if (savedOutputAmplitude_ != 0.0) {
    s.setDouble(NodePath(output.expand("/$device$/sigouts/$sigout$/range")), savedOutputRange_);
    s.setDouble(NodePath(output.expand("/$device$/sigouts/$sigout$/amplitudes/$amplitude$")), savedOutputAmplitude_);
  }
}

// --- Settings ----------------------------------------------------------------------------------------------

uint64_t ImpedanceModule::expectedStatus() const { return expectedStatusForMode(effectiveMode_, highImpedanceLoad_); }

void ImpedanceModule::onDeviceChanged() {
  statusBits_ = 0;
  if (!device_.empty()) {
    deviceFamily_ = fetchDeviceType(device_).family();
    if (deviceFamily_ == DeviceFamily::Dornik) {
      const std::vector<uint8_t> bytes =
          session().getByte(NodePath(Placeholders("device", device_).expand("/$device$/system/boardrevisions/0")));
      boardRevision_.assign(bytes.begin(), bytes.end());
    }
  }
  ImpedanceHardwareConfig config;
  config.startFrequency = startFrequency_;
  config.stopFrequency = stopFrequency_;
  config.sampleCount = sampleCount_;
  config.inputCapacitance = inputCapacitance_;
  config.strayCapacitance = strayCapacitance_;
  config.shortResistance = shortResistance_;
  config.openResistance = openResistance_;
  config.voltageInput = voltageInput_;
  config.currentInput = currentInput_;
  config.outputChannel = outputChannel_;
  config.openReferenceTable = openReferenceTable_;
  config.internalRangeTable = internalRangeTable_;
  config.standardRangeTable = standardRangeTable_;
  config.highImpedanceRangeTable = highImpedanceRangeTable_;
  configureHardware(config, deviceFamily_, boardRevision_, openReferenceTables_);
  inputCapacitance_ = config.inputCapacitance;
  strayCapacitance_ = config.strayCapacitance;
  shortResistance_ = config.shortResistance;
  openResistance_ = config.openResistance;
  voltageInput_ = static_cast<uint32_t>(config.voltageInput);
  currentInput_ = static_cast<uint32_t>(config.currentInput);
  outputChannel_ = static_cast<uint32_t>(config.outputChannel);
  openReferenceTable_ = std::move(config.openReferenceTable);
  internalRangeTable_ = std::move(config.internalRangeTable);
  standardRangeTable_ = std::move(config.standardRangeTable);
  highImpedanceRangeTable_ = std::move(config.highImpedanceRangeTable);
  // Members only: the parameters follow in applyFrequencyDefaults (the point count's shows 201 already).
  startFrequency_ = config.startFrequency;
  stopFrequency_ = config.stopFrequency;
  sampleCount_ = config.sampleCount;
  applyFrequencyDefaults();
}

void ImpedanceModule::applyFrequencyDefaults() {
  maxFrequency_ = session().getDouble(NodePath(Placeholders("device", device_).expand("/$device$/system/properties/maxfreq")));
  double start = 1000.0;
  double stop = 1e8;
  switch (deviceFamily_) {
    case DeviceFamily::Brixo:
      break;
    case DeviceFamily::Catrel:
      QV_LOG(warning) << "Impedance Analyzer not implemented for CATREL device family";
      break;
    case DeviceFamily::Dornik:
      start = 80.0;
      stop = std::min(1e7, maxFrequency_);
      break;
    default:
      QV_LOG(error) << "Illegal device type";
      break;
  }
  freqStartParam_->setDouble(start);
  freqStopParam_->setDouble(stop);
  expectedStatusParam_->setInt(static_cast<int64_t>(expectedStatus()));
}

void ImpedanceModule::onModeChanged() {
  const int32_t old = effectiveMode_;
  const auto m = static_cast<int32_t>(modeParam_->getInt());
  int32_t mode = m;
  if (openStepParam_->getInt() != 0) {
    if (m == 1) mode = 3;
    if (m == 4) mode = 6;
    if (m == 5) mode = 7;
  }
  const bool oldHighImpedance = highImpedanceLoad_;
  highImpedanceLoad_ = highImpedanceLoadParam_->getInt() != 0;
  if (old == m && mode == m && oldHighImpedance == highImpedanceLoad_) return;
  effectiveMode_ = mode;
  clearMessages();
  statusBits_ = 0;
  expectedStatusParam_->setInt(static_cast<int64_t>(expectedStatus()));
  stepParam_->setInt(nextStep(statusBits_, static_cast<uint64_t>(expectedStatusParam_->getInt()), step_));
  if (old == kInternal && mode != kInternal) {
    for (auto& param : loadCParams_) param->setDouble(0.0);
  } else if (old != kInternal && mode == kInternal) {
    loadCParams_[0]->setDouble(0.0);
    for (int n = 1; n < 4; ++n) loadCParams_[n]->setDouble(kStrayCapacitance);
  }
}

void ImpedanceModule::onLoadChanged(int bit) { statusBits_ &= ~(uint64_t{1} << bit); }

void ImpedanceModule::onFrequencySettingsChanged() {
  if (statusBits_ != 0) {
    clearMessages();
    const std::string text = "Calibration data were invalidated due to change in calibration settings.";
    addMessage(0, text);
    logStatus(text);
    statusBits_ = 0;
  }
  if (stopFrequency_ > maxFrequency_) {
    const SiPrefix prefix = determineSiPrefix(maxFrequency_, "Hz");
    char text[160];
    std::snprintf(text, sizeof text, "Please choose a stop frequency below %0.0f %sHz.", maxFrequency_ * prefix.factor,
                  prefix.prefix.c_str());
    addMessage(0, text);
    logStatus(text);
  }
  if (sampleCount_ > kMaxUserPoints) {
    sampleCount_ = kMaxUserPoints;
    sampleCountParam_->setInt(kMaxUserPoints);
    const std::string text = "Maximum 1500 points are allowed for the user compensation.";
    addMessage(0, text);
    logStatus(text);
  }
}

void ImpedanceModule::onPrecisionChanged() { precision_ = static_cast<int32_t>(precisionParam_->getInt()); }

void ImpedanceModule::refreshInputSelection() {
  const Placeholders device("device", device_);
  ClientSession& s = session();
  const int64_t mode = s.getInt(NodePath(device.expand("/$device$/imps/0/mode")));
  if (mode != deviceImpedanceMode_) {
    deviceImpedanceMode_ = mode;
    const double load2 = loadRParams_[2]->getDouble();
    if (mode == 1 && nearlyEqual(load2, 1000.0)) {
      loadRParams_[2]->setDouble(100000.0);
    } else if (mode == 0 && nearlyEqual(load2, 100000.0)) {
      loadRParams_[2]->setDouble(1000.0);
    }
  }
  voltageInput_ = static_cast<uint32_t>(s.getInt(NodePath(device.expand("/$device$/imps/0/voltage/inputselect"))));
  currentInput_ = static_cast<uint32_t>(s.getInt(NodePath(device.expand("/$device$/imps/0/current/inputselect"))));
}

void ImpedanceModule::updateAuxInputFlags() {
  currentInputAux_ = currentInput_ > 7;
  voltageInputAux_ = voltageInput_ > 7;
}

bool ImpedanceModule::checkLoadValues() {
  const auto r = [&](int n) { return loads_[n][0]; };
  const auto fail = [&](const std::string& text) {
    addMessage(0, text);
    logStatus(text);
  };
  if (effectiveMode_ != kThreeLoads) {
    if (!highImpedanceLoad_) return true;
    if ((effectiveMode_ & 4) != 0 && !currentInputAux_) {
      if (r(3) >= 98000.0) return true;
      fail("Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
      return false;
    }
  }
  for (int n = 0; n < 3; ++n) {
    if (loads_[n][1] > 1e-10) return true;
  }
  bool passed = true;
  for (int n = 0; n < 3; ++n) {
    const std::string name = "Load R" + std::to_string(n + 1);
    if (r(n) < 0.1) {
      fail(name + " is too close to the Short. Please set it above 100m&#8486;.");
      passed = false;
    }
    if (r(n) > 1e8) {
      fail(name + " is too close to the Open. Please set it below 100M&#8486;.");
      passed = false;
    }
  }
  const auto close = [](double a, double b) { return 0.1 < a / b && a / b < 10.0; };
  if (r(1) > 0 && close(r(0), r(1))) {
    fail("Load values R1 and R2 are too close to each other.");
    passed = false;
  }
  if (!(r(2) > 0)) return passed;
  if (close(r(0), r(2))) {
    fail("Load values R1 and R3 are too close to each other.");
    passed = false;
  }
  if (close(r(1), r(2))) {
    fail("Load values R2 and R3 are too close to each other.");
    passed = false;
  }
  return passed;
}

}  // namespace quvane::impedance
