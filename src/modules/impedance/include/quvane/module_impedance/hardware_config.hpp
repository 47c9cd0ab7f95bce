#pragma once

// Per-family configuration of a compensation: the default sweep, the internal standards'
// constants, the open reference impedances of the internal standard, and the range tables that
// say which input range combinations a compensation covers and how each reference of a
// combination is obtained (measured, copied or computed from other combinations).

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "quvane/foundation/device_family.hpp"
#include "quvane/module_impedance/calibration_data.hpp"

namespace quvane::impedance {

/// One input range combination of a compensation; its index is that of its trace.
struct RangeEntry {
  float voltageRange = 0.0F;       // V
  float currentRange = 0.0F;       // A
  float currentInputRange = 0.0F;  // range of the input that carries the current signal
  int64_t currentGain = 1;
  int64_t voltageGain = 1;
  double amplifierOffset = 0.0;
  CalculationRule shortRule;
  CalculationRule openRule;
  CalculationRule loadRule;
  CalculationRule short2TRule;
  CalculationRule open2TRule;
  CalculationRule load2TRule;
  int64_t loadStep = 2;    // step that measures the four-terminal load: 2, or 3 for the second load
  int64_t load2TStep = 2;  // the same for two-terminal
};

/// Appends an entry with both gains 1 and currentInputRange = currentRange.
void appendRangeEntry(std::vector<RangeEntry>& table, float voltageRange, float currentRange);
/// Appends an entry whose current input range is currentGain * voltageGain * currentRange.
void appendRangeEntry(std::vector<RangeEntry>& table, int64_t currentGain, int64_t voltageGain, float voltageRange,
                      float currentRange);

/// The 201 impedances (Ω) of the internal open reference per board revision. They are constants
/// of the instruments and are supplied with the instrument data; empty tables leave the
/// configured table empty.
struct OpenReferenceTables {
  std::vector<std::complex<double>> revision13;
  std::vector<std::complex<double>> revision14;
};

/// What configureHardware sets.
struct ImpedanceHardwareConfig {
  double startFrequency = 0.0;
  double stopFrequency = 0.0;
  int64_t sampleCount = 0;
  double inputCapacitance = 0.0;
  double strayCapacitance = 0.0;
  double shortResistance = 0.0;
  double openResistance = 0.0;
  int64_t voltageInput = 0;
  int64_t currentInput = 0;
  int64_t outputChannel = 0;
  std::vector<std::complex<double>> openReferenceTable;
  std::vector<RangeEntry> internalRangeTable;
  std::vector<RangeEntry> standardRangeTable;
  std::vector<RangeEntry> highImpedanceRangeTable;
};

/// Configures for a BRIXO or DORNIK device (the latter by its board revision); other families
/// are logged and leave `config` as it was.
void configureHardware(ImpedanceHardwareConfig& config, DeviceFamily family, const std::string& boardRevision,
                       const OpenReferenceTables& openReferences);

}  // namespace quvane::impedance
