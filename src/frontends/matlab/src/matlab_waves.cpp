// MATLAB values of the wave and vector types: PWA and scope waves, the modules' sweeper, spectrum
// and advisor waves, generic vector data and the Fenvik vector records.

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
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
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& waves = chunk.samples;
  MxArrayPtr result = createStruct(
      1, waves.size(),
      layout.fieldNames({"wave", "timestamp", "triggertimestamp", "dt", "channelenable", "channelinput",
                         "triggerenable", "triggerinput", "channelbwlimit", "channelmath", "channelscaling",
                         "channeloffset", "sequencenumber", "segmentnumber", "blocknumber", "totalsamples",
                         "datatransfermode", "blockmarker", "flags", "sampleformat"}));
  mxArray* s = result.get();
  const size_t first = layout.leadingCount();
  for (size_t k = 0; k < waves.size(); ++k) {
    const CoreScopeWave& wave = waves[k];
    layout.setLeading(s, k);
    setField(s, k, first, scopeWaveArray(wave));
    setField(s, k, first + 1, toMatlabUint64(wave.timestamp));
    setField(s, k, first + 2, toMatlabUint64(wave.triggertimestamp));
    setField(s, k, first + 3, toMatlabDouble(wave.dt));
    setField(s, k, first + 4, rowOfArray(wave.channelenable, mxUINT8_CLASS));
    setField(s, k, first + 5, rowOfArray(wave.channelinput, mxUINT8_CLASS));
    setField(s, k, first + 6, uint8Scalar(wave.triggerenable));
    setField(s, k, first + 7, uint8Scalar(wave.triggerinput));
    setField(s, k, first + 8, rowOfArray(wave.channelbwlimit, mxUINT8_CLASS));
    setField(s, k, first + 9, rowOfArray(wave.channelmath, mxUINT8_CLASS));
    setField(s, k, first + 10, rowOfArray(wave.channelscaling, mxSINGLE_CLASS));
    setField(s, k, first + 11, rowOfArray(wave.channeloffset, mxDOUBLE_CLASS));
    setField(s, k, first + 12, toMatlabUint32(wave.sequencenumber));
    setField(s, k, first + 13, toMatlabUint32(wave.segmentnumber));
    setField(s, k, first + 14, toMatlabUint32(wave.blocknumber));
    setField(s, k, first + 15, toMatlabUint64(wave.totalsamples));
    setField(s, k, first + 16, uint8Scalar(wave.datatransfermode));
    setField(s, k, first + 17, uint8Scalar(wave.blockmarker));
    setField(s, k, first + 18, uint8Scalar(wave.flags));
    setField(s, k, first + 19, uint8Scalar(wave.sampleformat));
  }
  return result;
}

MxArrayPtr compactScopeStruct(const qvDataChunk<CoreScopeWave>& chunk) {
  const auto& waves = chunk.samples;
  MxArrayPtr result = createStruct(1, waves.size(), {"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"});
  mxArray* s = result.get();
  for (size_t k = 0; k < waves.size(); ++k) {
    const CoreScopeWave& wave = waves[k];
    const auto samples = samplesOf<int16_t>(wave.int16Samples, wave.int16View);
    setField(s, k, 0, toMatlabDouble(wave.dt));
    setField(s, k, 1, toMatlabUint32(wave.channelinput[0]));
    setField(s, k, 2, toMatlabUint32(wave.triggerinput));
    setField(s, k, 3, toMatlabUint32(wave.channelbwlimit[0]));
    setField(s, k, 4, detail::rowOf(samples.data(), samples.size(), mxINT16_CLASS));
  }
  return result;
}

// MATLAB cannot hold two fields of one name, and an impedance sweep has an integer signal "flags"
// beside the header's flags: a signal named like an earlier field keeps its data under the first
// free name of the form name_1, name_2, ...
void addFieldName(std::vector<std::string>& names, const std::string& name) {
  std::string unique = name;
  for (size_t i = 1; std::find(names.begin(), names.end(), unique) != names.end(); ++i) {
    unique = name + "_" + std::to_string(i);
  }
  names.push_back(std::move(unique));
}

template <typename Map>
void addSignalNames(std::vector<std::string>& names, const Map& signals) {
  for (const auto& entry : signals) {
    addFieldName(names, entry.first);
  }
}

