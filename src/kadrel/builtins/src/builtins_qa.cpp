// Quantum-analyser and table-entry built-ins: starting the readout units, waiting for and reading
// the result, resetting the RT logger's timestamp, and playing an entry of the waveform table.
#include "builtin_support.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kStartQaDevices = CATRELQA | FENVIKQA;
constexpr std::int32_t kLoggerDevices = EVRANO | CATRELQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kTableDevices = EVRANO | FENVIKSG | FENVIKQC;

constexpr std::int32_t kResultWord = 97;
constexpr std::int32_t kLoggerResetCatrelQa = 98;
constexpr std::int32_t kLoggerReset = 109;
constexpr std::int32_t kGeneratorStart = 120;
constexpr std::int32_t kIntegrationStart = 121;
constexpr std::uint32_t kMaxT = 31;
constexpr std::uint32_t kMaxR = 255;
constexpr std::int32_t kStartResult = 16;
constexpr std::int32_t kStartMonitor = 32;

void checkConstants(const std::string& name, const CustomFunctions::Arguments& arguments) {
  for (const auto& argument : arguments) {
    if (!builtin::isConstant(argument)) throw CustomFunctionsException(ErrorMessages::format(59, name));
  }
}

// Two stores to the trigger output word: the start word, then the plain value (a pulse).
void pulseTriggerWord(const AsmCommands& commands, EvalResults& result, std::int32_t reg, std::int32_t start,
                      std::int32_t value) {
  result.append(commands.ADDI(reg, 0, start));
  result.append(commands.STRIG(reg));
  result.append(commands.ADDI(reg, 0, value));
  result.append(commands.STRIG(reg));
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::startQA(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "startQA";
  checkDeviceSupport(name, kStartQaDevices);
  const bool analyser = config.deviceType == FENVIKQA;
  const unsigned first = analyser ? 1 : 0;
  if (arguments.size() < first || arguments.size() > first + 4) {
    throw CustomFunctionsException(
        ErrorMessages::format(90, name.c_str(), first, first + 4, static_cast<unsigned long>(arguments.size())));
  }
  checkConstants(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  auto invalid = [&](unsigned position) {
    return CustomFunctionsException(ErrorMessages::format(107, position, name.c_str()));
  };
  // Masks and values as unsigned words: the shifts below are on 32 bits.
  auto argument = [&](unsigned offset, std::uint32_t fallback) {
    const std::size_t at = first + offset;
    return at < arguments.size() ? static_cast<std::uint32_t>(arguments[at].value.toInt()) : fallback;
  };
  std::uint32_t generators = 0;
  if (analyser) {
    generators = static_cast<std::uint32_t>(arguments[0].value.toInt());
    if ((generators & ~static_cast<std::uint32_t>(builtin::readConstInt(scope, "QA_GEN_ALL"))) != 0) throw invalid(1);
  }
  const auto all = static_cast<std::uint32_t>(builtin::readConstInt(scope, "QA_INT_ALL"));
  const std::uint32_t integration = argument(0, all);
  if ((integration & ~all) != 0) throw invalid(first + 1);
  const std::uint32_t monitor = argument(1, 0) != 0 ? 1 : 0;
  // T and R have only an upper bound, compared as signed values.
  const std::uint32_t t = argument(2, 0);
  if (static_cast<std::int32_t>(t) > static_cast<std::int32_t>(kMaxT)) throw invalid(first + 3);
  const std::uint32_t r = argument(3, 0);
  if (static_cast<std::int32_t>(r) > static_cast<std::int32_t>(kMaxR)) throw invalid(first + 4);
  const std::uint32_t active = integration != 0 ? 1 : 0;

  if (analyser) {
    const std::int32_t generatorReg = builtin::newRegister();
    result->append(asmCommands->ADDI(generatorReg, 0, static_cast<std::int32_t>((r << 24) | generators)));
    result->append(asmCommands->SUSER(generatorReg, kGeneratorStart));
    const std::int32_t integrationReg = builtin::newRegister();
    const std::uint32_t word = integration | (monitor << 31) | (t << 22) | (active << 30);
    result->append(asmCommands->ADDI(integrationReg, 0, static_cast<std::int32_t>(word)));
    result->append(asmCommands->SUSER(integrationReg, kIntegrationStart));
    return result;
  }
  const std::int32_t reg = builtin::newRegister();
  result->append(asmCommands->ADDI(reg, 0, static_cast<std::int32_t>(t)));
  result->append(asmCommands->SDI(reg));
  const std::uint32_t start = ((active != 0 ? kStartResult : 0) | (integration << 16) | (monitor << 5)) + r;
  pulseTriggerWord(*asmCommands, *result, reg, static_cast<std::int32_t>(start), static_cast<std::int32_t>(r));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::startQAResult(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "startQAResult";
  checkDeviceSupport(name, CATRELQA);
  if (arguments.size() > 2) {
    throw CustomFunctionsException(ErrorMessages::format(66, name, 2, static_cast<unsigned long>(arguments.size())));
  }
  checkConstants(name, arguments);
  const auto mask = static_cast<std::uint32_t>(
      (arguments.empty() ? builtin::readConstInt(scope, "QA_INT_ALL") : arguments[0].value.toInt()) & 0xffff);
  const std::int32_t x = arguments.size() == 2 ? arguments[1].value.toInt() : 0;
  auto result = std::make_shared<EvalResults>();
  pulseTriggerWord(*asmCommands, *result, builtin::newRegister(),
                   static_cast<std::int32_t>((mask << 16) + static_cast<std::uint32_t>(x) + kStartResult), x);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::startQAMonitor(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "startQAMonitor";
  checkDeviceSupport(name, CATRELQA);
  if (arguments.size() > 1) {
    throw CustomFunctionsException(ErrorMessages::format(66, name, 1, static_cast<unsigned long>(arguments.size())));
  }
  checkConstants(name, arguments);
  const std::int32_t x = arguments.empty() ? 0 : arguments[0].value.toInt();
  auto result = std::make_shared<EvalResults>();
  pulseTriggerWord(*asmCommands, *result, builtin::newRegister(), x + kStartMonitor, x);
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::waitQAResultTrigger(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "waitQAResultTrigger";
  checkDeviceSupport(name, CATRELQA);
  builtin::checkNoArguments(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  const std::int32_t reg = builtin::newRegister();
  result->append(asmCommands->ADDI(reg, 0, builtin::readConstInt(scope, "AWG_DEMOD_TRIGGER2")));
  result->append(asmCommands->WTRIG(reg, reg));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::getQAResult(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "getQAResult";
  checkDeviceSupport(name, CATRELQA);
  builtin::checkNoArguments(name, arguments);
  return builtin::readIntoVar([&](std::int32_t reg) { return asmCommands->LD(reg, kResultWord); });
}

CustomFunctions::ResultPtr CustomFunctions::resetRTLoggerTimestamp(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "resetRTLoggerTimestamp";
  checkDeviceSupport(name, kLoggerDevices);
  builtin::checkNoArguments(name, arguments);
  auto result = makeEvalResults(VarType::voidType);
  result->append(asmCommands->ST(0, config.deviceType == CATRELQA ? kLoggerResetCatrelQa : kLoggerReset));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::executeTableEntry(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "executeTableEntry";
  checkDeviceSupport(name, kTableDevices);
  if (arguments.empty()) {
    throw CustomFunctionsException(ErrorMessages::format(58, name, 1, static_cast<unsigned long>(arguments.size())));
  }
  auto result = storeSecondArgument(arguments, makeEvalResults(VarType::voidType));
  const EvalResultValue& first = arguments[0];
  const auto width = deviceConstants.commandTableIndexBits;
  auto equals = [&](const char* constant) {
    return first.value.toDouble() == scope->readConst(constant, true).value.toDouble();
  };
  std::int32_t reg = 0;
  std::int32_t word = -1;
  if (first.type == VarType::constType && first.named) {
    // A named const that equals a data selector plays the entry that the received data selects;
    // a number is always a table index, even one that equals a selector's value.
    if (equals("QSYNC_DATA_RAW")) {
      word = 1 << width;
    } else if (equals("QSYNC_DATA_ULVARD_REGISTER") || equals("QSYNC_DATA_ULVARD_DECODER")) {
      word = 9 << width;
    } else if (config.deviceType == FENVIKQC && equals("QA_DATA_RAW")) {
      throw CustomFunctionsException(ErrorMessages::text(45));
    } else if (config.deviceType == FENVIKQC && equals("QA_DATA_PROCESSED")) {
      word = 16 << width;
    }
  }
  if (word < 0) {
    if (builtin::isVar(first)) {
      reg = first.reg;
      word = 1 << (width + 1);
    } else if (builtin::isConstant(first)) {
      const std::int32_t entry = first.value.toInt();
      if (entry < 0 || entry > (1 << width) - 1) throw CustomFunctionsException(ErrorMessages::text(46));
      word = entry;
    } else {
      throw CustomFunctionsException(ErrorMessages::text(44));
    }
  }
  result->append(asmCommands->WVFT(reg, word));
  return result;
}

}  // namespace quvane::kadrel
