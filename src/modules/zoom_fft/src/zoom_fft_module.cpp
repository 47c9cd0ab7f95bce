#include "quvane/module_zoom_fft/zoom_fft_module.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/module_fft/fft_window.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_stream_paths.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"
#include "quvane/module_zoom_fft/binary_fft.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr int64_t kIntMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();
constexpr ModuleParamLimits<int64_t> kAnyInt{kIntMin, kIntMax};
// A window type no transform knows would leave every spectrum undone: refused on the set.
constexpr ModuleParamLimits<int64_t> kFftWindow{kIntMin, kIntMax, nullptr, nullptr, isNotFftWindowType};
constexpr ModuleParamLimits<double> kAnyDouble{-kDoubleMax, kDoubleMax};
// complex, amplitude, phase, frequency and phase derivative; another fails the first transform.
// Below one spectrum a negative count became a huge unsigned one and the module never finished.
constexpr ModuleParamLimits<int64_t> kLoopCount{1, kIntMax};
constexpr ModuleParamLimits<int64_t> kMode{0, 4};
// The previews grow from 2^4 samples, so a shorter transform never comes; a longer one than 2^24
// would hold gigabytes of samples for each demodulator.
constexpr ModuleParamLimits<int64_t> kBit{4, 24};
// A NaN overlap is never reached by the samples gathered: no full-length spectrum would come. An
// overlap of a whole spectrum or more would transform the same samples without end.
constexpr ModuleParamLimits<double> kOverlap = finiteBetween(0.0, 0.99);
constexpr auto kPollTimeout = std::chrono::milliseconds(500);
constexpr size_t kDemodCount = 8;

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The device element of a node path ("dev1234" of "/dev1234/demods/0/sample").
std::string deviceElement(const std::string& path) {
  const size_t begin = path.empty() || path[0] != '/' ? 0 : 1;
  return path.substr(begin, path.find('/', begin) - begin);
}

std::vector<std::string> splitAtSlash(const std::string& path) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', begin)) {
    parts.push_back(path.substr(begin, at - begin));
    begin = at + 1;
  }
  parts.push_back(path.substr(begin));
  return parts;
}

// The newest value of a setting event, through a node of the event's type.
double newestValue(const QVEvent& event, int apiLevel) {
  auto node = makeEmptyNode(event, apiLevel);
  node->resize(1);
  node->appendData(event);
  return node->lastValue();
}

}  // namespace

ZoomFFTModule::ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& saveDirectory, const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText),
      event_(std::make_unique<QVEvent>()),
      demods_(kDemodCount),
      save_(carrier, this->saveText(), *this, mutableSaveDirectory(), kName, kName) {
  registerParameters();
}

ZoomFFTModule::~ZoomFFTModule() = default;

void ZoomFFTModule::registerParameters() {
  const ModuleParamFactory f = paramFactory();
  const auto reset = ModuleParamFactory::bind<BasicCoreModule>(this, &BasicCoreModule::resetStateUnlessFinished);
  f.makeStringRef(deviceParam_, "device", &device_, device_, kSettable, [this] {
    onChangeDevice();
    resetStateUnlessFinished();
  });
  f.makeIntRef(bitParam_, "bit", &bit_, kSettable, kBit, reset);
  f.makeDoubleRef(overlapParam_, "overlap", &overlap_, overlap_, kSettable, kOverlap, reset);
  f.makeIntRef(modeParam_, "mode", &mode_, kSettable, kMode, reset);
  f.makeIntRef(loopcountParam_, "loopcount", &loopcount_, kSettable, kLoopCount);
  f.makeIntRef(endlessParam_, "endless", &endless_, kSettable, kAnyInt);
  f.makeIntRef(absoluteParam_, "absolute", &absolute_, kSettable, kAnyInt, reset);
  f.makeDoubleRef(settlingTimeParam_, "settling/time", &settlingTime_, settlingTime_, kSettable, kAnyDouble, reset);
  f.makeDoubleRef(settlingTcParam_, "settling/tc", &settlingTc_, settlingTc_, kSettable, kAnyDouble, reset);
  f.makeIntRef(windowParam_, "window", &window_, kSettable, kFftWindow, reset);
}

void ZoomFFTModule::onChangeDevice() {
  placeholders_.set("device", device_);
  if (device_.empty()) {
    QV_LOG(warning) << "No device available. Will use default value.";
    return;
  }
  timeBase_ = session().getTimeBase(NodePath(placeholders_.expand("/$device$/")));
  deviceType_ = fetchDeviceType(device_);
}

