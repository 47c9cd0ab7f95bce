#include "quvane/kadrel_front/expression.hpp"

#include <array>
#include <utility>

#include "quvane/kadrel_front/parser_context.hpp"

namespace quvane::kadrel {
namespace {

constexpr std::array<const char*, 13> kTypeNames = {
    "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR", "eARRAY", "eARGLIST",
    "eDECLLIST", "ePARAMLIST", "eSTMTLIST", "eLABEL", "eVARIABLETYPE", "eVALUE"};
constexpr std::array<const char*, 17> kCommandNames = {
    "eIF", "eIFELSE", "eSWITCH", "eCASE", "eFOR", "eWHILE", "eDOWHILE", "eREPEAT", "eCONDEXPR",
    "eCONTINUE", "eBREAK", "eRETURN", "eNEG", "ePOS", "eINV", "eNOT", "eNOCMD"};
constexpr std::array<const char*, 21> kOperatorTexts = {
    "+", "-", "*", "/", "%", ">>", "<<", ">", "<", "<=", ">=", "==", "!=", "++", "--", "&", "|", "^",
    "&&", "||", "="};

template <size_t N>
std::string lookUp(const std::array<const char*, N>& table, int32_t code) {
  if (code < 0 || static_cast<size_t>(code) >= N) {
    return {};
  }
  return table[static_cast<size_t>(code)];
}

std::shared_ptr<Expression> own(Expression* node) { return std::shared_ptr<Expression>(node); }

Expression* makeNode(const ParserContext& context, int32_t type, std::initializer_list<Expression*> operands) {
  auto* node = new Expression;
  node->type = type;
  node->children.reserve(operands.size());
  for (Expression* operand : operands) {
    node->children.push_back(own(operand));
  }
  node->line = context.line();
  return node;
}

Expression* makeCommandNode(const ParserContext& context, int32_t command,
                            std::initializer_list<Expression*> operands) {
  Expression* node = makeNode(context, Expression::eCOMMAND, operands);
  node->commandType = command;
  return node;
}

}  // namespace

Expression::~Expression() {
  std::vector<std::shared_ptr<Expression>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<Expression> node = std::move(pending.back());
    pending.pop_back();
    if (node && node.use_count() == 1) {
      for (auto& child : node->children) {
        pending.push_back(std::move(child));
      }
      node->children.clear();
    }
  }
}

std::string Expression::typeToString(int32_t code) { return lookUp(kTypeNames, code); }
std::string Expression::commandToString(int32_t code) { return lookUp(kCommandNames, code); }
std::string Expression::operatorToString(int32_t code) { return lookUp(kOperatorTexts, code); }

Expression* Expression::makeNumber(const ParserContext& context, double value) {
  Expression* node = makeNode(context, eVALUE, {});
  node->mark = 2;
  node->value = value;
  return node;
}

Expression* Expression::makeString(const ParserContext& context, const std::string& literal) {
  Expression* node = makeNode(context, eVALUE, {});
  node->mark = 2;
  node->varType = 3;
  node->text = literal;
  return node;
}

Expression* Expression::makeVariable(const ParserContext& context, const std::string& name) {
  Expression* node = makeNode(context, eVARIABLE, {});
  node->text = name;
  return node;
}

Expression* Expression::makeVariableType(const ParserContext& context, int32_t varType) {
  Expression* node = makeNode(context, eVARIABLETYPE, {});
  node->varType = varType;
  return node;
}

Expression* Expression::makeOperator(const ParserContext& context, Expression* left, Expression* right,
                                     int32_t op) {
  Expression* node = makeNode(context, eOPERATOR, {left, right});
  node->operatorType = op;
  return node;
}

Expression* Expression::makeCompoundAssignment(const ParserContext& context, Expression* left,
                                               Expression* right, int32_t op) {
  // The copy shares the target's children; it becomes the target of "=".
  auto* copy = left != nullptr ? new Expression(*left) : nullptr;
  Expression* inner = makeOperator(context, left, right, op);
  return makeOperator(context, copy, inner, eASSIGN);
}

Expression* Expression::makeArray(const ParserContext& context, Expression* base, Expression* index) {
  return makeNode(context, eARRAY, {base, index});
}

Expression* Expression::makeCall(const ParserContext& context, Expression* callee, Expression* arguments) {
  Expression* node = makeNode(context, eFUNCTIONCALL, {callee, arguments});
  node->mark = 2;
  return node;
}

