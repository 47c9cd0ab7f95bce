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

class HDF5CoreNodeVisitor : public CoreNodeVisitor {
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

  void visit(qvData<CoreString>& node) override;
  void visit(qvData<std::string>& node) override;
  void visit(qvData<CoreInteger>& node) override;
  void visit(qvData<uint64_t>& node) override;
  void visit(qvData<CoreDemodSample>& node) override;
  void visit(qvData<CoreAuxInSample>& node) override;
  void visit(qvData<CoreDioSample>& node) override;
  void visit(qvData<CoreDouble>& node) override;
  void visit(qvData<CoreComplex>& node) override;
  void visit(qvData<CorePwaWave>& node) override;
  void visit(qvData<CoreScopeWave>& node) override;
  void visit(qvData<CoreTreeChange>& node) override;
  void visit(qvData<CoreSweeperWave>& node) override;
  void visit(qvData<CoreSpectrumWave>& node) override;
  void visit(qvData<CoreAdvisorWave>& node) override;
  void visit(qvData<CoreAsyncReply>& node) override;
  void visit(qvData<CoreVectorData>& node) override;
  void visit(qvData<CoreImpedanceSample>& node) override;
  void visit(qvData<CoreCounterSample>& node) override;
  void visit(qvData<CoreTriggerSample>& node) override;

 private:
  template <typename S>
  void handle(qvData<S>& node);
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
