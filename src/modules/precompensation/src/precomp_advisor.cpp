#include "quvane/module_precompensation/precomp_advisor.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/module_support/values_differ.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/module_precompensation/precomp_waves.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

using precompensation::kExponentialCount;

constexpr uint32_t kRw = ModuleParam::kSettable;
constexpr uint32_t kRo = ModuleParam::kReadOnly;
// What the filters and the resampler compute with: NaN or an infinity has no bound to clamp to.
constexpr ModuleParamLimits<double> kPositiveDouble = finiteBetween(0.0, DBL_MAX);
// Step, impulse, the AWG's wave and the user's vector.
constexpr ModuleParamLimits<int64_t> kInputSource{0, 3};
constexpr ModuleParamLimits<int64_t> kSwitch{0, 1};
constexpr ModuleParamLimits<int64_t> kWaveLength{precompensation::kMinWaveLength, precompensation::kMaxWaveLength};
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max()};

constexpr const char* kClockPath = "/$device$/system/clocks/sampleclock/freq";
constexpr const char* kDescriptorsPath = "/$device$/awgs/$index$/waveform/descriptors";
constexpr const char* kWavePath = "/$device$/awgs/$AWGindex$/waveform/waves/$waveIndex$";
// Every device's: a new device or AWG leaves nothing of the old one streaming.
constexpr const char* kAnyClockPath = "/*/system/clocks/sampleclock/freq";
constexpr const char* kAnyDescriptorsPath = "/*/awgs/*/waveform/descriptors";

constexpr int64_t kPollTimeoutMs = 50;
constexpr double kPollSeconds = 0.1;
constexpr int64_t kStepPauseMs = 5;

enum InputSource : int64_t { kStep = 0, kPulse = 1, kAwgNodes = 2, kManual = 3 };

std::string expIndexed(const char* leaf, int index) {
  Placeholders placeholders("expindex", std::to_string(index));
  return placeholders.expand(std::string("exponentials/$expindex$/") + leaf);
}

void publishWave(ModuleParamCoreAdvisorWave& param, const std::vector<double>& grid, const std::vector<double>& x) {
  param.setWave(CoreAdvisorWave(1, 0, grid, x, std::vector<double>(x.size(), 0.0)));
}

const std::vector<double>& signalOf(const ModuleParamCoreAdvisorWave& param, const char* name) {
  return param.getWave().getSignals().at(name);
}

}  // namespace

PrecompAdvisor::PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& saveDirectory, std::string saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, std::move(saveText)) {
  const ModuleParamFactory f = paramFactory();
  const auto cb = [this](void (PrecompAdvisor::*method)()) { return ModuleParamFactory::bind(this, method); };
  for (int n = 0; n < kExponentialCount; ++n) {
    f.makeInt(expEnable_[n], expIndexed("enable", n), 0, kRw, kSwitch, cb(&PrecompAdvisor::onFilterEnableChanged));
    f.makeDouble(expTimeConstant_[n], expIndexed("timeconstant", n), 1e-6, kRw, kAnyFiniteDouble,
                 cb(&PrecompAdvisor::onExponentialChanged));
    f.makeDouble(expAmplitude_[n], expIndexed("amplitude", n), 0.0, kRw, kAnyFiniteDouble,
                 cb(&PrecompAdvisor::onExponentialChanged));
  }
  f.makeInt(highpassEnable_, "highpass/0/enable", 0, kRw, kSwitch, cb(&PrecompAdvisor::onFilterEnableChanged));
  f.makeDouble(highpassTimeConstant_, "highpass/0/timeconstant", 1e-6, kRw, kAnyFiniteDouble,
               cb(&PrecompAdvisor::onHighpassChanged));
  f.makeInt(bounceEnable_, "bounces/0/enable", 0, kRw, kSwitch, cb(&PrecompAdvisor::onFilterEnableChanged));
  f.makeDouble(bounceDelay_, "bounces/0/delay", 5e-9, kRw, kPositiveDouble, cb(&PrecompAdvisor::onBounceChanged));
  f.makeDouble(bounceAmplitude_, "bounces/0/amplitude", 0.0, kRw, finiteBetween(-1.0, 1.0),
               cb(&PrecompAdvisor::onBounceChanged));
  f.makeInt(firEnable_, "fir/enable", 0, kRw, kSwitch, cb(&PrecompAdvisor::onFilterEnableChanged));
  std::vector<double> firDefault(precompensation::kFirLength, 0.0);
  firDefault[0] = 1.0;
  f.makeVector(firCoefficients_, "fir/coefficients", std::move(firDefault), kRw,
               cb(&PrecompAdvisor::onFirCoefficientsChanged));
  f.makeVector(inputVector_, "wave/input/inputvector", {}, kRw, cb(&PrecompAdvisor::onInputChanged));
  f.makeDouble(inputSamplingFreq_, "wave/input/samplingfreq", 2.4e9, kRw, kPositiveDouble,
               cb(&PrecompAdvisor::onInputChanged));
  f.makeDouble(inputDelay_, "wave/input/delay", 0.0, kRw, kAnyFiniteDouble, cb(&PrecompAdvisor::onInputChanged));
  f.makeDouble(inputGain_, "wave/input/gain", 1.0, kRw, kAnyFiniteDouble, cb(&PrecompAdvisor::onInputChanged));
  f.makeDouble(inputOffset_, "wave/input/offset", 0.0, kRw, kAnyFiniteDouble, cb(&PrecompAdvisor::onInputChanged));
  f.makeString(inputStatus_, "wave/input/statusstring", "", kRo);
  f.makeInt(inputLength_, "wave/input/length", 1500, kRw, kWaveLength, cb(&PrecompAdvisor::onInputChanged));
  f.makeInt(inputSource_, "wave/input/source", kStep, kRw, kInputSource, cb(&PrecompAdvisor::onInputChanged));
  f.makeInt(awgIndex_, "wave/input/awgindex", 0, kRw, {0, 8}, cb(&PrecompAdvisor::onAwgIndexChanged));
  f.makeInt(waveIndex_, "wave/input/waveindex", 0, kRw, {0, 16000}, cb(&PrecompAdvisor::onWaveIndexChanged));
  f.makeAdvisorWave(initialWave_, "wave/output/initialwave", kRo);
  f.makeAdvisorWave(forwardWave_, "wave/output/forwardwave", kRo);
  f.makeAdvisorWave(backwardWave_, "wave/output/backwardwave", kRo);
  f.makeInt(latencyEnable_, "latency/enable", 0, kRw, kSwitch, cb(&PrecompAdvisor::onLatencyEnableChanged));
  f.makeDouble(latencyValue_, "latency/value", 0.0, kRo, kPositiveDouble);
  f.makeDouble(samplingFreq_, "samplingfreq", 2.4e9, kRo, kPositiveDouble, cb(&PrecompAdvisor::onSamplingFreqChanged));
  f.makeString(device_, "device", "", kRw, cb(&PrecompAdvisor::onDeviceChanged));
  onInputChanged();
}

