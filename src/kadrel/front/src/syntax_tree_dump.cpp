#include "quvane/kadrel/syntax_tree_dump.hpp"

#include <array>
#include <ostream>

#include "quvane/kadrel/expression.hpp"

namespace quvane::kadrel {
namespace {

std::string varTypeName(int32_t code) {
  static constexpr std::array<const char*, 7> kNames = {"notype", "void", "var", "string",
                                                        "const", "wave", "cvar"};
  if (code < 0 || static_cast<size_t>(code) >= kNames.size()) {
    return "notype";
  }
  return kNames[static_cast<size_t>(code)];
}

void printLeaf(std::ostream& out, const Expression& node) {
  switch (node.type) {
    case Expression::eVARIABLE:
      out << " = " << node.text;
      if (node.varType != 0) {
        out << " (" << varTypeName(node.varType) << ")";
      }
      out << (node.access == Expression::IN ? " [IN]" : node.access == Expression::OUT ? " [OUT]" : " [INOUT]");
      break;
    case Expression::eVARIABLETYPE:
      out << " = " << varTypeName(node.varType);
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
