#pragma once

// The check of an event that a decoder of either protocol has filled.

#include <cstddef>
#include <cstring>

#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::fuzz {

/// A filled event names at most 255 path bytes and never claims more records than its data holds;
/// an event of type 0 holds nothing to check.
inline void checkFilledEvent(const QVEvent& event) {
  if (event.valueType == 0) {
    return;
  }
  if (std::memchr(event.path, 0, sizeof event.path) == nullptr || event.value != event.data) {
    __builtin_trap();
  }
  const std::size_t size = fixedRecordSize(event.valueType);
  if (size != 0 && std::size_t{event.count} * size > QV_EVENT_DATA_SIZE) {
    __builtin_trap();
  }
}

}  // namespace quvane::fuzz
