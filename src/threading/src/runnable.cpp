#include "quvane/threading/runnable.hpp"

#include <algorithm>
#include <ostream>
#include <utility>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include "quvane/foundation/logging.hpp"
#include "quvane/threading/runner.hpp"

namespace quvane::threading {
namespace {

const std::string& displayName(const std::string& name) {
  static const std::string unnamed = "Runnable";
  return name.empty() ? unnamed : name;
}

}  // namespace

JoinTimeoutException::JoinTimeoutException(std::string message) : QVException(std::move(message)) {}

Runnable::Runnable(std::string name, ExceptionHandler& exceptionHandler,
                   std::chrono::milliseconds joinTimeout)
    : name_(std::move(name)), exceptionHandler_(exceptionHandler), joinTimeout_(joinTimeout) {}

Runnable::~Runnable() {
  try {
    join();
  } catch (const JoinTimeoutException&) {
    QV_LOG(debug) << displayName(name_) << " failed to join its children.";
  } catch (...) {
  }
  QV_LOG(trace) << displayName(name_) << " exiting.";
}

void Runnable::start() {
  if (stopping_.load()) {
    return;
  }
  std::lock_guard stateLock(stateMutex_);
  std::shared_ptr<detail::Runner> runner;
  {
    std::lock_guard runnerLock(runnerMutex_);
    if (!runner_) {
      std::shared_ptr<Runnable> self = shared_from_this();
      runner_ = std::make_shared<detail::Runner>(self, name_, joinTimeout_, exceptionHandler_);
    }
    runner = runner_;
  }
  // Outside runnerMutex: a loop that calls endLoop from onStart takes it.
  runner->start();
  for (const std::shared_ptr<Runnable>& child : childrenSnapshot()) {
    child->start();
  }
  if (std::shared_ptr<Runnable> parent = currentParent()) {
    parent->registerDescendantRunner(runner);
  }
}

void Runnable::stop() {
  if (stopping_.load()) {
    return;
  }
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    return;
  }
  std::lock_guard stateLock(stateMutex_);
  stopping_.exchange(true);
  for (const std::shared_ptr<Runnable>& child : childrenSnapshot()) {
    child->stop();
  }
  if (runner_) {
    runner_->requestStop();
  }
  detachFromTree();
}

void Runnable::awaitLoopEnd() const {
  if (std::shared_ptr<detail::Runner> runner = currentRunner()) runner->awaitLoopReturn();
}

void Runnable::abandonWaits(bool abandon) {
  if (std::shared_ptr<detail::Runner> runner = currentRunner()) runner->abandonWaits(abandon);
}

void Runnable::awaitTreeEnd() {
  std::vector<std::shared_ptr<detail::Runner>> runners;
  if (std::shared_ptr<detail::Runner> own = currentRunner()) runners.push_back(std::move(own));
  {
    std::lock_guard lock(descendantRunnersMutex_);
    for (const std::weak_ptr<detail::Runner>& weak : descendantRunners_) {
      if (std::shared_ptr<detail::Runner> runner = weak.lock()) runners.push_back(std::move(runner));
    }
  }
  for (const std::shared_ptr<detail::Runner>& runner : runners) {
    while (runner->isRunning()) runner->awaitLoopReturn();
  }
}

void Runnable::join() {
  stopping_.exchange(true);
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock.owns_lock()) {
    // A loop must not wait for itself while its owner stops or joins it.
    std::shared_ptr<detail::Runner> runner = currentRunner();
    if (runner && runner->isLoopThread()) {
      return;
    }
    stopLock.lock();
  }
  std::string errorText;
  {
    std::lock_guard stateLock(stateMutex_);
    stopAndJoinRunner(errorText);
    std::vector<std::weak_ptr<detail::Runner>> unjoined;
    joinChildren(errorText, unjoined);
    joinDescendantRunners(errorText, unjoined);
    // A thread that did not end may still use what this runnable's owner frees once a join
    // succeeds: the next join waits for it again, also after its runnable left the tree.
    {
      std::lock_guard lock(descendantRunnersMutex_);
      descendantRunners_.insert(descendantRunners_.end(), unjoined.begin(), unjoined.end());
    }
    detachFromTree();
    stopping_.exchange(false);
  }
  if (!errorText.empty()) {
    QV_THROW(JoinTimeoutException(errorText));
  }
}

// The queries and setPriority take only runnerMutex, which nobody holds while waiting: a loop
// that asks for its state while its owner joins it must not wait for that join.
bool Runnable::hasThrown() const {
  std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner && runner->hasThrown();
}

bool Runnable::isStopped() const {
  std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner ? runner->stopRequested() : stopping_.load();
}

bool Runnable::isRunning() const {
  std::shared_ptr<detail::Runner> runner = currentRunner();
  return runner && runner->isRunning();
}

void Runnable::addChild(std::shared_ptr<Runnable> child) {
  if (!child || child.get() == this) {
    return;
  }
  // Checked before the child is listed, so that a refused child is not started later with us.
  if (weak_from_this().expired()) {
    QV_THROW(QVException("Attempt to add a child Runnable from parent's ctor"));
  }
  {
    std::unique_lock childrenLock(childrenMutex_);
    // Under the lock that a stop's list of children takes: a child listed after that list was
    // taken would miss the stop, and its loop, waiting for the stop, would never end.
    if (stopping_.load()) {
      return;
    }
    children_.emplace(child.get(), child);
    setThisAsParentOf(*child);
  }
  // Started after the children lock is released: a child that stops takes this lock to leave
  // the tree while it holds its own state lock, which its start needs.
  if (!child->isRunning()) {
    child->start();
  }
}

