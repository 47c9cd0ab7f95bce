// The two play engines behind the plain and the indexed play built-ins, with the rate readers,
// the length checks and the wait that stands in for a play when the core has nothing to play.
#include <algorithm>

#include "builtin_support.hpp"
#include "play_items.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

// Handed to the play node as its length register: none.
constexpr std::int32_t kNoLengthRegister = -1;

const char* plainModeName(std::int32_t mode) {
  switch (mode) {
    case 0: return "prefetch";
    case 3: return "playWaveNow";
    case 4: return "playWaveDigTrigger";
    default: return "playWave";
  }
}

const char* indexedModeName(std::int32_t mode) {
  switch (mode) {
    case 2: return "playAuxWaveIndexed";
    case 3: return "playWaveIndexedNow";
    default: return "playWaveIndexed";
  }
}

WaveformGenerator& generatorFor(const std::shared_ptr<WaveformGenerator>& generator, const std::string& function) {
  if (!generator) throw CustomFunctionsException(ErrorMessages::format(210, function));
  return *generator;
}

}  // namespace

std::int32_t CustomFunctions::rateArgument(const EvalResultValue& argument, const std::string& name, bool auxiliary) {
  if (!VarType::isConstant(argument.type)) {
    throw CustomFunctionsException(ErrorMessages::format(155, name, VarType::toString(argument.type)));
  }
  const std::int32_t value = argument.value.toInt();
  return auxiliary ? value - 2 : value;
}

std::int32_t CustomFunctions::optionalRateArgument(Arguments::const_iterator begin, Arguments::const_iterator end,
                                                   Arguments::const_iterator position, const std::string& name,
                                                   bool auxiliary) {
  const auto remaining = end - position;
  if (remaining == 0) return auxiliary ? 5 : -1;
  if (remaining == 1) return rateArgument(*position, name, auxiliary);
  throw CustomFunctionsValueException(ErrorMessages::format(232, name),
                                      static_cast<std::size_t>(position - begin));
}

void CustomFunctions::checkDigTriggerLength(const std::shared_ptr<Waveform>& waveform) const {
  const std::uint32_t minimum = deviceConstants.minDigTriggerWaveformLength;
  if (waveform && minimum > waveform->signal.length) {
    throw CustomFunctionsException(ErrorMessages::format(239, std::to_string(minimum)));
  }
}

void CustomFunctions::warnWaveformLength(const std::shared_ptr<Waveform>& waveform, std::uint32_t minimum) const {
  if (!waveform) return;
  const auto length = static_cast<std::uint32_t>(waveform->signal.length);
  if (length < minimum) {
    warningCallback(ErrorMessages::format(240, waveform->name, length, std::to_string(minimum)));
    return;
  }
  const std::uint32_t granularity = deviceConstants.waveformGranularity;
  if (granularity == 0 || length % granularity == 0) return;
  const std::uint64_t rounded = (std::uint64_t{length} / granularity + 1) * granularity;
  const std::uint64_t padded = std::max<std::uint64_t>(rounded, waveform->minLength);
  warningCallback(ErrorMessages::format(224, waveform->name, length, granularity, padded));
}

std::int32_t CustomFunctions::dummyPlayWaitCount(std::uint32_t samples, std::int32_t rate) const {
  const std::uint32_t shift = rate < 0 ? 0 : static_cast<std::uint32_t>(rate);
  if (config.deviceType == EVRANO) {
    const std::uint64_t q = (std::uint64_t{samples} + 7) * (std::uint64_t{1} << (shift & 63)) / 8;
    return static_cast<std::int32_t>(std::max<std::uint64_t>(q, 3) - 3);
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((samples + 3) << (shift & 31)) >> 2);
}

