#include "quvane/kadrel_front/syntax_tree_dump.hpp"

#include <ostream>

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
  if (!node) {
    out << "NULL" << std::endl;
    return;
  }
  out << Expression::typeToString(node->type);
  if (node->type == Expression::eOPERATOR) {
    out << " (" << Expression::operatorToString(node->operatorType) << ")";
  } else if (node->type == Expression::eCOMMAND) {
    out << " (" << Expression::commandToString(node->commandType) << ")";
  }
  if (node->children.empty()) {
    printLeaf(out, *node);
    out << "  (line: " << node->line << ")" << std::endl;
    return;
  }
  out << "  (line: " << node->line << ")" << std::endl;
  for (size_t i = 0; i < node->children.size(); ++i) {
    const bool last = i + 1 == node->children.size();
    out << prefix << (last ? "`-" : "|-");
    printSyntaxTree(out, node->children[i], prefix + (last ? "  " : "| "));
  }
}

}  // namespace quvane::kadrel
