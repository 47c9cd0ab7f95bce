// Feeds arbitrary event images to every reader of QVEvent records. The input is the event's first
// bytes (header, then the data area); the rest of the event is zero. A reader may refuse an event
// only with a QVException, and nothing it hands out may point outside the data area.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/node_data.hpp"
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
  return 0;
}
