#pragma once

// The device settings module ("deviceSettings"): one execute runs its "command" once, reading the
// settings of the devices in "device", saving them into one settings file, or loading that file
// back into the devices. The settings a read or save collected are handed out by the module read.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

class DeviceSettingsSave final : public BasicCoreModule, public SharedMaker<DeviceSettingsSave> {
 public:
  static constexpr const char* kName = "deviceSettings";

  DeviceSettingsSave(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                     const std::string& saveText);
  ~DeviceSettingsSave() override;

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;

 private:
  void onChangePath();
  void onChangeDevice();
  /// Refuses a command other than read, save and load (or none), which would do nothing.
  void onChangeCommand();
  void runCommand();
  void readSettings(const std::vector<std::string>& devices);
  void saveSettings(const std::vector<std::string>& devices);
  void loadSettings(const std::vector<std::string>& devices);
  void saveDevices(const std::vector<std::string>& devices);
  void loadDevices(const std::vector<std::string>& devices);
  /// Merges what a command read into the results that the module read hands out.
  void keepResults(CoreNodeTree& collected);
  /// Runs a command's work; a QVException is reported under `base`, another exception under
  /// `otherBase`, or passed on when that is empty.
  void runReported(const std::function<void()>& work, const std::string& base, const std::string& otherBase);
  /// Sets "errortext" to the text and reports it as "throwonerror" asks.
  void failWith(const std::string& text);
  void errorOrException(const std::string& text);
  void reportError(const std::string& base, const std::string& detail);
  bool stopping() const;

  std::string deviceList_;
  /// The last list that passed the check: an ill-formed set goes back to it.
  std::string acceptedDeviceList_;
  std::string acceptedCommand_;
  CoreNodeTree results_;
  std::string settingsPath_;
  std::string settingsFileName_ = "settings";
  std::string commandText_;
  std::string settingsFile_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> finishedParam_;
  std::shared_ptr<ModuleParamString> pathParam_, fileNameParam_, commandParam_;
  std::shared_ptr<ModuleParamInt> throwOnErrorParam_;
  std::shared_ptr<ModuleParamString> errorTextParam_;
  uint64_t resultCounter_ = 0;
  /// Guards `results_`, `resultCounter_` and the completion against a read on another thread.
  std::mutex resultsMutex_;
};

}  // namespace quvane
