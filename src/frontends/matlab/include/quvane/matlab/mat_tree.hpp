#pragma once

// Result trees as MATLAB values: the nodes of many paths turned into one nested MATLAB struct
// (the tree itself is the shared one of quvane/mat_layout/mat_tree.hpp).

#include <memory>
#include <vector>

#include "quvane/mat_layout/mat_tree.hpp"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane {

class QvNode;
class CoreNodeTree;

/// The result tree of a path-to-node map; the nodes are shared, not copied.
MxArrayPtr nodeMapToMatlab(const CoreNodeTree& map);
/// The result tree of a list of nodes named by their paths; the nodes are taken over.
MxArrayPtr nodeListToMatlab(std::vector<std::unique_ptr<QvNode>> list);
MxArrayPtr nodeListToMatlab(std::vector<std::shared_ptr<QvNode>> list);

}  // namespace quvane
