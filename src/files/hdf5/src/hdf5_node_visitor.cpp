#include "hdf5_node_visitor.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "hdf5_fields.hpp"
#include "quvane/files_hdf5/hdf5_file_creator.hpp"
#include "quvane/foundation/logging.hpp"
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

using hdf5::FieldMap;
using hdf5::Fields;

std::vector<uint64_t> collectChunkKeys(const QvNode& node, size_t chunks) {
  if (!node.chunked()) return {0};
  std::vector<uint64_t> keys;
  keys.reserve(chunks);
  for (size_t i = 0; i < chunks; ++i) keys.push_back(node.chunkHeader(i)->created_timestamp);
  return keys;
}

template <typename S>
void writeChunk(HDF5FileCreator& creator, const std::vector<S>& samples, const std::string& group, uint64_t rows) {
  hdf5::PendingColumns pending;
  hdf5::forEachElementType([&]<typename T>() {
    hdf5::writeFieldMap(creator, group, Fields<S>::template extract<T>(samples), rows, &pending);
  });
  hdf5::writePending(creator, pending);
}

/// Placeholder datasets from the node's last known sample, for a chunk without samples: each
/// element type whose first dataset is missing, with the 64-bit fields (the timestamp among
/// them) written once per group.
template <typename S>
void writeEmptyChunk(HDF5FileCreator& creator, const qvData<S>& node, const std::string& group) {
  const bool lastHasSamples = !node.chunkList().empty() && !node.chunkList().back()->samples.empty();
  const std::vector<S> placeholder{lastHasSamples ? node.chunkList().back()->samples.back() : node.lastSample()};
  hdf5::forEachElementType([&]<typename T>() {
    const FieldMap<T> fields = Fields<S>::template extract<T>(placeholder);
    if (fields.empty() || hdf5::objectExists(creator, group + "/" + fields.begin()->first)) return;
    if (!fields.contains("timestamp")) {
      hdf5::writeFieldMap(creator, group, fields, 1);
      const FieldMap<uint64_t> integers = Fields<S>::template extract<uint64_t>(placeholder);
      if (!integers.empty() && !hdf5::objectExists(creator, group + "/" + integers.begin()->first)) {
        hdf5::writeFieldMap(creator, group, integers, 1);
      }
    } else if (fields.size() >= 2) {
      hdf5::writeFieldMap(creator, group, fields, 1);
    }
  });
}

std::string groupPath(uint64_t number, const std::string& path) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "/%03llu", static_cast<unsigned long long>(number));
  return digits + (path.starts_with('/') ? path : "/" + path);
}

}  // namespace

template <typename S>
void HDF5CoreNodeVisitor::visitSamples(qvData<S>& node) {
  if (!hdf5::writesChunks<S>(node.chunkList())) return;  // left out, named in the save's warning
  if (collectOnly_) {
    chunkKeys_[path_] = collectChunkKeys(node, node.chunks());
    return;
  }
  HDF5FileCreator& creator = *creator_;
  creator.notChunked = !node.chunked();
  size_t j = step_;
  if (node.chunked()) {
    const auto found = chunkIndices_->find(path_);
    if (found == chunkIndices_->end()) return;
    const auto at = std::find(found->second.begin(), found->second.end(), step_);
    if (at == found->second.end()) return;
    j = static_cast<size_t>(at - found->second.begin());
  }
  if (j >= node.chunks()) return;  // a continuous node has no chunk for this step
  const std::string group = groupPath(creator.numberedGroups ? groupNumber_ : 0, path_);
  auto chunk = std::next(node.chunkList().begin(), static_cast<std::ptrdiff_t>(j));
  writeOneChunk(node, **chunk, group);
  // A continuous node's history is one stream: chunks beyond the last step are appended to it,
  // not dropped.
  if (!node.chunked() && lastStep_) {
    for (++chunk; chunk != node.chunkList().end(); ++chunk) writeOneChunk(node, **chunk, group);
  }
}

template <typename S>
void HDF5CoreNodeVisitor::writeOneChunk(qvData<S>& node, const qvDataChunk<S>& chunk, const std::string& group) {
  HDF5FileCreator& creator = *creator_;
  if (chunk.samples.empty()) {
    writeEmptyChunk(creator, node, group);
    return;
  }
  if constexpr (hdf5::firstWaveOnly<S>()) {
    if (chunk.samples.size() > 1) {
      const char* record = std::is_same_v<S, CoreVectorData> ? "vector" : "wave";
      const size_t left = chunk.samples.size() - 1;
      QV_LOG(warning) << "HDF5 holds one " << record << " per chunk: the first of the " << chunk.samples.size() << " "
                      << record << "s of a chunk of " << path_ << " is in the file, " << left
                      << (left == 1 ? " is" : " are") << " left out.";
    }
  }
  const uint64_t rows = chunk.header->grid_rows == 0 ? 1 : chunk.header->grid_rows;
  writeChunk(creator, chunk.samples, group, rows);
  if (node.chunked()) {
    creator.writeChunkHeader(*chunk.header, chunk.continuousTime, group);
  }
  if constexpr (std::is_same_v<S, CoreSweeperWave>) {
    creator.writeSweeperHeader(chunk.samples.front().getHeader(), group);
  }
  creator.writeNodeAttributes(group, Fields<S>::typeName, node.timeBase());
  creator.writeRootAttributes();
}

void HDF5CoreNodeVisitor::visit(qvData<uint64_t>& node) { visitSamples(node); }

template class TypedNodeVisitor<HDF5CoreNodeVisitor>;

}  // namespace quvane
