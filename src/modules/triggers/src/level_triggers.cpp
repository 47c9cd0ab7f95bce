// Edge, pulse and their tracking variants: a value against the level with hysteresis, through
// the trigger-signal low-pass filter, with the crossing time interpolated between two samples.

#include <cmath>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/scope_wave.hpp"
#include "trigger_kinds.hpp"

namespace quvane {

enum class LevelKind { kEdge, kPulse, kTrackingEdge, kTrackingPulse };

namespace {

constexpr bool isTracking(LevelKind kind) {
  return kind == LevelKind::kTrackingEdge || kind == LevelKind::kTrackingPulse;
}
constexpr bool isPulse(LevelKind kind) { return kind == LevelKind::kPulse || kind == LevelKind::kTrackingPulse; }

}  // namespace

/// The hysteresis state machine shared by the four kinds.
template <LevelKind Kind>
class LevelTriggerBase : public qvTrigger {
 public:
  LevelTriggerBase(const TriggerSettings& settings, double timebase)
      : qvTrigger(settings, timebase), filter_(settings.bandwidth, timebase), interpolate_(settings.gridMode != 4) {}

 protected:
  /// One sample through the filter, then find-level or detection.
  void processSample(uint64_t t, double v, uint32_t bits, TriggerQueue& queue, uint64_t maxEvents) {
    if (!filter_.step(t, v)) {
      return;
    }
    const double y = filter_.output();
    if (filter_.decimationCounter() == 0) {
      bufferFiltered(t, y);
    }
    if (settings().findlevel) {
      findLevelStep(t, isTracking(Kind) ? v - y : y);
      return;
    }
    const bool accepted = isTracking(Kind) ? checkTrigger(t, v, y) : checkTrigger(t, y, 0.0);
    if (accepted && (settings().endless || queue.size() <= maxEvents)) {
      queue.push_back({triggerTimestamp(), static_cast<int32_t>(bits)});
    }
  }

  /// The condition test of one sample with its state update; `baseline` is the filter output for
  /// the tracking kinds and 0 otherwise.
  bool checkTrigger(uint64_t t, double value, double baseline) {
    if (isBeforeStart(t)) {
      return false;
    }
    const TriggerSettings& s = settings();
    const double d = value - s.level - baseline;
    const double lo = s.lowerOffset;
    const double hi = s.upperOffset;
    bool accepted = false;
    if (d > 0.0 && !high_) {
      const bool enabled = (s.edge & (isPulse(Kind) ? 2u : 1u)) != 0;
      if (primed_ && prevDiff_ <= 0.0 && armed_ && enabled && pulseWidthFits(t)) {
        accepted = tryAccept(crossingTime(t, d));
      }
      if (d >= hi) {
        armed_ = true;
        high_ = true;
        pulseStart_ = t;
      }
    } else if (d < 0.0 && high_) {
      const bool enabled = (s.edge & (isPulse(Kind) ? 1u : 2u)) != 0;
      if (primed_ && prevDiff_ >= 0.0 && armed_ && enabled && pulseWidthFits(t)) {
        accepted = tryAccept(crossingTime(t, d));
      }
      if (d <= lo) {
        armed_ = true;
        high_ = false;
        pulseStart_ = t;
      }
    } else if (!armed_) {
      if (d <= lo) {
        armed_ = true;
        high_ = false;
      } else if (d >= hi) {
        armed_ = true;
        high_ = true;
      }
    }
    primed_ = true;
    prevDiff_ = d;
    prevValue_ = value;
    prevTimestamp_ = t;
    return accepted;
  }

 private:
  bool pulseWidthFits(uint64_t t) const {
    if constexpr (!isPulse(Kind)) {
      return true;
    } else {
      const double w = static_cast<double>(t - pulseStart_) * timebase();
      return settings().pulseMin < w && w <= settings().pulseMax;
    }
  }

  // Only forward in time: across a step back (scope records restart at 0) the unsigned gap
  // would wrap and throw the crossing far away from both samples.
  uint64_t crossingTime(uint64_t t, double d) const {
    if (!interpolate_ || d - prevDiff_ == 0.0 || timestampDelta(prevTimestamp_, t) <= 0) {
      return t;
    }
    const double gap = static_cast<double>(t - prevTimestamp_);
    return prevTimestamp_ - static_cast<uint64_t>(static_cast<int64_t>(std::trunc(gap * prevDiff_ / (d - prevDiff_))));
  }

