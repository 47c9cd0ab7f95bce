#include "quvane/kadrel_front/syntax_tree_dump.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/var_type.hpp"

namespace quvane::kadrel {
namespace {

void printLeaf(std::ostream& out, const Expression& node) {
  switch (node.type) {
    case Expression::eVARIABLE:
      out << " = " << node.text;
      if (node.varType != 0) {
        out << " (" << VarType::toString(node.varType) << ")";
      }
      out << (node.access == Expression::IN ? " [IN]" : node.access == Expression::OUT ? " [OUT]" : " [INOUT]");
      break;
    case Expression::eVARIABLETYPE:
      out << " = " << VarType::toString(node.varType);
      break;
    case Expression::eVALUE:
      if (node.varType == 3) {
        out << " = " << node.text << " (STRING)";
      } else {
        out << " = " << node.value << " (VALUE)";
      }
      break;
    default:
      out << "????";
  }
}

}  // namespace

void printSyntaxTree(std::ostream& out, const std::shared_ptr<Expression>& node, const std::string& prefix) {
  out << std::dec;
  // Depth first with a list of what is still to print, so a deep tree costs no call depth. Each
  // entry carries the branch mark that opens its line and the prefix of its children's lines.
  struct Pending {
    const Expression* node;
    std::string branch;
    std::string prefix;
  };
  std::vector<Pending> pending{{node.get(), "", prefix}};
  while (!pending.empty()) {
    const Pending item = std::move(pending.back());
    pending.pop_back();
    out << item.branch;
    if (item.node == nullptr) {
      out << "NULL" << std::endl;
      continue;
    }
    const Expression& current = *item.node;
    out << Expression::typeToString(current.type);
    if (current.type == Expression::eOPERATOR) {
      out << " (" << Expression::operatorToString(current.operatorType) << ")";
    } else if (current.type == Expression::eCOMMAND) {
      out << " (" << Expression::commandToString(current.commandType) << ")";
    }
    if (current.children.empty()) {
      printLeaf(out, current);
    }
    out << "  (line: " << current.line << ")" << std::endl;
    // The first child is printed first, so it goes on top.
    for (size_t i = current.children.size(); i-- > 0;) {
      const bool last = i + 1 == current.children.size();
      pending.push_back({current.children[i].get(), item.prefix + (last ? "`-" : "|-"),
                         item.prefix + (last ? "  " : "| ")});
    }
  }
}

}  // namespace quvane::kadrel
