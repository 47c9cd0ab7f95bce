#include "quvane/module_base/basic_core_module.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <type_traits>
#include <utility>

#include "module_param_setters.hpp"
#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/module_base/module_node_list.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

const CompiledRegex& devicePathPattern() {
  static const CompiledRegex pattern("^/dev[0-9]+/", CompiledRegex::kIgnoreCase);
  return pattern;
}

std::string defaultSaveDirectory() { return appFolderPath("WebServer", qvFolder("WebServer", 0), ""); }

/// The value type code of a node as the C API's result walk reports it.
class NodeTypeCode final : public CoreNodeVisitor {
 public:
  int32_t code = 0;

  void visit(qvData<CoreString>& n) override { code = n.timestamped() ? 38 : 7; }
  void visit(qvData<std::string>& n) override { code = n.timestamped() ? 38 : 7; }
  void visit(qvData<CoreInteger>& n) override { code = n.timestamped() ? 33 : 2; }
  void visit(qvData<CoreDouble>& n) override { code = n.timestamped() ? 32 : 1; }
  void visit(qvData<CoreScopeWave>& n) override { code = n.timestamped() ? 36 : 4; }
  void visit(qvData<CoreTreeChange>& n) override { code = n.timestamped() ? 48 : 16; }
  void visit(qvData<CoreDemodSample>&) override { code = 3; }
  void visit(qvData<CoreAuxInSample>&) override { code = 5; }
  void visit(qvData<CoreDioSample>&) override { code = 6; }
  void visit(qvData<CoreComplex>&) override { code = 34; }
  void visit(qvData<CorePwaWave>&) override { code = 8; }
  void visit(qvData<CoreSweeperWave>&) override { code = 64; }
  void visit(qvData<CoreSpectrumWave>&) override { code = 65; }
  void visit(qvData<CoreAdvisorWave>&) override { code = 66; }
  void visit(qvData<CoreAsyncReply>&) override { code = 50; }
  void visit(qvData<CoreVectorData>&) override { code = 67; }
  void visit(qvData<CoreImpedanceSample>&) override { code = 68; }
  void visit(qvData<CoreCounterSample>&) override { code = 46; }
  void visit(qvData<CoreTriggerSample>&) override { code = 47; }
};

/// The newest sample of a parameter node: the last of the last chunk, else the remembered one.
template <typename T>
const T& newestSample(const qvData<T>& node) {
  if (!node.chunkList().empty() && !node.chunkList().back()->samples.empty()) {
    return node.chunkList().back()->samples.back();
  }
  return node.lastSample();
}

bool isConnectionLoss(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const QVException& e) {
    return e.code() == QV_ERROR_CONNECTION;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void throwIllegalType() {
  QV_THROW(QVAPIException("Illegal data type during processsing of get command."));
}

}  // namespace

BasicCoreModule::BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& saveDirectory, std::string saveText)
    : CoreModule(std::move(name), carrier),
      chunkNameGenerator_(std::make_shared<ChunkNameGenerator>()),
      carrier_(carrier),
      saveDirectory_(saveDirectory.empty() ? defaultSaveDirectory() : saveDirectory),
      saveText_(std::move(saveText)),
      session_(session),
      finishRequest_("finish"),
      subscribeRequest_("subscribe", [this] { setQueue_->checkFinishedTasks(); }),
      unsubscribeRequest_("unsubscribe", [this] { setQueue_->checkFinishedTasks(); }),
      executeRequest_("execute", [this] { setQueue_->checkFinishedTasks(); }),
      setQueue_(std::make_unique<threading::TaskQueue>()) {
  subscriptions_.max_load_factor(1.0f);
  resultCursor_ = resultTree_.end();
}

BasicCoreModule::~BasicCoreModule() {
  // Queued setters that never ran go first, with the parameters they hold.
  setQueue_.reset();
}

DeviceType BasicCoreModule::fetchDeviceType(const std::string& device) {
  return quvane::fetchDeviceType(session_, device);
}

void BasicCoreModule::resetStateUnlessFinished() {
  if (!finished_) resetState();
}

const ModuleNodeList& BasicCoreModule::nodeList() {
  if (!nodeListCache_) {
    std::vector<ModuleNodeEntry> entries;
    entries.reserve(params_.size());
    for (const auto& [path, param] : params_) {
      entries.push_back({path, param ? param->typeName() : std::string(), param && param->isReadOnly()});
    }
    nodeListCache_ = std::make_unique<ModuleNodeList>(name(), std::move(entries));
  }
  return *nodeListCache_;
}

