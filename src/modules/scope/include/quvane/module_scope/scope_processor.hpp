#pragma once

// Scope processors turn whole scope shots into the history entries of one node path. The shot
// assembler (scope_intake.hpp) calls prepareShot on a shot's first block, writes the samples into
// the returned chunk's last wave, calls processPartialShot after every block but the last and
// processShot after a complete shot, and reset when the scope configuration changed.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_fft/fftw_plan.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/module_scope/scope_averager.hpp"
#include "quvane/module_scope/scope_settings.hpp"

namespace quvane {

class ChunkNameGenerator;

namespace detail {

using ScopeChunk = qvDataChunk<CoreScopeWave>;
using ScopeChunkPtr = std::shared_ptr<ScopeChunk>;
using ScopeHistory = qvData<CoreScopeWave>;

/// Sets channelscaling of the enabled channels whose scaling is NaN to externalscaling over the
/// full scale of the sample type.
void applyDefaultScaling(CoreScopeWave& wave, double externalscaling);

/// The raw samples of enabled channel c of a wave as float, by sample type and layout; fills
/// `out` with the wave's sampleCount() values (fewer when the wave holds fewer).
void readChannelRaw(const CoreScopeWave& wave, int c, std::vector<float>& out);
/// The most memory the entries of one path's history take, whatever its length.
inline constexpr uint64_t kMaxScopeHistoryBytes = uint64_t{1} << 30;

/// Makes room for one more entry: drops the oldest until historyLength - 1 remain (none for a
/// length of 0 or 1), and until the rest and one more as large as the newest take at most
/// `maxBytes`.
void dropOldestEntries(ScopeHistory& history, uint64_t historyLength, uint64_t maxBytes);
/// channelscaling[c], or the full scale of the sample type when NaN.
float channelScale(const CoreScopeWave& wave, int c);
/// The number of enabled channels before channel c.
uint32_t enabledBefore(const CoreScopeWave& wave, int c);

class ScopeProcessor {
 public:
  ScopeProcessor(ScopeModuleSettings* settings, std::shared_ptr<ScopeHistory> result,
                 std::shared_ptr<ChunkNameGenerator> chunkNames, std::shared_ptr<TimeTracker> tracker);
  virtual ~ScopeProcessor();
  ScopeProcessor(const ScopeProcessor&) = delete;
  ScopeProcessor& operator=(const ScopeProcessor&) = delete;

  virtual void reset() = 0;
  virtual ScopeChunkPtr prepareShot(const CoreScopeWave& firstBlock) = 0;
  virtual void processShot(const ScopeChunkPtr& shot) = 0;
  virtual void processPartialShot(const ScopeChunkPtr&) {}

  double progress() const noexcept { return progress_; }
  uint64_t records() const noexcept { return finishedShots_; }

 protected:
  void touchTimestamp(uint64_t timestamp, bool force);
  void applyDefaultScaling(CoreScopeWave& wave) const;
  ScopeChunkPtr appendResultChunk(const std::shared_ptr<ChunkHeader>& header);
  void finishShot();
  void clearFinishedShots() noexcept { finishedShots_ = 0; }

  ScopeModuleSettings* settings_;
  std::shared_ptr<ScopeHistory> result_;
  std::shared_ptr<ChunkNameGenerator> chunkNames_;
  double progress_ = 0.0;
  std::shared_ptr<TimeTracker> tracker_;
  Timeout publishTimeout_;

 private:
  uint64_t finishedShots_ = 0;
};

/// Keeps the shot under assembly in a private chunk and writes its output into one result record
/// (history entry) per record of segments.
class InPlaceScopeProcessor : public ScopeProcessor {
 public:
  InPlaceScopeProcessor(ScopeModuleSettings* settings, std::shared_ptr<ScopeHistory> result,
                        std::shared_ptr<ChunkNameGenerator> chunkNames, std::shared_ptr<TimeTracker> tracker);

  void reset() override;
  ScopeChunkPtr prepareShot(const CoreScopeWave& firstBlock) override;

 protected:
  /// Sequence, range and validity of the shot's segment; opens or updates the result record.
  /// True when the subclass is to write its output of n values per segment.
  bool checkSegment(const ScopeChunkPtr& shot, uint64_t n);
  void publishShot(const ScopeChunkPtr& shot);
  /// The wave R of the newest result record.
  CoreScopeWave& resultWave();

 private:
  ScopeChunkPtr shotChunk_;
  bool startRecord_ = true;
  uint32_t expectedSegment_ = 0;
  bool skipping_ = false;
};

/// Mode 0: every shot goes straight into the history, one entry per shot.
class PassThroughScopeProcessor final : public ScopeProcessor {
 public:
  using ScopeProcessor::ScopeProcessor;

  void reset() override {}
  ScopeChunkPtr prepareShot(const CoreScopeWave& firstBlock) override;
  void processShot(const ScopeChunkPtr& shot) override;
  void processPartialShot(const ScopeChunkPtr& shot) override;
};

/// Mode 1: exponential average in time, each shot first moved by the sub-sample position of its
/// trigger (linear or cubic interpolation).
class MovingAverageScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void processShot(const ScopeChunkPtr& shot) override;

 private:
  void resampleChannel(const CoreScopeWave& w, CoreScopeWave& r, int c, float f);

  std::array<ScopeAverager, 4> averagers_;
  bool restartPending_ = true;
  std::vector<float> raw_;
};

/// One spectrum of B bins into `out` (amplitude, power or density by the settings), each value
/// averaged as element offset + i. `magnitude(i)` gives the single-sided |X_i|.
template <typename Magnitude>
void writeSpectrum(const ScopeModuleSettings& settings, uint64_t bins, const FftWindow& window, double dt,
                   std::span<float> out, ScopeAverager& averager, size_t offset, Magnitude&& magnitude);
/// Squares for power and divides by the resolution bandwidth (or its root) for densities.
float spectrumValue(const ScopeModuleSettings& settings, float v, double rbw);

/// Mode 3: windowed real FFT per channel into averaged amplitude, power or density spectra.
class RealFftScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void processShot(const ScopeChunkPtr& shot) override;

 private:
  void processChannel(const CoreScopeWave& w, CoreScopeWave& r, int c, uint64_t n);

  bool restartPending_ = true;
  RealToComplexFloatFft plan_;
  FftWindowCache windows_;
  std::array<ScopeAverager, 4> averagers_;
  std::vector<float> raw_;
};

template <typename Magnitude>
void writeSpectrum(const ScopeModuleSettings& settings, uint64_t bins, const FftWindow& window, double dt,
                   std::span<float> out, ScopeAverager& averager, size_t offset, Magnitude&& magnitude) {
  const double enbw = window.getEnbw();
  const double cg = window.getCoherentGain();
  if (out.empty() || bins == 0) return;
  const double rbw = 0.5 / static_cast<double>(bins) / dt * enbw;
  const auto scale = static_cast<float>(0.5 / (cg * static_cast<double>(bins)));
  const uint64_t count = std::min<uint64_t>(bins, out.size());
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = averager.update(offset + i, spectrumValue(settings, magnitude(i) * scale, rbw));
  }
}

}  // namespace detail
}  // namespace quvane
