// The driver's program-tree mode: a program tree described in JSON goes through the prefetch
// planner's tree steps, and the dumps the case asks for are printed, so the tree passes can be
// checked from outside without the play built-ins.
#pragma once

#include <string>

namespace kadrelc {

/// The case file holds "config" (device, singleSlot, fifo, groups, group, firstRegister,
/// rootAsm, allocationBlockSize...), "waves" (name, length, channels, placeholder, minLength,
/// allocationSize, fixedAllocation), "tree" (a list of nodes: type, asm, wave, id, load,
/// playLength, noWave, outputMask, rate, globalRate, precompFlags, register, trigger,
/// cacheState, groups, alts, body) and "steps" (build, resolve, branchWidths, split, simplify,
/// flags, dump, lists, waves, nodes). Returns 2 for an unreadable case, else 0.
int runPlanTreeMode(const std::string& path);

}  // namespace kadrelc
