#include "quvane/module_daq/fft_worker.hpp"

#include <algorithm>
#include <utility>

#include "quvane/module_fft/fft_length.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::detail {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

/// The largest power of two not above n, and 1 for n = 0, so that every transform has a length.
uint64_t transformLength(uint64_t n) { return std::max<uint64_t>(floorPowerOfTwo(n), 1); }

}  // namespace

void MetaDataProcessingQueue::push(TriggerMetaDataPtr record) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      // Nothing pops a stopped queue: keeping the record would only grow the queue.
      return;
    }
    queue_.push_back(std::move(record));
  }
  condition_.notify_one();
}

void MetaDataProcessingQueue::pushLimited(const TriggerMetaDataPtr& record, std::size_t limit) {
  Dropped dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = dropOldest(limit);
  }
  if (dropped.count > 0 && !dropped.markedSurvivor) {
    // Nothing queued is left to carry the mark; the module thread still owns this record.
    record->setRowsLostBefore();
  }
  if (dropped.full) {
    logging::ThrottledLogRecord(logging::Severity::warning, 5) << kDroppedWarning;
  }
  push(record);
}

bool MetaDataProcessingQueue::dropExcess(std::size_t limit) {
  std::lock_guard lock(mutex_);
  return dropOldest(limit).full;
}

MetaDataProcessingQueue::Dropped MetaDataProcessingQueue::dropOldest(std::size_t limit) {
  Dropped dropped;
  dropped.full = queue_.size() >= limit;
  while (!stopped_ && !queue_.empty() && queue_.size() >= limit) {
    queue_.pop_front();
    ++dropped.count;
  }
  // The rows between the last one assembled and this one are gone, and its grid must say so:
  // marked under the lock, before the worker can take it.
  if (dropped.count > 0 && !queue_.empty()) {
    queue_.front()->setRowsLostBefore();
    dropped.markedSurvivor = true;
  }
  return dropped;
}

MetaDataProcessingQueue::PopResult MetaDataProcessingQueue::tryPop(TriggerMetaDataPtr& record,
                                                                    std::chrono::microseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  while (queue_.empty()) {
    if (stopped_) {
      return PopResult::stopped;
    }
    if (condition_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) {
      return stopped_ ? PopResult::stopped : PopResult::timedOut;
    }
  }
  if (stopped_) {
    return PopResult::stopped;
  }
  record = std::move(queue_.front());
  queue_.pop_front();
  return PopResult::taken;
}

MetaDataProcessingQueue::PopResult MetaDataProcessingQueue::pop(TriggerMetaDataPtr& record) {
  std::unique_lock lock(mutex_);
  condition_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
  if (stopped_) {
    return PopResult::stopped;
  }
  record = std::move(queue_.front());
  queue_.pop_front();
  return PopResult::taken;
}

void MetaDataProcessingQueue::stop() {
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    stopped_ = true;
  }
  condition_.notify_all();
}

void MetaDataProcessingQueue::clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

std::size_t MetaDataProcessingQueue::size() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool MetaDataProcessingQueue::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void MetaDataReadyQueue::push(TriggerMetaDataPtr record) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(record));
}

TriggerMetaDataPtr MetaDataReadyQueue::tryPop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    return nullptr;
  }
  TriggerMetaDataPtr record = std::move(queue_.front());
  queue_.pop_front();
  return record;
}

void MetaDataReadyQueue::clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void clearMetaDataQueues(MetaDataQueues& queues) {
  queues.processing->clear();
  queues.ready->clear();
}

void unwrapPhase(const std::vector<double>& x, std::span<double> out) {
  if (out.empty()) {
    return;
  }
  double offset = 0.0;
  out[0] = x[0];
  for (size_t i = 1; i < out.size(); ++i) {
    const double d = x[i] - x[i - 1];
    offset = (offset + (d < -kPi ? kTwoPi : 0.0)) - (d > kPi ? kTwoPi : 0.0);
    out[i] = x[i] + offset;
  }
}

