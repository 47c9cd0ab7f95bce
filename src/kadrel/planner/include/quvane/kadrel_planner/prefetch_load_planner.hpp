// The prefetch planner behind the compiler's load-planner seam: the compiler builds one per
// compilation through CompilerStages::makePlanner and drives it in pipeline order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/kadrel_evaluator/compiler_seams.hpp"
#include "quvane/kadrel_planner/prefetch.hpp"

namespace quvane::kadrel {

class Compiler;
class Wavetable;

class PrefetchLoadPlanner : public LoadPlanner {
 public:
  PrefetchLoadPlanner(Compiler& compiler, const std::shared_ptr<Resources>& globalScope);

  void buildTree(const std::shared_ptr<Node>& first, AsmList::Asm& loadEntry) override;
  void simplifyTree() override;
  /// The wavetable's list, index assignment, size alignment and allocation around the FIFO
  /// play mode's waveform flags.
  void planWaveformMemory(std::uint64_t deviceIndex) override;
  void plan() override;
  void printTree() override;
  std::vector<AsmList::Asm> emitInstructions(std::vector<AsmList::Asm> list) override;
  std::int32_t combinedMask() const override;
  bool anyEntryFlagged() const override;

  Prefetch& prefetch() { return prefetch_; }

 private:
  const AWGCompilerConfig& config_;
  std::shared_ptr<Wavetable> wavetable_;
  Prefetch prefetch_;
};

/// For CompilerStages::makePlanner.
std::unique_ptr<LoadPlanner> makePrefetchLoadPlanner(Compiler& compiler,
                                                     const std::shared_ptr<Resources>& globalScope);

}  // namespace quvane::kadrel
