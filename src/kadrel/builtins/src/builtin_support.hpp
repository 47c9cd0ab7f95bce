#pragma once

// Small pieces that the device built-ins share: fresh registers, argument kinds, predefined
// constants read by name, and the hardware generation of the configured device type.

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/kadrel/compiler_inputs.hpp"
#include "quvane/kadrel/eval_result_value.hpp"
#include "quvane/kadrel/resources.hpp"
#include "quvane/kadrel/var_type.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"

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

/// Enters the register of a node that the built-in changes into the program's node list.
inline void recordNode(CustomFunctions& self, const std::string& path) {
  const RegisterDescriptor descriptor = self.lookupRegister(path);
  self.addToNodeList(static_cast<std::int32_t>(descriptor.address),
                     static_cast<std::int32_t>(registerWordCount(descriptor.kind)));
}

}  // namespace quvane::kadrel::builtin
