#pragma once

// The bound of the recorder's history: every path keeps the same number of newest records (frames,
// grids or buffer periods), at most the history length and no more than all paths' records take
// within a number of bytes. The newest record stays, a grid being filled among them. Free of
// threads and servers so that it is checked on its own.

#include <cstdint>

#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

/// The memory the records of all paths of one recorder keep, whatever its history length.
inline constexpr uint64_t kMaxRecorderHistoryBytes = uint64_t{1} << 30;

/// Cuts every node of `history` to its newest K chunks: K is at most `maxRecords` (at least 1),
/// and the largest count whose newest chunks of all nodes together take at most `maxBytes` (at
/// least 1). Returns K.
uint64_t boundRecorderHistory(CoreNodeTree& history, uint64_t maxRecords, uint64_t maxBytes);

}  // namespace quvane
