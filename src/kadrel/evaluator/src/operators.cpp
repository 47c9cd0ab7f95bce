#include <algorithm>
#include <cmath>
#include <utility>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "control_flow_support.hpp"
#include "operands.hpp"

namespace quvane::kadrel {

using namespace operands;

namespace {

// Operand evaluations record no timing elements of their own.
class TimingPause {
 public:
  explicit TimingPause(TimingReport& report) : report_(report) { report_.pause(); }
  ~TimingPause() { report_.resume(); }
  TimingPause(const TimingPause&) = delete;
  TimingPause& operator=(const TimingPause&) = delete;

 private:
  TimingReport& report_;
};

// What operands bring besides their values: the program-tree nodes of their code (a call's
// plays), and the code of a compile-time operand (a const function's stores), which the
// evaluators, taking only a register operand's code, would leave out. Both go ahead of the
// operation's own, left before right.
class OperandEffects {
 public:
  OperandEffects(const Compiler::ResultPtr& left, const Compiler::ResultPtr& right)
      : leftNodes_(std::exchange(left->node, nullptr)), rightNodes_(std::exchange(right->node, nullptr)) {
    if (flow::isCompileTime(left)) leftCode_ = std::exchange(left->asmList, {});
    if (flow::isCompileTime(right)) rightCode_ = std::exchange(right->asmList, {});
    // Every evaluator puts a register operand's code first.
    leftLength_ = left->asmList.size();
  }

  void keepIn(EvalResults& result) {
    auto& list = result.asmList;
    const auto at = list.begin() + static_cast<std::ptrdiff_t>(std::min(leftLength_, list.size()));
    list.insert(at, std::make_move_iterator(rightCode_.begin()), std::make_move_iterator(rightCode_.end()));
    list.insert(list.begin(), std::make_move_iterator(leftCode_.begin()), std::make_move_iterator(leftCode_.end()));
    result.node = flow::joined(flow::joined(leftNodes_, rightNodes_), result.node);
  }

 private:
  std::shared_ptr<Node> leftNodes_;
  std::shared_ptr<Node> rightNodes_;
  std::vector<AsmList::Asm> leftCode_;
  std::vector<AsmList::Asm> rightCode_;
  std::size_t leftLength_ = 0;
};

// The left text is taken over and grown: along a chain of n operands each step appends only its
// own part, where a fresh copy per step would cost n squared.
std::string operatorText(std::int32_t op, std::string left, const std::string& right) {
  if (op == Expression::eINCREMENT || op == Expression::eDECREMENT) {
    left += right;
    left += op == Expression::eINCREMENT ? "++" : "--";
    return left;
  }
  left += ' ';
  left += Expression::operatorToString(op);
  left += ' ';
  left += right;
  return left;
}

// An operator that is the left operand of another continues that operator's chain: the grammar
// builds a + b + c ... (and every other left-associative operator) as a tree as deep as the chain
// is long, which is walked along here rather than down. An assignment, whose target it changes
// before its operands are evaluated, is no link.
bool continuesChain(const Compiler::NodePtr& node) {
  return node && node->type == Expression::eOPERATOR && node->operatorType != Expression::eASSIGN;
}

const Compiler::NodePtr& operandNode(const Compiler::NodePtr& node, std::size_t index) {
  static const Compiler::NodePtr none;
  return index < node->children.size() ? node->children[index] : none;
}

}  // namespace

Compiler::ResultPtr Compiler::evaluateOperand(const NodePtr& node, std::size_t index, const ScopePtr& scope) {
  const NodePtr& operand = operandNode(node, index);
  return operand ? evaluate(operand, scope) : std::make_shared<EvalResults>();
}

Compiler::ResultPtr Compiler::evaluateOperator(const NodePtr& node, const ScopePtr& scope) {
  if (!node) {
    errorHere(ErrorMessages::text(43));
    return std::make_shared<EvalResults>();
  }
  if (node->type != Expression::eOPERATOR) {
    errorAt(node, ErrorMessages::text(143));
    return std::make_shared<EvalResults>();
  }
  const NodePtr& target = operandNode(node, 0);
  if (node->varType != 0 && node->operatorType == Expression::eASSIGN && target) target->varType = node->varType;

  // The chain's links from this operator inwards; the innermost one's left operand starts it.
  std::vector<NodePtr> chain{node};
  while (continuesChain(operandNode(chain.back(), 0))) chain.push_back(operandNode(chain.back(), 0));

  ResultPtr left;
  ResultPtr right;
  {
    // Every link but this operator is an operand of the next one.
    TimingPause pause(timingReport);
    if (chain.size() > 1) {
      if (cancelled()) return std::make_shared<EvalResults>();
      setCurrentLine(chain.back()->line);
    }
    left = evaluateOperand(chain.back(), 0, scope);
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
      left = applyOperator(chain[i], left, evaluateOperand(chain[i], 1, scope), scope, true);
    }
    right = evaluateOperand(node, 1, scope);
  }
  return applyOperator(node, left, right, scope);
}

