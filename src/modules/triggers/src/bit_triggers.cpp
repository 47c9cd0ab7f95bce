// Digital, hardware, change and event-count triggers: words and steps instead of levels. No
// filter, no interpolation; a trigger's time is the timestamp of the sample that fired.

#include <type_traits>

#include "quvane/nodes/event_readers.hpp"
#include "trigger_kinds.hpp"

namespace quvane {

enum class BitKind { kDigital, kHardware, kChange, kEventCount };

namespace {

/// One sample as a bit or counter kind sees it.
struct BitInput {
  uint64_t timestamp = 0;
  /// Input word (digital, hardware), counter (event count) or value (change).
  double value = 0.0;
  uint32_t word = 0;
  int32_t counter = 0;
  uint32_t bits = 0;
};

template <BitKind Kind>
BitInput readInput(const CoreDemodSample& s) {
  return {s.timestamp, 0.0, Kind == BitKind::kDigital ? s.bits : s.trigger, 0, s.trigger};
}
template <BitKind Kind>
BitInput readInput(const CoreImpedanceSample& s) {
  return {s.timestamp, 0.0, Kind == BitKind::kDigital ? s.flags : s.trigger, 0, s.trigger};
}
template <BitKind>
BitInput readInput(const CoreDioSample& s) {
  return {s.timestamp, 0.0, s.bits, 0, 0};
}
template <BitKind>
BitInput readInput(const CoreCounterSample& s) {
  return {s.timestamp, 0.0, s.trigger, s.counter, s.trigger};
}
template <BitKind>
BitInput readInput(const CoreTriggerSample& s) {
  return {s.timestamp, 0.0, s.trigger, 0, s.trigger};
}

template <typename Sample>
struct RecordOf;
template <>
struct RecordOf<CoreDemodSample> {
  using type = QVDemodSample;
  static constexpr uint32_t kValueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
};
template <>
struct RecordOf<CoreImpedanceSample> {
  using type = QVImpedanceSample;
  static constexpr uint32_t kValueType = QV_VALUE_TYPE_IMPEDANCE_SAMPLE;
};
template <>
struct RecordOf<CoreDioSample> {
  using type = QVDioSample;
  static constexpr uint32_t kValueType = QV_VALUE_TYPE_DIO_SAMPLE;
};
template <>
struct RecordOf<CoreCounterSample> {
  using type = QVCounterSample;
  static constexpr uint32_t kValueType = QV_VALUE_TYPE_CNT_SAMPLE;
};
template <>
struct RecordOf<CoreTriggerSample> {
  using type = QVTriggerSample;
  static constexpr uint32_t kValueType = QV_VALUE_TYPE_TRIG_SAMPLE;
};

}  // namespace

template <typename Sample, BitKind Kind>
class BitTrigger : public qvTrigger {
 public:
  using qvTrigger::qvTrigger;

  void processChunk(const QVEvent& event, TriggerQueue& queue, uint64_t maxEvents, uint64_t timestamp) override {
    if (event.count == 0) {
      return;
    }
    if (settings().findlevel) {
      // Nothing to measure: the request completes with level 0 and hysteresis 0.
      markFindLevelReady();
      return;
    }
    if constexpr (std::is_same_v<Sample, double> || std::is_same_v<Sample, int64_t>) {
      constexpr bool isDouble = std::is_same_v<Sample, double>;
      constexpr uint32_t bare = isDouble ? QV_VALUE_TYPE_DOUBLE : QV_VALUE_TYPE_INTEGER;
      constexpr uint32_t timed = isDouble ? QV_VALUE_TYPE_DOUBLE_DATA_TS : QV_VALUE_TYPE_INTEGER_DATA_TS;
      using Timed = std::conditional_t<isDouble, QVDoubleData, QVIntegerData>;
      detail::requireEventType(event, bare, timed);
      const bool isBare = event.valueType == bare;
      const size_t n = checkedRecordCount(event, isBare ? sizeof(Sample) : sizeof(Timed));
      for (size_t i = 0; i < n; ++i) {
        BitInput in;
        if (isBare) {
          in.timestamp = timestamp;
          in.value = static_cast<double>(readEventRecord<Sample>(event, i));
        } else {
          const Timed record = readEventRecord<Timed>(event, i);
          in.timestamp = record.timestamp;
          in.value = static_cast<double>(record.value);
        }
        if (step(in, queue, maxEvents)) {
          return;
        }
      }
    } else {
      using Record = RecordOf<Sample>;
      detail::requireEventType(event, Record::kValueType, Record::kValueType);
      const size_t n = checkedRecordCount(event, sizeof(typename Record::type));
      for (size_t i = 0; i < n; ++i) {
        if (step(readInput<Kind>(Sample(event, i)), queue, maxEvents)) {
          return;
        }
      }
    }
  }

 private:
  /// Decides one sample; true when the event's processing must stop.
  bool step(const BitInput& in, TriggerQueue& queue, uint64_t maxEvents) {
    if (decide(in)) {
      queue.push_back({triggerTimestamp(), static_cast<int32_t>(in.bits)});
    }
    return !settings().endless && queue.size() >= maxEvents;
  }

