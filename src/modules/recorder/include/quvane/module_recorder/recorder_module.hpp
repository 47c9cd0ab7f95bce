#pragma once

// The recorder ("trigger", made for the names "record" and "trigger"): keeps the last buffer
// periods of every subscribed path, runs one software trigger on the trigger source and cuts a
// frame of every path around each trigger event, plain or resampled into grid rows; without a
// trigger type it records one chunk per buffer period. This file holds the module's parameters,
// public operations and the read hand-over; the run step lives in recorder_intake.cpp (polling
// and triggering) and recorder_frames.cpp (frames, grids and continuous chunks).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_triggers/trigger.hpp"
#include "quvane/module_triggers/trigger_settings.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/resample.hpp"

namespace quvane {

class RecorderModule final : public BasicCoreModule, public SharedMaker<RecorderModule> {
 public:
  static constexpr const char* kName = "trigger";
  /// Data-handling bits of "flags".
  static constexpr uint32_t kFlagFillHoles = 0x1;
  static constexpr uint32_t kFlagAlign = 0x2;
  static constexpr uint32_t kFlagDetectLoss = 0x8;
  /// How long one wait of a read for the module thread lasts.
  static constexpr std::chrono::seconds kReadTimeout{8};
  /// Pending frame events above which continuous grid mode gives up.
  static constexpr size_t kMaxPendingGridEvents = 10001;

  /// `bufferSeconds` below 1 gives a buffer of 1 s.
  RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                 const std::string& saveText, uint32_t flags = 1, double bufferSeconds = 0.0);
  ~RecorderModule() override;

 protected:
  void onStart() override;
  void run() override;
  void doTrigger() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  /// A grid of rows and columns that takes more memory than a grid may is refused by the set of
  /// either.
  void refuseUnfit(const ModuleParamInt& param, int64_t kept) override;
  /// Refuses a column count that would make each column of the duration shorter than a tick.
  void refuseColumnsShorterThanATick(int64_t columns);
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  void registerParameters();
  // Change actions.
  void apply();
  void transferTriggerNodeSettings();
  void onTriggerSource();
  void onType();
  void onBufferRule();
  void onDevice();
  void onEndless();
  void onForceTrigger();
  void onHysteresis();
  void onGridMode();
  void onGridOperation();
  void onGridCols();
  void onGridRows();
  void onGridRepetitions();
  void onGridDirection();
  /// A grid count: a value of 0 or less is set to 1 again, any other goes into `field`.
  void takeGridCount(ModuleParamInt& param, uint32_t& field);
  void moveWindowDeadline();

  // Run step: intake and triggering.
  void clearHistoryIfRequested();
  /// Every history node without chunks, and no grid under way.
  void emptyHistory();
  void takeIn();
  void addBufferNode(const std::string& path, uint32_t valueType, bool append);
  void applyTimestampRule(QvNode& node);
  void feedTrigger(const std::string& path);
  void queueClockedEvents();
  /// "/<device>/trigger/0/lowpass" of the trigger path's device; empty without a device.
  std::string lowpassPath() const;

  // Run step: frames.
  /// Seconds per device tick: the device's time base, else that of the buffered data.
  double tickSeconds() const;
  void recordFrames();
  /// Without a trigger or a clocked grid the recording is one stream, cut at each buffer period.
  bool recordsContinuously() const noexcept;
  /// Starts the buffers' next period; continuous recording moves the one that ends into the history.
  void endBufferPeriod();
  /// Records the `ready` oldest trigger events, at most as many as the history keeps.
  void recordReadyEvents(uint64_t ready);
  /// The stream ended on an error: the frames it completed and a continuous recording's last
  /// period are recorded now, marked with the loss of what would have followed, before the error
  /// ends the thread.
  void keepRecordsOfEndedStream() noexcept;
  void transferLowpass();
  void recordEvent(const TriggerEvent& event, bool first, bool& recorded, bool& complete);
  QvNode& historyNodeFor(const std::string& path, const QvNode& buffer);
  void recordContinuousChunk();
  /// Every path keeps the newest records that "historylength" and the history's bytes allow.
  void boundHistory();
  std::shared_ptr<ChunkHeader> makeHeader(uint64_t timestamp);
  void serveRead();

  std::unique_ptr<QVEvent> eventBuffer_;
  double bufferSize_ = 1.0;
  double bufferMargin_ = 0.1;
  CoreNodeTree bufferNodes_;
  CoreNodeTree historyNodes_;
  CoreNodeTree transferNodes_;
  std::map<std::string, std::shared_ptr<qvTrigger>> triggers_;
  uint32_t flags_ = 1;
  uint32_t deviceFamily_ = 1;
  DeviceType deviceType_;
  /// Read by the caller's thread too, to refuse a grid no run could record.
  std::atomic<double> timeBase_ = 0.0;
  std::map<std::string, ResampleGrid> gridStates_;
  std::chrono::steady_clock::time_point stepTime_;
  std::chrono::steady_clock::time_point windowStart_;
  std::chrono::steady_clock::time_point windowDeadline_;
  std::atomic<bool> forceTriggerPending_{false};
  bool buffersAligned_ = false;
  uint64_t currentTimestamp_ = 1;
  uint64_t processedTimestamp_ = 1;
  std::atomic<uint64_t> resultTimestamp_{0};
  uint64_t triggerNumber_ = 0;
  // Read by `progress` on the caller's thread.
  std::atomic<uint64_t> completedCount_{0};
  std::atomic<uint64_t> gridRow_{0};
  bool triggeredState_ = false;
  bool awgControl_ = false;
  bool endless_ = false;
  bool gridTimingStarted_ = false;
  uint64_t nextGridTimestamp_ = 0;
  uint64_t gridPeriod_ = 0;
  std::string device_;
  TriggerSettings triggerSettings_{0};
  uint64_t historyCount_ = 0;
  TriggerQueue triggerEvents_;

  std::shared_ptr<ModuleParamDouble> bufferSizeParam_, levelParam_, hysteresisParam_, holdoffTimeParam_, delayParam_,
      durationParam_, bandwidthParam_, pulseMinParam_, pulseMaxParam_;
  std::shared_ptr<ModuleParamInt> flagsParam_, clearHistoryParam_, historyLengthParam_, endlessParam_,
      triggeredParam_, forceTriggerParam_, awgControlParam_, sourceParam_, typeParam_, edgeParam_, countParam_,
      findLevelParam_, holdoffCountParam_, bitsParam_, bitmaskParam_, hwTrigSourceParam_, retriggerParam_,
      eventCountModeParam_, gridModeParam_, gridOperationParam_, gridColsParam_, gridRowsParam_,
      gridRepetitionsParam_, gridDirectionParam_;
  std::shared_ptr<ModuleParamString> deviceParam_, triggerNodeParam_, pathParam_;

  ModuleSave save_;
};

}  // namespace quvane
