// Feeds arbitrary event images to every reader of QVEvent records. The input is the event's first
// bytes (header, then the data area); the rest of the event is zero. A reader may refuse an event
// only with a QVException, and nothing it hands out may point outside the data area. The same event
// then goes to one consumer that copies it: a wave, a container of samples that it resamples, or a
// vector record that reassembles its blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/nodes/select_signal.hpp"

namespace {

using namespace quvane;
using fuzz::refusedOnlyAsQVException;

QVEvent event;
size_t dirty = 0;

void requireInside(const void* begin, size_t size) {
  const auto* first = static_cast<const uint8_t*>(begin);
  const uint8_t* area = event.data;
  if (size != 0 && (first < area || first + size > area + QV_EVENT_DATA_SIZE || first + size < first)) {
    __builtin_trap();
  }
}

volatile uint64_t sink;

void touch(std::span<const uint8_t> bytes) {
  requireInside(bytes.data(), bytes.size());
  if (!bytes.empty()) {
    sink = bytes.front() + bytes.back();
  }
}

void touch(std::string_view text) {
  touch(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

/// The first records, the last one, and one past the count (which must be refused).
template <typename Read>
void readArray(size_t recordSize, Read&& read) {
  refusedOnlyAsQVException([&] {
    const size_t count = checkedRecordCount(event, recordSize);
    for (size_t i = 0; i < std::min<size_t>(count, 16); ++i) {
      read(i);
    }
    if (count > 0) {
      read(count - 1);
    }
    try {
      read(count);
      __builtin_trap();
    } catch (const QVException&) {
    }
  });
}

/// Cuts 32-bit size fields of the event while it lives. The readers see the whole sizes; the copies
/// into waves and containers see the cut ones, unless the path's byte 250 asks for the whole sizes:
/// copying megabytes of the zero-filled data area per input would leave little time for anything
/// else.
class CutSizes {
 public:
  CutSizes() = default;
  CutSizes(const CutSizes&) = delete;
  CutSizes& operator=(const CutSizes&) = delete;
  ~CutSizes() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      std::memcpy(it->first, &it->second, sizeof(uint32_t));
    }
  }

  void cut(void* field, uint32_t limit) {
    uint32_t value;
    std::memcpy(&value, field, sizeof value);
    saved_.emplace_back(field, value);
    if (static_cast<uint8_t>(event.path[250]) != 0x5A) {
      value = std::min(value, limit);
      std::memcpy(field, &value, sizeof value);
    }
  }
  void cutAt(size_t dataOffset, uint32_t limit) { cut(event.data + dataOffset, limit); }

 private:
  std::vector<std::pair<void*, uint32_t>> saved_;
};

// Scope waves: owned samples never exceed what an event holds, views stay inside the data area.
void checkWave(const CoreScopeWave& wave) {
  requireInside(wave.int16View.data(), wave.int16View.size_bytes());
  requireInside(wave.int32View.data(), wave.int32View.size_bytes());
  requireInside(wave.floatView.data(), wave.floatView.size_bytes());
  const size_t bytes =
      wave.dataInt16().size() * 2 + wave.dataInt32().size() * 4 + wave.dataFloat().size() * 4;
  if (bytes > QV_EVENT_DATA_SIZE) {
    __builtin_trap();
  }
  if (!wave.dataFloat().empty()) {
    sink = static_cast<uint64_t>(wave.floatDataEnd(4) - wave.dataFloat().data());
  }
  sink = wave.sizeInBytes() + static_cast<uint64_t>(wave.timestampDelta());
}

/// Cuts the size fields that the reader of samples T copies from.
template <typename T>
void cutCopiedSizes(CutSizes& sizes) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, CoreString>) {
    sizes.cutAt(QV_BYTE_ARRAY_LENGTH_OFFSET, 4096);
    sizes.cutAt(QV_BYTE_ARRAY_TS_LENGTH_OFFSET, 4096);
  } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
    sizes.cutAt(offsetof(QVScopeWaveOldHeader, sampleCount), 4096);
    sizes.cutAt(offsetof(QVScopeWaveHeader, sampleCount), 4096);
  } else if constexpr (std::is_same_v<T, CorePwaWave>) {
    sizes.cutAt(offsetof(QVPwaWaveHeader, binCount), 128);
  }
}

