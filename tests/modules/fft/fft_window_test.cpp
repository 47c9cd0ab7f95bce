#include "quvane/module_fft/fft_window.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using std::numbers::pi;

struct WindowCase {
  int32_t code;
  double gain;
  double enbw;
  bool symmetric;
  // The textbook form at x = i / (N - 1) in [0, 1].
  std::function<double(double)> closedForm;
};

const std::vector<WindowCase>& windowCases() {
  static const std::vector<WindowCase> cases = {
      {0, 1.0, 1.0, true, [](double) { return 1.0; }},
      {1, 0.5, 1.5, true, [](double x) { return 0.5 - 0.5 * std::cos(2 * pi * x); }},
      {2, 0.54, 1.36282579, true, [](double x) { return 0.54 - 0.46 * std::cos(2 * pi * x); }},
      {3, 0.35875, 2.00435295, true,
       [](double x) {
         return 0.35875 - 0.48829 * std::cos(2 * pi * x) + 0.14128 * std::cos(4 * pi * x) -
                0.01168 * std::cos(6 * pi * x);
       }},
      {4, 0.21557895, 3.77024645, true,
       [](double x) {
         return 0.21557895 - 0.41663158 * std::cos(2 * pi * x) + 0.277263158 * std::cos(4 * pi * x) -
                0.083578947 * std::cos(6 * pi * x) + 0.006947368 * std::cos(8 * pi * x);
       }},
      {16, 1.71828183, 1.08197671, false, [](double x) { return std::exp(x); }},
      {17, 0.63661977, 1.23370055, false, [](double x) { return std::cos(pi / 2 * x); }},
      {18, 0.5, 1.5, false, [](double x) { return std::pow(std::cos(pi / 2 * x), 2); }},
  };
  return cases;
}

TEST(FftWindow, TablesFollowTheirClosedForms) {
  for (const auto& c : windowCases()) {
    for (uint64_t n : {2u, 3u, 5u, 64u, 1000u, 4097u}) {
      const auto window = makeFftWindow(c.code, n);
      ASSERT_EQ(window->getSize(), n);
      EXPECT_EQ(window->typeCode(), c.code);
      for (uint64_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(n - 1);
        EXPECT_NEAR(window->getCoefficient(i), c.closedForm(x), 1e-14) << c.code << " N=" << n << " i=" << i;
        if (c.symmetric) {
          EXPECT_NEAR(window->getCoefficient(i), window->getCoefficient(n - 1 - i), 1e-14);
        }
      }
    }
  }
}

// The class constants are fixed decimals; the mean and the noise bandwidth of a long table must
// agree with them, so a wrong constant or formula shows here.
TEST(FftWindow, ConstantsMatchTheMeanAndNoiseBandwidthOfTheTable) {
  constexpr uint64_t n = 200001;
  for (const auto& c : windowCases()) {
    const auto window = makeFftWindow(c.code, n);
    EXPECT_EQ(window->getCoherentGain(), c.gain) << c.code;
    EXPECT_EQ(window->getEnbw(), c.enbw) << c.code;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
      const double w = window->getCoefficient(i);
      sum += w;
      sumOfSquares += w * w;
    }
    const double mean = sum / n;
    const double enbw = n * sumOfSquares / (sum * sum);
    EXPECT_NEAR(mean / c.gain, 1.0, 2e-5) << c.code;
    EXPECT_NEAR(enbw / c.enbw, 1.0, 2e-5) << c.code;
  }
}

TEST(FftWindow, SinglePointWindowsHoldTheFormulaAtZero) {
  struct Case {
    int32_t code;
    double value;
  };
  const Case cases[] = {{0, 1.0},
                        {1, 0.0},
                        {2, 0.08000000000000007},
                        {3, 0.35875 - 0.48829 + 0.14128 - 0.01168},
                        {4, 0.21557895 - 0.41663158 + 0.277263158 - 0.083578947 + 0.006947368},
                        {16, 1.0},
                        {17, 1.0},
                        {18, 1.0}};
  for (const auto& c : cases) {
    const auto window = makeFftWindow(c.code, 1);
    ASSERT_EQ(window->getSize(), 1u);
    EXPECT_DOUBLE_EQ(window->getCoefficient(0), c.value) << c.code;
  }
  EXPECT_EQ(makeFftWindow(2, 1)->getCoefficient(0), 0.54 - 0.45999999999999996);
  EXPECT_NEAR(makeFftWindow(3, 1)->getCoefficient(0), 6.0e-5, 1e-12);
}

TEST(FftWindow, EmptyWindows) {
  for (const auto& c : windowCases()) {
    EXPECT_EQ(makeFftWindow(c.code, 0)->getSize(), 0u) << c.code;
  }
  // The rectangular window has no table to index.
  EXPECT_EQ(makeFftWindow(0, 0)->getCoefficient(7), 1.0);
}

