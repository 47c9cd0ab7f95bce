#pragma once

// Events built record by record for the trigger tests, and the run of one trigger over them.

#include <cstring>
#include <memory>
#include <vector>

#include "quvane/module_triggers/trigger_factory.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

/// A heap event (4 MiB) of one value type, filled record by record.
class RecordEventBuilder {
 public:
  explicit RecordEventBuilder(uint32_t valueType) : event_(std::make_unique<QVEvent>()) {
    event_->valueType = valueType;
    event_->count = 0;
    event_->path[0] = '\0';
    event_->value = event_->data;
  }

  template <typename Record>
  RecordEventBuilder& add(const Record& record) {
    std::memcpy(event_->data + event_->count * sizeof(Record), &record, sizeof(Record));
    ++event_->count;
    return *this;
  }

  /// Writes raw bytes at an offset without counting a record (scope headers and samples).
  RecordEventBuilder& put(size_t offset, const void* bytes, size_t size) {
    std::memcpy(event_->data + offset, bytes, size);
    return *this;
  }
  RecordEventBuilder& setCount(uint32_t count) {
    event_->count = count;
    return *this;
  }

  const QVEvent& event() const { return *event_; }

 private:
  std::unique_ptr<QVEvent> event_;
};

/// Settings of a trigger type with the start gate and the holdoff out of the way (delay 0, holdoff
/// time 0), the trigger value x for the demodulator sample.
inline TriggerSettings quietSettings(uint64_t type) {
  TriggerSettings settings(0);
  settings.type = type;
  settings.source = 0;
  settings.delay = 0.0;
  settings.holdoffTime = 0.0;
  return settings;
}

inline QVDemodSample demodSample(uint64_t timestamp, double x, uint32_t trigger = 0, uint32_t dio = 0) {
  QVDemodSample s{};
  s.timestamp = timestamp;
  s.x = x;
  s.y = 0.0;
  s.dioBits = dio;
  s.trigger = trigger;
  return s;
}

/// The timestamps of the queued events.
inline std::vector<uint64_t> times(const TriggerQueue& queue) {
  std::vector<uint64_t> out;
  for (const TriggerEvent& e : queue) {
    out.push_back(e.timestamp);
  }
  return out;
}

}  // namespace quvane::test
