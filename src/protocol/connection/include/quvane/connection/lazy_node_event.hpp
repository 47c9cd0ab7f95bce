#pragma once

// Received node values that are decoded only when read.

struct QVEvent;

namespace quvane {

/// A received node value that is decoded only when it is read. A consumer calls `fillEvent`, and
/// calls it again while `hasMoreData` answers true (a long value continues in the next event).
class LazyNodeEvent {
 public:
  virtual ~LazyNodeEvent() = default;

  /// Writes the next portion of the value into `event`.
  virtual void fillEvent(QVEvent& event) = 0;
  /// True while part of the value has not been written into an event yet.
  virtual bool hasMoreData() const = 0;
};

}  // namespace quvane
