#pragma once

// Which fields of each sample type become datasets, under which names (those of the CSV and MAT
// files) and element types. A type without a table is left out of the file (`kDatasets` false);
// `typeName` is the group's "nodetype" attribute. Wave types (`kFirstWaveOnly`) write the first
// wave of each chunk.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "hdf5_datasets.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_vector_data.hpp"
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

template <>
struct Fields<std::string> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "";
  template <typename T>
  static FieldMap<T> extract(const std::vector<std::string>& samples) {
    if constexpr (std::is_same_v<T, std::string>) return {QUVANE_COLUMN("value", s)};
    return {};
  }
};

template <>
struct Fields<uint64_t> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "";
  template <typename T>
  static FieldMap<T> extract(const std::vector<uint64_t>& samples) {
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("value", s)};
    return {};
  }
};

template <>
struct Fields<CoreAuxInSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreAuxInSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreAuxInSample>& samples) {
    using S = CoreAuxInSample;
    if constexpr (std::is_same_v<T, double>) return {QUVANE_FIELD("ch0", &S::ch0), QUVANE_FIELD("ch1", &S::ch1)};
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_FIELD("timestamp", &S::timestamp)};
    return {};
  }
};

template <>
struct Fields<CoreDioSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreDioSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreDioSample>& samples) {
    using S = CoreDioSample;
    if constexpr (std::is_same_v<T, uint32_t>) return {QUVANE_FIELD("bits", &S::bits)};
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_FIELD("timestamp", &S::timestamp)};
    return {};
  }
};

template <>
struct Fields<CoreComplex> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreComplex";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreComplex>& samples) {
    if constexpr (std::is_same_v<T, double>) {
      return {QUVANE_COLUMN("real", s.value.real()), QUVANE_COLUMN("imag", s.value.imag())};
    }
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("timestamp", s.timestamp)};
    return {};
  }
};

template <>
struct Fields<CoreCounterSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreCounterSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreCounterSample>& samples) {
    using S = CoreCounterSample;
    if constexpr (std::is_same_v<T, int32_t>) return {QUVANE_FIELD("counter", &S::counter)};
    if constexpr (std::is_same_v<T, uint32_t>) return {QUVANE_FIELD("trigger", &S::trigger)};
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_FIELD("timestamp", &S::timestamp)};
    return {};
  }
};

template <>
struct Fields<CoreTriggerSample> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreTriggerSample";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreTriggerSample>& samples) {
    using S = CoreTriggerSample;
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {QUVANE_FIELD("trigger", &S::trigger), QUVANE_FIELD("missedtrigger", &S::missedtrigger),
              QUVANE_FIELD("awgtrigger", &S::awgtrigger), QUVANE_FIELD("dio", &S::dio),
              QUVANE_FIELD("sequenceindex", &S::sequenceindex)};
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      return {QUVANE_FIELD("timestamp", &S::timestamp), QUVANE_FIELD("sampletick", &S::sampletick)};
    }
    return {};
  }
};

template <>
struct Fields<CoreTreeChange> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreTreeChange";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreTreeChange>& samples) {
    if constexpr (std::is_same_v<T, uint32_t>) return {QUVANE_COLUMN("action", s.action)};
    if constexpr (std::is_same_v<T, std::string>) return {QUVANE_COLUMN("name", s.name)};
    if constexpr (std::is_same_v<T, uint64_t>) return {QUVANE_COLUMN("timestamp", s.timestamp)};
    return {};
  }
};

template <>
struct Fields<CoreAsyncReply> {
  static constexpr bool kDatasets = true;
  static constexpr const char* typeName = "CoreAsyncReply";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreAsyncReply>& samples) {
    if constexpr (std::is_same_v<T, uint16_t>) return {QUVANE_COLUMN("command", s.command)};
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {QUVANE_COLUMN("resultcode", static_cast<uint32_t>(s.resultcode)), QUVANE_COLUMN("tag", s.tag)};
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      return {QUVANE_COLUMN("timestamp", s.timestamp), QUVANE_COLUMN("sampletimestamp", s.sampletimestamp)};
    }
    return {};
  }
};

#undef QUVANE_COLUMN
#undef QUVANE_FIELD

