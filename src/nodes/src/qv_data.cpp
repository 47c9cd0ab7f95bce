#include "quvane/nodes/qv_data.hpp"

#include <string>

namespace quvane::detail {

void throwDifferentNodeTypes() { QV_THROW(QVAPIException("Nodes of different types cannot be transferred.")); }

void throwChunkIndexOutOfRange(size_t index, size_t chunks) {
  QV_THROW(QVAPIException("Chunk index " + std::to_string(index) + " is out of range: the node has " +
                          std::to_string(chunks) + " chunks."));
}

void throwInvalidGrid(const std::string& reason) { QV_THROW(QVAPIException("Invalid grid: " + reason + ".")); }

}  // namespace quvane::detail
