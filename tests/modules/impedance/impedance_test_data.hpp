#pragma once

// Compensation data made for the tests: traces with distinct values in every field, so that a
// field written at a wrong place or read into a wrong field shows.

#include <complex>
#include <string>

#include "quvane/module_impedance/calibration_data.hpp"

namespace quvane::impedance::test {

inline CalibTrace sampleTrace(size_t points, double seed) {
  CalibTrace trace("trace", points);
  trace.flags = 0x4011;
  trace.voltageChannel = 3;
  trace.currentChannel = 5;
  trace.outputChannel = 7;
  trace.voltageRanges = {3.0F, 0.3F};
  trace.currentRanges = {0.001F};
  trace.extVoltageGain = 2.5F;
  trace.extCurrentGain = 10.0F;
  trace.shortRL = {0.25 + seed, 1.5e-9};
  trace.openRC = {1e18, 6.57e-15};
  trace.loadRC = {1000.0 + seed, 2e-12};
  trace.short2TRL = {0.5, 2.5e-9};
  trace.open2TRC = {5e10, 3e-15};
  trace.load2TRC = {100.0, 4e-12};
  trace.voltageOffset = -0.125;
  trace.currentOffset = 0.0625;
  for (size_t k = 0; k < points; ++k) {
    const double i = static_cast<double>(k) + seed;
    trace.frequency[k] = 1000.0 * static_cast<double>(k + 1);
    trace.shortData[k] = {0.5 + i, -0.25 * i};
    trace.openData[k] = {1e6 + i, -1e7 * i};
    trace.loadData[k] = {1000.0 + i, 0.5 * i};
    trace.commonMode[k] = {1e-3 * i, 2e-3};
    trace.short2Pt[k] = {0.75 + i, 0.125};
    trace.load2Pt[k] = {100.0 + i, -0.5};
  }
  return trace;
}

inline ImpedanceCompensationData sampleData(size_t traces, size_t points) {
  ImpedanceCompensationData data;
  data.version = 3;
  data.device = "dev1234";
  data.time = "2024-05-06 07:08:09";
  data.comment = "fixture A";
  data.preamp = "none";
  data.lastInternalCalib = "2024-01-01";
  data.mode = ImpedanceCalibrationMode::ShortOpenLoad;
  data.start = 100.0;
  data.stop = 5e6;
  data.points = static_cast<int64_t>(points);
  data.compDelay = {1.5e-9, 2.5e-9};
  setDefaultFreqLimits(data);
  data.currentInput = kAuxInput1;
  data.voltageInput = kAuxInput2;
  for (size_t t = 0; t < traces; ++t) {
    data.traces.push_back(sampleTrace(points, static_cast<double>(t) * 0.5));
  }
  return data;
}

}  // namespace quvane::impedance::test