  bool decide(const BitInput& in) {
    if (isBeforeStart(in.timestamp)) {
      return false;
    }
    const TriggerSettings& s = settings();
    bool accepted = false;
    if constexpr (Kind == BitKind::kDigital) {
      if (primed_) {
        const uint32_t mask = s.bitmask;
        const uint32_t want = static_cast<uint32_t>(s.bits) & mask;
        const uint32_t cur = in.word & mask;
        const uint32_t before = prevBits_ & mask;
        if ((s.edge & 1u) != 0 && cur == want && before != want) {
          accepted = tryAccept(in.timestamp);
        } else if ((s.edge & 2u) != 0 && cur != want && before == want) {
          accepted = tryAccept(in.timestamp);
        }
      }
      prevBits_ = in.word;
    } else if constexpr (Kind == BitKind::kHardware) {
      const auto source = static_cast<uint32_t>(s.hwtrigsource);
      const uint32_t b = in.word & source;
      if (primed_) {
        if (b == source && (s.edge & 1u) != 0 && prevBits_ != source) {
          accepted = tryAccept(in.timestamp);
        } else if (b != source && (s.edge & 2u) != 0 && prevBits_ == source) {
          accepted = tryAccept(in.timestamp);
        }
      }
      prevBits_ = b;
    } else if constexpr (Kind == BitKind::kChange) {
      if (primed_ && ((in.value > prevValue_ && (s.edge & 1u) != 0) || (in.value < prevValue_ && (s.edge & 2u) != 0))) {
        accepted = tryAccept(in.timestamp);
      }
      prevValue_ = in.value;
    } else {
      // A wrapping difference: a counter that runs over its top still counts as increasing.
      const auto increase = static_cast<int32_t>(static_cast<uint32_t>(in.counter) - static_cast<uint32_t>(prevCounter_));
      const bool condition = s.eventcountMode == kEventCountEverySample ||
                             (s.eventcountMode == kEventCountIncrease && primed_ && increase > 0);
      if (condition) {
        accepted = tryAccept(in.timestamp);
      }
      prevCounter_ = in.counter;
    }
    primed_ = true;
    prevTimestamp_ = in.timestamp;
    return accepted;
  }

  bool primed_ = false;
  uint32_t prevBits_ = 0;
  int32_t prevCounter_ = 0;
  double prevValue_ = 0.0;
  uint64_t prevTimestamp_ = 0;
};

template <typename Sample>
using qvDigitalTrigger = BitTrigger<Sample, BitKind::kDigital>;
template <typename Sample>
using qvHWTrigger = BitTrigger<Sample, BitKind::kHardware>;
template <typename Sample>
using qvChangeTrigger = BitTrigger<Sample, BitKind::kChange>;
template <typename Sample>
using qvEventCountTrigger = BitTrigger<Sample, BitKind::kEventCount>;

namespace detail {

std::shared_ptr<qvTrigger> makeBitTrigger(uint32_t valueType, uint64_t type, const TriggerSettings& settings,
                                          double timebase) {
  switch (valueType) {
    case QV_VALUE_TYPE_DOUBLE:
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
      return type == kTriggerChange ? std::make_shared<qvChangeTrigger<double>>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_INTEGER:
    case QV_VALUE_TYPE_INTEGER_DATA_TS:
      return type == kTriggerChange ? std::make_shared<qvChangeTrigger<int64_t>>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_DEMOD_SAMPLE:
      if (type == kTriggerDigital) return std::make_shared<qvDigitalTrigger<CoreDemodSample>>(settings, timebase);
      if (type == kTriggerHardware) return std::make_shared<qvHWTrigger<CoreDemodSample>>(settings, timebase);
      return nullptr;
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
      if (type == kTriggerDigital) return std::make_shared<qvDigitalTrigger<CoreImpedanceSample>>(settings, timebase);
      if (type == kTriggerHardware) return std::make_shared<qvHWTrigger<CoreImpedanceSample>>(settings, timebase);
      return nullptr;
    case QV_VALUE_TYPE_DIO_SAMPLE:
      return type == kTriggerDigital ? std::make_shared<qvDigitalTrigger<CoreDioSample>>(settings, timebase) : nullptr;
    case QV_VALUE_TYPE_CNT_SAMPLE:
      if (type == kTriggerHardware) return std::make_shared<qvHWTrigger<CoreCounterSample>>(settings, timebase);
      if (type == kTriggerEventCount) return std::make_shared<qvEventCountTrigger<CoreCounterSample>>(settings, timebase);
      return nullptr;
    case QV_VALUE_TYPE_TRIG_SAMPLE:
      // Every trigger type means the hardware trigger on a trigger stream.
      return type != kTriggerNone ? std::make_shared<qvHWTrigger<CoreTriggerSample>>(settings, timebase) : nullptr;
    default: return nullptr;
  }
}

}  // namespace detail
}  // namespace quvane
