#include "quvane/module_impedance/trace_validation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/module_support/value_formatting.hpp"

namespace quvane::impedance {

namespace {

constexpr int64_t kInternalMode = static_cast<int64_t>(ImpedanceCalibrationMode::Internal);
constexpr int64_t kThreeLoadsMode = static_cast<int64_t>(ImpedanceCalibrationMode::ThreeLoads);
constexpr int64_t kUnderflowFlags = 0x40 | 0x1000000;

// A value with its SI prefix in a printf pattern of one number and one text ("%0.2f %s&#8486;").
std::string scaled(const char* pattern, double value, const char* unit) {
  const SiPrefix prefix = determineSiPrefix(value, unit);
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, pattern, value * prefix.factor, prefix.prefix.c_str());
  return buffer;
}

struct Means {
  double resistance = 0.0;
  int64_t resistanceCount = 0;
  double reactance = 0.0;
  int64_t reactanceCount = 0;
  bool underflow = false;
};

}  // namespace

TraceJudgement judgeTrace(const TraceValidationContext& context, const std::vector<double>& f,
                          const std::vector<double>& re, const std::vector<double>& im, const ReferencePair& reference,
                          const std::vector<int64_t>& flags, bool twoTerminal, bool strict) {
  TraceJudgement judgement;
  const auto [R, C] = reference;
  if (C >= 1e-11) {
    return judgement;
  }
  const bool internal = context.effectiveMode == kInternalMode;
  const double offset = twoTerminal && internal ? 100.0 : 0.0;
  const size_t n = std::min({f.size(), re.size(), im.size()});
  const bool parallel = R > 100.0;
  Means sums;
  if (parallel) {
    const double m = std::max(1.0 / (2.0 * std::numbers::pi * R * 1e-11), 2000.0);
    for (size_t k = 0; k < n && f[k] < 10.0 * m; ++k) {
      const double magnitude2 = re[k] * re[k] + im[k] * im[k];
      if (f[k] < m) {
        if (f[k] < 100000.0) {
          if (std::abs(re[k]) >= 1e-12) {
            sums.resistance += magnitude2 / std::abs(re[k]);
            ++sums.resistanceCount;
          }
          if (k < flags.size() && (flags[k] & kUnderflowFlags) != 0) {
            sums.underflow = true;
          }
        }
      } else if (im[k] < 0.0) {
        sums.reactance += im[k] / (magnitude2 * (-2.0 * std::numbers::pi * f[k]));
        ++sums.reactanceCount;
      }
    }
  } else {
    for (size_t k = 0; k < n && f[k] < 20000.0; ++k) {
      if (f[k] < 2000.0) {
        sums.resistance += re[k];
        ++sums.resistanceCount;
      } else if (im[k] > 0.0) {
        sums.reactance += im[k] / (2.0 * std::numbers::pi * f[k]);
        ++sums.reactanceCount;
      }
    }
  }
  const double meanR =
      sums.resistanceCount > 0 ? sums.resistance / static_cast<double>(sums.resistanceCount) : std::nan("");
  const double meanX = sums.reactanceCount > 0 ? sums.reactance / static_cast<double>(sums.reactanceCount) : std::nan("");

  std::string text = internal ? std::string(twoTerminal ? "2T" : "4T") + " measurement " : "Measurement ";
  const char* rName = parallel ? "Rp" : "Rs";
  text += sums.resistanceCount > 0 ? scaled(parallel ? "Rp = %0.2f %s&#8486;, " : "Rs = %0.2f %s&#8486;, ", meanR, "&#8486;")
                                   : std::string(rName) + " = NaN ";
  text += scaled("(target %0.0f %s&#8486;), ", R, "&#8486;");
  if (sums.reactanceCount > 0) {
    text += parallel ? scaled("Cp = %0.3f %sF", meanX, "F") : scaled("Ls = %0.3f %sH", meanX, "H");
  } else {
    text += parallel ? "Cp = NaN" : "Ls = NaN";
  }
  if (internal) {
    text += scaled(", (%0.2f%sA", context.appliedCurrentRange, "A");
    text += scaled(" / %0.2f%sV).", context.appliedVoltageRange, "V");
  }
  judgement.message = text;

  if (sums.resistanceCount == 0 || !strict) {
    return judgement;
  }
  if (sums.underflow) {
    judgement.failure =
        "Detected a voltage underflow indicating an open terminal on the DUT.Often observed if a 4T carrier is used "
        "for open calibration by mistake.";
  } else if (context.effectiveMode == kThreeLoadsMode || context.step == 2 || context.step == 3) {
    const double expected = offset + R;
    if (meanR > 1.05 * expected || 0.95 * expected > meanR) {
      judgement.failure = std::string("Measurement value out of tolerance. ") +
                          (R < 1000.0 ? "Try to use a calibration resistor > 1k&#8486;." : "");
    }
  } else if (R > 1e6) {
    if (meanR < 950000.0) {
      judgement.failure = "Too small measurement value during calibration.";
    }
  } else if (meanR > (offset + 10.0) * 1.05) {
    judgement.failure = "Too big measurement value during calibration.";
  }
  return judgement;
}

