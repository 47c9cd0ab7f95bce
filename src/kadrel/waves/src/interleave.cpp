#include "quvane/kadrel_waves/interleave.hpp"

#include <algorithm>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

constexpr int messageTooFewArguments = 58;
constexpr int messageFirstNotWave = 77;
constexpr int messageSecondNotConst = 78;
constexpr int messageNotAllWaves = 79;
constexpr int messageUnknownWave = 87;
constexpr int messageLengthsDiffer = 226;

WaveformPtr fetchWave(Wavetable& wavetable, const std::string& function, const Value& arg,
                      int64_t position) {
  const std::string name = arg.toString();
  auto wave = wavetable.getWaveform(name);
  if (!wave) {
    throw WaveformGeneratorValueException(ErrorMessages::format(messageUnknownWave, function, name),
                                          position);
  }
  wavetable.openWaveformFile(wave);
  // A wave without channels has no frames to place; sizing by it would divide by zero.
  if (wave->signal.channels == 0) {
    throw WaveformGeneratorValueException(
        "function '" + function + "': waveform '" + name + "' holds no data", position);
  }
  return wave;
}

// Pushes frame f of the wave, or zeros past its end. Entries the wave does not hold (a
// placeholder, or data shorter than its length) read as zeros.
void pushFrame(Signal& out, const Signal& wave, uint64_t frame) {
  for (uint16_t c = 0; c < wave.channels; ++c) {
    const uint64_t at = frame * wave.channels + c;
    if (frame < wave.length && at < wave.samples.size()) {
      out.push(at < wave.markers.size() ? wave.markers[at] : 0, wave.samples[at]);
    } else {
      out.push(0, 0.0);
    }
  }
}

// The entries of the waves' frames, decoded where their samples stay in files.
void decodeAll(Wavetable& wavetable, const std::vector<WaveformPtr>& waves) {
  for (const auto& wave : waves) {
    if (wave->signal.inFiles()) wavetable.loadWaveformFile(wave);
  }
}

// Waves side by side whose samples all stay in files, or are zeros, make a signal that leaves
// them there: one file (or none) a channel.
bool staysInFiles(const std::vector<WaveformPtr>& waves) {
  const auto unmade = [](const WaveformPtr& wave) {
    return wave->signal.inFiles() || wave->signal.placeholder || wave->signal.length == 0;
  };
  return std::all_of(waves.begin(), waves.end(), unmade) &&
         std::any_of(waves.begin(), waves.end(), [](const WaveformPtr& wave) { return wave->signal.inFiles(); });
}

Signal sideBySideInFiles(const std::vector<WaveformPtr>& waves, uint64_t frames, std::vector<uint8_t> markerBits) {
  Signal out;
  for (const auto& wave : waves) {
    const Signal& signal = wave->signal;
    if (signal.inFiles()) {
      out.fileWords.insert(out.fileWords.end(), signal.fileWords.begin(), signal.fileWords.end());
    } else {
      out.fileWords.resize(out.fileWords.size() + signal.channels);
    }
  }
  out.channels = static_cast<uint16_t>(markerBits.size());
  out.markerBits = std::move(markerBits);
  out.length = frames;
  return out;
}

}  // namespace

Signal interleaveSignals(Wavetable& wavetable, const std::vector<Value>& args,
                         const GeneratorWarning& warning) {
  const std::string function = "interleave";
  if (args.size() < 2) {
    throw WaveformGeneratorException(
        ErrorMessages::format(messageTooFewArguments, function, 2, args.size()));
  }
  size_t waveCount = args.size();
  uint32_t minimumLength = 0;
  if (args.back().kind() == Value::kindUint) {
    minimumLength = args.back().toUint();
    waveCount -= 1;
    if (waveCount < 2) {
      throw WaveformGeneratorException(
          ErrorMessages::format(messageTooFewArguments, function, 3, args.size()));
    }
  }
  std::vector<WaveformPtr> waves;
  std::vector<uint8_t> markerBits;
  uint64_t longest = 0;
  bool allPlaceholders = true;
  for (size_t p = 0; p < waveCount; ++p) {
    if (args[p].kind() != Value::kindString) {
      throw WaveformGeneratorException(ErrorMessages::format(messageNotAllWaves, function));
    }
    auto wave = fetchWave(wavetable, function, args[p], static_cast<int64_t>(p + 1));
    longest = std::max(longest, wave->signal.length);
    allPlaceholders = allPlaceholders && wave->signal.placeholder;
    markerBits.insert(markerBits.end(), wave->signal.markerBits.begin(), wave->signal.markerBits.end());
    waves.push_back(wave);
  }
  const uint64_t target = std::max<uint64_t>(longest, minimumLength);
  if (std::any_of(waves.begin(), waves.end(), [target](const WaveformPtr& wave) {
        return static_cast<uint32_t>(wave->signal.length) < target;
      })) {
    warning(ErrorMessages::text(messageLengthsDiffer));
  }
  if (allPlaceholders) {
    return Signal::makePlaceholder(target, markerBits);
  }
  if (staysInFiles(waves)) {
    return sideBySideInFiles(waves, target, std::move(markerBits));
  }
  decodeAll(wavetable, waves);
  Signal out(target, markerBits);
  for (uint64_t f = 0; f < target; ++f) {
    for (const auto& wave : waves) {
      pushFrame(out, wave->signal, f);
    }
  }
  return out;
}

Signal grow(Wavetable& wavetable, const std::vector<Value>& args, const GeneratorWarning& warning) {
  const std::string function = "grow";
  if (args.size() < 2) {
    throw WaveformGeneratorException(
        ErrorMessages::format(messageTooFewArguments, function, 2, args.size()));
  }
  if (args[0].kind() != Value::kindString) {
    throw WaveformGeneratorException(ErrorMessages::format(messageFirstNotWave, function));
  }
  if (args[1].kind() != Value::kindUint) {
    throw WaveformGeneratorException(ErrorMessages::format(messageSecondNotConst, function));
  }
  auto wave = fetchWave(wavetable, function, args[0], 1);
  warning(ErrorMessages::text(messageLengthsDiffer));
  const uint64_t frames = args[1].toUint();
  if (wave->signal.placeholder) {
    return Signal::makePlaceholder(frames, wave->signal.markerBits);
  }
  if (wave->signal.inFiles()) {
    Signal out = wave->signal;
    out.setLength(frames);
    return out;
  }
  Signal out(frames, wave->signal.markerBits);
  for (uint64_t f = 0; f < frames; ++f) {
    pushFrame(out, wave->signal, f);
  }
  return out;
}

}  // namespace quvane::kadrel
