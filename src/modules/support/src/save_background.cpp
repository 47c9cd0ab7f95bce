#include "quvane/module_support/save_background.hpp"

#include <algorithm>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>

#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/scope_guard.hpp"
#include "quvane/nodes/chunk.hpp"

namespace quvane::detail {

namespace {

// A bounded wait, so that a thread whose owner is gone returns to its loop, which then ends.
constexpr std::chrono::milliseconds kIdleWait{100};

uint64_t lastCreatedTimestamp(const QvNode& node) {
  if (node.chunks() == 0) {
    throwLastDataChunkNotFound();
  }
  const std::shared_ptr<ChunkHeader> header = node.lastChunkHeader();
  return header ? header->created_timestamp : 0;
}

std::string messageOf(const std::exception_ptr& failure, int32_t& code) {
  code = QV_ERROR_GENERAL;
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    code = e.code();
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

/// The failure `step` returns, or the one it throws (such as a folder that cannot be made), logged:
/// one save's failure either way, on the saving thread or on the caller's.
template <typename Step>
std::exception_ptr failureOf(Step&& step) {
  try {
    return step();
  } catch (const QVException& e) {
    QV_LOG(error) << formatExceptionDiagnostics(e);
    return std::current_exception();
  } catch (const boost::exception&) {
    QV_LOG(error) << "Boost exception: " << boost::current_exception_diagnostic_information();
    return std::current_exception();
  } catch (const std::exception&) {
    QV_LOG(error) << "std::exception: " << boost::current_exception_diagnostic_information();
    return std::current_exception();
  }
}

// Nodes of other paths, such as a module's own parameters, are not written.
bool isSavedPath(const std::string& path) { return devicePathRegex().search(path); }

}  // namespace

void SaveOutcome::await(const std::function<void()>& eachSlice) {
  // Also unprobed the wait wakes now and then: `eachSlice` looks after a thread that ended.
  constexpr std::chrono::milliseconds kLook{100};
  std::unique_lock lock(mutex_);
  while (!ended_.wait_until(lock, utils::interruption::sliceEnd(std::chrono::steady_clock::now() + kLook),
                            [this] { return done_; })) {
    lock.unlock();
    utils::interruption::throwIfRequested();
    if (eachSlice) eachSlice();
    lock.lock();
  }
  if (failure_) std::rethrow_exception(failure_);
}

std::exception_ptr SaveOutcome::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  return std::exchange(failure_, nullptr);
}

bool SaveOutcome::end(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || done_) return false;
    done_ = true;
    failure_ = std::move(failure);
  }
  ended_.notify_all();
  return true;
}

SaveClaim::SaveClaim(std::shared_ptr<SaveOutcome> outcome, std::string fileName, threading::ExceptionHandler& unheard)
    : outcome_(std::move(outcome)), fileName_(std::move(fileName)), unheard_(&unheard) {}

SaveClaim& SaveClaim::operator=(SaveClaim&& other) noexcept {
  if (this != &other) {
    drop("it was replaced by another");
    outcome_ = std::move(other.outcome_);
    fileName_ = std::move(other.fileName_);
    unheard_ = other.unheard_;
  }
  return *this;
}

SaveClaim::~SaveClaim() { drop("the module ended before it was made"); }

bool SaveClaim::end(std::exception_ptr failure) {
  const std::shared_ptr<SaveOutcome> outcome = std::move(outcome_);
  return outcome && outcome->end(std::move(failure));
}

void SaveClaim::drop(const std::string& reason) {
  if (!outcome_) return;
  try {
    const std::exception_ptr failure =
        std::make_exception_ptr(QVAPIException("Save of '" + fileName_ + "' was not written: " + reason + "."));
    QV_LOG(warning) << "Save of '" << fileName_ << "' was not written: " << reason << ".";
    if (!end(failure) && unheard_ != nullptr) unheard_->handle(failure);
  } catch (...) {
    // Dropped while unwinding or at the end of a module: the log has it.
  }
  outcome_.reset();
}

