#pragma once

// The module "multiDeviceSyncModule": synchronises the timestamps (and on request the oscillator
// phases) of several instruments of one family. A strategy per family does the device work; the
// module keeps the state machine and the group protocol through which sessions agree that only
// one of them synchronises a group of devices.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"

namespace quvane {

class NodePath;

/// Test-only: every pause of the multi-device sync modules of the process, their 100 ms step
/// included and with it every time limit counted in steps, lasts `scale` times as long. The
/// simulated server answers at once, so its tests need not wait as real instruments need.
void setMultiDeviceSyncPauseScaleForTests(double scale);

class MultiDeviceSyncModule : public BasicCoreModule, public SharedMaker<MultiDeviceSyncModule> {
 public:
  static constexpr const char* kName = "multiDeviceSyncModule";

  enum SyncState : uint32_t { kIdle = 0, kSyncing = 1, kError = 2, kMonitoring = 3 };

  /// The device work of one family, called on the module thread only.
  class MultiDeviceSyncStrategyBase {
   public:
    virtual ~MultiDeviceSyncStrategyBase() = default;
    /// The state to continue in: kSyncing, kError or kMonitoring.
    virtual uint32_t runStep() = 0;
    virtual bool monitor() = 0;
    virtual void stop() = 0;
    virtual void prepare() {}
    virtual void syncOscillators() = 0;
  };
  class MultiDeviceSyncStrategyBRIXO;
  class MultiDeviceSyncStrategyDORNIK;
  class MultiDeviceSyncStrategyCATREL;
  class MultiDeviceSyncStrategyEVRANO;
  /// The shared trigger-line operations of the CATREL and EVRANO strategies.
  class TriggerLineProtocol;

  ~MultiDeviceSyncModule() override;

  /// Every strategy's message: set as "message" and logged.
  void publish(const std::string& text);
  /// Logs the text and appends it to "message".
  void appendMessage(const std::string& text);
  /// Neighbouring devices' times differ by at most `tolerance` seconds; else a message and false.
  bool checkTimestamps(double tolerance);

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override { return 0.0; }

 private:
  friend class SharedMaker<MultiDeviceSyncModule>;

  void runStep();
  /// A synchronisation or request under way ends with status -1 and a message naming `e`.
  void endSyncOnError(const QVException& e);

  struct DeviceRecord {
    int32_t delay = 0;
  };

  MultiDeviceSyncModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                        const std::string& saveDirectory, std::string saveText);

  void idleStep();
  void setStatus(int64_t status);
  bool selectStrategy();
  void onDevicesChanged();
  void onGroupChanged();
  /// A node of the group, "$group$" expanded.
  NodePath groupNode(const char* leaf) const;
  /// A device node template expanded for device `index`.
  NodePath deviceNode(std::size_t index, const std::string& pattern) const;
  std::size_t deviceCount() const noexcept { return devicePlaceholders_.size(); }
  std::string deviceText(std::size_t index) const;
  /// Takes the group: KEEPALIVE = 1, then waits for LOCKED; false (with a message) when the server
  /// does not grant it in time or a stop arrives meanwhile.
  bool takeGroup();
  void releaseGroup();
  /// Takes the group's device list that the data server holds; false, with the refusal published,
  /// when a name in it is no device serial.
  bool mirrorGroupDevices(const std::string& devices);

  uint32_t syncState_ = kIdle;
  std::shared_ptr<MultiDeviceSyncStrategyBase> strategy_;
  std::vector<std::string> deviceTokens_;
  uint64_t stepCounter_ = 0;
  bool startFlag_ = false;
  Placeholders groupPlaceholders_;
  std::string devicesText_;
  /// The last list whose names were all device serials.
  std::string acceptedDevicesText_;
  DeviceFamily family_ = DeviceFamily::None;
  std::vector<DeviceFamily> families_;
  double timebase_ = 1.0;
  uint16_t monitorCounter_ = 0;
  uint16_t keepAliveCounter_ = 0;
  int64_t maxTimestamp_ = 0;
  bool phaseSyncFlag_ = false;
  std::vector<Placeholders> devicePlaceholders_;
  std::vector<DeviceRecord> deviceRecords_;

  std::shared_ptr<ModuleParamInt> groupParam_;
  std::shared_ptr<ModuleParamString> devicesParam_;
  std::shared_ptr<ModuleParamInt> startParam_;
  std::shared_ptr<ModuleParamInt> statusParam_;
  std::shared_ptr<ModuleParamString> messageParam_;
  std::shared_ptr<ModuleParamInt> recoverParam_;
  std::shared_ptr<ModuleParamInt> phaseSyncParam_;
};

}  // namespace quvane