// The wave's signals under the first wave's names, from field `field` on; a name the wave lacks
// leaves its field empty. Returns the field after the last one set.
template <typename Map>
size_t setSignals(mxArray* s, size_t k, size_t field, const Map& names, const Map& signals, mxClassID classId) {
  for (const auto& entry : names) {
    const auto found = signals.find(entry.first);
    if (found != signals.end()) {
      setField(s, k, field, detail::rowOf(found->second.data(), found->second.size(), classId));
    }
    ++field;
  }
  return field;
}

// Module result waves: a 1 x N struct array of the leading fields, the wave's own header fields
// (set by `setHeader` from the given field on) and its signals, double ones first.
template <typename W, typename SetHeader>
MxArrayPtr signalWaves(const qvDataChunk<W>& chunk, std::initializer_list<const char*> headerNames,
                       SetHeader setHeader) {
  const auto& waves = chunk.samples;
  if (waves.empty()) {
    return detail::emptyOf(mxUINT64_CLASS);
  }
  const ChunkStructLayout layout(chunk.header.get(), waves.size());
  const W& first = waves.front();
  constexpr bool kIntegerSignals = requires(const W& w) { w.getIntegerSignals(); };
  std::vector<std::string> names;
  for (const char* name : layout.fieldNames(headerNames)) {
    names.emplace_back(name);
  }
  addSignalNames(names, first.getSignals());
  if constexpr (kIntegerSignals) {
    addSignalNames(names, first.getIntegerSignals());
  }
  MxArrayPtr result = createStruct(1, waves.size(), names);
  mxArray* s = result.get();
  const size_t leading = layout.leadingCount();
  for (size_t k = 0; k < waves.size(); ++k) {
    const W& wave = waves[k];
    layout.setLeading(s, k);
    setHeader(s, k, leading, wave);
    const size_t field =
        setSignals(s, k, leading + headerNames.size(), first.getSignals(), wave.getSignals(), mxDOUBLE_CLASS);
    if constexpr (kIntegerSignals) {
      setSignals(s, k, field, first.getIntegerSignals(), wave.getIntegerSignals(), mxUINT64_CLASS);
    }
  }
  return result;
}

// Generic vector records: one struct element per record, as a row or as a column.
template <typename V>
MxArrayPtr vectorRecords(const qvDataChunk<V>& chunk, bool column) {
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& records = chunk.samples;
  const size_t n = records.size();
  MxArrayPtr result = column ? createStruct(n, 1, layout.fieldNames({"timestamp", "flags", "vector"}))
                             : createStruct(1, n, layout.fieldNames({"timestamp", "flags", "vector"}));
  mxArray* s = result.get();
  const size_t first = layout.leadingCount();
  for (size_t k = 0; k < n; ++k) {
    const V& record = records[k];
    layout.setLeading(s, k);
    setField(s, k, first, toMatlabUint64(record.timestamp()));
    setField(s, k, first + 1, uint8Scalar(record.flags()));
    setField(s, k, first + 2, vectorToMatlab(record.elementType(), bytesOf(record)));
  }
  return result;
}

// The records of a chunk spread over its layout's R x C cells; records beyond the cells are not
// output and cells without a record keep empty or zero values.
struct RecordGrid {
  size_t rows;
  size_t columns;
  size_t count;
};

template <typename V>
RecordGrid recordGrid(const ChunkStructLayout& layout, const std::vector<V>& records) {
  return RecordGrid{layout.rows, layout.columns, std::min(records.size(), layout.cells())};
}

MxArrayPtr demodulatorVectors(const qvDataChunk<FenvikDemodulatorVectorData>& chunk) {
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& records = chunk.samples;
  const RecordGrid grid = recordGrid(layout, records);
  using R = FenvikDemodulatorVectorData;
  const detail::Fill fill{grid.rows, grid.columns, false};

  MxArrayPtr vectors = createStruct(grid.rows, grid.columns, {"segments"});
  for (size_t k = 0; k < grid.count; ++k) {
    const R& record = records[k];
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
    MxArrayPtr segments = createStruct(1, 1, {"x", "y", "timestamp", "dt", "centerfreq"});
    setField(segments.get(), 0, 0, std::move(x));
    setField(segments.get(), 0, 1, std::move(y));
    setField(segments.get(), 0, 2, toMatlabUint64(header.timestamp));
    setField(segments.get(), 0, 3, toMatlabUint64(header.dt));
    setField(segments.get(), 0, 4, toMatlabDouble(header.centerfreq));
    setField(vectors.get(), k, 0, std::move(segments));
  }

  MxArrayPtr result = createStruct(
      1, 1, layout.fieldNames({"vector", "timestamp", "dt", "centerfreq", "oscillatorsource", "signalsource"}));
  mxArray* s = result.get();
  const size_t first = layout.leadingCount();
  layout.setLeading(s, 0);
  setField(s, 0, first, std::move(vectors));
  setField(s, 0, first + 1, detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS, [](const R& r) {
             return r.extraHeader().timestamp;
           }));
  setField(s, 0, first + 2,
           detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS, [](const R& r) { return r.extraHeader().dt; }));
  setField(s, 0, first + 3, detail::sampleDoubles(records, fill, [](const R& r) { return r.extraHeader().centerfreq; }));
  setField(s, 0, first + 4, detail::sampleArray<uint16_t>(records, fill, mxUINT16_CLASS, [](const R& r) {
             return static_cast<uint16_t>(r.extraHeader().oscillatorsource);
           }));
  setField(s, 0, first + 5, detail::sampleArray<uint16_t>(records, fill, mxUINT16_CLASS, [](const R& r) {
             return static_cast<uint16_t>(r.extraHeader().signalsource);
           }));
  return result;
}