Compiler::ResultPtr Compiler::applyOperator(const NodePtr& node, const ResultPtr& left, const ResultPtr& right,
                                            const ScopePtr& scope, bool innerLink) {
  auto result = std::make_shared<EvalResults>();
  if (!left || !right) return result;
  OperandEffects effects(left, right);
  try {
    result->setSingle(VarType::combine(left->singleType(), right->singleType()));
  } catch (const VarTypeException& e) {
    errorAt(node, e.what());
    return std::make_shared<EvalResults>();
  }
  const std::int32_t op = node->operatorType;
  bool named = true;
  switch (op) {
    case Expression::ePLUS: result = evalAdd(left, right, scope); break;
    case Expression::eMINUS: result = evalSubtract(left, right, scope); break;
    case Expression::eMUL: result = evalMultiply(left, right, scope); break;
    case Expression::eDIV: result = evalDivide(left, right); break;
    case Expression::eMOD: result = evalModulo(left, right); break;
    case Expression::eRSHIFT: result = evalShift(left, right, scope, true); break;
    case Expression::eLSHIFT: result = evalShift(left, right, scope, false); break;
    case Expression::eGREATER: result = evalGreater(left, right, scope); break;
    case Expression::eLESS: result = evalLess(left, right, scope); break;
    case Expression::eLESSEQUAL: result = logicalNegate(evalGreater(left, right, scope), scope); break;
    case Expression::eGREATEREQUAL: result = logicalNegate(evalLess(left, right, scope), scope); break;
    case Expression::eEQUAL: result = evalEqual(left, right, scope); break;
    case Expression::eNOTEQUAL: result = logicalNegate(evalEqual(left, right, scope), scope); break;
    case Expression::eINCREMENT: result = evalIncrement(left, right, scope); break;
    case Expression::eDECREMENT: result = evalDecrement(left, right, scope); break;
    case Expression::eBITAND: result = evalBitAnd(left, right, scope); break;
    case Expression::eBITOR: result = evalBitOr(left, right, scope); break;
    case Expression::eLOGAND: result = evalLogicalAnd(left, right, scope); break;
    case Expression::eLOGOR: result = evalLogicalOr(left, right, scope); break;
    case Expression::eASSIGN: result = evalAssign(left, right, node, scope); break;
    case Expression::eBITXOR:
      errorHere(ErrorMessages::text(236));
      named = false;
      break;
    case Expression::eNOOP:
      errorAt(node, ErrorMessages::text(122));
      named = false;
      break;
    default: named = false; break;
  }
  // The operands' texts are not read by the operations, and no longer needed after them.
  if (named) result->text = operatorText(op, std::move(left->text), right->text);
  effects.keepIn(*result);
  // An inner link's entries all move into the next link's result, which stamps them again: stamped
  // at every link, a chain of n operands would cost n squared.
  recordTimingElement(*result, 0, scope->name, node->line, !innerLink);
  return result;
}

