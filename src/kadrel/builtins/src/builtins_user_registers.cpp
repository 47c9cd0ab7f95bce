// User-register and counter built-ins: the 16 user registers that the program shares with the
// host, the sweeper's point count and the pulse counters.
#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kUserRegisters = 16;
constexpr std::int32_t kNotifyCommand = 16;
constexpr std::int32_t kNotifyIndex = 17;
constexpr std::int32_t kUserRegisterWritten = 11;
constexpr std::int32_t kReadFollowUp = 105;
constexpr std::int32_t kSweeperDevices = CATRELLI | CATRELQA;
// The offending argument's position that these built-ins give their value exceptions.
constexpr std::size_t kValuePosition = 1;

bool isUserRegister(std::int32_t index) { return index >= 0 && index < kUserRegisters; }

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setUserReg(const Arguments& arguments, const ScopePtr&) {
  if (arguments.size() != 2) throw CustomFunctionsException(ErrorMessages::text(195));
  const EvalResultValue& index = arguments[0];
  const EvalResultValue& value = arguments[1];
  if (!builtin::isConstant(index)) throw CustomFunctionsException(ErrorMessages::text(193));
  const std::int32_t i = index.value.toInt();
  if (!builtin::isArg(index) && !isUserRegister(i)) {
    throw CustomFunctionsValueException(ErrorMessages::text(194), kValuePosition);
  }
  if (!builtin::isVar(value) && !builtin::isConstant(value)) {
    throw CustomFunctionsException(ErrorMessages::text(196));
  }
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t scratch = builtin::newRegister();
  std::int32_t source = value.reg;
  if (builtin::isConstant(value)) {
    result->append(asmCommands->ADDI(scratch, 0, value.value));
    source = scratch;
  }
  result->append(asmCommands->SUSER(source, i));
  // Tell the firmware which user register changed, then trap into it.
  result->append(asmCommands->ADDI(scratch, 0, kUserRegisterWritten));
  result->append(asmCommands->SUSER(scratch, kNotifyCommand));
  result->append(asmCommands->ADDI(scratch, 0, i));
  result->append(asmCommands->SUSER(scratch, kNotifyIndex));
  if (config.deviceType == EVRANO) {
    const std::int32_t flush = builtin::newRegister();
    result->append(asmCommands->LUSER(flush, 0));
    result->append(asmCommands->SUSER(flush, 0));
  }
  result->append(asmCommands->TRAP());
  return config.coreCount > 1 ? syncCores(result) : result;
}

CustomFunctions::ResultPtr CustomFunctions::getUserReg(const Arguments& arguments, const ScopePtr&) {
  // The user registers are 0 to 15 here, whatever the device's register-space size.
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(101));
  const EvalResultValue& index = arguments[0];
  if (!builtin::isConstant(index)) throw CustomFunctionsException(ErrorMessages::format(59, "getUserReg"));
  const std::int32_t i = index.value.toInt();
  if (!builtin::isArg(index) && !isUserRegister(i)) {
    throw CustomFunctionsValueException(ErrorMessages::text(102), kValuePosition);
  }
  auto result = builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LUSER(reg, i); });
  if (config.deviceType == EVRANO) {
    const std::int32_t followUp = builtin::newRegister();
    result->append(
        asmCommands->ADDI(followUp, 0, static_cast<std::int32_t>(deviceConstants.getUserRegFollowUpValue)));
    result->append(asmCommands->SUSER(followUp, kReadFollowUp));
  }
  return config.coreCount > 1 ? syncCores(result) : result;
}

CustomFunctions::ResultPtr CustomFunctions::getSweeperLength(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "getSweeperLength";
  checkDeviceSupport(name, kSweeperDevices);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(105));
  if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
  const std::int32_t n = arguments[0].value.toInt();
  // Only a parameter of a user function can pass 2 and reach the second sweeper's count.
  if (!builtin::isArg(arguments[0]) && n != 1) {
    throw CustomFunctionsValueException(ErrorMessages::text(106), kValuePosition);
  }
  const std::int32_t address =
      builtin::readConstInt(scope, n == 2 ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0");
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LD(reg, address); });
}

CustomFunctions::ResultPtr CustomFunctions::getCnt(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "getCnt";
  checkDeviceSupport(name, EVRANO);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
  const std::int32_t counter = arguments[0].value.toInt();
  const auto counters = static_cast<std::int32_t>(deviceConstants.counterCount);
  if (!builtin::isArg(arguments[0]) && (counter < 0 || counter >= counters)) {
    throw CustomFunctionsValueException(ErrorMessages::text(104), kValuePosition);
  }
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LCNT(reg, counter); });
}

}  // namespace quvane::kadrel