PrecompAdvisor::~PrecompAdvisor() = default;

void PrecompAdvisor::onStart() { setPriority(1); }

void PrecompAdvisor::run() {
  processPendingRequests();
  sleepMs(kStepPauseMs);
  if (activeDevice_.empty()) return;
  CoreNodeTree tree;
  session().pollAndAppend(kPollTimeoutMs, tree, 0, kPollSeconds);
  const std::string clock = devicePath(kClockPath);
  if (tree.find(clock) != tree.end()) {
    const double rate = session().getDouble(NodePath(clock));
    // Every model divides by the rate: a clock that is not running keeps the last good one.
    if (rate > 0.0 && std::isfinite(rate)) {
      samplingFreq_->setDouble(rate);
    } else {
      QV_LOG(warning) << "precompensationAdvisor: ignoring the sample clock " << rate << " Hz of " << activeDevice_
                      << ".";
    }
  }
  if (inputSource_->getInt() == kAwgNodes) processAwgDescriptors(tree);
}

// --- Filters --------------------------------------------------------------------------------------

double PrecompAdvisor::fs() const { return samplingFreq_->getDouble(); }

precompensation::FilterSettings PrecompAdvisor::filterSettings() const {
  precompensation::FilterSettings s;
  s.fs = fs();
  for (int n = 0; n < kExponentialCount; ++n) {
    s.exponentials[n] = {expEnable_[n]->getInt() != 0, expTimeConstant_[n]->getDouble(),
                         expAmplitude_[n]->getDouble()};
  }
  s.highpassEnabled = highpassEnable_->getInt() != 0;
  s.highpassTimeConstant = highpassTimeConstant_->getDouble();
  s.bounceEnabled = bounceEnable_->getInt() != 0;
  s.bounceDelay = bounceDelay_->getDouble();
  s.bounceAmplitude = bounceAmplitude_->getDouble();
  s.firEnabled = firEnable_->getInt() != 0;
  s.firCoefficients = firCoefficients_->getVector();
  return s;
}

void PrecompAdvisor::onFilterEnableChanged() {
  updateLatency();
  simulate();
}

void PrecompAdvisor::onExponentialChanged() {
  for (int n = 0; n < kExponentialCount; ++n) {
    const auto [timeConstant, amplitude] =
        precompensation::realisedExponential(expTimeConstant_[n]->getDouble(), expAmplitude_[n]->getDouble(), fs());
    expTimeConstant_[n]->setSilently(timeConstant);
    expAmplitude_[n]->setSilently(amplitude);
  }
  updateLatency();
  simulate();
}