std::string BasicCoreModule::registryPath(const std::string& path) const { return stripModulePrefix(name(), path); }

// --- Requests and the set queue -----------------------------------------------------------------------

void BasicCoreModule::collectSetResults() {
  std::exception_ptr loss;
  {
    const auto lock = utils::interruption::lockInterruptibly(setMutex_);
    for (;;) {
      try {
        setQueue_->checkFinishedTasks();
        return;
      } catch (const QVInterruptException&) {
        // A set whose server request was abandoned on the way to a stop: the stop's news, not the
        // failure of whoever collects next.
        QV_LOG(warning) << "A set of the " << name() << " module was not applied: the module was stopped meanwhile.";
      } catch (const QVException& e) {
        if (e.code() != QV_ERROR_CONNECTION || setsEndedByLoss_ == 0) throw;
        loss = std::current_exception();
        break;
      }
    }
  }
  // The loss ends the thread right after the sets: told once it has ended, the calls after this one
  // serve what the thread left, as a module that has ended does. An interrupt only cuts the wait.
  try {
    awaitLoopEnd();
  } catch (const QVInterruptException&) {
  }
  // Sets queued after the loss ended the others, and ended unapplied with the thread, are told
  // with them, not by the next call.
  if (setQueue_->takeFailures() > 0) {
    std::rethrow_exception(withSetsNotApplied(
        lossThatEndedSets_, lostSetsNotApplied(setThatMetLoss_, setsEndedByLoss_ + setsLeftAfterLoss_)));
  }
  std::rethrow_exception(loss);
}

void BasicCoreModule::collectAndFlushSetQueue() {
  collectSetResults();
  flushSetQueue();
  tellThreadEndMetInWait();
  // A set that failed while this call waited for the queue is this call's failure: reported on the
  // caller's next call, not on whichever call happens to come after it.
  collectSetResults();
}

std::optional<std::pair<int64_t, int64_t>> BasicCoreModule::pairAfterSet(const ModuleParamInt& param, int64_t kept,
                                                                         const ModuleParamInt& first,
                                                                         const ModuleParamInt& second) {
  if (&param != &first && &param != &second) return std::nullopt;
  // Weighed against what the queue will leave, without waiting for a thread that may wait for a
  // slow server.
  return std::pair(&param == &first ? kept : queuedOrHeld(first), &param == &second ? kept : queuedOrHeld(second));
}

int64_t BasicCoreModule::queuedOrHeld(const ModuleParamInt& param) {
  std::lock_guard lock(paramMutex_);
  const auto queued = queuedIntegers_.find(&param);
  return queued != queuedIntegers_.end() ? queued->second.second : param.getInt();
}

std::unique_ptr<threading::Task> BasicCoreModule::rememberQueued(const ModuleParamInt& param, int64_t kept,
                                                                 std::unique_ptr<threading::Task> setter) {
  uint64_t number;
  {
    std::lock_guard lock(paramMutex_);
    number = ++integerSetsQueued_;
    queuedIntegers_[&param] = {number, kept};
  }
  return threading::makeTask([this, &param, number, setter = std::move(setter)] {
    const auto forget = [&] {
      std::lock_guard lock(paramMutex_);
      const auto queued = queuedIntegers_.find(&param);
      if (queued != queuedIntegers_.end() && queued->second.first == number) queuedIntegers_.erase(queued);
    };
    try {
      setter->run();
    } catch (...) {
      forget();
      throw;
    }
    forget();
  });
}

std::unique_ptr<threading::Task> BasicCoreModule::undoneOnFailure(std::unique_ptr<threading::Task> setter) {
  return threading::makeTask([setter = std::move(setter)] {
    detail::ParamRollback rollback;
    try {
      setter->run();
    } catch (...) {
      rollback.restore();
      throw;
    }
  });
}

void BasicCoreModule::flushSetQueue() {
  if (!awaitSetQueue(kRequestTimeout, true)) {
    QV_THROW(QVAPIException("Timeout during set in " + name() + " module."));
  }
}

