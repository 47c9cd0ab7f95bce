#pragma once

// The data acquisition module's spectra are computed on a worker thread of their own, so that the
// module thread never waits for a transform. Trigger records go to the worker through the
// processing queue and come back through the ready queue; the worker only windows, prepares
// (phase unwrap and detrend) and transforms; the row assembly scales the bins.

#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "quvane/module_fft/fft_window.hpp"
#include "quvane/module_fft/fftw_plan.hpp"
#include "quvane/foundation/shared_maker.hpp"
#include "quvane/module_daq/trigger_metadata.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::detail {

using TriggerMetaDataPtr = std::shared_ptr<TriggerMetaData>;

/// Records waiting for the worker; the module thread pushes, the worker blocks in `pop`.
class MetaDataProcessingQueue {
 public:
  enum class PopResult : int { taken = 0, stopped = 1, timedOut = 2 };

  static constexpr const char* kDroppedWarning =
      "Too many triggers accumulated on processing queue. Excessive triggers dropped.";

  /// Appends and wakes one waiter. A stopped queue discards the record: no one will take it.
  void push(TriggerMetaDataPtr record);
  /// Drops the oldest records so that at most limit − 1 wait, warns (throttled, 5 s) when any
  /// was dropped, then pushes. The record that follows the dropped ones is marked with
  /// `TriggerMetaData::setRowsLostBefore`.
  void pushLimited(const TriggerMetaDataPtr& record, std::size_t limit);
  /// Discards the oldest records while at least `limit` wait and the queue is not stopped, and
  /// marks the oldest one left; true when at least `limit` waited on entry.
  bool dropExcess(std::size_t limit);
  /// Waits at most `timeout` for a record.
  PopResult tryPop(TriggerMetaDataPtr& record, std::chrono::microseconds timeout);
  /// Waits for a record or for `stop`.
  PopResult pop(TriggerMetaDataPtr& record);
  /// Discards every record and wakes every waiter; pops report stopped from now on.
  void stop();
  /// Discards every record; the stopped flag stays as it is.
  void clear();
  std::size_t size();
  bool stopped();

 private:
  struct Dropped {
    bool full = false;  // at least the limit waited
    std::size_t count = 0;
    bool markedSurvivor = false;
  };
  /// The dropping of `dropExcess`, with the lock held.
  Dropped dropOldest(std::size_t limit);

  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<TriggerMetaDataPtr> queue_;
  bool stopped_ = false;
};

/// Records the worker has finished; the module thread polls it without waiting.
class MetaDataReadyQueue {
 public:
  void push(TriggerMetaDataPtr record);
  /// The oldest record, or null when none waits.
  TriggerMetaDataPtr tryPop();
  void clear();

 private:
  std::mutex mutex_;
  std::deque<TriggerMetaDataPtr> queue_;
};

/// The module's pair of queues, shared with its worker.
struct MetaDataQueues {
  std::shared_ptr<MetaDataProcessingQueue> processing = std::make_shared<MetaDataProcessingQueue>();
  std::shared_ptr<MetaDataReadyQueue> ready = std::make_shared<MetaDataReadyQueue>();
};

/// Empties the processing queue, then the ready queue (each under its own lock); a record the
/// worker holds still reaches the ready queue afterwards.
void clearMetaDataQueues(MetaDataQueues& queues);

/// Writes the first out.size() entries of the phase `x` (radians) into `out`, adding 2π at every
/// step that falls by more than π and subtracting it at every step that rises by more than π
/// (steps are taken on the raw samples; a step of exactly ±π stays).
void unwrapPhase(const std::vector<double>& x, std::span<double> out);

/// The transform engines and windows of one signal name; used by the worker thread only.
class RawFFT {
 public:
  /// Transforms the first n entries of `x` (and `y` for a complex transform; `y` is not read
  /// otherwise), windowed by `windowType`. A phase transform unwraps `x` and removes the straight
  /// line through its end points first. `spectrum` gets n bins (complex) or n / 2 + 1 (real);
  /// `scale` = 1 / (coherent gain · n), `enbw` the window's noise bandwidth in bins. The columns
  /// must hold n entries. QVAPIException "Unknown FFT window function." for an unknown type.
  void transform(uint64_t n, const std::vector<double>& x, const std::vector<double>& y, bool isComplex,
                 bool isPhase, int32_t windowType, std::vector<std::complex<double>>& spectrum, double& scale,
                 double& enbw);

 private:
  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  FftWindowCache windows_;
};

/// The worker thread: each step transforms every frequency-domain signal of one record.
class FFTCalc : public threading::Runnable, public SharedMaker<FFTCalc> {
 public:
  static constexpr std::chrono::milliseconds kJoinTimeout{10000};
  static constexpr const char* kIndexOutOfBounds = "Source signal index out of bounds. Skipped FFT calculation.";

  /// Stops the processing queue too, so that a worker blocked in `pop` wakes.
  void stop() override;
  void join() override;

  /// One step of the thread loop, on the caller's thread.
  void step() { run(); }

 protected:
  void run() override;

 private:
  friend class SharedMaker<FFTCalc>;

  FFTCalc(threading::ExceptionHandler& handler, const MetaDataQueues& queues);

  void transformRow(NodeTrigMetaData& row);

  std::shared_ptr<MetaDataProcessingQueue> processing_;
  std::shared_ptr<MetaDataReadyQueue> ready_;
  std::map<std::string, std::shared_ptr<RawFFT>> engines_;
};

}  // namespace quvane::detail