bool PrecompAdvisor::settleQuantised(ModuleParamDouble& param, double quantised) {
  const double current = param.getDouble();
  if (floatEqual(current, quantised)) return true;
  if (valuesDiffer(current, quantised)) {
    param.setDouble(quantised);
    return false;
  }
  // Closer than the setter's change test: it stores the value without calling back, so the work
  // is done here or not at all.
  param.setDouble(quantised);
  return true;
}

void PrecompAdvisor::onHighpassChanged() {
  const double quantised = precompensation::quantizeHighpassTimeConstant(highpassTimeConstant_->getDouble(), fs());
  if (settleQuantised(*highpassTimeConstant_, quantised) && highpassEnable_->getInt() != 0) {
    updateLatency();
    simulate();
  }
}

void PrecompAdvisor::onBounceChanged() {
  const double quantised = static_cast<double>(precompensation::bounceDelaySamples(bounceDelay_->getDouble(), fs())) / fs();
  if (settleQuantised(*bounceDelay_, quantised) && bounceEnable_->getInt() != 0) {
    updateLatency();
    simulate();
  }
}

void PrecompAdvisor::onFirCoefficientsChanged() {
  std::vector<double> normalised = precompensation::normaliseFirCoefficients(firCoefficients_->getVector());
  if (normalised != firCoefficients_->getVector()) {
    // The set calls back with the stored coefficients, and that call simulates.
    firCoefficients_->set(std::move(normalised), false);
    return;
  }
  updateLatency();
  simulate();
}

void PrecompAdvisor::onLatencyEnableChanged() { applyLatency(); }

void PrecompAdvisor::onSamplingFreqChanged() {
  onExponentialChanged();
  onHighpassChanged();
  onBounceChanged();
  onInputChanged();
}

void PrecompAdvisor::updateLatency() {
  latencyValue_->setDouble(static_cast<double>(precompensation::latencySamples(filterSettings())) / fs());
}

void PrecompAdvisor::simulate() {
  const std::vector<double>& grid = signalOf(*initialWave_, "grid");
  const std::vector<double>& x = signalOf(*initialWave_, "x");
  const precompensation::FilterSettings settings = filterSettings();
  publishWave(*forwardWave_, grid, precompensation::forwardChain(settings, x));
  if (latencyEnable_->getInt() != 0) applyLatency();
  publishWave(*backwardWave_, grid, precompensation::backwardChain(settings, x));
}

void PrecompAdvisor::applyLatency() {
  std::vector<double> grid = signalOf(*initialWave_, "grid");
  const std::vector<double> x = signalOf(*forwardWave_, "x");
  if (x.size() != grid.size()) {
    simulate();
    return;
  }
  if (latencyEnable_->getInt() != 0) {
    const double latency = latencyValue_->getDouble();
    for (double& t : grid) t += latency;
  }
  publishWave(*forwardWave_, grid, x);
}

// --- Input waves ----------------------------------------------------------------------------------

void PrecompAdvisor::publishInitialWave(const precompensation::TimedWave& wave) {
  publishWave(*initialWave_, wave.grid, wave.x);
}

void PrecompAdvisor::onInputChanged() {
  switch (inputSource_->getInt()) {
    case kStep:
      inputLength_->setSilently(precompensation::limitWaveLength(inputLength_->getInt()));
      publishInitialWave(precompensation::makeStepWave(inputLength_->getInt(), fs()));
      break;
    case kPulse:
      inputLength_->setSilently(precompensation::limitWaveLength(inputLength_->getInt()));
      publishInitialWave(precompensation::makePulseWave(inputLength_->getInt(), fs()));
      break;
    case kAwgNodes:
      requestAwgDescriptors();
      break;
    case kManual:
      if (resampleInput()) {
        inputStatus_->setString("OK");
      } else {
        QV_LOG(warning) << "precompensationAdvisor: " << inputStatus_->getString();
      }
      break;
    default:
      // The set calls back with a step, and that call simulates.
      inputSource_->setInt(kStep);
      return;
  }
  updateLatency();
  simulate();
}

bool PrecompAdvisor::resampleInput() {
  const precompensation::ResampleSettings settings{inputGain_->getDouble(), inputOffset_->getDouble(),
                                           inputSamplingFreq_->getDouble(), inputDelay_->getDouble(), fs()};
  precompensation::ResampleResult result = precompensation::resampleInputVector(inputVector_->getVector(), settings);
  if (!result.wave) {
    inputStatus_->setString(result.status);
    if (result.limitLength) inputLength_->setSilently(precompensation::limitWaveLength(inputLength_->getInt()));
    return false;
  }
  publishInitialWave(*result.wave);
  // Silent: the callback would only resample the same vector once more.
  inputLength_->setSilently(static_cast<int64_t>(result.wave->x.size()));
  return true;
}

