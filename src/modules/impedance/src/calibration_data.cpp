#include "quvane/module_impedance/calibration_data.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::impedance {

namespace {

const Complex kNaNValue{kNaN, kNaN};

// What one calculation rule works on: the reference pair, the lists copied from the source
// trace, the list combined by a three-trace rule, and its two flags.
struct RuleTarget {
  ReferencePair CalibTrace::*pair;
  bool copiesFrequency;
  std::vector<Complex> CalibTrace::*combined;
  std::vector<Complex> CalibTrace::*alsoCopied;  // nullptr when only the combined list is copied
  uint32_t computedFlag;
  uint32_t copiedFlag;
};

void checkRuleIndex(int64_t index, size_t traceCount) {
  if (index < 0 || static_cast<uint64_t>(index) >= traceCount) {
    QV_THROW(QVException("Illegal calculation rule for impedance trace. Index " + std::to_string(index) +
                         " is outside the " + std::to_string(traceCount) + " traces."));
  }
}

void applyRule(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule, const RuleTarget& what) {
  if (rule.empty()) {
    return;
  }
  // Unchecked indices would read or write outside the trace list.
  checkRuleIndex(static_cast<int64_t>(target), data.traces.size());
  for (int64_t index : rule) {
    checkRuleIndex(index, data.traces.size());
  }
  const size_t source = static_cast<size_t>(rule[0]);
  CalibTrace& t = data.traces[target];
  t.*what.pair = data.traces[source].*what.pair;
  if (target != source) {
    const CalibTrace& s = data.traces[source];
    if (what.copiesFrequency) {
      t.frequency = s.frequency;
    }
    t.*what.combined = s.*what.combined;
    if (what.alsoCopied != nullptr) {
      t.*what.alsoCopied = s.*what.alsoCopied;
    }
  }
  if (rule.size() == 3) {
    t.flags |= what.computedFlag;
    std::vector<Complex>& values = t.*what.combined;
    const std::vector<Complex>& u = data.traces[static_cast<size_t>(rule[1])].*what.combined;
    const std::vector<Complex>& w = data.traces[static_cast<size_t>(rule[2])].*what.combined;
    for (size_t i = 0; i < values.size(); ++i) {
      // A source with fewer points has not measured the rest.
      const Complex ui = i < u.size() ? u[i] : kNaNValue;
      const Complex wi = i < w.size() ? w[i] : kNaNValue;
      values[i] = values[i] * (ui / wi);
    }
  } else if (rule.size() == 1) {
    t.flags |= what.copiedFlag;
  } else {
    QV_THROW(QVException("Illegal calculation rule for impedance trace."));
  }
}

}  // namespace

std::string impedanceCalibrationModeToString(ImpedanceCalibrationMode mode) {
  switch (mode) {
    case ImpedanceCalibrationMode::None: return "NONE";
    case ImpedanceCalibrationMode::Short: return "S";
    case ImpedanceCalibrationMode::Open: return "O";
    case ImpedanceCalibrationMode::ShortOpen: return "SO";
    case ImpedanceCalibrationMode::Load: return "L";
    case ImpedanceCalibrationMode::ShortLoad: return "SL";
    case ImpedanceCalibrationMode::OpenLoad: return "OL";
    case ImpedanceCalibrationMode::ShortOpenLoad: return "SOL";
    case ImpedanceCalibrationMode::ThreeLoads: return "LLL";
    case ImpedanceCalibrationMode::Internal: return "INTERNAL";
  }
  QV_THROW(QVException("Unknown compensation mode."));
}

namespace {
std::string inputNumberToString(uint64_t number, const char* impedanceInputName) {
  switch (number) {
    case kImpedanceInput: return impedanceInputName;
    case kAuxInput1: return "AUXIN1";
    case kAuxInput2: return "AUXIN2";
    default: QV_THROW(QVException("Invalid number for impedance input."));
  }
}
}  // namespace

std::string impedanceCurrentInputNumberToString(uint64_t number) {
  return inputNumberToString(number, "CURRENTINPUT1");
}

std::string impedanceVoltageInputNumberToString(uint64_t number) {
  return inputNumberToString(number, "VOLTAGEINPUT1");
}

std::string impedanceStep2String(ImpedanceCalibrationMode mode, ImpedanceCalibrationStep step) {
  const bool threeLoads = mode == ImpedanceCalibrationMode::ThreeLoads;
  switch (step) {
    case ImpedanceCalibrationStep::Short: return threeLoads ? "LOAD0" : "SHORT";
    case ImpedanceCalibrationStep::Open: return threeLoads ? "LOAD1" : "OPEN";
    case ImpedanceCalibrationStep::Load: return threeLoads ? "LOAD2" : "LOAD";
    case ImpedanceCalibrationStep::Load1: return "LOAD1";
    case ImpedanceCalibrationStep::Load2: return "LOAD2";
    case ImpedanceCalibrationStep::CommonMode: return "COMMONMODE";
    case ImpedanceCalibrationStep::Short2Pt: return "SHORT2PT";
    case ImpedanceCalibrationStep::Load2Pt: return "LOAD2PT";
  }
  QV_THROW(QVException("Unhandled zIndex when making POINTS XY identifier."));
}

