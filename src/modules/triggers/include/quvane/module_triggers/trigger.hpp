#pragma once

// The software trigger base: turns the samples of one node's events into a queue of trigger
// times. The base never fires; the kinds (level, bit and counter triggers) derive from it and are
// made by `makeTrigger` (trigger_factory.hpp). A trigger is created, fed and drained on its
// module's thread only, so it holds no lock.

#include <cstdint>
#include <deque>
#include <vector>

#include "quvane/module_triggers/trigger_settings.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// One queued trigger: device time in ticks and the trigger word of the sample that fired.
struct TriggerEvent {
  uint64_t timestamp = 0;
  int32_t bits = 0;

  bool operator==(const TriggerEvent&) const = default;
};

using TriggerQueue = std::deque<TriggerEvent>;

/// The oldest events of `queue` whose timestamp plus `offset` (unsigned, so a negative offset
/// wraps) is not past `last`.
uint64_t countTriggerEvents(const TriggerQueue& queue, uint64_t offset, uint64_t last) noexcept;

/// Second-order Butterworth low-pass (bilinear transform, pre-warped) of the trigger signal. Its
/// coefficients follow the sample spacing; a new bandwidth or spacing restarts the settling.
class TriggerLowPassFilter {
 public:
  TriggerLowPassFilter(const double& bandwidth, double timebase) noexcept
      : timebase_(timebase), bandwidth_(bandwidth) {}

  /// Feeds one sample; true when the output `output()` is settled.
  bool step(uint64_t timestamp, double x);
  /// Recomputes the coefficients for the current bandwidth and spacing.
  void updateCoefficients();

  double output() const noexcept { return y1_; }
  uint64_t decimationCounter() const noexcept { return decimationCounter_; }
  uint64_t decimation() const noexcept { return decimation_; }
  uint64_t settleCount() const noexcept { return settleCount_; }
  uint64_t spacing() const noexcept { return spacing_; }

 private:
  double timebase_;
  uint64_t coefficientCount_ = 3;
  uint64_t settleCount_ = 3;
  uint64_t sampleCount_ = 0;
  uint64_t lastTimestamp_ = 0;
  uint64_t spacing_ = 1;
  uint64_t spacingTolerance_ = 16;
  double lastBandwidth_ = 0.0;
  uint64_t decimation_ = 1;
  uint64_t decimationCounter_ = 0;
  uint64_t inverseCutoff_ = 0;
  double b0_ = 0.0, b1_ = 0.0, b2_ = 0.0, a0_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double x1_ = 0.0, x2_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  const double& bandwidth_;
};

class qvTrigger {
 public:
  /// `settings` belongs to the module and must outlive the trigger; `timebase` is seconds per
  /// tick of the trigger node's device (positive and finite).
  qvTrigger(const TriggerSettings& settings, double timebase) noexcept
      : timebase_(timebase), settings_(settings) {}
  virtual ~qvTrigger() = default;
  qvTrigger(const qvTrigger&) = delete;
  qvTrigger& operator=(const qvTrigger&) = delete;

  /// Scans one event's samples, appending accepted triggers to `queue`. `maxEvents` is the number
  /// of events the module still wants; `timestamp` is the time of every value of an event of bare
  /// values (types 1 and 2). The plain trigger does nothing.
  virtual void processChunk(const QVEvent& event, TriggerQueue& queue, uint64_t maxEvents, uint64_t timestamp);

  /// Appends the buffered low-pass outputs in order and empties the buffer.
  void transferFilteredSamples(std::vector<CoreDouble>& out);

  void findLevelStep(uint64_t timestamp, double value);
  /// True once per available result while `findlevel` is set; the next request starts afresh.
  bool findLevelDone();
  double foundLevel() const noexcept { return levelResult_; }
  double foundHysteresis() const noexcept { return hysteresisResult_; }

  double getDemodSampleValue(const CoreDemodSample& sample) const;
  double getAuxInSampleValue(const CoreAuxInSample& sample) const;
  double getImpedanceSampleValue(const CoreImpedanceSample& sample) const;

  /// True while a negative delay holds the first samples back from detection.
  bool isBeforeStart(uint64_t timestamp);
  bool holdoffElapsed(uint64_t timestamp) const;

  bool fired() const noexcept { return fired_; }
  uint64_t suppressedCount() const noexcept { return suppressedCount_; }
  double timebase() const noexcept { return timebase_; }
  const TriggerSettings& settings() const noexcept { return settings_; }

 protected:
  /// The common tail of every kind once its condition holds: the holdoff decides.
  bool tryAccept(uint64_t triggerTime);
  uint64_t triggerTimestamp() const noexcept { return triggerTimestamp_; }
  void markFindLevelReady() noexcept { findLevelReady_ = true; }
  void bufferFiltered(uint64_t timestamp, double value) { filteredSamples_.emplace_back(timestamp, value); }

 private:
  bool fired_ = false;
  uint64_t suppressedCount_ = 0;
  uint64_t triggerTimestamp_ = 0;
  bool findLevelReady_ = false;
  bool gateActive_ = true;
  bool gateFirst_ = true;
  uint64_t gateEnd_ = 0;
  double findLevelMin_ = 0.0;
  double findLevelMax_ = 0.0;
  double levelResult_ = 0.0;
  double hysteresisResult_ = 0.0;
  uint64_t findLevelStart_ = 0;
  uint64_t findLevelTicks_ = 0;
  uint64_t findLevelCount_ = 0;
  std::vector<CoreDouble> filteredSamples_;
  double timebase_;
  const TriggerSettings& settings_;
};

/// A duration in seconds as whole ticks, truncated toward zero. A negative or undefined duration
/// is 0 ticks and one beyond the tick range the largest count: a bare cast would be undefined.
uint64_t secondsToTicks(double seconds, double timebase) noexcept;

}  // namespace quvane
