// What the operator evaluators ask of their operand results.
#pragma once

#include <cstdint>
#include <string>

#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"

namespace quvane::kadrel::operands {

using ResultPtr = Compiler::ResultPtr;

inline std::int32_t kind(const ResultPtr& r) { return r ? r->singleType() : VarType::notype; }
inline bool isRegister(const ResultPtr& r) { return kind(r) == VarType::var; }
inline bool isConstant(const ResultPtr& r) { return VarType::isConstant(kind(r)); }
inline bool isWave(const ResultPtr& r) { return kind(r) == VarType::wave; }
inline bool isString(const ResultPtr& r) { return kind(r) == VarType::string; }
inline bool hasAttribute(const ResultPtr& r, std::int32_t attribute) {
  return r && r->hasSingle() && r->values.front().attribute == attribute;
}
inline bool isBoolean(const ResultPtr& r) { return hasAttribute(r, VarType::attrBool); }
inline bool isArg(const ResultPtr& r) { return hasAttribute(r, VarType::attrArg); }

inline const EvalResultValue& single(const ResultPtr& r) { return r->values.front(); }
inline std::int32_t reg(const ResultPtr& r) { return single(r).reg; }
inline const Value& value(const ResultPtr& r) { return single(r).value; }
inline std::int32_t attribute(const ResultPtr& r) { return single(r).attribute; }
inline std::string typeText(const ResultPtr& r) { return VarType::toString(kind(r)); }

inline std::int32_t combinedAttribute(const ResultPtr& left, const ResultPtr& right) {
  return VarType::combineAttributes(attribute(left), attribute(right));
}

inline std::int32_t newRegister() { return static_cast<std::int32_t>(Resources::newRegister()); }

/// The 32-bit word a constant folds on in bit operations and shifts: the same word a register
/// would be loaded with (negative numbers and 2^31 to 2^32 - 1 keep their bits; a number that no
/// word holds clamps with the warning).
inline std::uint32_t wordOf(const Compiler& compiler, const ResultPtr& constant) {
  return static_cast<std::uint32_t>(compiler.asmCommands->immediateFromValue(value(constant)));
}

/// Two's-complement negation within 32 bits, so the most negative value stays itself.
inline std::int32_t negated(std::int32_t value) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
}

/// The operand's instructions move into the result: operands are temporaries of one operator.
inline void takeCode(EvalResults& result, const ResultPtr& operand) {
  if (operand) result.takeCode(*operand);
}

}  // namespace quvane::kadrel::operands
