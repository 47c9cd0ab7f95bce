#include "quvane/poll/stream_order.hpp"

#include <cstring>
#include <optional>

#include "quvane/foundation/text.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/poll_session.hpp"

namespace quvane {

namespace {

// Paths followed at most; a stream beyond them is handed out unchecked.
constexpr std::size_t kMaxPaths = 1u << 16;

enum class Timing { none, sample, setting };

/// A stream of samples never gives one timestamp twice; a setting may be handed out unchanged.
Timing timingOf(uint32_t valueType) noexcept {
  switch (valueType) {
    case QV_VALUE_TYPE_DEMOD_SAMPLE:
    case QV_VALUE_TYPE_AUXIN_SAMPLE:
    case QV_VALUE_TYPE_DIO_SAMPLE:
    case QV_VALUE_TYPE_CNT_SAMPLE:
    case QV_VALUE_TYPE_TRIG_SAMPLE:
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return Timing::sample;
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
    case QV_VALUE_TYPE_INTEGER_DATA_TS:
    case QV_VALUE_TYPE_COMPLEX_DATA: return Timing::setting;
    default: return Timing::none;
  }
}

uint64_t timestampAt(const uint8_t* records, std::size_t index, std::size_t size) {
  uint64_t timestamp = 0;
  std::memcpy(&timestamp, records + index * size, sizeof timestamp);
  return timestamp;
}

}  // namespace

std::size_t StreamOrder::screen(QVEvent& event, std::span<const uint8_t>& kept) {
  const Timing timing = timingOf(event.valueType);
  const std::size_t size = fixedRecordSize(event.valueType);
  const std::size_t count = event.count;
  if (timing == Timing::none || count == 0 || size < sizeof(uint64_t) || count > QV_EVENT_DATA_SIZE / size ||
      (!kept.empty() && kept.size() < count * size)) {
    return 0;
  }
  std::string path = lowerAscii(eventPath(event));
  auto found = last_.find(path);
  std::optional<uint64_t> running;
  if (found != last_.end()) {
    running = found->second;
  } else if (last_.size() < kMaxPaths) {
    found = last_.emplace(std::move(path), 0).first;
  } else {
    return 0;
  }
  const auto goesOn = [&](uint64_t timestamp) {
    return !running || (timing == Timing::sample ? timestamp > *running : timestamp >= *running);
  };
  const uint8_t* records = kept.empty() ? event.data : kept.data();
  std::size_t first = 0;
  for (; first < count; ++first) {
    const uint64_t timestamp = timestampAt(records, first, size);
    if (!goesOn(timestamp)) break;
    running = timestamp;
  }
  // The stream goes on from the end of this event, whatever came before.
  found->second = timestampAt(records, count - 1, size);
  if (first == count) return 0;
  completeKeptSamples(event, kept);
  std::size_t taken = first;
  for (std::size_t i = first; i < count; ++i) {
    const uint64_t timestamp = timestampAt(event.data, i, size);
    if (!goesOn(timestamp)) continue;
    if (taken != i) std::memmove(event.data + taken * size, event.data + i * size, size);
    ++taken;
    running = timestamp;
  }
  event.count = static_cast<uint32_t>(taken);
  return count - taken;
}

void StreamOrder::forget(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) last_.erase(path);
}

}  // namespace quvane
