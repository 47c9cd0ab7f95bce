#pragma once

// The layout of every node type as a MATLAB user sees it, written once against an ArrayBuilder:
// one array per node (`LayoutVisitor`, `nodeToArray`) and one nested struct per result tree
// (`treeToArray`). The front end's poll results and the MAT writer's files both come from here.
// Include it only where a backend is instantiated: it is all templates.

#include <algorithm>
#include <array>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quvane/foundation/vector_element_type.h"
#include "quvane/files_mat_layout/chunk_layout.hpp"
#include "quvane/files_mat_layout/demod_columns.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/session/field_tree.hpp"

namespace quvane::mat_layout {

[[noreturn]] void throwScopeFormat(unsigned value);
[[noreturn]] void throwVectorElementType(int32_t code);
std::string uniqueFieldName(const std::vector<std::string>& names, const std::string& name);

namespace layout_detail {

template <typename T, ArrayBuilder B>
ArrayOf<B> uint8Scalar(B& b, T value) {
  return scalar<uint8_t>(b, static_cast<uint8_t>(value));
}

template <typename T, size_t N, ArrayBuilder B>
ArrayOf<B> rowOfArray(B& b, const std::array<T, N>& values) {
  return rowOf(b, values.data(), N);
}

template <ArrayBuilder B>
ArrayOf<B> bytesRow(B& b, const std::string& bytes) {
  return rowOf(b, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

template <typename T, ArrayBuilder B>
ArrayOf<B> realRow(B& b, std::span<const uint8_t> bytes) {
  const size_t n = bytes.size() / sizeof(T);
  if (kFileRules<B> && n == 0) {
    return b.empty();
  }
  auto array = b.template numeric<T>(1, n);
  if (n != 0) {
    std::memcpy(array.data(), bytes.data(), n * sizeof(T));
  }
  return array.finish();
}

template <typename T, ArrayBuilder B>
ArrayOf<B> complexRow(B& b, std::span<const uint8_t> bytes) {
  const size_t n = bytes.size() / (2 * sizeof(T));
  if (kFileRules<B> && n == 0) {
    return b.empty();
  }
  auto array = b.template complexNumeric<T>(1, n);
  T* real = array.data();
  T* imag = array.imag();
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&real[i], bytes.data() + 2 * i * sizeof(T), sizeof(T));
    std::memcpy(&imag[i], bytes.data() + (2 * i + 1) * sizeof(T), sizeof(T));
  }
  return array.finish();
}

inline std::span<const uint8_t> bytesOf(const CoreVectorData& record) {
  const auto& data = record.getData();
  if (!data) {
    return {};
  }
  return std::span<const uint8_t>(data->data(), data->size());
}

}  // namespace layout_detail

/// The array of a vector record's elements: 1 x n of the element type's class (whole elements
/// only), a char row for text. A poll ends the text at its first zero byte and fails on any other
/// element type with QVTypeMismatchException "Unknown vector element type <code>". A file keeps
/// every byte of a text, its terminating zero too, holds no data where not one element is whole,
/// and reports an unknown element type and holds no data in its place.
template <ArrayBuilder B>
ArrayOf<B> vectorToArray(B& b, QVVectorElementType_enum elementType, std::span<const uint8_t> bytes) {
  using namespace layout_detail;
  switch (elementType) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8:
      return realRow<uint8_t>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_UINT16:
      return realRow<uint16_t>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_UINT32:
      return realRow<uint32_t>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_UINT64:
      return realRow<u64>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_FLOAT:
      return realRow<float>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE:
      return realRow<double>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: {
      const auto end = kFileRules<B> ? bytes.end() : std::find(bytes.begin(), bytes.end(), uint8_t{0});
      return b.text(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<size_t>(end - bytes.begin())));
    }
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      return complexRow<float>(b, bytes);
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      return complexRow<double>(b, bytes);
  }
  const auto code = static_cast<int32_t>(elementType);
  if constexpr (kFileRules<B>) {
    return b.unconvertible("a vector of the unknown element type " + std::to_string(code));
  } else {
    throwVectorElementType(code);
  }
}