void RawFFT::transform(uint64_t n, const std::vector<double>& x, const std::vector<double>& y, bool isComplex,
                       bool isPhase, int32_t windowType, std::vector<std::complex<double>>& spectrum, double& scale,
                       double& enbw) {
  const std::shared_ptr<const FftWindow> window = windows_.get(windowType, n);
  scale = (1.0 / window->getCoherentGain()) / static_cast<double>(n);
  enbw = window->getEnbw();
  if (isComplex) {
    complexFft_.setSize(n);
    forEachCoefficient(*window, n, [&](uint64_t i, double w) { complexFft_.setInput(i, x[i] * w, y[i] * w); });
    complexFft_.execute();
    const auto bins = complexFft_.output();
    spectrum.assign(bins.begin(), bins.end());
    return;
  }
  realFft_.setSize(n);
  // Without a plan the engine's input may be shorter than n; it is written only where it exists.
  const std::span<double> input = realFft_.input();
  const uint64_t written = std::min<uint64_t>(n, input.size());
  if (isPhase && written > 0) {
    unwrapPhase(x, input.first(written));
    const double first = input[0];
    // One point has no slope; it is left as it is, so its spectrum is 0.
    const double slope = written > 1 ? (input[written - 1] - first) / static_cast<double>(written - 1) : 0.0;
    forEachCoefficient(*window, written, [&](uint64_t i, double w) {
      input[i] = ((input[i] - static_cast<double>(i) * slope) - first) * w;
    });
  } else {
    forEachCoefficient(*window, written, [&](uint64_t i, double w) { input[i] = x[i] * w; });
  }
  realFft_.execute();
  const auto bins = realFft_.output();
  spectrum.assign(bins.begin(), bins.end());
}

FFTCalc::FFTCalc(threading::ExceptionHandler& handler, const MetaDataQueues& queues)
    : Runnable("FFTCalc", handler, kJoinTimeout), processing_(queues.processing), ready_(queues.ready) {}

void FFTCalc::stop() {
  Runnable::stop();
  processing_->stop();
}

void FFTCalc::join() {
  Runnable::stop();
  processing_->stop();
  Runnable::join();
}

void FFTCalc::run() {
  TriggerMetaDataPtr record;
  if (processing_->pop(record) != MetaDataProcessingQueue::PopResult::taken) {
    return;
  }
  for (auto& [path, row] : record->nodes()) {
    if (row) {
      transformRow(*row);
    }
  }
  ready_->push(std::move(record));
}

void FFTCalc::transformRow(NodeTrigMetaData& row) {
  const uint64_t columns = row.timestamps().size();
  const uint64_t fullLength = transformLength(columns);
  // A preview transforms only what was written, and never more than the row has.
  const uint64_t length = row.preview() ? std::min(transformLength(row.sampleCount()), fullLength) : fullLength;
  const auto& values = row.values();
  for (auto& [name, signal] : row.signals()) {
    std::shared_ptr<RawFFT>& engine = engines_[name];
    if (!engine) {
      engine = std::make_shared<RawFFT>();
    }
    if (row.preview()) {
      signal.setDecimation(fullLength / length);
    }
    signal.setFftLength(length);
    signal.setBinCount(signal.isComplex() ? fullLength - 1 : fullLength / 2 + 1);
    if (signal.sourceIndex() >= values.size() || signal.secondSourceIndex() >= values.size()) {
      QV_LOG(error) << kIndexOutOfBounds;
      continue;
    }
    const std::vector<double>& x = values[signal.sourceIndex()];
    const std::vector<double>& y = values[signal.secondSourceIndex()];
    if (x.size() < length || (signal.isComplex() && y.size() < length)) {
      // A transform reads `length` entries of its columns: a shorter column would be read past its end.
      QV_LOG(error) << "Source signal of " << x.size() << " values is shorter than the FFT length " << length
                    << ". Skipped FFT calculation.";
      continue;
    }
    const bool isPhase = signal.kind() == SignalFftMetaData::kPhase || signal.kind() == SignalFftMetaData::kFrequency;
    double scale = signal.scale();
    double enbw = signal.enbw();
    try {
      engine->transform(length, x, y, signal.isComplex(), isPhase, signal.windowType(), signal.spectrum(), scale,
                        enbw);
    } catch (const QVAPIException& e) {
      // An unknown window type must not end the worker: every later row would lose its spectra.
      QV_LOG(error) << e.what() << " Skipped FFT calculation.";
      continue;
    }
    signal.setScale(scale);
    signal.setEnbw(enbw);
  }
}

}  // namespace quvane::detail
