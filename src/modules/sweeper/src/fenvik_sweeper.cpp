#include "quvane/module_sweeper/fenvik_sweeper.hpp"

#include <chrono>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::detail {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(8);
constexpr uint64_t kFinishedPollMs = 20;

}  // namespace

FenvikSweeper::FenvikSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& baseDirectory, const std::string& moduleText)
    : BasicCoreModule(name, carrier, session, baseDirectory, moduleText),
      nodes_(paramFactory(), name, session,
             [this] {
               restartRequested_ = true;
               completedLoops_ = 0;
             }),
      statisticsSink_(nodes_.constParameters(), nodes_.parameters(), *chunkNameGenerator_),
      strategy_(std::make_unique<FenvikliSweepStrategy>(session, taskQueue_, statisticsSink_)),
      save_(makeSweeperSave(carrier, *this, mutableSaveDirectory())) {
  FenvikSweeperParameters& parameters = nodes_.parameters();
  progressConnection_ = parameters.gridPointIndex.connect(0, [this](uint64_t index) {
    const auto points = static_cast<double>(nodes_.constParameters().grid.size());
    progress_.exchange(static_cast<double>(index) / points);
  });
  timestampConnection_ = parameters.timestamp.connect(0, [this](uint64_t t) { timestamp_.exchange(t); });
  gridPointConnection_ = parameters.gridPointIndex.connect(0, [this](uint64_t index) { onGridPoint(index); });
}

FenvikSweeper::~FenvikSweeper() = default;

void FenvikSweeper::onStart() { save_.attachToModule(*this); }

void FenvikSweeper::onGridPoint(uint64_t index) {
  if (index != nodes_.constParameters().grid.size()) {
    return;
  }
  ++completedLoops_;
  if (completedLoops_ < nodes_.loopCount() || nodes_.endless()) {
    statisticsSink_.finishAndStartEntry();
    restartRequested_ = true;
  } else {
    statisticsSink_.finishAll();
    finished_.exchange(true);
  }
}

LazyDeviceType FenvikSweeper::saveDeviceType() {
  const std::string& device = nodes_.constParameters().device;
  if (!device.empty()) {
    return LazyDeviceType(session(), device);
  }
  return LazyDeviceType(DeviceType());
}

void FenvikSweeper::run() {
  processPendingRequests();
  if (nodes_.takeClearHistory()) {
    statisticsSink_.trimHistory(0);
  }
  if (restartRequested_) {
    statisticsSink_.trimHistory(nodes_.historyLength());
    statisticsSink_.discardUnfinished();
  }
  if (!nodes_.constParameters().device.empty()) {
    if (finished_.load()) {
      strategy_->stop();
      taskQueue_.clear();
    } else {
      if (restartRequested_) {
        strategy_->stop();
        taskQueue_.clear();
        nodes_.parameters().gridPointIndex.forgetNotification();
        strategy_->start(nodes_.constParameters(), nodes_.parameters());
        restartRequested_ = false;
      }
      if (!taskQueue_.empty()) {
        std::unique_ptr<threading::Task> task = std::move(taskQueue_.front());
        taskQueue_.pop_front();
        task->run();
      }
    }
    LazyDeviceType deviceType = saveDeviceType();
    statisticsSink_.processSaveRequest(save_, deviceType);
  }
  {
    std::lock_guard lock(readMutex_);
    if (pendingRead_.valid()) {
      pendingRead_();
      pendingRead_ = std::packaged_task<void()>();
    }
  }
  if (finished_.load()) {
    PollNodeData poll(kFinishedPollMs);
    session().execute(poll);
  }
}

double FenvikSweeper::doProgress() { return progress_.load(); }

bool FenvikSweeper::doHasNewResults(uint64_t& lastSeen) { return hasNewResults(lastSeen, timestamp_.load()); }

void FenvikSweeper::readTask(CoreNodeTree& tree) {
  LazyDeviceType deviceType = saveDeviceType();
  statisticsSink_.saveOnRead(save_, deviceType);
  const uint64_t history = nodes_.historyLength();
  statisticsSink_.trimHistory(history == 0 ? 1 : history);
  statisticsSink_.moveTo(tree, !finished_.load());
}

void FenvikSweeper::readSpecifics(CoreNodeTree& tree) {
  if (!isRunning()) {
    // Nobody else touches the results once the thread has ended (the server went away, a step
    // failed): the points finished before stay readable.
    std::lock_guard lock(readMutex_);
    statisticsSink_.moveTo(tree, false);
    return;
  }
  std::future<void> done;
  {
    std::lock_guard lock(readMutex_);
    pendingRead_ = std::packaged_task<void()>([this, &tree] { readTask(tree); });
    done = pendingRead_.get_future();
  }
  if (done.wait_for(kReadTimeout) == std::future_status::ready) {
    done.get();
    return;
  }
  {
    std::lock_guard lock(readMutex_);
    pendingRead_ = std::packaged_task<void()>();
  }
  if (isRunning()) {
    QV_THROW(QVAPIException("Timeout while reading the " + name() + " results."));
  }
  QV_LOG(debug) << "Timeout while reading the " << name()
                << " results, the execution thread exited during the operation.";
  std::lock_guard lock(readMutex_);
  statisticsSink_.moveTo(tree, false);
}

SubscriptionAcceptance FenvikSweeper::acceptSubscription(const PathSignalPair& signal, bool byModule) {
  if (!byModule) {
    nodes_.subscribePath(NodePath(signal.path));
  }
  return {};
}

void FenvikSweeper::onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>&, bool) {
  if (isWildcardAll(signal.path)) {
    nodes_.unsubscribeAll();
  } else {
    nodes_.unsubscribePath(NodePath(signal.path));
  }
}

void FenvikSweeper::resetState() {
  if (nodes_.constParameters().device.empty()) {
    // A device that could not be used was dropped: without one the sweep would wait for data for
    // ever, so starting it fails instead.
    QV_THROW(QVAPIException("The " + name() + " has no device it can use. Set 'device' to a device of the data server."));
  }
  finished_.exchange(false);
  restartRequested_ = true;
  completedLoops_ = 0;
}

void FenvikSweeper::onSave(const std::string& fileName) {
  save_.request(fileName, [this] { return saveDeviceType().get(); });
}

void FenvikSweeper::onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                               const DeviceType& deviceType) {
  LazyDeviceType lazy(deviceType);
  save_.saveTree(tree, fileName, options, lazy);
}

}  // namespace quvane::detail
