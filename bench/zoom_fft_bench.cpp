// Zoom FFT spectra per second: the transform of one demodulator (event taken into the ring
// buffer, due check, window, complex transform, spectrum wave with grid, filter response and
// header written) against a bare FFTW plan of the same size windowing the same samples from
// memory with a precomputed window and copying its bins out, both timed in the same iteration.
// ratio_vs_fftw is (zoom spectra/s) / (bare spectra/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/module_zoom_fft/binary_fft.hpp"
#include "smoke_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kHann = 1;
constexpr uint64_t kSpacing = 60000;
constexpr double kTimeBase = 1.0 / 60e6;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// state.range(0): log2 of the spectrum length. Every event holds one full length, so that with no
// overlap each event gives one full-length spectrum.
void BM_ZoomFftSpectra(benchmark::State& state) {
  const uint64_t bit = quvane::bench::smokeRun() ? 8 : static_cast<uint64_t>(state.range(0));
  const uint64_t n = uint64_t{1} << bit;
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = static_cast<uint32_t>(n);
  std::vector<std::complex<double>> samples(n);
  for (uint64_t i = 0; i < n; ++i) {
    samples[i] = std::polar(0.5, 0.37 * static_cast<double>(i)) + std::polar(0.01, -1.1 * static_cast<double>(i));
  }
  uint64_t next = 1000;  // timestamp of the next sample
  const auto stampEvent = [&] {
    for (uint64_t i = 0; i < n; ++i) {
      QVDemodSample s{};
      s.timestamp = next;
      s.x = samples[i].real();
      s.y = samples[i].imag();
      s.frequency = 1e5;
      next += kSpacing;
      std::memcpy(event->data + i * sizeof s, &s, sizeof s);
    }
  };
  quvane::detail::BinaryFFT zoom(bit, 0, false, 0, 3, 0.0, 1e-3, kTimeBase, kHann);
  quvane::CoreSpectrumWave spectrum(1, 0);
  // Through the previews first: the timed spectra all have the full length.
  for (uint64_t e = 0; e < bit; ++e) {
    stampEvent();
    zoom.appendEvent(*event);
    if (zoom.transformDue()) zoom.doFFT();
  }

  const auto window = quvane::makeFftWindow(kHann, n);
  std::vector<double> w(n);
  for (uint64_t i = 0; i < n; ++i) w[i] = window->getCoefficient(i);
  fftw_complex* in = fftw_alloc_complex(n);
  fftw_complex* out = fftw_alloc_complex(n);
  fftw_plan bare = fftw_plan_dft_1d(static_cast<int>(n), in, out, FFTW_FORWARD, FFTW_ESTIMATE);
  std::vector<std::complex<double>> bareSpectrum(n);
  double bareSeconds = 0.0;
  double zoomSeconds = 0.0;
  uint64_t spectra = 0;

  for (auto _ : state) {
    stampEvent();
    auto start = Clock::now();
    for (uint64_t i = 0; i < n; ++i) {
      in[i][0] = samples[i].real() * w[i];
      in[i][1] = samples[i].imag() * w[i];
    }
    fftw_execute(bare);
    std::memcpy(static_cast<void*>(bareSpectrum.data()), out, n * sizeof(fftw_complex));
    benchmark::DoNotOptimize(bareSpectrum.data());
    const double bareIteration = secondsSince(start);

    start = Clock::now();
    zoom.appendEvent(*event);
    if (zoom.transformDue()) {
      zoom.doFFT();
      zoom.writeSpectrum(spectrum);
      ++spectra;
    }
    benchmark::DoNotOptimize(spectrum.getSignals().size());
    const double zoomIteration = secondsSince(start);
    bareSeconds += bareIteration;
    zoomSeconds += zoomIteration;
    state.SetIterationTime(zoomIteration);
  }
  // Bin 1 of the bare plan is point n/2 of the spectrum, scaled by 1 / (coherent gain * n).
  const double scale = 1.0 / (window->coherentGain() * static_cast<double>(n));
  const double expected = bareSpectrum[1].real() * scale;
  if (spectra != static_cast<uint64_t>(state.iterations()) ||
      std::abs(spectrum.getSignal("x")[n / 2] - expected) > 1e-9 * (1.0 + std::abs(expected))) {
    state.SkipWithError("the zoom transform and the bare plan disagree");
  }
  fftw_destroy_plan(bare);
  fftw_free(out);
  fftw_free(in);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.counters["spectra_per_s"] = iterations / zoomSeconds;
  state.counters["bare_spectra_per_s"] = iterations / bareSeconds;
  state.counters["ratio_vs_fftw"] = bareSeconds / zoomSeconds;
}
BENCHMARK(BM_ZoomFftSpectra)->Arg(10)->Arg(15)->ArgName("bit")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
