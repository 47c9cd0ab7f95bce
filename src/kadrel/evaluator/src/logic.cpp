#include <cmath>
#include <cstdlib>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "control_flow_support.hpp"
#include "operands.hpp"

namespace quvane::kadrel {

using namespace operands;

Compiler::ResultPtr Compiler::toBoolean(const ResultPtr& operand, const ScopePtr&) {
  if (!operand) return std::make_shared<EvalResults>();
  if (isBoolean(operand)) return operand;
  auto result = std::make_shared<EvalResults>();
  takeCode(*result, operand);
  switch (kind(operand)) {
    case VarType::var: {
      const std::int32_t n = newRegister();
      const std::string label = Resources::newLabel("bool");
      result->append(asmCommands->loadZero(n));
      result->append(asmCommands->BRZ(reg(operand), label, false));
      result->append(asmCommands->loadOne(n));
      result->append(asmCommands->label(label));
      result->setSingle(VarType::var, VarType::attrBool, Value(), n);
      break;
    }
    case VarType::string:
      result->setSingleValue(VarType::constType, Value(value(operand).toString().empty() ? 0 : 1));
      break;
    case VarType::constType:
    case VarType::cvar:
      result->setSingleValue(kind(operand), Value(flow::holds(value(operand)) ? 1 : 0));
      break;
    default: errorHere(ErrorMessages::format(17, typeText(operand))); break;
  }
  return result;
}

namespace {

struct BitOperation {
  bool isOr;
  int message;
};

}  // namespace

// Bitwise AND and OR share one shape. Their result is a truth value only when both operands
// are; then a truth constant on one side decides it (false for AND, true for OR) or leaves the
// other side. With any other operand the constant is a number like another: x & (1 == 1) is bit
// 0 of x.
namespace {

Compiler::ResultPtr bitOperation(Compiler& compiler, const Compiler::ResultPtr& left,
                                 const Compiler::ResultPtr& right, BitOperation operation) {
  const AsmCommands& asmCommands = *compiler.asmCommands;
  auto result = std::make_shared<EvalResults>();
  const bool truthValues = isBoolean(left) && isBoolean(right);
  auto attributeOf = [&](const Compiler::ResultPtr& a, const Compiler::ResultPtr& b) {
    return truthValues ? VarType::attrBool : combinedAttribute(a, b);
  };
  auto withConstant = [&](const Compiler::ResultPtr& var, const Compiler::ResultPtr& constant) {
    if (truthValues) {
      if (value(constant).toBool() != operation.isOr) {
        takeCode(*result, var);
        result->setSingle(VarType::var, VarType::attrBool, Value(), reg(var));
        return;
      }
      // The operand's code may do more than compute it (a call's stores), so it is dropped only
      // when there is none.
      if (var->asmList.empty()) {
        result->setSingle(kind(constant), VarType::attrBool, value(constant));
        return;
      }
    }
    takeCode(*result, var);
    const std::int32_t n = newRegister();
    result->setSingle(VarType::var, attributeOf(var, constant), Value(), n);
    result->append(operation.isOr ? asmCommands.ORI(n, reg(var), value(constant))
                                  : asmCommands.ANDI(n, reg(var), value(constant)));
  };
  if (isRegister(left) && isConstant(right)) {
    withConstant(left, right);
  } else if (isConstant(left) && isRegister(right)) {
    withConstant(right, left);
  } else if (isRegister(left) && isRegister(right)) {
    takeCode(*result, left);
    takeCode(*result, right);
    const std::int32_t n = newRegister();
    result->setSingle(VarType::var, attributeOf(left, right), Value(), n);
    result->append(asmCommands.ADDI(n, reg(left), 0));
    result->append(operation.isOr ? asmCommands.ORR(n, reg(right)) : asmCommands.ANDR(n, reg(right)));
  } else if (isConstant(left) && isConstant(right)) {
    const std::uint32_t a = wordOf(compiler, left);
    const std::uint32_t b = wordOf(compiler, right);
    result->setSingle(VarType::combine(kind(left), kind(right)), attributeOf(left, right),
                      Value(operation.isOr ? (a | b) : (a & b)));
  } else {
    compiler.errorHere(ErrorMessages::format(operation.message, typeText(left), typeText(right)));
  }
  return result;
}

// Both operands are 0 or 1 after their conversion, and so is their AND or OR.
Compiler::ResultPtr asTruthValue(Compiler::ResultPtr result) {
  if (result->hasSingle()) result->values.front().attribute = VarType::attrBool;
  return result;
}

}  // namespace

Compiler::ResultPtr Compiler::evalBitAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  return bitOperation(*this, left, right, {false, 139});
}

Compiler::ResultPtr Compiler::evalBitOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  return bitOperation(*this, left, right, {true, 140});
}

