// The driver's optimise mode: a JSON list of instruction entries in, the optimiser's result
// out, so each optimiser pass and the register re-allocation can be checked from outside.
#pragma once

#include <cstdint>
#include <string>

namespace kadrelc {

enum class OptimizeStage { Unreachable, Optimize, Both };

/// Each entry is a record as in records mode plus "line" and "fixed". Prints the resulting
/// list, one JSON record a line (removed records included, as opcode -1), then the reported
/// messages as "error LINE: text" or "info LINE: text". Returns 1 when the optimiser fails
/// (its message printed the same way), 2 for unreadable input.
int runOptimizeMode(const std::string& path, uint32_t deviceType, uint64_t options, OptimizeStage stage);

}  // namespace kadrelc
