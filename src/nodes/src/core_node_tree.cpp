#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

bool allNodesTimeAligned(CoreNodeTree& tree) {
  // The first pass raises the timestamp to the latest first sample; the second cuts every node
  // to it.
  uint64_t timestamp = 0;
  for (auto& [path, node] : tree) {
    if (node) {
      node->alignToTimestamp(timestamp);
    }
  }
  bool aligned = true;
  for (auto& [path, node] : tree) {
    if (node && !node->alignToTimestamp(timestamp)) {
      aligned = false;
    }
  }
  return aligned;
}

}  // namespace quvane