Compiler::ResultPtr Compiler::evaluatePos(const NodePtr& node, const ScopePtr& scope) {
  return evaluate(node->children.empty() ? nullptr : node->children[0], scope);
}

namespace {

// The shared shape of the unary commands: evaluate the operand, check it holds one value.
template <class Apply>
Compiler::ResultPtr unary(Compiler& compiler, const Compiler::NodePtr& node, const Compiler::ScopePtr& scope,
                          int message, Apply apply) {
  auto operand = compiler.evaluate(node->children.empty() ? nullptr : node->children[0], scope);
  if (!operand) {
    compiler.errorHere(ErrorMessages::format(message, "none"));
    return std::make_shared<EvalResults>();
  }
  if (!operand->hasSingle()) {
    compiler.errorHere(ErrorMessages::format(message, "notype"));
    return operand;
  }
  if (!apply(operand)) compiler.errorHere(ErrorMessages::format(message, typeText(operand)));
  return operand;
}

}  // namespace

Compiler::ResultPtr Compiler::evaluateNeg(const NodePtr& node, const ScopePtr& scope) {
  ResultPtr scaled;
  auto operand = unary(*this, node, scope, 121, [&](const ResultPtr& x) {
    switch (kind(x)) {
      case VarType::var: {
        const std::int32_t r = newRegister();
        const std::int32_t source = reg(x);
        x->append(asmCommands->loadZero(r));
        x->append(asmCommands->SUBR(r, source));
        x->setSingle(VarType::var, r);
        return true;
      }
      case VarType::constType:
      case VarType::cvar: x->setConst(-value(x).toDouble()); return true;
      case VarType::wave: scaled = multiplyByConst(-1, x); return true;
      default: return false;
    }
  });
  return scaled ? scaled : operand;
}

Compiler::ResultPtr Compiler::evaluateInv(const NodePtr& node, const ScopePtr& scope) {
  return unary(*this, node, scope, 116, [&](const ResultPtr& x) {
    switch (kind(x)) {
      case VarType::var: {
        const std::int32_t r = newRegister();
        const std::int32_t source = reg(x);
        x->append(asmCommands->ADDI(r, 0, -1));
        x->append(asmCommands->SUBR(r, source));
        x->setSingle(VarType::var, r);
        return true;
      }
      case VarType::constType:
      case VarType::cvar: x->setConst(Value(~wordOf(*this, x))); return true;
      default: return false;
    }
  });
}

Compiler::ResultPtr Compiler::evaluateNot(const NodePtr& node, const ScopePtr& scope) {
  return unary(*this, node, scope, 130, [&](const ResultPtr& x) {
    switch (kind(x)) {
      case VarType::var: {
        const std::int32_t r = newRegister();
        const std::int32_t source = reg(x);
        const std::string nonZero = Resources::newLabel("nzero");
        const std::string end = Resources::newLabel("end");
        x->append(asmCommands->loadZero(r));
        x->append(asmCommands->BRZ(source, nonZero, false));
        x->append(asmCommands->JMP(end, false));
        x->append(asmCommands->label(nonZero));
        x->append(asmCommands->loadOne(r));
        x->append(asmCommands->label(end));
        x->setSingle(VarType::var, r);
        return true;
      }
      case VarType::constType:
      case VarType::cvar: x->setConst(Value(flow::holds(value(x)) ? 0 : 1)); return true;
      case VarType::wave:
      case VarType::string: x->setConst(Value(value(x).toString().empty() ? 0 : 1)); return true;
      default: return false;
    }
  });
}

Compiler::ResultPtr Compiler::multiplyByConst(std::int32_t factor, const ResultPtr& operand) {
  if (isWave(operand)) return negateWave(factor, operand);
  auto constant = std::make_shared<EvalResults>();
  constant->setConst(static_cast<double>(factor));
  return evalMultiply(operand, constant, nullptr);
}

}  // namespace quvane::kadrel
