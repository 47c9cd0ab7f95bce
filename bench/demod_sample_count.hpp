// Counts the demodulator samples that a poll put into a node tree, for the poll benchmarks.
#pragma once

#include <cstdint>

#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::bench {

inline uint64_t countDemodSamples(CoreNodeTree& tree) {
  class Counter final : public CoreNodeVisitor {
   public:
    void visit(qvData<CoreDemodSample>& node) override {
      for (const auto& chunk : node.chunkList()) count += chunk->samples.size();
    }
    using CoreNodeVisitor::visit;
    uint64_t count = 0;
  };
  Counter counter;
  for (auto& [path, node] : tree) node->accept(counter);
  return counter.count;
}

}  // namespace quvane::bench
