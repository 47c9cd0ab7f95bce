// Wait built-ins: cycles, the waveform playback and trigger conditions. The older generation
// waits with wtrig on a mask read from a predefined constant; the newer one mostly by a store to
// 64 + the trigger's index.
#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kWaitCountOlder = 26;
constexpr std::int32_t kWaitCountNewer = 105;
constexpr std::int32_t kDio = 1;
constexpr std::int32_t kQSync = 2;

constexpr std::int32_t kWaitWaveDevices = CATRELLI | EVRANO | CATRELQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kQSyncDevices = EVRANO | CATRELQA | FENVIKQA | FENVIKSG | FENVIKQC;

// wtrig on the mask in a fresh register, compared with the mask itself.
void waitForMask(const AsmCommands& commands, EvalResults& result, std::int32_t mask) {
  const std::int32_t reg = builtin::newRegister();
  result.append(commands.ADDI(reg, 0, mask));
  result.append(commands.WTRIG(reg, reg));
}

bool isBothConstant(const CustomFunctions::Arguments& arguments) {
  return arguments.size() == 2 && builtin::isConstant(arguments[0]) && builtin::isConstant(arguments[1]);
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::wait(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "wait";
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  auto result = makeEvalResults(VarType::voidType);
  const EvalResultValue& cycles = arguments[0];
  if (builtin::isArg(cycles)) return result;
  if (cycles.attribute == VarType::attrBool) warningCallback(ErrorMessages::format(51, name));
  const bool older = builtin::isOlderGeneration(config.deviceType);

  if (builtin::isVar(cycles)) {
    if (older) {
      const std::int32_t flag = builtin::newRegister();
      result->append(asmCommands->ADDI(flag, 0, builtin::readConstInt(scope, "AWG_WAIT_TRIGGER")));
      result->append(asmCommands->ST(cycles.reg, kWaitCountOlder));
      result->append(asmCommands->WTRIG(flag, flag));
    } else {
      result->append(asmCommands->ST(cycles.reg, kWaitCountNewer));
    }
    return result;
  }
  if (!builtin::isConstant(cycles)) throw CustomFunctionsException(ErrorMessages::format(64, name));

  const double x = cycles.value.toDouble();
  if (x < 0) throw CustomFunctionsValueException(ErrorMessages::text(220), 0);
  // The count register takes any 32-bit count.
  const std::uint32_t count = builtin::countBelow(cycles, name, 1, std::uint64_t{1} << 32U);
  const auto n = static_cast<std::int32_t>(count);
  if (!older) {
    const std::int32_t reg = builtin::newRegister();
    result->append(asmCommands->ADDI(reg, 0, n));
    result->append(asmCommands->ST(reg, kWaitCountNewer));
    return result;
  }
  // Up to the threshold a run of nops is shorter than the counted wait, whose set-up takes as long.
  const auto threshold = static_cast<std::int32_t>(deviceConstants.waitOverheadCycles);
  if (x <= threshold) {
    for (std::int32_t i = 0; i < n; ++i) result->append(asmCommands->NOP());
    return result;
  }
  const std::int32_t flag = builtin::newRegister();
  result->append(asmCommands->ADDI(flag, 0, builtin::readConstInt(scope, "AWG_WAIT_TRIGGER")));
  const std::int32_t counter = builtin::newRegister();
  const auto remaining = static_cast<std::int32_t>(count - static_cast<std::uint32_t>(threshold));
  result->append(asmCommands->ADDI(counter, 0, remaining));
  result->append(asmCommands->ST(counter, kWaitCountOlder));
  result->append(asmCommands->WTRIG(flag, flag));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitWave(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "waitWave";
  checkDeviceSupport(name, kWaitWaveDevices);
  builtin::checkNoArguments(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  result->append(asmCommands->WWVF());
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitTrigger(const Arguments& arguments, const ScopePtr&) {
  if (!isBothConstant(arguments)) throw CustomFunctionsException(ErrorMessages::format(60, "waitTrigger"));
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t mask = builtin::newRegister();
  result->append(asmCommands->ADDI(mask, 0, arguments[0].value));
  if (arguments[1].value.toInt() == arguments[0].value.toInt()) {
    result->append(asmCommands->WTRIG(mask, mask));
    return result;
  }
  const std::int32_t value = builtin::newRegister();
  result->append(asmCommands->ADDI(value, 0, arguments[1].value));
  result->append(asmCommands->WTRIG(mask, value));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitAnaTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitAnaTrigger";
  checkDeviceSupport(name, builtin::kOlderDevices);
  if (!isBothConstant(arguments)) throw CustomFunctionsException(ErrorMessages::format(60, name));
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t index = arguments[0].value.toInt();
  if (index != 1 && index != 2) {
    if (builtin::isArg(arguments[0])) return result;
    throw CustomFunctionsException(ErrorMessages::format(209, name, "1 or 2"));
  }
  const std::int32_t mask = builtin::readConstInt(scope, "AWG_ANA_TRIGGER" + std::to_string(index));
  const std::int32_t compared = arguments[1].value.toBool() ? mask : 0;
  const std::int32_t maskReg = builtin::newRegister();
  result->append(asmCommands->ADDI(maskReg, 0, mask));
  const std::int32_t valueReg = builtin::newRegister();
  result->append(asmCommands->ADDI(valueReg, 0, compared));
  result->append(asmCommands->WTRIG(maskReg, valueReg));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitDigTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitDigTrigger";
  if (builtin::isOlderGeneration(config.deviceType)) {
    if (!isBothConstant(arguments)) throw CustomFunctionsException(ErrorMessages::format(60, name));
    const std::int32_t index = arguments[0].value.toInt();
    if (index != 1 && index != 2) throw CustomFunctionsException(ErrorMessages::format(209, name, "1 or 2"));
    auto result = makeEvalResults(VarType::voidType);
    const std::int32_t mask = builtin::newRegister();
    result->append(
        asmCommands->ADDI(mask, 0, builtin::readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index))));
    result->append(asmCommands->WTRIG(mask, arguments[1].value.toBool() ? mask : 0));
    return result;
  }
  if (arguments.size() != 1 || !builtin::isConstant(arguments[0])) {
    throw CustomFunctionsException(ErrorMessages::format(59, name));
  }
  const std::int32_t index = arguments[0].value.toInt();
  if (index != 1 && index != 2) throw CustomFunctionsException(ErrorMessages::format(209, name, "either 1 or 2"));
  auto result = makeEvalResults(VarType::voidType);
  result->append(asmCommands->storeZeroAt64Plus(
      builtin::readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(index) + "_INDEX")));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitDIOTrigger(const Arguments& arguments, const ScopePtr& scope) {
  checkTriggerSource(kDio);
  builtin::checkNoArguments("waitDIOTrigger", arguments);
  auto result = makeEvalResults(VarType::voidType);
  if (builtin::isOlderGeneration(config.deviceType)) {
    waitForMask(*asmCommands, *result, builtin::readConstInt(scope, "AWG_MAP_TRIGGER"));
  } else {
    result->append(asmCommands->storeZeroAt64Plus(builtin::readConstInt(scope, "AWG_MAP_TRIGGER_INDEX")));
  }
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitQSyncTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitQSyncTrigger";
  checkDeviceSupport(name, kQSyncDevices);
  checkTriggerSource(kQSync);
  builtin::checkNoArguments(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  const std::uint32_t type = config.deviceType;
  if (type == CATRELQA) {
    waitForMask(*asmCommands, *result, builtin::readConstInt(scope, "AWG_MAP_TRIGGER"));
  } else {
    const char* index = type == EVRANO ? "AWG_MAP_TRIGGER_INDEX" : "AWG_QSYNC_TRIGGER_INDEX";
    result->append(asmCommands->storeZeroAt64Plus(builtin::readConstInt(scope, index)));
  }
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitCntTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitCntTrigger";
  checkDeviceSupport(name, EVRANO);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, name));
  if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
  const std::int32_t counter = arguments[0].value.toInt();
  if (counter != 0 && counter != 1) throw CustomFunctionsException(ErrorMessages::format(209, name, "either 0 or 1"));
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t index = builtin::readConstInt(scope, "AWG_CNT_TRIGGER" + std::to_string(counter) + "_INDEX");
  AsmList::Asm entry = asmCommands->nodeWtrig(index);
  result->node = entry.node;
  result->append(std::move(entry));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitDemodOscPhase(const Arguments& arguments, const ScopePtr& scope) {
  // Also reached as the deprecated waitOscPhaseOfDemod; reports under the current name.
  const std::string name = "waitDemodOscPhase";
  checkDeviceSupport(name, CATRELLI);
  if (arguments.empty() || arguments.size() > 2 || !builtin::isConstant(arguments[0])) {
    throw CustomFunctionsException(ErrorMessages::format(59, name));
  }
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t demodulator = arguments[0].value.toInt();
  if (demodulator < 1 || demodulator > 8) {
    if (builtin::isArg(arguments[0])) return result;
    throw CustomFunctionsValueException(ErrorMessages::format(209, name, "between 1 and 8"), 0);
  }
  if (arguments.size() == 2) warningCallback("second argument to waitDemodOscPhase is deprecated and will be ignored");
  waitForMask(*asmCommands, *result,
              builtin::readConstInt(scope, "AWG_DEMOD_TRIGGER" + std::to_string(demodulator)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitSineOscPhase(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitSineOscPhase";
  checkDeviceSupport(name, builtin::kSineDevices);
  if (config.coreCount > 1) {
    throw CustomFunctionsException(ErrorMessages::format(216, name, channelGroupingToString(config)));
  }
  auto result = makeEvalResults(VarType::voidType);
  std::int32_t sine = 1;
  if (config.deviceType == EVRANO) {
    if (arguments.size() != 1 || !builtin::isConstant(arguments[0])) {
      throw CustomFunctionsException(ErrorMessages::format(59, name));
    }
    sine = arguments[0].value.toInt();
    if (sine != 1 && sine != 2) {
      if (builtin::isArg(arguments[0])) return result;
      throw CustomFunctionsValueException(ErrorMessages::format(209, name, "1 or 2"), 0);
    }
  } else {
    builtin::checkNoArguments(name, arguments);
  }
  result->append(asmCommands->storeZeroAt64Plus(
      builtin::readConstInt(scope, "AWG_DEMOD_TRIGGER" + std::to_string(sine) + "_INDEX")));
  return result;
}

}  // namespace quvane::kadrel