namespace layout_detail {

// The fill of counter and trigger samples: a file always shows them as a row (1 x 0 when empty),
// a poll in the chunk's layout.
template <ArrayBuilder B>
Fill rowFill(const ChunkStructLayout& layout, size_t samples) {
  if constexpr (kFileRules<B>) {
    return Fill{1, samples};
  }
  return Fill{layout.rows, layout.columns};
}

// Untimed samples become one row of Element in a poll; timestamped ones, and every one in a file,
// a struct of "timestamp" and the "value" column that `valueColumn` makes.
template <typename Element, ArrayBuilder B, typename Sample, typename ValueColumn>
ArrayOf<B> scalarNode(B& b, const qvData<Sample>& node, ValueColumn valueColumn) {
  const bool timestamped = kFileRules<B> || node.timestamped();
  return convertNodeOrLastValue(b, node, [&](const qvDataChunk<Sample>& chunk) {
    const auto& samples = chunk.samples;
    if (!timestamped) {
      if (samples.empty()) {
        return emptyOf<Element>(b);
      }
      auto row = b.template numeric<Element>(1, samples.size());
      Element* out = row.data();
      for (size_t k = 0; k < samples.size(); ++k) {
        out[k] = samples[k].value;
      }
      return row.finish();
    }
    const ChunkStructLayout layout(chunk, B::kRules);
    const Fill fill{layout.rows, layout.columns};
    return chunkStruct(b, layout,
                       {{"timestamp", sampleArray<u64>(b, samples, fill, [](const Sample& s) { return s.timestamp; })},
                        {"value", valueColumn(samples, fill)}});
  });
}

/// A column of the struct of a chunk's samples of type S: its name, its array of the samples that
/// fit (the other cells padded), and the array a poll shows for an empty chunk.
template <ArrayBuilder B, typename S>
struct SampleColumn {
  const char* name;
  ArrayOf<B> (*array)(B& b, const std::vector<S>& samples, const Fill& fill);
  ArrayOf<B> (*empty)(B& b);
};

/// The columns of samples of type S, for the field table of each sample type.
template <ArrayBuilder B, typename S>
struct ColumnOf {
  /// Member M as an array of Out; an empty chunk as a 0 x 0 array of Empty.
  template <typename Out, auto M, typename Empty = Out>
  static constexpr SampleColumn<B, S> number(const char* name) {
    return {name,
            [](B& b, const std::vector<S>& samples, const Fill& fill) {
              return sampleArray<Out>(b, samples, fill, [](const S& v) { return v.*M; });
            },
            [](B& b) { return emptyOf<Empty>(b); }};
  }
  /// Members Re and Im as one complex double array.
  template <auto Re, auto Im>
  static constexpr SampleColumn<B, S> complex(const char* name) {
    return {name,
            [](B& b, const std::vector<S>& samples, const Fill& fill) {
              return sampleComplex(b, samples, fill, [](const S& v) { return std::complex<double>(v.*Re, v.*Im); });
            },
            [](B& b) { return b.template complexNumeric<double>(0, 0).finish(); }};
  }
  /// A complex member as a complex double array.
  template <auto M>
  static constexpr SampleColumn<B, S> complex(const char* name) {
    return {name,
            [](B& b, const std::vector<S>& samples, const Fill& fill) {
              return sampleComplex(b, samples, fill, [](const S& v) { return v.*M; });
            },
            [](B& b) { return b.template complexNumeric<double>(0, 0).finish(); }};
  }
};

/// One field per column, in table order.
template <ArrayBuilder B, typename S, size_t N>
std::vector<Field<B>> columnFields(B& b, const std::vector<S>& samples, const Fill& fill,
                                   const SampleColumn<B, S> (&columns)[N]) {
  std::vector<Field<B>> fields;
  fields.reserve(N + 1);
  for (const SampleColumn<B, S>& column : columns) {
    fields.push_back({column.name, column.array(b, samples, fill)});
  }
  return fields;
}

/// A chunk of records in its layout's shape: one field per column, then the loss record "time";
/// `left` names a field to leave out.
template <ArrayBuilder B, typename S, size_t N>
ArrayOf<B> timedColumnChunk(B& b, const qvDataChunk<S>& chunk, const ChunkStructLayout& layout,
                            const SampleColumn<B, S> (&columns)[N], std::string_view left = "") {
  std::vector<Field<B>> fields = columnFields(b, chunk.samples, Fill{layout.rows, layout.columns}, columns);
  fields.push_back({"time", timeStruct(b, chunk.continuousTime)});
  return chunkFieldStruct(b, layout, std::move(fields), left);
}

/// The fields of an empty chunk in a poll.
template <ArrayBuilder B, typename S, size_t N>
std::vector<Field<B>> emptyFields(B& b, const SampleColumn<B, S> (&columns)[N]) {
  std::vector<Field<B>> fields;
  fields.reserve(N + 1);
  for (const SampleColumn<B, S>& column : columns) {
    fields.push_back({column.name, column.empty(b)});
  }
  return fields;
}

/// A chunk of records without a loss record, one field per column; a poll shows an empty chunk
/// with its columns' empty classes.
template <ArrayBuilder B, typename S, size_t N>
ArrayOf<B> columnChunk(B& b, const qvDataChunk<S>& chunk, const SampleColumn<B, S> (&columns)[N]) {
  const ChunkStructLayout layout(chunk, B::kRules);
  const auto& samples = chunk.samples;
  if (!kFileRules<B> && samples.empty()) {
    return chunkFieldStruct(b, layout, emptyFields(b, columns));
  }
  return chunkFieldStruct(b, layout, columnFields(b, samples, rowFill<B>(layout, samples.size()), columns));
}

template <ArrayBuilder B>
ArrayOf<B> demodChunk(B& b, const qvDataChunk<CoreDemodSample>& chunk) {
  const ChunkStructLayout layout(chunk, B::kRules);
  const auto& samples = chunk.samples;
  ArrayOf<B> time = timeStruct(b, chunk.continuousTime);
  // A file leaves out the trigger bits.
  constexpr std::string_view left = kFileRules<B> ? "trigger" : "";
  using S = CoreDemodSample;
  using C = ColumnOf<B, S>;
  static constexpr SampleColumn<B, S> kColumns[] = {
      C::template number<u64, &S::timestamp>("timestamp"),
      C::template number<double, &S::x>("x"),
      C::template number<double, &S::y>("y"),
      C::template number<double, &S::frequency>("frequency"),
      C::template number<double, &S::phase>("phase"),
      C::template number<uint32_t, &S::bits>("bits"),
      C::template number<uint32_t, &S::trigger>("trigger"),
      C::template number<double, &S::auxin0>("auxin0"),
      C::template number<double, &S::auxin1>("auxin1"),
  };
  // Empty or not, every field has the same class: a caller's code may not depend on the count.
  // A poll shows an empty chunk as 0 x 0 arrays; a file in its layout's shape, below.
  if (!kFileRules<B> && samples.empty()) {
    std::vector<Field<B>> fields = emptyFields(b, kColumns);
    fields.push_back({"time", std::move(time)});
    return chunkFieldStruct(b, layout, std::move(fields));
  }
  // One pass over the samples fills all nine arrays: the records are read once.
  const Fill fill{layout.rows, layout.columns};
  const bool linear = fill.rows == 1 || fill.columns == 1;
  if constexpr (GathersArrays<B, double>) {
    // A backend that gathers reads each field from the records as it writes it.
    if (linear && samples.size() == fill.cells()) {
      std::vector<Field<B>> fields = columnFields(b, samples, fill, kColumns);
      fields.push_back({"time", std::move(time)});
      return chunkFieldStruct(b, layout, std::move(fields), left);
    }
  }
  auto timestampArray = b.template numeric<u64>(fill.rows, fill.columns);
  auto xArray = b.template numeric<double>(fill.rows, fill.columns);
  auto yArray = b.template numeric<double>(fill.rows, fill.columns);
  auto frequencyArray = b.template numeric<double>(fill.rows, fill.columns);
  auto phaseArray = b.template numeric<double>(fill.rows, fill.columns);
  auto bitsArray = b.template numeric<uint32_t>(fill.rows, fill.columns);
  auto triggerArray = b.template numeric<uint32_t>(fill.rows, fill.columns);
  auto auxin0Array = b.template numeric<double>(fill.rows, fill.columns);
  auto auxin1Array = b.template numeric<double>(fill.rows, fill.columns);
  const DemodColumns columns{timestampArray.data(), xArray.data(),      yArray.data(),
                             frequencyArray.data(), phaseArray.data(),  bitsArray.data(),
                             triggerArray.data(),   auxin0Array.data(), auxin1Array.data()};
  const size_t cells = fill.cells();
  const size_t n = std::min(samples.size(), cells);
  if (linear) {
    splitDemodSamples(samples.data(), n, columns);
  } else {
    for (size_t k = 0; k < n; ++k) columns.put(fill.index(k), samples[k]);
  }
  // The padding is a default sample: NaN values, zero timestamp and bits.
  const CoreDemodSample padding;
  for (size_t k = n; k < cells; ++k) columns.put(fill.index(k), padding);
  return chunkStruct(b, layout,
                     {{"timestamp", timestampArray.finish()},
                      {"x", xArray.finish()},
                      {"y", yArray.finish()},
                      {"frequency", frequencyArray.finish()},
                      {"phase", phaseArray.finish()},
                      {"bits", bitsArray.finish()},
                      {"trigger", triggerArray.finish()},
                      {"auxin0", auxin0Array.finish()},
                      {"auxin1", auxin1Array.finish()},
                      {"time", std::move(time)}},
                     left);
}

// The channels of a scope wave as an S x C array (channel blocks) or a C x S array (interleaved),
// of the samples' own type unless As names another. A wave whose vector holds fewer samples than
// its header announces is cut to the samples that are there: nothing is read beyond the vector.
template <typename As = void, typename T, ArrayBuilder B>
ArrayOf<B> scopeChannels(B& b, std::span<const T> samples, size_t channels, uint64_t perChannel, bool interleaved) {
  using Out = std::conditional_t<std::is_void_v<As>, T, As>;
  const size_t available = channels == 0 ? samples.size() : samples.size() / channels;
  const size_t s = static_cast<size_t>(std::min<uint64_t>(perChannel, available));
  auto array = interleaved ? b.template numeric<Out>(channels, s) : b.template numeric<Out>(s, channels);
  if (channels == 0 || s == 0) {
    return array.finish();
  }
  Out* out = array.data();
  if (interleaved) {
    std::copy_n(samples.data(), channels * s, out);
  } else {
    const size_t block = samples.size() / channels;
    for (size_t c = 0; c < channels; ++c) {
      std::copy_n(samples.data() + c * block, s, out + c * s);
    }
  }
  return array.finish();
}

template <ArrayBuilder B>
ArrayOf<B> scopeWaveArray(B& b, const CoreScopeWave& wave) {
  const uint8_t format = wave.sampleformat;
  const uint8_t elements = format & 0x03;
  if (elements == 3) {
    if constexpr (kFileRules<B>) {
      return b.unconvertible("a scope shot of the unknown sample format " + std::to_string(format));
    } else {
      throwScopeFormat(3);
    }
  }
  // A file reads the element bits and the orientation bit alone; a poll refuses any other bit.
  if (!kFileRules<B> && format > 6) {
    throwScopeFormat(format);
  }
  const bool interleaved = (format & kScopeInterleaved) != 0;
  const size_t channels = wave.channelCount;
  const uint64_t perChannel = wave.sampleCount();
  switch (elements) {
    case kScopeFormatInt16:
      return scopeChannels(b, wave.samples<int16_t>(), channels, perChannel, interleaved);
    case kScopeFormatInt32:
      return scopeChannels(b, wave.samples<int32_t>(), channels, perChannel, interleaved);
    default: {
      // A file holds float samples as doubles, a poll as singles.
      using Float = std::conditional_t<kFileRules<B>, double, float>;
      return scopeChannels<Float>(b, wave.samples<float>(), channels, perChannel,
                                  interleaved);
    }
  }
}

template <ArrayBuilder B>
ArrayOf<B> scopeStruct(B& b, const qvDataChunk<CoreScopeWave>& chunk) {
  using W = CoreScopeWave;
  static constexpr RecordField<B, W> kFields[] = {
      {"wave", [](B& b, const W& w) { return scopeWaveArray(b, w); }},
      {"timestamp", [](B& b, const W& w) { return scalar<u64>(b, w.timestamp); }},
      {"triggertimestamp", [](B& b, const W& w) { return scalar<u64>(b, w.triggertimestamp); }},
      {"dt", [](B& b, const W& w) { return scalar<double>(b, w.dt); }},
      {"channelenable", [](B& b, const W& w) { return rowOfArray(b, w.channelenable); }},
      {"channelinput", [](B& b, const W& w) { return rowOfArray(b, w.channelinput); }},
      {"triggerenable", [](B& b, const W& w) { return uint8Scalar(b, w.triggerenable); }},
      {"triggerinput", [](B& b, const W& w) { return uint8Scalar(b, w.triggerinput); }},
      {"channelbwlimit", [](B& b, const W& w) { return rowOfArray(b, w.channelbwlimit); }},
      {"channelmath", [](B& b, const W& w) { return rowOfArray(b, w.channelmath); }},
      {"channelscaling", [](B& b, const W& w) { return rowOfArray(b, w.channelscaling); }},
      {"channeloffset", [](B& b, const W& w) { return rowOfArray(b, w.channeloffset); }},
      {"sequencenumber", [](B& b, const W& w) { return scalar<uint32_t>(b, w.sequencenumber); }},
      {"segmentnumber", [](B& b, const W& w) { return scalar<uint32_t>(b, w.segmentnumber); }},
      {"blocknumber", [](B& b, const W& w) { return scalar<uint32_t>(b, w.blocknumber); }},
      {"totalsamples", [](B& b, const W& w) { return scalar<u64>(b, w.totalsamples); }},
      {"datatransfermode", [](B& b, const W& w) { return uint8Scalar(b, w.datatransfermode); }},
      {"blockmarker", [](B& b, const W& w) { return uint8Scalar(b, w.blockmarker); }},
      {"flags", [](B& b, const W& w) { return uint8Scalar(b, w.flags); }},
      {"sampleformat", [](B& b, const W& w) { return uint8Scalar(b, w.sampleformat); }},
  };
  const ChunkStructLayout layout(chunk, B::kRules);
  // A file leaves out the channel offsets.
  return chunkRecords(b, layout, 1, chunk.samples.size(), chunk.samples, kFields,
                      kFileRules<B> ? "channeloffset" : "");
}

template <ArrayBuilder B>
ArrayOf<B> compactScopeStruct(B& b, const qvDataChunk<CoreScopeWave>& chunk) {
  using W = CoreScopeWave;
  // A file keeps the three setting bytes as uint8, a poll widens them to uint32.
  using Setting = std::conditional_t<kFileRules<B>, uint8_t, uint32_t>;
  static constexpr RecordField<B, W> kFields[] = {
      {"dt", [](B& b, const W& w) { return scalar<double>(b, w.dt); }},
      {"scopechannel", [](B& b, const W& w) { return scalar<Setting>(b, w.channelinput[0]); }},
      {"triggerchannel", [](B& b, const W& w) { return scalar<Setting>(b, w.triggerinput); }},
      {"bwlimit", [](B& b, const W& w) { return scalar<Setting>(b, w.channelbwlimit[0]); }},
      {"wave",
       [](B& b, const W& w) {
         const auto samples = w.samples<int16_t>();
         return rowOf(b, samples.data(), samples.size());
       }},
  };
  return recordStructs(b, 1, chunk.samples.size(), std::span<const W>(chunk.samples), kFields, {},
                       [](ArrayOf<B>&, size_t) {});
}

// The field name of each signal of the first wave, double signals first.
struct SignalFields {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, size_t>> doubles;
  std::vector<std::pair<std::string, size_t>> integers;

