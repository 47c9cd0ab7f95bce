#include "quvane/module_quantum_analyzer/quantum_analyzer_module.hpp"

#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/module_quantum_analyzer/record_history.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

using VectorNode = qvData<CoreVectorData>;

constexpr uint32_t kSettable = ModuleParam::kSettable;
constexpr ModuleParamLimits<int64_t> kAnyInt{std::numeric_limits<int64_t>::min(),
                                              std::numeric_limits<int64_t>::max()};
// Records kept per path: at least the newest, at most the history length the other modules allow.
constexpr ModuleParamLimits<int64_t> kHistoryLength{1, 1000000};
// The records of every path together: past it the oldest go first, whatever the history length.
constexpr uint64_t kMaxHistoryBytes = uint64_t{1} << 30;
constexpr int64_t kIdleSleepMs = 20;
/// A new template header (with a new history name) only after this many seconds.
constexpr uint64_t kHeaderRenewSeconds = 1000000;

}  // namespace

QuantumAnalyzerModule::QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& saveDirectory, const std::string& saveText)
    : BasicCoreModule(kName, carrier, session, saveDirectory, saveText),
      timeTracker_(TimeTracker::make()),
      event_(std::make_unique<QVEvent>()),
      save_(carrier, this->saveText(), *this, mutableSaveDirectory(), kName, "quantumAnalyzer") {
  const ModuleParamFactory f = paramFactory();
  const ModuleParamCallback changed = [this] { ++dataCounter_; };
  f.makeIntRef(historyLengthParam_, "historylength", &keptHistoryLength_, kSettable, kHistoryLength,
               [this] { keepHistoryBounds(); });
  f.makeIntRef(clearHistoryParam_, "clearhistory", &clearHistoryRequested_, kSettable | ModuleParam::kRequest, kAnyInt,
               [this] { onChangeClearHistory(); });
  f.makeDoubleRef(shiftIParam_, "shifti", &transform_.shiftI, 0.0, kSettable, kAnyFiniteDouble, changed);
  f.makeDoubleRef(shiftQParam_, "shiftq", &transform_.shiftQ, 0.0, kSettable, kAnyFiniteDouble, changed);
  f.makeDoubleRef(rotationParam_, "rotation", &transform_.rotationDegrees, 0.0, kSettable, kAnyFiniteDouble, changed);
  f.makeDoubleRef(scalingIParam_, "scalingi", &transform_.scalingI, 1.0, kSettable, kAnyFiniteDouble, changed);
  f.makeDoubleRef(scalingQParam_, "scalingq", &transform_.scalingQ, 1.0, kSettable, kAnyFiniteDouble, changed);
  QV_LOG(status) << "New " << kName << ": " << session.host() << ":" << session.port() << " / "
                 << static_cast<int>(session.apiLevel());
}

QuantumAnalyzerModule::~QuantumAnalyzerModule() = default;

void QuantumAnalyzerModule::onStart() { save_.attachToModule(*this); }

bool QuantumAnalyzerModule::doHasNewResults(uint64_t& lastSeen) {
  const bool published = publishedFlag_.exchange(false);
  return hasNewResults(lastSeen, lastTimestamp_.load()) || published;
}

void QuantumAnalyzerModule::onChangeClearHistory() {
  if (!clearHistoryRequested_) return;
  resetStateUnlessFinished();
  clearHistoryRequested_ = false;
  clearHistoryParam_->setSilently(0);
}

void QuantumAnalyzerModule::resetState() {
  if (!clearHistoryRequested_) return;
  for (auto& [path, node] : results_) node->resize(0);
  clearHistoryRequested_ = false;
}

void QuantumAnalyzerModule::onSubscribe(const std::string& path, bool) {
  const std::string device = extractDeviceFromPath(path);
  if (!device.empty()) deviceType_ = fetchDeviceType(device);
  pendingPaths_.push_back(path);
}

SubscriptionAcceptance QuantumAnalyzerModule::acceptSubscription(const PathSignalPair&, bool) {
  return {true, nullptr};
}

void QuantumAnalyzerModule::run() {
  timeTracker_->update();
  processPendingRequests();
  event_->valueType = 0;
  event_->count = 0;
  session().pollEvent(*event_, std::chrono::milliseconds(0));
  if (firstRunPending_ && !finished_) {
    firstRunPending_ = false;
    for (const std::string& path : pendingPaths_) session().getAsEvent(NodePath(path));
    pendingPaths_.clear();
  }
  const bool usable = (event_->valueType == QV_VALUE_TYPE_VECTOR_DATA ||
                       event_->valueType == QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR) &&
                      event_->count > 0;
  if (usable) {
    if (!finished_) intake();
  } else {
    sleepMs(kIdleSleepMs);
  }
  if (dataCounter_ > publishedCounter_) publish();
  {
    LazyDeviceType deviceType(deviceType_);
    save_.processSaveRequest(results_, deviceType);
  }
  serve(readRequest_, [this](const std::string&) { serveRead(); });
}