/// One wave per chunk: the first; its bins as one dataset per bin field.
template <>
struct Fields<CorePwaWave> {
  static constexpr bool kDatasets = true;
  static constexpr bool kFirstWaveOnly = true;
  static constexpr const char* typeName = "qvPwaWave";
  template <typename T, typename Get>
  static std::vector<T> bins(const CorePwaWave& w, Get get) {
    return column<T>(w.bins, get);
  }
  template <typename T>
  static FieldMap<T> extract(const std::vector<CorePwaWave>& waves) {
    if (waves.empty()) return {};
    const CorePwaWave& w = waves.front();
    if constexpr (std::is_same_v<T, double>) {
      return {{"frequency", {w.frequency}},
              {"binphase", bins<T>(w, [](const CorePwaBin& b) { return b.binphase; })},
              {"x", bins<T>(w, [](const CorePwaBin& b) { return b.x; })},
              {"y", bins<T>(w, [](const CorePwaBin& b) { return b.y; })}};
    }
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {{"inputselect", {w.inputselect}},
              {"oscselect", {w.oscselect}},
              {"harmonic", {w.harmonic}},
              {"countbin", bins<T>(w, [](const CorePwaBin& b) { return b.countbin; })}};
    }
    if constexpr (std::is_same_v<T, uint8_t>) {
      return {{"type", {w.type}}, {"mode", {w.mode}}, {"overflow", {w.overflow}}, {"commensurable", {w.commensurable}}};
    }
    if constexpr (std::is_same_v<T, uint64_t>) return {{"timestamp", {w.timestamp}}, {"samplecount", {w.samplecount}}};
    return {};
  }
};

/// One wave per chunk: the first; its header and its signals.
template <>
struct Fields<CoreSpectrumWave> {
  static constexpr bool kDatasets = true;
  static constexpr bool kFirstWaveOnly = true;
  static constexpr const char* typeName = "CoreSpectrumWave";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreSpectrumWave>& waves) {
    if (waves.empty()) return {};
    const CoreSpectrumWave& w = waves.front();
    const CoreSpectrumWaveHeader& h = w.getHeader();
    if constexpr (std::is_same_v<T, double>) {
      FieldMap<T> fields(w.getSignals().begin(), w.getSignals().end());
      fields.insert({{"bandwidth", {h.bandwidth}}, {"rate", {h.rate}}, {"center", {h.center}},
                     {"resolution", {h.resolution}}, {"aliasingreject", {h.aliasingreject}}, {"nenbw", {h.nenbw}},
                     {"overlap", {h.overlap}}});
      return fields;
    }
    if constexpr (std::is_same_v<T, uint8_t>) {
      return {{"flags", {h.flags}}, {"sampleformat", {h.sampleformat}}, {"spectrummode", {h.spectrummode}},
              {"window", {h.window}}};
    }
    if constexpr (std::is_same_v<T, uint64_t>) return {{"timestamp", {h.timestamp}}, {"samplecount", {h.samplecount}}};
    return {};
  }
};

/// One wave per chunk: the first; its header and its signals.
template <>
struct Fields<CoreAdvisorWave> {
  static constexpr bool kDatasets = true;
  static constexpr bool kFirstWaveOnly = true;
  static constexpr const char* typeName = "CoreAdvisorWave";
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreAdvisorWave>& waves) {
    if (waves.empty()) return {};
    const CoreAdvisorWave& w = waves.front();
    if constexpr (std::is_same_v<T, double>) return FieldMap<T>(w.getSignals().begin(), w.getSignals().end());
    if constexpr (std::is_same_v<T, uint8_t>) {
      return {{"flags", {w.getHeader().flags}}, {"sampleformat", {w.getHeader().sampleformat}}};
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      return {{"timestamp", {w.timestamp()}}, {"samplecount", {w.getHeader().samplecount}}};
    }
    return {};
  }
};

/// The elements of a vector as E, read from its packed bytes.
template <typename E>
std::vector<E> vectorElements(const CoreVectorData& v, size_t stride = sizeof(E), size_t offset = 0) {
  const std::vector<uint8_t>* bytes = v.getData().get();
  const size_t n = bytes == nullptr ? 0 : bytes->size() / stride;
  std::vector<E> values(n);
  for (size_t i = 0; i < n; ++i) std::memcpy(&values[i], bytes->data() + i * stride + offset, sizeof(E));
  return values;
}