MxArrayPtr scopeVectors(const qvDataChunk<FenvikScopeVectorData>& chunk) {
  const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
  const auto& records = chunk.samples;
  const RecordGrid grid = recordGrid(layout, records);
  using R = FenvikScopeVectorData;
  const detail::Fill fill{grid.rows, grid.columns, false};

  MxArrayPtr vectors = createStruct(grid.rows, grid.columns, {"segments"});
  for (size_t k = 0; k < grid.count; ++k) {
    const R& record = records[k];
    const FenvikScopeExtraHeader& header = record.extraHeader();
    MxArrayPtr segments = createStruct(1, 1, {"iq", "timestamp", "dt", "centerfreq"});
    setField(segments.get(), 0, 0, vectorToMatlab(record.elementType(), bytesOf(record)));
    setField(segments.get(), 0, 1, toMatlabUint64(header.timestamp));
    setField(segments.get(), 0, 2, toMatlabUint32(header.dt));
    setField(segments.get(), 0, 3, toMatlabDouble(header.centerfreq));
    setField(vectors.get(), k, 0, std::move(segments));
  }

  MxArrayPtr result = createStruct(
      1, 1,
      layout.fieldNames({"vector", "timestamp", "dt", "centerfreq", "triggertimestamp", "inputselectaveragecount",
                         "segments", "totalsegments", "firstsegmentindex"}));
  mxArray* s = result.get();
  const size_t first = layout.leadingCount();
  layout.setLeading(s, 0);
  setField(s, 0, first, std::move(vectors));
  setField(s, 0, first + 1, detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS, [](const R& r) {
             return r.extraHeader().timestamp;
           }));
  setField(s, 0, first + 2,
           detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, [](const R& r) { return r.extraHeader().dt; }));
  setField(s, 0, first + 3, detail::sampleDoubles(records, fill, [](const R& r) { return r.extraHeader().centerfreq; }));
  setField(s, 0, first + 4, detail::sampleArray<uint64_t>(records, fill, mxUINT64_CLASS, [](const R& r) {
             return r.extraHeader().triggertimestamp;
           }));
  setField(s, 0, first + 5, detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, [](const R& r) {
             return r.extraHeader().inputselectaveragecount;
           }));
  setField(s, 0, first + 6, detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, [](const R& r) {
             return r.extraHeader().segments;
           }));
  setField(s, 0, first + 7, detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, [](const R& r) {
             return r.extraHeader().totalsegments;
           }));
  setField(s, 0, first + 8, detail::sampleArray<uint32_t>(records, fill, mxUINT32_CLASS, [](const R& r) {
             return r.extraHeader().firstsegmentindex;
           }));
  return result;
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
  result_ = detail::convertNode(node, [](const qvDataChunk<CorePwaWave>& chunk) {
    const ChunkStructLayout layout(chunk.header.get(), chunk.samples.size());
    const auto& waves = chunk.samples;
    MxArrayPtr result = createStruct(
        1, waves.size(),
        layout.fieldNames({"timestamp", "samplecount", "inputselect", "oscselect", "harmonic", "frequency", "type",
                           "mode", "overflow", "commensurable", "binphase", "x", "y", "countbin"}));
    mxArray* s = result.get();
    const size_t first = layout.leadingCount();
    for (size_t k = 0; k < waves.size(); ++k) {
      const CorePwaWave& wave = waves[k];
      const size_t bins = wave.bins.size();
      MxArrayPtr phase = createNumeric(1, bins, mxDOUBLE_CLASS);
      MxArrayPtr x = createNumeric(1, bins, mxDOUBLE_CLASS);
      MxArrayPtr y = createNumeric(1, bins, mxDOUBLE_CLASS);
      MxArrayPtr count = createNumeric(1, bins, mxUINT32_CLASS);
      for (size_t b = 0; b < bins; ++b) {
        dataOf<double>(phase.get())[b] = wave.bins[b].binphase;
        dataOf<double>(x.get())[b] = wave.bins[b].x;
        dataOf<double>(y.get())[b] = wave.bins[b].y;
        dataOf<uint32_t>(count.get())[b] = wave.bins[b].countbin;
      }
      layout.setLeading(s, k);
      setField(s, k, first, toMatlabUint64(wave.timestamp));
      setField(s, k, first + 1, toMatlabUint64(wave.samplecount));
      setField(s, k, first + 2, toMatlabUint32(wave.inputselect));
      setField(s, k, first + 3, toMatlabUint32(wave.oscselect));
      setField(s, k, first + 4, toMatlabUint32(wave.harmonic));
      setField(s, k, first + 5, toMatlabDouble(wave.frequency));
      setField(s, k, first + 6, uint8Scalar(wave.type));
      setField(s, k, first + 7, uint8Scalar(wave.mode));
      setField(s, k, first + 8, uint8Scalar(wave.overflow));
      setField(s, k, first + 9, uint8Scalar(wave.commensurable));
      setField(s, k, first + 10, std::move(phase));
      setField(s, k, first + 11, std::move(x));
      setField(s, k, first + 12, std::move(y));
      setField(s, k, first + 13, std::move(count));
    }
    return result;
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
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreSweeperWave>& chunk) {
    return signalWaves(chunk, {"timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"},
                       [](mxArray* s, size_t k, size_t first, const CoreSweeperWave& wave) {
                         const CoreSweeperWaveHeader& header = wave.getHeader();
                         setField(s, k, first, toMatlabUint64(wave.timestamp()));
                         setField(s, k, first + 1, toMatlabUint64(header.samplecount));
                         setField(s, k, first + 2, uint8Scalar(header.flags));
                         setField(s, k, first + 3, uint8Scalar(header.sampleformat));
                         setField(s, k, first + 4, uint8Scalar(header.sweepmode));
                         setField(s, k, first + 5, uint8Scalar(header.bandwidthmode));
                       });
  });
}

