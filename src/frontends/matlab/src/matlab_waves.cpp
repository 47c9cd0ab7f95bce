// MATLAB values of the wave and vector types: PWA and scope waves, the modules' sweeper, spectrum
// and advisor waves, generic vector data and the Fenvik vector records.

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chunk_layout.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/matlab/matlab_visitor.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"

namespace quvane {

using detail::ChunkStructLayout;

namespace {

template <typename T>
MxArrayPtr uint8Scalar(T value) {
  return createScalar<uint8_t>(mxUINT8_CLASS, static_cast<uint8_t>(value));
}

template <typename T, size_t N>
MxArrayPtr rowOfArray(const std::array<T, N>& values, mxClassID classId) {
  return detail::rowOf(values.data(), N, classId);
}

template <typename T>
MxArrayPtr realRow(std::span<const uint8_t> bytes, mxClassID classId) {
  const size_t n = bytes.size() / sizeof(T);
  MxArrayPtr array = createNumeric(1, n, classId);
  if (n != 0) {
    std::memcpy(mxGetData(array.get()), bytes.data(), n * sizeof(T));
  }
  return array;
}

template <typename T>
MxArrayPtr complexRow(std::span<const uint8_t> bytes, mxClassID classId) {
  const size_t n = bytes.size() / (2 * sizeof(T));
  MxArrayPtr array = createNumeric(1, n, classId, mxCOMPLEX);
  T* real = dataOf<T>(array.get());
  T* imag = imagDataOf<T>(array.get());
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(&real[i], bytes.data() + 2 * i * sizeof(T), sizeof(T));
    std::memcpy(&imag[i], bytes.data() + (2 * i + 1) * sizeof(T), sizeof(T));
  }
  return array;
}

std::span<const uint8_t> bytesOf(const CoreVectorData& record) {
  const auto& data = record.getData();
  if (!data) {
    return {};
  }
  return std::span<const uint8_t>(data->data(), data->size());
}

// The samples of one element type: the wave's own vector, or the event it was built over.
template <typename T, typename Vector>
std::span<const T> samplesOf(const Vector& owned, std::span<const T> view) {
  if (!owned.empty()) {
    return std::span<const T>(owned.data(), owned.size());
  }
  return view;
}

[[noreturn]] void throwScopeFormat(unsigned value) {
  QV_THROW(QVAPIException("Not supported scope sample format " + std::to_string(value)));
}

// The channels of a scope wave as an S x C array (channel blocks) or a C x S array (interleaved).
// A wave whose vector holds fewer samples than its header announces is cut to the samples that
// are there: nothing is read beyond the vector.
template <typename T>
MxArrayPtr scopeChannels(std::span<const T> samples, size_t channels, uint64_t perChannel, bool interleaved,
                         mxClassID classId) {
  const size_t available = channels == 0 ? samples.size() : samples.size() / channels;
  const size_t s = static_cast<size_t>(std::min<uint64_t>(perChannel, available));
  MxArrayPtr array = interleaved ? createNumeric(channels, s, classId) : createNumeric(s, channels, classId);
  if (channels == 0 || s == 0) {
    return array;
  }
  T* out = dataOf<T>(array.get());
  if (interleaved) {
    std::memcpy(out, samples.data(), channels * s * sizeof(T));
  } else {
    const size_t block = samples.size() / channels;
    for (size_t c = 0; c < channels; ++c) {
      std::memcpy(out + c * s, samples.data() + c * block, s * sizeof(T));
    }
  }
  return array;
}

MxArrayPtr scopeWaveArray(const CoreScopeWave& wave) {
  const uint8_t format = wave.sampleformat;
  const uint8_t elements = format & 0x03;
  if (elements == 3) {
    throwScopeFormat(3);
  }
  if (format > 6 || format == 3) {
    throwScopeFormat(format);
  }
  const bool interleaved = (format & kScopeInterleaved) != 0;
  const size_t channels = wave.channelCount;
  const uint64_t perChannel = wave.sampleCount();
  switch (elements) {
    case kScopeFormatInt16:
      return scopeChannels(samplesOf<int16_t>(wave.int16Samples, wave.int16View), channels, perChannel, interleaved,
                           mxINT16_CLASS);
    case kScopeFormatInt32:
      return scopeChannels(samplesOf<int32_t>(wave.int32Samples, wave.int32View), channels, perChannel, interleaved,
                           mxINT32_CLASS);
    default:
      return scopeChannels(samplesOf<float>(wave.floatSamples, wave.floatView), channels, perChannel, interleaved,
                           mxSINGLE_CLASS);
  }
}

MxArrayPtr scopeStruct(const qvDataChunk<CoreScopeWave>& chunk) {
  using W = CoreScopeWave;
  static constexpr RecordField<W> kFields[] = {
      {"wave", [](const W& w) { return scopeWaveArray(w); }},
      {"timestamp", [](const W& w) { return toMatlabUint64(w.timestamp); }},
      {"triggertimestamp", [](const W& w) { return toMatlabUint64(w.triggertimestamp); }},
      {"dt", [](const W& w) { return toMatlabDouble(w.dt); }},
      {"channelenable", [](const W& w) { return rowOfArray(w.channelenable, mxUINT8_CLASS); }},
      {"channelinput", [](const W& w) { return rowOfArray(w.channelinput, mxUINT8_CLASS); }},
      {"triggerenable", [](const W& w) { return uint8Scalar(w.triggerenable); }},
      {"triggerinput", [](const W& w) { return uint8Scalar(w.triggerinput); }},
      {"channelbwlimit", [](const W& w) { return rowOfArray(w.channelbwlimit, mxUINT8_CLASS); }},
      {"channelmath", [](const W& w) { return rowOfArray(w.channelmath, mxUINT8_CLASS); }},
      {"channelscaling", [](const W& w) { return rowOfArray(w.channelscaling, mxSINGLE_CLASS); }},
      {"channeloffset", [](const W& w) { return rowOfArray(w.channeloffset, mxDOUBLE_CLASS); }},
      {"sequencenumber", [](const W& w) { return toMatlabUint32(w.sequencenumber); }},
      {"segmentnumber", [](const W& w) { return toMatlabUint32(w.segmentnumber); }},
      {"blocknumber", [](const W& w) { return toMatlabUint32(w.blocknumber); }},
      {"totalsamples", [](const W& w) { return toMatlabUint64(w.totalsamples); }},
      {"datatransfermode", [](const W& w) { return uint8Scalar(w.datatransfermode); }},
      {"blockmarker", [](const W& w) { return uint8Scalar(w.blockmarker); }},
      {"flags", [](const W& w) { return uint8Scalar(w.flags); }},
      {"sampleformat", [](const W& w) { return uint8Scalar(w.sampleformat); }},
  };
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  return detail::chunkRecords(layout, 1, chunk.samples.size(), chunk.samples, kFields);
}

MxArrayPtr compactScopeStruct(const qvDataChunk<CoreScopeWave>& chunk) {
  using W = CoreScopeWave;
  static constexpr RecordField<W> kFields[] = {
      {"dt", [](const W& w) { return toMatlabDouble(w.dt); }},
      {"scopechannel", [](const W& w) { return toMatlabUint32(w.channelinput[0]); }},
      {"triggerchannel", [](const W& w) { return toMatlabUint32(w.triggerinput); }},
      {"bwlimit", [](const W& w) { return toMatlabUint32(w.channelbwlimit[0]); }},
      {"wave",
       [](const W& w) {
         const auto samples = samplesOf<int16_t>(w.int16Samples, w.int16View);
         return detail::rowOf(samples.data(), samples.size(), mxINT16_CLASS);
       }},
  };
  return recordStructs(1, chunk.samples.size(), std::span<const W>(chunk.samples), kFields, {},
                       [](mxArray*, size_t) {});
}

// MATLAB cannot hold two fields of one name, and an impedance sweep has an integer signal "flags"
// beside the header's flags: a signal named like an earlier field keeps its data under the first
// free name of the form name_1, name_2, ...
std::string uniqueFieldName(const std::vector<std::string>& names, const std::string& name) {
  std::string unique = name;
  for (size_t i = 1; std::find(names.begin(), names.end(), unique) != names.end(); ++i) {
    unique = name + "_" + std::to_string(i);
  }
  return unique;
}

// The field name of each signal of the first wave, double signals first.
struct SignalFields {
  std::vector<std::string> names;
  std::map<std::string, std::string> doubles;
  std::map<std::string, std::string> integers;

