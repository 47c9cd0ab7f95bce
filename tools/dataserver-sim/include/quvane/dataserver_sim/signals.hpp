#pragma once

// The waveforms the simulated lock-in amplifiers stream, as functions of device time, so that a
// test computes the exact record the server sends at any timestamp. The server computes its
// records with these same functions.

#include <array>
#include <cstdint>

#include "quvane/dataserver_sim/device_under_test.hpp"
#include "quvane/dataserver_sim/impedance_analyser.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {

/// A shape added to the streams of every lock-in amplifier. All zero (the default) leaves the
/// streams as they were. The server's nodes /qv/sim/signal/<field> (lower-case field names) set
/// it: start, period, width, triggerbits and diobits are integers, the others doubles.
struct TestSignal {
  /// Pulses are high from start + k period for width ticks (k = 0, 1, ...); period 0 gives one
  /// pulse, width 0 none. A step is one pulse of a width beyond every test's time.
  uint64_t start = 0;
  uint64_t period = 0;
  uint64_t width = 0;
  /// Added to the analog values while a pulse is high.
  double height = 0;
  /// A tone toneAmplitude sin(2 pi toneFreq T), T in seconds of device time, added always.
  double toneAmplitude = 0;
  double toneFreq = 0;
  /// Set in the samples' trigger words while a pulse is high.
  uint32_t triggerBits = 0;
  /// Toggled in the DIO words while a pulse is high.
  uint32_t dioBits = 0;

  bool high(uint64_t ticks) const;
  /// Rising edges at or before `ticks`.
  uint64_t risingEdges(uint64_t ticks) const;
  /// What the analog values get added at `ticks`.
  double value(uint64_t ticks, double clockbase) const;
  uint32_t trigger(uint64_t ticks) const { return high(ticks) ? triggerBits : 0; }
};

/// The lock-in settings the streams read; the defaults are the server's.
struct LockinSettings {
  struct Demod {
    int oscselect = 0;
    int harmonic = 1;
    double phaseshift = 0;  // degrees
    double amplitude = 0.1; // sigouts/0/amplitudes/<demod>
    double timeConstant = 0.0081;
    int order = 3;
  };
  double clockbase = 60e6;
  std::array<double, 2> oscFreqs{1e5, 2e5};
  std::array<Demod, 4> demods{};
  std::array<double, 2> auxOffsets{0.25, 0.5};  // auxouts/0 and 1 offset
  uint32_t dioOutput = 0;
  double sigoutOffset = 0;
  int scopeTime = 0;  // the scope's sample spacing is 2^scopeTime ticks
  uint32_t scopeLength = 4096;
  TestSignal signal;
  Resonator resonator;
  /// What the impedance analyser measures.
  ImpedanceStandards impedance;
  /// The oscillators' frequency changes, for the resonator's settling.
  std::array<FrequencyHistory, 2> oscHistory{};
};

/// The impedance every simulated lock-in measures, before the test signal.
constexpr double kSimResistance = 1000.0;
constexpr double kSimReactance = -500.0;

/// Phase in (-pi, pi] of a frequency at device time `ticks`.
double phaseAt(double frequency, uint64_t ticks, double clockbase);

/// /devN/demods/<demod>/sample: with f = the selected oscillator times the harmonic, phi = 2 pi
/// frac(f T) + phaseshift wrapped, R = amplitude + signal value: x = R cos phi, y = R sin phi;
/// dio and trigger as the DIO sample and the signal; auxin0 and auxin1 as the auxiliary sample.
/// With a resonator, f is the frequency in effect at T and x + i y = R e^(i phaseshift) times the
/// filtered resonator response (`filteredResponse`), phase its argument.
QVDemodSample demodSample(const LockinSettings& settings, int demod, uint64_t ticks);
/// /devN/auxins/0/sample: ch0 = auxouts/0/offset + signal value, ch1 = auxouts/1/offset.
QVAuxInSample auxInSample(const LockinSettings& settings, uint64_t ticks);
/// /devN/dios/0/input: dios/0/output, with the signal's DIO bits toggled while a pulse is high.
QVDioSample dioSample(const LockinSettings& settings, uint64_t ticks);
/// /devN/imps/0/sample: z = the connected standard's impedance at oscillator 0 (by default
/// kSimResistance + i kSimReactance) + signal value, frequency and phase
/// of oscillator 0, param0 and param1 the real and imaginary parts, drive the amplitude of
/// demodulator 0, bias sigouts/0/offset, trigger from the signal, flags 0.
QVImpedanceSample impedanceSample(const LockinSettings& settings, uint64_t ticks);
/// /devN/cnts/0/sample: the signal's rising edges so far (as a signed 32-bit count), trigger
/// from the signal.
QVCounterSample counterSample(const LockinSettings& settings, uint64_t ticks);
/// /devN/triggers/streams/0/sample: sample tick = timestamp, trigger from the signal, dio as the
/// DIO sample, sequence index the rising edges so far (low 32 bits), nothing missed.
QVTriggerSample triggerSample(const LockinSettings& settings, uint64_t ticks);
/// One sample of a /devN/scopes/0/wave shot: 16383 sin(2 pi oscs/0/freq T) rounded.
int16_t scopeSample(const LockinSettings& settings, uint64_t ticks);
/// The scaling of the scope vectors of the Cap'n Proto side: a raw sample over the full scale of
/// 16 bits.
inline constexpr double kScopeVectorScaling = 1.0 / 32768;

}  // namespace quvane::sim