  template <typename Map>
  void add(const Map& signals, std::vector<std::pair<std::string, size_t>>& fields) {
    for (const auto& entry : signals) {
      fields.emplace_back(entry.first, names.size());
      names.push_back(uniqueFieldName(names, entry.first));
    }
  }
};

// The wave's signals under the first wave's field names; a signal the wave lacks leaves its field
// empty, one the first wave lacked is not output.
template <typename T, ArrayBuilder B, typename Map>
void setSignals(B& b, ArrayOf<B>& s, size_t k, const std::vector<std::pair<std::string, size_t>>& fields,
                const Map& signals) {
  for (const auto& [signal, field] : fields) {
    const auto found = signals.find(signal);
    if (found != signals.end()) {
      b.setField(s, k, field, rowAs<T>(b, found->second.data(), found->second.size()));
    }
  }
}

// The signals of a wave that are not among the fields, once each.
template <typename Map>
void addSignalsLeftOut(const Map& signals, const std::vector<std::pair<std::string, size_t>>& fields,
                       std::vector<std::string>& leftOut) {
  for (const auto& entry : signals) {
    const bool written = std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == entry.first; });
    if (!written && std::find(leftOut.begin(), leftOut.end(), entry.first) == leftOut.end()) {
      leftOut.push_back(entry.first);
    }
  }
}

