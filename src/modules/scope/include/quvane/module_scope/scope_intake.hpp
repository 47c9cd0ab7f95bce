#pragma once

// The scope module's entry point per node path: status-time values, scope records (value types
// 4, 35 and 36) joined block by block into whole shots for the scope processor of the module's
// mode, and Fenvik scope vectors.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quvane/nodes/node_data.hpp"
#include "quvane/module_scope/fenvik_scope_processor.hpp"
#include "quvane/module_scope/scope_processor.hpp"

namespace quvane {

using StatusTimes = std::map<std::string, int64_t>;

/// Joins the blocks of a shot and drives the processor through its calling order.
class ScopeBlockAssembler {
 public:
  explicit ScopeBlockAssembler(std::shared_ptr<detail::ScopeProcessor> processor);

  /// True when the block ended a shot.
  bool addBlock(const CoreScopeWave& block);
  detail::ScopeProcessor& processor() const noexcept { return *processor_; }

 private:
  /// Copies the block's samples behind those already assembled; false when the block does not fit.
  bool copyBlock(const CoreScopeWave& block, CoreScopeWave& shot);

  std::shared_ptr<detail::ScopeProcessor> processor_;
  detail::ScopeChunkPtr shot_;
  int32_t lastBlock_ = 0;
  uint64_t assembled_ = 0;
  std::shared_ptr<CoreScopeWave> reference_;
};

class GeneralEventProcessor {
 public:
  GeneralEventProcessor(std::shared_ptr<detail::ScopeHistory> result, ScopeModuleSettings* settings,
                        StatusTimes* statusTimes, int32_t apiLevel, std::shared_ptr<TimeTracker> tracker,
                        std::shared_ptr<ChunkNameGenerator> chunkNames);

  bool processEvent(const QVEvent& event, double timeBase);
  CoreScopeWave getScopeBlock(const QVEvent& event, const std::string& path, double timeBase);
  ScopeBlockAssembler& makeScopeProcessor();
  /// The assembler, when the first scope record made it.
  const std::optional<ScopeBlockAssembler>& assembler() const noexcept { return assembler_; }

 private:
  std::shared_ptr<detail::ScopeHistory> result_;
  std::optional<ScopeBlockAssembler> assembler_;
  ScopeModuleSettings* settings_;
  StatusTimes* statusTimes_;
  std::shared_ptr<TimeTracker> tracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNames_;
  int32_t apiLevel_;
  bool toldUnusable_ = false;
};

namespace detail {

class NodeDataProcessor final : public NodeDataVisitor {
 public:
  NodeDataProcessor(std::shared_ptr<ScopeHistory> result, ScopeModuleSettings* settings, StatusTimes* statusTimes,
                    int32_t apiLevel, std::shared_ptr<TimeTracker> tracker, double timeBase,
                    std::shared_ptr<ChunkNameGenerator> chunkNames);

  /// True when a shot or a Fenvik record was completed.
  bool process(NodeData& data);
  double progress() const;
  uint64_t records() const;

  void visit(const QVEvent& event) override;
  void visit(std::vector<FenvikScopeVectorData>& records) override;
  using NodeDataVisitor::visit;

 private:
  /// 0 while no processor was made, else the answer of the one made.
  template <typename Result, typename OfProcessor, typename OfFenvik>
  Result ask(OfProcessor ofProcessor, OfFenvik ofFenvik) const;

  std::variant<std::monostate, std::unique_ptr<GeneralEventProcessor>, std::unique_ptr<FenvikDataProcessor>> kind_;
  std::shared_ptr<ScopeHistory> result_;
  ScopeModuleSettings* settings_;
  StatusTimes* statusTimes_;
  int32_t apiLevel_;
  std::shared_ptr<TimeTracker> tracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNames_;
  double timeBase_;
  bool completed_ = false;
};

}  // namespace detail
}  // namespace quvane