  template <typename Map>
  void add(const Map& signals, std::map<std::string, std::string>& fields) {
    for (const auto& entry : signals) {
      std::string field = uniqueFieldName(names, entry.first);
      names.push_back(field);
      fields.emplace(entry.first, std::move(field));
    }
  }
};

// The wave's signals under the first wave's field names; a signal the wave lacks leaves its field
// empty, one the first wave lacked is not output.
template <typename Map>
void setSignals(mxArray* s, size_t k, const std::map<std::string, std::string>& fields, const Map& signals,
                mxClassID classId) {
  for (const auto& [signal, field] : fields) {
    const auto found = signals.find(signal);
    if (found != signals.end()) {
      setField(s, k, field.c_str(), detail::rowOf(found->second.data(), found->second.size(), classId));
    }
  }
}

// Module result waves: a 1 x N struct array of the leading fields, the wave's own header fields and
// its signals, double ones first.
template <typename W, size_t N>
MxArrayPtr signalWaves(const qvDataChunk<W>& chunk, const RecordField<W> (&headerFields)[N]) {
  const auto& waves = chunk.samples;
  if (waves.empty()) {
    return detail::emptyOf(mxUINT64_CLASS);
  }
  const ChunkStructLayout layout(chunk.header.get(), waves.size());
  const W& first = waves.front();
  constexpr bool kIntegerSignals = requires(const W& w) { w.getIntegerSignals(); };
  SignalFields signals;
  for (const char* name : layout.leadingNames()) {
    signals.names.emplace_back(name);
  }
  for (const RecordField<W>& f : headerFields) {
    signals.names.emplace_back(f.name);
  }
  signals.add(first.getSignals(), signals.doubles);
  if constexpr (kIntegerSignals) {
    signals.add(first.getIntegerSignals(), signals.integers);
  }
  MxArrayPtr result = createStruct(1, waves.size(), signals.names);
  mxArray* s = result.get();
  for (size_t k = 0; k < waves.size(); ++k) {
    const W& wave = waves[k];
    layout.setLeading(s, k);
    for (const RecordField<W>& f : headerFields) {
      setField(s, k, f.name, f.value(wave));
    }
    setSignals(s, k, signals.doubles, wave.getSignals(), mxDOUBLE_CLASS);
    if constexpr (kIntegerSignals) {
      setSignals(s, k, signals.integers, wave.getIntegerSignals(), mxUINT64_CLASS);
    }
  }
  return result;
}

// Generic vector records: one struct element per record, as a row or as a column.
template <typename V>
MxArrayPtr vectorRecords(const qvDataChunk<V>& chunk, bool column) {
  static constexpr RecordField<V> kFields[] = {
      {"timestamp", [](const V& r) { return toMatlabUint64(r.timestamp()); }},
      {"flags", [](const V& r) { return uint8Scalar(r.flags()); }},
      {"vector", [](const V& r) { return vectorToMatlab(r.elementType(), bytesOf(r)); }},
  };
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const size_t n = chunk.samples.size();
  return column ? detail::chunkRecords(layout, n, 1, chunk.samples, kFields)
                : detail::chunkRecords(layout, 1, n, chunk.samples, kFields);
}

// The Fenvik records of a chunk spread over its layout's R x C cells; records beyond the cells are
// not output and cells without a record keep empty or padded values.
MxArrayPtr demodulatorVectors(const qvDataChunk<FenvikDemodulatorVectorData>& chunk) {
  using R = FenvikDemodulatorVectorData;
  static constexpr RecordField<R> kSegments[] = {
      {"segments",
       [](const R& record) {
         const FenvikDemodulatorExtraHeader& header = record.extraHeader();
         const DemodVectorElements elements = record.complexSamples();
         MxArrayPtr x = createNumeric(1, elements.size(), mxDOUBLE_CLASS);
         MxArrayPtr y = createNumeric(1, elements.size(), mxDOUBLE_CLASS);
         double* xs = dataOf<double>(x.get());
         double* ys = dataOf<double>(y.get());
         for (size_t i = 0; i < elements.size(); ++i) {
           const DemodVectorElement element = elements[i];
           xs[i] = static_cast<double>(element.real) * header.scaling;
           ys[i] = static_cast<double>(element.imag) * header.scaling;
         }
         return structOf({{"x", std::move(x)},
                          {"y", std::move(y)},
                          {"timestamp", toMatlabUint64(header.timestamp)},
                          {"dt", toMatlabUint64(header.dt)},
                          {"centerfreq", toMatlabDouble(header.centerfreq)}});
       }},
  };
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& records = chunk.samples;
  const detail::Fill fill{layout.rows, layout.columns, false};
  return detail::chunkStruct(
      layout,
      {{"vector", recordStructs(layout.rows, layout.columns, std::span<const R>(records), kSegments, {},
                                [](mxArray*, size_t) {})},
       {"timestamp", detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS,
                                                   [](const R& r) { return r.extraHeader().timestamp; })},
       {"dt", detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS, [](const R& r) { return r.extraHeader().dt; })},
       {"centerfreq", detail::sampleDoubles(records, fill, [](const R& r) { return r.extraHeader().centerfreq; })},
       {"oscillatorsource", detail::sampleArray<uint16_t>(records, fill, mxUINT16_CLASS,
                                                          [](const R& r) {
                                                            return static_cast<uint16_t>(r.extraHeader().oscillatorsource);
                                                          })},
       {"signalsource", detail::sampleArray<uint16_t>(records, fill, mxUINT16_CLASS, [](const R& r) {
          return static_cast<uint16_t>(r.extraHeader().signalsource);
        })}});
}

