#include "quvane/matlab/mat_tree.hpp"

#include <algorithm>

#include "quvane/matlab/matlab_visitor.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"

namespace quvane {

MxArrayPtr toMatlab(const MATTree<QvNode>& tree) {
  const auto names = tree.children();
  if (names.empty()) {
    if (tree.hasValue()) {
      return MatlabVisitor(*tree.get_value()).result();
    }
    return createNumeric(0, 0, mxDOUBLE_CLASS);
  }
  size_t columns = 1;
  std::vector<std::string> fieldNames;
  fieldNames.reserve(names.size());
  for (const auto& [name, count] : names) {
    columns = std::max(columns, count);
    fieldNames.push_back(name);
  }
  MxArrayPtr result = createStruct(1, columns, fieldNames);
  for (const auto& [name, entries] : tree.branches()) {
    for (size_t j = 0; j < entries.size(); ++j) {
      quvane::setField(result.get(), j, name.c_str(), toMatlab(*entries[j]));
    }
  }
  return result;
}

MxArrayPtr nodeMapToMatlab(const CoreNodeTree& map) {
  return toMatlab(*nodeMapToFieldTree(map));
}

MxArrayPtr nodeListToMatlab(std::vector<std::shared_ptr<QvNode>> list) {
  MATTree<QvNode> root("root");
  for (auto& node : list) {
    if (node) {
      const std::string path = node->name();
      insertNode(root, path, std::move(node));
    }
  }
  return toMatlab(root);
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
