#pragma once

// The bound of the quantum analyser's result history: every path keeps at most a count of records,
// and all paths together at most a number of bytes, the oldest records going first. A new
// measurement opens a chunk and every correction change appends a record to the open one, so the
// bound counts records, not chunks. Free of threads and servers so that it is checked on its own.

#include <cstdint>

#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

/// Drops the oldest records of each vector node of `results` beyond `maxRecords` (at least 1 is
/// kept); then, while the records of all nodes take more than `maxBytes`, the node that holds the
/// most bytes gives its oldest record, each keeping its newest. A chunk left without records goes.
void boundRecordHistory(CoreNodeTree& results, uint64_t maxRecords, uint64_t maxBytes);

}  // namespace quvane