bool BasicCoreModule::awaitSetQueue(std::chrono::milliseconds timeout, bool whileSetsRun) {
  if (setQueue_->empty()) return true;
  // Before the stop test: the thread's own stop after its error comes here too.
  if (hasThrown()) {
    failSetsAfterThreadError();
    return true;
  }
  if (isStopped()) return true;
  // A thread that ends on an error wakes nobody: the wait looks at it now and then. The time
  // limit is for a thread that takes no set: one whose sets' own work runs long (a long wave
  // computed, a slow server asked, a loaded machine) is waited for as long as they run.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto now = std::chrono::steady_clock::now(); now < deadline && !hasThrown();
       now = std::chrono::steady_clock::now()) {
    const auto slice = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (setQueue_->waitForEmpty(std::min(slice, std::chrono::milliseconds(100)))) return true;
    if (whileSetsRun && setQueue_->running()) deadline = std::chrono::steady_clock::now() + timeout;
  }
  if (hasThrown()) {
    failSetsAfterThreadError();
    return true;
  }
  if (isStopped()) {
    QV_LOG(warning) << "Thread exited during locked set of " << name() << " module.";
    return true;
  }
  return false;
}

void BasicCoreModule::failSetsAfterThreadError() {
  QV_LOG(warning) << "Thread exited during locked set of " << name() << " module.";
  // Told once, however many sets waited: the calls after it serve what the thread left.
  setQueue_->failAll([this](size_t count) {
    return unappliedSets(count, "the module stopped after an error on its thread" + threadErrorNote());
  });
}

std::string BasicCoreModule::setsNotApplied(size_t count) const {
  return count == 1 ? "A set of the " + name() + " module was not applied"
                    : std::to_string(count) + " sets of the " + name() + " module were not applied";
}

std::string BasicCoreModule::lostSetsNotApplied(const std::string& path, size_t count) const {
  if (path.empty()) return setsNotApplied(count);
  std::string text = "The set of " + path + " of the " + name() + " module was not applied";
  if (count == 2) text += ", nor was the set queued after it";
  if (count > 2) text += ", nor were the " + std::to_string(count - 1) + " sets queued after it";
  return text;
}

std::unique_ptr<threading::Task> BasicCoreModule::namedSet(const std::string& path,
                                                           std::unique_ptr<threading::Task> setter) {
  return threading::makeTask([this, path, setter = std::move(setter)] {
    try {
      setter->run();
    } catch (...) {
      failedSet_ = path;
      throw;
    }
  });
}

std::exception_ptr BasicCoreModule::unappliedSets(size_t count, const std::string& reason) const {
  return std::make_exception_ptr(QVAPIException(setsNotApplied(count) + ": " + reason + "."));
}

void BasicCoreModule::endSetsOfEndedThread() {
  if (isRunning() || setQueue_->empty()) return;
  if (hasThrown()) {
    failSetsAfterThreadError();
    return;
  }
  setQueue_->failAll([this](size_t count) { return unappliedSets(count, "the module was stopped first"); });
}

std::string BasicCoreModule::threadErrorNote() const {
  std::lock_guard lock(threadErrorMutex_);
  return threadError_.empty() ? std::string() : " (" + threadError_ + ")";
}

bool BasicCoreModule::execLocked(ExecLockedRequest& request) {
  if (isStopped()) return false;
  bool served;
  {
    std::unique_lock lock(request.mutex);
    request.error = nullptr;
    request.pending = true;
    served = waitWhileThreadRuns(request.condition, lock, kRequestTimeout, [&] { return !request.pending.load(); });
    if (request.afterWait) request.afterWait();
    if (request.error) std::rethrow_exception(request.error);
  }
  if (isStopped()) {
    QV_LOG(warning) << "Thread exited during locked " << request.name << " of " << name() << " module.";
    return served;
  }
  if (!served) {
    refuseAfterThreadError();
    QV_THROW(QVAPIException("Timeout during " + request.name + " in " + name() + " module."));
  }
  return true;
}

bool BasicCoreModule::waitWhileThreadRuns(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                                          std::chrono::milliseconds timeout, const std::function<bool()>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A thread that ends on an exception wakes nobody: the wait looks at it now and then.
  const auto look = utils::interruption::probed() ? utils::interruption::kSlice : std::chrono::milliseconds(100);
  bool isDone;
  do {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + look);
    isDone = condition.wait_until(lock, slice, done);
    // The request stays queued: the thread serves it later, as one whose wait timed out.
    if (!isDone) utils::interruption::throwIfRequested();
  } while (!isDone && isRunning() && std::chrono::steady_clock::now() < deadline);
  return isDone;
}

