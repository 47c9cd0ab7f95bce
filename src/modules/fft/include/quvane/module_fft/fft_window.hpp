#pragma once

// The windows a record is multiplied by before its transform, chosen by a numeric type code, with
// the two constants that scale a spectrum: coherent gain (amplitudes) and noise bandwidth in bins
// (densities). Tables are cached per (type, length) because they cost cosines per point.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quvane {

class FftWindow {
 public:
  virtual ~FftWindow() = default;

  double getCoefficient(uint64_t i) const { return coefficient(i); }
  double getCoherentGain() const { return coherentGain(); }
  double getEnbw() const { return enbw(); }
  uint64_t getSize() const { return size(); }

  /// No bounds check.
  virtual double coefficient(uint64_t i) const = 0;
  virtual double coherentGain() const = 0;
  virtual double enbw() const = 0;
  virtual uint64_t size() const = 0;
  virtual int32_t typeCode() const = 0;
};

/// Stores no table: every coefficient is 1.
class RectangularWindow final : public FftWindow {
 public:
  explicit RectangularWindow(uint64_t n) : size_(n) {}

  double coefficient(uint64_t) const override { return 1.0; }
  double coherentGain() const override { return 1.0; }
  double enbw() const override { return 1.0; }
  uint64_t size() const override { return size_; }
  int32_t typeCode() const override { return 0; }

 private:
  uint64_t size_;
};

/// A tabulated window: symmetric (or one-sided) over N points, denominator N - 1.
class BasicFftWindow : public FftWindow {
 public:
  double coefficient(uint64_t i) const override { return coefficients_[i]; }
  uint64_t size() const override { return coefficients_.size(); }
  const std::vector<double>& coefficients() const noexcept { return coefficients_; }

 protected:
  explicit BasicFftWindow(uint64_t n);

  double step_;
  std::vector<double> coefficients_;
};

#define QUVANE_FFT_WINDOW(Name, code, gain, bandwidth)             \
  class Name final : public BasicFftWindow {                       \
   public:                                                         \
    explicit Name(uint64_t n);                                     \
    double coherentGain() const override { return gain; }          \
    double enbw() const override { return bandwidth; }             \
    int32_t typeCode() const override { return code; }             \
  };

QUVANE_FFT_WINDOW(HannWindow, 1, 0.5, 1.5)
QUVANE_FFT_WINDOW(HammingWindow, 2, 0.54, 1.36282579)
QUVANE_FFT_WINDOW(BlackmanHarrisWindow, 3, 0.35875, 2.00435295)
QUVANE_FFT_WINDOW(FlatTopWindow, 4, 0.21557895, 3.77024645)
QUVANE_FFT_WINDOW(ExponentialWindow, 16, 1.71828183, 1.08197671)
QUVANE_FFT_WINDOW(CosineWindow, 17, 0.63661977, 1.23370055)
QUVANE_FFT_WINDOW(CosineSquareWindow, 18, 0.5, 1.5)

#undef QUVANE_FFT_WINDOW

/// Calls visit(i, coefficient i) for i < n (n at most the window's size unless it is rectangular),
/// reading a tabulated window's table directly: one type test per record instead of one virtual
/// call per point, so that the windowing loop of a transform can be vectorised.
template <typename Visit>
void forEachCoefficient(const FftWindow& window, uint64_t n, Visit&& visit) {
  if (const auto* tabulated = dynamic_cast<const BasicFftWindow*>(&window)) {
    const double* table = tabulated->coefficients().data();
    for (uint64_t i = 0; i < n; ++i) {
      visit(i, table[i]);
    }
  } else if (dynamic_cast<const RectangularWindow*>(&window) != nullptr) {
    for (uint64_t i = 0; i < n; ++i) {
      visit(i, 1.0);
    }
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      visit(i, window.getCoefficient(i));
    }
  }
}

/// QVAPIException "Unknown FFT window function." for a code outside 0-4 and 16-18.
std::unique_ptr<FftWindow> makeFftWindow(int32_t typeCode, uint64_t n);
/// True for a code that `makeFftWindow` does not know: the `refuses` of window parameters.
bool isNotFftWindowType(int64_t typeCode);

/// The last ten windows made, oldest evicted first; one owner's thread only (no lock).
class FftWindowCache {
 public:
  static constexpr std::size_t kCapacity = 10;

  /// A hit leaves the eviction order as it is.
  std::shared_ptr<const FftWindow> get(int32_t typeCode, uint64_t n);

 private:
  using Key = std::pair<int32_t, uint64_t>;
  std::map<Key, std::shared_ptr<const FftWindow>> windows_;
  std::deque<Key> order_;
};

}  // namespace quvane
