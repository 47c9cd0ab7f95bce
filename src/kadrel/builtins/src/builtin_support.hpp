#pragma once

// Small pieces that the device built-ins share: fresh registers, argument kinds, predefined
// constants read by name, and the hardware generation of the configured device type.

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/eval_result_value.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel::builtin {

inline std::int32_t newRegister() { return static_cast<std::int32_t>(Resources::newRegister()); }

inline bool isVar(const EvalResultValue& argument) { return argument.type == VarType::var; }
inline bool isConstant(const EvalResultValue& argument) { return VarType::isConstant(argument.type); }
inline bool isArg(const EvalResultValue& argument) { return argument.attribute == VarType::attrArg; }

/// The integer value of a predefined constant of the call's scope.
inline std::int32_t readConstInt(const std::shared_ptr<Resources>& scope, const std::string& name) {
  return scope->readConst(name, true).value.toInt();
}

/// CATRELLI and CATRELQA wait and read triggers through masks; the others through indices.
inline bool isOlderGeneration(std::uint32_t deviceType) {
  return deviceType == CATRELLI || deviceType == CATRELQA;
}

/// The older generations, and the device types whose sequencers set the oscillators' phases.
inline constexpr std::int32_t kOlderDevices = CATRELLI | CATRELQA;
inline constexpr std::int32_t kSineDevices = EVRANO | FENVIKSG | FENVIKQC;

/// A number: a run-time register or a value known when compiling.
inline bool isNumberKind(const EvalResultValue& v) {
  return v.type == VarType::var || v.type == VarType::constType || v.type == VarType::cvar;
}

/// The register holding a var or constant argument: a var's own, or a fresh one that the
/// constant is loaded into (records appended to the result); none (-1) for any other kind.
inline std::int32_t argumentRegister(const AsmCommands& commands, EvalResults& result,
                                     const EvalResultValue& argument) {
  if (isVar(argument)) return argument.reg;
  if (!isConstant(argument)) return -1;
  const std::int32_t reg = newRegister();
  result.append(commands.ADDI(reg, 0, argument.value));
  return reg;
}

/// Message 63 for a built-in that takes no arguments.
/// A constant count argument below `limit`: refused with message 75 (function, argument number,
/// limit) above and with message 91 below 0, where a conversion would only say "overflow".
inline std::uint32_t countBelow(const EvalResultValue& argument, const std::string& name, std::int32_t number,
                                std::uint64_t limit) {
  const double x = argument.value.toDouble();
  if (x < 0) throw CustomFunctionsException(ErrorMessages::format(91, number, name));
  if (!(x < static_cast<double>(limit))) throw CustomFunctionsException(ErrorMessages::format(75, name, number, limit));
  return static_cast<std::uint32_t>(x);
}

inline void checkNoArguments(const std::string& name, const CustomFunctions::Arguments& arguments) {
  if (!arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(63, name));
}

/// A result whose one var names a fresh register, filled by the record that `load` makes for it.
template <class Load>
std::shared_ptr<EvalResults> readIntoVar(Load&& load) {
  auto result = std::make_shared<EvalResults>();
  const std::int32_t reg = newRegister();
  result->append(load(reg));
  result->setSingle(VarType::var, reg);
  return result;
}

/// Enters the register of a node that the built-in changes into the program's node list.
inline void recordNode(CustomFunctions& self, const std::string& path) {
  const RegisterDescriptor descriptor = self.lookupRegister(path);
  self.addToNodeList(static_cast<std::int32_t>(descriptor.address),
                     static_cast<std::int32_t>(registerWordCount(descriptor.kind)));
}

}  // namespace quvane::kadrel::builtin
