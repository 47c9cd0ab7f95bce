// Spectrum rows per second through the data acquisition module's FFT worker (record queued, one
// worker step: engine lookup, window, transform, bins copied into the record, record handed to the
// ready queue) against a bare FFTW plan windowing and transforming the same rows with a precomputed
// window, both timed in the same iteration. ratio_vs_fftw is (worker rows/s) / (bare rows/s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include <fftw3.h>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_daq/fft_worker.hpp"
#include "quvane/threading/exception_carrier.hpp"
#include "smoke_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quvane::detail::SignalFftMetaData;
using quvane::detail::TriggerMetaData;

constexpr int32_t kHann = 1;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// state.range(0): columns per row (a power of two, so the whole row is transformed).
void BM_DaqFftWorkerRows(benchmark::State& state) {
  const size_t n = quvane::bench::smokeRun() ? 256 : static_cast<size_t>(state.range(0));
  const size_t rowCount = quvane::bench::smokeRun() ? 4 : 64;

  std::vector<std::shared_ptr<TriggerMetaData>> records;
  for (size_t r = 0; r < rowCount; ++r) {
    auto record = std::make_shared<TriggerMetaData>(quvane::TriggerEvent{r + 1, 0}, 1, 0.0);
    auto& row = record->node("/dev1/demods/0/sample", 1, n);
    for (size_t i = 0; i < n; ++i) {
      row.values()[0][i] = std::sin(0.01 * static_cast<double>(i * (r + 1)));
    }
    row.addSignal("x.fft.abs", 1, 0, 0, SignalFftMetaData::kReal, 1e-8, 0.01, 1e5, kHann, 4);
    records.push_back(std::move(record));
  }
  quvane::threading::ExceptionCarrier carrier(16);
  quvane::detail::MetaDataQueues queues;
  auto worker = quvane::detail::FFTCalc::make(carrier, queues);

  const auto window = quvane::makeFftWindow(kHann, n);
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) {
    w[i] = window->getCoefficient(i);
  }
  const size_t bins = n / 2 + 1;
  double* in = fftw_alloc_real(n);
  fftw_complex* out = fftw_alloc_complex(bins);
  fftw_plan bare = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
  std::vector<std::complex<double>> bareSpectrum(bins);
  double bareSeconds = 0.0;
  double workerSeconds = 0.0;

  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& record : records) {
      const auto& x = record->nodes().begin()->second->values()[0];
      for (size_t i = 0; i < n; ++i) {
        in[i] = x[i] * w[i];
      }
      fftw_execute(bare);
      std::memcpy(static_cast<void*>(bareSpectrum.data()), out, bins * sizeof(fftw_complex));
      benchmark::DoNotOptimize(bareSpectrum.data());
    }
    const double bareIteration = secondsSince(start);

    start = Clock::now();
    for (const auto& record : records) {
      queues.processing->push(record);
      worker->step();
      benchmark::DoNotOptimize(queues.ready->tryPop());
    }
    const double workerIteration = secondsSince(start);
    bareSeconds += bareIteration;
    workerSeconds += workerIteration;
    state.SetIterationTime(workerIteration);
  }
  const auto& last = records.back()->nodes().begin()->second->signals().at("x.fft.abs").spectrum();
  if (last != bareSpectrum) {
    state.SkipWithError("the worker and the bare plan disagree");
  }
  fftw_destroy_plan(bare);
  fftw_free(out);
  fftw_free(in);
  const double iterations = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rowCount));
  state.counters["rows_per_s"] = static_cast<double>(rowCount) * iterations / workerSeconds;
  state.counters["bare_rows_per_s"] = static_cast<double>(rowCount) * iterations / bareSeconds;
  state.counters["ratio_vs_fftw"] = bareSeconds / workerSeconds;
}
BENCHMARK(BM_DaqFftWorkerRows)->Arg(1024)->Arg(16384)->ArgName("n")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
