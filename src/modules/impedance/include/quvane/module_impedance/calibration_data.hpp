#pragma once

// The impedance module's compensation data: one record of header fields with a trace per input
// range combination, the text forms of modes, steps and inputs, the calculation rules that derive
// a trace's reference data from other traces, and the checks and defaults the module applies to
// the record. Plain data and pure computation on the caller's thread.

#include <array>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "quvane/module_support/complex_pchip.hpp"

namespace quvane::impedance {

using Complex = std::complex<double>;
using TraceInterpolator = InterpolatorComplexPchip<double, Complex>;

/// Which references a compensation measures: bit 0 short, bit 1 open, bit 2 load; 8 and 16 stand alone.
enum class ImpedanceCalibrationMode : int32_t {
  None = 0,
  Short = 1,
  Open = 2,
  ShortOpen = 3,
  Load = 4,
  ShortLoad = 5,
  OpenLoad = 6,
  ShortOpenLoad = 7,
  ThreeLoads = 8,
  Internal = 16,
};
/// The two modes that stand alone, as the mode parameter holds them.
inline constexpr int32_t kInternal = static_cast<int32_t>(ImpedanceCalibrationMode::Internal);
inline constexpr int32_t kThreeLoads = static_cast<int32_t>(ImpedanceCalibrationMode::ThreeLoads);

/// A value no measurement gave.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// One reference measurement of a trace.
enum class ImpedanceCalibrationStep : int32_t {
  Short = 0,
  Open = 1,
  Load = 2,
  Load1 = 3,
  Load2 = 4,
  CommonMode = 8,
  Short2Pt = 9,
  Load2Pt = 10,
};

/// Input numbers of the signal that carries the current or the voltage.
inline constexpr uint64_t kImpedanceInput = 0;
inline constexpr uint64_t kAuxInput1 = 8;
inline constexpr uint64_t kAuxInput2 = 9;

/// QVException "Unknown compensation mode." for a value outside the mode table.
std::string impedanceCalibrationModeToString(ImpedanceCalibrationMode mode);
/// QVException "Invalid number for impedance input." for numbers other than 0, 8, 9.
std::string impedanceCurrentInputNumberToString(uint64_t number);
std::string impedanceVoltageInputNumberToString(uint64_t number);
/// The step's name; mode "LLL" names the first three steps LOAD0 to LOAD2.
std::string impedanceStep2String(ImpedanceCalibrationMode mode, ImpedanceCalibrationStep step);

/// (resistance, inductance) of a short; (resistance, capacitance) of an open or a load.
using ReferencePair = std::pair<double, double>;

/// Entry of a current-range frequency-limit list: the range is the minimum current range from
/// this frequency up to the frequency of the entry before.
struct FreqLimit {
  double range = 0.0;      // A
  double frequency = 0.0;  // Hz
  bool operator==(const FreqLimit&) const = default;
};

/// FLAGS bits: how a trace's lists were obtained.
namespace trace_flags {
inline constexpr uint32_t kShortComputed = 0x1;
inline constexpr uint32_t kOpenComputed = 0x2;
inline constexpr uint32_t kLoadComputed = 0x4;
inline constexpr uint32_t kShortCopied = 0x10;
inline constexpr uint32_t kOpenCopied = 0x20;
inline constexpr uint32_t kLoadCopied = 0x40;
inline constexpr uint32_t kShort2TComputed = 0x100;
inline constexpr uint32_t kLoad2TComputed = 0x400;
// Both two-terminal copies share one bit.
inline constexpr uint32_t kTwoTerminalCopied = 0x4000;
}  // namespace trace_flags

/// One trace: measurement conditions, reference standards, data over frequency. NaN marks a point
/// that was not measured.
struct CalibTrace {
  CalibTrace() = default;
  /// n frequencies and n values in each data list, all NaN.
  CalibTrace(std::string name, size_t points);

  std::string name;  // a label only; neither file form carries it
  uint32_t flags = 0;
  uint32_t voltageChannel = 0;
  uint32_t currentChannel = 0;
  uint32_t outputChannel = 0;
  std::vector<float> voltageRanges;
  std::vector<float> currentRanges;
  float extVoltageGain = 1.0F;
  float extCurrentGain = 1.0F;
  ReferencePair shortRL{0.0, 0.0};
  ReferencePair openRC{0.0, 0.0};
  ReferencePair loadRC{0.0, 0.0};
  ReferencePair short2TRL{0.0, 0.0};
  ReferencePair open2TRC{0.0, 0.0};
  ReferencePair load2TRC{0.0, 0.0};
  std::vector<double> frequency;
  std::vector<Complex> shortData;   // first load in mode "LLL"
  std::vector<Complex> openData;    // second load in mode "LLL"
  std::vector<Complex> loadData;    // third load in mode "LLL"
  std::vector<Complex> commonMode;
  std::vector<Complex> short2Pt;
  std::vector<Complex> load2Pt;
  double voltageOffset = 0.0;
  double currentOffset = 0.0;

  /// Over `frequency`, for shortData, openData, loadData, short2Pt and load2Pt in this order.
  std::array<TraceInterpolator, 5> interpolators;

  /// Computes the five interpolators from the current lists.
  void computeInterpolators();
};

/// One complete set of compensation data.
struct ImpedanceCompensationData {
  uint32_t version = 1;
  std::string device;
  std::string time;
  std::string comment;
  std::string preamp;
  std::string lastInternalCalib;
  ImpedanceCalibrationMode mode = ImpedanceCalibrationMode::None;
  double start = 1000.0;
  double stop = 10000.0;
  int64_t points = 2;
  std::vector<double> compDelay;
  std::vector<FreqLimit> freqLimit4T;
  std::vector<FreqLimit> freqLimit2T;
  uint64_t currentInput = kImpedanceInput;
  uint64_t voltageInput = kImpedanceInput;
  std::vector<CalibTrace> traces;

  /// Every field of `other` but the traces.
  void copyHeader(const ImpedanceCompensationData& other);
};

/// Calculation rules: an empty rule does nothing; one index copies from that trace; three
/// indices (a, b, c) copy from a and then scale the target's list by b / c point by point.
/// QVException "Illegal calculation rule for impedance trace." for other lengths (after the
/// copy) and, before anything changes, for indices outside the trace list.
using CalculationRule = std::vector<int64_t>;
void calculateShort4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule);
void calculateOpen4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule);
void calculateLoad4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule);
void calculateShort2T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule);
void calculateLoad2T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule);

/// Replaces data lists whose length differs from the frequency count by NaN lists; true when the
/// trace has frequencies and both range lists.
bool checkCalibTrace(CalibTrace& trace);

/// Both limit lists become the eight default pairs.
void setDefaultFreqLimits(ImpedanceCompensationData& data);
std::vector<FreqLimit> defaultFreqLimits4T();
std::vector<FreqLimit> defaultFreqLimits2T();

/// Where a smoothed signal falls below a level for good.
struct ComputeBandwidth {
  /// (clean, index): the last index at or above compareValue, -1 when there is none or the
  /// signal never drops. Several crossings are resolved against the unsmoothed minimum when
  /// resolveMultiple is set.
  static std::pair<bool, int64_t> computeIndex(const std::vector<double>& avgVals, const std::vector<double>& origVals,
                                               double compareValue, bool resolveMultiple = true);
};

}  // namespace quvane::impedance
