#pragma once

// The common implementation of every core module: the parameter registry and its mutex, sets
// queued for the module thread, gets that wait for the queue to drain, requests (execute, finish,
// device subscriptions) handed to the module thread with a 5 s time limit, reads with change
// tracking, the C API's result walk, listings, and the hooks module classes override.
//
// A module class supplies `run` (which must call `processPendingRequests` first), `onStart` and
// `doProgress`, creates its parameters in its constructor through `paramFactory()`, and overrides
// the hooks it needs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "quvane/foundation/interruption.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_base/module_param_factory.hpp"
#include "quvane/module_base/module_subscription.hpp"
#include "quvane/nodes/pointer_repository.hpp"
#include "quvane/threading/task_queue.hpp"

namespace quvane {

class ChunkNameGenerator;
class ClientSession;
class ModuleNodeList;
struct PathSignalPair;

/// One kind of request that a caller hands to the module thread and waits for.
struct ExecLockedRequest {
  explicit ExecLockedRequest(std::string requestName, std::function<void()> afterWaitCall = nullptr)
      : name(std::move(requestName)), afterWait(std::move(afterWaitCall)) {}

  std::string name;
  /// Runs on the caller's thread after every wait (collects failed sets).
  std::function<void()> afterWait;
  std::string argument;
  std::exception_ptr error;
  std::atomic<bool> pending{false};
  std::condition_variable condition;
  std::mutex mutex;
};

/// Keeps what a read returned after the module thread had ended, so that a later save can write
/// it: the module's saving, which registers itself.
class ReadKeeper {
 public:
  virtual void keepRead(const CoreNodeTree& tree) = 0;
  /// On the module thread as it ends on an error: the saves it was asked for are ended there.
  virtual void threadEndsOnError() = 0;
  /// Caller's thread, before the set of `registryPath` is queued (`text`: the value of a string
  /// set, else null): the task to queue in its place.
  virtual std::unique_ptr<threading::Task> guardSet(const std::string& registryPath, const std::string* text,
                                                    std::unique_ptr<threading::Task> setter) = 0;

 protected:
  ~ReadKeeper() = default;
};

class BasicCoreModule : public CoreModule {
  // Module saving registers its parameters and itself on the module and resets "save/save" under
  // the set mutex.
  friend class ModuleSave;

 public:
  /// How long a caller waits for a request or for the set queue.
  static constexpr std::chrono::milliseconds kRequestTimeout{5000};
  /// How long a set of a number waits for the module thread to take it and report its warning.
  static constexpr std::chrono::milliseconds kSetReportTimeout{1000};

  /// An empty save directory selects the default one (the "WebServer" folder of the
  /// application folders in the user's home).
  BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                  const std::string& saveDirectory, std::string saveText);
  ~BasicCoreModule() override;

  ClientSession& session() noexcept { return session_; }
  DeviceType fetchDeviceType(const std::string& device);
  /// `resetState` unless finished: the change callback of parameters that restart a measurement.
  void resetStateUnlessFinished();
  const ModuleNodeList& nodeList();
  const std::string& saveDirectory() const noexcept { return saveDirectory_; }
  const std::string& saveText() const noexcept { return saveText_; }

  /// Stops after the set queue has drained (up to 5000 ms) and raises the interrupt flag.
  void stop() override;

 protected:
  // Module thread.
  /// Serves finish, the set queue, subscribe, unsubscribe and execute, in this order. Every run
  /// step calls it first.
  void processPendingRequests();
  /// A subscribe that is refused (a channel the device lacks, a module's refusal) leaves no record
  /// and no server subscription behind; nor does a node whose signal the module rejects.
  void subscribeDeviceNodes(const std::string& path, bool byModule);
  void unsubscribeDeviceNodes(const std::string& path, bool byModule);
  /// The test for new results of the module classes' `doHasNewResults`.
  bool hasNewResults(uint64_t& lastSeen, uint64_t moduleTimestamp);
  void onExit() override;
  /// Keeps the text of the exception that ends the module thread, then reports it as the base does.
  void translateRethrow(std::exception_ptr exception) override;
  /// The sets still queued when the thread ends on an error, and those that failed untold, are told
  /// once, with that error.
  std::exception_ptr amend(std::exception_ptr exception) override;