CustomFunctions::Arguments CustomFunctions::auxiliaryLayout(const std::vector<WaveformArgument>& list,
                                                            const std::string& name) {
  const std::uint16_t outputs = config.maxIndexedPlayChannels;
  EvalResultValue empty;
  empty.value = Value(std::string());
  Arguments items(outputs, empty);
  for (const auto& entry : list) {
    // A further channel of a multi-channel waveform names nothing to lay out.
    if (entry.isContinuation()) continue;
    wavetable->checkWaveformDefined(entry.argument.value.toString());
    for (const std::uint32_t c : entry.channels) {
      if (c < 1 || c > outputs) throw CustomFunctionsValueException(ErrorMessages::format(230, c, outputs), 0);
      items[c - 1] = entry.argument;
    }
  }
  if (list.size() != outputs) {
    const std::uint32_t length = wavetable->getWaveformLength(list.front().argument.value.toString());
    const auto zeros = generatorFor(waveformGenerator, "zeros").call("zeros", {Value(static_cast<int>(length))});
    for (auto& item : items) {
      if (!item.value.toString().empty()) continue;
      item.type = VarType::wave;
      item.value = Value(zeros->name);
    }
  }
  return items;
}

CustomFunctions::ResultPtr CustomFunctions::emitPlay(const Arguments& arguments, const ScopePtr& /*scope*/,
                                                     std::int32_t mode) {
  const std::string name = plainModeName(mode);
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(58, name, 1, 0));
  Arguments working(arguments);
  std::int32_t triggerIndex = 0;
  if (mode == 4) {
    if (!VarType::isConstant(working.front().type)) throw CustomFunctionsException(ErrorMessages::format(59, name));
    triggerIndex = working.front().value.toInt();
    if (triggerIndex != 1 && triggerIndex != 2) {
      throw CustomFunctionsException(ErrorMessages::format(209, name, "1 or 2"));
    }
    working.erase(working.begin());
  }
  WaveformArguments waveforms(config, wavetable, warningCallback, name, WaveformArguments::signalOutputs);
  std::int32_t rate = -1;
  try {
    const std::size_t after = waveforms.collect(working);
    rate = optionalRateArgument(working.begin(), working.end(), working.begin() + static_cast<std::ptrdiff_t>(after),
                                name, false);
  } catch (CustomFunctionsValueException& e) {
    // Positions name the built-in's own arguments, the trigger index included.
    if (mode == 4) e.argumentIndex += 1;
    throw;
  }
  auto result = makeEvalResults(VarType::voidType);
  if (waveforms.hasUnresolved) return result;

  const std::uint32_t length = waveforms.maxWaveformLength();
  std::shared_ptr<Waveform> played;
  detail::CoreItems own;
  for (std::uint64_t core = 0; core < waveforms.coreLists.size(); ++core) {
    const auto& list = waveforms.coreLists[core];
    if (list.empty()) continue;
    detail::CoreItems items = detail::coreItems(list);
    const bool otherCore = core != config.coreIndex;
    auto waveform = makeCoreWaveform(items.items, config.maxPlayChannels, false, name, length, otherCore);
    if (!otherCore) {
      played = std::move(waveform);
      own = std::move(items);
    }
  }
  if (mode == 4) checkDigTriggerLength(played);
  warnWaveformLength(played, deviceConstants.minWaveformLength);

  if (mode == 0) {
    if (!played) return result;
    if (!explicitPrefetch()) throw CustomFunctionsException(ErrorMessages::text(161));
    detail::attachNode(*result, asmCommands->nodePlainLoad(played, 0, static_cast<std::int32_t>(length)));
    return result;
  }
  if (played || explicitPrefetch()) {
    detail::attachNode(*result, asmCommands->nodePlay(played, own.secondChannel, mode == 3, false, rate,
                                                      own.outputMask, false, 0, static_cast<std::int32_t>(length),
                                                      kNoLengthRegister, triggerIndex));
    return result;
  }
  generatorFor(waveformGenerator, "zeros").makeZeroWaveform(length);
  detail::attachNode(*result, asmCommands->nodeDummyPlay());
  result->takeCode(*storeWaitCount(dummyPlayWaitCount(length, rate)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::emitPlayIndexed(const Arguments& arguments, const ScopePtr& /*scope*/,
                                                            std::int32_t mode) {
  const std::string name = indexedModeName(mode);
  const bool auxiliary = mode == 2;
  if (arguments.size() < 3) {
    throw CustomFunctionsException(
        ErrorMessages::format(58, name, 3, static_cast<unsigned long>(arguments.size())));
  }
  WaveformArguments waveforms(config, wavetable, warningCallback, name,
                              auxiliary ? WaveformArguments::auxiliaryOutputs : WaveformArguments::signalOutputs);
  const std::size_t after = waveforms.collect(arguments);
  if (arguments.size() - after < 2 || !builtin::isNumberKind(arguments[after]) || !builtin::isNumberKind(arguments[after + 1])) {
    throw CustomFunctionsException(ErrorMessages::format(148, name));
  }
  const std::size_t offsetPosition = after;
  const std::size_t lengthPosition = after + 1;
  const EvalResultValue& offset = arguments[offsetPosition];
  const EvalResultValue& lengthArgument = arguments[lengthPosition];
  const std::int32_t rate = optionalRateArgument(
      arguments.begin(), arguments.end(), arguments.begin() + static_cast<std::ptrdiff_t>(after + 2), name, auxiliary);
  if (auxiliary && rate < 5) throw CustomFunctionsException(ErrorMessages::format(156, name));
  if (lengthArgument.type == VarType::var) throw CustomFunctionsException(ErrorMessages::format(150, name));

  auto result = makeEvalResults(VarType::voidType);
  const auto samples = static_cast<std::uint32_t>(lengthArgument.value.toInt());
  if (samples == 0) {
    warningCallback(ErrorMessages::format(152, name));
    return result;
  }
  if (waveforms.hasUnresolved) return result;

  const auto& list = waveforms.coreLists[config.coreIndex];
  std::shared_ptr<Waveform> played;
  detail::CoreItems own;
  std::int32_t offsetRegister = 0;
  if (!list.empty()) {
    if (auxiliary) {
      own.items = auxiliaryLayout(list, name);
      own.outputMask = detail::kAuxiliaryOutputMask;
      own.secondChannel = own.items.size() >= 2 && own.items.front().value.toString().empty();
    } else {
      own = detail::coreItems(list);
    }
    played = makeCoreWaveform(own.items, auxiliary ? config.maxIndexedPlayChannels : config.maxPlayChannels,
                              auxiliary, name, 0, false);
    const auto available = static_cast<std::uint32_t>(played->signal.length);
    if (samples > available) throw CustomFunctionsValueException(ErrorMessages::format(149, name), lengthPosition);
    wavetable->openWaveformFile(played);
    if (offset.type == VarType::var) {
      offsetRegister = offset.reg;
    } else {
      const auto start = static_cast<std::uint32_t>(offset.value.toInt());
      if (start > available) throw CustomFunctionsValueException(ErrorMessages::format(147, name), offsetPosition);
      if (static_cast<std::uint32_t>(start + samples) > available) {
        throw CustomFunctionsValueException(ErrorMessages::format(149, name), lengthPosition);
      }
      offsetRegister = static_cast<std::int32_t>(Resources::newRegister());
      result->append(asmCommands->ADDI(offsetRegister, 0, static_cast<std::int32_t>(start)));
      detail::attachNode(*result, asmCommands->nodeSetVar(offsetRegister));
    }
  }
  warnWaveformLength(played, deviceConstants.minWaveformLength);
  if (played || explicitPrefetch()) {
    detail::attachNode(*result, asmCommands->nodePlay(played, own.secondChannel, mode == 3, false, rate,
                                                      own.outputMask, auxiliary, offsetRegister,
                                                      static_cast<std::int32_t>(samples), kNoLengthRegister, 0));
    return result;
  }
  generatorFor(waveformGenerator, "zeros").makeZeroWaveform(samples);
  detail::attachNode(*result, asmCommands->nodeDummyPlay());
  const std::int32_t count = dummyPlayWaitCount(samples, rate) + 3;
  result->takeCode(*storeWaitCount(auxiliary ? count * 4 : count));
  return result;
}

}  // namespace quvane::kadrel