// ---- reset and run step ----

void ZoomFFTModule::resetState() {
  std::lock_guard lock(resultMutex_);
  progress_ = 0.0;
  ffts_.clear();
  if (!device_.empty()) {
    placeholders_.set("device", device_);
    for (size_t i = 0; i < demods_.size(); ++i) {
      DemodInfo& info = demods_[i];
      if (!info.subscribed) continue;
      placeholders_.set("demod", std::to_string(i));
      info.timeConstant = session().getDouble(NodePath(placeholders_.expand("/$device$/demods/$demod$/timeconstant")));
      info.order = session().getInt(NodePath(placeholders_.expand("/$device$/demods/$demod$/order")));
      ffts_[placeholders_.expand("/$device$/demods/$demod$/sample")] = std::make_shared<detail::BinaryFFT>(
          bit_, mode_, absolute_, i, info.order, overlap_, info.timeConstant, timeBase_, window_);
      QV_LOG(debug) << "Will execute zoomFFT on following demodulator " << i;
    }
    demodPathPrefix_ = placeholders_.expand("/$device$/demods");
  }
  results_.clear();
  loopCounter_ = 0;
}

void ZoomFFTModule::run() {
  processPendingRequests();
  runQueuedInternal();
  if (finished_ || device_.empty()) {
    sleepMs(10);
  } else {
    placeholders_.set("device", device_);
    session().pollEvent(*event_, kPollTimeout);
    const bool holdsSamples = event_->valueType != 0 && event_->count != 0;
    if (holdsSamples) {
      processEvent(lowerCase(event_->path));
    }
    if (!holdsSamples) sleepMs(1);
  }
  LazyDeviceType deviceType(deviceType_);
  save_.processSaveRequest(results_, deviceType);
  answerTransfer();
}

void ZoomFFTModule::processEvent(const std::string& path) {
  if (event_->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
    const auto found = ffts_.find(path);
    if (found == ffts_.end()) return;
    detail::BinaryFFT& fft = *found->second;
    fft.appendEvent(*event_);
    if (fft.transformDue()) {
      fft.doFFT();
      publish(path, fft);
    }
    return;
  }
  processSetting(path);
}

void ZoomFFTModule::processSetting(const std::string& path) {
  if (demodPathPrefix_.empty() || path.compare(0, demodPathPrefix_.size(), demodPathPrefix_) != 0) return;
  const std::vector<std::string> parts = splitAtSlash(path);
  if (parts.size() != 5) return;
  placeholders_.set("demodpath", demodPathPrefix_);
  placeholders_.set("demod", parts[3]);
  const auto found = ffts_.find(placeholders_.expand("$demodpath$/$demod$/sample"));
  if (found == ffts_.end()) return;
  const std::string& leaf = parts[4];
  const int apiLevel = static_cast<int>(session().apiLevel());
  if (leaf == "timeconstant") {
    found->second->setTimeConstant(newestValue(*event_, apiLevel));
  } else if (leaf == "order") {
    found->second->setOrder(static_cast<int64_t>(newestValue(*event_, apiLevel)));
  } else if (leaf != "rate") {
    return;
  }
  found->second->restart();
}

void ZoomFFTModule::publish(const std::string& path, detail::BinaryFFT& fft) {
  std::lock_guard lock(resultMutex_);
  auto found = results_.find(path);
  if (found == results_.end()) {
    auto node = std::make_shared<qvData<CoreSpectrumWave>>(true);
    node->setChunked(true);
    node->setEquisampled(true);
    found = results_.emplace(path, std::move(node)).first;
    chunkCompleted_ = false;
  } else if (chunkCompleted_) {
    // Also for a preview: after a restart it would otherwise overwrite the completed full-length
    // spectrum in the newest chunk.
    for (auto& [p, node] : results_) node->growBy(1);
    chunkCompleted_ = false;
  }
  auto& node = static_cast<qvData<CoreSpectrumWave>&>(*found->second);
  if (node.chunks() == 0) node.growBy(1);
  auto& samples = node.lastChunk().samples;
  // Sized by the transform, not to 2^bit up front: a preview of 16 samples with a large "bit"
  // would otherwise allocate the full length five times over before it is written.
  if (samples.empty()) samples.emplace_back(1, 0);
  fft.writeSpectrum(samples.back());
  resultTimestamp_ = fft.lastTimestamp();
  if (fft.fullLength()) {
    ++loopCounter_;
    chunkCompleted_ = true;
    if (!endless_ && loopCounter_ >= loopcount_) {
      // Logged first: a caller that sees the module finished finds the line in the log.
      QV_LOG(status) << "Finished loop " << loopCounter_ << " out of " << loopcount_;
      finished_ = true;
    }
  }
  node.setLastTimestamp(resultTimestamp_);
  progress_ = static_cast<double>(fft.length()) / std::ldexp(1.0, static_cast<int>(std::min<uint64_t>(fft.bit(), 1024)));
}

