// The planner's tree passes walk with an explicit last-in-first-out stack (deep nesting and
// long sequences cost no call depth); the order in which a pass pushes decides its visit order.
#pragma once

#include <memory>
#include <vector>

#include "quvane/kadrel_front/node.hpp"

namespace quvane::kadrel::detail {

using NodeStack = std::vector<std::shared_ptr<Node>>;

/// Calls visit(node, stack) for every non-empty node popped, starting with `start`; visit
/// pushes what is to be walked next.
template <class Visit>
void walkTree(const std::shared_ptr<Node>& start, Visit&& visit) {
  NodeStack stack{start};
  while (!stack.empty()) {
    const std::shared_ptr<Node> node = std::move(stack.back());
    stack.pop_back();
    if (node) visit(node, stack);
  }
}

/// The last node of the sequence that starts at `node`; empty for an empty start.
inline std::shared_ptr<Node> lastOfChain(std::shared_ptr<Node> node) {
  while (node && node->next) node = node->next;
  return node;
}

}  // namespace quvane::kadrel::detail
