#include <cmath>
#include <cstdlib>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "operands.hpp"

namespace quvane::kadrel {

using namespace operands;

namespace {

using ResultPtr = Compiler::ResultPtr;

ResultPtr withOperandCode(const ResultPtr& left, const ResultPtr& right) {
  auto result = std::make_shared<EvalResults>();
  takeCode(*result, left);
  takeCode(*result, right);
  return result;
}

// W = 1 when T > 0, else 0 (the label prefix "true"), or the reverse (prefix "false").
void branchOnSign(const AsmCommands& asmCommands, EvalResults& result, std::int32_t t, std::int32_t w,
                  const std::string& label, bool setWhenPositive) {
  result.append(setWhenPositive ? asmCommands.loadOne(w) : asmCommands.loadZero(w));
  result.append(asmCommands.BRGZ(t, label, false));
  result.append(setWhenPositive ? asmCommands.loadZero(w) : asmCommands.loadOne(w));
  result.append(asmCommands.label(label));
}

void boolRegister(EvalResults& result, std::int32_t w) {
  result.setSingle(VarType::var, VarType::attrBool, Value(), w);
}

void boolFold(EvalResults& result, const ResultPtr& left, const ResultPtr& right, bool truth) {
  result.setSingle(VarType::combine(kind(left), kind(right)), VarType::attrBool, Value(truth ? 1 : 0));
}

bool isFractional(const Value& v) {
  if (v.kind() != Value::kindDouble) return false;
  const double x = v.toDouble();
  return std::isfinite(x) && x != std::trunc(x);
}

// A register holds a whole number, so x > c means x > floor(c) and x < c means x < ceil(c);
// the truncated c would be wrong on one side of zero or the other (x < 2.5 would miss x == 2).
std::int32_t wholeBelow(const Value& v) {
  return isFractional(v) ? Value(std::floor(v.toDouble())).toInt() : v.toInt();
}
std::int32_t wholeAbove(const Value& v) {
  return isFractional(v) ? Value(std::ceil(v.toDouble())).toInt() : v.toInt();
}

std::int32_t oneMinus(std::int32_t k) {
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(k));
}

}  // namespace

Compiler::ResultPtr Compiler::evalGreater(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  auto result = withOperandCode(left, right);
  if (isRegister(left) && isConstant(right)) {
    const std::int32_t t = newRegister();
    result->append(asmCommands->ADDI(t, reg(left), negated(wholeBelow(value(right)))));
    const std::string x = Resources::newLabel("true");
    const std::int32_t w = newRegister();
    branchOnSign(*asmCommands, *result, t, w, x, true);
    boolRegister(*result, w);
  } else if (isConstant(left) && isRegister(right)) {
    const std::int32_t t = newRegister();
    result->append(asmCommands->ADDI(t, reg(right), oneMinus(wholeAbove(value(left)))));
    const std::string x = Resources::newLabel("false");
    const std::int32_t w = newRegister();
    branchOnSign(*asmCommands, *result, t, w, x, false);
    boolRegister(*result, w);
  } else if (isRegister(left) && isRegister(right)) {
    const std::int32_t t = newRegister();
    result->append(asmCommands->ADDI(t, reg(left), 0));
    result->append(asmCommands->SUBR(t, reg(right)));
    const std::string x = Resources::newLabel("true");
    const std::int32_t w = newRegister();
    branchOnSign(*asmCommands, *result, t, w, x, true);
    boolRegister(*result, w);
  } else if (isConstant(left) && isConstant(right)) {
    boolFold(*result, left, right, value(right).toDouble() < value(left).toDouble());
  } else {
    errorHere(ErrorMessages::format(142, typeText(left), typeText(right)));
  }
  return result;
}

