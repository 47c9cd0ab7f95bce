#pragma once

// The one interface through which the rest of the system reaches a core module. A module runs
// its own thread; other threads call only the public operations below, each of which holds the
// module's recursive API mutex while it calls its one virtual operation (a save then waits for its
// file with the mutex released, so that the module's other calls go on meanwhile). The mutex is
// recursive because operations call back into their own module (typed getters, save hooks); a
// caller waits for it in slices, asking its host whether to stop.

#include <complex>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/interruption.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane {

class CoreVectorData;
class DeviceType;
class ModuleParam;
class PointerRepository;
struct SaveOptions;

namespace threading {
class ExceptionCarrier;
}

namespace detail {

/// Logs what escapes a module thread, then hands it to the owner's carrier, which rethrows it on
/// the owner's next call: a failing module never ends the host process unseen.
class LoggingExceptionHandler : public threading::ExceptionHandler {
 public:
  LoggingExceptionHandler(std::string moduleName, threading::ExceptionHandler& target)
      : moduleName_(std::move(moduleName)), target_(target) {}
  void handle(std::exception_ptr exception) override;
  void handOver(std::exception_ptr exception, const std::function<void()>& mark) override;

 protected:
  /// On the module thread, before the error that ends it is logged and handed over: the error as
  /// the owner is to hear of it; null when the owner was told already.
  virtual std::exception_ptr amend(std::exception_ptr exception) { return exception; }

 private:
  void log(const std::exception_ptr& exception) const;

  std::string moduleName_;
  threading::ExceptionHandler& target_;
};

}  // namespace detail

using ModuleParamRegistry = std::map<std::string, std::shared_ptr<ModuleParam>>;

/// A path and its node in a module's result tree.
using ModuleResultEntry = std::pair<std::string, std::shared_ptr<QvNode>>;

class CoreModule : private detail::LoggingExceptionHandler, public threading::Runnable {
 public:
  /// The join time limit of a module thread.
  static constexpr std::chrono::milliseconds kJoinTimeout{10000};

  /// The name is the thread's name, the first element of the parameter paths and the module's
  /// name in messages. Exceptions escaping the thread go to the carrier.
  CoreModule(std::string name, threading::ExceptionCarrier& carrier);
  ~CoreModule() override;

  void execute();
  void trigger();
  void finish();
  bool finished();
  /// 0 to 1.
  double progress();
  bool hasNewResults(uint64_t& lastSeen);
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  std::vector<std::string> listNodes(const std::string& path, int32_t flags);
  std::string listNodesJSON(const std::string& path, int32_t flags);
  void setString(const std::string& path, const std::string& value);
  void setInt(const std::string& path, int64_t value);
  void setDouble(const std::string& path, double value);
  void setComplex(const std::string& path, std::complex<double> value);
  void setVector(const std::string& path, const CoreVectorData& value);
  /// Sets the number and waits, as a get does, until the module thread has taken it: the warning
  /// that names the value then held when it is not the one given (clamped, or corrected by the
  /// module); none when it was taken as given.
  std::optional<std::string> setAndReport(const std::string& path, double value);
  std::optional<std::string> setAndReport(const std::string& path, int64_t value);
  /// The parameters by path. Made with the module and never changed: their paths, flags and
  /// limits may be read on any thread, their values only through get.
  const ModuleParamRegistry& parameters();
  CoreNodeTree get(const std::string& path);
  int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  std::string getString(const std::string& path);
  CoreVectorData getVector(const std::string& path);
  /// Saves the results under a file name without folders (the folder is "save/directory"); a
  /// name with "/" or "\" is refused. Returns once the file is complete, or throws why it is
  /// not; the wait for the write holds no lock, so other callers of the module go on meanwhile.
  void save(const std::string& fileName);
  void saveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                const DeviceType& deviceType);
  void read(CoreNodeTree& tree);
  void readIntoResult(const std::string& path);
  void selectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount);
  ModuleResultEntry currentNode();
  PointerRepository& pointerRepository();

 protected:
  virtual void doExecute() = 0;
  virtual void doTrigger() = 0;
  virtual void doFinish() = 0;
  virtual bool doFinished() = 0;
  virtual double doProgress() = 0;
  virtual bool doHasNewResults(uint64_t& lastSeen) = 0;
  virtual void doSubscribe(const std::string& path) = 0;
  virtual void doUnsubscribe(const std::string& path) = 0;
  virtual std::vector<std::string> doListNodes(const std::string& path, int32_t flags) = 0;
  virtual std::string doListNodesJSON(const std::string& path, int32_t flags) = 0;
  virtual void doSet(const std::string& path, const std::string& value) = 0;
  virtual void doSet(const std::string& path, int64_t value) = 0;
  virtual void doSet(const std::string& path, double value) = 0;
  virtual void doSet(const std::string& path, std::complex<double> value) = 0;
  virtual void doSet(const std::string& path, const CoreVectorData& value) = 0;
  virtual std::optional<std::string> doSetAndReport(const std::string& path, double value) = 0;
  virtual std::optional<std::string> doSetAndReport(const std::string& path, int64_t value) = 0;
  virtual const ModuleParamRegistry& doParameters() = 0;
  virtual CoreNodeTree doGet(const std::string& path) = 0;
  virtual int64_t doGetInt(const std::string& path) = 0;
  virtual double doGetDouble(const std::string& path) = 0;
  virtual std::complex<double> doGetComplex(const std::string& path) = 0;
  virtual std::string doGetString(const std::string& path) = 0;
  virtual CoreVectorData doGetVector(const std::string& path) = 0;
  virtual void doSave(const std::string& fileName) = 0;
  /// After `doSave`, under the lock: the wait for the file it asked for, to be run after the lock
  /// is released; empty when there is nothing to wait for.
  virtual std::function<void()> takeSaveWait() { return nullptr; }
  virtual void doSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                          const DeviceType& deviceType) = 0;
  virtual void doRead(CoreNodeTree& tree) = 0;
  virtual void doReadIntoResult(const std::string& path) = 0;
  virtual void doSelectNextNode(std::string& path, int32_t& valueType, uint64_t& chunkCount) = 0;
  virtual ModuleResultEntry doCurrentNode() = 0;
  virtual PointerRepository& doPointerRepository() = 0;

 private:
  /// Sliced: a caller behind another thread's long call can be interrupted.
  utils::interruption::RecursiveSlicedMutex apiMutex_;
};

}  // namespace quvane
