#include "quvane/module_triggers/trigger.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/select_signal.hpp"

namespace quvane {

uint64_t countTriggerEvents(const TriggerQueue& queue, uint64_t offset, uint64_t last) noexcept {
  uint64_t count = 0;
  for (const TriggerEvent& event : queue) {
    if (event.timestamp + offset > last) {
      break;
    }
    ++count;
  }
  return count;
}

bool TriggerLowPassFilter::step(uint64_t timestamp, double x) {
  decimationCounter_ = decimationCounter_ + 1 == decimation_ ? 0 : decimationCounter_ + 1;
  const double bandwidth = bandwidth_;
  if (!(bandwidth > 0.0)) {
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = x;
    sampleCount_ = 0;
    return true;
  }
  if (bandwidth != lastBandwidth_) {
    sampleCount_ = 0;
    lastBandwidth_ = bandwidth;
  }
  const uint64_t delta = timestamp - lastTimestamp_;
  lastTimestamp_ = timestamp;
  const auto drift = static_cast<int64_t>(spacing_ - delta);
  if (drift >= static_cast<int64_t>(spacingTolerance_) || -drift >= static_cast<int64_t>(spacingTolerance_)) {
    spacing_ = delta;
    sampleCount_ = 0;
    return false;
  }
  if (sampleCount_ == coefficientCount_) {
    updateCoefficients();
    ++sampleCount_;
    // Both outputs restart from the current value: the older one still holds what the zero
    // coefficients of a new filter gave (0), and that step would ring far past the settle count.
    x2_ = x1_;
    x1_ = x;
    y2_ = x;
    y1_ = x;
    return false;
  }
  const bool settled = sampleCount_ > settleCount_;
  if (!settled) {
    ++sampleCount_;
  }
  const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
  x2_ = x1_;
  x1_ = x;
  y2_ = y1_;
  y1_ = y;
  return settled;
}

void TriggerLowPassFilter::updateCoefficients() {
  const double bandwidth = bandwidth_;
  if (!(bandwidth > 0.0)) {
    decimation_ = 1;
    return;
  }
  double g = bandwidth * 2.0 * static_cast<double>(spacing_) * timebase_;
  if (g >= 0.8) {
    QV_LOG(warning) << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                       "instabilities.Will clamp the value.";
    g = 0.8;
  }
  if (g > 0.0) {
    inverseCutoff_ = static_cast<uint64_t>(1.0 / g);
    const double k = std::tan(std::numbers::pi * g / 2.0);
    const double e = 1.0 / k;
    const double c = e * e + std::numbers::sqrt2 * e + 1.0;
    b0_ = 1.0 / c;
    b1_ = 2.0 / c;
    b2_ = 1.0 / c;
    a0_ = 1.0;
    a1_ = 2.0 * (1.0 - e * e) / c;
    a2_ = (e * e - std::numbers::sqrt2 * e + 1.0) / c;
  }
  settleCount_ = std::max({coefficientCount_, uint64_t{5}, inverseCutoff_});
  // Zero spacing or time base: g is 0 and the decimation stays at its floor.
  const double perCutoff = g > 0.0 ? std::floor(0.25 / g) : 1.0;
  decimation_ = std::max<uint64_t>(1, static_cast<uint64_t>(perCutoff));
}

void qvTrigger::processChunk(const QVEvent&, TriggerQueue&, uint64_t, uint64_t) {}

void qvTrigger::transferFilteredSamples(std::vector<CoreDouble>& out) {
  out.insert(out.end(), filteredSamples_.begin(), filteredSamples_.end());
  filteredSamples_.clear();
}

void qvTrigger::findLevelStep(uint64_t timestamp, double value) {
  if (findLevelCount_ == 0) {
    findLevelMin_ = value;
    findLevelMax_ = value;
    findLevelStart_ = timestamp;
    findLevelTicks_ = secondsToTicks(0.1, timebase_);
  } else {
    findLevelMin_ = std::min(findLevelMin_, value);
    findLevelMax_ = std::max(findLevelMax_, value);
    if (timestamp - findLevelStart_ > findLevelTicks_) {
      const uint64_t edge = settings_.edge;
      hysteresisResult_ = (findLevelMax_ - findLevelMin_) * (edge == 1 || edge == 2 ? 0.1 : 0.2);
      const bool tracking = settings_.type == kTriggerTrackingEdge || settings_.type == kTriggerTrackingPulse;
      levelResult_ = tracking ? 0.0 : (findLevelMin_ + findLevelMax_) / 2.0;
      findLevelReady_ = true;
    }
  }
  ++findLevelCount_;
}

bool qvTrigger::findLevelDone() {
  if (!settings_.findlevel || !findLevelReady_) {
    return false;
  }
  findLevelReady_ = false;
  findLevelCount_ = 0;
  return true;
}

// The numbering is the samples' own; a trigger takes only the plain signals of each type.
double qvTrigger::getDemodSampleValue(const CoreDemodSample& sample) const {
  if (settings_.source > 8) {
    QV_THROW(QVAPIException("Illegal source for demodulator trigger."));
  }
  return selectSignal(sample, settings_.source);
}

double qvTrigger::getAuxInSampleValue(const CoreAuxInSample& sample) const {
  if (settings_.source != 6 && settings_.source != 7) {
    QV_THROW(QVAPIException("Illegal source for auxin trigger."));
  }
  return selectSignal(sample, settings_.source - 6);
}

double qvTrigger::getImpedanceSampleValue(const CoreImpedanceSample& sample) const {
  if (settings_.source > 7) {
    QV_THROW(QVAPIException("Illegal source for impedance trigger."));
  }
  return selectSignal(sample, settings_.source);
}

bool qvTrigger::isBeforeStart(uint64_t timestamp) {
  if (!gateActive_) {
    return false;
  }
  if (gateFirst_) {
    gateFirst_ = false;
    if (settings_.delay < 0.0) {
      gateEnd_ = timestamp + secondsToTicks(-settings_.delay, timebase_);
      return true;
    }
    gateActive_ = false;
    return false;
  }
  if (timestampDelta(gateEnd_, timestamp) <= 0) {
    return true;
  }
  gateActive_ = false;
  return false;
}

bool qvTrigger::holdoffElapsed(uint64_t timestamp) const {
  if (!fired_) {
    return true;
  }
  if (suppressedCount_ < settings_.holdoffCount) {
    return false;
  }
  return timestamp - triggerTimestamp_ > secondsToTicks(settings_.holdoffTime, timebase_);
}

bool qvTrigger::tryAccept(uint64_t triggerTime) {
  if (!holdoffElapsed(triggerTime)) {
    ++suppressedCount_;
    return false;
  }
  fired_ = true;
  suppressedCount_ = 0;
  triggerTimestamp_ = triggerTime;
  return true;
}

}  // namespace quvane

namespace quvane {

uint64_t secondsToTicks(double seconds, double timebase) noexcept {
  const double ticks = std::trunc(seconds / timebase);
  if (!(ticks > 0.0)) {
    return 0;
  }
  // 2^64 is the first double past the range.
  if (ticks >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(ticks);
}

}  // namespace quvane
