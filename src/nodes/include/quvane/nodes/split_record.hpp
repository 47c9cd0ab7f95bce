#pragma once

// The segment boundaries at which a node container is split.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quvane {

/// A segment boundary handed to `QvNode::split`.
struct SplitRecord {
  /// The boundary's timestamp per key (device name).
  std::vector<std::pair<std::string, uint64_t>> timestamps;
  /// Opens a segment at its timestamp; otherwise it closes the open one there.
  bool opensSegment = false;
  /// Read from the last record only, for containers without timestamps: when false the whole
  /// first chunk is handed out.
  bool keepsUntimedData = false;
};

/// The timestamp stored under `key` (exact comparison), else the first one, else 0.
uint64_t findTimestampForPath(const SplitRecord& record, const std::string& key);

}  // namespace quvane