void BasicCoreModule::refuseAfterThreadError(const char* advice) const {
  // The error itself was reported once; accepting work the dead thread will never do would pass
  // a failure off as success.
  if (hasThrown()) {
    QV_THROW(QVAPIException("The " + name() + " module stopped after an error on its thread" + threadErrorNote() +
                            ". " + advice));
  }
}

void BasicCoreModule::translateRethrow(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    std::lock_guard lock(threadErrorMutex_);
    threadError_ = e.what();
  } catch (...) {
  }
  // Before the error is handed over: whoever waits for "save/save" or for "finished" finds the
  // saves asked for before the loss ended.
  if (readKeeper_ != nullptr) {
    try {
      readKeeper_->threadEndsOnError();
    } catch (const std::exception& e) {
      QV_LOG(error) << "The saves of module " << name() << " were not ended with its thread: " << e.what();
    }
  }
  CoreModule::translateRethrow(exception);
}

void BasicCoreModule::tellThreadEndMetInWait() {
  if (!endingOnError_) return;
  // The error is handed over before the loop returns; a caller who took it meanwhile told it.
  try {
    awaitLoopEnd();
  } catch (const QVInterruptException&) {
  }
  carrier_.rethrowFirst();
}

std::exception_ptr BasicCoreModule::amend(std::exception_ptr exception) {
  // Before the sets are ended: a caller woken by that learns that the thread ends on an error.
  endingOnError_ = true;
  if (setsEndedByLoss_ > 0 && isConnectionLoss(exception)) {
    // A set met this loss first, and its failure tells it with the sets it ended to the next call
    // that looks at the sets; a set queued since is told as one the loss left.
    setsLeftAfterLoss_ = setQueue_->failAll([this](size_t count) {
      return unappliedSets(count, "the connection to the data server was lost");
    });
    return nullptr;
  }
  // Those left queued, and those that failed and were not yet told (a set that met the same loss).
  const size_t dropped = setQueue_->dropAll() + setQueue_->takeFailures();
  if (dropped == 0) return exception;
  QV_LOG(warning) << setsNotApplied(dropped) << ".";
  return withSetsNotApplied(exception, setsNotApplied(dropped));
}

std::exception_ptr BasicCoreModule::endsSetsAfter(const std::exception_ptr& failure, size_t following) {
  // Every set after a lost server would fail alike, each with a call of its own.
  const std::string failed = std::exchange(failedSet_, std::string());
  if (!isConnectionLoss(failure)) return nullptr;
  lossThatEndedSets_ = failure;
  setThatMetLoss_ = failed;
  setsEndedByLoss_ = following + 1;
  return withSetsNotApplied(failure, lostSetsNotApplied(failed, following + 1));
}

std::exception_ptr BasicCoreModule::withSetsNotApplied(const std::exception_ptr& exception,
                                                       const std::string& sentence) const {
  int32_t code = QV_ERROR_GENERAL;
  std::string text;
  try {
    std::rethrow_exception(exception);
  } catch (const QVException& e) {
    code = e.code();
    text = e.what();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    return exception;
  }
  // The first call after the loss tells both; the next read serves what the thread gathered.
  text += text.ends_with('.') ? " " : ". ";
  text += sentence + ".";
  return std::make_exception_ptr(QVAPIException(text, code));
}

void BasicCoreModule::execLocked(ExecLockedRequest& request, const std::string& argument) {
  refuseAfterThreadError();
  if (isStopped()) return;
  {
    std::lock_guard lock(request.mutex);
    request.argument = argument;
  }
  execLocked(request);
}

