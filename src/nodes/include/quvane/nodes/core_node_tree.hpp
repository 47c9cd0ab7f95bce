#pragma once

#include <map>
#include <memory>
#include <string>

#include "quvane/nodes/qv_node.hpp"

namespace quvane {

/// Poll and module results: one node per lower-case node path, in path order.
class CoreNodeTree : public std::map<std::string, std::shared_ptr<QvNode>> {
 public:
  using std::map<std::string, std::shared_ptr<QvNode>>::map;
};

/// Moves every node of the tree to the latest first timestamp among them (nodes drop their
/// samples before it); true when every node then starts there.
bool allNodesTimeAligned(CoreNodeTree& tree);

}  // namespace quvane
