#pragma once

// The leading waveform arguments of a play-like built-in, read once per call: which output
// channel of which AWG core plays which waveform. Channels count from 1 across all cores of the
// program; each core gets its own list of entries with core-relative channel numbers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/eval_result_value.hpp"

namespace quvane::kadrel {

struct AWGCompilerConfig;
class Wavetable;
struct Waveform;

struct WaveformArgument {
  EvalResultValue argument;
  std::vector<std::uint32_t> channels;

  /// The entry that reserves a further channel of a multi-channel waveform; it names none.
  bool isContinuation() const;
};

class WaveformArguments {
 public:
  using Arguments = std::vector<EvalResultValue>;
  using WarningCallback = std::function<void(const std::string&)>;

  static constexpr std::uint8_t signalOutputs = 0;
  static constexpr std::uint8_t auxiliaryOutputs = 1;

  WaveformArguments(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable,
                    WarningCallback warningCallback, std::string functionName, std::uint8_t outputKind);

  /// Fills the core lists; returns the position just after the last wave or string argument.
  std::size_t collect(const Arguments& args);
  /// The longest waveform any core list names, 0 when none.
  std::uint32_t maxWaveformLength() const;

  std::shared_ptr<Wavetable> wavetable;
  WarningCallback warningCallback;
  std::string functionName;
  std::uint16_t channelsPerCore;
  /// The highest valid global channel number.
  std::uint16_t channelCount;
  std::vector<std::vector<WaveformArgument>> coreLists;
  /// An argument is a parameter of a function still being checked: nothing is played.
  bool hasUnresolved = false;

 private:
  std::size_t collectSequential(const Arguments& args, std::size_t last);
  std::size_t collectNumbered(const Arguments& args, std::size_t last);
  bool assignChannel(std::uint32_t channel, const EvalResultValue& argument);
  std::shared_ptr<Waveform> resolveWaveform(const std::string& name, std::size_t position) const;
};

}  // namespace quvane::kadrel