void BasicCoreModule::serve(ExecLockedRequest& request, const std::function<void(const std::string&)>& work) {
  if (!request.pending) return;
  std::string argument;
  {
    std::lock_guard lock(request.mutex);
    argument = request.argument;
  }
  // The work runs without the request's mutex: a caller waiting on it must be able to give up at
  // its deadline, which it could not while the work held the mutex it needs to wake up.
  std::exception_ptr error;
  try {
    work(argument);
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  std::lock_guard lock(request.mutex);
  request.error = std::move(error);
  request.pending = false;
  request.condition.notify_one();
}

void BasicCoreModule::processPendingRequests() {
  serve(finishRequest_, [this](const std::string&) {
    finished_ = true;
    onFinish();
  });
  std::unique_lock interruptLock(interruptMutex_);
  interruptRequested_ = false;
  threading::TaskQueue::Batch sets = setQueue_->take();
  interruptLock.unlock();
  // Run without the lock: a setter that waits for the server must not keep a caller from queueing.
  setQueue_->run(sets, [this](const std::exception_ptr& failure, size_t following) {
    return endsSetsAfter(failure, following);
  });
  // The thread's own work would meet the same loss: it ends now, before its caller is told.
  if (lossThatEndedSets_) std::rethrow_exception(lossThatEndedSets_);
  serve(subscribeRequest_, [this](const std::string& path) { subscribeDeviceNodes(path, false); });
  serve(unsubscribeRequest_, [this](const std::string& path) { unsubscribeDeviceNodes(path, false); });
  serve(executeRequest_, [this](const std::string&) {
    std::lock_guard lock(setMutex_);
    resetState();
    finished_ = false;
  });
}

void BasicCoreModule::stop() {
  // What was queued is still served, but a request to the server that the thread waits for is
  // abandoned: a slow server must not hold up the end of its module.
  abandonWaits();
  try {
    flushSetQueue();
  } catch (...) {
    abandonWaits(false);
    throw;
  }
  interruptRequested_ = true;
  CoreModule::stop();
}

void BasicCoreModule::onExit() {
  std::lock_guard lock(exitMutex_);
  exitCondition_.notify_one();
  readDone_ = true;
}

void BasicCoreModule::doExecute() {
  refuseAfterThreadError();
  flushSetQueue();
  execLocked(executeRequest_);
}

void BasicCoreModule::doTrigger() {}

void BasicCoreModule::doFinish() {
  if (finished_) return;
  flushSetQueue();
  execLocked(finishRequest_);
}

// A module whose thread died will never finish on its own.
bool BasicCoreModule::doFinished() {
  // A set's failure that tells why the thread ended is said with the first "finished", not after.
  if (hasThrown()) collectSetResults();
  return finished_ || hasThrown();
}

bool BasicCoreModule::doHasNewResults(uint64_t&) { return true; }

bool BasicCoreModule::hasNewResults(uint64_t& lastSeen, uint64_t moduleTimestamp) {
  if (lastSeen < moduleTimestamp) {
    lastSeen = moduleTimestamp;
    if (finished_) {
      QV_LOG(debug) << "Measurement finished. Timestamp change.";
    }
    return true;
  }
  bool changed = false;
  std::lock_guard lock(paramMutex_);
  for (const auto& [path, param] : params_) {
    if (param && param->isSubscribed() && param->hasChanged()) {
      changed = true;
      break;
    }
  }
  lastSeen = moduleTimestamp;
  return changed;
}

template <typename F>
void BasicCoreModule::forEachSelected(const std::string& registryPath, F&& f) {
  if (containsWildcard(registryPath)) {
    const WildcardRegex pattern = makeWildcardRegex(registryPath, true);
    for (const auto& [key, param] : params_) {
      if (param && regexMatch(key, pattern)) f(key, *param);
    }
  } else if (const auto found = params_.find(registryPath); found != params_.end() && found->second) {
    f(found->first, *found->second);
  }
}

void BasicCoreModule::doSubscribe(const std::string& path) { changeSubscription(path, true); }

void BasicCoreModule::doUnsubscribe(const std::string& path) { changeSubscription(path, false); }

void BasicCoreModule::changeSubscription(const std::string& path, bool subscribe) {
  collectAndFlushSetQueue();
  const std::string r = registryPath(path);
  if (hasDeviceWildcard(r) || devicePathPattern().search(r)) {
    execLocked(subscribe ? subscribeRequest_ : unsubscribeRequest_, r);
    return;
  }
  forEachSelected(r, [subscribe](const std::string& key, ModuleParam& param) {
    if (subscribe) {
      QV_LOG(debug) << "Module: subscribed to " << key;
      param.subscribe();
    } else {
      QV_LOG(debug) << "Module: unsubscribed to " << key;
      param.unsubscribe();
    }
  });
}

std::vector<std::string> BasicCoreModule::doListNodes(const std::string& path, int32_t flags) {
  return nodeList().listNodes(path, flags);
}

std::string BasicCoreModule::doListNodesJSON(const std::string& path, int32_t flags) {
  return nodeList().listNodesJSON(path, flags);
}

// --- Sets -----------------------------------------------------------------------------------------------

const std::shared_ptr<ModuleParam>& BasicCoreModule::findParam(const std::string& path) const {
  const auto found = params_.find(registryPath(path));
  if (found == params_.end()) {
    // The code of a get's unknown path: one cause, one code.
    QV_THROW(QVAPIException("Path " + path + " not found.", QV_WARNING_NOTFOUND));
  }
  return found->second;
}

namespace {

/// True when the limits of a number parameter refuse the value rather than clamp it.
template <typename V>
bool refusedByLimits(const ModuleParam& param, V value) {
  if (const auto* number = dynamic_cast<const ModuleParamDouble*>(&param)) {
    return number->refuses(static_cast<double>(value));
  }
  if (const auto* integer = dynamic_cast<const ModuleParamInt*>(&param)) {
    if constexpr (std::is_integral_v<V>) return integer->refuses(static_cast<int64_t>(value));
    return integer->refuses(static_cast<double>(value));
  }
  return false;
}

}  // namespace

template <typename V>
void BasicCoreModule::setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParam>& param, const std::string& path,
                                             V value) {
  if (param->isReadOnly()) {
    QV_THROW(QVAPIException("Path " + path + " is read-only."));
  }
  // Refused here, not on the module thread: the error belongs to this call.
  if constexpr (std::is_arithmetic_v<V>) {
    if (refusedByLimits(*param, value)) {
      std::ostringstream text;
      text << "The value " << value << " is not accepted for " << path << ".";
      QV_THROW(QVAPIException(text.str(), QV_ERROR_INVALID_ARGUMENT));
    }
    if (const auto* integer = dynamic_cast<const ModuleParamInt*>(param.get())) {
      if constexpr (std::is_integral_v<V>) {
        refuseUnfit(*integer, integer->kept(static_cast<int64_t>(value)));
      } else {
        refuseUnfit(*integer, integer->kept(static_cast<double>(value)));
      }
    }
  }
  std::string text;
  if constexpr (std::is_same_v<V, std::string>) {
    if (const auto* kind = dynamic_cast<const ModuleParamString*>(param.get())) kind->refuseUnfit(value, path);
    text = value;
  }
  std::unique_ptr<threading::Task> setter;
  if constexpr (std::is_arithmetic_v<V>) {
    setter = detail::makeParamSetter(param, value, std::exchange(reportTo_, nullptr));
    if (const auto* integer = dynamic_cast<const ModuleParamInt*>(param.get())) {
      const int64_t kept = std::is_integral_v<V> ? integer->kept(static_cast<int64_t>(value))
                                                 : integer->kept(static_cast<double>(value));
      setter = rememberQueued(*integer, kept, std::move(setter));
    }
  } else {
    setter = detail::makeParamSetter(param, std::move(value));
  }
  if (appliesOnCallersThread(path)) {
    std::lock_guard lock(interruptMutex_);
    setter->run();
    return;
  }
  setter = undoneOnFailure(std::move(setter));
  if (readKeeper_ != nullptr) {
    setter = readKeeper_->guardSet(registryPath(path), std::is_same_v<V, std::string> ? &text : nullptr,
                                   std::move(setter));
  }
  queueAfterSets(namedSet(path, std::move(setter)));
}