  // Caller's thread.
  /// Hands the request to the module thread and waits up to 5 s: the work's exception is rethrown;
  /// a request not served in time throws "Timeout during <name> in <module> module." and stays
  /// pending (served later, unheard); a thread that was stopped meanwhile is only logged, one that
  /// ended on an error ends the wait with that error. True when the thread served the request.
  bool execLocked(ExecLockedRequest& request);
  void execLocked(ExecLockedRequest& request, const std::string& argument);
  /// `execLocked` for a read that the module thread serves into `tree`: the tree is published in
  /// `target` under the request's mutex for the wait and taken back afterwards, also when the wait
  /// fails, so that a late serve cannot write into it. When the thread ends instead (a lost server,
  /// an error, a stop), the read waits for its end and takes the thread's `results` whole.
  void execLockedRead(ExecLockedRequest& request, CoreNodeTree*& target, CoreNodeTree& tree, CoreNodeTree& results);
  /// The reader's side of a read hand-over through `transfer`: raises the read request and waits up
  /// to `timeout` until the module thread sets the read-done flag; the caller then holds what the
  /// module thread put there. A stopped thread is logged with `stoppedText` and returns the
  /// caller's tree; a time-out returns it too, withdraws the request and throws "Timeout during read.".
  /// With `takeWhenStopped`, a thread that is not running (before or during the wait) gives its
  /// results through it instead: called with the caller's tree under the hand-over's mutex, it may
  /// touch the module thread's own results, since that thread runs no more.
  void awaitReadHandOver(CoreNodeTree& tree, CoreNodeTree& transfer, std::chrono::milliseconds timeout,
                         const std::string& stoppedText,
                         const std::function<void(CoreNodeTree&)>& takeWhenStopped = nullptr);
  /// `awaitReadHandOver` where a thread that is not running gives its `results` whole.
  void awaitReadHandOver(CoreNodeTree& tree, CoreNodeTree& transfer, std::chrono::milliseconds timeout,
                         const std::string& stoppedText, CoreNodeTree& results);
  /// Waits on `condition` (its mutex held by `lock`) until `done()`, `timeout` passes or the module
  /// thread has ended; returns `done()`.
  bool waitWhileThreadRuns(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                           std::chrono::milliseconds timeout, const std::function<bool()>& done) const;
  /// Throws when the module thread ended on an exception, naming that exception and ending with
  /// `advice`.
  void refuseAfterThreadError(const char* advice = "Create the module again.") const;
  /// Waits until the module thread has run every queued set, up to 5000 ms after it last ran one;
  /// once that thread has ended on an error, the queued sets fail at once, naming that error.
  void flushSetQueue();
  /// Waits up to `timeout` as flushSetQueue does (counted from the last time the thread ran a set,
  /// when `whileSetsRun`); false, without a failure, when the thread has not run every queued set
  /// by then.
  bool awaitSetQueue(std::chrono::milliseconds timeout, bool whileSetsRun);
  /// Rethrows the failure of the oldest finished set that failed.
  void collectSetResults();
  /// Once the module thread has ended, the sets it left queued end unapplied, reported once.
  void endSetsOfEndedThread();
  /// Collects, waits for the set queue, and collects what failed meanwhile; the error that ended
  /// the thread during the wait is this call's.
  void collectAndFlushSetQueue();
  /// After a wait for the sets: once the thread ends on an error, waits for its end and rethrows
  /// the error it handed to the owner, unless told already.
  void tellThreadEndMetInWait();
  /// For a refusal that weighs a set against another parameter: the values of `first` and `second`
  /// as the set of `param` (one of them) to `kept` would leave them, the other one as the sets
  /// queued before leave it; none when `param` is neither.
  std::optional<std::pair<int64_t, int64_t>> pairAfterSet(const ModuleParamInt& param, int64_t kept,
                                                          const ModuleParamInt& first, const ModuleParamInt& second);
  /// The value the queued sets leave `param` at: its last queued set's, or its own.
  int64_t queuedOrHeld(const ModuleParamInt& param);
  /// Records a set of `param` to `kept` before it is queued; the task forgets it once it has run.
  std::unique_ptr<threading::Task> rememberQueued(const ModuleParamInt& param, int64_t kept,
                                                  std::unique_ptr<threading::Task> setter);
  /// A set whose work fails (a server lost while the module applies it) leaves every parameter that
  /// it and its change callbacks changed as it found them: a value that was not applied is not the
  /// one in use.
  std::unique_ptr<threading::Task> undoneOnFailure(std::unique_ptr<threading::Task> setter);
  /// Module thread: runs a pending request's work and wakes its caller; the work's exception goes
  /// to the caller.
  void serve(ExecLockedRequest& request, const std::function<void(const std::string&)>& work);

