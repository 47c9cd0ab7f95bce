#pragma once

// The AWG module ("awgModule"): compiles a sequencer program once per AWG core of a device or a
// multi-device group, uploads the images to the cores, and keeps "awg/enable" in step with the
// enable node of the device's core.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "quvane/module_awg/awg_device.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"

struct QVEvent;

namespace quvane {

class AwgModule final : public BasicCoreModule, public SharedMaker<AwgModule> {
 public:
  static constexpr const char* kName = "awgModule";
  using CompilerState = AwgCompilerState;

  AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
            const std::string& saveText);
  ~AwgModule() override;

 protected:
  void run() override;
  double doProgress() override;
  void resetState() override {}
  void readSpecifics(CoreNodeTree&) override {}
  using BasicCoreModule::doSet;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  /// An index the device is known not to have is refused on the set.
  void refuseUnfit(const ModuleParamInt& param, int64_t kept) override;
  /// An index set before the device was known is refused here, once the sets have run.
  void doExecute() override;

 private:
  /// The AWG cores that "index" chooses among, as the module last learnt them of its device.
  struct IndexRange {
    std::string device;
    /// The device's cores as its node tree lists them; 0 when not known (a multi-device group,
    /// which the index does not select, or a tree that lists none).
    uint64_t cores = 0;
    /// The cores that one index takes: a channel group.
    uint64_t perIndex = 1;
  };

  bool compile();
  bool uploadElf();
  /// The compile steps that may throw; `compile` turns their failures into status.
  bool compileCores();
  /// One core of an upload; false when the image is too big (already reported).
  bool uploadCore(uint64_t position);
  void pollEnableEvent();
  void finishCommand();
  /// The command the pass had taken (or an upload asked for) ends failed, naming `e`.
  void endCommandOnError(const QVException& e);
  void runCommand();
  /// `resolveCores` on the device, then the index against its cores (QVAPIException when it names
  /// none).
  bool refreshCores(bool throwOnError);
  /// `refreshCores` without the index check: the device is learnt, whatever the index.
  bool resolveCores(bool throwOnError);
  /// Module thread: keeps the cores of the device just resolved for the index checks.
  void noteIndexRange();
  /// Why `index` names no core of the device; nothing when it names one or the cores are not known.
  std::optional<std::string> indexBeyondDevice(uint64_t index) const;
  void refuseIndexBeyondDevice(uint64_t index) const;
  std::string dataPath() const;
  /// The image of a core: "<device>_<index>_" and elf/file, in the data folder's "elf" folder.
  std::string elfFilePath(uint64_t position) const;
  std::string corePrefix(uint64_t position) const;
  /// The sequencer file to compile, inside the data folder's "src" folder; a name that leaves it
  /// is refused.
  std::string sourceFilePath() const;
  void clearWaveformCache();
  void createDirectories();
  void resetStatus(const std::string& message);
  void appendStatus(const std::string& message);
  uint32_t readDeviceRevision(const std::string& pathTemplate, const std::string& device);
  /// The enable node of the core at a position of the core lists.
  std::string coreEnablePath(uint64_t position) const;

  void onSourceStringChanged();
  void onCompilerStartChanged();
  void onDeviceChanged();
  void onDirectoryChanged();
  void onElfUploadChanged();
  /// Runs `set`. An upload it asks for shows as running (elf/status 2) before the set returns, not
  /// only once the module thread takes it up, and not at all when the set is refused.
  void setMarkingUpload(const std::string& path, bool requested, const std::function<void()>& set);
  void onAwgEnableChanged();

  std::unique_ptr<QVEvent> event_;
  int32_t command_ = 0;
  AwgDeviceAccessor deviceAccessor_;
  int32_t sequencerType_ = 0;
  bool awgEnable_ = false;
  std::set<std::string> clearedCacheFolders_;
  CompilerState compilerState_;
  int32_t status_ = -1;
  /// Written by the module thread, read by the caller's to refuse a set.
  mutable std::mutex indexRangeMutex_;
  IndexRange indexRange_;

  std::shared_ptr<ModuleParamString> sourceFileParam_;
  std::shared_ptr<ModuleParamString> sourceStringParam_;
  std::shared_ptr<ModuleParamString> waveformsParam_;
  std::shared_ptr<ModuleParamString> statusStringParam_;
  std::shared_ptr<ModuleParamInt> compilerStatusParam_;
  std::shared_ptr<ModuleParamInt> compilerStartParam_;
  std::shared_ptr<ModuleParamInt> compilerUploadParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> indexParam_;
  std::shared_ptr<ModuleParamInt> sequencerTypeParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> elfFileParam_;
  std::shared_ptr<ModuleParamInt> elfUploadParam_;
  std::shared_ptr<ModuleParamInt> elfStatusParam_;
  std::shared_ptr<ModuleParamInt> elfChecksumParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> mdsGroupParam_;
  std::shared_ptr<ModuleParamInt> awgEnableParam_;
};

/// CRC-16/CCITT-FALSE of an uploaded image.
uint16_t elfChecksum(const void* data, std::size_t size);

}  // namespace quvane
