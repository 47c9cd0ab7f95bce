#include "quvane/module_sweeper/sweep_point_statistics.hpp"

#include <cmath>
#include <string>

#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/pwa_wave.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/nodes/scope_wave.hpp"

namespace quvane::detail {
namespace {

/// What one element of an event gives: its timestamp when it has one, and the value it adds.
struct PlainDouble {
  using Statistics = RunningStatistics;
  static constexpr uint32_t untimedType = QV_VALUE_TYPE_DOUBLE;
  static double untimed(const QVEvent& e, size_t i) { return readEventRecord<double>(e, i); }
  static QVDoubleData timed(const QVEvent& e, size_t i) { return readEventRecord<QVDoubleData>(e, i); }
  static void add(Statistics& s, double v) { s.add(v); }
};

struct PlainInteger {
  using Statistics = RunningStatistics;
  static constexpr uint32_t untimedType = QV_VALUE_TYPE_INTEGER;
  static double untimed(const QVEvent& e, size_t i) { return static_cast<double>(readEventRecord<int64_t>(e, i)); }
  static QVDoubleData timed(const QVEvent& e, size_t i) {
    const auto r = readEventRecord<QVIntegerData>(e, i);
    return {r.timestamp, static_cast<double>(r.value)};
  }
  static void add(Statistics& s, double v) { s.add(v); }
};

template <typename T>
struct Kind {
  static constexpr bool updates = false;
};
template <>
struct Kind<double> : PlainDouble {
  static constexpr bool updates = true;
  static constexpr bool skipsNaN = true;
};
template <>
struct Kind<long long> : PlainInteger {
  static constexpr bool updates = true;
  static constexpr bool skipsNaN = false;
};
template <>
struct Kind<CoreDemodSample> {
  static constexpr bool updates = true;
  using Statistics = DemodSampleStatistics;
  using Record = QVDemodSample;
  static void add(Statistics& s, const Record& r) { s.add(CoreDemodSample(r)); }
};
template <>
struct Kind<CoreAuxInSample> {
  static constexpr bool updates = true;
  using Statistics = AuxInSampleStatistics;
  using Record = QVAuxInSample;
  static void add(Statistics& s, const Record& r) { s.add(CoreAuxInSample(r)); }
};
template <>
struct Kind<CoreImpedanceSample> {
  static constexpr bool updates = true;
  using Statistics = ImpedanceSampleStatistics;
  using Record = QVImpedanceSample;
  static void add(Statistics& s, const Record& r) { s.add(CoreImpedanceSample(r)); }
};
template <>
struct Kind<CoreCounterSample> {
  static constexpr bool updates = true;
  using Statistics = RunningStatistics;
  using Record = QVCounterSample;
  static void add(Statistics& s, const Record& r) { s.add(static_cast<double>(r.counter)); }
};

template <typename K>
concept ScalarKind = requires { K::untimedType; };

template <typename K>
typename K::Statistics makeStatistics(bool phaseUnwrap) {
  if constexpr (std::is_constructible_v<typename K::Statistics, bool>) {
    return typename K::Statistics(phaseUnwrap);
  } else {
    return typename K::Statistics();
  }
}

}  // namespace

template <typename T>
void BasicEventStatistics<T>::reset() {
  if constexpr (Kind<T>::updates) {
    statistics() = makeStatistics<Kind<T>>(phaseUnwrap());
  } else {
    statistics() = RunningStatistics();
  }
}

template <typename T>
bool BasicEventStatistics<T>::update(const QVEvent& event, uint64_t settleTimestamp, uint64_t requiredCount) {
  using K = Kind<T>;
  if constexpr (!K::updates) {
    return EventStatistics::update(event, settleTimestamp, requiredCount);
  } else {
    auto& held = std::get<typename K::Statistics>(statistics());
    uint64_t count = 0;
    bool timestamped = true;
    if constexpr (ScalarKind<K>) {
      timestamped = event.valueType != K::untimedType;
      count = checkedRecordCount(event, timestamped ? sizeof(QVDoubleData) : sizeof(double));
    } else {
      count = checkedRecordCount(event, sizeof(typename K::Record));
    }
    const auto timestampAt = [&](size_t i) -> uint64_t {
      if constexpr (ScalarKind<K>) {
        return K::timed(event, i).timestamp;
      } else {
        return readEventRecord<typename K::Record>(event, i).timestamp;
      }
    };
    for (uint64_t i = sampleIndex(); i < count; ++i) {
      if (held.count() >= requiredCount) {
        setSampleIndex(i);
        return true;
      }
      if constexpr (ScalarKind<K>) {
        if (!timestamped) {
          const double value = K::untimed(event, i);
          if (lastTimestamp() > settleTimestamp && !(K::skipsNaN && std::isnan(value))) {
            K::add(held, value);
          }
          continue;
        }
        const QVDoubleData element = K::timed(event, i);
        if (element.timestamp > settleTimestamp && !(K::skipsNaN && std::isnan(element.value))) {
          K::add(held, element.value);
          setLastTimestamp(element.timestamp);
        }
      } else {
        const auto record = readEventRecord<typename K::Record>(event, i);
        if (record.timestamp > settleTimestamp) {
          K::add(held, record);
          setLastTimestamp(record.timestamp);
        }
      }
    }
    if (timestamped && sampleIndex() < count) {
      const uint64_t next = timestampAt(sampleIndex());
      if (lastTimestamp() < next) {
        setLastTimestamp(next);
      }
    }
    return false;
  }
}

template class BasicEventStatistics<double>;
template class BasicEventStatistics<long long>;
template class BasicEventStatistics<CoreDemodSample>;
template class BasicEventStatistics<CoreAuxInSample>;
template class BasicEventStatistics<CoreImpedanceSample>;
template class BasicEventStatistics<CoreCounterSample>;
template class BasicEventStatistics<CorePwaWave>;
template class BasicEventStatistics<CoreScopeWave>;
template class BasicEventStatistics<CoreDioSample>;
template class BasicEventStatistics<std::string>;
template class BasicEventStatistics<CoreString>;
template class BasicEventStatistics<CoreTreeChange>;
template class BasicEventStatistics<CoreAsyncReply>;
template class BasicEventStatistics<CoreVectorData>;

}  // namespace quvane::detail
