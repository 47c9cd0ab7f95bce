// The bound of the recorder's history on trees built by hand: every path keeps the same count of
// newest records, at most the history length and what all paths' records take within the bytes,
// and never fewer than the newest.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/module_recorder/recorder_history.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::test {
namespace {

using DemodNode = qvData<CoreDemodSample>;

/// A node of `chunks` chunks of `samples` samples; the first sample's timestamp numbers the chunk.
std::shared_ptr<DemodNode> node(size_t chunks, size_t samples) {
  auto n = std::make_shared<DemodNode>(true);
  for (size_t c = 0; c < chunks; ++c) {
    n->growBy(1);
    n->lastChunk().samples.resize(samples);
    n->lastChunk().samples.front().timestamp = c + 1;
  }
  return n;
}

std::vector<uint64_t> numbers(const CoreNodeTree& tree, const std::string& path) {
  std::vector<uint64_t> out;
  for (const auto& chunk : std::dynamic_pointer_cast<DemodNode>(tree.at(path))->chunkList()) {
    out.push_back(chunk->samples.front().timestamp);
  }
  return out;
}

TEST(RecorderHistory, EveryPathKeepsTheSameNewestRecords) {
  const uint64_t a = sizeof(qvDataChunk<CoreDemodSample>) + 10 * sizeof(CoreDemodSample);
  const uint64_t b = sizeof(qvDataChunk<CoreDemodSample>) + 100 * sizeof(CoreDemodSample);
  struct Case {
    uint64_t maxRecords, maxBytes, kept;
    std::vector<uint64_t> a, b;
  };
  const Case cases[] = {
      {10, UINT64_MAX, 3, {1, 2, 3}, {1, 2}},
      {2, UINT64_MAX, 2, {2, 3}, {1, 2}},
      {1, UINT64_MAX, 1, {3}, {2}},
      // No length keeps nothing: the newest stays.
      {0, UINT64_MAX, 1, {3}, {2}},
      {10, 3 * a + 2 * b, 3, {1, 2, 3}, {1, 2}},
      {10, 3 * a + 2 * b - 1, 2, {2, 3}, {1, 2}},
      {10, 2 * a + 2 * b - 1, 1, {3}, {2}},
      // The newest records stay even when they alone pass the bytes.
      {10, 0, 1, {3}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxRecords) + " records, " + std::to_string(c.maxBytes) + " bytes");
    CoreNodeTree tree;
    tree.emplace("/a", node(3, 10));
    tree.emplace("/b", node(2, 100));
    EXPECT_EQ(boundRecorderHistory(tree, c.maxRecords, c.maxBytes), c.kept);
    EXPECT_EQ(numbers(tree, "/a"), c.a);
    EXPECT_EQ(numbers(tree, "/b"), c.b);
  }
}

}  // namespace
}  // namespace quvane::test
