// Program-tree, message and timing built-ins: placeholders the load planner reads in program
// order (rate, precompensation clear, DIO table entry, cache lock), core synchronisation,
// message records, and the timer start and wait.
#include "play_items.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kRateDevices = CATRELLI | EVRANO | CATRELQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kOlderGeneration = CATRELLI | CATRELQA;
constexpr std::int32_t kTimerStart = 28;
constexpr std::int32_t kTimerTarget = 29;

std::shared_ptr<Waveform> lockedWaveform(const Wavetable& wavetable, const CustomFunctions::Arguments& arguments,
                                         int countMessage, int typeMessage) {
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(countMessage));
  if (arguments[0].type != VarType::wave) throw CustomFunctionsException(ErrorMessages::text(typeMessage));
  const std::string name = arguments[0].value.toString();
  auto waveform = wavetable.getWaveform(name);
  if (!waveform) throw CustomFunctionsValueException(ErrorMessages::format(221, name), 0);
  return waveform;
}

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::setRate(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("setRate", kRateDevices);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(188));
  if (!VarType::isConstant(arguments[0].type)) throw CustomFunctionsException(ErrorMessages::text(187));
  auto result = std::make_shared<EvalResults>();
  detail::attachNode(*result, asmCommands->nodeRate(arguments[0].value.toInt()));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::setPrecompClear(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("setPrecompClear", EVRANO);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::text(190));
  if (!VarType::isConstant(arguments[0].type)) throw CustomFunctionsException(ErrorMessages::text(189));
  auto result = std::make_shared<EvalResults>();
  detail::attachNode(*result, asmCommands->nodeSetPrecomp(arguments[0].value.toInt() != 0 ? 1 : 0));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::setWaveDIO(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "setWaveDIO";
  checkTriggerSource(1);
  checkDeviceSupport(name, EVRANO);
  if (arguments.size() < 2) {
    throw CustomFunctionsException(ErrorMessages::format(58, name, 2, static_cast<unsigned long>(arguments.size())));
  }
  if (arguments[0].type == VarType::cvar) throw CustomFunctionsException(ErrorMessages::text(237));
  const std::int32_t dioValue = arguments[0].value.toInt();
  const Arguments play(arguments.begin() + 1, arguments.end());
  WaveformArguments waveforms(config, wavetable, warningCallback, name, WaveformArguments::signalOutputs);
  const std::size_t after = waveforms.collect(play);
  const std::int32_t rate = optionalRateArgument(play.begin(), play.end(),
                                                 play.begin() + static_cast<std::ptrdiff_t>(after), name, false);
  auto result = makeEvalResults(VarType::voidType);
  if (waveforms.hasUnresolved) return result;
  const std::uint32_t length = waveforms.maxWaveformLength();
  const auto& list = waveforms.coreLists[config.coreIndex];
  if (list.empty()) return result;
  const detail::CoreItems own = detail::coreItems(list);
  auto waveform = makeCoreWaveform(own.items, config.maxPlayChannels, false, name, length, false);
  if (!wavetable->updateReservedSize(static_cast<std::uint64_t>(static_cast<std::uint32_t>(dioValue)),
                                     Wavetable::byteSize(*waveform))) {
    throw CustomFunctionsException(ErrorMessages::text(238));
  }
  detail::attachNode(*result, asmCommands->nodeTable(dioValue, waveform, own.secondChannel, false, rate,
                                                     own.outputMask, false, 0, static_cast<std::int32_t>(length)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::now(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("now", kOlderGeneration);
  if (!arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(63, "now"));
  auto result = std::make_shared<EvalResults>();
  result->append(asmCommands->SUSER(0, kTimerStart));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::at(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("at", kOlderGeneration);
  if (arguments.size() != 1) throw CustomFunctionsException(ErrorMessages::format(64, "at"));
  const EvalResultValue& time = arguments[0];
  if (time.attribute == VarType::attrBool) warningCallback(ErrorMessages::format(51, "at"));
  auto result = std::make_shared<EvalResults>();
  if (time.type == VarType::var) {
    result->append(asmCommands->SUSER(time.reg, kTimerTarget));
  } else if (VarType::isConstant(time.type)) {
    const auto reg = static_cast<std::int32_t>(Resources::newRegister());
    result->append(asmCommands->ADDI(reg, 0, time.value.toInt()));
    result->append(asmCommands->SUSER(reg, kTimerTarget));
  } else {
    throw CustomFunctionsException(ErrorMessages::format(64, "at"));
  }
  const std::int32_t trigger = scope->readConst("AWG_TIME_TRIGGER", true).value.toInt();
  const auto mask = static_cast<std::int32_t>(Resources::newRegister());
  result->append(asmCommands->ADDI(mask, 0, trigger));
  result->append(asmCommands->WTRIG(mask, mask));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::error(const Arguments& arguments, const ScopePtr&) {
  auto result = std::make_shared<EvalResults>();
  result->append(asmCommands->logMessage(formatMessageArguments(arguments, "error"), true));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::info(const Arguments& arguments, const ScopePtr&) {
  auto result = std::make_shared<EvalResults>();
  result->append(asmCommands->logMessage(formatMessageArguments(arguments, "info"), false));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::lock(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("lock", kOlderGeneration);
  auto waveform = lockedWaveform(*wavetable, arguments, 118, 119);
  auto result = std::make_shared<EvalResults>();
  detail::attachNode(*result, asmCommands->nodeLock(waveform));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::unlock(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("unlock", kOlderGeneration);
  auto waveform = lockedWaveform(*wavetable, arguments, 214, 215);
  auto result = std::make_shared<EvalResults>();
  detail::attachNode(*result, asmCommands->nodeUnlock(waveform));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::sync(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("sync", kRateDevices);
  auto result = makeEvalResults(VarType::voidType);
  if (!arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(63, "sync"));
  return syncCores(result);
}

}  // namespace quvane::kadrel
