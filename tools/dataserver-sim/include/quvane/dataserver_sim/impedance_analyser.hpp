#pragma once

// What the impedance analyser of a simulated lock-in amplifier measures: the device under test
// (the fixed impedance every stream showed before), or a reference standard that a compensation
// asks the user to connect. Set through /qv/sim/impedance/standard (0 device under test, 1 short,
// 2 open, 3 load) and /qv/sim/impedance/<standard>/<r, l or c>. In two-terminal mode
// (imps/0/mode 1) the leads add their resistance in series.

#include <complex>

namespace quvane::sim {

inline constexpr double kTwoTerminalLeadResistance = 100.0;

struct ImpedanceStandards {
  enum Connected : int { deviceUnderTest = 0, shortStandard = 1, openStandard = 2, loadStandard = 3 };
  int connected = deviceUnderTest;
  std::complex<double> deviceUnderTestImpedance{1000.0, -500.0};
  double shortResistance = 0.05;  // in series with the inductance
  double shortInductance = 1e-9;
  double openResistance = 1e12;  // in parallel with the capacitance
  double openCapacitance = 1e-13;
  double loadResistance = 1000.0;  // in parallel with the capacitance
  double loadCapacitance = 0.0;
  bool twoTerminal = false;

  std::complex<double> impedance(double frequency) const;
};

}  // namespace quvane::sim
