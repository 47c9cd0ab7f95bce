#pragma once

// The sweeper of the classic lock-in families (BRIXO, CATREL, DORNIK, EVRANO, ZARIZU): it steps a
// grid node over a grid, waits at each point until the demodulator filters have settled, averages
// the subscribed nodes' samples and hands the points out as sweeper waves. Preparation
// (`resetState`) reads the devices once and fixes per-point tables; the run step walks them one
// polled event at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/module_save/module_save.hpp"
#include "quvane/module_support/demod_info.hpp"
#include "quvane/module_sweeper/sweeper_results.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"

struct QVEvent;

namespace quvane {

class Placeholders;

struct ImpedanceInfo {
  bool enabled = false;
  bool controlled = false;
  bool subscribed = false;
  double demodRate = std::numeric_limits<double>::quiet_NaN();
  uint64_t currentDemod = 0;
};

struct BoxcarInfo {
  bool enabled = false;
  bool subscribed = false;
};

struct SweepDevice {
  std::string serial;
  int32_t family = 1;
  /// Sets are plain sets followed by an echo (BRIXO) instead of synchronous sets.
  bool echoAfterSet = false;
  double timeBase = 4.761904761904762e-9;
  double frequencyResolution = 1.4921397450962104e-6;
  std::vector<DemodInfo> demods;
  std::vector<ImpedanceInfo> impedances;
  std::vector<BoxcarInfo> boxcars;
  uint64_t autoSuppressDeadline = 0;
  bool gridValueConfirmed = false;
  uint64_t confirmTimestamp = 0;
  bool active = false;
  std::string gridNodePath;
};

namespace detail {

class EventStatistics;

class GeneralSweeper : public BasicCoreModule, public SharedMaker<GeneralSweeper> {
 public:
  enum RunState : int32_t {
    kNextPoint = 0,
    kStartPoint = 1,
    kAwaitGridValue = 2,
    kAwaitFirstSample = 3,
    kAwaitAwgTrigger = 4,
    kCollect = 5,
    kSweepEnd = 6,
  };

  GeneralSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                 const std::string& baseDirectory, const std::string& moduleText);
  ~GeneralSweeper() override;

  /// Per-point tables after a preparation; for tests and diagnostics on a finished module.
  struct PointTables {
    std::vector<double> gridValues, bandwidths, timeConstants, settlingTimes, averagingBase;
    std::vector<uint8_t> sincFilter, onePeriod;
    std::vector<uint64_t> order;
    double sweepTimeEstimate = 0;
    double pointOverhead = 0;
    uint64_t effectiveOrder = 1;
    bool fastSweep = false;
  };
  /// Locks the module like every public operation; meaningful while the module is finished.
  PointTables pointTables();
  const std::vector<SweepDevice>& devices() const noexcept { return devices_; }

  /// The grid visiting order of a scan mode over n points.
  static std::vector<uint64_t> pointOrderFor(int64_t scan, uint64_t n);

 protected:
  void onStart() override;
  void run() override;
  double doProgress() override;
  bool doHasNewResults(uint64_t& lastSeen) override;
  void readSpecifics(CoreNodeTree& tree) override;
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& signal, bool byModule) override;
  void onUnsubscribe(const PathSignalPair& signal, std::shared_ptr<ModuleSigInfo>& sigInfo, bool byModule) override;
  void resetState() override;
  void onSave(const std::string& fileName) override;
  void onSaveTree(const CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
                  const DeviceType& deviceType) override;

 private:
  using StatisticsMap = std::map<std::string, std::shared_ptr<EventStatistics>>;
  /// The loss detection of one measured stream, as the poll's, during one sweep.
  struct StreamLoss {
    SampleLossDetector detector;
    ContinuousTime record{.detect_loss = true};
    /// Samples went missing since the stream's last point.
    bool sincePoint = false;
    /// The sweep's log has said so.
    bool told = false;
  };

