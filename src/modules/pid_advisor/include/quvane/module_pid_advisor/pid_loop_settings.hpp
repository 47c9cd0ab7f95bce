#pragma once

// The PID advisor's loop settings: what the user described (most fields are bound to a module
// parameter of the same name) and what the advisor read from the instrument. The loop model, the
// fit and the tuner each take a copy, so that a calculation never sees a half-applied change.

#include <string>

namespace quvane {

struct PidLoopSettings {
  long long tfInput = 1;
  long long tfOutput = 1;
  long long tfClosedLoop = 1;
  std::string pidType = "pid";
  double p = 1.0;
  double i = 100000.0;
  double d = 0.0;
  double dLimitTimeConstant = 0.0;
  double rate = 14060000.0;
  long long inputSignalIndex = 0;
  long long outputSignalIndex = 0;
  bool sameChannel = false;
  long long mode = 3;
  double targetBandwidth = 10000.0;
  double effectiveTargetBandwidth = 10000.0;
  long long autoBandwidth = 1;
  long long autoLimit = 1;
  bool settingsChanged = true;
  bool pllAutoTimeConstant = false;
  long long dutSource = 0;
  double dutDelay = 0.0;
  double dutGain = 1.0;
  double dutBandwidth = 1000.0;
  double dutCenterFrequency = 100000.0;
  double dutDamping = 0.707;
  double dutQ = 10.0;
  long long demodHarmonic = 1;
  double demodTimeConstant = 0.0001;
  long long demodOrder = 4;
  double minTimeConstant = 1e-8;
  double displayTimeStart = 0.0;
  double displayTimeStop = 60.0;
  double displayFreqStart = 0.01;
  double displayFreqStop = 10000.0;
  bool advancedMode = false;
  long long tunerMode = 3;
  double tunerAverageTime = 0.05;
};

}  // namespace quvane
