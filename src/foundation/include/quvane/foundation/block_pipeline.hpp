// Two-stage work over numbered blocks: one stage fills a block while the other uses the one before.
#pragma once

#include <cstdint>
#include <functional>

namespace quvane {

/// Runs `fill(k, slot)` for the blocks k = 0 .. blocks - 1 on a second thread and `use(k, slot)`
/// on the calling thread, in order, with two slots (0 and 1) taking turns: filling block k + 1
/// overlaps using block k. A single block runs on the calling thread alone. An exception from
/// `use` stops the filling thread and is rethrown; `fill` must not throw.
void runBlockPipeline(uint64_t blocks, const std::function<void(uint64_t block, int slot)>& fill,
                      const std::function<void(uint64_t block, int slot)>& use);

}  // namespace quvane