bool BasicCoreModule::appliesOnCallersThread(const std::string& path) const {
  // The results kept after the thread's end can still be saved elsewhere: no thread is left to
  // take a queued set, nor to race this one.
  if (readKeeper_ == nullptr || !hasThrown() || !registryPath(path).starts_with("/save/")) return false;
  // The thread that handed its error over returns at once: a set queued meanwhile would end unapplied.
  awaitLoopEnd();
  return !isRunning();
}

void BasicCoreModule::queueAfterSets(std::unique_ptr<threading::Task> task) {
  std::lock_guard lock(interruptMutex_);
  interruptRequested_ = true;
  setQueue_->addTask(std::move(task));
}

void BasicCoreModule::doSet(const std::string& path, const std::string& value) {
  collectSetResults();
  const std::shared_ptr<ModuleParam>& param = findParam(path);
  if (dynamic_cast<ModuleParamString*>(param.get()) != nullptr) {
    setIfPathIsNotReadOnly(param, path, value);
  } else if (dynamic_cast<ModuleParamInt*>(param.get()) != nullptr) {
    const std::optional<int32_t> number = nodeList().resolveKeywordValue(path, value);
    if (!number) {
      QV_LOG(debug) << "no matching keyword found";
      QV_THROW(ApiInvalidKeywordException(value));
    }
    QV_LOG(debug) << "calling set with value = " << *number;
    setIfPathIsNotReadOnly(param, path, static_cast<long long>(*number));
  } else {
    QV_THROW(QVAPIException("Path " + path + " is not a string parameter."));
  }
}