/// Logs the warning that names the signals left out of a chunk's waves; nothing when there are none.
void warnOfSignalsLeftOut(const std::vector<std::string>& signals);

// Module result waves: a 1 x N struct array of the leading fields, the wave's own header fields and
// its signals, double ones first. In a file only the sweeper's waves carry the chunk header.
template <ArrayBuilder B, typename W, size_t N>
ArrayOf<B> signalWaves(B& b, const qvDataChunk<W>& chunk, const RecordField<B, W> (&headerFields)[N],
                       FileHeader fileHeader) {
  const auto& waves = chunk.samples;
  if (waves.empty()) {
    return kFileRules<B> ? b.empty() : emptyOf<u64>(b);
  }
  const ChunkStructLayout layout(chunk, B::kRules, fileHeader);
  const W& first = waves.front();
  constexpr bool kIntegerSignals = requires(const W& w) { w.getIntegerSignals(); };
  SignalFields signals;
  for (const char* name : layout.leadingNames()) {
    signals.names.emplace_back(name);
  }
  const size_t headerStart = signals.names.size();
  for (const RecordField<B, W>& f : headerFields) {
    signals.names.emplace_back(f.name);
  }
  signals.add(first.getSignals(), signals.doubles);
  if constexpr (kIntegerSignals) {
    signals.add(first.getIntegerSignals(), signals.integers);
  }
  std::vector<const char*> names;
  names.reserve(signals.names.size());
  for (const std::string& name : signals.names) {
    names.push_back(name.c_str());
  }
  ArrayOf<B> result = structArray(b, 1, waves.size(), names);
  for (size_t k = 0; k < waves.size(); ++k) {
    const W& wave = waves[k];
    setLeading(b, layout, result, k);
    for (size_t i = 0; i < N; ++i) {
      b.setField(result, k, headerStart + i, headerFields[i].value(b, wave));
    }
    setSignals<double>(b, result, k, signals.doubles, wave.getSignals());
    if constexpr (kIntegerSignals) {
      setSignals<u64>(b, result, k, signals.integers, wave.getIntegerSignals());
    }
  }
  if constexpr (kFileRules<B>) {
    std::vector<std::string> leftOut;
    for (const W& wave : waves) {
      addSignalsLeftOut(wave.getSignals(), signals.doubles, leftOut);
      if constexpr (kIntegerSignals) addSignalsLeftOut(wave.getIntegerSignals(), signals.integers, leftOut);
    }
    warnOfSignalsLeftOut(leftOut);
  }
  return result;
}