Expression* Expression::makeFunction(const ParserContext& context, Expression* declarator, Expression* body,
                                     Expression* typeNode) {
  auto* node = new Expression;
  node->type = eFUNCTION;
  std::shared_ptr<Expression> head = own(declarator);
  node->children.push_back(head);
  if (head && head->children.size() > 1) {
    for (size_t i = 1; i < head->children.size(); ++i) {
      node->children.push_back(head->children[i]);
    }
    head->children.resize(1);
  }
  node->children.push_back(own(body));
  node->children.push_back(own(typeNode));
  node->line = context.line();
  return node;
}

Expression* Expression::makeCommand(const ParserContext& context, int32_t command, Expression* operand) {
  if (operand == nullptr) {
    return makeCommandNode(context, command, {});
  }
  return makeCommandNode(context, command, {operand});
}

Expression* Expression::makeIf(const ParserContext& context, Expression* condition, Expression* statement) {
  return makeCommandNode(context, eIF, {condition, statement});
}

Expression* Expression::makeIfElse(const ParserContext& context, Expression* condition,
                                   Expression* statement, Expression* elseStatement) {
  return makeCommandNode(context, eIFELSE, {condition, statement, elseStatement});
}

Expression* Expression::makeSwitch(const ParserContext& context, Expression* selector, Expression* body) {
  return makeCommandNode(context, eSWITCH, {selector, body});
}

Expression* Expression::makeCase(const ParserContext& context, Expression* value, Expression* statement) {
  Expression* node = makeCommandNode(context, eCASE, {value, statement});
  if (statement != nullptr) {
    node->line = context.line() - 1;
  }
  return node;
}

Expression* Expression::makeConditional(const ParserContext& context, Expression* condition,
                                        Expression* ifTrue, Expression* ifFalse) {
  return makeCommandNode(context, eCONDEXPR, {condition, ifTrue, ifFalse});
}

Expression* Expression::makeFor(const ParserContext& context, Expression* init, Expression* condition,
                                Expression* step, Expression* body) {
  return makeCommandNode(context, eFOR, {init, condition, step, body});
}

Expression* Expression::makeWhile(const ParserContext& context, Expression* condition, Expression* body) {
  return makeCommandNode(context, eWHILE, {condition, body});
}

Expression* Expression::makeRepeat(const ParserContext& context, Expression* count, Expression* body) {
  return makeCommandNode(context, eREPEAT, {count, body});
}

Expression* Expression::makeDoWhile(const ParserContext& context, Expression* condition, Expression* body) {
  return makeCommandNode(context, eDOWHILE, {body, condition});
}

Expression* Expression::appendToList(const ParserContext& context, int32_t listType, Expression* list,
                                     Expression* item) {
  if (list != nullptr && list->type == listType) {
    list->children.push_back(own(item));
    return list;
  }
  return makeNode(context, listType, {list, item});
}

Expression* Expression::makeDeclaration(const ParserContext& context, Expression* declarators,
                                        Expression* typeNode) {
  const int32_t varType = typeNode != nullptr ? typeNode->varType : 0;
  delete typeNode;
  auto typed = [&](Expression* declarator) {
    if (declarator != nullptr) {
      declarator->varType = varType;
      declarator->line = context.line();
    }
  };
  if (declarators != nullptr && declarators->type == eDECLLIST) {
    for (auto& child : declarators->children) {
      typed(child.get());
    }
    return declarators;
  }
  typed(declarators);
  return declarators;
}

std::shared_ptr<Expression> Expression::clone(const std::shared_ptr<Expression>& node) {
  if (!node) {
    return nullptr;
  }
  // Node by node with a list of copies still to fill, so a deep tree costs no call depth.
  const auto copyOf = [](const Expression& source) {
    auto copy = std::make_shared<Expression>();
    copy->type = source.type;
    copy->mark = source.mark;
    copy->line = source.line;
    copy->value = source.value;
    copy->text = source.text;
    copy->operatorType = source.operatorType;
    copy->commandType = source.commandType;
    copy->varType = source.varType;
    copy->access = source.access;
    return copy;
  };
  std::shared_ptr<Expression> root = copyOf(*node);
  std::vector<std::pair<const Expression*, Expression*>> pending{{node.get(), root.get()}};
  while (!pending.empty()) {
    const auto [source, copy] = pending.back();
    pending.pop_back();
    copy->children.reserve(source->children.size());
    for (const auto& child : source->children) {
      copy->children.push_back(child ? copyOf(*child) : nullptr);
      if (child) {
        pending.emplace_back(child.get(), copy->children.back().get());
      }
    }
  }
  return root;
}

}  // namespace quvane::kadrel