/// Appends the event to a container of samples T, then resamples what it holds onto a short grid
/// row twice (the second pass averaged), with the grid placement taken from the event's bytes.
template <typename T>
void appendAndResample() {
  CutSizes sizes;
  cutCopiedSizes<T>(sizes);
  // Counts that records of 8 bytes would fit are cut as well: appending large zero-filled batches
  // only costs time.
  if (event.count <= QV_EVENT_DATA_SIZE / 8) {
    sizes.cut(&event.count, 1024);
  }
  auto node = std::make_shared<qvData<T>>(true);
  node->resize(1);
  node->setEquisampled((event.path[249] & 1) != 0);
  refusedOnlyAsQVException([&] { node->appendData(event); });
  const auto& samples = node->lastChunk().samples;
  sink = samples.size();
  if (samples.empty()) {
    return;
  }
  // Grid cells copy whole waves: resample only small ones, so that the run stays fast.
  if constexpr (std::is_same_v<T, CoreScopeWave>) {
    if (samples.front().sizeInBytes() > 65536) {
      return;
    }
  } else if constexpr (std::is_same_v<T, CorePwaWave>) {
    if (samples.front().bins.size() > 1024) {
      return;
    }
  }
  uint64_t step = 0;
  std::memcpy(&step, event.path + 240, sizeof(step));
  const uint64_t start = SampleTraits<T>::timestamp(samples.front()) - step % 64;
  step = step % 1000 + 1;
  const int mode = static_cast<int>(event.path[248] & 3);
  qvData<T> grid(true);
  ResampleGrid state;
  const QvNode* source = node.get();
  refusedOnlyAsQVException(
      [&] { grid.makeDataChunkResampled(source, state, start, step, 0, 16, mode, 0, false, 0, 1, 0); });
  refusedOnlyAsQVException(
      [&] { grid.makeDataChunkResampled(source, state, start, step, 0, 16, mode, 1, false, 0, 1, 2); });
}

// Vector records: assembled bytes stay consistent with the element type; copies into every Fenvik
// record read the extra header (or refuse its version) and decode without leaving the bytes.
template <typename V>
void checkVector(const V& record) {
  const auto& data = record.getData();
  if (!data || !record.getExtraHeader() || record.getExtraHeader()->size() > 0xFFFFu * 4) {
    __builtin_trap();
  }
  const size_t size = elementSize(record.elementType());
  if (size != 0 && record.elementCount() * size > data->size()) {
    __builtin_trap();
  }
  refusedOnlyAsQVException([&] {
    FenvikResultLoggerVectorData logger;
    logger = record;
    sink = logger.extraHeader().dt;
  });
  refusedOnlyAsQVException([&] {
    FenvikScopeVectorData scope;
    scope = record;
    scope.decodeSamplesWith([] { return true; });
    sink = scope.getData()->size();
    scope = record;
    scope.decodeSamplesWith([] { return false; });
    sink = scope.getData()->size();
  });
  refusedOnlyAsQVException([&] {
    FenvikDemodulatorVectorData demod;
    demod = record;
    const DemodVectorElements elements = demod.complexSamples();
    for (size_t i = 0; i < std::min<size_t>(elements.size(), 16); ++i) {
      sink = static_cast<uint64_t>(elements[i].real ^ elements[i].imag);
    }
    demod.convertDtToTicks(1.0 / (1.0 + static_cast<double>(demod.extraHeader().byte)), 1e6);
  });
  FenvikWaveformVectorData waveform;
  waveform = record;
  refusedOnlyAsQVException([&] { waveform.decodeSamples(); });
  sink = convertVectorElements(record.elementType(), record).size();
}

/// Feeds every block of the event into an assembling record of type V, twice, so that the second pass
/// continues whatever transfer the first left open.
template <typename V>
void assembleBlocks() {
  V record;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::min<size_t>(event.count, 64); ++i) {
      refusedOnlyAsQVException([&] {
        if (record.addTransferBlock(readVectorBlockRecord(event, i))) {
          checkVector(record);
        }
      });
    }
  }
}

/// Appends the event twice to a vector container of type V (events of many blocks only slow the
/// search down: every block past the first few takes the same path).
template <typename V>
void appendVectors() {
  if (event.count > 256) {
    return;
  }
  auto node = std::make_shared<qvData<V>>(true);
  node->resize(1);
  refusedOnlyAsQVException([&] { node->appendData(event); });
  refusedOnlyAsQVException([&] { node->appendData(event); });
  for (const auto& record : node->lastChunk().samples) {
    sink = record.elementCount();
  }
}

