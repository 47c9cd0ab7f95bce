#include "quvane/module_pid_advisor/pid_device_description.hpp"

#include <cctype>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

using In = PidInputSignalType;
using Out = PidOutputSignalType;

struct FamilyValues {
  double inputFilterDelay;
  double inputFilterFrequency;
  double outputFilterDelay;
  double outputFilterFrequency;
  double inputDelay;
  double demodulatorDelay;
  double outputDelay;
  double outputExtraDelay;
  double derivativeLimitFrequency;
  double maxPidRate;
  double maxFrequency;
  bool invertPhase;
  std::map<int64_t, In> inputs;
  std::map<int64_t, Out> outputs;
};

const FamilyValues& catrel() {
  static const FamilyValues values{
      1e-6, 100000, 1.1e-6, 7000000, 2e-7, 1.2e-6, 2e-7, 1.6e-7, 14000000, 14062500, 600000000, true,
      {{0, In::Demodulator}, {1, In::Demodulator}, {2, In::Demodulator}, {3, In::Demodulator}, {4, In::AuxInput},
       {5, In::AuxOutput}, {6, In::ArithmeticUnitCartesian}, {7, In::ArithmeticUnitPolar}},
      {{0, Out::Direct}, {1, Out::Direct}, {2, Out::Phase}, {3, Out::PhaseSigned}, {5, Out::Filtered},
       {7, Out::DirectAlt}, {11, Out::Direct}}};
  return values;
}

const FamilyValues& dornik() {
  static const FamilyValues values{
      8e-7, 5000000, 4e-6, 120000, 2.5e-7, 8.5e-7, 5e-7, 3.1e-7, 4280000, 15e6 / 7, 5000000, true,
      {{0, In::Demodulator}, {1, In::Demodulator}, {2, In::Demodulator}, {3, In::Demodulator}, {4, In::AuxInput},
       {5, In::AuxOutput}, {6, In::ArithmeticUnitCartesian}, {7, In::ArithmeticUnitPolar}},
      {{0, Out::Direct}, {2, Out::Phase}, {3, Out::PhaseSigned}, {5, Out::Filtered}, {7, Out::DirectAlt}}};
  return values;
}

const FamilyValues& brixoPll() {
  // A PLL's routing is fixed: input selector 3, output selector 0.
  static const FamilyValues values{4.89e-6, 100000, 1.1e-6, 200000, 1.01e-7, 1.533e-6, 2e-6, 2e-7,
                                   1000000, 35e6 / 19, 50000000, false, {{3, In::Demodulator}}, {{0, Out::Phase}}};
  return values;
}

const FamilyValues& brixo() {
  static const FamilyValues values{
      1e-6, 100000, 1.1e-6, 200000, 2e-7, 4.8e-6, 2e-6, 3e-7, 1000000, 426000, 50000000, true,
      {{0, In::Demodulator}, {1, In::Demodulator}, {2, In::Demodulator}, {3, In::Demodulator}, {4, In::AuxInput},
       {5, In::AuxOutput}, {6, In::ModulationIndex}, {7, In::DualFrequencyTracking}, {8, In::DemodXDifference},
       {9, In::DemodZDifference}, {10, In::OscillatorFrequency}},
      {{0, Out::Direct}, {1, Out::Direct}, {2, Out::Phase}, {3, Out::Filtered}, {4, Out::Undelayed}}};
  return values;
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

bool equalsIgnoringCase(std::string_view text, std::string_view other) {
  if (text.size() != other.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper(other[i])) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

void PidDeviceDescription::setDeviceType(const std::string& name) {
  typeName = name;
  inputSignalTypes.clear();
  outputSignalTypes.clear();
  const FamilyValues* family = nullptr;
  if (name.starts_with("CATREL")) {
    family = &catrel();
  } else if (name.starts_with("DORNIK")) {
    family = &dornik();
  } else if (equalsIgnoringCase(name, "BRIXOPLL")) {
    family = &brixoPll();
  } else if (startsWithIgnoringCase(name, "BRIXO") || equalsIgnoringCase(name, "DEFAULT")) {
    family = &brixo();
  } else {
    QV_LOG(error) << "Device has unknown device type '" << name << "'.";
    QV_THROW(QVAPIException("Unknown device type."));
  }
  inputFilterDelay = family->inputFilterDelay;
  inputFilterFrequency = family->inputFilterFrequency;
  outputFilterDelay = family->outputFilterDelay;
  outputFilterFrequency = family->outputFilterFrequency;
  inputDelay = family->inputDelay;
  demodulatorDelay = family->demodulatorDelay;
  outputDelay = family->outputDelay;
  outputExtraDelay = family->outputExtraDelay;
  derivativeLimitFrequency = family->derivativeLimitFrequency;
  maxPidRate = family->maxPidRate;
  maxFrequency = family->maxFrequency;
  invertPhase = family->invertPhase;
  inputSignalTypes = family->inputs;
  outputSignalTypes = family->outputs;
}

PidInputSignalType PidDeviceDescription::getInputSignalType(int64_t selector) const {
  const auto found = inputSignalTypes.find(selector);
  if (found == inputSignalTypes.end()) {
    QV_THROW(QVException("Invalid or not yet supported pid input signal index " + std::to_string(selector) +
                         " for device type " + typeName + "."));
  }
  return found->second;
}

PidOutputSignalType PidDeviceDescription::getOutputSignalType(int64_t selector) const {
  const auto found = outputSignalTypes.find(selector);
  if (found == outputSignalTypes.end()) {
    QV_THROW(QVException("Invalid or not yet supported pid output signal index " + std::to_string(selector) +
                         " for device type " + typeName + "."));
  }
  return found->second;
}

std::vector<uint64_t> forwardBlockIndices(uint64_t input, uint64_t output) {
  const uint64_t end = input < output ? output : output + 5;
  std::vector<uint64_t> run;
  for (uint64_t k = input + 1; k <= end; ++k) run.push_back(k % 5);
  return run;
}

std::vector<uint64_t> feedbackBlockIndices(uint64_t input, uint64_t output) {
  const uint64_t start = input < output ? output : output + 5;
  std::vector<uint64_t> run;
  for (uint64_t k = start + 1; k <= input + 5; ++k) run.push_back(k % 5);
  return run;
}

}  // namespace quvane