// Generic vector records: one struct element per record, as a row or as a column. A file holds a
// row of generic records without a header, their elements as "value"; the Fenvik records it holds
// as a poll shows them.
template <ArrayBuilder B, typename V>
ArrayOf<B> vectorRecords(B& b, const qvDataChunk<V>& chunk, bool column) {
  static constexpr auto kElements = [](B& b, const V& r) { return vectorToArray(b, r.elementType(), bytesOf(r)); };
  static constexpr RecordField<B, V> kFields[] = {
      {"timestamp", [](B& b, const V& r) { return scalar<u64>(b, r.timestamp()); }},
      {"flags", [](B& b, const V& r) { return uint8Scalar(b, r.flags()); }},
      {kFileRules<B> && std::is_same_v<V, CoreVectorData> ? "value" : "vector", kElements},
  };
  const size_t n = chunk.samples.size();
  if (column) {
    return chunkRecords(b, ChunkStructLayout(chunk, Rules::Poll), n, 1, chunk.samples, kFields);
  }
  return chunkRecords(b, ChunkStructLayout(chunk, B::kRules, FileHeader::Left), 1, n, chunk.samples, kFields);
}

// The Fenvik records of a chunk spread over its layout's R x C cells; records beyond the cells are
// not output and cells without a record keep empty or padded values.
template <ArrayBuilder B>
ArrayOf<B> demodulatorVectors(B& b, const qvDataChunk<FenvikDemodulatorVectorData>& chunk) {
  using R = FenvikDemodulatorVectorData;
  static constexpr RecordField<B, R> kSegments[] = {
      {"segments",
       [](B& b, const R& record) {
         const FenvikDemodulatorExtraHeader& header = record.extraHeader();
         const DemodVectorElements elements = record.complexSamples();
         auto x = b.template numeric<double>(1, elements.size());
         auto y = b.template numeric<double>(1, elements.size());
         double* xs = x.data();
         double* ys = y.data();
         for (size_t i = 0; i < elements.size(); ++i) {
           const DemodVectorElement element = elements[i];
           xs[i] = static_cast<double>(element.real) * header.scaling;
           ys[i] = static_cast<double>(element.imag) * header.scaling;
         }
         return structOf(b, {{"x", x.finish()},
                             {"y", y.finish()},
                             {"timestamp", scalar<u64>(b, header.timestamp)},
                             {"dt", scalar<u64>(b, header.dt)},
                             {"centerfreq", scalar<double>(b, header.centerfreq)}});
       }},
  };
  // A file holds Fenvik records as a poll shows them.
  const ChunkStructLayout layout(chunk, Rules::Poll);
  const auto& records = chunk.samples;
  const Fill fill{layout.rows, layout.columns};
  return chunkStruct(
      b, layout,
      {{"vector", recordStructs(b, layout.rows, layout.columns, std::span<const R>(records), kSegments, {},
                                [](ArrayOf<B>&, size_t) {})},
       {"timestamp", sampleArray<u64>(b, records, fill, [](const R& r) { return r.extraHeader().timestamp; })},
       {"dt", sampleArray<u64>(b, records, fill, [](const R& r) { return r.extraHeader().dt; })},
       {"centerfreq", sampleArray<double>(b, records, fill, [](const R& r) { return r.extraHeader().centerfreq; })},
       {"oscillatorsource",
        sampleArray<uint16_t>(b, records, fill, [](const R& r) { return r.extraHeader().oscillatorsource; })},
       {"signalsource",
        sampleArray<uint16_t>(b, records, fill, [](const R& r) { return r.extraHeader().signalsource; })}});
}

template <ArrayBuilder B>
ArrayOf<B> scopeVectors(B& b, const qvDataChunk<FenvikScopeVectorData>& chunk) {
  using R = FenvikScopeVectorData;
  static constexpr RecordField<B, R> kSegments[] = {
      {"segments",
       [](B& b, const R& record) {
         const FenvikScopeExtraHeader& header = record.extraHeader();
         return structOf(b, {{"iq", vectorToArray(b, record.elementType(), bytesOf(record))},
                             {"timestamp", scalar<u64>(b, header.timestamp)},
                             {"dt", scalar<uint32_t>(b, header.dt)},
                             {"centerfreq", scalar<double>(b, header.centerfreq)}});
       }},
  };
  // A file holds Fenvik records as a poll shows them.
  const ChunkStructLayout layout(chunk, Rules::Poll);
  const auto& records = chunk.samples;
  const Fill fill{layout.rows, layout.columns};
  const auto column32 = [&](uint32_t (*get)(const R&)) { return sampleArray<uint32_t>(b, records, fill, get); };
  return chunkStruct(
      b, layout,
      {{"vector", recordStructs(b, layout.rows, layout.columns, std::span<const R>(records), kSegments, {},
                                [](ArrayOf<B>&, size_t) {})},
       {"timestamp", sampleArray<u64>(b, records, fill, [](const R& r) { return r.extraHeader().timestamp; })},
       {"dt", column32([](const R& r) -> uint32_t { return r.extraHeader().dt; })},
       {"centerfreq", sampleArray<double>(b, records, fill, [](const R& r) { return r.extraHeader().centerfreq; })},
       {"triggertimestamp",
        sampleArray<u64>(b, records, fill, [](const R& r) { return r.extraHeader().triggertimestamp; })},
       {"inputselectaveragecount", column32([](const R& r) -> uint32_t { return r.extraHeader().inputselectaveragecount; })},
       {"segments", column32([](const R& r) -> uint32_t { return r.extraHeader().segments; })},
       {"totalsegments", column32([](const R& r) -> uint32_t { return r.extraHeader().totalsegments; })},
       {"firstsegmentindex", column32([](const R& r) -> uint32_t { return r.extraHeader().firstsegmentindex; })}});
}

}  // namespace layout_detail

/// One node turned into one array, by the node's container type.
template <ArrayBuilder B>
class LayoutVisitor final : public CoreNodeVisitor {
 public:
  explicit LayoutVisitor(B& builder) : b(builder) {}

