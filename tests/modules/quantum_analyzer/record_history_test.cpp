// The bound of the quantum analyser's history on trees built by hand: records beyond the count go
// oldest first across measurements, and past the bytes the path holding the most gives its oldest,
// every path keeping its newest.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/module_quantum_analyzer/record_history.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane::test {
namespace {

using VectorNode = qvData<CoreVectorData>;
/// Per chunk, the timestamps of its records.
using Shape = std::vector<std::vector<uint64_t>>;

CoreVectorData record(uint64_t timestamp, size_t bytes) {
  CoreVectorData r;
  const std::vector<uint8_t> data(bytes, 0x5a);
  r.assignBytes(QV_VECTOR_ELEMENT_TYPE_UINT8, data);
  r.setTimestamp(timestamp);
  return r;
}

std::shared_ptr<VectorNode> node(const Shape& shape, size_t bytes) {
  auto n = std::make_shared<VectorNode>(true);
  for (const auto& chunk : shape) {
    n->growBy(1);
    for (const uint64_t ts : chunk) n->lastChunk().samples.push_back(record(ts, bytes));
  }
  return n;
}

Shape shapeOf(const CoreNodeTree& tree, const std::string& path) {
  Shape shape;
  for (const auto& chunk : std::dynamic_pointer_cast<VectorNode>(tree.at(path))->chunkList()) {
    shape.emplace_back();
    for (const auto& r : chunk->samples) shape.back().push_back(r.timestamp());
  }
  return shape;
}

TEST(RecordHistory, KeepsTheNewestRecordsAcrossMeasurements) {
  struct Case {
    uint64_t maxRecords;
    Shape expected;
  };
  const Shape held{{1, 2, 3}, {4}, {5, 6}};
  const Case cases[] = {
      {10, held},
      {6, held},
      {5, {{2, 3}, {4}, {5, 6}}},
      {3, {{4}, {5, 6}}},
      {2, {{5, 6}}},
      {1, {{6}}},
      // No history length keeps nothing: the newest record stays.
      {0, {{6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxRecords);
    CoreNodeTree tree;
    tree.emplace("/a", node(held, 8));
    boundRecordHistory(tree, c.maxRecords, UINT64_MAX);
    EXPECT_EQ(shapeOf(tree, "/a"), c.expected);
  }
}

TEST(RecordHistory, PastTheBytesThePathHoldingTheMostGivesItsOldest) {
  const size_t big = 100000;
  const size_t small = 1000;
  const uint64_t record = sizeof(CoreVectorData);
  struct Case {
    uint64_t maxBytes;
    Shape a, b;
  };
  const Case cases[] = {
      {UINT64_MAX, {{1, 2}, {3}}, {{7, 8, 9}}},
      // The big path gives records until the rest fits; the small one keeps all three.
      {2 * (big + record) + 3 * (small + record), {{2}, {3}}, {{7, 8, 9}}},
      {(big + record) + 3 * (small + record), {{3}}, {{7, 8, 9}}},
      // Once the big path holds only its newest, the small one gives.
      {(big + record) + (small + record), {{3}}, {{9}}},
      {0, {{3}}, {{9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    CoreNodeTree tree;
    tree.emplace("/a", node({{1, 2}, {3}}, big));
    tree.emplace("/b", node({{7, 8, 9}}, small));
    boundRecordHistory(tree, 100, c.maxBytes);
    EXPECT_EQ(shapeOf(tree, "/a"), c.a);
    EXPECT_EQ(shapeOf(tree, "/b"), c.b);
  }
}

}  // namespace
}  // namespace quvane::test
