#include "quvane/kadrel_planner/prefetch_load_planner.hpp"

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

PrefetchLoadPlanner::PrefetchLoadPlanner(Compiler& compiler, const std::shared_ptr<Resources>& globalScope)
    : config_(compiler.config),
      wavetable_(compiler.wavetable),
      prefetch_(compiler.config, compiler.deviceConstants, compiler.asmCommands, globalScope,
                [&compiler](const std::string& text) { compiler.warning(text, -1); }) {
  prefetch_.setCancelCallback(compiler.cancelCallback);
}

void PrefetchLoadPlanner::buildTree(const std::shared_ptr<Node>& first, AsmList::Asm& loadEntry) {
  prefetch_.buildTree(first, loadEntry);
}

void PrefetchLoadPlanner::simplifyTree() { prefetch_.simplifyTree(); }

void PrefetchLoadPlanner::planWaveformMemory(std::uint64_t deviceIndex) {
  wavetable_->setWaveformList(prefetch_.getWaveformList(deviceIndex));
  wavetable_->assignWaveIndexImplicit();
  wavetable_->alignWaveformSizes();
  if (config_.fifoPlay) {
    wavetable_->assignWaveformAllocationSizes();
    prefetch_.markWaveformFlags();
  }
  wavetable_->allocate(config_.noWaveformCache && config_.fifoPlay, prefetch_.device.waveformListOrder);
}

void PrefetchLoadPlanner::plan() { prefetch_.plan(); }

void PrefetchLoadPlanner::printTree() { prefetch_.printTree(nullptr, 0); }

std::vector<AsmList::Asm> PrefetchLoadPlanner::emitInstructions(std::vector<AsmList::Asm> list) {
  return prefetch_.emitInstructions(std::move(list));
}

std::int32_t PrefetchLoadPlanner::combinedMask() const { return prefetch_.combinedMask(); }

bool PrefetchLoadPlanner::anyEntryFlagged() const { return prefetch_.anyEntryFlagged(); }

std::unique_ptr<LoadPlanner> makePrefetchLoadPlanner(Compiler& compiler,
                                                     const std::shared_ptr<Resources>& globalScope) {
  return std::make_unique<PrefetchLoadPlanner>(compiler, globalScope);
}

}  // namespace quvane::kadrel