  // Parameters and their callbacks.
  void makeParameters();
  void onChangeDevice();
  void onChangeGridNode();
  void onChangeStart();
  void onChangeStop();
  void onChangeStartOrStop(bool startChanged);
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();
  void onChangeXMapping();
  void onChangeOrder();
  void onChangeBandwidth();
  void switchToLinearMapping();
  void checkStartStop(bool startChanged);
  void checkAutoBandwidth();
  void checkBandwidth();

  // Devices and subscriptions.
  void onDeviceListChange();
  SweepDevice* findDevice(const std::string& serial);

  // Preparation.
  void prepareChannels();
  void prepareFilters(struct PrepareValues& values);
  int64_t chooseFilterOrder();
  void prepareFastDemodRates();
  void adoptManualFilters(struct PrepareValues& values);
  void applyControlledBandwidth();
  void readDemodFilters(struct PrepareValues& values);
  void preparePoints(struct PrepareValues& values);
  void buildGrid();
  void readBoxcarTiming(struct PointInputs& inputs);
  double slowSincPeriod();
  struct SweepPointPlan planPoint(uint64_t i, const struct PrepareValues& values,
                                  const struct PointInputs& inputs) const;
  void prepareImpedanceRanging();
  void readFrequencyLimits();
  void applyScanMode();
  void resetRunStep(std::size_t count);
  void startSweep(std::size_t count);
  double probeMinTimeConstant(uint64_t demod);
  void setConfirmed(const SweepDevice& device, const std::string& path, double value);
  void buildPointOrder();
  void applyOnePeriodPoints(double minRate);
  void makeOnePeriodPoint(uint64_t p);

  // Run step.
  bool updateStatsList(const std::string& path, StatisticsMap::iterator& entry);
  /// Checks the timestamps of the polled event of a measured stream for gaps.
  void watchForLoss(const std::string& path);
  std::pair<bool, uint64_t> feedStatistics(const std::string& path, EventStatistics& stats);
  void writePoint(const std::string& path, uint64_t p, EventStatistics& stats);
  void startStep(uint64_t k, EventStatistics& stats, SweepDevice& device);
  void startPoint(EventStatistics& stats, SweepDevice& device);
  void endSweep();
  void completeSteps(uint64_t last);
  bool confirmGridValue(double expected, uint64_t index, SweepDevice& device);
  bool trackAwgTriggers(double timeBase);
  void serveSaveAndRead();
  void publishRemainingTime(double value);

  // Device control.
  std::string devicePath(const SweepDevice& device, const std::string& relative) const;
  void setDoubleAll(const std::string& relative, double value);
  void asyncSetDoubleAll(const std::string& relative, double value);
  void setIntAll(const std::string& relative, int64_t value);
  void asyncSetIntAll(const std::string& relative, int64_t value);
  void setDoubleAllConfirmed(const std::string& relative, double value);
  void echoAll();
  void renewImpedanceAutoSuppress(SweepDevice& device, uint64_t timestamp);
  void restartImpedanceRanging();
  void restartAwgSweep();
  void forUsedDemods(const std::function<void(SweepDevice&, std::size_t)>& f);

  std::unique_ptr<QVEvent> pollEvent_;

  // Parameter members.
  std::string device_;
  /// The device list that was last applied; a list that cannot be used falls back to it.
  std::string appliedDevice_;
  std::string gridNode_ = "oscs/0/freq";
  /// The grid node text that was last applied.
  std::string appliedGridNode_ = "oscs/0/freq";
  double start_ = 1000;
  double stop_ = 1000000;
  unsigned long loopCount_ = 1;
  bool endless_ = false;
  unsigned long sampleCount_ = 100;
  double settlingTime_ = 0;
  double settlingTc_ = 5;
  double settlingInaccuracy_ = 0.01;
  int64_t xMapping_ = 0;
  bool phaseUnwrap_ = false;
  long long scan_ = 0;
  int64_t order_ = 0;
  double bandwidth_ = 100;
  double maxBandwidth_ = 1250000;
  bool bandwidthOverlap_ = false;
  double omegaSuppression_ = 60;
  double averagingTc_ = 5;
  unsigned long averagingSamples_ = 1;
  double averagingTime_ = 0.001;
  int64_t bandwidthControl_ = 2;
  bool sincFilter_ = false;
  bool awgControl_ = false;
  int filterMode_ = 0;
  unsigned long historyLengthSetting_ = 100000;
  bool gridNodeIsOscFrequency_ = true;
  bool gridNodeIsAwgTrigger_ = false;
  uint32_t awgTriggerMask_ = 0x400;