CalibTrace::CalibTrace(std::string traceName, size_t points)
    : name(std::move(traceName)),
      frequency(points, kNaN),
      shortData(points, kNaNValue),
      openData(points, kNaNValue),
      loadData(points, kNaNValue),
      commonMode(points, kNaNValue),
      short2Pt(points, kNaNValue),
      load2Pt(points, kNaNValue) {}

void CalibTrace::computeInterpolators() {
  interpolators[0].computeCoefficients(frequency, shortData);
  interpolators[1].computeCoefficients(frequency, openData);
  interpolators[2].computeCoefficients(frequency, loadData);
  interpolators[3].computeCoefficients(frequency, short2Pt);
  interpolators[4].computeCoefficients(frequency, load2Pt);
}

void ImpedanceCompensationData::copyHeader(const ImpedanceCompensationData& other) {
  version = other.version;
  device = other.device;
  time = other.time;
  comment = other.comment;
  preamp = other.preamp;
  lastInternalCalib = other.lastInternalCalib;
  mode = other.mode;
  start = other.start;
  stop = other.stop;
  points = other.points;
  compDelay = other.compDelay;
  freqLimit4T = other.freqLimit4T;
  freqLimit2T = other.freqLimit2T;
  currentInput = other.currentInput;
  voltageInput = other.voltageInput;
}

void calculateShort4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule) {
  applyRule(data, target, rule,
            {&CalibTrace::shortRL, true, &CalibTrace::shortData, &CalibTrace::commonMode,
             trace_flags::kShortComputed, trace_flags::kShortCopied});
}

void calculateOpen4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule) {
  applyRule(data, target, rule,
            {&CalibTrace::openRC, true, &CalibTrace::openData, nullptr, trace_flags::kOpenComputed,
             trace_flags::kOpenCopied});
}

void calculateLoad4T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule) {
  applyRule(data, target, rule,
            {&CalibTrace::loadRC, true, &CalibTrace::loadData, nullptr, trace_flags::kLoadComputed,
             trace_flags::kLoadCopied});
}

void calculateShort2T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule) {
  applyRule(data, target, rule,
            {&CalibTrace::short2TRL, false, &CalibTrace::short2Pt, nullptr, trace_flags::kShort2TComputed,
             trace_flags::kTwoTerminalCopied});
}

void calculateLoad2T(ImpedanceCompensationData& data, size_t target, const CalculationRule& rule) {
  applyRule(data, target, rule,
            {&CalibTrace::load2TRC, false, &CalibTrace::load2Pt, nullptr, trace_flags::kLoad2TComputed,
             trace_flags::kTwoTerminalCopied});
}

bool checkCalibTrace(CalibTrace& trace) {
  if (trace.frequency.empty()) {
    return false;
  }
  const size_t n = trace.frequency.size();
  for (std::vector<Complex>* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.short2Pt,
                                     &trace.load2Pt, &trace.commonMode}) {
    if (list->size() != n) {
      list->assign(n, kNaNValue);
    }
  }
  if (trace.voltageRanges.empty() || trace.currentRanges.empty()) {
    QV_LOG(status) << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

std::vector<FreqLimit> defaultFreqLimits4T() {
  std::vector<FreqLimit> limits(8);
  limits[0] = {0.01, 10000000.0};
  limits[1] = {0.001, 1000000.0};
  limits[2] = {0.00001, 1000.0};
  return limits;
}

std::vector<FreqLimit> defaultFreqLimits2T() {
  std::vector<FreqLimit> limits(8);
  limits[0] = {0.01, 10000000.0};
  limits[1] = {0.001, 1000000.0};
  limits[2] = {0.0001, 50000.0};
  limits[3] = {0.00001, 1000.0};
  return limits;
}

void setDefaultFreqLimits(ImpedanceCompensationData& data) {
  data.freqLimit4T = defaultFreqLimits4T();
  data.freqLimit2T = defaultFreqLimits2T();
  QV_LOG(debug) << "Wrote default frequency limits for setting min current range to calib data.";
}

std::pair<bool, int64_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                        const std::vector<double>& origVals, double compareValue,
                                                        bool resolveMultiple) {
  if (avgVals.size() != origVals.size()) {
    QV_LOG(warning) << "ComputeBandwidth::computeIndex needs avgVals and origVals of same size.";
    return {false, -1};
  }
  const auto n = static_cast<int64_t>(avgVals.size());
  int64_t first = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (avgVals[static_cast<size_t>(i)] < compareValue) {
      first = i;
      break;
    }
  }
  if (first < 0) {
    return {true, -1};
  }
  auto lastAtOrAbove = [&](double level) {
    for (int64_t i = n - 1; i >= 0; --i) {
      if (avgVals[static_cast<size_t>(i)] >= level) {
        return i;
      }
    }
    return int64_t{-1};
  };
  const int64_t j = lastAtOrAbove(compareValue);
  if (j < 0) {
    return {false, -1};
  }
  if (j + 1 == first) {
    return {true, j};
  }
  if (!resolveMultiple) {
    return {false, j};
  }
  QV_LOG(debug) << "During bandwidth computation: found multiple points at which signal drops below compare Value.";
  double m = origVals[0];
  for (int64_t i = 1; i < j; ++i) {
    m = std::min(m, origVals[static_cast<size_t>(i)]);
  }
  return {false, lastAtOrAbove(m)};
}

}  // namespace quvane::impedance
