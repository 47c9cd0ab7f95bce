#include "quvane/module_fft/fft_window.hpp"

#include <cmath>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

// The multiples of 2π are separate constants, not multiples of θ, so that each table entry is
// one rounding of (i · kπ) · step.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
constexpr double kSixPi = 18.84955592153876;
constexpr double kEightPi = 25.132741228718345;
constexpr double kHalfPi = 1.5707963267948966;

template <typename Formula>
void fill(std::vector<double>& table, double step, Formula formula) {
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = formula(static_cast<double>(i), step);
  }
}

}  // namespace

BasicFftWindow::BasicFftWindow(uint64_t n)
    : step_(n >= 2 ? 1.0 / static_cast<double>(n - 1) : 1.0), coefficients_(n, 0.0) {}

HannWindow::HannWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) { return (1.0 - std::cos((i * kTwoPi) * step)) * 0.5; });
}

HammingWindow::HammingWindow(uint64_t n) : BasicFftWindow(n) {
  // 1 - 0.54 in double precision: one unit in the last place below the double nearest 0.46.
  fill(coefficients_, step_,
       [](double i, double step) { return 0.54 - 0.45999999999999996 * std::cos((i * kTwoPi) * step); });
}

BlackmanHarrisWindow::BlackmanHarrisWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) {
    return (0.35875 + std::cos((i * kTwoPi) * step) * -0.48829) + std::cos((i * kFourPi) * step) * 0.14128 +
           std::cos((i * kSixPi) * step) * -0.01168;
  });
}

FlatTopWindow::FlatTopWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) {
    return (0.21557895 + std::cos((i * kTwoPi) * step) * -0.41663158) +
           std::cos((i * kFourPi) * step) * 0.277263158 + std::cos((i * kSixPi) * step) * -0.083578947 +
           std::cos((i * kEightPi) * step) * 0.006947368;
  });
}

ExponentialWindow::ExponentialWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) { return std::exp(i * step); });
}

CosineWindow::CosineWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) { return std::cos((i * kHalfPi) * step); });
}

CosineSquareWindow::CosineSquareWindow(uint64_t n) : BasicFftWindow(n) {
  fill(coefficients_, step_, [](double i, double step) {
    const double c = std::cos((i * kHalfPi) * step);
    return c * c;
  });
}

std::unique_ptr<FftWindow> makeFftWindow(int32_t typeCode, uint64_t n) {
  switch (typeCode) {
    case 0:
      return std::make_unique<RectangularWindow>(n);
    case 1:
      return std::make_unique<HannWindow>(n);
    case 2:
      return std::make_unique<HammingWindow>(n);
    case 3:
      return std::make_unique<BlackmanHarrisWindow>(n);
    case 4:
      return std::make_unique<FlatTopWindow>(n);
    case 16:
      return std::make_unique<ExponentialWindow>(n);
    case 17:
      return std::make_unique<CosineWindow>(n);
    case 18:
      return std::make_unique<CosineSquareWindow>(n);
    default:
      QV_THROW(QVAPIException("Unknown FFT window function."));
  }
}

bool isNotFftWindowType(int64_t typeCode) {
  return !((typeCode >= 0 && typeCode <= 4) || (typeCode >= 16 && typeCode <= 18));
}

std::shared_ptr<const FftWindow> FftWindowCache::get(int32_t typeCode, uint64_t n) {
  const Key key(typeCode, n);
  if (const auto found = windows_.find(key); found != windows_.end()) {
    return found->second;
  }
  if (order_.size() >= kCapacity) {
    windows_.erase(order_.front());
    order_.pop_front();
  }
  std::shared_ptr<const FftWindow> window = makeFftWindow(typeCode, n);
  windows_.emplace(key, window);
  order_.push_back(key);
  return window;
}

}  // namespace quvane
