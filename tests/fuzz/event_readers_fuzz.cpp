// Feeds arbitrary event images to every reader of QVEvent records. The input is the event's first
// bytes (header, then the data area); the rest of the event is zero. A reader may refuse an event
// only with a QVException, and nothing it hands out may point outside the data area. The same
// event is then decoded into waves and appended to the containers of every scalar sample type.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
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

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const QVException&) {
  }
}

/// The first records, the last one, and one past the count (which must be refused).
template <typename Read>
void readArray(size_t recordSize, Read&& read) {
  guarded([&] {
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

template <typename V>
V readAt(size_t offset) {
  V value;
  std::memcpy(&value, event.data + offset, sizeof(V));
  return value;
}

template <typename V>
void writeAt(size_t offset, V value) {
  std::memcpy(event.data + offset, &value, sizeof(V));
}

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

/// Appends the event to a container of samples T, then resamples what it holds onto a short grid
/// row twice (the second pass averaged), with the grid placement taken from the event's bytes.
template <typename T>
void appendAndResample(bool equisampled) {
  auto node = std::make_shared<qvData<T>>(true);
  node->resize(1);
  node->setEquisampled(equisampled);
  guarded([&] { node->appendData(event); });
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
  guarded([&] { grid.makeDataChunkResampled(source, state, start, step, 0, 16, mode, 0, false, 0, 1, 0); });
  guarded([&] { grid.makeDataChunkResampled(source, state, start, step, 0, 16, mode, 1, false, 0, 1, 2); });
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
  guarded([&] {
    FenvikResultLoggerVectorData logger;
    logger = record;
    sink = logger.extraHeader().dt;
  });
  guarded([&] {
    FenvikScopeVectorData scope;
    scope = record;
    scope.decodeSamplesWith([] { return true; });
    sink = scope.getData()->size();
    scope = record;
    scope.decodeSamplesWith([] { return false; });
    sink = scope.getData()->size();
  });
  guarded([&] {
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
  guarded([&] { waveform.decodeSamples(); });
  sink = convertVectorElements(record.elementType(), record).size();
}

/// Feeds every block of the event into an assembling record of type V, twice, so that the second pass
/// continues whatever transfer the first left open.
template <typename V>
void assembleBlocks() {
  V record;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::min<size_t>(event.count, 64); ++i) {
      guarded([&] {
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
  guarded([&] { node->appendData(event); });
  guarded([&] { node->appendData(event); });
  for (const auto& record : node->lastChunk().samples) {
    sink = record.elementCount();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::memset(&event, 0, dirty);
  dirty = std::min(size, sizeof(QVEvent));
  std::memcpy(&event, data, dirty);

  guarded([] {
    const std::string_view path = eventPath(event);
    if (path.data() != event.path || path.size() >= sizeof(event.path)) {
      __builtin_trap();
    }
  });
  guarded([] {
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
    guarded([&] { sink = static_cast<uint64_t>(selectSignal(s, s.bits % 128) != 0); });
  });
  readArray(sizeof(QVAuxInSample), [](size_t i) { sink = CoreAuxInSample(event, i).timestamp; });
  readArray(sizeof(QVDioSample), [](size_t i) { sink = CoreDioSample(event, i).bits; });
  readArray(sizeof(QVImpedanceSample), [](size_t i) { sink = CoreImpedanceSample(event, i).flags; });
  readArray(sizeof(QVCounterSample), [](size_t i) { sink = CoreCounterSample(event, i).trigger; });
  readArray(sizeof(QVTriggerSample), [](size_t i) {
    const CoreTriggerSample s(event, i);
    guarded([&] { sink = static_cast<uint64_t>(selectSignal(s, s.dio % 130) != 0); });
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

  guarded([] {
    const ByteArrayRecord r = readByteArrayRecord(event);
    touch(r.bytes);
    sink = CoreString(r).value.size();
  });
  guarded([] {
    const ByteArrayRecord r = readTimedByteArrayRecord(event);
    touch(r.bytes);
    sink = CoreString(r).value.size();
  });
  guarded([] {
    const PwaWaveRecord r = readPwaWaveRecord(event);
    touch(r.binBytes);
    for (size_t i = 0; i < std::min<size_t>(r.binCount(), 16); ++i) {
      sink = r.bin(i).countBin;
    }
    if (r.binCount() > 0) {
      sink = r.bin(r.binCount() - 1).countBin;
    }
  });
  guarded([] { touch(readScopeWaveOldRecord(event).sampleBytes); });
  guarded([] { touch(readScopeWaveRecord(event).sampleBytes); });
  guarded([] { touch(readScopeWaveExRecord(event).sampleBytes); });

  // Waves built from their records, copied and viewed. Unless the path's byte 250 says otherwise,
  // the sample counts of the scope records are cut to 4096 for this and the containers' part:
  // copying up to 4 MiB per wave would leave little time for anything else.
  const uint32_t oldScopeCount = readAt<uint32_t>(20);
  const uint32_t scopeCount = readAt<uint32_t>(84);
  if (static_cast<uint8_t>(event.path[250]) != 0x5A) {
    writeAt<uint32_t>(20, std::min<uint32_t>(oldScopeCount, 4096));
    writeAt<uint32_t>(84, std::min<uint32_t>(scopeCount, 4096));
  }
  for (const bool copy : {true, false}) {
    guarded([copy] { checkWave(CoreScopeWave(readScopeWaveOldRecord(event), copy)); });
    guarded([copy] { checkWave(CoreScopeWave(readScopeWaveRecord(event), copy, 1e-8)); });
    guarded([copy] { checkWave(CoreScopeWave(readScopeWaveExRecord(event), copy, 1e-8)); });
  }
  guarded([] {
    const CorePwaWave wave(readPwaWaveRecord(event));
    sink = wave.bins.size() + static_cast<uint64_t>(selectSignal(wave, wave.type % 10) != 0);
  });

  // The containers, whatever the event's type says. Counts that records of 8 bytes would fit are
  // cut to 1024 (the readers above saw the whole count): appending large zero-filled batches only
  // costs time.
  const uint32_t count = event.count;
  if (count > 1024 && count <= QV_EVENT_DATA_SIZE / 8) {
    event.count = 1024;
  }
  const bool equisampled = (event.path[249] & 1) != 0;
  appendAndResample<CoreInteger>(equisampled);
  appendAndResample<CoreComplex>(equisampled);
  appendAndResample<CoreDemodSample>(equisampled);
  appendAndResample<CoreAuxInSample>(equisampled);
  appendAndResample<CoreDioSample>(equisampled);
  appendAndResample<CoreImpedanceSample>(equisampled);
  appendAndResample<CoreCounterSample>(equisampled);
  appendAndResample<CoreTriggerSample>(equisampled);
  appendAndResample<CoreTreeChange>(equisampled);
  appendAndResample<std::string>(equisampled);
  appendAndResample<CoreString>(equisampled);
  appendAndResample<CoreAsyncReply>(equisampled);
  appendAndResample<CorePwaWave>(equisampled);
  appendAndResample<CoreScopeWave>(equisampled);
  event.count = count;
  writeAt<uint32_t>(20, oldScopeCount);
  writeAt<uint32_t>(84, scopeCount);

  // Vector block reassembly and the Fenvik extra headers.
  assembleBlocks<CoreVectorData>();
  assembleBlocks<FenvikResultLoggerVectorData>();
  assembleBlocks<FenvikScopeVectorData>();
  assembleBlocks<FenvikDemodulatorVectorData>();
  appendVectors<CoreVectorData>();
  appendVectors<FenvikWaveformVectorData>();
  appendVectors<FenvikDemodulatorVectorData>();
  return 0;
}
