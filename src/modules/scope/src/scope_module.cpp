#include "quvane/module_scope/scope_module.hpp"

#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/module_fft/fft_window.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr uint32_t kReadOnly = ModuleParam::kReadOnly;
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()};
// A window type no transform knows would leave every spectrum undone: refused on the set.
constexpr ModuleParamLimits<int64_t> kFftWindow{0, 18, nullptr, nullptr, isNotFftWindowType};
// Pass-through, moving average and FFT; 2 is reserved: taken, it failed the next call instead.
constexpr ModuleParamLimits<int64_t> kMode{0, 3, nullptr, nullptr, isBetweenOptions<0, 1, 3>};
constexpr ModuleParamLimits<int64_t> kResamplingMode{0, 1};
// The 32-bit count of records the processors keep: beyond it a length was cut without a word.
constexpr ModuleParamLimits<int64_t> kHistoryLength{0, std::numeric_limits<uint32_t>::max()};
// The scaling multiplies every sample as a float: NaN or a factor beyond the float range made the
// waves NaN or infinite.
constexpr ModuleParamLimits<double> kScaling =
    finiteBetween(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
// Shots averaged with the newest: 1 averages nothing, and so did every weight below it.
constexpr ModuleParamLimits<int64_t> kWeight{1, std::numeric_limits<int64_t>::max()};
// Set to 1 to ask for something the module does and then sets back to 0.
constexpr uint32_t kRequest = ModuleParam::kSettable | ModuleParam::kRequest;
constexpr uint64_t kPollMs = 20;

}  // namespace

ScopeModule::ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                         const std::string& saveDirectory, const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText),
      timeTracker_(TimeTracker::make()),
      save_(carrier, this->saveText(), *this, mutableSaveDirectory(), kName, "scope") {
  registerParameters();
}

ScopeModule::~ScopeModule() = default;

void ScopeModule::registerParameters() {
  const ModuleParamFactory f = paramFactory();
  const auto reset = ModuleParamFactory::bind<BasicCoreModule>(this, &BasicCoreModule::resetStateUnlessFinished);
  ScopeModuleSettings& s = settings_;
  f.makeIntRef(historyLengthParam_, "historylength", &s.historylength, kSettable, kHistoryLength);
  f.makeIntRef(clearHistoryParam_, "clearhistory", &s.clearhistory, kRequest, kAnyInt, [this] { onClearHistory(); });
  f.makeInt(recordsParam_, "records", 0, kReadOnly, kAnyInt);
  f.makeInt(errorParam_, "error", 0, kReadOnly, kAnyInt);
  f.makeDoubleRef(externalScalingParam_, "externalscaling", &s.externalscaling, s.externalscaling, kSettable,
                  kScaling, reset);
  f.makeInt(modeParam_, "mode", s.mode, kSettable, kMode, [this] { takeChoice(*modeParam_, settings_.mode); });
  f.makeIntRef(lastReplaceParam_, "lastreplace", &s.lastreplace, kSettable, kAnyInt, reset);
  f.makeIntRef(weightParam_, "averager/weight", &s.averagerWeight, kSettable, kWeight, reset);
  f.makeIntRef(restartParam_, "averager/restart", &s.averagerRestart, kRequest, kAnyInt);
  f.makeInt(resamplingParam_, "averager/resamplingmode", s.averagerResamplingMode, kSettable, kResamplingMode,
            [this] { takeChoice(*resamplingParam_, settings_.averagerResamplingMode); });
  f.makeInt(windowParam_, "fft/window", s.fftWindow, kSettable, kFftWindow,
            [this] { takeChoice(*windowParam_, settings_.fftWindow); });
  f.makeIntRef(powerParam_, "fft/power", &s.fftPower, kSettable, kAnyInt, reset);
  f.makeIntRef(densityParam_, "fft/spectraldensity", &s.fftSpectralDensity, kSettable, kAnyInt, reset);
}

void ScopeModule::onClearHistory() {
  if (!settings_.clearhistory) return;
  resetStateUnlessFinished();
  settings_.clearhistory = false;
  clearHistoryParam_->setSilently(0);
}

void ScopeModule::takeChoice(const ModuleParamInt& param, int32_t& member) {
  const int32_t previous = member;
  member = static_cast<int32_t>(param.getInt());
  if (member != previous) resetStateUnlessFinished();
}

void ScopeModule::onStart() { save_.attachToModule(*this); }

double ScopeModule::doProgress() { return progress_.load(); }

bool ScopeModule::doHasNewResults(uint64_t& lastSeen) { return hasNewResults(lastSeen, resultTimestamp_.load()); }

