#include "quvane/module_zoom_fft/binary_fft.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/demodulator_filter.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::detail {
namespace {

constexpr double kPi = 3.141592653589793;

// 2^e, saturated: a user's "bit" of 64 or more must not shift past the width of the word.
uint64_t powerOfTwo(uint64_t e) {
  return e >= 64 ? std::numeric_limits<uint64_t>::max() : uint64_t{1} << e;
}

// The event's records, bounded by its data area whatever its count says.
uint64_t demodSampleCount(const QVEvent& event) {
  return std::min<uint64_t>(event.count, QV_EVENT_DATA_SIZE / sizeof(QVDemodSample));
}

QVDemodSample demodSampleAt(const QVEvent& event, uint64_t i) {
  QVDemodSample sample;
  std::memcpy(&sample, event.data + i * sizeof(QVDemodSample), sizeof sample);
  return sample;
}

}  // namespace

BinaryFFT::BinaryFFT(uint64_t bit, uint64_t mode, bool absolute, uint64_t demodIndex, int64_t order, double overlap,
                     double timeConstant, double timeBase, int32_t window)
    : bit_(bit),
      mode_(mode),
      absolute_(absolute),
      overlap_(overlap),
      demodIndex_(demodIndex),
      timeConstant_(timeConstant),
      order_(order),
      timeBase_(timeBase),
      window_(window),
      capacity_(powerOfTwo(bit)) {}

void BinaryFFT::restart() {
  lastTimestamp_ = 0;
  spacingKnown_ = false;
  ringStart_ = 0;
  samplesSinceTransform_ = 0;
  nextExponent_ = 4;
  fullLength_ = false;
  newData_ = false;
  buffer_.clear();
}

void BinaryFFT::appendEvent(const QVEvent& event) {
  const uint64_t n = demodSampleCount(event);
  if (n == 0) return;
  const QVDemodSample first = demodSampleAt(event, 0);
  const QVDemodSample last = demodSampleAt(event, n - 1);
  if (!spacingKnown_) {
    bool measured = false;
    uint64_t spacing = 0;
    if (lastTimestamp_ == 0) {
      if (n >= 2) {
        spacing = demodSampleAt(event, 1).timestamp - first.timestamp;
        measured = true;
      }
    } else {
      spacing = first.timestamp - lastTimestamp_;
      measured = true;
    }
    if (measured) {
      sampleSpacing_ = spacing;
      spacingKnown_ = spacing != 0;
    }
  } else if (n * sampleSpacing_ != last.timestamp - lastTimestamp_) {
    restart();
  }
  for (uint64_t i = 0; i < n; ++i) {
    const QVDemodSample s = demodSampleAt(event, i);
    const std::pair<double, double> pair = mode_ == kFrequency ? std::make_pair(s.frequency, 0.0)
                                                               : std::make_pair(s.x, s.y);
    if (buffer_.size() < capacity_) {
      buffer_.push_back(pair);
    } else {
      buffer_[ringStart_] = pair;
      if (++ringStart_ == capacity_) ringStart_ = 0;
    }
  }
  samplesSinceTransform_ += n;
  lastTimestamp_ = last.timestamp;
  centerFrequency_ = last.frequency;
  newData_ = spacingKnown_;
}

bool BinaryFFT::transformDue() {
  if (nextExponent_ < bit_) {
    fullLength_ = false;
    const uint64_t n = powerOfTwo(nextExponent_);
    // Without a known spacing a preview would have an infinite bin width (every grid value NaN).
    if (!spacingKnown_ || buffer_.size() < n) return false;
    length_ = n;
    ++nextExponent_;
    return true;
  }
  length_ = powerOfTwo(nextExponent_);
  if (newData_ && buffer_.size() >= length_ &&
      static_cast<double>(samplesSinceTransform_) >= (1.0 - overlap_) * static_cast<double>(capacity_)) {
    samplesSinceTransform_ = 0;
    fullLength_ = true;
    return true;
  }
  fullLength_ = false;
  return false;
}

const std::pair<double, double>& BinaryFFT::input(uint64_t m) const {
  const uint64_t at = ringStart_ + m;
  return buffer_[at < buffer_.size() ? at : at - buffer_.size()];
}

