// The waveform one AWG core plays: a named waveform, that waveform grown to the call's length,
// or several interleaved into one. Combinations are made once per function name and arguments;
// those of cores other than the compiled one never enter the program's wavetable.
#include <algorithm>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

const char* const kCombinedName = "playWave";
const char* const kCombinedAuxiliaryName = "playWaveI";

}  // namespace

std::shared_ptr<Waveform> CustomFunctions::makeCoreWaveform(const Arguments& waveforms, std::uint16_t channelLimit,
                                                           bool auxiliary, const std::string& name,
                                                           std::uint32_t minimumLength, bool otherCore) {
  std::vector<Value> values;
  std::uint32_t longest = 0;
  for (const auto& argument : waveforms) {
    const std::string text = argument.value.toString();
    if (text.empty()) continue;
    longest = std::max(longest, wavetable->getWaveformLength(text));
    values.emplace_back(text);
  }
  if (values.empty()) throw CustomFunctionsValueException(ErrorMessages::format(233, name), 0);
  const std::size_t named = values.size();
  values.emplace_back(static_cast<unsigned>(longest < minimumLength ? minimumLength : 0));

  // A missing generator cannot combine; the single long-enough waveform needs none.
  const auto requireGenerator = [&]() -> WaveformGenerator& {
    if (!waveformGenerator) throw CustomFunctionsException(ErrorMessages::format(210, name));
    return *waveformGenerator;
  };
  const auto makeOnOtherCore = [&](const std::string& function, const WaveformGenerator::Function& fn) {
    if (auto earlier = otherCoreWavetable->findGeneratedWaveform(function, values)) return earlier;
    return otherCoreWavetable->newWaveformFromSignal(fn(values), function, values);
  };

  std::shared_ptr<Waveform> result;
  if (named >= 2) {
    WaveformGenerator& generator = requireGenerator();
    const std::string function = auxiliary ? kCombinedAuxiliaryName : kCombinedName;
    const WaveformGenerator::Function interleave = [&generator](const std::vector<Value>& args) {
      return generator.interleaveSignals(args);
    };
    if (otherCore) {
      result = makeOnOtherCore(function, interleave);
    } else {
      result = generator.callCached(function, values, auxiliary ? generator.functions.at("interleave") : interleave);
    }
  } else {
    result = wavetable->getWaveform(values.front().toString());
    if (result->signal.length < minimumLength) {
      WaveformGenerator& generator = requireGenerator();
      const WaveformGenerator::Function grow = [&generator](const std::vector<Value>& args) {
        return generator.grow(args);
      };
      result = otherCore ? makeOnOtherCore(kCombinedName, grow) : generator.callCached(kCombinedName, values, grow);
    }
  }
  if (result->signal.channels > channelLimit) {
    throw CustomFunctionsValueException(
        ErrorMessages::format(154, name, channelLimit, static_cast<unsigned>(result->signal.channels)), 0);
  }
  return result;
}

}  // namespace quvane::kadrel
