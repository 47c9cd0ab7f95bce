#include "quvane/matlab/mat_tree.hpp"

#include "mx_builder.hpp"
#include "quvane/files_mat_layout/node_layout.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"

namespace quvane {

MxArrayPtr nodeMapToMatlab(const CoreNodeTree& map) {
  detail::MxBuilder builder;
  return mat_layout::treeToArray(builder, *nodeMapToFieldTree(map));
}

MxArrayPtr nodeListToMatlab(std::vector<std::shared_ptr<QvNode>> list) {
  MATTree<QvNode> root("root");
  for (auto& node : list) {
    if (node) {
      const std::string path = node->name();
      insertNode(root, path, std::move(node));
    }
  }
  detail::MxBuilder builder;
  return mat_layout::treeToArray(builder, root);
}

MxArrayPtr nodeListToMatlab(std::vector<std::unique_ptr<QvNode>> list) {
  std::vector<std::shared_ptr<QvNode>> shared;
  shared.reserve(list.size());
  for (auto& node : list) {
    shared.emplace_back(std::move(node));
  }
  return nodeListToMatlab(std::move(shared));
}

}  // namespace quvane
