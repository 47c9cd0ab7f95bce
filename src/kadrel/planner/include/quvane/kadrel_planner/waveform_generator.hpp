#pragma once

// The waveforms a Kadrel program computes at compile time with its built-in waveform functions.
// The generator owns the table from function name to computing member, converts and checks the
// arguments in one set of words for every function, registers each result in the wavetable and
// lets identical calls share one waveform.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/signal.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane {
class CancelCallback;
}

namespace quvane::kadrel {

class Wavetable;
struct EvalResults;

class WaveformGenerator {
 public:
  using Arguments = std::vector<Value>;
  using Function = std::function<Signal(const Arguments&)>;
  using WarningCallback = std::function<void(const std::string&)>;

  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warningCallback);
  WaveformGenerator(const WaveformGenerator&) = delete;
  WaveformGenerator& operator=(const WaveformGenerator&) = delete;
  // Virtual so that the built-in table can be tested against a generator of known answers.
  virtual ~WaveformGenerator();

  virtual bool hasFunction(const std::string& name) const;
  WaveformPtr call(const std::string& name, const Arguments& args);
  /// Runs `fn` unless an equal earlier call of `name` left a reusable waveform.
  WaveformPtr callCached(const std::string& name, const Arguments& args, const Function& fn);
  virtual std::shared_ptr<EvalResults> callToEvalResults(const std::string& name, const Arguments& args);
  /// Makes or reuses the silent wave of that length and marks it for loading.
  void makeZeroWaveform(uint32_t length);

  Signal interleaveSignals(const Arguments& args);
  Signal grow(const Arguments& args);

  double toDoubleArg(const Value& arg, const std::string& description, const std::string& function) const;
  /// As toDoubleArg; a value beyond -1 .. 1 warns and is kept.
  double toAmplitudeArg(const Value& arg, const std::string& description, const std::string& function) const;
  int32_t toIntArg(const Value& arg, const std::string& description, int32_t index,
                   const std::string& function) const;
  uint32_t toUintArg(const Value& arg, const std::string& description, int32_t index,
                     const std::string& function) const;
  /// As toUintArg for a waveform length, which must also stay below kMaxWaveformLength: the
  /// samples are computed before any device limit is known, and no device holds more.
  uint32_t toLengthArg(const Value& arg, const std::string& description, int32_t index,
                       const std::string& function) const;
  /// 2^30 samples: a channel of 16-bit samples filling the largest image any device takes.
  static constexpr uint32_t kMaxWaveformLength = 1U << 30U;
  /// The named waveform, its file read if it has one.
  WaveformPtr getWaveArg(const Value& arg, const std::string& description, int32_t index,
                         const std::string& function) const;

  std::unordered_map<std::string, Function> functions;
  std::unordered_map<std::string, std::string> deprecatedFunctions;
  std::set<std::string> noReuseFunctions;
  std::shared_ptr<Wavetable> wavetable;
  WarningCallback warningCallback;
  std::weak_ptr<CancelCallback> cancelCallback;

 private:
  void warn(const std::string& text) const { warningCallback(text); }

  // Periodic and pulse functions.
  Signal zeros(const Arguments& args);
  Signal ones(const Arguments& args);
  Signal sine(const Arguments& args);
  Signal cosine(const Arguments& args);
  Signal sinc(const Arguments& args);
  Signal ramp(const Arguments& args);
  Signal sawtooth(const Arguments& args);
  Signal triangle(const Arguments& args);
  Signal gauss(const Arguments& args);
  Signal drag(const Arguments& args);
  Signal mask(const Arguments& args);
  Signal marker(const Arguments& args);
  Signal constant(const Arguments& args, const std::string& function, double value);
  Signal sinusoid(const Arguments& args, const std::string& function, bool useCosine);
  Signal makePeriodic(const Arguments& args, const std::string& function, double rise);
  Signal makeMarker(const Arguments& args, bool isMask);
  Signal pulse(const Arguments& args, const std::string& function, bool derivative);

  // Windows, chirp, noise and markers.
  Signal blackman(const Arguments& args);
  Signal hamming(const Arguments& args);
  Signal hann(const Arguments& args);
  Signal rect(const Arguments& args);
  Signal chirp(const Arguments& args);
  Signal rand(const Arguments& args);
  Signal randomGauss(const Arguments& args);
  Signal randomUniform(const Arguments& args);
  Signal lfsrGaloisMarker(const Arguments& args);
  Signal rrc(const Arguments& args);
  Signal vect(const Arguments& args);
  Signal placeholder(const Arguments& args);
  Signal normalNoise(const Arguments& args, const std::string& function, bool ownEngine);

  // Combining and editing.
  Signal join(const Arguments& args);
  Signal add(const Arguments& args);
  Signal multiply(const Arguments& args);
  Signal interleave(const Arguments& args);
  Signal scale(const Arguments& args);
  Signal cut(const Arguments& args);
  Signal flip(const Arguments& args);
  Signal filter(const Arguments& args);
  Signal circshift(const Arguments& args);
  Signal sumOrProduct(const Arguments& args, const std::string& function, bool product);
};

}  // namespace quvane::kadrel
