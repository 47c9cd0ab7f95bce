#include "quvane/kadrel_planner/waveform_generator.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_waves/interleave.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

namespace {

bool isConst(const Value& arg) { return arg.kind() != Value::kindString && arg.kind() != Value::kindNone; }

void requireConst(const Value& arg, const std::string& description, const std::string& function) {
  if (!isConst(arg)) {
    throw WaveformGeneratorException(ErrorMessages::format(82, description, function));
  }
}

}  // namespace

WaveformGenerator::~WaveformGenerator() = default;

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningCallback warningCallback)
    : wavetable(std::move(wavetable)), warningCallback(std::move(warningCallback)) {
  functions.max_load_factor(1.0F);
  deprecatedFunctions.max_load_factor(1.0F);
  using Member = Signal (WaveformGenerator::*)(const Arguments&);
  static const std::pair<const char*, Member> table[] = {
      {"zeros", &WaveformGenerator::zeros},
      {"ones", &WaveformGenerator::ones},
      {"sine", &WaveformGenerator::sine},
      {"cosine", &WaveformGenerator::cosine},
      {"sinc", &WaveformGenerator::sinc},
      {"ramp", &WaveformGenerator::ramp},
      {"sawtooth", &WaveformGenerator::sawtooth},
      {"triangle", &WaveformGenerator::triangle},
      {"gauss", &WaveformGenerator::gauss},
      {"drag", &WaveformGenerator::drag},
      {"blackman", &WaveformGenerator::blackman},
      {"hamming", &WaveformGenerator::hamming},
      {"hann", &WaveformGenerator::hann},
      {"rect", &WaveformGenerator::rect},
      {"chirp", &WaveformGenerator::chirp},
      {"mask", &WaveformGenerator::mask},
      {"marker", &WaveformGenerator::marker},
      {"rand", &WaveformGenerator::rand},
      {"randomGauss", &WaveformGenerator::randomGauss},
      {"randomUniform", &WaveformGenerator::randomUniform},
      {"lfsrGaloisMarker", &WaveformGenerator::lfsrGaloisMarker},
      {"rrc", &WaveformGenerator::rrc},
      {"vect", &WaveformGenerator::vect},
      {"placeholder", &WaveformGenerator::placeholder},
      {"join", &WaveformGenerator::join},
      {"add", &WaveformGenerator::add},
      {"interleave", &WaveformGenerator::interleave},
      {"scale", &WaveformGenerator::scale},
      {"multiply", &WaveformGenerator::multiply},
      {"cut", &WaveformGenerator::cut},
      {"flip", &WaveformGenerator::flip},
      {"filter", &WaveformGenerator::filter},
      {"circshift", &WaveformGenerator::circshift},
  };
  for (const auto& [name, member] : table) {
    functions.emplace(name, [this, function = member](const Arguments& args) { return (this->*function)(args); });
  }
  deprecatedFunctions.emplace("mask", "marker");
  deprecatedFunctions.emplace("rand", "randomGauss");
  noReuseFunctions = {"rand", "randomGauss", "randomUniform", "placeholder"};
}

bool WaveformGenerator::hasFunction(const std::string& name) const {
  return functions.count(name) != 0 || deprecatedFunctions.count(name) != 0;
}

WaveformPtr WaveformGenerator::call(const std::string& name, const Arguments& args) {
  if (auto deprecated = deprecatedFunctions.find(name); deprecated != deprecatedFunctions.end()) {
    warn(ErrorMessages::format(52, name, deprecated->second));
  }
  auto found = functions.find(name);
  if (found == functions.end()) {
    throw WaveformGeneratorValueException(ErrorMessages::format(210, name), 0);
  }
  return callCached(name, args, found->second);
}

WaveformPtr WaveformGenerator::callCached(const std::string& name, const Arguments& args, const Function& fn) {
  if (noReuseFunctions.count(name) == 0) {
    if (auto earlier = wavetable->findGeneratedWaveform(name, args)) {
      earlier->useCount += 1;
      return earlier;
    }
  }
  return wavetable->newWaveformFromSignal(fn(args), name, args);
}

std::shared_ptr<EvalResults> WaveformGenerator::callToEvalResults(const std::string& name, const Arguments& args) {
  auto waveform = call(name, args);
  auto result = std::make_shared<EvalResults>();
  result->setSingleValue(VarType::wave, Value(waveform->name));
  result->waveform = waveform;
  return result;
}

void WaveformGenerator::makeZeroWaveform(uint32_t length) {
  auto waveform = call("zeros", {Value(length)});
  wavetable->getWaveform(waveform->name)->markedForLoad = true;
}

Signal WaveformGenerator::interleaveSignals(const Arguments& args) {
  return kadrel::interleaveSignals(*wavetable, args, warningCallback);
}

Signal WaveformGenerator::grow(const Arguments& args) { return kadrel::grow(*wavetable, args, warningCallback); }

double WaveformGenerator::toDoubleArg(const Value& arg, const std::string& description,
                                      const std::string& function) const {
  requireConst(arg, description, function);
  return arg.toDouble();
}

double WaveformGenerator::toAmplitudeArg(const Value& arg, const std::string& description,
                                         const std::string& function) const {
  const double value = toDoubleArg(arg, description, function);
  if (value > 1.0 || value < -1.0) {
    warn(ErrorMessages::format(81, function));
  }
  return value;
}

int32_t WaveformGenerator::toIntArg(const Value& arg, const std::string& description, int32_t index,
                                    const std::string& function) const {
  requireConst(arg, description, function);
  try {
    return arg.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(93, description, function, "negative"), index);
  } catch (const boost::numeric::bad_numeric_cast&) {
    // Positive overflow, or a NaN, which has no integer either.
    throw WaveformGeneratorValueException(ErrorMessages::format(93, description, function, "positive"), index);
  }
}

uint32_t WaveformGenerator::toUintArg(const Value& arg, const std::string& description, int32_t index,
                                      const std::string& function) const {
  requireConst(arg, description, function);
  try {
    return arg.toUint();
  } catch (const boost::numeric::positive_overflow&) {
    throw WaveformGeneratorValueException(ErrorMessages::format(93, description, function, "positive"), index);
  } catch (const boost::numeric::bad_numeric_cast&) {
    // Negative, or a NaN, which is no count either.
    throw WaveformGeneratorValueException(ErrorMessages::format(91, description, function), index);
  }
}

uint32_t WaveformGenerator::toLengthArg(const Value& arg, const std::string& description, int32_t index,
                                        const std::string& function) const {
  requireConst(arg, description, function);
  if (arg.toDouble() >= kMaxWaveformLength) {
    throw WaveformGeneratorValueException(ErrorMessages::format(75, function, index, kMaxWaveformLength), index);
  }
  return toUintArg(arg, description, index, function);
}

WaveformPtr WaveformGenerator::getWaveArg(const Value& arg, const std::string& description, int32_t index,
                                          const std::string& function) const {
  if (arg.kind() != Value::kindString) {
    throw WaveformGeneratorException(ErrorMessages::format(83, description, function));
  }
  const std::string name = arg.toString();
  auto waveform = wavetable->getWaveform(name);
  if (!waveform) {
    throw WaveformGeneratorValueException(ErrorMessages::format(87, function, name), index);
  }
  wavetable->loadWaveformFile(waveform);
  return waveform;
}

}  // namespace quvane::kadrel
