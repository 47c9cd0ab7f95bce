#pragma once

// Received node values that are decoded only when read.

#include <cstdint>
#include <optional>
#include <string_view>

struct QVEvent;

namespace quvane {

/// A byte array or text longer than an event's data area holds, as received: its node value type
/// (7, or 38 with a timestamp), path, timestamp and bytes.
struct LongByteArray {
  uint32_t valueType = 0;
  std::string_view path;
  uint64_t timestamp = 0;
  std::string_view bytes;
};

/// A received node value that is decoded only when it is read. A consumer calls `fillEvent`, and
/// calls it again while `hasMoreData` answers true (a long value continues in the next event).
class LazyNodeEvent {
 public:
  virtual ~LazyNodeEvent() = default;

  /// Writes the next portion of the value into `event`.
  virtual void fillEvent(QVEvent& event) = 0;
  /// True while part of the value has not been written into an event yet.
  virtual bool hasMoreData() const = 0;
  /// The value whole when it is a byte array that no event can take (`fillEvent` refuses it);
  /// empty for every other value. The views last as long as this object.
  virtual std::optional<LongByteArray> longByteArray() const { return std::nullopt; }
};

}  // namespace quvane