void BasicCoreModule::doSet(const std::string& path, int64_t value) {
  collectSetResults();
  const std::shared_ptr<ModuleParam>& param = findParam(path);
  setIfPathIsNotReadOnly(param, path, static_cast<long long>(value));
}

void BasicCoreModule::doSet(const std::string& path, double value) {
  collectSetResults();
  const std::shared_ptr<ModuleParam>& param = findParam(path);
  setIfPathIsNotReadOnly(param, path, value);
}

template <typename V>
std::optional<std::string> BasicCoreModule::setNumberAndReport(const std::string& path, V value) {
  // Through the module's own set, which a module class may extend: the setter it makes leaves
  // its warning in `note`.
  const auto note = std::make_shared<detail::SetNote>();
  reportTo_ = note;
  try {
    doSet(path, value);
  } catch (...) {
    reportTo_ = nullptr;
    throw;
  }
  reportTo_ = nullptr;
  // A thread inside a long step (waiting for a slow server) takes the set later and logs its
  // warning then: the set is not refused for the wait.
  if (!awaitSetQueue(kSetReportTimeout, false)) return std::nullopt;
  collectSetResults();
  return *note;
}

std::optional<std::string> BasicCoreModule::doSetAndReport(const std::string& path, double value) {
  return setNumberAndReport(path, value);
}

std::optional<std::string> BasicCoreModule::doSetAndReport(const std::string& path, int64_t value) {
  return setNumberAndReport(path, value);
}

void BasicCoreModule::doSet(const std::string& path, std::complex<double> value) {
  collectSetResults();
  const std::shared_ptr<ModuleParam>& param = findParam(path);
  setIfPathIsNotReadOnly(param, path, value);
}

void BasicCoreModule::doSet(const std::string& path, const CoreVectorData& value) {
  collectSetResults();
  const std::shared_ptr<ModuleParam>& param = findParam(path);
  setIfPathIsNotReadOnly(param, path, value);
}

// --- Gets -----------------------------------------------------------------------------------------------

CoreNodeTree BasicCoreModule::doGet(const std::string& path) {
  CoreNodeTree tree;
  collectAndFlushSetQueue();
  std::lock_guard lock(paramMutex_);
  const std::string key = registryPath(path);
  // A name that is no parameter is a mistake of the caller's, as it is for a set: only a pattern
  // may select nothing.
  if (!containsWildcard(key) && params_.find(key) == params_.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  forEachSelected(key, [&tree](const std::string& k, ModuleParam& param) { tree[k] = param.makeNodeValue(); });
  return tree;
}

namespace {

/// The node of the path in a get's result; ApiNotFoundException for the path without one.
QvNode* nodeOf(const CoreNodeTree& tree, const std::string& registryPath, const std::string& path) {
  const auto found = tree.find(registryPath);
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (!found->second) throwIllegalType();
  return found->second.get();
}

}  // namespace

int64_t BasicCoreModule::doGetInt(const std::string& path) {
  const CoreNodeTree tree = CoreModule::get(path);
  QvNode* node = nodeOf(tree, registryPath(path), path);
  if (auto* integer = dynamic_cast<qvData<CoreInteger>*>(node)) return newestSample(*integer).value;
  if (auto* number = dynamic_cast<qvData<CoreDouble>*>(node)) {
    const double value = newestSample(*number).value;
    return std::isnan(value) ? 0 : static_cast<int64_t>(std::trunc(value));
  }
  throwIllegalType();
}

double BasicCoreModule::doGetDouble(const std::string& path) {
  const CoreNodeTree tree = CoreModule::get(path);
  QvNode* node = nodeOf(tree, registryPath(path), path);
  if (auto* number = dynamic_cast<qvData<CoreDouble>*>(node)) return newestSample(*number).value;
  if (auto* integer = dynamic_cast<qvData<CoreInteger>*>(node)) {
    return static_cast<double>(newestSample(*integer).value);
  }
  throwIllegalType();
}

std::complex<double> BasicCoreModule::doGetComplex(const std::string& path) {
  const CoreNodeTree tree = CoreModule::get(path);
  QvNode* node = nodeOf(tree, registryPath(path), path);
  if (auto* value = dynamic_cast<qvData<CoreComplex>*>(node)) return newestSample(*value).value;
  throwIllegalType();
}

std::string BasicCoreModule::doGetString(const std::string& path) {
  const CoreNodeTree tree = CoreModule::get(path);
  QvNode* node = nodeOf(tree, registryPath(path), path);
  if (auto* text = dynamic_cast<qvData<std::string>*>(node)) return newestSample(*text);
  if (auto* text = dynamic_cast<qvData<CoreString>*>(node)) return newestSample(*text).value;
  throwIllegalType();
}

CoreVectorData BasicCoreModule::doGetVector(const std::string& path) {
  const CoreNodeTree tree = CoreModule::get(path);
  QvNode* node = nodeOf(tree, registryPath(path), path);
  if (auto* vector = dynamic_cast<qvData<CoreVectorData>*>(node)) return newestSample(*vector);
  throwIllegalType();
}

// --- Saving ---------------------------------------------------------------------------------------------

void BasicCoreModule::doSave(const std::string& fileName) {
  // A save is a request to the module thread: a dead one would leave it undone without a word.
  // With module saving, the save itself writes what the reads kept then; a set's failure that
  // tells why the thread ended is said first.
  if (hasThrown()) collectSetResults();
  if (readKeeper_ == nullptr) refuseAfterThreadError();
  onSave(fileName);
}

void BasicCoreModule::doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                                 const DeviceType& deviceType) {
  onSaveTree(tree, fileName, options, deviceType);
}

