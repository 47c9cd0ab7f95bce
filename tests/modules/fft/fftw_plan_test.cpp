#include "quvane/module_fft/fftw_plan.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/python_reference.hpp"

namespace quvane {
namespace {

using Bins = std::vector<std::complex<double>>;

enum class Engine { DoubleComplex, DoubleReal, FloatComplex, FloatReal };

struct Case {
  Engine engine;
  int32_t window;
  uint64_t n;
  // What numpy gets: the windowed input, rounded to float for the single-precision engines.
  std::vector<std::complex<double>> input;
  // What ours gives: bins for double precision; magnitudes (in .real()) for single precision.
  Bins ours;
};

bool isComplex(Engine e) { return e == Engine::DoubleComplex || e == Engine::FloatComplex; }
bool isFloat(Engine e) { return e == Engine::FloatComplex || e == Engine::FloatReal; }

std::vector<Bins> numpyReference(const std::vector<Case>& cases) {
  std::ostringstream out;
  out.precision(17);
  for (const auto& c : cases) {
    out << (isComplex(c.engine) ? "c2c " : "r2c ") << c.n << '\n';
    for (const auto& v : c.input) {
      if (isComplex(c.engine)) {
        out << v.real() << ' ' << v.imag() << '\n';
      } else {
        out << v.real() << '\n';
      }
    }
  }
  return test::parseBinRecords(test::runPythonReference(QUVANE_FFT_REFERENCE, out.str()));
}

// One engine of each kind for every case, so that lengths change between transforms and the
// engines re-plan on buffers that held other lengths before.
class EngineSet {
 public:
  void run(Case& c) {
    const auto window = makeFftWindow(c.window, c.n);
    std::mt19937_64 random(c.n * 131 + static_cast<uint64_t>(c.window));
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    c.input.resize(c.n);
    for (uint64_t i = 0; i < c.n; ++i) {
      const double t = static_cast<double>(i);
      const double w = window->getCoefficient(i);
      const double re = (1.5 * std::cos(0.37 * t) + 0.2 + noise(random)) * w;
      const double im = isComplex(c.engine) ? (0.7 * std::sin(1.1 * t) + noise(random)) * w : 0.0;
      c.input[i] = isFloat(c.engine) ? std::complex<double>(static_cast<float>(re), static_cast<float>(im))
                                     : std::complex<double>(re, im);
    }
    switch (c.engine) {
      case Engine::DoubleComplex: {
        doubleComplex_.setSize(c.n);
        for (uint64_t i = 0; i < c.n; ++i) {
          doubleComplex_.setInput(i, c.input[i].real(), c.input[i].imag());
        }
        doubleComplex_.execute();
        c.ours.assign(doubleComplex_.output().begin(), doubleComplex_.output().end());
        break;
      }
      case Engine::DoubleReal: {
        doubleReal_.setSize(c.n);
        for (uint64_t i = 0; i < c.n; ++i) {
          doubleReal_.setInput(i, c.input[i].real());
        }
        EXPECT_EQ(doubleReal_.input()[c.n - 1], c.input[c.n - 1].real());
        doubleReal_.execute();
        c.ours.assign(doubleReal_.output().begin(), doubleReal_.output().end());
        break;
      }
      case Engine::FloatComplex: {
        floatComplex_.setSize(c.n);
        for (uint64_t i = 0; i < c.n; ++i) {
          floatComplex_.setInput(i, static_cast<float>(c.input[i].real()), static_cast<float>(c.input[i].imag()));
        }
        floatComplex_.execute();
        for (uint64_t k = 0; k < c.n; ++k) {
          c.ours.emplace_back(floatComplex_.outputMagnitude(k), 0.0);
        }
        break;
      }
      case Engine::FloatReal: {
        floatReal_.setSize(c.n);
        for (uint64_t i = 0; i < c.n; ++i) {
          floatReal_.setInput(i, static_cast<float>(c.input[i].real()));
        }
        floatReal_.execute();
        for (uint64_t k = 0; k < c.n / 2 + 1; ++k) {
          c.ours.emplace_back(floatReal_.singleSidedMagnitude(k), 0.0);
        }
        break;
      }
    }
  }

