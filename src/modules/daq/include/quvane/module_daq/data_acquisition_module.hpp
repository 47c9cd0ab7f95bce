#pragma once

// The data acquisition module ("dataAcquisitionModule"): records subscribed signals, cuts them
// into rows at trigger events and hands grids of rows to a reading client. This file holds the
// module's parameters, signal selection, public operations and the read hand-over; the engine
// parts (resampler, grid accumulators, path patterns) live beside it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_fft/filter_transfer_function.hpp"
#include "quvane/module_daq/demod_vector_buffers.hpp"
#include "quvane/module_daq/fft_worker.hpp"
#include "quvane/module_daq/grid_memory.hpp"
#include "quvane/module_daq/grid_accumulator.hpp"
#include "quvane/module_daq/trigger_metadata.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_triggers/trigger.hpp"
#include "quvane/module_triggers/trigger_settings.hpp"
#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

class DataAcquisitionModule final : public BasicCoreModule, public SharedMaker<DataAcquisitionModule> {
 public:
  static constexpr const char* kName = "dataAcquisitionModule";
  /// Record flags of "flags".
  static constexpr int32_t kFlagFill = 0x1;
  static constexpr int32_t kFlagAlign = 0x2;
  static constexpr int32_t kFlagThrow = 0x4;
  static constexpr int32_t kFlagDetect = 0x8;
  /// How long a read waits for the module thread.
  static constexpr std::chrono::seconds kReadTimeout{8};

  DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& saveDirectory,
                        const std::string& saveText);
  ~DataAcquisitionModule() override;

  /// Per device, per demodulator: the settings the module tracks for subscribed demodulator samples.
  struct DemodInfo {
    bool moduleSubscribed = false;
    bool otherSubscribed = false;
    int64_t order = 1;
    double timeConstant = std::numeric_limits<double>::quiet_NaN();
  };

 protected:
  void onStart() override;
  void run() override;
  void doTrigger() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  /// A grid of rows and columns that takes more memory than the module's grids may, for the
  /// signals subscribed, is refused by the set of either.
  void refuseUnfit(const ModuleParamInt& param, int64_t kept) override;
  void onFinish() override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule) override;
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  void registerParameters();
  // Change handlers.
  void onEnable();
  void onFlags();
  void onChangeDevice();
  void onEndless();
  void onForceTrigger();
  void onFftAbsolute();
  void onFftWindow();
  void onSpectrumEnable();
  void onFrequencySpan();
  void onAutoBandwidth();
  void onOverlapped();
  void onHysteresis();
  void onGridMode();
  void onGridCols();
  void onGridRows();
  void onGridRepetitions();
  void onRowRepetitionOrWaterfall();
  void onGridDirection();
  // Buffer and grid rules.
  void updateBufferSize();
  /// The end of a buffer period that begins at `start`.
  std::chrono::steady_clock::time_point periodEndFrom(std::chrono::steady_clock::time_point start) const;
  void startBufferPeriod();
  void readjustDelayAndDuration();
  void validateDuration();
  void adjustColumnsForSpectra();
  /// The time constant and order of each demodulator the module subscribed, from the server.
  void readDemodulatorSettings();
  void transferTriggerSettings();
  void forceSpectrumNodes();
  void forceSpectrumRate();
  /// Serves a waiting read: results go to the transfer tree, unfinished grids stay.
  void answerTransfer();
  /// True while rows still go into the result's last grid.
  bool fillsGrid(const QvNode& result) const;

  // Run step and recording.
  /// 0: the event buffer holds data; 1: a demodulator vector was taken in; 2: nothing came.
  /// The records of a demodulator-sample event may stay in the connection (keptRecords_).
  int pollNextEvent(std::chrono::milliseconds timeout);
  /// Appends the kept records straight to a working node; false when the event must be completed.
  bool appendKeptRecords(const std::string& path, QvNode& node);
  /// Copies the kept records into the event buffer, which then holds the whole event.
  void completeKeptRecords() noexcept;
  void makeWorkingNode(const std::string& path, uint32_t valueType, bool append);
  void updateNewestTimestamp(QvNode& node);
  /// Samples the node's stream brings in `seconds` at its rate; 0 while the rate is unknown.
  size_t streamSamples(const QvNode& node, double seconds) const;
  /// Reserves the samples a new working node's stream brings until the next buffer switch.
  void reserveRestOfPeriod(QvNode& node);
  void recordData();
  void watchedSettingChanged(const std::string& path);
  void feedTrigger(const std::string& path);
  void processTriggers();
  /// Queues the continuous rows the stream has passed.
  void queueContinuousRows();
  /// Cuts the `ready` oldest trigger events into rows, at most as many as the history wants; with
  /// `preview`, the first event of an acquisition that has none ready is cut as a preview.
  void cutReadyRows(uint64_t ready, bool preview);
  /// The stream ended on an error: the rows it completed are cut and written now, and the grid
  /// being filled is marked with data loss, before the error ends the thread.
  void keepRowsOfEndedStream() noexcept;
  /// Assembles every row cut so far, waiting a bounded time for the worker to pass them.
  void assembleQueuedRows();
  /// Drops the `count` oldest trigger events, remembering the gap they leave.
  void dropOldestTriggerEvents(uint64_t count);
  void resetGrids();
  void clearHistory();

  // Rows, grids and history.
  void cutRow(const TriggerEvent& event, uint64_t limit, bool preview);
  void noteExactGridMiss(const std::string& path, const QvNode& node, const detail::NodeTrigMetaData& row,
                         uint64_t spacing);
  void assembleRows();
  /// "/<device>/trigger/lowpass": the tracking triggers' filtered signal, a result of the module's own.
  std::string lowpassPath() const { return "/" + device_ + "/trigger/lowpass"; }
  /// What the signals of one trigger row share while it is written.
  struct RowContext {
    const detail::TriggerMetaData& meta;
    uint64_t rowStart = 0;
    bool newGrid = false;
    size_t chunkCount = 0;
    bool preview = false;
  };
  /// False when assembling stops: a node without subscription, or the acquisition finished.
  bool assembleRow(const detail::TriggerMetaData& meta);
  /// Sets the data-loss flag of the current grid of every result.
  void flagGridLoss();
  void writeSignalRow(RowContext& row, const std::string& path, const detail::NodeTrigMetaData& nodeRow,
                      const ModuleSubscription& sub, const ModuleSubscription::Signal& signal);
  std::shared_ptr<ChunkHeader> newGridHeader(uint64_t rowStart, bool isFft, uint32_t moduleFlags, uint64_t columns);
  /// Moves to the next row; true when the grid is complete.
  bool advanceRow(bool preview);
  bool finishGrid(uint64_t timestamp, bool finished);
  /// The requested grids are complete: finished, and "enable" back to 0.
  void finishOnItsOwn();
  void resizeBuffers();
  /// Module thread: the user signals recorded into grids and their nodes, with `adding` counted
  /// when it is not among them yet.
  daq::GridLoad gridLoad(const PathSignalPair* adding) const;
  /// Module thread: the load for the refusals of sets on other threads.
  void publishGridLoad();
  /// Grids each result keeps, the one being filled included: the history length's and what the
  /// memory of the grids holds.
  uint64_t gridsKept() const;
  /// Subscriptions the module makes for itself while the framework walks its subscription table
  /// wait until the walk is over: a change of the table inside the walk would invalidate it.
  void queueInternal(const std::string& path, bool subscribe);
  void runQueuedInternal();

  std::vector<std::pair<std::string, bool>> queuedInternal_;

  // Members shared with client threads.
  std::atomic<bool> forceTriggerPending_{false};
  std::atomic<uint64_t> rowsCompleted_{0};
  std::atomic<double> rowFraction_{0.0};
  std::atomic<uint64_t> gridsCompleted_{0};
  std::atomic<uint64_t> resultTimestamp_{0};
  std::atomic<bool> threadStopped_{false};
  std::atomic<uint64_t> gridSignals_{0};
  std::atomic<uint64_t> gridNodes_{0};

  double bufferSize_ = 1.0;
  double bufferMargin_ = 0.1;
  double refreshRate_ = 5.0;
  uint64_t bufferCount_ = 2;
  bool sampleDeltaKnown_ = false;
  uint64_t sampleDelta_ = 0;
  /// Per node path, the column spacing at which exact mode last had to resample it.
  std::map<std::string, uint64_t> exactGridMisses_;
  CoreNodeTree workingTree_;
  CoreNodeTree results_;
  CoreNodeTree transferTree_;
  int32_t flags_ = kFlagDetect;
  int32_t deviceFamily_ = 1;
  DeviceType deviceType_;
  double timeBase_ = 0.0;
  detail::GridStore gridStore_;
  std::chrono::steady_clock::time_point bufferStartTime_;
  std::chrono::steady_clock::time_point bufferSwitchTime_;
  bool forceTrigger_ = false;
  uint64_t newestTimestamp_ = 1;
  std::vector<uint64_t> bufferTimestamps_;
  // Device ticks that arrived in the last buffer period, and the newest timestamp at its switch.
  uint64_t periodTicks_ = 0;
  uint64_t periodStartTimestamp_ = 0;
  bool rowDone_ = true;
  bool awgControl_ = false;
  bool preview_ = false;
  bool fftAbsolute_ = false;
  int32_t fftWindow_ = 1;
  bool spectrumEnabled_ = false;
  double frequencySpan_ = 13000.0;
  bool autoBandwidth_ = false;
  bool overlapped_ = true;
  bool waterfall_ = false;
  bool overwrite_ = false;
  bool enabled_ = false;
  bool endless_ = false;
  bool continuousWindowValid_ = false;
  uint64_t continuousNext_ = 0;
  std::string device_;
  TriggerSettings triggerSettings_{0};
  bool inTriggerTransfer_ = false;
  uint64_t gridNumber_ = 0;
  uint64_t currentRow_ = 0;
  std::map<std::string, std::vector<DemodInfo>> demodInfos_;
  double rowRateFactor_ = 1.0;
  uint64_t gridsWithinMemory_ = 1;
  uint64_t rowsInFlight_ = 5;
  // Trigger events dropped to keep up leave a gap in the grids: the next row cut carries the mark
  // to the assembly, which flags the grid it lands in as data loss.
  bool rowsLostBeforeNextCut_ = false;
  bool rowsLostBeforeNextRow_ = false;
  // Rows dropped before the first row of the grids leave no gap between rows.
  bool rowAssembled_ = false;
  uint64_t rowsDroppedInPeriod_ = 0;
  std::unique_ptr<QVEvent> eventBuffer_;
  /// The event's records where the connection received them, valid until its next call.
  std::span<const uint8_t> keptRecords_;
  std::map<std::string, std::shared_ptr<qvTrigger>> triggers_;
  TriggerQueue triggerEvents_;
  uint64_t bufferTimestampIndex_ = 0;
  bool triggerSeen_ = false;
  uint64_t continuousStep_ = 0;
  std::chrono::steady_clock::time_point lastLoopTime_;
  /// Rows go to the FFT worker and come back ready for assembly.
  detail::MetaDataQueues metaDataQueues_;
  std::shared_ptr<detail::FFTCalc> fftCalc_;
  std::unique_ptr<detail::DemodVectorBuffers> demodVectorBuffers_;
  detail::TransferFunctionRepo transferFunctions_;

  std::shared_ptr<ModuleParamInt> enableParam_, bufferCountParam_, flagsParam_, clearHistoryParam_,
      historyLengthParam_, endlessParam_, triggeredParam_, forceTriggerParam_, awgControlParam_, previewParam_,
      fftAbsoluteParam_, fftWindowParam_, spectrumEnableParam_, autoBandwidthParam_, overlappedParam_, typeParam_,
      edgeParam_, countParam_, findLevelParam_, holdoffCountParam_, bitsParam_, bitmaskParam_, eventCountModeParam_,
      gridModeParam_, gridColsParam_, gridRowsParam_, gridRepetitionsParam_, gridRowRepetitionParam_,
      gridDirectionParam_, waterfallParam_, overwriteParam_;
  std::shared_ptr<ModuleParamDouble> bufferSizeParam_, refreshRateParam_, frequencySpanParam_, levelParam_,
      hysteresisParam_, holdoffTimeParam_, delayParam_, durationParam_, bandwidthParam_, pulseMinParam_,
      pulseMaxParam_;
  std::shared_ptr<ModuleParamString> deviceParam_, triggerNodeParam_;

  ModuleSave save_;
};

}  // namespace quvane