/// One vector per chunk: the first; its elements as "vector" in their own type, complex elements
/// as "real" and "imag", text as one string.
template <>
struct Fields<CoreVectorData> {
  static constexpr bool kDatasets = true;
  static constexpr bool kFirstWaveOnly = true;
  static constexpr const char* typeName = "CoreVectorData";
  /// Element types without an HDF5 form leave the node out.
  static bool writes(const CoreVectorData& v) { return v.elementType() <= QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE; }
  template <typename T>
  static constexpr QVVectorElementType_enum kElement = std::is_same_v<T, uint8_t>    ? QV_VECTOR_ELEMENT_TYPE_UINT8
                                                       : std::is_same_v<T, uint16_t> ? QV_VECTOR_ELEMENT_TYPE_UINT16
                                                       : std::is_same_v<T, uint32_t> ? QV_VECTOR_ELEMENT_TYPE_UINT32
                                                       : std::is_same_v<T, uint64_t> ? QV_VECTOR_ELEMENT_TYPE_UINT64
                                                       : std::is_same_v<T, float>    ? QV_VECTOR_ELEMENT_TYPE_FLOAT
                                                       : std::is_same_v<T, double>   ? QV_VECTOR_ELEMENT_TYPE_DOUBLE
                                                                                     : QV_VECTOR_ELEMENT_TYPE_ASCIIZ;
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreVectorData>& vectors) {
    if (vectors.empty()) return {};
    const CoreVectorData& v = vectors.front();
    FieldMap<T> fields;
    if constexpr (std::is_same_v<T, uint64_t>) fields["timestamp"] = {v.timestamp()};
    if constexpr (std::is_same_v<T, uint8_t>) fields["flags"] = {v.flags()};
    if constexpr (std::is_same_v<T, std::string>) {
      if (v.elementType() == QV_VECTOR_ELEMENT_TYPE_ASCIIZ) {
        const std::vector<char> text = vectorElements<char>(v);
        fields["vector"] = {std::string(text.begin(), std::find(text.begin(), text.end(), '\0'))};
      }
    } else if constexpr (std::is_unsigned_v<T> || std::is_floating_point_v<T>) {
      if (v.elementType() == kElement<T>) fields["vector"] = vectorElements<T>(v);
      constexpr bool isFloat = std::is_same_v<T, float>;
      const auto complexType = isFloat ? QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT : QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
      if constexpr (std::is_floating_point_v<T>) {
        if (v.elementType() == complexType) {
          fields["real"] = vectorElements<T>(v, 2 * sizeof(T), 0);
          fields["imag"] = vectorElements<T>(v, 2 * sizeof(T), sizeof(T));
        }
      }
    }
    return fields;
  }
};

/// One wave per chunk: the first; "wave" holds its samples in their own type (raw units for the
/// integer formats, as the CSV and MAT files keep them).
template <>
struct Fields<CoreScopeWave> {
  static constexpr bool kDatasets = true;
  static constexpr bool kFirstWaveOnly = true;
  static constexpr const char* typeName = "qvScopeWave";
  /// A wave whose sample format names no layout leaves the node out.
  static bool writes(const CoreScopeWave& w) { return w.sampleFormat() != 3; }
  template <typename T, typename A>
  static std::vector<T> all(const A& values) {
    return std::vector<T>(values.begin(), values.end());
  }
  template <typename T>
  static FieldMap<T> extract(const std::vector<CoreScopeWave>& waves) {
    if (waves.empty()) return {};
    const CoreScopeWave& w = waves.front();
    FieldMap<T> fields;
    if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, float>) {
      w.withSamples([&]<typename S>(std::span<const S> samples) {
        if constexpr (std::is_same_v<S, T>) fields["wave"] = all<T>(samples);
      });
    }
    if constexpr (std::is_same_v<T, float>) {
      fields["channelscaling"] = all<T>(w.channelscaling);
      return fields;
    }
    if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) return fields;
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
  static constexpr bool kFirstWaveOnly = true;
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

/// Whether the chunks of S are written one wave each.
template <typename S>
constexpr bool firstWaveOnly() {
  if constexpr (requires { Fields<S>::kFirstWaveOnly; }) {
    return Fields<S>::kFirstWaveOnly;
  } else {
    return false;
  }
}

/// Whether every sample of the chunks that reaches the file has an HDF5 form.
template <typename S, typename Chunks>
bool writesChunks(const Chunks& chunks) {
  if constexpr (requires(const S& s) { Fields<S>::writes(s); }) {
    for (const auto& chunk : chunks) {
      const size_t written = firstWaveOnly<S>() ? std::min<size_t>(1, chunk->samples.size()) : chunk->samples.size();
      for (size_t k = 0; k < written; ++k) {
        if (!Fields<S>::writes(chunk->samples[k])) return false;
      }
    }
  }
  return Fields<S>::kDatasets;
}

}  // namespace quvane::hdf5