void QuantumAnalyzerModule::intake() {
  const std::string path = getEventPathLower(*event_);
  const auto node = getOrCreateNode(latest_, path);
  if (!node) return;
  node->appendVectorEvent(*event_);
  if (node->empty()) return;
  auto& chunk = node->lastChunk();
  // Only the newest vector is ever published; older ones would pile up when their timestamps
  // do not pass the newest seen on another path.
  if (chunk.samples.size() >= 2) {
    CoreVectorData newest = chunk.samples.back();
    const uint64_t last = chunk.continuousTime.last_timestamp;
    chunk.samples.clear();
    chunk.continuousTime = ContinuousTime{};
    chunk.continuousTime.last_timestamp = last;
    chunk.samples.push_back(std::move(newest));
  }
  if (chunk.continuousTime.last_timestamp <= lastTimestamp_.load()) return;
  lastTimestamp_ = chunk.continuousTime.last_timestamp;
  ++dataCounter_;
}

void QuantumAnalyzerModule::publish() {
  publishedCounter_ = dataCounter_;
  for (const auto& [path, held] : latest_) {
    const auto latest = std::dynamic_pointer_cast<VectorNode>(held);
    if (!latest || latest->empty() || latest->lastChunk().samples.empty()) continue;
    const auto result = getOrCreateNode(results_, path);
    if (!result) continue;
    const CoreVectorData& newest = latest->lastChunk().samples.back();
    const bool newer = result->empty() || result->lastChunk().samples.empty() ||
                       newest.timestamp() > result->lastChunk().samples.back().timestamp();
    if (newer) {
      if (!result->empty()) result->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
      result->growBy(1);
      result->setLastChunkHeader(makeChunkHeader());
    }
    result->lastChunk().samples.push_back(transform_.applyTo(newest));
    result->lastChunk().continuousTime.last_timestamp = dataCounter_;
  }
  keepHistoryBounds();
  publishedFlag_ = true;
}

// Every parameter change appends a record: without a bound, a sweep of a correction grew the open
// measurement by one vector a step.
void QuantumAnalyzerModule::keepHistoryBounds() { boundRecordHistory(results_, keptHistoryLength_, kMaxHistoryBytes); }

std::shared_ptr<VectorNode> QuantumAnalyzerModule::getOrCreateNode(CoreNodeTree& tree, const std::string& path) {
  auto found = tree.find(path);
  if (found == tree.end()) {
    auto node = std::make_shared<VectorNode>(true);
    node->setTimeBase(session().getTimeBase(NodePath(path)));
    node->setChunked(true);
    node->setName(path);
    found = tree.emplace(path, std::move(node)).first;
  }
  return std::dynamic_pointer_cast<VectorNode>(found->second);
}

std::shared_ptr<ChunkHeader> QuantumAnalyzerModule::makeChunkHeader() {
  ChunkHeader header(lastTimestamp_.load(), std::string());
  if (header.system_time > headerTemplate_.system_time + kHeaderRenewSeconds) {
    header.history_name = chunkNameGenerator_->getName(lastTimestamp_.load());
    headerTemplate_ = header;
  }
  return std::make_shared<ChunkHeader>(headerTemplate_);
}

void QuantumAnalyzerModule::readSpecifics(CoreNodeTree& tree) {
  execLockedRead(readRequest_, readTarget_, tree, results_);
}

void QuantumAnalyzerModule::serveRead() {
  {
    LazyDeviceType deviceType(deviceType_);
    save_.saveOnRead(results_, deviceType);
  }
  std::lock_guard lock(readRequest_.mutex);
  if (readTarget_ == nullptr) QV_THROW(QVException("Attempt to use uninitialized ObserverPtr"));
  CoreNodeTree& target = *readTarget_;
  target.clear();
  if (finished_) {
    target.swap(results_);
    return;
  }
  for (auto& [path, node] : results_) {
    if (node->empty()) continue;
    std::shared_ptr<QvNode> copy = node->makeEmptyCopy();
    target[path] = copy;
    const size_t count = node->chunks();
    const size_t keep = node->lastChunkHeader()->isFinished() ? 0 : 1;
    if (count > keep) node->transfer(copy, count - keep);
    if (keep > 0) {
      auto& to = std::static_pointer_cast<VectorNode>(copy)->chunkList();
      to.push_back(std::make_shared<VectorNode::Chunk>(std::static_pointer_cast<VectorNode>(node)->lastChunk()));
    }
  }
}

void QuantumAnalyzerModule::onSave(const std::string& fileName) {
  save_.request(fileName, [this] { return deviceType_; });
}

void QuantumAnalyzerModule::onSaveTree(const CoreNodeTree& tree, const std::string& fileName,
                                       const SaveOptions& options, const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

}  // namespace quvane