  // Devices.
  std::vector<SweepDevice> devices_;
  std::vector<DeviceType> deviceTypes_;
  double minFrequency_ = 0;
  double maxFrequency_ = 1e8;
  bool negativeFrequencyAllowed_ = false;
  double minTimeConstant_ = 0;

  // Decisions of the preparation.
  bool fastSweep_ = false;
  uint64_t oscillatorIndex_ = 0;
  uint64_t effectiveOrder_ = 1;
  bool logAutoBandwidth_ = false;
  bool fastSincFilter_ = false;
  bool impedanceAutoRange_ = false;
  bool impedanceRangeControl_ = false;
  bool currentInputsInternal_ = true;
  bool voltageInputsInternal_ = true;
  bool impedanceTwoTerminal_ = false;
  bool impedanceOnePeriod_ = false;
  std::vector<std::pair<double, double>> frequencyLimits_;
  double gridNodeValue_ = 0;

  // Per-point tables.
  std::vector<double> gridValues_;
  std::vector<double> pointBandwidths_;
  std::vector<double> pointTimeConstants_;
  std::vector<double> pointSettlingTimes_;
  std::vector<uint8_t> pointSincFilter_;
  std::vector<uint8_t> pointOnePeriod_;
  std::vector<double> pointAveragingBase_;
  std::vector<uint64_t> pointOrder_;
  std::vector<uint64_t> pointSetTimestamps_;
  std::vector<uint64_t> pointNextTimestamps_;
  std::vector<uint8_t> pointSkipped_;

  // Estimates; read by the caller's thread in has-new-results.
  double pointOverhead_ = 0;
  double sweepTimeEstimate_ = std::numeric_limits<double>::quiet_NaN();
  double remainingTime_ = std::numeric_limits<double>::quiet_NaN();
  double timeScale_ = 1.0;
  std::chrono::steady_clock::time_point sweepStartTime_;
  std::chrono::steady_clock::time_point lastEstimateTime_;
  uint64_t progressQueries_ = 0;
  std::atomic<uint64_t> resultsStamp_{0};
  std::mutex estimateMutex_;

  // Run step.
  int32_t runState_ = kNextPoint;
  std::atomic<uint64_t> stepIndex_{0};
  std::atomic<uint64_t> gridPointCount_{0};
  uint64_t currentPoint_ = 0;
  uint64_t loopsDone_ = 0;
  uint64_t pointsStarted_ = 0;
  uint32_t lastTriggerBits_ = 0;
  uint64_t lastAwgTimestamp_ = 0;
  double expectedGridValue_ = 0;
  bool gridValueEchoed_ = false;
  double lastTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
  uint64_t latestDemodTimestamp_ = 0;

  StatisticsMap statistics_;
  /// By path, emptied with `statistics_` as a sweep starts.
  std::map<std::string, StreamLoss> streamLoss_;
  SweeperResults results_;
  CoreNodeTree readBuffer_;
  /// Guards `results_` between a reader and the module thread while no sweep runs.
  std::recursive_mutex resultMutex_;

  ModuleSave save_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamString> gridNodeParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;
  std::vector<std::shared_ptr<ModuleParam>> otherParams_;
};

}  // namespace detail
}  // namespace quvane