// --- Reads ----------------------------------------------------------------------------------------------

void BasicCoreModule::doRead(CoreNodeTree& tree) {
  collectAndFlushSetQueue();
  readSpecifics(tree);
  // A running thread keeps what it hands to a reader itself.
  if (readKeeper_ != nullptr && !isRunning()) readKeeper_->keepRead(tree);
  std::lock_guard lock(paramMutex_);
  for (const auto& [path, param] : params_) {
    if (param) param->readInto(tree);
  }
}

void BasicCoreModule::doReadIntoResult(const std::string& path) {
  if (!path.empty()) {
    resultTree_ = CoreModule::get(path);
  } else {
    // A new snapshot: nodes of an earlier read must not pass for results of this one.
    resultTree_.clear();
    CoreModule::read(resultTree_);
  }
  resultState_ = 1;
  resultCursor_ = resultTree_.end();
}

void BasicCoreModule::doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) {
  const std::string given = path;
  if (resultState_ == 2) {
    if (resultCursor_ == resultTree_.end()) {
      QV_THROW(ApiNotFoundException(given));
    }
    ++resultCursor_;
  } else if (resultState_ == 1) {
    resultState_ = 2;
    resultCursor_ = resultTree_.begin();
  } else {
    QV_THROW(ApiNotFoundException(given));
  }
  if (resultCursor_ == resultTree_.end()) {
    QV_THROW(ApiNotFoundException(given));
  }
  path = resultCursor_->first;
  NodeTypeCode visitor;
  chunkCount = 0;
  if (resultCursor_->second) {
    resultCursor_->second->accept(visitor);
    chunkCount = resultCursor_->second->chunks();
  }
  valueType = visitor.code;
}

ModuleResultEntry BasicCoreModule::doCurrentNode() {
  if (resultState_ != 2 || resultCursor_ == resultTree_.end()) {
    QV_THROW(ApiNotFoundException("current result node"));
  }
  return *resultCursor_;
}

PointerRepository& BasicCoreModule::doPointerRepository() { return pointerRepository_; }

// --- Hooks ----------------------------------------------------------------------------------------------

void BasicCoreModule::refuseUnfit(const ModuleParamInt&, int64_t) {}
void BasicCoreModule::readSpecifics(CoreNodeTree&) {}
void BasicCoreModule::onFinish() {}
void BasicCoreModule::onSubscribe(const std::string&, bool) {}
SubscriptionAcceptance BasicCoreModule::acceptSubscription(const PathSignalPair&, bool) { return {}; }
void BasicCoreModule::onUnsubscribe(const PathSignalPair&, std::shared_ptr<ModuleSigInfo>&, bool) {}
void BasicCoreModule::resetState() {}
void BasicCoreModule::onSave(const std::string&) {}
void BasicCoreModule::onSaveTree(const CoreNodeTree&, const std::string&, const SaveOptions&, const DeviceType&) {}

}  // namespace quvane