void copyStrings() {
  CutSizes sizes;
  cutCopiedSizes<CoreString>(sizes);
  refusedOnlyAsQVException([] { sink = CoreString(readByteArrayRecord(event)).value.size(); });
  refusedOnlyAsQVException([] { sink = CoreString(readTimedByteArrayRecord(event)).value.size(); });
  appendAndResample<std::string>();
  appendAndResample<CoreString>();
}

void copyScopeWaves() {
  {
    CutSizes sizes;
    cutCopiedSizes<CoreScopeWave>(sizes);
    for (const bool copy : {true, false}) {
      refusedOnlyAsQVException([copy] { checkWave(CoreScopeWave(readScopeWaveOldRecord(event), copy)); });
      refusedOnlyAsQVException([copy] { checkWave(CoreScopeWave(readScopeWaveRecord(event), copy, 1e-8)); });
      refusedOnlyAsQVException(
          [copy] { checkWave(CoreScopeWave(readScopeWaveExRecord(event), copy, 1e-8)); });
    }
  }
  appendAndResample<CoreScopeWave>();
}

void copyPwaWaves() {
  {
    CutSizes sizes;
    cutCopiedSizes<CorePwaWave>(sizes);
    refusedOnlyAsQVException([] {
      const CorePwaWave wave(readPwaWaveRecord(event));
      sink = wave.bins.size() + static_cast<uint64_t>(selectSignal(wave, wave.type % 10) != 0);
    });
  }
  appendAndResample<CorePwaWave>();
}

/// Vector block reassembly into record V and the container of V.
template <typename V>
void copyVectors() {
  CutSizes sizes;
  for (size_t i = 0; i < std::min<size_t>(event.count, 256); ++i) {
    sizes.cutAt(i * sizeof(QVVectorBlockHeader) + offsetof(QVVectorBlockHeader, blockElements), 4096);
  }
  assembleBlocks<V>();
  appendVectors<V>();
}

struct Consumer {
  uint32_t valueType;
  void (*run)();
};

