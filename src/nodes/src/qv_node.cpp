#include "quvane/nodes/qv_node.hpp"

#include <cctype>
#include <cmath>
#include <limits>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

namespace {

std::string lowerCased(const char* text, size_t length) {
  std::string out(text, length);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool equalIgnoringCase(const std::string& a, const char* b, size_t bLength) {
  if (a.size() != bLength) {
    return false;
  }
  for (size_t i = 0; i < bLength; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void checkOrigin(const std::string& name, const char* path, size_t length) {
  if (name.empty() || equalIgnoringCase(name, path, length)) {
    return;
  }
  if (length != 0) {
    QV_THROW(QVException("Attempting to append data from node `" + std::string(path, length) + "' to node '" +
                         name + "'."));
  }
  QV_THROW(QVException("Attempting to append data to node '" + name + "' from unspecified origin."));
}

[[noreturn]] void throwNoDataChunks() { QV_THROW(QVException("qvNodeNone does not contain data chunks.")); }

}  // namespace

QvNode::~QvNode() = default;

void QvNode::setName(const std::string& path) { name_ = lowerCased(path.data(), path.size()); }

void QvNode::setName(const char* path) {
  name_ = path == nullptr ? std::string() : lowerCased(path, std::char_traits<char>::length(path));
}

void QvNode::checkAppendOrigin(const std::string& path) const { checkOrigin(name_, path.data(), path.size()); }

void QvNode::takeAppendOrigin(std::string_view path) {
  // Every event of a stream brings the path that, lower-cased, is already the name: seen without
  // a copy.
  if (!name_.empty() && equalIgnoringCase(name_, path.data(), path.size())) return;
  checkOrigin(name_, path.data(), path.size());
  name_ = lowerCased(path.data(), path.size());
}

void QvNode::checkAppendOrigin(const char* path) const {
  checkOrigin(name_, path == nullptr ? "" : path, path == nullptr ? 0 : std::char_traits<char>::length(path));
}

void QvNode::push_back(double) { QV_THROW(QVException("Illegal mixing of types.")); }
void QvNode::push_back(int64_t) { QV_THROW(QVException("Illegal mixing of types.")); }
void QvNode::push_back(const std::complex<double>&) { QV_THROW(QVException("Illegal mixing of types.")); }
void QvNode::push_back(const std::string&) { QV_THROW(QVException("Illegal mixing of types.")); }

void QvNode::appendData(const QVEvent&) { QV_THROW(QVException("Cannot assign data to QvNode.")); }

double QvNode::lastValue() const { return std::numeric_limits<double>::quiet_NaN(); }

void QvNodeNone::accept(CoreNodeVisitor& visitor) { visitor.visit(*this); }

std::shared_ptr<QvNodeNone> QvNodeNone::makeSameKind() const {
  auto copy = std::make_shared<QvNodeNone>(timestamped());
  copy->copyFlagsFrom(*this);
  return copy;
}

std::shared_ptr<QvNode> QvNodeNone::makeEmptyCopy() const { return makeSameKind(); }
std::shared_ptr<QvNode> QvNodeNone::makeLastChunkCopy() const { return makeSameKind(); }
std::shared_ptr<QvNode> QvNodeNone::copySince(uint64_t) const { return nullptr; }

void QvNodeNone::growBy(size_t) { QV_THROW(QVException("qvNodeNone cannot grow.")); }

std::shared_ptr<ChunkHeader> QvNodeNone::chunkHeader(size_t) const { return std::make_shared<ChunkHeader>(); }
std::shared_ptr<ChunkHeader> QvNodeNone::lastChunkHeader() const { return std::make_shared<ChunkHeader>(); }

void QvNodeNone::setLastChunkHeader(std::shared_ptr<ChunkHeader>) { throwNoDataChunks(); }
void QvNodeNone::setLastContinuousTime(const ContinuousTime&) { throwNoDataChunks(); }
void QvNodeNone::shiftBuffer() { throwNoDataChunks(); }
void QvNodeNone::clearLastBuffer() { throwNoDataChunks(); }
void QvNodeNone::split(std::vector<std::shared_ptr<QvNode>>&, const std::vector<SplitRecord>&, const std::string&) {
  throwNoDataChunks();
}
void QvNodeNone::copyTo(std::shared_ptr<QvNode>&, size_t) { throwNoDataChunks(); }
void QvNodeNone::copySelectedTo(std::shared_ptr<QvNode>&, size_t) { throwNoDataChunks(); }
void QvNodeNone::transfer(std::shared_ptr<QvNode>&, size_t) { throwNoDataChunks(); }
void QvNodeNone::transferRecycle(std::shared_ptr<QvNode>&, size_t) { throwNoDataChunks(); }
void QvNodeNone::transferAndClear(std::shared_ptr<QvNode>&, size_t) { throwNoDataChunks(); }
void QvNodeNone::moveFirstChunkData(std::shared_ptr<QvNode>&) { throwNoDataChunks(); }
void QvNodeNone::removeEmptyChunks() { throwNoDataChunks(); }
void QvNodeNone::removeUnfinishedChunks() { throwNoDataChunks(); }
bool QvNodeNone::removeChunk(uint64_t) { throwNoDataChunks(); }
bool QvNodeNone::makeDataChunk(const QvNode*, uint64_t, uint64_t, uint64_t, bool) { throwNoDataChunks(); }
bool QvNodeNone::makeDataChunkResampled(const QvNode*, ResampleGrid&, uint64_t, uint64_t, uint64_t, size_t, int, int,
                                        bool, size_t, size_t, int) {
  throwNoDataChunks();
}
bool QvNodeNone::appendToDataChunk(const QvNode*, uint64_t, uint64_t, uint64_t, bool) { throwNoDataChunks(); }

void markLastChunkDataLoss(QvNode& node) noexcept {
  if (ContinuousTime* record = node.lastChunkContinuity()) {
    record->data_loss = true;
  }
}

void markLastChunkLoss(QvNode& node) noexcept {
  if (ContinuousTime* record = node.lastChunkContinuity()) {
    record->data_loss = true;
    record->block_loss = true;
  }
}

void throwLastDataChunkNotFound() { QV_THROW(QVAPIException("Accessing last data chunk on empty data.")); }

}  // namespace quvane
