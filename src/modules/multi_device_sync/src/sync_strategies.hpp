#pragma once

// The per-family strategies of the multi-device sync module. Each keeps a plain pointer to its
// module, which owns it and outlives it.

#include <cstdint>
#include <string>
#include <vector>

#include "quvane/module_multi_device_sync/multi_device_sync_module.hpp"

namespace quvane {

/// Sleeps `ms` milliseconds times the pause scale of the tests (1 otherwise).
void pauseMs(int64_t ms);

/// The non-empty parts of `text` between separators; adjacent separators are merged.
std::vector<std::string> nonEmptyParts(const std::string& text, char separator);

/// The devices keep trigger delays as 32-bit signed values; sums wrap as they do there.
inline int32_t wrapped(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

class MultiDeviceSyncModule::MultiDeviceSyncStrategyBRIXO final : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyBRIXO(MultiDeviceSyncModule& module) : module_(&module) {}
  uint32_t runStep() override;
  bool monitor() override;
  void stop() override {}
  void syncOscillators() override;

 private:
  MultiDeviceSyncModule* module_;
};

class MultiDeviceSyncModule::MultiDeviceSyncStrategyDORNIK final : public MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyDORNIK(MultiDeviceSyncModule& module) : module_(&module) {}
  uint32_t runStep() override;
  bool monitor() override;
  void stop() override;
  void syncOscillators() override;

 private:
  void warnAboutOldBoards();

  MultiDeviceSyncModule* module_;
  uint32_t phase_ = 0;
};

/// Start codes written to ".../raw/mds/start" and the ready bits that answer them.
class MultiDeviceSyncModule::TriggerLineProtocol {
 public:
  /// `waitPhase` and `errorPhase` are the family's numbers for the wait and the error end.
  TriggerLineProtocol(MultiDeviceSyncModule& module, int32_t waitPhase, int32_t errorPhase)
      : module_(&module), waitPhase_(waitPhase), errorPhase_(errorPhase) {}

  void setStartCode(int64_t code);
  bool isLockedToExternalClock(std::size_t index);
  /// Every device reports bit 2; a device's error bit sends the module into its error handling.
  bool allReady();
  /// One step of a wait; `phase` becomes the next phase, or the error end after the time limit.
  void waitReady(int32_t& phase);
  void enterWait(int32_t& phase, int32_t next, int32_t limitMs, std::string text);
  // The steps both families share: each publishes its text, commands every device and waits for
  // them before going on at `next`.
  void calibrateTriggerLines(int32_t& phase, int32_t next);
  void measureTriggerLines(int32_t& phase, int32_t next);
  void prepareTimestamps(int32_t& phase, int32_t next);
  void armTrigger(int32_t& phase, int32_t next);
  void beginMonitoring(int32_t& phase, int32_t next);
  /// Every device reads 1 at `pattern`; else publishes the first that does not and is false.
  bool keepsExternalClock(const std::string& pattern);
  /// Publishes the end of the procedure; the first monitoring check runs at the next step.
  uint32_t finish();
  void prepareTimestampSync();
  void armTimestampSync();
  void startMonitoring() { setStartCode(9); }
  /// The unsigned maximum of every device's time, plus 2^37 ticks.
  uint64_t timestampBase();
  /// The lock-wait timeout message naming every device that is still unlocked.
  void publishUnlocked();
  /// Reads and publishes every device's trigger-line delay into its record.
  void measureDelays();

 protected:
  MultiDeviceSyncModule* module_;
  int32_t waitPhase_;
  int32_t errorPhase_;
  std::string timeoutText_;
  int32_t waitLimitMs_ = 0;
  int32_t waitNextPhase_ = 0;
};

class MultiDeviceSyncModule::MultiDeviceSyncStrategyCATREL final : public MultiDeviceSyncStrategyBase,
                                                                     private TriggerLineProtocol {
 public:
  explicit MultiDeviceSyncStrategyCATREL(MultiDeviceSyncModule& module) : TriggerLineProtocol(module, 10, 13) {}
  uint32_t runStep() override;
  bool monitor() override;
  void stop() override { setStartCode(0); }
  void prepare() override;
  void syncOscillators() override;

 private:
  void synchroniseTimestamps();

  int32_t phase_ = 0;
};

class MultiDeviceSyncModule::MultiDeviceSyncStrategyEVRANO final : public MultiDeviceSyncStrategyBase,
                                                                     private TriggerLineProtocol {
 public:
  explicit MultiDeviceSyncStrategyEVRANO(MultiDeviceSyncModule& module) : TriggerLineProtocol(module, 11, 14) {}
  uint32_t runStep() override;
  bool monitor() override;
  void stop() override;
  void syncOscillators() override;

 private:
  /// False after the time limit (phase 14 set).
  void prepareReferenceClock();
  void waitForLock();
  void discoverRing();
  void setTriggerDelays();
  void programTimestamps();
  /// Clears every device's trigger activity, twice, as the devices expect.
  void clearTriggers(bool restartFirst);
  /// Index of the only device with activity (-1 for none); -2 after publishing the many-devices error.
  int readActivity();

  int32_t phase_ = 0;
};

}  // namespace quvane