void BinaryFFT::doFFT() {
  resolution_ = 1.0 / (static_cast<double>(length_) * static_cast<double>(sampleSpacing_) * timeBase_);
  const std::unique_ptr<FftWindow> window = makeFftWindow(window_, length_);
  amplitudeScale_ = (1.0 / window->coherentGain()) / static_cast<double>(length_);
  nenbw_ = window->enbw();
  switch (mode_) {
    case kComplex:
      complexFft_.setSize(length_);
      forEachCoefficient(*window, length_, [&](uint64_t m, double w) {
        const auto& [x, y] = input(m);
        complexFft_.setInput(m, w * x, w * y);
      });
      complexFft_.execute();
      break;
    case kAmplitude:
      realFft_.setSize(length_);
      forEachCoefficient(*window, length_, [&](uint64_t m, double w) {
        const auto& [x, y] = input(m);
        realFft_.setInput(m, w * std::sqrt(x * x + y * y));
      });
      realFft_.execute();
      break;
    case kPhase:
    case kPhaseDerivative: {
      realFft_.setSize(length_);
      const std::span<double> u = realFft_.input();
      double offset = 0.0;
      double previous = 0.0;
      for (uint64_t m = 0; m < length_; ++m) {
        const auto& [x, y] = input(m);
        const double theta = std::atan2(y, x);
        if (m >= 1) {
          if (theta - previous < -kPi) offset += 2 * kPi;
          if (theta - previous > kPi) offset -= 2 * kPi;
        }
        previous = theta;
        u[m] = theta + offset;
      }
      const double u0 = u[0];
      const double slope = (u[length_ - 1] - u0) / static_cast<double>(length_ - 1);
      forEachCoefficient(*window, length_, [&](uint64_t m, double w) {
        u[m] = w * (u[m] - static_cast<double>(m) * slope - u0);
      });
      realFft_.execute();
      break;
    }
    case kFrequency:
      realFft_.setSize(length_);
      forEachCoefficient(*window, length_, [&](uint64_t m, double w) { realFft_.setInput(m, w * input(m).first); });
      realFft_.execute();
      break;
    default:
      QV_THROW(QVAPIException("Illegal mode setting for zoom FFT."));
  }
  newData_ = false;
}

void BinaryFFT::writeSpectrum(CoreSpectrumWave& spectrum) {
  const double c = absolute_ ? centerFrequency_ : 0.0;
  const double rate =
      sampleSpacing_ == 0 ? 0.0 : 1.0 / (static_cast<double>(sampleSpacing_) * timeBase_);
  const bool complex = mode_ == kComplex;
  const uint64_t points = complex ? length_ - 1 : length_ / 2 + 1;
  const uint64_t half = complex ? length_ / 2 : length_ / 2 + 1;
  spectrum.resize(points);
  std::vector<double>& grid = spectrum.getSignal("grid");
  std::vector<double>& filter = spectrum.getSignal("filter");
  std::vector<double>& xs = spectrum.getSignal("x");
  std::vector<double>& ys = spectrum.getSignal("y");
  std::vector<double>& rs = spectrum.getSignal("r");
  filter_.update(static_cast<uint64_t>(std::max<int64_t>(order_, 0)), half, timeConstant_, resolution_);
  const double a = amplitudeScale_;
  uint64_t point = 0;
  const auto put = [&](std::complex<double> bin, double gain, double frequency, double response) {
    xs[point] = bin.real() * a * gain;
    ys[point] = bin.imag() * a * gain;
    grid[point] = frequency;
    filter[point] = response;
    ++point;
  };
  if (complex) {
    const auto bins = complexFft_.output();
    const uint64_t h = length_ / 2;
    for (uint64_t j = 0; j + 2 <= h; ++j) {
      const double k = static_cast<double>(j) - static_cast<double>(h) + 1.0;
      put(bins[h + 1 + j], 1.0, k * resolution_ + c, filter_.at(h - 1 - j));
    }
    for (uint64_t k = 0; k < h; ++k) {
      put(bins[k], 1.0, static_cast<double>(k) * resolution_ + c, filter_.at(k));
    }
  } else {
    const auto bins = realFft_.output();
    for (uint64_t k = 0; k <= length_ / 2; ++k) {
      const double f = static_cast<double>(k) * resolution_;
      const double gain = mode_ == kPhaseDerivative ? (k == 0 ? 0.0 : 2.0 * f) : (k == 0 ? 1.0 : 2.0);
      put(bins[k], gain, f + c, filter_.at(k));
    }
  }
  for (uint64_t i = 0; i < points; ++i) rs[i] = std::sqrt(xs[i] * xs[i] + ys[i] * ys[i]);

  CoreSpectrumWaveHeader& header = spectrum.getHeader();
  header.flags = static_cast<uint8_t>((absolute_ ? 4 : 0) + (fullLength_ ? 8 : 0));
  header.sampleformat = 1;
  header.spectrummode = static_cast<uint8_t>(mode_);
  header.window = static_cast<uint8_t>(window_);
  header.bandwidth =
      DemodulatorFilter(static_cast<uint64_t>(std::max<int64_t>(order_, 0))).timeConstantToNepBandwidth(timeConstant_);
  header.rate = rate;
  header.center = centerFrequency_;
  header.resolution = resolution_;
  header.aliasingreject = half == 0 ? 0.0 : -20.0 * std::log10(filter_.at(half - 1));
  header.nenbw = nenbw_;
  header.overlap = overlap_;
  header.timestamp = lastTimestamp_;
}

}  // namespace quvane::detail
