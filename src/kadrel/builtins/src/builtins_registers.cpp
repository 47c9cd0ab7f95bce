// Node-value built-ins: setInt and setDouble check their arguments and hand the write to the
// node access.
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

// The device types with register tables for node writes: CATRELLI, EVRANO and CATRELQA.
constexpr std::int32_t kNodeWriteDevices = CATRELLI | EVRANO | CATRELQA;

bool isVarOrConstant(const EvalResultValue& argument) {
  return argument.type == VarType::var || VarType::isConstant(argument.type);
}

// The scale sent with a mailbox write when the program gives none.
EvalResultValue unitScale() {
  EvalResultValue scale;
  scale.type = VarType::constType;
  scale.value = Value(1.0);
  return scale;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setInt(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("setInt", kNodeWriteDevices);
  if (arguments.size() != 2) throw CustomFunctionsException(ErrorMessages::text(184));
  if (arguments[0].type != VarType::string) {
    throw CustomFunctionsException(ErrorMessages::format(185, VarType::toString(arguments[0].type)));
  }
  if (!isVarOrConstant(arguments[1])) {
    throw CustomFunctionsException(ErrorMessages::format(186, VarType::toString(arguments[1].type)));
  }
  return writeNode(arguments[0], arguments[1], unitScale(), scope);
}

CustomFunctions::ResultPtr CustomFunctions::setDouble(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("setDouble", kNodeWriteDevices);
  if (arguments.size() != 2 && arguments.size() != 3) throw CustomFunctionsException(ErrorMessages::text(180));
  if (arguments[0].type != VarType::string) {
    throw CustomFunctionsException(ErrorMessages::format(181, VarType::toString(arguments[0].type)));
  }
  if (!isVarOrConstant(arguments[1])) {
    throw CustomFunctionsException(ErrorMessages::format(182, VarType::toString(arguments[1].type)));
  }
  if (arguments.size() == 3 && !VarType::isConstant(arguments[2].type)) {
    throw CustomFunctionsException(ErrorMessages::format(183, VarType::toString(arguments[2].type)));
  }
  return writeNode(arguments[0], arguments[1], arguments.size() == 3 ? arguments[2] : unitScale(), scope);
}

}  // namespace quvane::kadrel