void Runnable::endLoop() {
  std::lock_guard lock(runnerMutex_);
  if (runner_) {
    runner_->requestStop();
  }
}

void Runnable::setPriority(int level) {
  if (!currentRunner()) {
    return;
  }
  try {
    setPriorityOfCurrentThread(level);
  } catch (const std::exception& e) {
    QV_LOG(warning) << "Failed to change priority of runnable " << name_ << ": " << e.what();
  } catch (...) {
    QV_LOG(warning) << "Failed to change priority of runnable " << name_ << ".";
  }
}

void Runnable::logData(std::ostream& stream) {
  const std::ios_base::fmtflags flags = stream.flags();
  size_t childCount = 0;
  {
    std::shared_lock lock(childrenMutex_);
    childCount = children_.size();
  }
  stream << std::boolalpha << "-- Runnable Log Data Start --------------------------"
         << "\nRunnable:       " << name_ << "\nChildren:       " << childCount
         << "\nStatus:  Threw: " << hasThrown() << "\n       Stopped: " << isStopped()
         << "\n       Running: " << isRunning()
         << "\n-- Runnable Log Data End   --------------------------";
  stream.flags(flags);
}

void Runnable::translateRethrow(std::exception_ptr) {
  try {
    throw;
  } catch (const QVIOException& e) {
    QV_THROW(QVDeviceException(e.what()) << boost::errinfo_nested_exception(boost::current_exception()));
  }
}

std::vector<std::shared_ptr<Runnable>> Runnable::childrenSnapshot() const {
  std::vector<std::shared_ptr<Runnable>> snapshot;
  std::shared_lock lock(childrenMutex_);
  snapshot.reserve(children_.size());
  for (const auto& entry : children_) {
    snapshot.push_back(entry.second);
  }
  return snapshot;
}

std::shared_ptr<detail::Runner> Runnable::currentRunner() const {
  std::lock_guard lock(runnerMutex_);
  return runner_;
}

std::shared_ptr<Runnable> Runnable::currentParent() const {
  std::lock_guard lock(parentMutex_);
  return parent_.lock();
}

void Runnable::registerDescendantRunner(const std::weak_ptr<detail::Runner>& runner) {
  std::lock_guard lock(descendantRunnersMutex_);
  descendantRunners_.push_back(runner);
  // Locked upwards only, each list while the one below is still held.
  if (std::shared_ptr<Runnable> parent = currentParent()) {
    parent->registerDescendantRunner(runner);
  }
}

void Runnable::setThisAsParentOf(Runnable& child) {
  std::weak_ptr<Runnable> self = weak_from_this();
  if (self.expired()) {
    QV_THROW(QVException("Attempt to add a child Runnable from parent's ctor"));
  }
  std::lock_guard lock(child.parentMutex_);
  child.parent_ = std::move(self);
}

void Runnable::removeChild(const Runnable* child) {
  std::unique_lock lock(childrenMutex_);
  children_.erase(child);
}

void Runnable::detachFromTree() {
  if (std::shared_ptr<Runnable> parent = currentParent()) {
    parent->removeChild(this);
    std::lock_guard lock(parentMutex_);
    parent_.reset();
  }
  ChildMap released;
  {
    std::unique_lock lock(childrenMutex_);
    released.swap(children_);
  }
  // Releasing a child may destroy it, which joins it: never under our own lock.
}

void Runnable::stopAndJoinRunner(std::string& errorText) {
  std::shared_ptr<detail::Runner> runner = currentRunner();
  if (!runner) {
    return;
  }
  try {
    runner->stopAndJoin();
  } catch (const JoinTimeoutException& e) {
    errorText += e.what();
  }
}

void Runnable::joinChildren(std::string& errorText, std::vector<std::weak_ptr<detail::Runner>>& unjoined) {
  for (const std::shared_ptr<Runnable>& child : childrenSnapshot()) {
    try {
      child->join();
    } catch (const JoinTimeoutException& e) {
      errorText += e.what();
      if (std::shared_ptr<detail::Runner> runner = child->currentRunner()) unjoined.push_back(runner);
    }
  }
}

void Runnable::joinDescendantRunners(std::string& errorText,
                                     std::vector<std::weak_ptr<detail::Runner>>& unjoined) {
  std::vector<std::weak_ptr<detail::Runner>> runners;
  {
    std::lock_guard lock(descendantRunnersMutex_);
    runners.swap(descendantRunners_);
  }
  // Joined outside the list's lock: a descendant's loop may be registering a runner of its own.
  // Stopped as well: the children were stopped or joined above, so a loop still running here was
  // started after its parent had stopped (its owner started it again) and was never told to stop.
  for (const std::weak_ptr<detail::Runner>& weak : runners) {
    if (std::shared_ptr<detail::Runner> runner = weak.lock()) {
      try {
        runner->stopAndJoin();
      } catch (const JoinTimeoutException& e) {
        errorText += e.what();
        const bool listed = std::any_of(unjoined.begin(), unjoined.end(), [&](const auto& kept) {
          return !kept.owner_before(weak) && !weak.owner_before(kept);
        });
        if (!listed) unjoined.push_back(runner);
      }
    }
  }
}

}  // namespace quvane::threading
