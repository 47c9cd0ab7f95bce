#include "quvane/nodes/core_node_tree.hpp"

namespace quvane {

namespace {

std::shared_ptr<QvNode>& targetNodeFor(CoreNodeTree& target, const std::string& path, const QvNode& source) {
  std::shared_ptr<QvNode>& node = target[path];
  if (!node) {
    node = source.makeEmptyCopy();
  }
  return node;
}

}  // namespace

size_t CoreNodeTree::chunkCount() const {
  if (empty() || !begin()->second) {
    return 0;
  }
  return begin()->second->chunks();
}

void CoreNodeTree::copyTo(CoreNodeTree& target) const {
  const size_t count = chunkCount();
  for (auto& [path, node] : target) {
    if (node && find(path) == end()) {
      node->growBy(count);
    }
  }
  for (const auto& [path, node] : *this) {
    if (!node) {
      continue;
    }
    std::shared_ptr<QvNode>& copy = targetNodeFor(target, path, *node);
    // A container without data refuses every copy, even of nothing.
    if (node->chunks() > 0) {
      node->copyTo(copy, node->chunks());
    }
  }
}

void CoreNodeTree::transfer(CoreNodeTree& target, size_t count) {
  for (auto it = target.begin(); it != target.end();) {
    if (find(it->first) != end()) {
      ++it;
    } else if (!it->second || it->second->empty()) {
      it = target.erase(it);
    } else {
      it->second->growBy(count);
      ++it;
    }
  }
  for (auto& [path, node] : *this) {
    if (!node) {
      continue;
    }
    std::shared_ptr<QvNode>& moved = targetNodeFor(target, path, *node);
    if (count > 0) {
      node->transfer(moved, count);
    }
  }
}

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
