#pragma once

// The records of a built-in's result as the listing writes them, without the leading tab; a
// placeholder by its node's type.

#include <string>
#include <vector>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_backend/instruction_set.hpp"

namespace quvane::kadrel {

inline std::vector<std::string> listing(const EvalResults& result) {
  std::vector<std::string> lines;
  for (const auto& entry : result.asmList) {
    if (entry.assembler.opcode == opcodes::kPlaceholder) {
      lines.push_back("placeholder " + (entry.node ? Node::typeToString(entry.node->type) : std::string()));
    } else {
      std::string line = Assembler::toString(entry.assembler);
      if (!line.empty() && line[0] == '\t') line.erase(0, 1);
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace quvane::kadrel
