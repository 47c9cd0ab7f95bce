#pragma once

// Stand-ins for two builders that live elsewhere and are not on this branch yet, under the names
// the built-ins call: AsmCommands::nodeWtrig (a placeholder entry with a new wtrig program-tree
// node carrying the trigger index) and channelGroupingToString (the channel grouping text of a
// configuration). Replace the calls by the real members when they arrive; the node here cannot
// hold the index yet.

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/kadrel/compiler_inputs.hpp"
#include "quvane/kadrel/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"

namespace quvane::kadrel::stub {

inline AsmList::Asm nodeWtrig(const AsmCommands& commands, std::int32_t /*index*/) {
  AsmList::Asm entry;
  entry.line = commands.line;
  entry.node = std::make_shared<Node>();
  entry.node->asmId = entry.id;
  entry.node->type = Node::WTRIG;
  return entry;
}

/// "4x2", "2x4" or "1x8" for EVRANO driving 1, 2 or 4 cores per sequencer; empty otherwise.
inline std::string channelGroupingToString(const AWGCompilerConfig& config) {
  if (config.deviceType != EVRANO) return {};
  switch (config.coreCount) {
    case 1: return "4x2";
    case 2: return "2x4";
    case 4: return "1x8";
    default: return {};
  }
}

}  // namespace quvane::kadrel::stub