void MatlabVisitor::visit(qvData<CoreSpectrumWave>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreSpectrumWave>& chunk) {
    return signalWaves(chunk,
                       {"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth",
                        "rate", "center", "resolution", "aliasingreject", "nenbw", "overlap"},
                       [](mxArray* s, size_t k, size_t first, const CoreSpectrumWave& wave) {
                         const CoreSpectrumWaveHeader& header = wave.getHeader();
                         setField(s, k, first, toMatlabUint64(header.timestamp));
                         setField(s, k, first + 1, toMatlabUint64(header.samplecount));
                         setField(s, k, first + 2, uint8Scalar(header.flags));
                         setField(s, k, first + 3, uint8Scalar(header.sampleformat));
                         setField(s, k, first + 4, uint8Scalar(header.spectrummode));
                         setField(s, k, first + 5, uint8Scalar(header.window));
                         setField(s, k, first + 6, toMatlabDouble(header.bandwidth));
                         setField(s, k, first + 7, toMatlabDouble(header.rate));
                         setField(s, k, first + 8, toMatlabDouble(header.center));
                         setField(s, k, first + 9, toMatlabDouble(header.resolution));
                         setField(s, k, first + 10, toMatlabDouble(header.aliasingreject));
                         setField(s, k, first + 11, toMatlabDouble(header.nenbw));
                         setField(s, k, first + 12, toMatlabDouble(header.overlap));
                       });
  });
}

void MatlabVisitor::visit(qvData<CoreAdvisorWave>& node) {
  result_ = detail::convertNode(node, [](const qvDataChunk<CoreAdvisorWave>& chunk) {
    return signalWaves(chunk, {"timestamp", "samplecount", "flags", "sampleformat"},
                       [](mxArray* s, size_t k, size_t first, const CoreAdvisorWave& wave) {
                         const CoreAdvisorWaveHeader& header = wave.getHeader();
                         setField(s, k, first, toMatlabUint64(header.timestamp));
                         setField(s, k, first + 1, toMatlabUint64(header.samplecount));
                         setField(s, k, first + 2, uint8Scalar(header.flags));
                         setField(s, k, first + 3, uint8Scalar(header.sampleformat));
                       });
  });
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