  bool primed_ = false;
  double prevDiff_ = 0.0;
  double prevValue_ = 0.0;
  uint64_t prevTimestamp_ = 0;
  uint64_t pulseStart_ = 0;
  bool armed_ = false;
  bool high_ = false;
  TriggerLowPassFilter filter_;
  bool interpolate_;
};

namespace {

/// How a sample type's event is read: its value types, time, trigger value and queued bits.
template <typename Sample>
struct LevelInput;

template <>
struct LevelInput<double> {
  static constexpr uint32_t kBare = QV_VALUE_TYPE_DOUBLE;
  static constexpr uint32_t kTimed = QV_VALUE_TYPE_DOUBLE_DATA_TS;
  using Bare = double;
  using Timed = QVDoubleData;
};

template <>
struct LevelInput<int64_t> {
  static constexpr uint32_t kBare = QV_VALUE_TYPE_INTEGER;
  static constexpr uint32_t kTimed = QV_VALUE_TYPE_INTEGER_DATA_TS;
  using Bare = int64_t;
  using Timed = QVIntegerData;
};

}  // namespace

template <typename Sample, LevelKind Kind>
class LevelTrigger : public LevelTriggerBase<Kind> {
 public:
  using LevelTriggerBase<Kind>::LevelTriggerBase;

  void processChunk(const QVEvent& event, TriggerQueue& queue, uint64_t maxEvents, uint64_t timestamp) override {
    if (event.count == 0) {
      return;
    }
    if constexpr (std::is_arithmetic_v<Sample>) {
      using In = LevelInput<Sample>;
      detail::requireEventType(event, In::kBare, In::kTimed);
      if (event.valueType == In::kBare) {
        const size_t n = checkedRecordCount(event, sizeof(typename In::Bare));
        for (size_t i = 0; i < n; ++i) {
          const auto v = static_cast<double>(readEventRecord<typename In::Bare>(event, i));
          this->processSample(timestamp, v, 0, queue, maxEvents);
        }
      } else {
        const size_t n = checkedRecordCount(event, sizeof(typename In::Timed));
        for (size_t i = 0; i < n; ++i) {
          const auto record = readEventRecord<typename In::Timed>(event, i);
          this->processSample(record.timestamp, static_cast<double>(record.value), 0, queue, maxEvents);
        }
      }
    } else if constexpr (std::is_same_v<Sample, CoreDemodSample>) {
      detail::requireEventType(event, QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_DEMOD_SAMPLE);
      const size_t n = checkedRecordCount(event, sizeof(QVDemodSample));
      for (size_t i = 0; i < n; ++i) {
        const CoreDemodSample sample(event, i);
        this->processSample(sample.timestamp, this->getDemodSampleValue(sample), sample.trigger, queue, maxEvents);
      }
    } else if constexpr (std::is_same_v<Sample, CoreAuxInSample>) {
      detail::requireEventType(event, QV_VALUE_TYPE_AUXIN_SAMPLE, QV_VALUE_TYPE_AUXIN_SAMPLE);
      const size_t n = checkedRecordCount(event, sizeof(QVAuxInSample));
      for (size_t i = 0; i < n; ++i) {
        const CoreAuxInSample sample(event, i);
        this->processSample(sample.timestamp, this->getAuxInSampleValue(sample), 0, queue, maxEvents);
      }
    } else {
      static_assert(std::is_same_v<Sample, CoreImpedanceSample>);
      detail::requireEventType(event, QV_VALUE_TYPE_IMPEDANCE_SAMPLE, QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
      const size_t n = checkedRecordCount(event, sizeof(QVImpedanceSample));
      for (size_t i = 0; i < n; ++i) {
        const CoreImpedanceSample sample(event, i);
        this->processSample(sample.timestamp, this->getImpedanceSampleValue(sample), sample.trigger, queue,
                            maxEvents);
      }
    }
  }
};

/// The edge kind over scope records: no filter, times counted from 0 in each record.
class ScopeEdgeTrigger : public LevelTriggerBase<LevelKind::kEdge> {
 public:
  using LevelTriggerBase::LevelTriggerBase;

  void processChunk(const QVEvent& event, TriggerQueue& queue, uint64_t maxEvents, uint64_t) override {
    if (event.count == 0) {
      return;
    }
    switch (event.valueType) {
      case QV_VALUE_TYPE_SCOPE_WAVE_OLD: scan(CoreScopeWave(readScopeWaveOldRecord(event), false), queue, maxEvents); break;
      case QV_VALUE_TYPE_SCOPE_WAVE:
        scan(CoreScopeWave(readScopeWaveRecord(event), false, timebase()), queue, maxEvents);
        break;
      default:
        detail::requireEventType(event, QV_VALUE_TYPE_SCOPE_WAVE_EX, QV_VALUE_TYPE_SCOPE_WAVE_EX);
        scan(CoreScopeWave(readScopeWaveExRecord(event), false, timebase()), queue, maxEvents);
        break;
    }
  }

