// Play, prefetch, auxiliary and DIO playback, wave index, zero and hold built-ins: the entry
// points to the two play engines and the routines that lay out their play on their own.
#include <limits>

#include "builtin_support.hpp"
#include "play_items.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/resources.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/play_word.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

constexpr std::int32_t kOlderGeneration = CATRELLI | CATRELQA;
constexpr std::int32_t kPlayWaveDevices = CATRELLI | EVRANO | CATRELQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kRuntimeSelectionDevices = EVRANO | FENVIKSG | FENVIKQC;
constexpr std::int32_t kAllDevices = CATRELLI | EVRANO | CATRELQA | FENVIKQA | FENVIKSG | FENVIKQC;
constexpr std::int32_t kHoldDevices = EVRANO | FENVIKSG | FENVIKQC;
constexpr std::int32_t kTriggerDio = 1;
constexpr std::int32_t kTriggerQSync = 2;
// The older generation's waveform memory bounds one zero segment.
constexpr std::uint32_t kMaxZeroLength = 131072;

std::uint32_t shiftOf(std::int32_t rate) { return rate < 0 ? 0 : static_cast<std::uint32_t>(rate) & 31; }

}  // namespace

CustomFunctions::ResultPtr CustomFunctions::prefetch(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("prefetch", EVRANO);
  return emitPlay(arguments, scope, 0);
}

CustomFunctions::ResultPtr CustomFunctions::prefetchIndexed(const Arguments&, const ScopePtr&) {
  checkDeviceSupport("prefetchIndexed", 0);
  return nullptr;
}

CustomFunctions::ResultPtr CustomFunctions::playWave(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playWave", kPlayWaveDevices);
  return emitPlay(arguments, scope, 1);
}

CustomFunctions::ResultPtr CustomFunctions::playWaveNow(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playWaveNow", kOlderGeneration);
  return emitPlay(arguments, scope, 3);
}

CustomFunctions::ResultPtr CustomFunctions::playWaveIndexed(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playWaveIndexed", kOlderGeneration);
  return emitPlayIndexed(arguments, scope, 1);
}

CustomFunctions::ResultPtr CustomFunctions::playWaveIndexedNow(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playWaveIndexedNow", kOlderGeneration);
  return emitPlayIndexed(arguments, scope, 3);
}

CustomFunctions::ResultPtr CustomFunctions::playAuxWaveIndexed(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playAuxWaveIndexed", kOlderGeneration);
  return emitPlayIndexed(arguments, scope, 2);
}

CustomFunctions::ResultPtr CustomFunctions::playWaveDigTrigger(const Arguments& arguments, const ScopePtr& scope) {
  checkDeviceSupport("playWaveDigTrigger", EVRANO);
  if (config.coreCount > 1) throw CustomFunctionsException(ErrorMessages::format(56, "playWaveDigTrigger"));
  return emitPlay(arguments, scope, 4);
}

