#include <iomanip>
#include <iostream>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/syntax_tree_dump.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"

namespace quvane::kadrel {

void Compiler::printSyntaxTree(const NodePtr& node, const std::string& prefix) {
  kadrel::printSyntaxTree(std::cout, node, prefix);
}

void Compiler::printAsmList(std::ostream& out, const std::vector<AsmList::Asm>& list, bool showPlaceholders) {
  for (const auto& entry : list) {
    out << std::setw(3) << entry.line << " (" << std::setw(3) << entry.id << "): ";
    if (entry.assembler.opcode == opcodes::kPlaceholder) {
      if (showPlaceholders) {
        out << (entry.node ? "// placeholder: " + Node::toString(*entry.node) : std::string("// <empty command>"));
      }
    } else {
      out << Assembler::toString(entry.assembler);
    }
    out << "\n";
  }
  out.flush();
}

}  // namespace quvane::kadrel
