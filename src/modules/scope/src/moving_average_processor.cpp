// Mode 1: shots moved by the sub-sample position of their trigger and averaged in time.

#include <cmath>

#include "quvane/module_scope/scope_processor.hpp"

namespace quvane::detail {
namespace {

/// The nearest integer, halves going down.
float nearest(float y) { return std::ceil(y - 0.5f - 0x1p-23f); }

int sign(float x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }

/// Inner slope from two neighbouring secants (harmonic mean, 0 at an extremum).
float innerSlope(float d0, float d1) { return sign(d0) == sign(d1) ? 2.0f / (1.0f / d0 + 1.0f / d1) : 0.0f; }

/// End slope of the interval with secant `near` next to the secant `far`. Past an extremum the
/// slope is limited by three times the near secant: limiting it by the far one would give it the
/// far secant's sign and make the end interval overshoot, which a shape-preserving cubic must not.
float endSlope(float near, float far) {
  const float g = (3.0f * near - far) * 0.5f;
  if (sign(g) != sign(near)) return 0.0f;
  if (sign(g) == sign(far)) return g;
  if (std::fabs(g) > std::fabs(3.0f * near)) return 3.0f * near;
  return g;
}

}  // namespace

void MovingAverageScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

void MovingAverageScopeProcessor::processShot(const ScopeChunkPtr& shot) {
  const CoreScopeWave& w = shot->samples.back();
  const uint64_t n = w.totalsamples;
  if (!checkSegment(shot, n)) return;
  CoreScopeWave& r = resultWave();
  bool shifted = false;
  for (int c = 0; c < 4; ++c) {
    if (w.channelenable[c] == 0) continue;
    ScopeAverager& averager = averagers_[c];
    averager.configure(settings_->averagerWeight);
    averager.size(n * w.totalsegments, settings_->averagerRestart || restartPending_);
    r.channelscaling[c] = 1.0f;
    r.channeloffset[c] = 0.0;
    r.channelmath[c] = averager.enabled() ? 1 : 0;
    float f = 0.0f;
    if (averager.enabled()) {
      const auto d = static_cast<float>(static_cast<int64_t>(w.triggertimestamp - w.startTimestamp));
      const auto ticks = static_cast<float>(w.timeBase > 0 ? std::round(w.dt / w.timeBase) : 0.0);
      // A wave without a usable sample interval cannot be placed between samples.
      if (ticks > 0 && std::isfinite(ticks)) {
        const float x = d / ticks;
        f = x - nearest(x);
        if (!shifted) {
          const auto g = static_cast<int64_t>(nearest(ticks * f));
          r.timestamp += static_cast<uint64_t>(g);
          r.startTimestamp += static_cast<uint64_t>(g);
          shifted = true;
        }
      }
    }
    resampleChannel(w, r, c, f);
  }
  restartPending_ = false;
  publishShot(shot);
}

void MovingAverageScopeProcessor::resampleChannel(const CoreScopeWave& w, CoreScopeWave& r, int c, float f) {
  const int32_t mode = settings_->averagerResamplingMode;
  if ((mode != 0 && mode != 1) || w.sampleFormat() > kScopeFormatFloat) return;
  const uint64_t i0 = static_cast<uint64_t>(w.segmentnumber) * w.totalsamples;
  const uint64_t total = r.totalsamples;
  if (i0 >= total || w.samplecount == 0) return;
  readChannelRaw(w, c, raw_);
  const std::vector<float>& p = raw_;
  const uint64_t k = p.size();
  if (k == 0) return;
  const float scale = channelScale(w, c);
  const auto offset = static_cast<float>(w.channeloffset[c]);
  const uint64_t block = static_cast<uint64_t>(enabledBefore(r, c)) * total;
  if (block + total > r.floatSamples.size()) return;
  float* out = r.floatSamples.data() + block;
  ScopeAverager& averager = averagers_[c];
  const bool direct = f == 0.0f || k < 2;
  // Cubic needs a second secant for its start slopes; two samples are interpolated linearly.
  const bool cubic = mode == 1 && k >= 3;
  uint64_t iv = 0;
  float t = f;
  bool up = f > 0;
  float d = 0, dn = 0, m0 = 0, m1 = 0;
  if (!direct && cubic) {
    d = p[1] - p[0];
    dn = p[2] - p[1];
    m0 = endSlope(d, dn);
    m1 = innerSlope(d, dn);
  }
  for (uint64_t j = 0; j < w.samplecount; ++j) {
    float raw;
    if (direct) {
      if (j >= k) break;
      raw = p[j];
    } else if (cubic) {
      const float a = m0 - 2.0f * d + m1;
      const float b = 3.0f * d - 2.0f * m0 - m1;
      raw = ((a * t + b) * t + m0) * t + p[iv];
    } else {
      raw = p[iv] + (p[iv + 1] - p[iv]) * t;
    }
    const float y = raw * scale + offset;
    const uint64_t i = i0 + j;
    out[i] = averager.update(i, y);
    if (i + 1 >= total) break;
    if (direct) continue;
    if (!up) {
      t += 1.0f;
      up = t > 0;
    } else if (iv + 1 <= k - 2) {
      if (cubic) {
        m0 = m1;
        if (iv + 1 < k - 2) {
          d = dn;
          dn = p[iv + 3] - p[iv + 2];
          m1 = innerSlope(d, dn);
        } else {
          m1 = endSlope(dn, d);
          d = dn;
        }
      }
      ++iv;
    } else {
      t += 1.0f;
    }
  }
}

}  // namespace quvane::detail