bool holdsDataToSave(const CoreNodeTree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& entry) {
    // A chunk without samples is no data: an endless sweep's next loop, just begun, would
    // otherwise be written as an empty file in place of what the read returned.
    return entry.second && !entry.second->allChunksEmpty() && isSavedPath(entry.first);
  });
}

SaveBackground::SaveBackground(std::string threadName, threading::ExceptionHandler& handler, std::string subFolder)
    : threading::Runnable(std::move(threadName), handler, kJoinTimeout),
      saveInterface_(std::move(subFolder)),
      failureHandler_(handler) {}

SaveBackground::~SaveBackground() {
  // The base destructor joins without reaching this class's join, which wakes the waiting loop.
  try {
    join();
  } catch (...) {
    QV_LOG(debug) << "The saving thread " << name() << " did not end in time.";
  }
}

uint64_t SaveBackground::enqueue(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                 const std::string& moduleName, const DeviceType& deviceType, SaveClaim claim) {
  SaveRequest request{fileName, options, {}, moduleName, deviceType, std::move(claim)};
  std::unique_lock lock(queueMutex_);
  for (auto& [path, node] : tree) {
    if (!node) {
      continue;
    }
    std::shared_ptr<QvNode>& copy = request.tree[path];
    copy = node->makeEmptyCopy();
    if (node->chunks() > 0) {
      node->transfer(copy, node->chunks());
    }
  }
  push(std::move(request));
  const uint64_t pending = pending_.load();
  lock.unlock();
  queueCondition_.notify_one();
  return pending;
}

uint64_t SaveBackground::enqueueTree(const CoreNodeTree& tree, const std::string& fileName,
                                     const SaveOptions& options, const std::string& moduleName,
                                     const DeviceType& deviceType) {
  const SaveMode mode = effectiveSaveMode(options.mode);
  std::unique_lock lock(queueMutex_);
  if (queue_.size() > kAutoSaveQueueLimit && mode == SaveMode::AutoSaveNew) {
    queue_.pop_front();
    pending_.fetch_sub(1);
    QV_LOG(warning) << "Saving cannot keep up with the volume of data. Dropping oldest save request";
  }
  SaveRequest request{fileName, options, {}, moduleName, deviceType, {}};
  for (const auto& [path, node] : tree) {
    if (!node) {
      continue;
    }
    if (mode == SaveMode::AutoSaveNew) {
      uint64_t& since = lastSaved_[path];
      std::shared_ptr<QvNode> copy = node->copySince(since);
      if (copy->chunks() > 0) {
        since = lastCreatedTimestamp(*copy);
        request.tree.emplace(path, std::move(copy));
      }
      continue;
    }
    std::shared_ptr<QvNode> copy = node->makeEmptyCopy();
    if (node->chunks() == 0) {
      // Refused below with the text of an empty container, whatever the container's kind.
    } else if (mode == SaveMode::Selected) {
      node->copySelectedTo(copy, node->chunks());
    } else {
      node->copyTo(copy, node->chunks());
    }
    lastSaved_[path] = lastCreatedTimestamp(*node);
    request.tree.emplace(path, std::move(copy));
  }
  push(std::move(request));
  const uint64_t pending = pending_.load();
  lock.unlock();
  queueCondition_.notify_one();
  return pending;
}

void SaveBackground::push(SaveRequest&& request) {
  queue_.push_back(std::move(request));
  pending_.fetch_add(1);
}

