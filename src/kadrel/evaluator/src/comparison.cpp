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

// Numbers from -2^31 to 2^32 - 1 are held by a 32-bit word, the upper half as bit patterns.
bool heldByWord(const Value& v) {
  if (v.kind() != Value::kindDouble) return true;
  const double x = v.toDouble();
  return x >= -2147483648.0 && x < 4294967296.0;
}

// The sign of a difference alone is wrong once the difference leaves 32 bits, so the sign bit
// is taken from the majority of p, ~q and p - q: where p and q have the same sign their
// difference fits, where they differ the sign of p decides.
std::int32_t signOfLess(const AsmCommands& asmCommands, EvalResults& result, std::int32_t p, std::int32_t q) {
  const std::int32_t notQ = newRegister();
  result.append(asmCommands.XNORI(notQ, q, 0));
  const std::int32_t difference = newRegister();
  result.append(asmCommands.ADDI(difference, p, 0));
  result.append(asmCommands.SUBR(difference, q));
  const std::int32_t sign = newRegister();
  result.append(asmCommands.ADDI(sign, notQ, 0));
  result.append(asmCommands.ORR(sign, p));
  result.append(asmCommands.ANDR(sign, difference));
  result.append(asmCommands.ANDR(notQ, p));
  result.append(asmCommands.ORR(sign, notQ));
  return sign;
}

// The same for a constant q = c, whose sign is known here: p < c is p < 0 or p - c < 0 for c
// not negative, and p < 0 and p - c < 0 for a negative c.
std::int32_t signOfLessThanConstant(const AsmCommands& asmCommands, EvalResults& result, std::int32_t p,
                                    std::int32_t c) {
  const std::int32_t sign = newRegister();
  result.append(asmCommands.ADDI(sign, p, negated(c)));
  result.append(c >= 0 ? asmCommands.ORR(sign, p) : asmCommands.ANDR(sign, p));
  return sign;
}

// W = 1 when the sign bit of s is set (whenNegative) or clear: s | 1 is positive exactly when s
// is not negative, which the one branch on a positive value can test.
std::int32_t boolFromSign(const AsmCommands& asmCommands, EvalResults& result, std::int32_t s, bool whenNegative) {
  result.append(asmCommands.ORI(s, s, Value(1)));
  const std::string x = Resources::newLabel(whenNegative ? "false" : "true");
  const std::int32_t w = newRegister();
  branchOnSign(asmCommands, result, s, w, x, !whenNegative);
  return w;
}

// W = (p < bound) or, with wantLess false, W = (p >= bound), for a whole bound of any size. A
// bound beyond the 32-bit range decides alone; the result stays a run-time bool all the same.
std::int32_t compareWithBound(const AsmCommands& asmCommands, EvalResults& result, std::int32_t p, double bound,
                              bool wantLess) {
  const bool decided = std::isnan(bound) || bound > 2147483647.0 || bound < -2147483648.0;
  if (decided) {
    const bool less = bound > 0;
    const std::int32_t w = newRegister();
    result.append(!std::isnan(bound) && less == wantLess ? asmCommands.loadOne(w) : asmCommands.loadZero(w));
    return w;
  }
  const std::int32_t sign = signOfLessThanConstant(asmCommands, result, p, static_cast<std::int32_t>(bound));
  return boolFromSign(asmCommands, result, sign, wantLess);
}

// A number from 2^31 to 2^32 - 1 meets a register as its word, as in x == c, x & c and x + c:
// 0xFFFFFFFF is -1 here too. Numbers that no word holds stay themselves and decide alone.
double comparedNumber(const Value& v) {
  const double x = v.toDouble();
  return x >= 2147483648.0 && x < 4294967296.0 ? x - 4294967296.0 : x;
}

// A register holds a whole number, so p > c means p >= floor(c) + 1 and p < c means p < ceil(c).
double boundAbove(const Value& v) { return std::floor(comparedNumber(v)) + 1; }
double boundBelow(const Value& v) { return std::ceil(comparedNumber(v)); }

// Two constants are equal by their numbers, whatever kinds the folding gave them: (2 > 1) == 1
// holds although the comparison gave an integer and the literal a double.
bool equalNumbers(const Value& a, const Value& b) {
  if (a.kind() == Value::kindString || b.kind() == Value::kindString) return a == b;
  return Value(a.toDouble()) == Value(b.toDouble());
}

}  // namespace

Compiler::ResultPtr Compiler::evalGreater(const ResultPtr& left, const ResultPtr& right, const ScopePtr&) {
  auto result = withOperandCode(left, right);
  if (isRegister(left) && isConstant(right)) {
    boolRegister(*result, compareWithBound(*asmCommands, *result, reg(left), boundAbove(value(right)), false));
  } else if (isConstant(left) && isRegister(right)) {
    boolRegister(*result, compareWithBound(*asmCommands, *result, reg(right), boundBelow(value(left)), true));
  } else if (isRegister(left) && isRegister(right)) {
    const std::int32_t sign = signOfLess(*asmCommands, *result, reg(right), reg(left));
    boolRegister(*result, boolFromSign(*asmCommands, *result, sign, true));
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
    boolRegister(*result, compareWithBound(*asmCommands, *result, reg(left), boundBelow(value(right)), true));
  } else if (isConstant(left) && isRegister(right)) {
    boolRegister(*result, compareWithBound(*asmCommands, *result, reg(right), boundAbove(value(left)), false));
  } else if (isRegister(left) && isRegister(right)) {
    const std::int32_t sign = signOfLess(*asmCommands, *result, reg(left), reg(right));
    boolRegister(*result, boolFromSign(*asmCommands, *result, sign, true));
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
  const auto noWordEquals = [](const Value& v) { return isFractional(v) || !heldByWord(v); };
  const bool registerAndNoWord = (isRegister(left) && isConstant(right) && noWordEquals(value(right))) ||
                                 (isConstant(left) && isRegister(right) && noWordEquals(value(left)));
  if (registerAndNoWord) {
    // No register holds a fraction or a number beyond 32 bits: the comparison is false whatever
    // the register holds.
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
    result->setSingle(VarType::cvar, VarType::attrBool, Value(equalNumbers(value(left), value(right)) ? 1 : 0));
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
