#pragma once

// The tree of node containers that polls and modules return, by node path.

#include <map>
#include <memory>
#include <string>

#include "quvane/nodes/qv_node.hpp"

namespace quvane {

/// Poll and module results: one node per lower-case node path, in path order.
class CoreNodeTree : public std::map<std::string, std::shared_ptr<QvNode>> {
 public:
  using std::map<std::string, std::shared_ptr<QvNode>>::map;

  /// The chunk count of the first node; 0 for an empty tree.
  size_t chunkCount() const;
  /// Copies every node's chunks into `target`. A node missing there is made as an empty copy;
  /// nodes only in `target` grow by this tree's chunk count, so chunk k stays one set.
  void copyTo(CoreNodeTree& target) const;
  /// Moves `count` chunks of every node into `target`. A node missing there is made as an empty
  /// copy; a node only in `target` is erased when it holds no chunk, else grows by `count`.
  void transfer(CoreNodeTree& target, size_t count);
};

/// Moves every node of the tree to the latest first timestamp among them (nodes drop their
/// samples before it); true when every node then starts there.
bool allNodesTimeAligned(CoreNodeTree& tree);

}  // namespace quvane
