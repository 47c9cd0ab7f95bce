#pragma once

// The seven save parameters of a saving module and the road from its results to its background
// saving thread. A saving module holds one: it copies the results, packs the settings into a
// request and hands it over; "save/save" reads 1 until every request of the module has been
// taken off the queue. Files are written on the background thread, never here.
//
// A read hands a module's results over to the reader. So that a save after a read still writes
// what the user just read, the nodes of the last read that returned results are kept (shared
// with the reader, not copied) and saved when the module's own results hold no sample: a running
// measurement keeps a copy of the chunk it is filling, which may have none yet. Once the module
// thread has ended on an error, a save writes what the last read returned on the caller's thread:
// reads still return what the thread gathered before, and nothing else would write it. As the
// thread ends on an error, what it gathered is kept as such a read, and the saves it was asked for
// are written from it there (or named as not written), "save/save" back at 0.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_support/save_background.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

class LazyDeviceType;
class ModuleParamInt;
class ModuleParamString;

namespace threading {
class ExceptionHandler;
class Runnable;
}  // namespace threading


class ModuleSave final : public ReadKeeper {
 public:
  /// Creates and registers the parameters on `module`. `handler` receives the failures of the
  /// background thread (the module's exception carrier, so that the owner's next call reports
  /// them); `subFolder` is appended to the save directory; `moduleSaveDirectory` is the module's
  /// save directory, which "save/directory" writes through.
  ModuleSave(threading::ExceptionHandler& handler, std::string subFolder, BasicCoreModule& module,
             std::string& moduleSaveDirectory, std::string defaultFileName, std::string moduleName);
  /// Stops and joins the background thread; a join that times out is logged.
  ~ModuleSave();
  ModuleSave(const ModuleSave&) = delete;
  ModuleSave& operator=(const ModuleSave&) = delete;

  /// From the module's thread-start hook: the background thread starts and stops with `parent`.
  void attachToModule(threading::Runnable& parent);
  /// From every run step, after its work: makes the request that "save/save" asks for (of the
  /// results, or of the last read when the results hold nothing; a save of neither is reported
  /// as failed), and returns "save/save" to 0 once nothing of this module is pending.
  void processSaveRequest(CoreNodeTree& results, LazyDeviceType& deviceType);
  /// From the run step when a reader waits, with the results it is handed: keeps them for a later
  /// save, and with "save/saveonread" set saves them.
  void saveOnRead(CoreNodeTree& readTree, LazyDeviceType& deviceType);
  /// The module's save hook: asks the module thread to save (see `processSaveRequest`) and waits,
  /// asking the caller's probe, until the file is complete; its failure is thrown here. A caller
  /// interrupted meanwhile leaves the save to be written; a failure that comes later reaches the
  /// owner's next call. Once the module thread has ended on an error, it writes the last read
  /// itself and throws what failed; with no read that returned results, it refuses, naming the
  /// thread's error. `deviceType` is asked for the type then only, when the thread that changes it
  /// has ended.
  void request(const std::string& fileName, const std::function<DeviceType()>& deviceType);
  /// Keeps a read that returned results for a later save.
  void keepRead(const CoreNodeTree& readTree) override;
  /// Keeps the results last handed to `processSaveRequest` for the saves after the thread's end,
  /// writes the requests still pending from them and returns "save/save" to 0.
  void threadEndsOnError() override;
  /// A set of "save/save" that the module thread never runs (a lost server ended the sets queued
  /// after it) names the save as not written, with the name last asked for.
  std::unique_ptr<threading::Task> guardSet(const std::string& registryPath, const std::string* text,
                                            std::unique_ptr<threading::Task> setter) override;
  /// The module's save-tree hook. Dropped while a save of this module is outstanding, unless
  /// the mode is automatic; the module's save directory replaces the one in `options`.
  void saveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                LazyDeviceType& deviceType);

  /// The background thread's pending count.
  uint64_t pendingCount() const;
  /// How many saves `request` has asked the module thread for.
  uint64_t savesAsked() const noexcept { return savesAsked_.load(); }

 private:
  /// A save asked for, with the name and settings it was asked with, and its waiter's claim.
  struct PendingSave {
    std::string fileName;
    SaveOptions options;
    detail::SaveClaim claim;
  };

  void onFileNameChanged();
  void onDirectoryChanged();
  void onSaveChanged();
  /// On the module thread: a save of the current name and settings is asked for.
  void takeRequest(detail::SaveClaim claim);
  SaveOptions options() const;
  void hand(CoreNodeTree& tree, PendingSave& save, LazyDeviceType& deviceType);
  void writeLastRead(const std::string& fileName, const DeviceType& deviceType);
  /// On the module thread at its end: writes `save` now, telling its waiter or the owner.
  void writeAtThreadEnd(PendingSave& save);

  BasicCoreModule& module_;
  CoreNodeTree savedTree_;
  CoreNodeTree lastRead_;
  /// The module's results as the last run step handed them, and their device's type once known.
  CoreNodeTree* lastResults_ = nullptr;
  DeviceType lastDeviceType_;
  std::shared_ptr<detail::SaveBackground> background_;
  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> fileNameParam_;
  std::shared_ptr<ModuleParamString> csvSeparatorParam_;
  std::shared_ptr<ModuleParamString> csvLocaleParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> saveOnReadParam_;
  std::vector<PendingSave> requests_;
  /// No save handed over by this object waits to be reported as finished.
  std::atomic<bool> idle_{true};
  std::atomic<uint64_t> savesAsked_{0};
  bool saveOnReadEnabled_ = false;
  uint32_t fileFormat_ = 0;
  std::string* directory_;
  std::string fileName_;
  /// Caller's thread: the name of the last set of "save/filename".
  std::string askedFileName_;
  const std::string moduleName_;
  std::string csvSeparator_ = ";";
  std::string csvLocale_ = "C";
};

}  // namespace quvane
