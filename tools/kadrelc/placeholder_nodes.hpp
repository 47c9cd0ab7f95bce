// The driver's listing of the program-tree placeholders the compile left for the load planner:
// one line per placeholder entry, in program order, with the node's fields and play word.
#pragma once

#include <ostream>
#include <vector>

#include "quvane/kadrel_backend/asm_list.hpp"

namespace kadrelc {

void printPlaceholderNodes(const std::vector<quvane::kadrel::AsmList::Asm>& list, std::ostream& out);

}  // namespace kadrelc
