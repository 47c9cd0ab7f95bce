#pragma once

// Result trees as MATLAB values: the field tree of many node paths (quvane/session/field_tree.hpp)
// turned into one nested MATLAB struct.

#include <memory>
#include <vector>

#include "quvane/matlab/mx_arrays.hpp"
#include "quvane/session/field_tree.hpp"

namespace quvane {

/// The MATLAB value of a field-tree node and everything below it.
MxArrayPtr toMatlab(const MATTree<QvNode>& tree);

/// The result tree of a path-to-node map; the nodes are shared, not copied.
MxArrayPtr nodeMapToMatlab(const CoreNodeTree& map);
/// The result tree of a list of nodes named by their paths; the nodes are taken over.
MxArrayPtr nodeListToMatlab(std::vector<std::unique_ptr<QvNode>> list);
MxArrayPtr nodeListToMatlab(std::vector<std::shared_ptr<QvNode>> list);

}  // namespace quvane