// --- The device's AWG -----------------------------------------------------------------------------

std::string PrecompAdvisor::devicePath(const char* pathTemplate) const {
  Placeholders placeholders("device", activeDevice_);
  const std::string awg = std::to_string(awgIndex_->getInt() / 2);
  placeholders.set("index", awg);
  placeholders.set("AWGindex", awg);
  placeholders.set("waveIndex", std::to_string(waveIndex_->getInt()));
  return placeholders.expand(pathTemplate);
}

void PrecompAdvisor::onDeviceChanged() {
  activeDevice_.clear();
  session().unsubscribe(NodePath(kAnyClockPath));
  const std::string device = lowerAscii(device_->getString());
  if (device.empty()) {
    session().unsubscribe(NodePath(kAnyDescriptorsPath));
    return;
  }
  activeDevice_ = device;
  try {
    const NodePath clock(devicePath(kClockPath));
    session().subscribe(clock);
    session().getAsEvent(clock);
    onAwgIndexChanged();
  } catch (...) {
    // A device that cannot be followed leaves the run step idle; the caller hears why.
    activeDevice_.clear();
    throw;
  }
}

void PrecompAdvisor::onAwgIndexChanged() {
  if (activeDevice_.empty()) return;
  session().unsubscribe(NodePath(kAnyDescriptorsPath));
  session().subscribe(NodePath(devicePath(kDescriptorsPath)));
}

void PrecompAdvisor::onWaveIndexChanged() { requestAwgDescriptors(); }

void PrecompAdvisor::requestAwgDescriptors() {
  if (activeDevice_.empty()) return;
  session().getAsEvent(NodePath(devicePath(kDescriptorsPath)));
}

void PrecompAdvisor::processAwgDescriptors(const CoreNodeTree& tree) {
  const std::string path = devicePath(kDescriptorsPath);
  const auto found = tree.find(path);
  if (found == tree.end()) return;
  const auto* node = dynamic_cast<const qvData<CoreVectorData>*>(found->second.get());
  if (node == nullptr) {
    QV_THROW(QVException("The AWG wave descriptors " + path + " are not a vector node."));
  }
  const auto& samples = node->lastChunk().samples;
  if (samples.empty()) return;
  const CoreVectorData::SharedBytes& bytes = samples.back().getData();
  const std::string text = bytes ? precompensation::textOfBytes(*bytes) : std::string();

  std::string error;
  const std::optional<precompensation::AwgDescriptorList> waves = precompensation::AwgDescriptorList::parse(text, error);
  if (!waves) {
    QV_LOG(error) << "Error parsing JSON: (" << text << ") in precompensationAdvisor. Message: " << error;
    return;
  }
  if (waves->size() == 0) {
    QV_LOG(warning) << "No AWG waves on the device.";
    return;
  }
  if (static_cast<uint64_t>(waveIndex_->getInt()) >= waves->size()) {
    waveIndex_->setInt(static_cast<int64_t>(waves->size()) - 1);
  }
  const precompensation::AwgWaveDescriptor wave = waves->at(static_cast<size_t>(waveIndex_->getInt()));
  if (wave.length > static_cast<uint64_t>(precompensation::kMaxWaveLength)) {
    QV_LOG(warning) << "AWG wave is too long to be loaded into Precompensation Advisor. Length: " << wave.length
                    << ". Maximum allowed: " << precompensation::kMaxWaveLength;
    return;
  }
  if (wave.channels != 0) loadAwgWave(wave.channels, wave.markers);
}

void PrecompAdvisor::loadAwgWave(uint64_t channels, bool markers) {
  const QvNodeList nodes = session().get(NodePaths(devicePath(kWavePath)), 1);
  const auto* node = nodes.empty() ? nullptr : dynamic_cast<const qvData<CoreVectorData>*>(nodes.front().get());
  if (node != nullptr && !node->empty() && !node->lastChunk().samples.empty()) {
    const CoreVectorData::SharedBytes& bytes = node->lastChunk().samples.back().getData();
    awgSamples_ = bytes ? precompensation::decodeAwgWave(*bytes, channels, markers, awgIndex_->getInt())
                        : std::vector<double>();
    inputLength_->setInt(std::max<int64_t>(static_cast<int64_t>(awgSamples_.size()), precompensation::kMinWaveLength));
  }
  makeAwgInitialWave();
  updateLatency();
  simulate();
}

void PrecompAdvisor::makeAwgInitialWave() {
  if (awgSamples_.empty()) return;
  precompensation::TimedWave wave;
  wave.grid.resize(awgSamples_.size());
  for (size_t k = 0; k < wave.grid.size(); ++k) wave.grid[k] = static_cast<double>(k) / fs();
  wave.x = awgSamples_;
  publishInitialWave(wave);
}

}  // namespace quvane
