#pragma once

// The newest timestamp of each device, for values that carry none of their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quvane {

class NodePath;

/// Microseconds since the process first asked for them (on any thread).
uint64_t steadyMicroseconds();

/// The newest timestamp seen per device, with which values that carry no timestamp of their own
/// are stamped. Owned by the client session, cleared whenever it connects; one entry per device,
/// searched linearly. Used by the polling thread only.
class DeviceTimestamps {
 public:
  struct Entry {
    std::string device;
    uint64_t timestamp;
  };

  /// The entry of the device (lower-case, as `extractDeviceFromPath` gives it); a device not
  /// seen before gets an entry with timestamp 1.
  Entry& entry(std::string_view device);
  /// Sets the timestamp of the path's device; a path without device changes nothing.
  void update(const NodePath& path, uint64_t timestamp);
  /// The same for a path as received, in any case.
  void update(std::string_view path, uint64_t timestamp);
  /// For /qv/ paths `steadyMicroseconds`; else the timestamp of the path's device, 1 for a path
  /// without device.
  uint64_t currentTimestamp(const NodePath& path);
  void clear() noexcept { entries_.clear(); }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

/// True when the path begins with "/qv/" in any case.
bool isServerPath(const std::string& path) noexcept;

}  // namespace quvane
