#include "quvane/matlab/mat_tree.hpp"

#include "mx_builder.hpp"
#include "quvane/files_mat_layout/demod_columns.hpp"
#include "quvane/files_mat_layout/node_layout.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"

namespace quvane {
namespace {

// Octave copies the arrays only after all are made: those of a large result have left the cache
// by then. Every record is counted, whatever its type: only demodulator columns take the hint.
bool outgrowsCache(const CoreNodeTree& map) {
  size_t records = 0;
  for (const auto& [path, node] : map) {
    if (node) records += node->lastChunkSamples();
  }
  return records >= matlayout::kStreamingFromRecords;
}

}  // namespace

MxArrayPtr nodeMapToMatlab(const CoreNodeTree& map) {
  detail::MxBuilder builder;
  builder.streamColumns = outgrowsCache(map);
  return matlayout::treeToArray(builder, *nodeMapToFieldTree(map));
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
  return matlayout::treeToArray(builder, root);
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