  ModuleParamFactory paramFactory() noexcept { return ModuleParamFactory(&params_, &paramMutex_); }
  /// For module saving, which binds "save/directory" to it, and the save engine, which moves it.
  std::string& mutableSaveDirectory() noexcept { return saveDirectory_; }
  const ModuleParamRegistry& params() const noexcept { return params_; }
  std::mutex& paramMutex() noexcept { return paramMutex_; }

  // Hooks.
  /// Caller's thread, before a number is queued for an integer parameter: throws to refuse a value
  /// that does not fit the module's other settings. `kept` is the value the parameter's limits
  /// keep of the request.
  virtual void refuseUnfit(const ModuleParamInt& param, int64_t kept);
  virtual void readSpecifics(CoreNodeTree& tree);
  virtual void onFinish();
  virtual void onSubscribe(const std::string& path, bool byModule);
  virtual SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule);
  virtual void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule);
  virtual void resetState();
  virtual void onSave(const std::string& fileName);
  virtual void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                          const DeviceType& deviceType);

  // CoreModule.
  void doExecute() override;
  void doTrigger() override;
  void doFinish() override;
  bool doFinished() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  std::vector<std::string> doListNodes(const std::string& path, int32_t flags) override;
  std::string doListNodesJSON(const std::string& path, int32_t flags) override;
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, double value) override;
  std::optional<std::string> doSetAndReport(const std::string& path, int64_t value) override;
  const ModuleParamRegistry& doParameters() override { return params_; }
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  CoreNodeTree doGet(const std::string& path) override;
  int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  void doSave(const std::string& fileName) override;
  std::function<void()> takeSaveWait() override { return std::exchange(saveWait_, nullptr); }
  void doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;
  void doRead(CoreNodeTree& tree) override;
  void doReadIntoResult(const std::string& path) override;
  void doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) override;
  ModuleResultEntry doCurrentNode() override;
  PointerRepository& doPointerRepository() override;

  std::atomic<bool> finished_{true};
  bool readRequested_ = false;
  bool readDone_ = false;
  std::atomic<bool> interruptRequested_{false};
  bool clearHistory_ = false;
  int64_t historyLength_ = 100000;
  std::mutex exitMutex_;
  std::condition_variable exitCondition_;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator_;
  std::unordered_map<std::string, ModuleSubscription> subscriptions_;

  /// The parameter of the path; QVAPIException "Path <path> not found." without one.
  const std::shared_ptr<ModuleParam>& findParam(const std::string& path) const;

 private:
  std::string registryPath(const std::string& path) const;
  /// Device paths go to the module thread; parameter paths are marked here.
  void changeSubscription(const std::string& path, bool subscribe);
  /// Module thread: lets go of the signal of the node's record for the user or the module, telling
  /// the module; once nobody holds a signal of the node, tells it of the node too (for the user)
  /// and drops the record and its server subscription, and returns true.
  bool releaseSignal(const std::string& node, const std::string& signalText, bool byModule);
  /// The parameters that a path or pattern selects, in key order.
  template <typename F>
  void forEachSelected(const std::string& registryPath, F&& f);
  /// Queues the set of `value` for the module thread; a read-only parameter, or one whose class
  /// does not take the value, is refused here. A number's setter leaves its warning in
  /// `reportTo_`, when a caller waits for it there.
  template <typename V>
  void setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParam>& param, const std::string& path, V value);
  /// `doSetAndReport` for either kind of number.
  template <typename V>
  std::optional<std::string> setNumberAndReport(const std::string& path, V value);
  /// A setting of module saving once the module thread has ended: set at once by the caller.
  bool appliesOnCallersThread(const std::string& path) const;
  /// Queues a task for the module thread, after the sets queued so far and as a set is queued.
  void queueAfterSets(std::unique_ptr<threading::Task> task);
  /// Fails every queued set with the error that ended the module thread.
  void failSetsAfterThreadError();
  /// "A set of the <module> module was not applied", or of `count` sets.
  std::string setsNotApplied(size_t count) const;
  /// The sets a loss ended, the first of them the set of `path` that met it: "The set of <path> of
  /// the <module> module was not applied, nor were the <count - 1> sets queued after it"; without
  /// a path, as setsNotApplied.
  std::string lostSetsNotApplied(const std::string& path, size_t count) const;
  /// Wraps a queued set of `path`: when it fails, the path is the one a loss it met names.
  std::unique_ptr<threading::Task> namedSet(const std::string& path, std::unique_ptr<threading::Task> setter);
  /// Module thread: a set's failure that ends the sets after it (a lost server), told with the set
  /// and their count; null for any other failure.
  std::exception_ptr endsSetsAfter(const std::exception_ptr& failure, size_t following);
  /// `exception` with the sentence `sentence` (without its full stop) after its text.
  std::exception_ptr withSetsNotApplied(const std::exception_ptr& exception, const std::string& sentence) const;
  /// The one failure of `count` sets that were not applied, for the reason given.
  std::exception_ptr unappliedSets(size_t count, const std::string& reason) const;
  /// " (<text of the error that ended the module thread>)", or nothing without one.
  std::string threadErrorNote() const;

  /// The owner's carrier, which the thread's error goes to.
  threading::ExceptionCarrier& carrier_;
  /// Set on the module thread as it ends on an error, before its queued sets end.
  std::atomic<bool> endingOnError_{false};
  std::string saveDirectory_;
  std::string saveText_;
  /// Sliced: a caller waiting for a reset on the module thread can be interrupted.
  utils::interruption::SlicedMutex setMutex_;
  // Raising the interrupt flag and queueing a set happen together, and so do clearing it and
  // running the queue: a set that the module thread runs in this step never leaves the flag up for
  // the command the same set starts.
  std::mutex interruptMutex_;
  std::mutex paramMutex_;
  /// What the queued integer sets leave their parameters at, with the set's number: an entry goes
  /// once the thread has run its set, unless a later set took its place. Under `paramMutex_`.
  std::map<const ModuleParamInt*, std::pair<uint64_t, int64_t>> queuedIntegers_;
  uint64_t integerSetsQueued_ = 0;
  ModuleParamRegistry params_;
  /// Caller's thread, under the API mutex: where the next number's setter leaves its warning.
  std::shared_ptr<std::optional<std::string>> reportTo_;
  ClientSession& session_;
  PointerRepository pointerRepository_;
  std::unique_ptr<ModuleNodeList> nodeListCache_;
  CoreNodeTree resultTree_;
  int32_t resultState_ = 0;
  CoreNodeTree::iterator resultCursor_;
  ExecLockedRequest finishRequest_;
  ExecLockedRequest subscribeRequest_;
  ExecLockedRequest unsubscribeRequest_;
  ExecLockedRequest executeRequest_;
  std::unique_ptr<threading::TaskQueue> setQueue_;
  /// The sets a lost server ended, told by the failure of the first of them; written by the module
  /// thread before that failure can be read.
  std::atomic<size_t> setsEndedByLoss_{0};
  /// That loss, which then ends the thread, and the path of the set that met it; written before
  /// `setsEndedByLoss_`.
  std::exception_ptr lossThatEndedSets_;
  std::string setThatMetLoss_;
  /// Module thread: the path of the set that failed last, for the loss it may have met.
  std::string failedSet_;
  /// Sets queued after that loss, which the thread's end left unapplied.
  std::atomic<size_t> setsLeftAfterLoss_{0};
  mutable std::mutex threadErrorMutex_;
  std::string threadError_;
  ReadKeeper* readKeeper_ = nullptr;
  /// Set by module saving in `doSave`: the wait for the file just asked for.
  std::function<void()> saveWait_;
};

}  // namespace quvane
