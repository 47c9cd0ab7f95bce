#pragma once

// What the PID advisor's loop model needs to know of an instrument family: the dead times and
// filter corners of the paths around the controller, its rate limits, and which kind of signal
// each of the controller's input and output selectors stands for.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quvane {

enum class PidInputSignalType : int64_t {
  Demodulator = 0,
  AuxInput = 1,
  AuxOutput = 2,
  ModulationIndex = 3,
  DualFrequencyTracking = 4,
  DemodXDifference = 5,
  DemodZDifference = 6,
  OscillatorFrequency = 7,
  ArithmeticUnitCartesian = 8,
  ArithmeticUnitPolar = 9,
};

enum class PidOutputSignalType : int64_t {
  Direct = 0,
  Phase = 1,
  PhaseSigned = 2,
  Filtered = 3,
  DirectAlt = 4,
  Undelayed = 5,
};

/// 1/ln 2 and the largest count of the derivative limit register, in sampling periods.
inline constexpr double kMinDLimitPeriods = 1.4426950408889;
inline constexpr double kMaxDLimitPeriods = 32767.499997457;

struct PidDeviceDescription {
  double inputFilterDelay = 0.0;
  double inputFilterFrequency = 0.0;
  double outputFilterDelay = 0.0;
  double outputFilterFrequency = 0.0;
  double inputDelay = 0.0;
  double demodulatorDelay = 0.0;
  double outputDelay = 0.0;
  double outputExtraDelay = 0.0;
  double derivativeLimitFrequency = 0.0;
  double maxPidRate = 0.0;
  double maxFrequency = 0.0;
  bool invertPhase = false;
  std::string typeName;
  std::map<int64_t, PidInputSignalType> inputSignalTypes;
  std::map<int64_t, PidOutputSignalType> outputSignalTypes;

  /// Fills the description for the family of `name`. An unknown name is logged and refused with
  /// QVAPIException "Unknown device type."; the tables are then left empty and the constants as
  /// they were.
  void setDeviceType(const std::string& name);

  /// QVException naming the selector and the type when the table lacks it.
  PidInputSignalType getInputSignalType(int64_t selector) const;
  PidOutputSignalType getOutputSignalType(int64_t selector) const;
};

/// Equal after upper-casing every character.
bool equalsIgnoringCase(std::string_view text, std::string_view other);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// Loop block indices: 0 Input, 1 Demodulator, 2 PID, 3 Output, 4 DUT, a ring in this order.
/// The blocks after `input` up to and including `output` (the whole ring when they are equal).
std::vector<uint64_t> forwardBlockIndices(uint64_t input, uint64_t output);
/// The blocks after `output` up to and including `input` (none when they are equal).
std::vector<uint64_t> feedbackBlockIndices(uint64_t input, uint64_t output);

}  // namespace quvane