void validateTrace(const TraceValidationContext& context, CompensationHost& host, const std::vector<double>& frequencies,
                   const std::vector<double>& realParts, const std::vector<double>& imaginaryParts,
                   const ReferencePair& reference, const std::vector<int64_t>& flags, bool twoTerminal, bool strict) {
  const TraceJudgement judgement =
      judgeTrace(context, frequencies, realParts, imaginaryParts, reference, flags, twoTerminal, strict);
  if (judgement.message) {
    host.addMessage(0, *judgement.message);
    QV_LOG(status) << unescapeUnitText(*judgement.message);
  }
  if (judgement.failure) {
    QV_THROW(QVException(*judgement.failure));
  }
}

namespace {

const char* const kModeNode = "/$device$/imps/0/mode";
const char* const kAutoRangeNode = "/$device$/imps/0/auto/inputrange";
const char* const kInternalCalibNode = "/$device$/imps/0/calib/internal/enable";
const char* const kUserCompNode = "/$device$/imps/0/calib/user/enable";
const char* const kCableLengthNode = "/$device$/system/impedance/calib/cablelength";
const char* const kVoltageInvertNode = "/$device$/imps/0/voltage/invert";
const char* const kCurrentInvertNode = "/$device$/imps/0/current/invert";
const char* const kVoltageInputNode = "/$device$/imps/0/voltage/inputselect";
const char* const kCurrentInputNode = "/$device$/imps/0/current/inputselect";

}  // namespace

void takeSettingsSnapshot(SettingsSnapshot& snapshot, const std::string& device, ImpedanceNodeAccess& session,
                          CompensationHost& host) {
  const Placeholders placeholders("device", device);
  auto read = [&](const char* node) { return session.getInt(placeholders.expand(node)); };
  snapshot.impedanceMode = read(kModeNode);
  snapshot.autoInputRange = read(kAutoRangeNode);
  snapshot.cableLength = read(kCableLengthNode);
  snapshot.internalCalibration = read(kInternalCalibNode);
  snapshot.userCompensation = read(kUserCompNode);
  snapshot.voltageInvert = read(kVoltageInvertNode) != 0;
  snapshot.currentInvert = read(kCurrentInvertNode) != 0;
  snapshot.currentInputSelect = static_cast<int32_t>(read(kCurrentInputNode));
  snapshot.voltageInputSelect = static_cast<int32_t>(read(kVoltageInputNode));
  host.updateAuxInputFlags();
}

bool checkSettingsChanged(const SettingsSnapshot& snapshot, const std::string& device, ImpedanceNodeAccess& session,
                          CompensationHost& host, bool restore) {
  const Placeholders placeholders("device", device);
  struct Watched {
    const char* node;
    int64_t recorded;
    int kind;  // 0 integer, 1 flag, 2 32-bit selection
    const char* text;
  };
  const Watched watched[] = {
      {kModeNode, snapshot.impedanceMode, 0, "\nPlease do not change 2T/4T mode during compensation."},
      {kAutoRangeNode, snapshot.autoInputRange, 0, "\nPlease do not enable or disable autoranging during compensation."},
      {kCableLengthNode, snapshot.cableLength, 0, "\nPlease do not change the cable length during compensation."},
      {kInternalCalibNode, snapshot.internalCalibration, 0,
       "\nPlease do not enable or disable internal calibration during compensation."},
      {kUserCompNode, snapshot.userCompensation, 0,
       "\nPlease do not enable or disable user compensation during compensation."},
      {kVoltageInvertNode, snapshot.voltageInvert ? 1 : 0, 1,
       "\nPlease do not enable or disable voltage invert during compensation."},
      {kCurrentInvertNode, snapshot.currentInvert ? 1 : 0, 1,
       "\nPlease do not enable or disable current invert during compensation."},
      {kVoltageInputNode, snapshot.voltageInputSelect, 2, "\nPlease do not change the voltage input during compensation."},
      {kCurrentInputNode, snapshot.currentInputSelect, 2, "\nPlease do not change the current input during compensation."},
  };
  std::string texts;
  bool invalidated = false;
  bool restored = false;
  for (const Watched& w : watched) {
    const std::string path = placeholders.expand(w.node);
    const int64_t raw = session.getInt(path);
    int64_t current = raw;
    if (w.kind == 1) {
      current = raw != 0 ? 1 : 0;
    } else if (w.kind == 2) {
      current = static_cast<int32_t>(raw);
    }
    // Any difference counts; a relative tolerance would flag every value of a negative setting.
    if (current == w.recorded) {
      continue;
    }
    texts += w.text;
    if (restore) {
      session.setInt(path, w.recorded);
      restored = true;
    } else {
      invalidated = true;
    }
  }
  if (invalidated) {
    host.clearMessages();
    const std::string text = "Calibration data were invalidated as some settings changed during compensation." + texts;
    host.clearStatusBits();
    host.addMessage(0, text);
    QV_LOG(status) << text;
    return true;
  }
  if (restored) {
    const std::string text = "Reseted following parameters as they were changed between compensation steps:" + texts;
    host.addMessage(0, text);
    QV_LOG(status) << text;
  }
  return false;
}

}  // namespace quvane::impedance