void ScopeModule::run() {
  timeTracker_->update();
  processPendingRequests();
  subscribeStatusTimes();
  if (settings_.recordsChanged) {
    settings_.recordsChanged = false;
    recordsParam_->setInt(settings_.records);
  }
  if (settings_.errorChanged) {
    settings_.errorChanged = false;
    errorParam_->setValueOnly(settings_.error);
  }
  PollNodeData poll(kPollMs);
  session().execute(poll);
  if (std::unique_ptr<NodeData> data = poll.takeResult()) {
    if (!finished_) processRecord(*data);
  } else {
    sleepMs(static_cast<int64_t>(kPollMs));
  }
  double progress = 0.0;
  uint64_t records = 0;
  for (const auto& [path, processor] : processors_) {
    progress += processor->progress();
    records = std::max(records, processor->records());
  }
  progress_ = processors_.empty() ? 0.0 : progress / static_cast<double>(processors_.size());
  if (static_cast<int64_t>(records) != settings_.records) {
    settings_.records = static_cast<int64_t>(records);
    settings_.recordsChanged = true;
  }
  {
    LazyDeviceType deviceType(deviceType_);
    save_.processSaveRequest(history_, deviceType);
  }
  serve(readRequest_, [this](const std::string&) { serveRead(); });
}

void ScopeModule::processRecord(NodeData& data) {
  const std::string& path = data.getPath();
  auto found = history_.find(path);
  if (found == history_.end()) {
    auto node = std::make_shared<detail::ScopeHistory>(true);
    node->setChunked(true);
    node->setTimeBase(session().getTimeBase(NodePath(path)));
    node->setName(path);
    found = history_.emplace(path, std::move(node)).first;
  }
  auto node = std::static_pointer_cast<detail::ScopeHistory>(found->second);
  const bool hadChunk = !node->empty();
  const uint64_t before = hadChunk ? node->lastTimestamp() : 0;
  auto& processor = processors_[path];
  if (!processor) {
    processor = std::make_unique<detail::NodeDataProcessor>(node, &settings_, &statusTimes_,
                                                            static_cast<int32_t>(session().apiLevel()), timeTracker_,
                                                            node->timeBase(), chunkNameGenerator_);
  }
  if (processor->process(data)) {
    restartParam_->setInt(0);
    if (!node->empty() && (!hadChunk || node->lastTimestamp() != before)) resultTimestamp_ = node->lastTimestamp();
  }
}

void ScopeModule::resetState() {
  processors_.clear();
  if (settings_.clearhistory) {
    for (auto& [path, node] : history_) node->resize(0);
    settings_.clearhistory = false;
  }
  progress_ = 0.0;
}

void ScopeModule::onFinish() { processors_.clear(); }

void ScopeModule::readSpecifics(CoreNodeTree& tree) {
  execLockedRead(readRequest_, readTarget_, tree, history_);
}

void ScopeModule::serveRead() {
  {
    LazyDeviceType deviceType(deviceType_);
    save_.saveOnRead(history_, deviceType);
  }
  std::lock_guard lock(readRequest_.mutex);
  if (readTarget_ == nullptr) QV_THROW(QVException("Attempt to use uninitialized ObserverPtr"));
  CoreNodeTree& target = *readTarget_;
  target.clear();
  if (finished_) {
    target.swap(history_);
    return;
  }
  for (auto& [path, node] : history_) {
    if (node->chunks() == 0) continue;
    const size_t keep = !node->lastChunkHeader()->isFinished() ? 1 : (settings_.lastreplace ? 1 : 0);
    std::shared_ptr<QvNode> copy = node->makeEmptyCopy();
    target[path] = copy;
    const size_t count = node->chunks();
    if (count > keep) node->transfer(copy, count - keep);
    if (keep > 0) {
      auto& from = std::static_pointer_cast<detail::ScopeHistory>(node)->chunkList();
      auto& to = std::static_pointer_cast<detail::ScopeHistory>(copy)->chunkList();
      for (const auto& chunk : from) to.push_back(std::make_shared<detail::ScopeChunk>(*chunk));
    }
  }
}

SubscriptionAcceptance ScopeModule::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  if (byModule || session().apiLevel() > 1) return {true, nullptr};
  const std::string device = extractDeviceFromPath(signal.path);
  if (!device.empty()) {
    deviceType_ = fetchDeviceType(device);
    // Subscribing here would change the subscription table while the framework walks it.
    pendingStatusDevices_.push_back(device);
  }
  return {true, nullptr};
}

void ScopeModule::subscribeStatusTimes() {
  std::vector<std::string> devices;
  devices.swap(pendingStatusDevices_);
  for (const std::string& device : devices) {
    const std::string path = "/" + device + "/status/time";
    subscribeDeviceNodes(path, true);
    statusTimes_[device] = session().getInt(NodePath(path));
  }
}

void ScopeModule::onSave(const std::string& fileName) { save_.request(fileName, [this] { return deviceType_; }); }

void ScopeModule::onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                             const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

}  // namespace quvane