CustomFunctions::ResultPtr CustomFunctions::playWaveDIO(const Arguments& arguments, const ScopePtr&) {
  checkTriggerSource(kTriggerDio);
  checkDeviceSupport("playWaveDIO", kRuntimeSelectionDevices);
  if (!arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(63, "playWaveDIO"));
  auto result = makeEvalResults(VarType::voidType);
  result->append(asmCommands->WVFT(0, static_cast<std::int32_t>(1u << deviceConstants.commandTableIndexBits)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::playWaveQSync(const Arguments& arguments, const ScopePtr& scope) {
  const std::string name = "playWaveQSync";
  checkDeviceSupport(name, kRuntimeSelectionDevices);
  checkTriggerSource(kTriggerQSync);
  if (arguments.empty() || arguments.size() > 2) {
    throw CustomFunctionsException(
        ErrorMessages::format(89, name, 1, 2, static_cast<unsigned long>(arguments.size())));
  }
  if (arguments[0].type != VarType::constType) throw CustomFunctionsException(ErrorMessages::format(59, name));
  const std::int32_t selector = arguments[0].value.toInt();
  const auto constant = [&scope](const char* constName) { return scope->readConst(constName, true).value.toInt(); };
  std::uint32_t code = 0;
  if (selector == constant("QSYNC_DATA_RAW")) {
    code = 1;
  } else if (selector == constant("QSYNC_DATA_ULVARD_REGISTER")) {
    code = 9;
  } else if (selector == constant("QSYNC_DATA_ULVARD_DECODER")) {
    code = 13;
  } else {
    throw CustomFunctionsException(ErrorMessages::text(114));
  }
  auto result = storeSecondArgument(arguments, std::make_shared<EvalResults>());
  result->append(asmCommands->WVFT(0, static_cast<std::int32_t>(code << deviceConstants.commandTableIndexBits)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::playAuxWave(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "playAuxWave";
  checkDeviceSupport(name, kOlderGeneration);
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(58, name, 1, 0));
  WaveformArguments waveforms(config, wavetable, warningCallback, name, WaveformArguments::auxiliaryOutputs);
  const std::size_t after = waveforms.collect(arguments);
  const std::int32_t rate = optionalRateArgument(arguments.begin(), arguments.end(),
                                                 arguments.begin() + static_cast<std::ptrdiff_t>(after), name, true);
  if (rate <= 4) throw CustomFunctionsException(ErrorMessages::format(156, name));
  auto result = makeEvalResults(VarType::voidType);
  if (waveforms.hasUnresolved) return result;
  const std::uint32_t length = waveforms.maxWaveformLength();
  const auto& list = waveforms.coreLists[config.coreIndex];
  std::shared_ptr<Waveform> played;
  if (!list.empty()) {
    played = makeCoreWaveform(auxiliaryLayout(list, name), config.maxIndexedPlayChannels, true, name, 0, false);
  }
  warnWaveformLength(played, deviceConstants.minWaveformLength);
  if (played || explicitPrefetch()) {
    const std::int32_t mask = played ? detail::kAuxiliaryOutputMask : detail::kAllOutputsIdle;
    detail::attachNode(*result, asmCommands->nodePlay(played, false, false, false, rate, mask, true, 0, 0, -1, 0));
    return result;
  }
  if (!waveformGenerator) throw CustomFunctionsException(ErrorMessages::format(210, "zeros"));
  waveformGenerator->makeZeroWaveform(length);
  detail::attachNode(*result, asmCommands->nodeDummyPlay());
  const std::uint32_t quarter = static_cast<std::uint32_t>((length + 3) << shiftOf(rate)) / 4;
  result->takeCode(*storeWaitCount(static_cast<std::int32_t>(4 * quarter)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::playDIOWave(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "playDIOWave";
  checkTriggerSource(kTriggerDio);
  checkDeviceSupport(name, kOlderGeneration);
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(58, name, 1, 0));
  WaveformArguments waveforms(config, wavetable, warningCallback, name, WaveformArguments::signalOutputs);
  const std::size_t after = waveforms.collect(arguments);
  const std::int32_t rate = optionalRateArgument(arguments.begin(), arguments.end(),
                                                 arguments.begin() + static_cast<std::ptrdiff_t>(after), name, false);
  if (rate <= 1) throw CustomFunctionsException(ErrorMessages::text(157));
  auto result = makeEvalResults(VarType::voidType);
  if (waveforms.hasUnresolved) return result;
  const std::uint32_t length = waveforms.maxWaveformLength();
  const auto& list = waveforms.coreLists[config.coreIndex];
  std::shared_ptr<Waveform> played;
  std::int32_t mask = detail::kAllOutputsIdle;
  bool first = false;
  if (!list.empty()) {
    Arguments items;
    for (const auto& entry : list) {
      if (!entry.isContinuation()) items.push_back(entry.argument);
      // Bit 6 of channel c's seven-bit group; groups past the 14-bit mask change nothing.
      for (const std::uint32_t c : entry.channels) {
        const std::uint64_t bit = 6 + 7 * std::uint64_t{c};
        if (bit < 14) mask &= ~static_cast<std::int32_t>(1u << bit);
      }
    }
    played = makeCoreWaveform(items, config.maxPlayChannels, false, name, length, false);
    first = items.size() >= 2 && items[1].value.toString().empty();
  }
  warnWaveformLength(played, deviceConstants.minWaveformLength);
  if (played || explicitPrefetch()) {
    detail::attachNode(*result, asmCommands->nodePlay(played, first, false, false, rate, mask, false, 0,
                                                      static_cast<std::int32_t>(length), -1, 0));
    return result;
  }
  if (!waveformGenerator) throw CustomFunctionsException(ErrorMessages::format(210, "zeros"));
  waveformGenerator->makeZeroWaveform(length);
  detail::attachNode(*result, asmCommands->nodeDummyPlay());
  const std::uint32_t cycles = static_cast<std::uint32_t>((length + 3) << shiftOf(rate)) / 4;
  result->takeCode(*storeWaitCount(static_cast<std::int32_t>(cycles)));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::assignWaveIndex(const Arguments& arguments, const ScopePtr&) {
  const std::string name = "assignWaveIndex";
  checkDeviceSupport(name, kPlayWaveDevices);
  if (arguments.empty()) {
    throw CustomFunctionsException(ErrorMessages::format(58, name, 2, static_cast<unsigned long>(arguments.size())));
  }
  WaveformArguments waveforms(config, wavetable, warningCallback, name, WaveformArguments::signalOutputs);
  const std::size_t after = waveforms.collect(arguments);
  // Without an argument after the waveforms there is no index to read.
  if (after >= arguments.size() || !VarType::isConstant(arguments[after].type)) {
    throw CustomFunctionsException(ErrorMessages::format(145, name));
  }
  if (after + 1 != arguments.size()) throw CustomFunctionsException(ErrorMessages::format(146, name));
  const std::int32_t index = arguments[after].value.toInt();
  auto result = makeEvalResults(VarType::voidType);
  if (waveforms.hasUnresolved) return result;
  const std::uint32_t length = waveforms.maxWaveformLength();
  const auto& list = waveforms.coreLists[config.coreIndex];
  std::shared_ptr<Waveform> indexed;
  if (!list.empty()) {
    const detail::CoreItems own = detail::coreItems(list, 1);
    if (!own.items.empty()) {
      indexed = makeCoreWaveform(own.items, config.maxPlayChannels, false, name, length, false);
      const PlayConfig play =
          asmCommands->makePlayConfig(indexed, own.secondChannel, true, false, false, -1, own.outputMask, false, 0);
      std::uint32_t word = static_cast<std::uint32_t>(play.channelMask) & 3u;
      word |= (static_cast<std::uint32_t>(own.outputMask) & 0x3fffu) << 6;
      word |= 1u << 22;
      word |= (static_cast<std::uint32_t>(play.markerBits) & 0xFu) << 24;
      indexed->playConfig = word;
      wavetable->assignWaveIndex(indexed, index);
    }
  }
  if (indexed) {
    indexed->minLength = deviceConstants.minIndexedWaveformLength;
    warnWaveformLength(indexed, deviceConstants.minIndexedWaveformLength);
  }
  // A table-driven play selects the waveform only at run time, so nothing else asks for its load.
  if (indexed) indexed->markedForLoad = true;
  AsmList::Asm load = asmCommands->nodeLoad();
  load.node->wave = indexed;
  detail::attachNode(*result, std::move(load));
  return result;
}

namespace {

struct ZeroSegment {
  std::uint32_t length = 0;
  std::int32_t lengthRegister = 0;
  std::int32_t rate = -1;
};

}  // namespace

static ZeroSegment readZeroSegment(CustomFunctions& self, const CustomFunctions::Arguments& arguments,
                                   const std::string& name, bool hold) {
  ZeroSegment segment;
  const EvalResultValue& length = arguments[0];
  // The older generation plays zeros only shorter than kMaxZeroLength.
  const bool shortZeros = !hold && (self.config.deviceType == CATRELLI || self.config.deviceType == CATRELQA);
  if (length.type == VarType::var) {
    if (!hold && self.config.deviceType == CATRELLI) throw CustomFunctionsException(ErrorMessages::format(100, name));
    segment.lengthRegister = length.reg;
  } else {
    // Above the last multiple of the granularity below 2^32 no aligned length exists.
    const std::uint32_t granularity = self.deviceConstants.waveformGranularity;
    const std::uint64_t longest = std::numeric_limits<std::uint32_t>::max() / granularity * granularity;
    std::uint32_t samples = builtin::countBelow(length, name, 1, shortZeros ? kMaxZeroLength : longest + 1);
    const std::uint32_t minimum = self.deviceConstants.minWaveformLength;
    if (samples < minimum) {
      self.warningCallback(ErrorMessages::format(241, samples, minimum));
      samples = minimum;
    }
    segment.length = self.alignPlayLength(samples);
  }
  if (shortZeros && segment.length >= kMaxZeroLength) {
    throw CustomFunctionsException(ErrorMessages::format(75, name, 1, kMaxZeroLength));
  }
  if (arguments.size() == 2) segment.rate = CustomFunctions::rateArgument(arguments[1], name, false);
  return segment;
}

static CustomFunctions::ResultPtr playSilence(CustomFunctions& self, const CustomFunctions::Arguments& arguments,
                                              const std::string& name, bool hold) {
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(58, name, 1, 0));
  if (arguments.size() >= 3) {
    throw CustomFunctionsException(ErrorMessages::format(66, name, 2, static_cast<unsigned long>(arguments.size())));
  }
  auto result = makeEvalResults(VarType::voidType);
  if (arguments[0].attribute == VarType::attrArg) return result;
  const ZeroSegment segment = readZeroSegment(self, arguments, name, hold);
  detail::attachNode(*result, self.asmCommands->nodePlay(nullptr, false, false, hold, segment.rate,
                                                         detail::kAllOutputsIdle, false, 0,
                                                         static_cast<std::int32_t>(segment.length),
                                                         segment.lengthRegister, 0));
  return result;
}

CustomFunctions::ResultPtr CustomFunctions::playZero(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("playZero", kAllDevices);
  return playSilence(*this, arguments, "playZero", false);
}

CustomFunctions::ResultPtr CustomFunctions::playHold(const Arguments& arguments, const ScopePtr&) {
  checkDeviceSupport("playHold", kHoldDevices);
  return playSilence(*this, arguments, "playHold", true);
}

}  // namespace quvane::kadrel