 private:
  ComplexToComplexDoubleFft doubleComplex_;
  RealToComplexDoubleFft doubleReal_;
  ComplexToComplexFloatFft floatComplex_;
  RealToComplexFloatFft floatReal_;
};

TEST(FftEngines, OutputsMatchNumpyOnTheSameWindowedInput) {
  const int32_t windows[] = {0, 1, 2, 3, 4, 16, 17, 18};
  // Hann over 2 points is all zero: it gets 7.
  const uint64_t lengths[] = {1, 7, 2, 64, 1000, 4096, 12, 3};
  std::vector<Case> cases;
  size_t w = 0;
  for (Engine engine : {Engine::DoubleComplex, Engine::DoubleReal, Engine::FloatComplex, Engine::FloatReal}) {
    for (uint64_t n : lengths) {
      cases.push_back({engine, windows[w++ % std::size(windows)], n, {}, {}});
    }
  }
  EngineSet engines;
  for (auto& c : cases) {
    engines.run(c);
  }
  const auto reference = numpyReference(cases);
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& ref = reference[i];
    SCOPED_TRACE("case " + std::to_string(i) + " n=" + std::to_string(c.n) + " window=" + std::to_string(c.window));
    ASSERT_EQ(c.ours.size(), ref.size());
    double largest = 0.0;
    for (const auto& b : ref) {
      largest = std::max(largest, std::abs(b));
    }
    ASSERT_GT(largest, 0.0);
    for (size_t k = 0; k < ref.size(); ++k) {
      if (!isFloat(c.engine)) {
        EXPECT_LE(std::abs(c.ours[k] - ref[k]), 1e-12 * largest) << "bin " << k;
        continue;
      }
      double expected = std::abs(ref[k]);
      if (c.engine == Engine::FloatReal && k != 0 && 2 * k != c.n) {
        expected *= 2.0;
      }
      EXPECT_LE(std::abs(c.ours[k].real() - expected), 1e-5 * largest) << "bin " << k;
    }
  }
}

TEST(FftEngines, ComplexRectangularConstantGivesTheFirstBinOnly) {
  ComplexToComplexDoubleFft fft;
  fft.setSize(4);
  for (uint64_t i = 0; i < 4; ++i) {
    fft.setInput(i, 1.0, 0.0);
  }
  fft.execute();
  const Bins expected = {{4, 0}, {0, 0}, {0, 0}, {0, 0}};
  EXPECT_EQ(Bins(fft.output().begin(), fft.output().end()), expected);
}

TEST(FftEngines, SingleSidedMagnitudeDoublesOnlyMirroredBins) {
  // DC 1, a tone of amplitude 1 at bin 2 and 0.5 at the Nyquist bin: single-sided amplitudes
  // times n are 8, 8 and 4.
  RealToComplexFloatFft fft;
  fft.setSize(8);
  for (uint64_t k = 0; k < 8; ++k) {
    const double t = static_cast<double>(k);
    fft.setInput(k, static_cast<float>(1.0 + std::cos(2 * M_PI * 2 * t / 8) + 0.5 * std::cos(M_PI * t)));
  }
  fft.execute();
  EXPECT_NEAR(fft.singleSidedMagnitude(0), 8.0f, 1e-5);
  EXPECT_NEAR(fft.singleSidedMagnitude(1), 0.0f, 1e-5);
  EXPECT_NEAR(fft.singleSidedMagnitude(2), 8.0f, 1e-5);
  EXPECT_NEAR(fft.singleSidedMagnitude(4), 4.0f, 1e-5);
  // Odd lengths have no Nyquist bin: the last bin has a mirror image.
  fft.setSize(5);
  for (uint64_t k = 0; k < 5; ++k) {
    fft.setInput(k, static_cast<float>(std::cos(2 * M_PI * 2 * static_cast<double>(k) / 5)));
  }
  fft.execute();
  EXPECT_NEAR(fft.singleSidedMagnitude(2), 5.0f, 1e-5);
}

class CountingEngine : public ComplexToComplexDoubleFft {
 public:
  std::vector<uint64_t> sizesSeenByPlanner;

 protected:
  fftw_plan_s* makePlan(uint64_t n) override {
    sizesSeenByPlanner.push_back(size());
    return ComplexToComplexDoubleFft::makePlan(n);
  }
};

TEST(FftwPlan, PlansOnlyWhenTheLengthChangesAndDropsTheOldPlanFirst) {
  CountingEngine fft;
  fft.setSize(8);
  fft.setSize(8);
  EXPECT_EQ(fft.sizesSeenByPlanner, std::vector<uint64_t>{0});
  EXPECT_EQ(fft.size(), 8u);
  fft.setSize(16);
  // The planner saw no plan left: the plan of 8 points was gone before the new one was made.
  EXPECT_EQ(fft.sizesSeenByPlanner, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(fft.size(), 16u);
}

TEST(FftwPlan, ResizingKeepsEarlierInputsAndZeroesNewOnes) {
  ComplexToComplexDoubleFft fft;
  fft.setSize(4);
  for (uint64_t i = 0; i < 4; ++i) {
    fft.setInput(i, 1.0, 0.0);
  }
  fft.setSize(8);
  fft.execute();
  // [1 1 1 1 0 0 0 0]: bin 0 sums to 4, bin 4 alternates to 0, bin 2 is 1 - j - 1 + j = 0.
  EXPECT_NEAR(std::abs(fft.output()[0] - std::complex<double>(4, 0)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(fft.output()[4]), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(fft.output()[2]), 0.0, 1e-15);
}

TEST(FftwPlan, LengthsFftwCannotTakeAreRefusedWithoutChange) {
  RealToComplexDoubleFft fft;
  fft.setSize(8);
  EXPECT_EQ(test::messageOf([&] { fft.setSize(uint64_t{1} << 31); }),
            "FFT length 2147483648 exceeds the limit 2147483647.");
  EXPECT_EQ(fft.size(), 8u);
  EXPECT_EQ(fft.output().size(), 5u);
}

TEST(FftwPlan, ZeroLengthHasNoPlanAndExecutesNothing) {
  RealToComplexDoubleFft never;
  never.execute();
  EXPECT_EQ(never.size(), 0u);
  EXPECT_TRUE(never.output().empty());
  ComplexToComplexFloatFft fft;
  fft.setSize(4);
  fft.setSize(0);
  EXPECT_EQ(fft.size(), 0u);
  fft.execute();
}

TEST(FftwPlan, EnginesPlanAndRunOnSeveralThreads) {
  // Planning takes the process-wide lock of its precision; each thread owns its engines.
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (uint64_t round = 0; round < 50; ++round) {
        const uint64_t n = 4 + (round * 7 + static_cast<uint64_t>(t)) % 60;
        RealToComplexDoubleFft real;
        RealToComplexFloatFft single;
        real.setSize(n);
        single.setSize(n);
        for (uint64_t i = 0; i < n; ++i) {
          real.setInput(i, 1.0);
          single.setInput(i, 1.0f);
        }
        real.execute();
        single.execute();
        if (real.output()[0] != std::complex<double>(static_cast<double>(n), 0.0) ||
            std::abs(single.singleSidedMagnitude(0) - static_cast<float>(n)) > 1e-4f) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quvane
