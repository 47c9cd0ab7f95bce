// Mode 3: windowed single-precision real FFT per channel, averaged bin by bin.

#include <cmath>

#include "quvane/module_fft/fft_length.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_scope/scope_processor.hpp"

namespace quvane::detail {

float spectrumValue(const ScopeModuleSettings& settings, float v, double rbw) {
  if (settings.fftPower) v = v * v;
  if (settings.fftSpectralDensity) {
    v = v / static_cast<float>(settings.fftPower ? rbw : std::sqrt(rbw));
  }
  return v;
}

void RealFftScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

void RealFftScopeProcessor::processShot(const ScopeChunkPtr& shot) {
  const CoreScopeWave& w = shot->samples.back();
  const uint64_t n = floorPowerOfTwo(w.totalsamples) / 2;
  if (!checkSegment(shot, n)) return;
  CoreScopeWave& r = resultWave();
  for (int c = 0; c < 4; ++c) {
    if (w.channelenable[c] == 0) continue;
    if (w.sampleformat == 3 || w.sampleformat > 6) QV_THROW(QVException("Unknown scope sample format."));
    processChannel(w, r, c, n);
  }
  restartPending_ = false;
  publishShot(shot);
}

void RealFftScopeProcessor::processChannel(const CoreScopeWave& w, CoreScopeWave& r, int c, uint64_t n) {
  ScopeAverager& averager = averagers_[c];
  averager.configure(settings_->averagerWeight);
  averager.size(w.totalsegments * n, settings_->averagerRestart || restartPending_);
  r.channelscaling[c] = 1.0f;
  r.channeloffset[c] = 0.0;
  r.channelmath[c] = averager.enabled() ? 3 : 2;
  const uint64_t perChannel = static_cast<uint64_t>(r.totalsegments) * n;
  const uint64_t start = enabledBefore(r, c) * perChannel + static_cast<uint64_t>(w.segmentnumber) * n;
  if (start + n > r.floatSamples.size()) return;
  const std::span<float> out(r.floatSamples.data() + start, n);

  readChannelRaw(w, c, raw_);
  const uint64_t length = floorPowerOfTwo(raw_.size());
  if (length / 2 == 0) return;
  plan_.setSize(length);
  const std::shared_ptr<const FftWindow> window = windows_.get(settings_->fftWindow, length);
  const float scale = channelScale(w, c);
  const auto offset = static_cast<float>(w.channeloffset[c]);
  forEachCoefficient(*window, length, [&](uint64_t i, double coefficient) {
    plan_.setInput(i, static_cast<float>(coefficient) * (raw_[i] * scale + offset));
  });
  plan_.execute();
  writeSpectrum(*settings_, length / 2, *window, w.dt, out, averager, static_cast<size_t>(w.segmentnumber) * n,
                [this](uint64_t i) { return plan_.singleSidedMagnitude(i); });
}

}  // namespace quvane::detail
