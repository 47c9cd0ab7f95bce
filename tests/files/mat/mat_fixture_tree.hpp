#pragma once

// A node tree for the MAT file writer and the stand-in node converter that turns a double node
// into a row of its newest chunk's values (the real converters come with the node export).

#include <memory>
#include <string>
#include <vector>

#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"

namespace quvane::test {

inline std::shared_ptr<qvData<CoreDouble>> doublesNode(const std::vector<double>& values) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->growBy(1);
  uint64_t t = 100;
  for (double v : values) {
    node->lastChunk().samples.emplace_back(t++, v);
  }
  return node;
}

inline MATNodeConverter rowOfDoubles() {
  return [](QvNode& node) -> std::shared_ptr<MATBase> {
    auto* doubles = dynamic_cast<qvData<CoreDouble>*>(&node);
    if (doubles == nullptr) {
      return nullptr;
    }
    std::vector<double> values;
    for (const auto& sample : doubles->lastChunk().samples) {
      values.push_back(sample.value);
    }
    const uint64_t n = values.size();
    return std::make_shared<MATArray<double>>("", 1, n, mxDOUBLE_CLASS, std::move(values));
  };
}

/// Paths that exercise the field tree: shared first elements, indices, dots, natural order.
inline CoreNodeTree fixtureTree() {
  CoreNodeTree tree;
  tree["/dev1/demods/3/sample"] = doublesNode({1.5, 2.5});
  tree["/dev1/demods/0/rate"] = doublesNode({7});
  tree["/dev1/sigins/10/range"] = doublesNode({10});
  tree["/dev1/sigins/2/range"] = doublesNode({2});
  tree["/dev1/empty"] = std::make_shared<qvData<CoreDouble>>(true);
  tree["/dev2.x/value"] = doublesNode({-1, 0, 1});
  return tree;
}

}  // namespace quvane::test
