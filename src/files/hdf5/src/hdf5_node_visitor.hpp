#pragma once

// Writes one node of a tree into the creator's file: in the collect pass the creation timestamps
// of its chunks, in a write pass the one chunk of the node that belongs to the step.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/core_node_visitor.hpp"

namespace quvane {

class HDF5FileCreator;
template <typename T>
struct qvDataChunk;

class HDF5CoreNodeVisitor : public TypedNodeVisitor<HDF5CoreNodeVisitor> {
 public:
  using KeyMap = std::map<std::string, std::vector<uint64_t>>;

  /// Collect pass.
  explicit HDF5CoreNodeVisitor(std::string path) : path_(std::move(path)), collectOnly_(true) {}
  /// Write pass of one step; in the last step a node that is not chunked also appends the
  /// chunks that no step reached.
  HDF5CoreNodeVisitor(std::string path, std::shared_ptr<HDF5FileCreator> creator, const KeyMap& chunkIndices,
                      uint64_t step, uint64_t groupNumber, bool lastStep)
      : path_(std::move(path)),
        creator_(std::move(creator)),
        collectOnly_(false),
        chunkIndices_(&chunkIndices),
        step_(step),
        groupNumber_(groupNumber),
        lastStep_(lastStep) {}
  virtual ~HDF5CoreNodeVisitor() = default;

  const KeyMap& chunkKeys() const noexcept { return chunkKeys_; }

  using TypedNodeVisitor::visit;
  void visit(qvData<uint64_t>& node) override;

 private:
  friend class TypedNodeVisitor<HDF5CoreNodeVisitor>;
  template <typename S>
  void visitSamples(qvData<S>& node);
  template <typename S>
  void writeOneChunk(qvData<S>& node, const qvDataChunk<S>& chunk, const std::string& group);

  std::string path_;
  std::shared_ptr<HDF5FileCreator> creator_;
  bool collectOnly_;
  KeyMap chunkKeys_;
  const KeyMap* chunkIndices_ = nullptr;
  uint64_t step_ = 0;
  uint64_t groupNumber_ = 0;
  bool lastStep_ = false;
};

}  // namespace quvane
