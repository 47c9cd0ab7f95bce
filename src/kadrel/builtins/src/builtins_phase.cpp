// Oscillator phase built-ins: resetOscPhase resets a set of oscillators, setSinePhase and
// incrementSinePhase set or advance a sine generator's phase offset.
#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "register_words.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kResetDevices = EVRANO | CATRELQA | FENVIKQA | FENVIKSG | FENVIKQC;

constexpr std::int32_t kResetStrobeCatrelQa = 95;
constexpr std::int32_t kResetMask = 120;
constexpr std::int32_t kResetStrobeFenvikQa = 122;
constexpr std::int32_t kResetOption = 123;
constexpr std::int32_t kSinePhase = 112;
constexpr std::int32_t kSinePhaseIncrement = 114;
constexpr std::uint32_t kDefaultResetMaskSg = 255;

EvalResultValue constantArgument(Value value) {
  EvalResultValue argument;
  argument.type = VarType::constType;
  argument.value = std::move(value);
  return argument;
}

EvalResultValue stringArgument(std::string text) {
  EvalResultValue argument;
  argument.type = VarType::string;
  argument.value = Value(std::move(text));
  return argument;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::resetOscPhase(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "resetOscPhase";
  checkDeviceSupport(name, kResetDevices);
  const std::uint32_t type = config.deviceType;
  const auto followUp = static_cast<std::int32_t>(deviceConstants.resetOscPhaseFollowUpValue);

  if (type == CATRELQA || type == FENVIKQA) {
    builtin::checkNoArguments(name, arguments);
    auto result = std::make_shared<EvalResults>();
    const std::int32_t reg = builtin::newRegister();
    result->append(asmCommands->ADDI(reg, 0, 1));
    if (type == CATRELQA) {
      result->append(asmCommands->ST(reg, kResetStrobeCatrelQa));
      result->append(asmCommands->ST(0, kResetStrobeCatrelQa));
    } else {
      result->append(asmCommands->ST(reg, kResetStrobeFenvikQa));
    }
    return result;
  }

  if (type == EVRANO) {
    if (arguments.size() > 1) throw CustomFunctionsException(ErrorMessages::text(198));
    // The oscillators of the core group: four per core with the "MF" option, one without.
    std::uint32_t mask = 0;
    if (arguments.size() == 1) {
      if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
      mask = arguments[0].value.toUint();
      if (!isOscillatorMaskAllowed(mask)) throw CustomFunctionsException(ErrorMessages::text(197));
    } else {
      mask = groupOscillatorMask();
    }
    auto result = writeNode(stringArgument("oscs/phasereset"), constantArgument(Value(mask)),
                            constantArgument(Value(1.0)), scope);
    return followUp > 0 ? storeOscillatorCommand(followUp, result) : result;
  }

  if (arguments.size() > 2) throw CustomFunctionsException(ErrorMessages::text(198));
  bool option = false;
  if (arguments.size() == 2) {
    if (!builtin::isConstant(arguments[1])) throw CustomFunctionsException(ErrorMessages::format(59, name));
    option = arguments[1].value.toBool();
  }
  std::uint32_t mask = kDefaultResetMaskSg;
  if (!arguments.empty()) {
    if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
    mask = arguments[0].value.toUint();
    const std::uint32_t oscillators = deviceConstants.oscillatorCount;
    if (oscillators < 32 && (mask >> oscillators) != 0) throw CustomFunctionsException(ErrorMessages::text(197));
  }
  auto result = std::make_shared<EvalResults>();
  if (option) result->append(asmCommands->ST(0, kResetOption));
  const std::int32_t reg = builtin::newRegister();
  result->append(asmCommands->ADDI(reg, 0, static_cast<std::int32_t>(mask)));
  result->append(asmCommands->ST(reg, kResetMask));
  return followUp > 0 ? storeOscillatorCommand(followUp, result) : result;
}

namespace {

CustomFunctions::ResultPtr writeSinePhase(CustomFunctions& self, const std::string& name, std::int32_t base,
                                          const CustomFunctions::Arguments& arguments) {
  self.checkDeviceSupport(name, builtin::kSineDevices);
  const AWGCompilerConfig& config = self.config;
  auto result = makeEvalResults(VarType::voidType);
  std::int32_t sine = 0;
  const EvalResultValue* phase = nullptr;
  std::string node;
  if (config.deviceType == EVRANO) {
    if (arguments.size() != 2) throw CustomFunctionsException(ErrorMessages::format(204, name));
    if (!builtin::isConstant(arguments[0]) || !builtin::isConstant(arguments[1])) {
      throw CustomFunctionsException(ErrorMessages::format(59, name));
    }
    sine = arguments[0].value.toInt();
    if (sine != 0 && sine != 1) throw CustomFunctionsException(ErrorMessages::format(205, name));
    phase = &arguments[1];
    // Two sine generators per core; the core is number k·g + s of the instrument.
    const std::uint64_t generator = (config.awgIndex * config.coreCount + config.coreIndex) * 2 +
                                    static_cast<std::uint64_t>(sine);
    node = "sines/" + std::to_string(generator) + "/phaseshift";
  } else {
    if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(204, name));
    if (!builtin::isConstant(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(59, name));
    phase = &arguments[0];
    node = "sgchannels/" + std::to_string(config.awgIndex) + "/sines/0/phaseshift";
  }
  const std::int32_t reg = builtin::newRegister();
  result->append(self.asmCommands->ADDI(reg, 0, phaseWord(phase->value.toDouble())));
  result->append(self.asmCommands->SUSER(reg, base + sine));
  builtin::recordNode(self, node);
  return result;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setSinePhase(const Arguments& arguments, const ScopePtr&) {
  return writeSinePhase(*this, "setSinePhase", kSinePhase, arguments);
}

CustomFunctions::ResultPtr CustomFunctions::incrementSinePhase(const Arguments& arguments, const ScopePtr&) {
  return writeSinePhase(*this, "incrementSinePhase", kSinePhaseIncrement, arguments);
}

}  // namespace quvane::kadrel