MxArrayPtr scopeVectors(const qvDataChunk<FenvikScopeVectorData>& chunk) {
  using R = FenvikScopeVectorData;
  static constexpr RecordField<R> kSegments[] = {
      {"segments",
       [](const R& record) {
         const FenvikScopeExtraHeader& header = record.extraHeader();
         return structOf({{"iq", vectorToMatlab(record.elementType(), bytesOf(record))},
                          {"timestamp", toMatlabUint64(header.timestamp)},
                          {"dt", toMatlabUint32(header.dt)},
                          {"centerfreq", toMatlabDouble(header.centerfreq)}});
       }},
  };
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& records = chunk.samples;
  const detail::Fill fill{layout.rows, layout.columns, false};
  const auto column32 = [&](uint32_t (*get)(const R&)) {
    return detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, get);
  };
  return detail::chunkStruct(
      layout,
      {{"vector", recordStructs(layout.rows, layout.columns, std::span<const R>(records), kSegments, {},
                                [](mxArray*, size_t) {})},
       {"timestamp", detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS,
                                                   [](const R& r) { return r.extraHeader().timestamp; })},
       {"dt", column32([](const R& r) -> uint32_t { return r.extraHeader().dt; })},
       {"centerfreq", detail::sampleDoubles(records, fill, [](const R& r) { return r.extraHeader().centerfreq; })},
       {"triggertimestamp", detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS,
                                                          [](const R& r) { return r.extraHeader().triggertimestamp; })},
       {"inputselectaveragecount", column32([](const R& r) -> uint32_t { return r.extraHeader().inputselectaveragecount; })},
       {"segments", column32([](const R& r) -> uint32_t { return r.extraHeader().segments; })},
       {"totalsegments", column32([](const R& r) -> uint32_t { return r.extraHeader().totalsegments; })},
       {"firstsegmentindex", column32([](const R& r) -> uint32_t { return r.extraHeader().firstsegmentindex; })}});
}

}  // namespace