TEST(FftWindow, EndPointsOfTheOneSidedWindows) {
  // Lengths 2^k + 1 make i * step exact at the last index.
  for (uint64_t n : {3u, 5u, 17u, 1025u}) {
    EXPECT_EQ(makeFftWindow(16, n)->getCoefficient(n - 1), std::exp(1.0));
    EXPECT_EQ(makeFftWindow(17, n)->getCoefficient(n - 1), std::cos(1.5707963267948966));
    EXPECT_GT(makeFftWindow(17, n)->getCoefficient(n - 1), 6.0e-17);
    EXPECT_EQ(makeFftWindow(16, n)->getCoefficient(0), 1.0);
    EXPECT_EQ(makeFftWindow(17, n)->getCoefficient(0), 1.0);
  }
  const auto hann = makeFftWindow(1, 5);
  const double expected[] = {0.0, 0.5, 1.0, 0.5, 0.0};
  for (uint64_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(hann->getCoefficient(i), expected[i], 2e-16);
  }
}

TEST(FftWindow, CodesWithoutAWindowAreRefused) {
  for (int32_t code : {5, 6, 15, 19, -1, 1000}) {
    EXPECT_EQ(test::messageOf([&] { makeFftWindow(code, 8); }), "Unknown FFT window function.") << code;
    try {
      makeFftWindow(code, 8);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    }
  }
}

// A window of another kind than the two the helper reads directly.
class RampWindow final : public FftWindow {
 public:
  double coefficient(uint64_t i) const override { return 0.25 * static_cast<double>(i); }
  double coherentGain() const override { return 1.0; }
  double enbw() const override { return 1.0; }
  uint64_t size() const override { return 6; }
  int32_t typeCode() const override { return -7; }
};

TEST(FftWindow, ForEachCoefficientVisitsTheWindowInOrder) {
  const RampWindow ramp;
  const auto hamming = makeFftWindow(2, 6);
  const auto rectangular = makeFftWindow(0, 6);
  const std::vector<const FftWindow*> windows = {&ramp, hamming.get(), rectangular.get()};
  for (const FftWindow* window : windows) {
    std::vector<std::pair<uint64_t, double>> seen;
    forEachCoefficient(*window, 6, [&](uint64_t i, double c) { seen.emplace_back(i, c); });
    ASSERT_EQ(seen.size(), 6u);
    for (uint64_t i = 0; i < 6; ++i) {
      EXPECT_EQ(seen[i].first, i);
      EXPECT_EQ(seen[i].second, window->getCoefficient(i)) << window->typeCode() << ' ' << i;
    }
  }
  size_t visits = 0;
  forEachCoefficient(*hamming, 3, [&](uint64_t, double) { ++visits; });
  EXPECT_EQ(visits, 3u);
}

TEST(FftWindowCache, KeepsTheTenNewestAndEvictsOldestFirst) {
  FftWindowCache cache;
  std::vector<std::shared_ptr<const FftWindow>> first;
  for (uint64_t n = 1; n <= 11; ++n) {
    first.push_back(cache.get(1, n));
  }
  // Keys 2..11 are cached: repeated hits never evict.
  for (int round = 0; round < 3; ++round) {
    for (uint64_t n = 2; n <= 11; ++n) {
      EXPECT_EQ(cache.get(1, n), first[n - 1]) << n;
    }
  }
  // Key 1 comes back as a new window and pushes out key 2, the oldest.
  const auto again = cache.get(1, 1);
  EXPECT_NE(again, first[0]);
  EXPECT_EQ(first[0]->getSize(), 1u);  // handed-out windows outlive eviction
  for (uint64_t n = 3; n <= 11; ++n) {
    EXPECT_EQ(cache.get(1, n), first[n - 1]) << n;
  }
  EXPECT_EQ(cache.get(1, 1), again);
  EXPECT_NE(cache.get(1, 2), first[1]);
}

TEST(FftWindowCache, KeysCompareTypeAndLength) {
  FftWindowCache cache;
  const auto hann = cache.get(1, 16);
  const auto hamming = cache.get(2, 16);
  EXPECT_NE(hann, hamming);
  EXPECT_EQ(hann->typeCode(), 1);
  EXPECT_EQ(hamming->typeCode(), 2);
  EXPECT_EQ(cache.get(1, 16), hann);
  EXPECT_EQ(cache.get(2, 16), hamming);
}

TEST(FftWindowCache, AnUnknownCodeOnAFullCacheCostsTheOldestEntry) {
  FftWindowCache cache;
  std::vector<std::shared_ptr<const FftWindow>> held;
  for (uint64_t n = 1; n <= 10; ++n) {
    held.push_back(cache.get(0, n));
  }
  EXPECT_EQ(test::messageOf([&] { cache.get(5, 4); }), "Unknown FFT window function.");
  // Nine left: one more window fits without evicting key 2.
  cache.get(0, 100);
  for (uint64_t n = 2; n <= 10; ++n) {
    EXPECT_EQ(cache.get(0, n), held[n - 1]) << n;
  }
  EXPECT_NE(cache.get(0, 1), held[0]);
}

}  // namespace
}  // namespace quvane