 private:
  // The first channel only, in the record's own sample format: other channels and formats read
  // as one 16-bit series would be a different signal.
  void scan(const CoreScopeWave& wave, TriggerQueue& queue, uint64_t maxEvents) {
    const size_t channels = std::max<uint32_t>(wave.channelCount, 1);
    const size_t stride = wave.isInterleaved() ? channels : 1;
    switch (wave.sampleFormat()) {
      case kScopeFormatInt32: scanSamples(wave.int32View, wave, stride, queue, maxEvents); break;
      case kScopeFormatFloat: scanSamples(wave.floatView, wave, stride, queue, maxEvents); break;
      default: scanSamples(wave.int16View, wave, stride, queue, maxEvents); break;
    }
  }

  template <typename Word>
  void scanSamples(std::span<const Word> words, const CoreScopeWave& wave, size_t stride, TriggerQueue& queue,
                   uint64_t maxEvents) {
    const uint64_t step = secondsToTicks(wave.dt, timebase());
    const size_t count = std::min<size_t>(wave.samplecount, words.size() / stride);
    for (size_t j = 0; j < count; ++j) {
      const uint64_t t = j * step;
      const auto v = static_cast<double>(words[j * stride]);
      if (settings().findlevel) {
        findLevelStep(t, v);
        continue;
      }
      if (checkTrigger(t, v, 0.0)) {
        queue.push_back({triggerTimestamp(), 0});
        if (!settings().endless && queue.size() >= maxEvents) {
          return;
        }
      }
    }
  }
};

template <typename Sample>
using qvAnalogTrigger = LevelTrigger<Sample, LevelKind::kEdge>;
template <typename Sample>
using qvPulseTrigger = LevelTrigger<Sample, LevelKind::kPulse>;
template <typename Sample>
using qvTrackingEdgeTrigger = LevelTrigger<Sample, LevelKind::kTrackingEdge>;
template <typename Sample>
using qvTrackingPulseTrigger = LevelTrigger<Sample, LevelKind::kTrackingPulse>;

namespace detail {

namespace {

template <typename Sample>
std::shared_ptr<qvTrigger> makeLevelKind(uint64_t type, const TriggerSettings& settings, double timebase) {
  switch (type) {
    case kTriggerEdge: return std::make_shared<qvAnalogTrigger<Sample>>(settings, timebase);
    case kTriggerPulse: return std::make_shared<qvPulseTrigger<Sample>>(settings, timebase);
    case kTriggerTrackingEdge: return std::make_shared<qvTrackingEdgeTrigger<Sample>>(settings, timebase);
    case kTriggerTrackingPulse: return std::make_shared<qvTrackingPulseTrigger<Sample>>(settings, timebase);
    default: return nullptr;
  }
}

}  // namespace

std::shared_ptr<qvTrigger> makeLevelTrigger(uint32_t valueType, uint64_t type, const TriggerSettings& settings,
                                            double timebase) {
  switch (valueType) {
    case QV_VALUE_TYPE_DOUBLE:
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
      return type == kTriggerEdge ? std::make_shared<qvAnalogTrigger<double>>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_INTEGER:
    case QV_VALUE_TYPE_INTEGER_DATA_TS:
      return type == kTriggerEdge ? std::make_shared<qvAnalogTrigger<int64_t>>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX:
      return type == kTriggerEdge ? std::make_shared<ScopeEdgeTrigger>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return makeLevelKind<CoreDemodSample>(type, settings, timebase);
    case QV_VALUE_TYPE_AUXIN_SAMPLE: return makeLevelKind<CoreAuxInSample>(type, settings, timebase);
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return makeLevelKind<CoreImpedanceSample>(type, settings, timebase);
    default: return nullptr;
  }
}

void requireEventType(const QVEvent& event, uint32_t first, uint32_t second) {
  if (event.valueType != first && event.valueType != second) {
    QV_THROW(QVException("Trigger for value type " + std::to_string(first) + " got an event of value type " +
                         std::to_string(event.valueType) + "."));
  }
}

}  // namespace detail
}  // namespace quvane