MxArrayPtr vectorToMatlab(QVVectorElementType_enum elementType, std::span<const uint8_t> bytes) {
  switch (elementType) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8:
      return realRow<uint8_t>(bytes, mxUINT8_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_UINT16:
      return realRow<uint16_t>(bytes, mxUINT16_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_UINT32:
      return realRow<uint32_t>(bytes, mxUINT32_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_UINT64:
      return realRow<uint64_t>(bytes, mxUINT64_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_FLOAT:
      return realRow<float>(bytes, mxSINGLE_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE:
      return realRow<double>(bytes, mxDOUBLE_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: {
      const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
      return createString(std::string(bytes.begin(), end));
    }
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      return complexRow<float>(bytes, mxSINGLE_CLASS);
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      return complexRow<double>(bytes, mxDOUBLE_CLASS);
  }
  QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(static_cast<int32_t>(elementType))));
}

void MatlabVisitor::visit(qvData<CorePwaWave>& node) {
  using W = CorePwaWave;
  // One row of the wave's bins, in bin order.
  static constexpr auto binRow = [](const W& wave, mxClassID classId, auto get) {
    using T = decltype(get(wave.bins.front()));
    MxArrayPtr row = createNumeric(1, wave.bins.size(), classId);
    T* out = dataOf<T>(row.get());
    for (size_t b = 0; b < wave.bins.size(); ++b) {
      out[b] = get(wave.bins[b]);
    }
    return row;
  };
  static constexpr RecordField<W> kFields[] = {
      {"timestamp", [](const W& w) { return toMatlabUint64(w.timestamp); }},
      {"samplecount", [](const W& w) { return toMatlabUint64(w.samplecount); }},
      {"inputselect", [](const W& w) { return toMatlabUint32(w.inputselect); }},
      {"oscselect", [](const W& w) { return toMatlabUint32(w.oscselect); }},
      {"harmonic", [](const W& w) { return toMatlabUint32(w.harmonic); }},
      {"frequency", [](const W& w) { return toMatlabDouble(w.frequency); }},
      {"type", [](const W& w) { return uint8Scalar(w.type); }},
      {"mode", [](const W& w) { return uint8Scalar(w.mode); }},
      {"overflow", [](const W& w) { return uint8Scalar(w.overflow); }},
      {"commensurable", [](const W& w) { return uint8Scalar(w.commensurable); }},
      {"binphase", [](const W& w) { return binRow(w, mxDOUBLE_CLASS, [](const auto& b) -> double { return b.binphase; }); }},
      {"x", [](const W& w) { return binRow(w, mxDOUBLE_CLASS, [](const auto& b) -> double { return b.x; }); }},
      {"y", [](const W& w) { return binRow(w, mxDOUBLE_CLASS, [](const auto& b) -> double { return b.y; }); }},
      {"countbin",
       [](const W& w) { return binRow(w, mxUINT32_CLASS, [](const auto& b) -> uint32_t { return b.countbin; }); }},
  };
  result_ = detail::convertNode(node, [](const qvDataChunk<W>& chunk) {
    const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
    return detail::chunkRecords(layout, 1, chunk.samples.size(), chunk.samples, kFields);
  });
}

void MatlabVisitor::visit(qvData<CoreScopeWave>& node) {
  if (node.timestamped()) {
    result_ = detail::convertNode(node, scopeStruct);
  } else {
    result_ = detail::convertNode(node, compactScopeStruct);
  }
}

void MatlabVisitor::visit(qvData<CoreSweeperWave>& node) {
  using W = CoreSweeperWave;
  static constexpr RecordField<W> kHeader[] = {
      {"timestamp", [](const W& w) { return toMatlabUint64(w.timestamp()); }},
      {"samplecount", [](const W& w) { return toMatlabUint64(w.getHeader().samplecount); }},
      {"flags", [](const W& w) { return uint8Scalar(w.getHeader().flags); }},
      {"sampleformat", [](const W& w) { return uint8Scalar(w.getHeader().sampleformat); }},
      {"sweepmode", [](const W& w) { return uint8Scalar(w.getHeader().sweepmode); }},
      {"bandwidthmode", [](const W& w) { return uint8Scalar(w.getHeader().bandwidthmode); }},
  };
  result_ = detail::convertNode(node, [](const qvDataChunk<W>& chunk) { return signalWaves(chunk, kHeader); });
}

void MatlabVisitor::visit(qvData<CoreSpectrumWave>& node) {
  using W = CoreSpectrumWave;
  static constexpr RecordField<W> kHeader[] = {
      {"timestamp", [](const W& w) { return toMatlabUint64(w.getHeader().timestamp); }},
      {"samplecount", [](const W& w) { return toMatlabUint64(w.getHeader().samplecount); }},
      {"flags", [](const W& w) { return uint8Scalar(w.getHeader().flags); }},
      {"sampleformat", [](const W& w) { return uint8Scalar(w.getHeader().sampleformat); }},
      {"spectrummode", [](const W& w) { return uint8Scalar(w.getHeader().spectrummode); }},
      {"window", [](const W& w) { return uint8Scalar(w.getHeader().window); }},
      {"bandwidth", [](const W& w) { return toMatlabDouble(w.getHeader().bandwidth); }},
      {"rate", [](const W& w) { return toMatlabDouble(w.getHeader().rate); }},
      {"center", [](const W& w) { return toMatlabDouble(w.getHeader().center); }},
      {"resolution", [](const W& w) { return toMatlabDouble(w.getHeader().resolution); }},
      {"aliasingreject", [](const W& w) { return toMatlabDouble(w.getHeader().aliasingreject); }},
      {"nenbw", [](const W& w) { return toMatlabDouble(w.getHeader().nenbw); }},
      {"overlap", [](const W& w) { return toMatlabDouble(w.getHeader().overlap); }},
  };
  result_ = detail::convertNode(node, [](const qvDataChunk<W>& chunk) { return signalWaves(chunk, kHeader); });
}

void MatlabVisitor::visit(qvData<CoreAdvisorWave>& node) {
  using W = CoreAdvisorWave;
  static constexpr RecordField<W> kHeader[] = {
      {"timestamp", [](const W& w) { return toMatlabUint64(w.getHeader().timestamp); }},
      {"samplecount", [](const W& w) { return toMatlabUint64(w.getHeader().samplecount); }},
      {"flags", [](const W& w) { return uint8Scalar(w.getHeader().flags); }},
      {"sampleformat", [](const W& w) { return uint8Scalar(w.getHeader().sampleformat); }},
  };
  result_ = detail::convertNode(node, [](const qvDataChunk<W>& chunk) { return signalWaves(chunk, kHeader); });
}

void MatlabVisitor::visit(qvData<CoreVectorData>& node) {
  result_ = detail::convertNode(node, [](const auto& chunk) { return vectorRecords(chunk, false); });
}

void MatlabVisitor::visit(qvData<FenvikWaveformVectorData>& node) {
  result_ = detail::convertNode(node, [](const auto& chunk) { return vectorRecords(chunk, true); });
}

void MatlabVisitor::visit(qvData<FenvikResultLoggerVectorData>& node) {
  result_ = detail::convertNode(node, [](const auto& chunk) { return vectorRecords(chunk, true); });
}

void MatlabVisitor::visit(qvData<FenvikScopeVectorData>& node) {
  result_ = detail::convertNode(node, scopeVectors);
}

void MatlabVisitor::visit(qvData<FenvikDemodulatorVectorData>& node) {
  result_ = detail::convertNode(node, demodulatorVectors);
}

}  // namespace quvane
