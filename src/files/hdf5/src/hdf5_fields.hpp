#pragma once

// Which fields of each sample type become datasets, under which names and element types. A type
// without a table writes only its group (`kDatasets` false); `typeName` is the group's "nodetype"
// attribute.

#include <string>
#include <type_traits>
#include <vector>

#include "hdf5_datasets.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/pwa_wave.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/nodes/scope_wave.hpp"

namespace quvane::hdf5 {

/// One vector per sample of the chunk, filled by `get`.
template <typename T, typename S, typename Get>
std::vector<T> column(const std::vector<S>& samples, Get get) {
  std::vector<T> values;
  values.reserve(samples.size());
  for (const S& sample : samples) values.push_back(static_cast<T>(get(sample)));
  return values;
}

template <typename S>
struct Fields {
  static constexpr bool kDatasets = false;
  static constexpr const char* typeName = "";
  template <typename T>
  static FieldMap<T> extract(const std::vector<S>&) {
    return {};
  }
};

#define QUVANE_COLUMN(name, expr) {name, column<T>(samples, [](const auto& s) { return expr; })}
// Read in place: the chunks of these types are large and their fields plain numbers.
#define QUVANE_FIELD(name, member) {name, Column<T>::inPlace(samples, member)}

template <>
struct Fields<CoreString> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreString>& samples) {
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("timestamp", s.timestamp)};
    if constexpr (std::is_same_v<T, std::string>) return {QUVANE_COLUMN("value", s.value)};
    return {};
  }
};

template <>
struct Fields<CoreInteger> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreInteger>& samples) {
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("timestamp", s.timestamp)};
    if constexpr (std::is_same_v<T, int64_t>) return {QUVANE_COLUMN("value", s.value)};
    return {};
  }
};

template <>
struct Fields<CoreDouble> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreDouble";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreDouble>& samples) {
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("timestamp", s.timestamp)};
    if constexpr (std::is_same_v<T, double>) return {QUVANE_COLUMN("value", s.value)};
    return {};
  }
};

template <>
struct Fields<CoreDemodSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreDemodSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreDemodSample>& samples) {
    using S = CoreDemodSample;
    if constexpr (std::is_same_v<T, double>) {
      return {QUVANE_FIELD("x", &S::x),         QUVANE_FIELD("y", &S::y),           QUVANE_FIELD("frequency", &S::frequency),
              QUVANE_FIELD("phase", &S::phase), QUVANE_FIELD("auxin0", &S::auxin0), QUVANE_FIELD("auxin1", &S::auxin1)};
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      return {QUVANE_FIELD("timestamp", &S::timestamp), QUVANE_FIELD("dio", &S::bits),
              QUVANE_FIELD("trigger", &S::trigger)};
    }
    return {};
  }
};

template <>
struct Fields<CoreImpedanceSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreImpedanceSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreImpedanceSample>& samples) {
    using S = CoreImpedanceSample;
    if constexpr (std::is_same_v<T, double>) {
      return {QUVANE_FIELD("realz", &S::realz), QUVANE_FIELD("imagz", &S::imagz),   QUVANE_FIELD("frequency", &S::frequency),
              QUVANE_FIELD("phase", &S::phase), QUVANE_FIELD("param0", &S::param0), QUVANE_FIELD("param1", &S::param1),
              QUVANE_FIELD("drive", &S::drive), QUVANE_FIELD("bias", &S::bias)};
    }
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {QUVANE_FIELD("flags", &S::flags), QUVANE_FIELD("trigger", &S::trigger)};
    }
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_FIELD("timestamp", &S::timestamp)};
    return {};
  }
};

#undef QUVANE_COLUMN
#undef QUVANE_FIELD

template <>
struct Fields<CorePwaWave> {
  static constexpr bool kDatasets = false;
  static constexpr const char* typeName = "qvPwaWave";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CorePwaWave>&) {
    return {};
  }
};

/// One wave per chunk: the first.
template <>
struct Fields<CoreScopeWave> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "qvScopeWave";
  template <typename T, typename A>
  static std::vector<T> all(const A& values) {
    return std::vector<T>(values.begin(), values.end());
  }
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreScopeWave>& waves) {
    if (waves.empty()) return {};
    const CoreScopeWave& w = waves.front();
    if constexpr (std::is_same_v<T, float>) {
      return {{"channelscaling", all<T>(w.channelscaling)}, {"wave", all<T>(w.floatSamples)}};
    }
    if constexpr (std::is_same_v<T, double>) {
      return {{"centerfrequency", {w.centerFrequency}}, {"channeloffset", all<T>(w.channeloffset)}, {"dt", {w.dt}}};
    }
    if constexpr (std::is_same_v<T, uint8_t>) {
      return {{"blockmarker", {w.blockmarker}},          {"channelbwlimit", all<T>(w.channelbwlimit)},
              {"channelenable", all<T>(w.channelenable)}, {"channelinput", all<T>(w.channelinput)},
              {"channelmath", all<T>(w.channelmath)},     {"datatransfermode", {w.datatransfermode}},
              {"flags", {w.flags}},                       {"sampleformat", {w.sampleformat}},
              {"triggerenable", {w.triggerenable}},       {"triggerinput", {w.triggerinput}}};
    }
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {{"blocknumber", {w.blocknumber}},     {"enabledchannels", {w.channelCount}},
              {"samplecount", {w.samplecount}},     {"segmentnumber", {w.segmentnumber}},
              {"sequencenumber", {w.sequencenumber}}, {"totalsegments", {w.totalsegments}}};
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      return {{"firstsampletimestamp", {w.startTimestamp}}, {"timestamp", {w.timestamp}},
              {"totalsamples", {w.totalsamples}}, {"triggertimestamp", {w.triggertimestamp}}};
    }
    return {};
  }
};

/// One wave per chunk: the first; its signals are named by the sweeper.
template <>
struct Fields<CoreSweeperWave> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreSweeperWave";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreSweeperWave>& waves) {
    if (waves.empty()) return {};
    const CoreSweeperWave& w = waves.front();
    if constexpr (std::is_same_v<T, double>) return FieldMap<T>(w.getSignals().begin(), w.getSignals().end());
    if constexpr (std::is_same_v<T, uint64_t>) {
      FieldMap<T> fields(w.getIntegerSignals().begin(), w.getIntegerSignals().end());
      fields["timestamp"] = {w.timestamp()};
      return fields;
    }
    return {};
  }
};

}  // namespace quvane::hdf5
