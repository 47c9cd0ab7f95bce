#include "quvane/module_quantum_analyzer/record_history.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

using VectorNode = qvData<CoreVectorData>;

uint64_t recordBytes(const CoreVectorData& record) {
  const auto& data = record.getData();
  const auto& extra = record.getExtraHeader();
  return sizeof(CoreVectorData) + (data ? data->size() : 0) + (extra ? extra->size() : 0);
}

/// What one path's history holds.
struct HeldRecords {
  VectorNode* node;
  uint64_t count = 0;
  uint64_t bytes = 0;
};

HeldRecords heldRecords(VectorNode& node) {
  HeldRecords held{&node};
  for (const auto& chunk : node.chunkList()) {
    held.count += chunk->samples.size();
    for (const auto& record : chunk->samples) held.bytes += recordBytes(record);
  }
  return held;
}

void dropOldestRecords(HeldRecords& held, uint64_t count) {
  auto& chunks = held.node->chunkList();
  while (count > 0 && !chunks.empty()) {
    auto& records = chunks.front()->samples;
    const auto n = static_cast<std::ptrdiff_t>(std::min<uint64_t>(count, records.size()));
    for (auto it = records.begin(); it != records.begin() + n; ++it) held.bytes -= recordBytes(*it);
    records.erase(records.begin(), records.begin() + n);
    count -= static_cast<uint64_t>(n);
    held.count -= static_cast<uint64_t>(n);
    if (!records.empty()) break;
    chunks.pop_front();
  }
}

}  // namespace

void boundRecordHistory(CoreNodeTree& results, uint64_t maxRecords, uint64_t maxBytes) {
  const uint64_t kept = std::max<uint64_t>(maxRecords, 1);
  std::vector<HeldRecords> paths;
  uint64_t bytes = 0;
  for (const auto& [path, node] : results) {
    auto* vectors = dynamic_cast<VectorNode*>(node.get());
    if (vectors == nullptr) continue;
    HeldRecords held = heldRecords(*vectors);
    if (held.count > kept) dropOldestRecords(held, held.count - kept);
    bytes += held.bytes;
    paths.push_back(held);
  }
  const auto givesMore = [](const HeldRecords& a, const HeldRecords& b) {
    return (a.count > 1 ? a.bytes : 0) < (b.count > 1 ? b.bytes : 0);
  };
  while (bytes > maxBytes) {
    const auto most = std::max_element(paths.begin(), paths.end(), givesMore);
    if (most == paths.end() || most->count <= 1) break;
    const uint64_t before = most->bytes;
    dropOldestRecords(*most, 1);
    bytes -= before - most->bytes;
  }
}

}  // namespace quvane