  /// The array built; `b.empty()` when no visit made one.
  ArrayOf<B> result() {
    if (!result_) {
      return b.empty();
    }
    ArrayOf<B> array = std::move(*result_);
    result_.reset();
    return array;
  }

  void visit(QvNodeNone&) override { result_ = b.empty(); }

  void visit(qvData<CoreDouble>& node) override {
    result_ = layout_detail::scalarNode<double>(b, node, [this](const auto& samples, const Fill& fill) {
      return sampleArray<double>(b, samples, fill, [](const CoreDouble& s) { return s.value; });
    });
  }

  void visit(qvData<CoreInteger>& node) override {
    result_ = layout_detail::scalarNode<i64>(b, node, [this](const auto& samples, const Fill& fill) {
      // A file holds the signed values as int64; a poll keeps their bits unchanged in a uint64 array.
      using Value = std::conditional_t<kFileRules<B>, i64, u64>;
      return sampleArray<Value>(b, samples, fill, [](const CoreInteger& s) { return static_cast<Value>(s.value); });
    });
  }

  void visit(qvData<CoreComplex>& node) override {
    result_ = convertNodeOrLastValue(b, node, [this](const qvDataChunk<CoreComplex>& chunk) {
      const ChunkStructLayout layout(chunk, B::kRules);
      const Fill fill{layout.rows, layout.columns};
      using S = CoreComplex;
      using C = layout_detail::ColumnOf<B, S>;
      static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
          C::template number<u64, &S::timestamp>("timestamp"),
          C::template complex<&S::value>("value"),
      };
      return chunkFieldStruct(b, layout, layout_detail::columnFields(b, chunk.samples, fill, kColumns));
    });
  }

  void visit(qvData<CoreString>& node) override {
    result_ = convertNodeOrLastValue(b, node, [this](const qvDataChunk<CoreString>& chunk) {
      const ChunkStructLayout layout(chunk, B::kRules, FileHeader::Left);
      const auto& samples = chunk.samples;
      ArrayOf<B> timestamps = b.cells(1, samples.size());
      ArrayOf<B> values = b.cells(1, samples.size());
      for (size_t k = 0; k < samples.size(); ++k) {
        b.setCell(timestamps, k, scalar<u64>(b, samples[k].timestamp));
        // A file keeps an empty text as a 1 x 0 row of its bytes; a poll shows a 0 x 0 uint64.
        const bool pollEmpty = !kFileRules<B> && samples[k].value.empty();
        b.setCell(values, k, pollEmpty ? emptyOf<u64>(b) : layout_detail::bytesRow(b, samples[k].value));
      }
      return chunkStruct(b, layout, {{"timestamp", std::move(timestamps)}, {"value", std::move(values)}});
    });
  }

  void visit(qvData<std::string>& node) override {
    result_ = convertNodeOrLastValue(b, node, [this](const qvDataChunk<std::string>& chunk) {
      const ChunkStructLayout layout(chunk, B::kRules, FileHeader::Left);
      const auto& samples = chunk.samples;
      // A file holds byte strings in a cell whatever the header, an empty one as a 1 x 0 row; a
      // poll holds them in a struct array behind a valid header, an empty one as a 0 x 0 uint8.
      if (kFileRules<B> || layout.header == nullptr) {
        ArrayOf<B> cell = b.cells(1, samples.size());
        for (size_t k = 0; k < samples.size(); ++k) {
          const bool pollEmpty = !kFileRules<B> && samples[k].empty();
          b.setCell(cell, k, pollEmpty ? emptyOf<uint8_t>(b) : layout_detail::bytesRow(b, samples[k]));
        }
        return cell;
      }
      if (samples.empty()) {
        return emptyOf<u64>(b);
      }
      static constexpr RecordField<B, std::string> kFields[] = {
          {"value", [](B& b, const std::string& bytes) { return layout_detail::bytesRow(b, bytes); }},
      };
      return chunkRecords(b, layout, 1, samples.size(), samples, kFields);
    });
  }

  void visit(qvData<uint64_t>& node) override {
    result_ = convertNodeOrLastValue(b, node, [this](const qvDataChunk<uint64_t>& chunk) {
      // A file shows an empty chunk as a 1 x 0 row, a poll as a 0 x 0 array.
      if (!kFileRules<B> && chunk.samples.empty()) {
        return emptyOf<u64>(b);
      }
      return rowAs<u64>(b, chunk.samples.data(), chunk.samples.size());
    });
  }

  void visit(qvData<CoreDemodSample>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::demodChunk(b, chunk); });
  }

  void visit(qvData<CoreAuxInSample>& node) override {
    result_ = convertNode(b, node, [this](const qvDataChunk<CoreAuxInSample>& chunk) {
      using S = CoreAuxInSample;
      using C = layout_detail::ColumnOf<B, S>;
      static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
          C::template number<u64, &S::timestamp>("timestamp"),
          C::template number<double, &S::ch0>("ch0"),
          C::template number<double, &S::ch1>("ch1"),
      };
      return layout_detail::timedColumnChunk(b, chunk, ChunkStructLayout(chunk, B::kRules), kColumns);
    });
  }

  void visit(qvData<CoreDioSample>& node) override {
    result_ = convertNode(b, node, [this](const qvDataChunk<CoreDioSample>& chunk) {
      using S = CoreDioSample;
      using C = layout_detail::ColumnOf<B, S>;
      static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
          C::template number<u64, &S::timestamp>("timestamp"),
          C::template number<uint32_t, &S::bits>("bits"),
      };
      return layout_detail::timedColumnChunk(b, chunk, ChunkStructLayout(chunk, B::kRules), kColumns);
    });
  }

  void visit(qvData<CoreImpedanceSample>& node) override {
    using S = CoreImpedanceSample;
    using C = layout_detail::ColumnOf<B, S>;
    // An empty chunk in a poll shows the flags and trigger bits as int32.
    static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
        C::template number<u64, &S::timestamp>("timestamp"),
        C::template complex<&S::realz, &S::imagz>("z"),
        C::template number<double, &S::frequency>("frequency"),
        C::template number<double, &S::phase>("phase"),
        C::template number<uint32_t, &S::flags, int32_t>("flags"),
        C::template number<uint32_t, &S::trigger, int32_t>("trigger"),
        C::template number<double, &S::param0>("param0"),
        C::template number<double, &S::param1>("param1"),
        C::template number<double, &S::drive>("drive"),
        C::template number<double, &S::bias>("bias"),
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<S>& chunk) {
      const ChunkStructLayout layout(chunk, B::kRules);
      const auto& samples = chunk.samples;
      // A poll gives an empty chunk these classes; a file those of a full one, in its layout's shape.
      if (!kFileRules<B> && samples.empty()) {
        std::vector<Field<B>> fields = layout_detail::emptyFields(b, kColumns);
        fields.push_back({"time", timeStruct(b, chunk.continuousTime)});
        return chunkFieldStruct(b, layout, std::move(fields));
      }
      // A file leaves out the trigger bits.
      return layout_detail::timedColumnChunk(b, chunk, layout, kColumns, kFileRules<B> ? "trigger" : "");
    });
  }

  void visit(qvData<CoreCounterSample>& node) override {
    using S = CoreCounterSample;
    using C = layout_detail::ColumnOf<B, S>;
    static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
        C::template number<u64, &S::timestamp>("timestamp"),
        C::template number<int32_t, &S::counter>("counter"),
        C::template number<uint32_t, &S::trigger>("trigger"),
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<S>& chunk) {
      return layout_detail::columnChunk(b, chunk, kColumns);
    });
  }

  void visit(qvData<CoreTriggerSample>& node) override {
    using S = CoreTriggerSample;
    using C = layout_detail::ColumnOf<B, S>;
    // An empty chunk in a poll shows the sample tick as int64.
    static constexpr layout_detail::SampleColumn<B, S> kColumns[] = {
        C::template number<u64, &S::timestamp>("timestamp"),
        C::template number<u64, &S::sampletick, i64>("sampletick"),
        C::template number<uint32_t, &S::trigger>("trigger"),
        C::template number<uint32_t, &S::missedtrigger>("missedtrigger"),
        C::template number<uint32_t, &S::awgtrigger>("awgtrigger"),
        C::template number<uint32_t, &S::dio>("dio"),
        C::template number<uint32_t, &S::sequenceindex>("sequenceindex"),
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<S>& chunk) {
      return layout_detail::columnChunk(b, chunk, kColumns);
    });
  }

  void visit(qvData<CoreTreeChange>& node) override {
    result_ = convertNode(b, node, [this](const qvDataChunk<CoreTreeChange>& chunk) {
      using C = CoreTreeChange;
      static constexpr RecordField<B, C> kFields[] = {
          {"action", [](B& b, const C& c) { return scalar<uint32_t>(b, c.action); }},
          {"name", [](B& b, const C& c) { return b.text(c.name); }},
      };
      return chunkRecords(b, ChunkStructLayout(chunk, B::kRules, FileHeader::Left), 1, chunk.samples.size(),
                          chunk.samples, kFields);
    });
  }

  void visit(qvData<CoreAsyncReply>& node) override {
    result_ = convertNode(b, node, [this](const qvDataChunk<CoreAsyncReply>& chunk) {
      using A = CoreAsyncReply;
      // A file holds the 16-bit command and the result code as uint32; a poll widens them to uint64.
      using ReplyCode = std::conditional_t<kFileRules<B>, uint32_t, u64>;
      static constexpr RecordField<B, A> kFields[] = {
          {"timestamp", [](B& b, const A& a) { return scalar<u64>(b, a.timestamp); }},
          {"sampletimestamp", [](B& b, const A& a) { return scalar<u64>(b, a.sampletimestamp); }},
          {"command", [](B& b, const A& a) { return scalar<ReplyCode>(b, a.command); }},
          {"resultcode", [](B& b, const A& a) { return scalar<ReplyCode>(b, a.resultcode); }},
          {"tag", [](B& b, const A& a) { return scalar<uint32_t>(b, a.tag); }},
      };
      return chunkRecords(b, ChunkStructLayout(chunk, B::kRules, FileHeader::Left), 1, chunk.samples.size(),
                          chunk.samples, kFields);
    });
  }

  void visit(qvData<CorePwaWave>& node) override {
    using W = CorePwaWave;
    // One row of the wave's bins, in bin order.
    static constexpr auto binRow = [](B& b, const W& wave, auto get) {
      using T = decltype(get(wave.bins.front()));
      auto row = b.template numeric<T>(1, wave.bins.size());
      T* out = row.data();
      for (size_t i = 0; i < wave.bins.size(); ++i) {
        out[i] = get(wave.bins[i]);
      }
      return row.finish();
    };
    using layout_detail::uint8Scalar;
    static constexpr RecordField<B, W> kFields[] = {
        {"timestamp", [](B& b, const W& w) { return scalar<u64>(b, w.timestamp); }},
        {"samplecount", [](B& b, const W& w) { return scalar<u64>(b, w.samplecount); }},
        {"inputselect", [](B& b, const W& w) { return scalar<uint32_t>(b, w.inputselect); }},
        {"oscselect", [](B& b, const W& w) { return scalar<uint32_t>(b, w.oscselect); }},
        {"harmonic", [](B& b, const W& w) { return scalar<uint32_t>(b, w.harmonic); }},
        {"frequency", [](B& b, const W& w) { return scalar<double>(b, w.frequency); }},
        {"type", [](B& b, const W& w) { return uint8Scalar(b, w.type); }},
        {"mode", [](B& b, const W& w) { return uint8Scalar(b, w.mode); }},
        {"overflow", [](B& b, const W& w) { return uint8Scalar(b, w.overflow); }},
        {"commensurable", [](B& b, const W& w) { return uint8Scalar(b, w.commensurable); }},
        {"binphase", [](B& b, const W& w) { return binRow(b, w, [](const auto& x) -> double { return x.binphase; }); }},
        {"x", [](B& b, const W& w) { return binRow(b, w, [](const auto& x) -> double { return x.x; }); }},
        {"y", [](B& b, const W& w) { return binRow(b, w, [](const auto& x) -> double { return x.y; }); }},
        {"countbin", [](B& b, const W& w) { return binRow(b, w, [](const auto& x) -> uint32_t { return x.countbin; }); }},
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<W>& chunk) {
      return chunkRecords(b, ChunkStructLayout(chunk, B::kRules, FileHeader::Left), 1, chunk.samples.size(),
                          chunk.samples, kFields);
    });
  }

  void visit(qvData<CoreScopeWave>& node) override {
    if (node.timestamped()) {
      result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::scopeStruct(b, chunk); });
    } else {
      result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::compactScopeStruct(b, chunk); });
    }
  }

  void visit(qvData<CoreSweeperWave>& node) override {
    using W = CoreSweeperWave;
    using layout_detail::uint8Scalar;
    static constexpr RecordField<B, W> kHeader[] = {
        {"timestamp", [](B& b, const W& w) { return scalar<u64>(b, w.timestamp()); }},
        {"samplecount", [](B& b, const W& w) { return scalar<u64>(b, w.getHeader().samplecount); }},
        {"flags", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().flags); }},
        {"sampleformat", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().sampleformat); }},
        {"sweepmode", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().sweepmode); }},
        {"bandwidthmode", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().bandwidthmode); }},
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<W>& chunk) {
      return layout_detail::signalWaves(b, chunk, kHeader, FileHeader::Written);
    });
  }

  void visit(qvData<CoreSpectrumWave>& node) override {
    using W = CoreSpectrumWave;
    using layout_detail::uint8Scalar;
    static constexpr RecordField<B, W> kHeader[] = {
        {"timestamp", [](B& b, const W& w) { return scalar<u64>(b, w.getHeader().timestamp); }},
        {"samplecount", [](B& b, const W& w) { return scalar<u64>(b, w.getHeader().samplecount); }},
        {"flags", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().flags); }},
        {"sampleformat", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().sampleformat); }},
        {"spectrummode", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().spectrummode); }},
        {"window", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().window); }},
        {"bandwidth", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().bandwidth); }},
        {"rate", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().rate); }},
        {"center", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().center); }},
        {"resolution", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().resolution); }},
        {"aliasingreject", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().aliasingreject); }},
        {"nenbw", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().nenbw); }},
        {"overlap", [](B& b, const W& w) { return scalar<double>(b, w.getHeader().overlap); }},
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<W>& chunk) {
      return layout_detail::signalWaves(b, chunk, kHeader, FileHeader::Left);
    });
  }

  void visit(qvData<CoreAdvisorWave>& node) override {
    using W = CoreAdvisorWave;
    using layout_detail::uint8Scalar;
    static constexpr RecordField<B, W> kHeader[] = {
        {"timestamp", [](B& b, const W& w) { return scalar<u64>(b, w.getHeader().timestamp); }},
        {"samplecount", [](B& b, const W& w) { return scalar<u64>(b, w.getHeader().samplecount); }},
        {"flags", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().flags); }},
        {"sampleformat", [](B& b, const W& w) { return uint8Scalar(b, w.getHeader().sampleformat); }},
    };
    result_ = convertNode(b, node, [this](const qvDataChunk<W>& chunk) {
      return layout_detail::signalWaves(b, chunk, kHeader, FileHeader::Left);
    });
  }

  void visit(qvData<CoreVectorData>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::vectorRecords(b, chunk, false); });
  }

  void visit(qvData<FenvikWaveformVectorData>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::vectorRecords(b, chunk, true); });
  }

  void visit(qvData<FenvikResultLoggerVectorData>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::vectorRecords(b, chunk, true); });
  }

  void visit(qvData<FenvikScopeVectorData>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::scopeVectors(b, chunk); });
  }

  void visit(qvData<FenvikDemodulatorVectorData>& node) override {
    result_ = convertNode(b, node, [this](const auto& chunk) { return layout_detail::demodulatorVectors(b, chunk); });
  }

 private:
  B& b;
  std::optional<ArrayOf<B>> result_;
};