size_t SaveBackground::queuedCount() {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

void SaveBackground::stop() {
  {
    std::lock_guard lock(queueMutex_);
    draining_ = true;
  }
  queueCondition_.notify_one();
}

void SaveBackground::join() {
  stop();
  // A loop that writes what was queued ends by itself; the base's join would end it before that.
  while (isRunning()) {
    awaitLoopEnd();
    if (isRunning()) {
      QV_LOG(info) << "The saving thread " << name() << " still writes what was queued.";
    }
  }
  threading::Runnable::join();
}

void SaveBackground::writeQueued() {
  // As at the end of a loop: the stop no longer keeps `run` from taking requests.
  onExit();
  while (queuedCount() > 0) {
    run();
  }
}

void SaveBackground::onExit() {
  std::lock_guard lock(queueMutex_);
  draining_ = false;
}

void SaveBackground::run() {
  bool taken = false;
  // Released after the failure was reported, so that whoever sees the count drop to 0 (the
  // module resetting "save/save") finds the failure already with the owner.
  const ScopeGuard release([this, &taken] {
    if (taken) {
      pending_.fetch_sub(1);
    }
  });
  std::string fileName;
  SaveClaim claim;
  const std::exception_ptr failure = failureOf([&] { return tryRun(taken, fileName, claim); });
  if (failure) {
    report(failure, fileName, saveInterface_.incompleteFolder(), claim);
  } else if (taken) {
    claim.end(nullptr);
  }
}

std::exception_ptr SaveBackground::tryRun(bool& taken, std::string& fileName, SaveClaim& claim) {
  std::unique_lock lock(queueMutex_);
  if (queue_.empty() && !draining_) {
    queueCondition_.wait_for(lock, kIdleWait, [this] { return !queue_.empty() || draining_; });
  }
  if (queue_.empty()) {
    if (draining_) {
      lock.unlock();
      endLoop();
    }
    return nullptr;
  }
  SaveRequest request = std::move(queue_.front());
  queue_.pop_front();
  lock.unlock();
  taken = true;
  fileName = request.fileName;
  claim = std::move(request.claim);
  return write(request.tree, request.fileName, request.options, request.moduleName, request.deviceType);
}

std::exception_ptr SaveBackground::write(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                         const std::string& moduleName, const DeviceType& deviceType) {
  CoreNodeTree deviceNodes;
  for (auto& [path, node] : tree) {
    if (isSavedPath(path)) {
      deviceNodes.emplace(path, std::move(node));
    }
  }
  return saveInterface_.save(deviceNodes, options.directory, fileName, options, moduleName, deviceType);
}

void SaveBackground::writeNow(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                              const std::string& moduleName, const DeviceType& deviceType) {
  // The save interface belongs to one thread at a time: this one's must have ended first.
  join();
  writeQueued();
  const std::exception_ptr failure = failureOf([&] { return write(tree, fileName, options, moduleName, deviceType); });
  if (failure) std::rethrow_exception(failureOfSave(failure, fileName, saveInterface_.incompleteFolder()));
}

void SaveBackground::refuse(const std::string& fileName, const std::string& reason, SaveClaim claim) {
  QV_LOG(error) << "Save of '" << fileName << "' failed: " << reason;
  report(std::make_exception_ptr(QVAPIException(reason)), fileName, {}, claim);
}

SaveClaim SaveBackground::claim(const std::shared_ptr<SaveOutcome>& outcome, const std::string& fileName) {
  return SaveClaim(outcome, fileName, failureHandler_);
}

void SaveBackground::reportUnheard(const std::exception_ptr& failure) {
  try {
    failureHandler_.handle(failure);
  } catch (...) {
    // The handler is the owner's; its refusal must not end this thread.
  }
}

std::exception_ptr SaveBackground::failureOfSave(const std::exception_ptr& failure, const std::string& fileName,
                                                 const std::string& keptIn) {
  int32_t code = QV_ERROR_GENERAL;
  std::string message = messageOf(failure, code);
  if (!keptIn.empty()) {
    message += message.ends_with('.') ? " " : ". ";
    message += "The files written before the failure were kept in '" + keptIn + "'.";
  }
  // A failure of the user's save, with the cause's code: front ends tell causes apart by it.
  return std::make_exception_ptr(QVAPIException("Save of '" + fileName + "' failed: " + message, code));
}

void SaveBackground::report(const std::exception_ptr& failure, const std::string& fileName,
                            const std::string& keptIn, SaveClaim& claim) {
  const std::exception_ptr told = failureOfSave(failure, fileName, keptIn);
  // Its waiter hears of it; only a save that nobody waits for is the owner's news.
  if (!claim.end(told)) reportUnheard(told);
}

}  // namespace quvane::detail
