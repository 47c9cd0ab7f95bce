// Trigger-state and sample built-ins: the trigger output word, the trigger input word under a
// mask, single analog or digital triggers as 0 or 1, demodulator samples and the play queue.
#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {


void checkSingleConstant(const std::string& name, const CustomFunctions::Arguments& arguments) {
  if (arguments.size() != 1 || !builtin::isConstant(arguments[0])) {
    throw CustomFunctionsException(ErrorMessages::format(59, name));
  }
}

// The trigger input word ANDed with the mask, in the first of two fresh registers.
std::int32_t maskedTriggerWord(const AsmCommands& commands, EvalResults& result, std::int32_t mask) {
  const std::int32_t word = builtin::newRegister();
  const std::int32_t maskReg = builtin::newRegister();
  result.append(commands.ADDI(maskReg, 0, mask));
  result.append(commands.LTRIG(word));
  result.append(commands.ANDR(word, maskReg));
  return word;
}

// 1 when any bit of the mask is set in the trigger word, else 0.
CustomFunctions::ResultPtr triggerBit(const AsmCommands& commands, std::int32_t mask, const std::string& prefix) {
  auto result = std::make_shared<EvalResults>();
  const std::int32_t word = maskedTriggerWord(commands, *result, mask);
  const std::string label = Resources::newLabel(prefix);
  result->append(commands.BRZ(word, label, false));
  result->append(commands.loadOne(word));
  result->append(commands.label(label));
  result->setSingle(VarType::var, word);
  return result;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setTrigger(const Arguments& arguments, const ScopePtr&) {
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(203));
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t reg = builtin::argumentRegister(*asmCommands, *result, arguments[0]);
  if (reg < 0) throw CustomFunctionsException(ErrorMessages::text(203));
  result->append(asmCommands->STRIG(reg));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::getTrigger(const Arguments& arguments, const ScopePtr&) {
  checkSingleConstant("getTrigger", arguments);
  auto result = std::make_shared<EvalResults>();
  const std::int32_t word = maskedTriggerWord(*asmCommands, *result, arguments[0].value.toInt());
  result->setSingle(VarType::var, word);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::getAnaTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "getAnaTrigger";
  checkDeviceSupport(name, builtin::kOlderDevices);
  checkSingleConstant(name, arguments);
  const std::int32_t index = arguments[0].value.toInt();
  if (index != 1 && index != 2) throw CustomFunctionsException(ErrorMessages::format(209, name, "1 or 2"));
  return triggerBit(*asmCommands, builtin::readConstInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index)),
                    "atzero");
}

CustomFunctions::ResultPtr CustomFunctions::getDigTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "getDigTrigger";
  checkSingleConstant(name, arguments);
  const std::int32_t index = arguments[0].value.toInt();
  // Only the triggers 1 and 2 have a bit in the trigger word; any other index would test no bit
  // and always read 0.
  if (index != 1 && index != 2) throw CustomFunctionsException(ErrorMessages::format(209, name, "1 or 2"));
  const std::int32_t mask = builtin::readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index));
  return triggerBit(*asmCommands, mask, "dtzero");
}

CustomFunctions::ResultPtr CustomFunctions::waitDemodSample(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitDemodSample";
  checkDeviceSupport(name, CATRELLI);
  checkSingleConstant(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t demodulator = arguments[0].value.toInt();
  if (demodulator < 1 || demodulator > 8) {
    if (builtin::isArg(arguments[0])) return result;
    throw CustomFunctionsValueException(ErrorMessages::format(209, name, "between 1 and 8"), 0);
  }
  const std::int32_t mask = builtin::readConstInt(scope, "AWG_DEMODRATE_TRIGGER" + std::to_string(demodulator));
  const std::int32_t maskReg = builtin::newRegister();
  const std::int32_t setReg = builtin::newRegister();
  const std::int32_t clearReg = builtin::newRegister();
  result->append(asmCommands->ADDI(maskReg, 0, mask));
  result->append(asmCommands->ADDI(setReg, 0, mask));
  result->append(asmCommands->ADDI(clearReg, 0, 0));
  // All bits of the mask set, then all of them clear: one whole sample period.
  result->append(asmCommands->WTRIG(maskReg, setReg));
  result->append(asmCommands->WTRIG(maskReg, clearReg));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitPlayQueueEmpty(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "waitPlayQueueEmpty";
  checkDeviceSupport(name, EVRANO);
  builtin::checkNoArguments(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  result->append(asmCommands->WWVFQ());
  return result;
}

}  // namespace quvane::kadrel