Compiler::ResultPtr Compiler::evalLogicalAnd(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  // Left before right: the conversions' code and labels follow the source order.
  ResultPtr l = isBoolean(left) ? left : toBoolean(left, scope);
  ResultPtr r = isBoolean(right) ? right : toBoolean(right, scope);
  return asTruthValue(evalBitAnd(l, r, scope));
}

Compiler::ResultPtr Compiler::evalLogicalOr(const ResultPtr& left, const ResultPtr& right, const ScopePtr& scope) {
  ResultPtr l = isBoolean(left) ? left : toBoolean(left, scope);
  ResultPtr r = isBoolean(right) ? right : toBoolean(right, scope);
  return asTruthValue(evalBitOr(l, r, scope));
}

// ---- shifts ----

Compiler::ResultPtr Compiler::evalShift(const ResultPtr& left, const ResultPtr& right, const ScopePtr&,
                                        bool rightShift) {
  auto result = std::make_shared<EvalResults>();
  auto positions = [](std::int32_t amount) {
    return static_cast<std::int32_t>(std::llabs(static_cast<long long>(amount)) & 31);
  };
  if (isConstant(left) && isConstant(right)) {
    const auto l = static_cast<std::int32_t>(wordOf(*this, left));
    const auto a = static_cast<std::int32_t>(wordOf(*this, right));
    const std::int32_t n = positions(a);
    const bool goesRight = rightShift != (a < 0);
    const std::int32_t shifted =
        goesRight ? (l >> n) : static_cast<std::int32_t>(static_cast<std::uint32_t>(l) << n);
    result->setSingle(VarType::combine(kind(left), kind(right)), combinedAttribute(left, right), Value(shifted));
    return result;
  }
  if (!isRegister(left) && !isRegister(right)) {
    errorHere(ErrorMessages::format(206, typeText(left), typeText(right)));
    return result;
  }
  takeCode(*result, left);
  if (isRegister(right)) takeCode(*result, right);
  const std::int32_t n = newRegister();
  const std::int32_t combined = VarType::combineAttributes(left->hasSingle() ? attribute(left) : 0,
                                                          right->hasSingle() ? attribute(right) : 0);
  result->setSingle(VarType::var, combined, Value(), n);
  std::int32_t s = -1;
  if (isRegister(left)) {
    s = reg(left);
  } else if (isConstant(left)) {
    s = newRegister();
    result->append(asmCommands->ADDI(s, 0, value(left)));
  } else {
    errorHere(ErrorMessages::format(206, typeText(left), typeText(right)));
    return result;
  }
  auto shiftOnce = [&](bool toTheRight) { return toTheRight ? asmCommands->SSR(n) : asmCommands->SSL(n); };
  if (isConstant(right)) {
    const auto a = static_cast<std::int32_t>(wordOf(*this, right));
    result->append(asmCommands->ADDI(n, s, 0));
    const bool goesRight = rightShift != (a < 0);
    for (std::int32_t i = positions(a); i > 0; --i) result->append(shiftOnce(goesRight));
    return result;
  }
  if (!isRegister(right)) {
    errorHere(ErrorMessages::format(206, typeText(left), typeText(right)));
    return result;
  }
  const std::int32_t m = reg(right);
  result->append(asmCommands->ADDI(n, s, 0));
  const std::string forward = Resources::newLabel("shift");
  const std::string end = Resources::newLabel("end");
  result->append(asmCommands->BRGZ(m, forward, false));
  result->append(asmCommands->BRZ(m, end, false));
  const std::int32_t k = newRegister();
  result->append(asmCommands->loadZero(k));
  result->append(asmCommands->SUBR(k, m));
  result->append(asmCommands->ANDI(k, k, 31));
  // An amount whose low five bits are zero shifts by nothing, as the folded form does.
  result->append(asmCommands->BRZ(k, end, false));
  const std::string backLoop = Resources::newLabel("iloop");
  result->append(asmCommands->label(backLoop));
  result->append(shiftOnce(!rightShift));
  result->append(asmCommands->ADDI(k, k, -1));
  result->append(asmCommands->BRGZ(k, backLoop, false));
  result->append(asmCommands->BRZ(0, end, false));
  result->append(asmCommands->label(forward));
  result->append(asmCommands->ANDI(k, m, 31));
  result->append(asmCommands->BRZ(k, end, false));
  const std::string loop = Resources::newLabel("loop");
  result->append(asmCommands->label(loop));
  result->append(shiftOnce(rightShift));
  result->append(asmCommands->ADDI(k, k, -1));
  result->append(asmCommands->BRGZ(k, loop, false));
  result->append(asmCommands->label(end));
  return result;
}

}  // namespace quvane::kadrel
