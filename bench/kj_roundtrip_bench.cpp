// Round trip of a job posted from another thread to the KJ I/O thread and back, against a
// plain hand-off to a worker thread through a mutex and a condition variable. Both are timed
// in the same loop, one after the other, so that the ratio does not depend on the machine's
// mood of the moment.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "quvane/kj_asio/executors.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quvane::kj_asio::AnyExecutor;

// A worker that runs one job at a time, handed over under a mutex.
class PlainWorker {
 public:
  PlainWorker() : thread_([this] { loop(); }) {}
  ~PlainWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void roundTrip(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    wake_.notify_all();
    finished_.wait(lock, [this] { return done_; });
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || job_ != nullptr; });
      if (stopping_) {
        return;
      }
      auto job = std::move(job_);
      job_ = nullptr;
      job();
      done_ = true;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::function<void()> job_;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

quvane::threading::ExceptionCarrier& carrier() {
  static quvane::threading::ExceptionCarrier instance(16);
  return instance;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void report(benchmark::State& state, double kjSeconds, double baselineSeconds) {
  const double iterations = static_cast<double>(state.iterations());
  state.counters["kj_ns"] = kjSeconds / iterations * 1e9;
  state.counters["baseline_ns"] = baselineSeconds / iterations * 1e9;
  state.counters["ratio_vs_baseline"] = baselineSeconds > 0 ? kjSeconds / baselineSeconds : 0.0;
}

// The caller has no event loop and blocks until the job has run on the I/O thread.
void BM_KjBlockingRoundTrip(benchmark::State& state) {
  auto owner = quvane::kj_asio::launchKjIoContextThread("kj_bench_io", carrier());
  AnyExecutor executor = quvane::kj_asio::makeExecutor(quvane::kj_asio::ExecutorOptions(owner));
  PlainWorker baseline;
  int counter = 0;
  double kjSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    executor.execute([&counter] { ++counter; });
    const auto middle = Clock::now();
    baseline.roundTrip([&counter] { ++counter; });
    const auto end = Clock::now();
    kjSeconds += seconds(middle - start);
    baselineSeconds += seconds(end - middle);
    state.SetIterationTime(seconds(middle - start));
  }
  benchmark::DoNotOptimize(counter);
  report(state, kjSeconds, baselineSeconds);
}
BENCHMARK(BM_KjBlockingRoundTrip)->UseManualTime();

// The caller runs its own KJ loop and waits for the result promise there.
void BM_KjAsyncRoundTrip(benchmark::State& state) {
  auto owner = quvane::kj_asio::launchKjIoContextThread("kj_bench_io", carrier());
  AnyExecutor executor = quvane::kj_asio::makeExecutor(quvane::kj_asio::ExecutorOptions(owner));
  auto context = quvane::kj_asio::ThreadLocalExecutionContext::getOrCreate();
  PlainWorker baseline;
  int counter = 0;
  double kjSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    executor.executeAsync([&counter] { ++counter; }).wait(context->waitScope());
    const auto middle = Clock::now();
    baseline.roundTrip([&counter] { ++counter; });
    const auto end = Clock::now();
    kjSeconds += seconds(middle - start);
    baselineSeconds += seconds(end - middle);
    state.SetIterationTime(seconds(middle - start));
  }
  benchmark::DoNotOptimize(counter);
  report(state, kjSeconds, baselineSeconds);
}
BENCHMARK(BM_KjAsyncRoundTrip)->UseManualTime();

}  // namespace