/// One node as one array.
template <ArrayBuilder B>
ArrayOf<B> nodeToArray(B& b, QvNode& node) {
  LayoutVisitor<B> visitor(b);
  node.accept(visitor);
  return visitor.result();
}

/// A result tree as nested structs: every inner level a 1 x C struct with one field per branch
/// (C the most entries of any branch), every leaf with data `leaf(node)`, `b.empty()` where there
/// is nothing.
template <ArrayBuilder B, typename Leaf>
ArrayOf<B> treeToArray(B& b, const MATTree<QvNode>& tree, Leaf& leaf) {
  const auto names = tree.children();
  if (names.empty()) {
    if (tree.hasValue()) {
      return leaf(*tree.get_value());
    }
    return b.empty();
  }
  size_t columns = 1;
  std::vector<const char*> fieldNames;
  fieldNames.reserve(names.size());
  for (const auto& [name, count] : names) {
    columns = std::max(columns, count);
  }
  for (const auto& [name, entries] : tree.branches()) {
    fieldNames.push_back(name.c_str());
  }
  ArrayOf<B> result = structArray(b, 1, columns, fieldNames);
  size_t field = 0;
  for (const auto& [name, entries] : tree.branches()) {
    for (size_t j = 0; j < entries.size(); ++j) {
      b.setField(result, j, field, treeToArray(b, *entries[j], leaf));
    }
    ++field;
  }
  return result;
}

/// A result tree with every leaf its node's array.
template <ArrayBuilder B>
ArrayOf<B> treeToArray(B& b, const MATTree<QvNode>& tree) {
  auto leaf = [&b](QvNode& node) { return nodeToArray(b, node); };
  return treeToArray(b, tree, leaf);
}

}  // namespace quvane::mat_layout
