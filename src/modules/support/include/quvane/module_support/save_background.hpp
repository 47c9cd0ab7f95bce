#pragma once

// The thread that writes a saving module's files, so that the module's own thread never waits
// for a disk. Requests are taken one at a time in arrival order; only device nodes are written.
// A save that a caller waits for tells that caller how it ended; a failed save nobody waits for is
// logged and handed to the module's exception handler, so that the owner's next call reports it.
// A failure never ends the thread or the process. A stop lets the thread write what was queued
// before it ends: work a user asked for is not dropped.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_support/save_dispatch.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::detail {

/// How one save that a caller waits for ended: its file complete, or its failure.
class SaveOutcome {
 public:
  /// Waits, asking the calling thread's probe, until the save has ended; rethrows its failure.
  /// `eachSlice` runs between the slices of the wait (it may end a save that will never be made).
  void await(const std::function<void()>& eachSlice);
  /// The waiter gives up (interrupted): a failure that came already, or null; one that comes later
  /// is not kept for it.
  std::exception_ptr abandon();
  /// Ends the save (null: written); false when its waiter gave up, so that the failure is reported
  /// elsewhere.
  bool end(std::exception_ptr failure);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool abandoned_ = false;
  std::exception_ptr failure_;
};

/// The producer's hold on a save's outcome, passed along with the request until the save ends.
/// Dropped before that, it ends the save as not written, naming the file, and reports that to
/// `unheard` when the waiter has given up.
class SaveClaim {
 public:
  SaveClaim() = default;
  SaveClaim(std::shared_ptr<SaveOutcome> outcome, std::string fileName, threading::ExceptionHandler& unheard);
  SaveClaim(SaveClaim&& other) noexcept = default;
  SaveClaim& operator=(SaveClaim&& other) noexcept;
  ~SaveClaim();

  /// Ends the save; false without a waiter (no claim, or one that gave up).
  bool end(std::exception_ptr failure);
  /// Ends the save as not written, for the reason given ("save/save was set to 0").
  void drop(const std::string& reason);

 private:
  std::shared_ptr<SaveOutcome> outcome_;
  std::string fileName_;
  threading::ExceptionHandler* unheard_ = nullptr;
};

struct SaveRequest {
  std::string fileName;
  SaveOptions options;
  /// Holds the data to be written exclusively.
  CoreNodeTree tree;
  std::string moduleName;
  DeviceType deviceType;
  SaveClaim claim;
};

/// True when the tree holds a sample of a node that saves write (device nodes only).
bool holdsDataToSave(const CoreNodeTree& tree);

class SaveBackground : public threading::Runnable, public SharedMaker<SaveBackground> {
 public:
  /// Beyond this many waiting requests an automatic incremental save drops the oldest one.
  static constexpr size_t kAutoSaveQueueLimit = 200;
  static constexpr std::chrono::milliseconds kJoinTimeout{10000};

  ~SaveBackground() override;

  /// A user's save or a save on read: moves every chunk of `tree` into the request (the tree
  /// keeps its nodes, emptied). Never drops a request. Returns the pending count.
  uint64_t enqueue(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                   const std::string& moduleName, const DeviceType& deviceType, SaveClaim claim = {});
  /// A module's save-tree operation: copies the chunks that the mode selects (`AutoSaveNew`:
  /// those newer than this thread has taken before) and may drop the oldest waiting request.
  /// QVAPIException "Accessing last data chunk on empty data." for a node without chunks,
  /// outside `AutoSaveNew`; nothing is queued then. Returns the pending count.
  uint64_t enqueueTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                       const std::string& moduleName, const DeviceType& deviceType);
  /// A save that was not made, told to its waiter, or else reported to the owner, as a failed one
  /// and logged.
  void refuse(const std::string& fileName, const std::string& reason, SaveClaim claim = {});
  /// A failure of a save whose waiter gave up: reported to the owner.
  void reportUnheard(const std::exception_ptr& failure);
  /// Makes the claim of a save that a caller waits for through `outcome`.
  SaveClaim claim(const std::shared_ptr<SaveOutcome>& outcome, const std::string& fileName);
  /// Requests queued and not yet finished or dropped; read without lock.
  uint64_t pendingCount() const noexcept { return pending_.load(); }
  /// Requests waiting in the queue.
  size_t queuedCount();

  /// Lets the thread write what is queued, then end.
  void stop() override;
  /// `stop`, then waits for the thread to end, however long its writes take.
  void join() override;
  /// Writes, on the caller's thread, the requests still queued after `join`: the saves a user
  /// asked for just before the module was cleared.
  void writeQueued();
  /// Writes `tree` on the caller's thread once this thread has ended and the requests still
  /// queued are written: the save of a module whose own thread has ended. Its failure is thrown,
  /// with the text a reported one has; the tree's nodes may be emptied.
  void writeNow(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                const std::string& moduleName, const DeviceType& deviceType);

 protected:
  void run() override;
  void onExit() override;

 private:
  friend class SharedMaker<SaveBackground>;

  SaveBackground(std::string threadName, threading::ExceptionHandler& handler, std::string subFolder);

  void push(SaveRequest&& request);
  /// Executes the oldest request (`taken` set once it left the queue); returns the failure that
  /// the save dispatch handled.
  std::exception_ptr tryRun(bool& taken, std::string& fileName, SaveClaim& claim);
  /// Writes the device nodes of `tree`; returns the failure that the save dispatch handled.
  std::exception_ptr write(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                           const std::string& moduleName, const DeviceType& deviceType);
  /// The failure as its owner is told of it; `keptIn`: where the files of a save that failed while
  /// writing went.
  static std::exception_ptr failureOfSave(const std::exception_ptr& failure, const std::string& fileName,
                                          const std::string& keptIn);
  /// Tells the save's waiter, or else the owner, of a failure.
  void report(const std::exception_ptr& failure, const std::string& fileName, const std::string& keptIn,
              SaveClaim& claim);

  std::deque<SaveRequest> queue_;
  std::atomic<uint64_t> pending_{0};
  /// Set by stop: the queue is written, then the loop ends.
  bool draining_ = false;
  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  /// Per path, the created timestamp of the newest chunk that a save-tree request took.
  std::map<std::string, uint64_t> lastSaved_;
  SaveInterface saveInterface_;
  threading::ExceptionHandler& failureHandler_;
};

}  // namespace quvane::detail