Compiler::ResultPtr Compiler::evalLess(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  auto result = withOperandCode(left, right);
  if (isRegister(left) && isConstant(right)) {
    const std::int32_t t = newRegister();
    const std::string x = Resources::newLabel("false");
    const std::int32_t w = newRegister();
    result->append(asmCommands->ADDI(t, reg(left), oneMinus(wholeAbove(value(right)))));
    branchOnSign(*asmCommands, *result, t, w, x, false);
    boolRegister(*result, w);
  } else if (isConstant(left) && isRegister(right)) {
    const std::int32_t t = newRegister();
    const std::string x = Resources::newLabel("true");
    const std::int32_t w = newRegister();
    result->append(asmCommands->ADDI(t, reg(right), negated(wholeBelow(value(left)))));
    branchOnSign(*asmCommands, *result, t, w, x, true);
    boolRegister(*result, w);
  } else if (isRegister(left) && isRegister(right)) {
    const std::int32_t t = newRegister();
    result->append(asmCommands->ADDI(t, reg(right), 0));
    result->append(asmCommands->SUBR(t, reg(left)));
    const std::string x = Resources::newLabel("true");
    const std::int32_t w = newRegister();
    branchOnSign(*asmCommands, *result, t, w, x, true);
    boolRegister(*result, w);
  } else if (isConstant(left) && isConstant(right)) {
    boolFold(*result, left, right, value(right).toDouble() > value(left).toDouble());
  } else {
    errorHere(ErrorMessages::format(142, typeText(left), typeText(right)));
  }
  return result;
}

Compiler::ResultPtr Compiler::logicalNegate(const ResultPtr& operand, const ScopePtr& scope) {
  if (!operand) return std::make_shared<EvalResults>();
  ResultPtr x = isBoolean(operand) ? operand : toBoolean(operand, scope);
  switch (kind(x)) {
    case VarType::var: {
      const std::int32_t w = newRegister();
      x->append(asmCommands->XNORI(w, reg(x), -2));
      x->setSingle(VarType::var, w);
      break;
    }
    case VarType::constType:
    case VarType::cvar: x->setSingleValue(kind(x), Value(value(x).toInt() ^ 1)); break;
    default: errorHere(ErrorMessages::format(16, typeText(x))); break;
  }
  return x;
}

Compiler::ResultPtr Compiler::evalEqual(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  auto result = withOperandCode(left, right);
  std::int32_t w = -1;
  const bool registerAndFraction = (isRegister(left) && isConstant(right) && isFractional(value(right))) ||
                                   (isConstant(left) && isRegister(right) && isFractional(value(left)));
  if (registerAndFraction) {
    // No whole number equals a fraction: the comparison is false whatever the register holds.
    const std::int32_t b = newRegister();
    result->append(asmCommands->loadZero(b));
    boolRegister(*result, b);
    return result;
  }
  if (isRegister(left) && isConstant(right)) {
    const double x = value(right).toDouble();
    w = newRegister();
    if (2147483647.0 < x && x < 4294967295.0) {
      const std::int32_t i = newRegister();
      result->append(asmCommands->ADDI(w, reg(left), 0));
      result->append(asmCommands->ADDI(i, 0, value(right).toInt()));
      result->append(asmCommands->SUBR(w, i));
    } else {
      result->append(asmCommands->ADDI(w, reg(left), negated(value(right).toInt())));
    }
  } else if (isConstant(left) && isRegister(right)) {
    w = newRegister();
    result->append(asmCommands->ADDI(w, reg(right), negated(value(left).toInt())));
  } else if (isRegister(left) && isRegister(right)) {
    w = newRegister();
    result->append(asmCommands->ADDI(w, reg(left), 0));
    result->append(asmCommands->SUBR(w, reg(right)));
  } else if (isConstant(left) && isConstant(right)) {
    result->setSingle(VarType::cvar, VarType::attrBool, Value(value(left) == value(right) ? 1 : 0));
    return result;
  } else {
    errorHere(ErrorMessages::format(142, typeText(left), typeText(right)));
    return result;
  }
  const std::string t = Resources::newLabel("true");
  const std::int32_t b = newRegister();
  result->append(asmCommands->loadOne(b));
  result->append(asmCommands->BRZ(w, t, false));
  result->append(asmCommands->loadZero(b));
  result->append(asmCommands->label(t));
  boolRegister(*result, b);
  return result;
}

}  // namespace quvane::kadrel
