#pragma once

// Checks that guard a compensation: a measured trace judged against the value of its reference
// standard (series or parallel model over the low-frequency part), and a watch over the
// instrument's impedance settings that must not change while a compensation runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quvane/module_impedance/calibration_data.hpp"
#include "quvane/module_impedance/node_access.hpp"

namespace quvane::impedance {

/// The module state the trace check reads.
struct TraceValidationContext {
  int64_t effectiveMode = 0;  // ImpedanceCalibrationMode value
  int64_t step = 0;           // ImpedanceCalibrationStep value
  double appliedCurrentRange = 0.0;
  double appliedVoltageRange = 0.0;
};

/// The outcome of a trace check: the measurement text (none for a reactive reference) and the
/// rejection text when a strict check failed.
struct TraceJudgement {
  std::optional<std::string> message;
  std::optional<std::string> failure;
};

/// The pure part of validateTrace. Lists of different lengths are read up to the shortest of
/// frequencies, real and imaginary parts; a missing flag counts as no flag.
TraceJudgement judgeTrace(const TraceValidationContext& context, const std::vector<double>& frequencies,
                          const std::vector<double>& realParts, const std::vector<double>& imaginaryParts,
                          const ReferencePair& reference, const std::vector<int64_t>& flags, bool twoTerminal,
                          bool strict);

/// Adds the measurement text to the host's messages and logs it; throws QVException with the
/// rejection text when a strict check fails.
void validateTrace(const TraceValidationContext& context, CompensationHost& host, const std::vector<double>& frequencies,
                   const std::vector<double>& realParts, const std::vector<double>& imaginaryParts,
                   const ReferencePair& reference, const std::vector<int64_t>& flags, bool twoTerminal, bool strict);

/// The nine settings recorded when a compensation starts.
struct SettingsSnapshot {
  int64_t impedanceMode = 0;
  int64_t autoInputRange = 0;
  int64_t internalCalibration = 0;
  int64_t userCompensation = 0;
  int64_t cableLength = 0;
  bool voltageInvert = false;
  bool currentInvert = false;
  int32_t voltageInputSelect = 0;
  int32_t currentInputSelect = 0;
};

/// Reads the settings of `device`, then lets the host refresh its auxiliary input flags.
void takeSettingsSnapshot(SettingsSnapshot& snapshot, const std::string& device, ImpedanceNodeAccess& session,
                          CompensationHost& host);

/// Compares the settings with the snapshot. With restore, changed settings are written back and
/// reported; without, a change invalidates the compensation (messages emptied, status bits
/// cleared) and the result is true.
bool checkSettingsChanged(const SettingsSnapshot& snapshot, const std::string& device, ImpedanceNodeAccess& session,
                          CompensationHost& host, bool restore);

}  // namespace quvane::impedance
