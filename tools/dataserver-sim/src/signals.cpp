#include "quvane/dataserver_sim/signals.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace quvane::sim {
namespace {

double wrapPhase(double phase) {
  phase = std::fmod(phase, 2 * std::numbers::pi);
  if (phase > std::numbers::pi) phase -= 2 * std::numbers::pi;
  if (phase <= -std::numbers::pi) phase += 2 * std::numbers::pi;
  return phase;
}

// Radians of 2 pi f T taken modulo 2 pi before the multiplication, so that large device times
// keep their precision.
double cycleAngle(double frequency, uint64_t ticks, double clockbase) {
  const double cycles = frequency * (static_cast<double>(ticks) / clockbase);
  return 2 * std::numbers::pi * (cycles - std::floor(cycles));
}

uint32_t dioWord(const LockinSettings& settings, uint64_t ticks) {
  return settings.dioOutput ^ (settings.signal.high(ticks) ? settings.signal.dioBits : 0u);
}

}  // namespace

bool TestSignal::high(uint64_t ticks) const {
  if (width == 0 || ticks < start) return false;
  const uint64_t since = ticks - start;
  return (period == 0 ? since : since % period) < width;
}

uint64_t TestSignal::risingEdges(uint64_t ticks) const {
  if (width == 0 || ticks < start) return 0;
  return period == 0 ? 1 : (ticks - start) / period + 1;
}

double TestSignal::value(uint64_t ticks, double clockbase) const {
  double out = high(ticks) ? height : 0.0;
  if (toneAmplitude != 0) out += toneAmplitude * std::sin(cycleAngle(toneFreq, ticks, clockbase));
  return out;
}

double phaseAt(double frequency, uint64_t ticks, double clockbase) {
  return wrapPhase(cycleAngle(frequency, ticks, clockbase));
}

QVDemodSample demodSample(const LockinSettings& settings, int demod, uint64_t ticks) {
  const LockinSettings::Demod& d = settings.demods.at(static_cast<std::size_t>(demod));
  if (settings.resonator.enabled()) {
    const auto osc = static_cast<std::size_t>(d.oscselect);
    const FrequencyHistory& history = settings.oscHistory.at(osc);
    const double oscFrequency = frequencyAt(history, settings.oscFreqs.at(osc), ticks);
    const double drive = d.amplitude + settings.signal.value(ticks, settings.clockbase);
    const std::complex<double> z =
        drive * std::polar(1.0, d.phaseshift * std::numbers::pi / 180) *
        filteredResponse(settings.resonator, history, settings.oscFreqs.at(osc), d.harmonic, d.order, d.timeConstant,
                         settings.clockbase, ticks);
    const QVAuxInSample aux = auxInSample(settings, ticks);
    return QVDemodSample{ticks,           z.real(),
                         z.imag(),        oscFrequency * d.harmonic,
                         std::arg(z),     dioWord(settings, ticks),
                         settings.signal.trigger(ticks), aux.ch0,
                         aux.ch1};
  }
  const double frequency = settings.oscFreqs.at(static_cast<std::size_t>(d.oscselect)) * d.harmonic;
  const double phase =
      wrapPhase(cycleAngle(frequency, ticks, settings.clockbase) + d.phaseshift * std::numbers::pi / 180);
  const double amplitude = d.amplitude + settings.signal.value(ticks, settings.clockbase);
  const QVAuxInSample aux = auxInSample(settings, ticks);
  return QVDemodSample{ticks,
                       amplitude * std::cos(phase),
                       amplitude * std::sin(phase),
                       frequency,
                       phase,
                       dioWord(settings, ticks),
                       settings.signal.trigger(ticks),
                       aux.ch0,
                       aux.ch1};
}

QVAuxInSample auxInSample(const LockinSettings& settings, uint64_t ticks) {
  return QVAuxInSample{ticks, settings.auxOffsets[0] + settings.signal.value(ticks, settings.clockbase),
                       settings.auxOffsets[1]};
}

QVDioSample dioSample(const LockinSettings& settings, uint64_t ticks) {
  return QVDioSample{ticks, dioWord(settings, ticks), 0};
}

QVImpedanceSample impedanceSample(const LockinSettings& settings, uint64_t ticks) {
  const double frequency = settings.oscFreqs[0];
  const std::complex<double> z = settings.impedance.impedance(frequency);
  const double real = z.real() + settings.signal.value(ticks, settings.clockbase);
  return QVImpedanceSample{ticks,
                           real,
                           z.imag(),
                           frequency,
                           phaseAt(frequency, ticks, settings.clockbase),
                           0,
                           settings.signal.trigger(ticks),
                           real,
                           z.imag(),
                           settings.demods[0].amplitude,
                           settings.sigoutOffset};
}

QVCounterSample counterSample(const LockinSettings& settings, uint64_t ticks) {
  return QVCounterSample{ticks, static_cast<int32_t>(static_cast<uint32_t>(settings.signal.risingEdges(ticks))),
                         settings.signal.trigger(ticks)};
}

QVTriggerSample triggerSample(const LockinSettings& settings, uint64_t ticks) {
  QVTriggerSample sample;
  std::memset(&sample, 0, sizeof sample);  // the padding goes on the wire too
  sample.timestamp = ticks;
  sample.sampleTick = ticks;
  sample.trigger = settings.signal.trigger(ticks);
  sample.dio = dioWord(settings, ticks);
  sample.sequenceIndex = static_cast<uint32_t>(settings.signal.risingEdges(ticks));
  return sample;
}

int16_t scopeSample(const LockinSettings& settings, uint64_t ticks) {
  return static_cast<int16_t>(
      std::lround(16383 * std::sin(cycleAngle(settings.oscFreqs[0], ticks, settings.clockbase))));
}

}  // namespace quvane::sim
