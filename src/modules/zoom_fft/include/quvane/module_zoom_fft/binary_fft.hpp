#pragma once

// The transform of one demodulator for the zoom FFT module: the newest 2^bit samples in a ring
// buffer, the sample spacing and its gaps, the choice of preview and full-length transforms, and
// the windowed spectrum of the selected signal written as a spectrum wave. Used by the module
// thread only; testable without threads or a server.

#include <cstdint>
#include <utility>
#include <vector>

#include "quvane/module_fft/fftw_plan.hpp"
#include "quvane/module_fft/filter_transfer_function.hpp"

struct QVEvent;

namespace quvane {

struct CoreSpectrumWave;

namespace detail {

class BinaryFFT {
 public:
  /// What "mode" selects: the complex sample, its amplitude, phase, oscillator frequency or the
  /// phase's derivative.
  enum Mode : uint64_t { kComplex = 0, kAmplitude = 1, kPhase = 2, kFrequency = 3, kPhaseDerivative = 4 };

  BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, uint64_t demodIndex, int64_t order, double overlap,
            double timeConstant, double timeBase, int32_t window);

  /// Takes the demodulator samples of a value-type-3 event; a gap, repeat or rate change in the
  /// timestamps restarts the collection first, with these samples as its first ones.
  void appendEvent(const QVEvent& event);
  /// Whether a transform is due now; sets its length.
  bool transformDue();
  /// QVAPIException "Illegal mode setting for zoom FFT." for a mode above 4; the window's error
  /// for an unknown window code.
  void doFFT();
  /// The latest transform as points and header of `spectrum` (resized to fit).
  void writeSpectrum(CoreSpectrumWave& spectrum);
  /// Forgets the collected samples; settings and plans stay.
  void restart();

  void setTimeConstant(double timeConstant) noexcept { timeConstant_ = timeConstant; }
  void setOrder(int64_t order) noexcept { order_ = order; }

  uint64_t length() const noexcept { return length_; }
  bool fullLength() const noexcept { return fullLength_; }
  uint64_t bit() const noexcept { return bit_; }
  uint64_t demodIndex() const noexcept { return demodIndex_; }
  double timeConstant() const noexcept { return timeConstant_; }
  int64_t order() const noexcept { return order_; }
  uint64_t bufferedSamples() const noexcept { return buffer_.size(); }
  uint64_t lastTimestamp() const noexcept { return lastTimestamp_; }

 private:
  /// Pair m of the transform input: oldest first once the buffer is full.
  const std::pair<double, double>& input(uint64_t m) const;

  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  uint64_t bit_;
  uint64_t mode_;
  bool absolute_;
  double overlap_;
  uint64_t demodIndex_;
  double timeConstant_;
  int64_t order_;
  double timeBase_;
  int32_t window_;
  uint64_t capacity_;
  uint64_t ringStart_ = 0;
  double resolution_ = 0.0;
  uint64_t sampleSpacing_ = 0;
  bool spacingKnown_ = false;
  double amplitudeScale_ = 1.0;
  double nenbw_ = 1.0;
  uint64_t samplesSinceTransform_ = 0;
  uint64_t nextExponent_ = 4;
  uint64_t length_ = 0;
  bool fullLength_ = false;
  bool newData_ = false;
  FilterTransferFunction filter_;
  std::vector<std::pair<double, double>> buffer_;
  uint64_t lastTimestamp_ = 0;
  double centerFrequency_ = 0.0;
};

}  // namespace detail
}  // namespace quvane