const Consumer consumers[] = {
    {QV_VALUE_TYPE_DOUBLE, appendAndResample<CoreDouble>},
    {QV_VALUE_TYPE_DOUBLE_DATA_TS, appendAndResample<CoreDouble>},
    {QV_VALUE_TYPE_INTEGER, appendAndResample<CoreInteger>},
    {QV_VALUE_TYPE_INTEGER_DATA_TS, appendAndResample<CoreInteger>},
    {QV_VALUE_TYPE_COMPLEX_DATA, appendAndResample<CoreComplex>},
    {QV_VALUE_TYPE_DEMOD_SAMPLE, appendAndResample<CoreDemodSample>},
    {QV_VALUE_TYPE_AUXIN_SAMPLE, appendAndResample<CoreAuxInSample>},
    {QV_VALUE_TYPE_DIO_SAMPLE, appendAndResample<CoreDioSample>},
    {QV_VALUE_TYPE_IMPEDANCE_SAMPLE, appendAndResample<CoreImpedanceSample>},
    {QV_VALUE_TYPE_CNT_SAMPLE, appendAndResample<CoreCounterSample>},
    {QV_VALUE_TYPE_TRIG_SAMPLE, appendAndResample<CoreTriggerSample>},
    {QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, appendAndResample<CoreTreeChange>},
    {QV_VALUE_TYPE_TREE_CHANGE_DATA, appendAndResample<CoreTreeChange>},
    {QV_VALUE_TYPE_ASYNC_REPLY, appendAndResample<CoreAsyncReply>},
    {QV_VALUE_TYPE_BYTE_ARRAY, copyStrings},
    {QV_VALUE_TYPE_BYTE_ARRAY_TS, copyStrings},
    {QV_VALUE_TYPE_PWA_WAVE, copyPwaWaves},
    {QV_VALUE_TYPE_SCOPE_WAVE_OLD, copyScopeWaves},
    {QV_VALUE_TYPE_SCOPE_WAVE, copyScopeWaves},
    {QV_VALUE_TYPE_SCOPE_WAVE_EX, copyScopeWaves},
    {QV_VALUE_TYPE_VECTOR_DATA, copyVectors<CoreVectorData>},
    {QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR, copyVectors<FenvikWaveformVectorData>},
    {QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR, copyVectors<FenvikResultLoggerVectorData>},
    {QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, copyVectors<FenvikScopeVectorData>},
    {QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, copyVectors<FenvikDemodulatorVectorData>},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(&event, 0, dirty);
  dirty = std::min(size, sizeof(QVEvent));
  std::memcpy(&event, data, dirty);

  refusedOnlyAsQVException([] {
    const std::string_view path = eventPath(event);
    if (path.data() != event.path || path.size() >= sizeof(event.path)) {
      __builtin_trap();
    }
  });
  refusedOnlyAsQVException([] {
    detail::QvEventHolder holder(event);
    sink = holder.getPath().size();
  });

  readArray(sizeof(double), [](size_t i) { sink = CoreDouble(readEventRecord<double>(event, i)).timestamp; });
  readArray(sizeof(int64_t), [](size_t i) { sink = CoreInteger(readEventRecord<int64_t>(event, i)).value; });
  readArray(sizeof(QVDoubleData), [](size_t i) { sink = CoreDouble(event, i).timestamp; });
  readArray(sizeof(QVIntegerData), [](size_t i) { sink = CoreInteger(event, i).timestamp; });
  readArray(sizeof(QVComplexData), [](size_t i) { sink = CoreComplex(event, i).timestamp; });
  readArray(sizeof(QVDemodSample), [](size_t i) {
    const CoreDemodSample s(event, i);
    refusedOnlyAsQVException([&] { sink = static_cast<uint64_t>(selectSignal(s, s.bits % 128) != 0); });
  });
  readArray(sizeof(QVAuxInSample), [](size_t i) { sink = CoreAuxInSample(event, i).timestamp; });
  readArray(sizeof(QVDioSample), [](size_t i) { sink = CoreDioSample(event, i).bits; });
  readArray(sizeof(QVImpedanceSample), [](size_t i) { sink = CoreImpedanceSample(event, i).flags; });
  readArray(sizeof(QVCounterSample), [](size_t i) { sink = CoreCounterSample(event, i).trigger; });
  readArray(sizeof(QVTriggerSample), [](size_t i) {
    const CoreTriggerSample s(event, i);
    refusedOnlyAsQVException([&] { sink = static_cast<uint64_t>(selectSignal(s, s.dio % 130) != 0); });
  });
  readArray(sizeof(QVAsyncReply), [](size_t i) { sink = CoreAsyncReply(event, i).resultcode; });
  readArray(sizeof(QVTreeChangeDataOld), [](size_t i) {
    const TreeChangeRecord r = readTreeChangeRecordOld(event, i);
    touch(r.name);
    sink = CoreTreeChange(r).name.size();
  });
  readArray(sizeof(QVTreeChangeData), [](size_t i) {
    const TreeChangeRecord r = readTreeChangeRecord(event, i);
    touch(r.name);
    sink = CoreTreeChange(r).name.size();
  });
  readArray(sizeof(QVVectorBlockHeader), [](size_t i) { touch(readVectorBlockRecord(event, i).payload); });

  refusedOnlyAsQVException([] { touch(readByteArrayRecord(event).bytes); });
  refusedOnlyAsQVException([] { touch(readTimedByteArrayRecord(event).bytes); });
  refusedOnlyAsQVException([] {
    const PwaWaveRecord r = readPwaWaveRecord(event);
    touch(r.binBytes);
    for (size_t i = 0; i < std::min<size_t>(r.binCount(), 16); ++i) {
      sink = r.bin(i).countBin;
    }
    if (r.binCount() > 0) {
      sink = r.bin(r.binCount() - 1).countBin;
    }
  });
  refusedOnlyAsQVException([] { touch(readScopeWaveOldRecord(event).sampleBytes); });
  refusedOnlyAsQVException([] { touch(readScopeWaveRecord(event).sampleBytes); });
  refusedOnlyAsQVException([] { touch(readScopeWaveExRecord(event).sampleBytes); });

  // One consumer copies what it reads: the one that the path's byte 251 selects, or for 0 the one
  // that the event's type names. Every consumer on every input would make each run ten times slower
  // for little more coverage.
  const uint8_t selector = static_cast<uint8_t>(event.path[251]);
  const Consumer* chosen = nullptr;
  if (selector == 0) {
    const auto named = std::find_if(std::begin(consumers), std::end(consumers),
                                    [](const Consumer& c) { return c.valueType == event.valueType; });
    chosen = named == std::end(consumers) ? &consumers[0] : &*named;
  } else {
    chosen = &consumers[(selector - 1) % std::size(consumers)];
  }
  chosen->run();
  return 0;
}
