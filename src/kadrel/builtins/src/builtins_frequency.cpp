// Oscillator frequency built-ins of the newer signal-generator and analyser types: a fixed
// frequency, a sweep's start and step, and the selection of a sweep step. Frequencies become
// 64-bit words split into two 32-bit halves; every call ends with the command value 10 at 105.
#include <cmath>

#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "register_words.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kFrequencyDevices = FENVIKQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kOscillatorIndex = 140;
constexpr std::int32_t kSweepStep = 141;
constexpr std::int32_t kFrequencyLow = 142;
constexpr std::int32_t kFrequencyHigh = 143;
constexpr std::int32_t kStepLow = 144;
constexpr std::int32_t kStepHigh = 145;
constexpr std::int32_t kOscillatorCommand = 10;
constexpr double kMaxSweepFrequency = 1e9;

[[noreturn]] void invalidArgument(int position, const std::string& name) {
  throw CustomFunctionsValueException(ErrorMessages::format(107, position, name.c_str()), 0);
}

void checkArgumentCount(const std::string& name, const CustomFunctions::Arguments& arguments,
                        std::size_t expected) {
  if (arguments.size() != expected) {
    throw CustomFunctionsException(
        ErrorMessages::format(65, name, static_cast<int>(expected), static_cast<unsigned long>(arguments.size())));
  }
}

void checkOscillator(const std::string& name, const EvalResultValue& oscillator, std::uint32_t count) {
  const double o = oscillator.value.toDouble();
  if (o < 0 || o > static_cast<double>(count) - 1) invalidArgument(0, name);
}

std::string oscillatorNode(const AWGCompilerConfig& config, std::int32_t oscillator) {
  const char* channels = config.deviceType == FENVIKQA ? "qachannels/" : "sgchannels/";
  return channels + std::to_string(config.awgIndex) + "/oscs/" + std::to_string(oscillator) + "/freq";
}

void storeRegisterValue(const AsmCommands& commands, EvalResults& result, std::int32_t reg, const Value& value,
                        std::int32_t address) {
  result.append(commands.ADDI(reg, 0, value.toInt()));
  result.append(commands.SUSER(reg, address));
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setOscFreq(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "setOscFreq";
  checkDeviceSupport(name, kFrequencyDevices);
  checkArgumentCount(name, arguments, 2);
  if (builtin::isVar(arguments[0]) || builtin::isVar(arguments[1])) {
    throw CustomFunctionsException(ErrorMessages::format(60, name));
  }
  checkOscillator(name, arguments[0], deviceConstants.oscillatorCount);
  auto result = makeEvalResults(VarType::voidType);
  storeRegisterValue(*asmCommands, *result, builtin::newRegister(), Value(0), kSweepStep);
  storeWord64(static_cast<std::uint64_t>(frequencyWord(arguments[1].value.toDouble(), deviceSampleRate())),
              kFrequencyLow, kFrequencyHigh, result);
  storeRegisterValue(*asmCommands, *result, builtin::newRegister(), arguments[0].value, kOscillatorIndex);
  storeOscillatorCommand(kOscillatorCommand, result);
  builtin::recordNode(*this, oscillatorNode(config, arguments[0].value.toInt()));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::configFreqSweep(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "configFreqSweep";
  checkDeviceSupport(name, kFrequencyDevices);
  checkArgumentCount(name, arguments, 3);
  for (const auto& argument : arguments) {
    if (builtin::isVar(argument)) throw CustomFunctionsException(ErrorMessages::format(62, name));
  }
  checkOscillator(name, arguments[0], deviceConstants.oscillatorCount);
  const double start = arguments[1].value.toDouble();
  if (std::fabs(start) > kMaxSweepFrequency) invalidArgument(1, name);
  const double step = arguments[2].value.toDouble();
  if (std::fabs(step) > kMaxSweepFrequency) invalidArgument(2, name);
  auto result = makeEvalResults(VarType::voidType);
  const double rate = deviceSampleRate();
  storeWord64(static_cast<std::uint64_t>(frequencyWord(start, rate)), kFrequencyLow, kFrequencyHigh, result);
  storeWord64(static_cast<std::uint64_t>(frequencyWord(step, rate)), kStepLow, kStepHigh, result);
  storeRegisterValue(*asmCommands, *result, builtin::newRegister(), arguments[0].value, kOscillatorIndex);
  storeOscillatorCommand(kOscillatorCommand, result);
  // The analyser has one oscillator per channel and no node of its own to record here.
  if (config.deviceType != FENVIKQA) builtin::recordNode(*this, oscillatorNode(config, arguments[0].value.toInt()));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::setSweepStep(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "setSweepStep";
  checkDeviceSupport(name, kFrequencyDevices);
  checkArgumentCount(name, arguments, 2);
  if (builtin::isVar(arguments[0])) throw CustomFunctionsException(ErrorMessages::format(61, name));
  checkOscillator(name, arguments[0], deviceConstants.oscillatorCount);
  auto result = makeEvalResults(VarType::voidType);
  const EvalResultValue& step = arguments[1];
  if (builtin::isConstant(step)) {
    if (step.value.toDouble() < 0) invalidArgument(1, name);
    storeRegisterValue(*asmCommands, *result, builtin::newRegister(), step.value, kSweepStep);
  } else if (builtin::isVar(step)) {
    result->append(asmCommands->SUSER(step.reg, kSweepStep));
  }
  const std::int32_t oscillator = builtin::newRegister();
  result->append(asmCommands->ADDI(oscillator, 0, arguments[0].value.toInt()));
  result->setSingle(VarType::var, oscillator);
  result->append(asmCommands->SUSER(oscillator, kOscillatorIndex));
  storeOscillatorCommand(kOscillatorCommand, result);
  builtin::recordNode(*this, oscillatorNode(config, arguments[0].value.toInt()));
  return result;
}

}  // namespace quvane::kadrel
