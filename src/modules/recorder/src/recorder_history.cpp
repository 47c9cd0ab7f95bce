#include "quvane/module_recorder/recorder_history.hpp"

#include <algorithm>
#include <vector>

#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/typed_node_visitor_impl.hpp"

namespace quvane {
namespace {

/// The bytes of a node's chunks, newest first.
class ChunkBytes final : public TypedNodeVisitor<ChunkBytes> {
 public:
  std::vector<uint64_t> newestFirst;

  using TypedNodeVisitor::visit;

 private:
  friend class TypedNodeVisitor<ChunkBytes>;
  template <typename S>
  void visitSamples(qvData<S>& node) {
    for (auto it = node.chunkList().rbegin(); it != node.chunkList().rend(); ++it) {
      newestFirst.push_back(sizeof(qvDataChunk<S>) + (*it)->samples.capacity() * sizeof(S));
    }
  }
};

}  // namespace

template class TypedNodeVisitor<ChunkBytes>;

uint64_t boundRecorderHistory(CoreNodeTree& history, uint64_t maxRecords, uint64_t maxBytes) {
  std::vector<std::vector<uint64_t>> nodes;
  size_t longest = 0;
  for (const auto& [path, node] : history) {
    ChunkBytes bytes;
    node->accept(bytes);
    longest = std::max(longest, node->chunks());
    nodes.push_back(std::move(bytes.newestFirst));
  }
  const uint64_t limit = std::min<uint64_t>(std::max<uint64_t>(maxRecords, 1), longest);
  uint64_t kept = 1;
  uint64_t total = 0;
  for (uint64_t k = 0; k < limit; ++k) {
    for (const auto& chunks : nodes) total += k < chunks.size() ? chunks[k] : 0;
    if (k > 0 && total > maxBytes) break;
    kept = k + 1;
  }
  for (auto& [path, node] : history) {
    if (node->chunks() > kept) node->resize(kept);
  }
  return kept;
}

}  // namespace quvane