// ---- read hand-over ----

void ZoomFFTModule::answerTransfer() {
  {
    std::lock_guard lock(exitMutex_);
    if (!readRequested_) return;
  }
  {
    LazyDeviceType deviceType(deviceType_);
    save_.saveOnRead(results_, deviceType);
  }
  std::scoped_lock lock(exitMutex_, resultMutex_);
  // A reader that gave up meanwhile withdrew its request and took its tree back.
  if (!readRequested_) return;
  if (!finished_) {
    transfer_.swap(results_);
    results_.clear();
    if (!chunkCompleted_) {
      for (const auto& [path, node] : transfer_) results_.emplace(path, node->makeLastChunkCopy());
    }
  } else {
    transfer_.clear();
    if (!results_.empty()) transfer_ = results_;
  }
  readRequested_ = false;
  readDone_ = true;
  exitCondition_.notify_one();
}

void ZoomFFTModule::readSpecifics(CoreNodeTree& tree) {
  // After the last loop, and after the thread ended (a lost server, an error), every read gets the
  // spectra taken so far.
  const auto copyResults = [this](CoreNodeTree& target) {
    std::lock_guard lock(resultMutex_);
    if (&target != &results_ && !results_.empty()) target = results_;
  };
  if (finished_) {
    copyResults(tree);
    return;
  }
  awaitReadHandOver(tree, transfer_, kReadTimeout, "Thread exited during transfer lock of zoom FFT.", copyResults);
}

// ---- subscriptions ----

void ZoomFFTModule::onSubscribe(const std::string&, bool) {
  try {
    session().sync();
  } catch (const QVAPIException&) {
    QV_LOG(warning) << "Flush command failed.";
  }
}

SubscriptionAcceptance ZoomFFTModule::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  if (byModule) return {true, nullptr};
  placeholders_.set("device", deviceElement(signal.path));
  if (const auto demod = sampleChannelIndex(SampleStream::kDemod, signal.path)) {
    // Below the device's count of demodulators: the framework refused any other before this hook.
    if (demods_.size() <= *demod) demods_.resize(*demod + 1);
    demods_[*demod].subscribed = true;
    queueSettingNodes(*demod, true);
  }
  return {true, nullptr};
}

void ZoomFFTModule::onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&, bool byModule) {
  if (byModule) return;
  const std::string text = signal.toString();
  const auto demod = isWildcardAll(text) ? std::nullopt : sampleChannelIndex(SampleStream::kDemod, text);
  if (!demod) return;
  placeholders_.set("device", deviceElement(signal.path));
  if (*demod < demods_.size()) demods_[*demod].subscribed = false;
  queueSettingNodes(*demod, false);
}

void ZoomFFTModule::queueSettingNodes(uint64_t demod, bool subscribe) {
  placeholders_.set("demod", std::to_string(demod));
  for (const char* leaf : {"order", "timeconstant"}) {
    queuedInternal_.emplace_back(placeholders_.expand(std::string("/$device$/demods/$demod$/") + leaf), subscribe);
  }
}

void ZoomFFTModule::runQueuedInternal() {
  const auto queued = std::exchange(queuedInternal_, {});
  for (const auto& [path, subscribe] : queued) {
    if (subscribe) {
      subscribeDeviceNodes(path, true);
    } else {
      unsubscribeDeviceNodes(path, true);
    }
  }
}

// ---- hooks ----

void ZoomFFTModule::onStart() {
  setPriority(2);
  save_.attachToModule(*this);
}

double ZoomFFTModule::doProgress() { return progress_.load(); }

bool ZoomFFTModule::doHasNewResults(uint64_t& lastSeen) { return hasNewResults(lastSeen, resultTimestamp_.load()); }

void ZoomFFTModule::onSave(const std::string& fileName) { save_.request(fileName, [this] { return deviceType_; }); }

}  // namespace quvane
