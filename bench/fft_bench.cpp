// FFT rows per second through our FFT engines (window from the cache, input windowed through
// forEachCoefficient, execute, bins copied out, as a spectrum worker does per row) against a bare
// FFTW plan doing the same work with a precomputed window, both timed in the same iteration on the same rows. The counter
// ratio_vs_fftw is (our rows per second) / (bare rows per second): 1 means no overhead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include <fftw3.h>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_fft/fftw_plan.hpp"
#include "smoke_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Bins = std::vector<std::complex<double>>;

constexpr int32_t kHann = 1;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<std::vector<double>> makeRows(size_t rows, size_t n) {
  std::vector<std::vector<double>> result(rows, std::vector<double>(n));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < n; ++i) {
      result[r][i] = std::sin(0.01 * static_cast<double>(i * (r + 1))) + 0.001 * static_cast<double>(r);
    }
  }
  return result;
}

// state.range(0): row length; state.range(1): 1 for complex rows (the imaginary part is the row
// reversed), 0 for real rows.
void BM_FftRows(benchmark::State& state) {
  const size_t n = quvane::bench::smokeRun() ? 256 : static_cast<size_t>(state.range(0));
  const bool complexRows = state.range(1) != 0;
  const size_t rowCount = quvane::bench::smokeRun() ? 4 : 64;
  const auto rows = makeRows(rowCount, n);

  quvane::FftWindowCache cache;
  quvane::ComplexToComplexDoubleFft complexFft;
  quvane::RealToComplexDoubleFft realFft;

  const auto window = quvane::makeFftWindow(kHann, n);
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = window->getCoefficient(i);
  }
  const size_t bins = complexRows ? n : n / 2 + 1;
  double* realIn = fftw_alloc_real(n);
  fftw_complex* complexIn = fftw_alloc_complex(n);
  fftw_complex* out = fftw_alloc_complex(n);
  fftw_plan bare = complexRows ? fftw_plan_dft_1d(static_cast<int>(n), complexIn, out, FFTW_FORWARD, FFTW_ESTIMATE)
                               : fftw_plan_dft_r2c_1d(static_cast<int>(n), realIn, out, FFTW_ESTIMATE);
  Bins spectrum;
  Bins bareSpectrum(bins);
  double bareSeconds = 0.0;
  double oursSeconds = 0.0;

  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& row : rows) {
      if (complexRows) {
        for (size_t i = 0; i < n; ++i) {
          complexIn[i][0] = row[i] * w[i];
          complexIn[i][1] = row[n - 1 - i] * w[i];
        }
      } else {
        for (size_t i = 0; i < n; ++i) {
          realIn[i] = row[i] * w[i];
        }
      }
      fftw_execute(bare);
      std::memcpy(static_cast<void*>(bareSpectrum.data()), out, bins * sizeof(fftw_complex));
      benchmark::DoNotOptimize(bareSpectrum.data());
    }
    const double bareIteration = secondsSince(start);

    start = Clock::now();
    for (const auto& row : rows) {
      const auto cached = cache.get(kHann, n);
      if (complexRows) {
        complexFft.setSize(n);
        quvane::forEachCoefficient(*cached, n, [&](uint64_t i, double c) {
          complexFft.setInput(i, row[i] * c, row[n - 1 - i] * c);
        });
        complexFft.execute();
        spectrum.assign(complexFft.output().begin(), complexFft.output().end());
      } else {
        realFft.setSize(n);
        quvane::forEachCoefficient(*cached, n, [&](uint64_t i, double c) { realFft.setInput(i, row[i] * c); });
        realFft.execute();
        spectrum.assign(realFft.output().begin(), realFft.output().end());
      }
      benchmark::DoNotOptimize(spectrum.data());
    }
    const double oursIteration = secondsSince(start);
    bareSeconds += bareIteration;
    oursSeconds += oursIteration;
    state.SetIterationTime(oursIteration);
  }
  if (spectrum != bareSpectrum) {
    state.SkipWithError("the engine and the bare plan disagree");
  }
  fftw_destroy_plan(bare);
  fftw_free(out);
  fftw_free(complexIn);
  fftw_free(realIn);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rowCount));
  state.counters["rows_per_s"] = static_cast<double>(rowCount) * iterations / oursSeconds;
  state.counters["bare_rows_per_s"] = static_cast<double>(rowCount) * iterations / bareSeconds;
  state.counters["ratio_vs_fftw"] = bareSeconds / oursSeconds;
}
BENCHMARK(BM_FftRows)
    ->ArgsProduct({{1024, 16384, 262144}, {0, 1}})
    ->ArgNames({"n", "complex"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
