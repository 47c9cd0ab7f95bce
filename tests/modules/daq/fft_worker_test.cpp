#include "quvane/module_daq/fft_worker.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/python_reference.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::detail {
namespace {

using Kind = SignalFftMetaData;
using Bins = std::vector<std::complex<double>>;

const std::string kPath = "/dev1/demods/0/sample";

/// A record with one node row of `columns` columns and two value vectors (x, y).
TriggerMetaDataPtr makeRecord(uint64_t columns, uint64_t timestamp = 1000) {
  auto record = std::make_shared<TriggerMetaData>(TriggerEvent{timestamp, 0}, 10, 0.0);
  record->node(kPath, 2, columns);
  return record;
}

NodeTrigMetaData& rowOf(const TriggerMetaDataPtr& record) { return *record->nodes().at(kPath); }

void addSignal(const TriggerMetaDataPtr& record, const std::string& name, int32_t kind, int32_t window = 0,
               uint64_t source = 0, uint64_t second = 1) {
  rowOf(record).addSignal(name, 10, source, second, kind, 1e-9, 0.01, 1e5, window, 4);
}

/// Runs one worker step on this thread and returns the record from the ready queue.
TriggerMetaDataPtr transformOnce(const TriggerMetaDataPtr& record) {
  threading::ExceptionCarrier carrier(16);
  MetaDataQueues queues;
  auto worker = FFTCalc::make(carrier, queues);
  queues.processing->push(record);
  worker->step();
  EXPECT_EQ(queues.processing->size(), 0u);
  return queues.ready->tryPop();
}

TEST(FftWorker, LengthsBinCountsAndPreviewDecimation) {
  struct Case {
    uint64_t columns;
    bool preview;
    uint64_t written;
    int32_t kind;
    uint64_t length;
    uint64_t bins;
    uint64_t decimation;
  };
  const Case cases[] = {
      {1000, false, 0, Kind::kReal, 512, 257, 1},     {1000, false, 0, Kind::kPhase, 512, 257, 1},
      {1000, false, 0, Kind::kFrequency, 512, 257, 1}, {1000, false, 0, Kind::kComplex, 512, 511, 1},
      {1000, true, 300, Kind::kReal, 256, 257, 2},    {1000, true, 300, Kind::kComplex, 256, 511, 2},
      {1000, true, 0, Kind::kReal, 1, 257, 512},      {8, false, 0, Kind::kComplex, 8, 7, 1},
      {1, false, 0, Kind::kReal, 1, 1, 1},            {1, false, 0, Kind::kComplex, 1, 0, 1},
      // A written count above the columns cannot make the transform read past the row.
      {16, true, 100, Kind::kReal, 16, 9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.columns << " columns, preview " << c.preview << " of " << c.written
                                      << ", kind " << c.kind);
    auto record = makeRecord(c.columns);
    auto& row = rowOf(record);
    row.setPreview(c.preview);
    row.setSampleCount(c.written);
    for (auto& column : row.values()) {
      std::fill(column.begin(), column.end(), 0.5);
    }
    addSignal(record, "s", c.kind);
    const auto done = transformOnce(record);
    ASSERT_EQ(done, record);
    const auto& signal = rowOf(done).signals().at("s");
    EXPECT_EQ(signal.fftLength(), c.length);
    EXPECT_EQ(signal.binCount(), c.bins);
    EXPECT_EQ(signal.decimation(), c.decimation);
    EXPECT_EQ(signal.spectrum().size(), c.kind == Kind::kComplex ? c.length : c.length / 2 + 1);
  }
}

TEST(FftWorker, ComplexRectangularConstantGivesOneBin) {
  auto record = makeRecord(4);
  auto& row = rowOf(record);
  row.values()[0].assign(4, 1.0);
  row.values()[1].assign(4, 0.0);
  addSignal(record, "xiy.fft.abs", Kind::kComplex, 0);
  const auto& signal = rowOf(transformOnce(record)).signals().at("xiy.fft.abs");
  EXPECT_EQ(signal.spectrum(), (Bins{{4, 0}, {0, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(signal.scale(), 0.25);
  EXPECT_EQ(signal.enbw(), 1.0);
}

TEST(FftWorker, ScaleAndEnbwFollowTheWindow) {
  struct Case {
    int32_t window;
    double gain;
    double enbw;
  };
  for (const auto& c : {Case{1, 0.5, 1.5}, Case{3, 0.35875, 2.00435295}, Case{18, 0.5, 1.5}}) {
    SCOPED_TRACE(c.window);
    auto record = makeRecord(64);
    rowOf(record).values()[0].assign(64, 1.0);
    addSignal(record, "r.fft.abs", Kind::kReal, c.window);
    const auto& signal = rowOf(transformOnce(record)).signals().at("r.fft.abs");
    EXPECT_EQ(signal.scale(), (1.0 / c.gain) / 64.0);
    EXPECT_EQ(signal.enbw(), c.enbw);
  }
}

TEST(FftWorker, PhaseUnwrapAddsOrRemovesWholeTurns) {
  struct Case {
    std::vector<double> phase;
    std::vector<double> unwrapped;
  };
  const Case cases[] = {
      {{3.0, -3.0}, {3.0, 3.283185307179586}},
      {{-3.0, 3.0}, {-3.0, -3.283185307179586}},
      {{0.0, std::numbers::pi, 0.0}, {0.0, std::numbers::pi, 0.0}},  // exactly ±π stays
      {{3.0, -3.0, 3.0, -3.0, -2.0}, {3.0, 3.283185307179586, 3.0, 3.283185307179586, 4.283185307179586}},
      {{1.0}, {1.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> out(c.phase.size());
    unwrapPhase(c.phase, out);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i], c.unwrapped[i], 1e-15) << i;
    }
  }
}

TEST(FftWorker, WrappedLinearPhaseIsDetrendedToNothing) {
  for (int32_t kind : {Kind::kPhase, Kind::kFrequency}) {
    for (int32_t window : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " window " << window);
      auto record = makeRecord(256);
      auto& x = rowOf(record).values()[0];
      for (size_t i = 0; i < x.size(); ++i) {
        x[i] = std::remainder(0.3 + 0.7 * static_cast<double>(i), 2 * std::numbers::pi);
      }
      addSignal(record, "theta.fft.abs", kind, window);
      const auto& signal = rowOf(transformOnce(record)).signals().at("theta.fft.abs");
      ASSERT_EQ(signal.spectrum().size(), 129u);
      for (const auto& bin : signal.spectrum()) {
        EXPECT_LT(std::abs(bin), 1e-10);
      }
    }
  }
}

TEST(FftWorker, OnePointPhaseSpectrumIsZero) {
  auto record = makeRecord(1);
  rowOf(record).values()[0][0] = 2.5;
  addSignal(record, "theta.fft.abs", Kind::kPhase);
  const auto& signal = rowOf(transformOnce(record)).signals().at("theta.fft.abs");
  EXPECT_EQ(signal.spectrum(), (Bins{{0, 0}}));
}

TEST(FftWorker, SignalsThatCannotBeTransformedAreSkippedAndTheRecordGoesOn) {
  struct Case {
    const char* name;
    int32_t kind;
    uint64_t source;
    uint64_t second;
    int32_t window;
    uint64_t columns;
    const char* message;
  };
  const Case cases[] = {
      {"second index beyond, real kind", Kind::kReal, 0, 2, 0, 8, FFTCalc::kIndexOutOfBounds},
      {"first index beyond", Kind::kComplex, 5, 1, 0, 8, FFTCalc::kIndexOutOfBounds},
      {"empty row", Kind::kReal, 0, 1, 0, 0, "Source signal of 0 values is shorter than the FFT length 1. Skipped FFT calculation."},
      {"unknown window", Kind::kReal, 0, 1, 5, 8, "Unknown FFT window function. Skipped FFT calculation."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    auto record = makeRecord(c.columns);
    addSignal(record, "bad", c.kind, c.window, c.source, c.second);
    addSignal(record, "good", Kind::kReal);
    for (auto& column : rowOf(record).values()) {
      std::fill(column.begin(), column.end(), 1.0);
    }
    const auto done = transformOnce(record);
    ASSERT_EQ(done, record);
    const auto& bad = rowOf(done).signals().at("bad");
    EXPECT_TRUE(bad.spectrum().empty());
    EXPECT_EQ(bad.scale(), 1.0);
    EXPECT_TRUE(log.hasLine("error", c.message)) << log.text();
    if (c.columns > 0) {
      EXPECT_EQ(rowOf(done).signals().at("good").spectrum().size(), c.columns / 2 + 1);
    }
  }
}

TEST(FftWorker, EnginesPersistAcrossRowsOfChangingLength) {
  threading::ExceptionCarrier carrier(16);
  MetaDataQueues queues;
  auto worker = FFTCalc::make(carrier, queues);
  for (uint64_t columns : {16u, 64u, 16u, 3u}) {
    auto record = makeRecord(columns);
    rowOf(record).values()[0].assign(columns, 1.0);
    addSignal(record, "r.fft.abs", Kind::kReal);
    queues.processing->push(record);
    worker->step();
    const auto done = queues.ready->tryPop();
    ASSERT_EQ(done, record);
    const uint64_t n = columns == 3 ? 2 : columns;
    EXPECT_EQ(rowOf(done).signals().at("r.fft.abs").spectrum()[0], std::complex<double>(static_cast<double>(n), 0));
  }
}

TEST(MetaDataQueues, PushLimitedKeepsTheNewestAndWarnsOnce) {
  test::LogCapture log;
  MetaDataProcessingQueue queue;
  for (uint64_t i = 1; i <= 7; ++i) {
    queue.pushLimited(makeRecord(1, i), 5);
  }
  ASSERT_EQ(queue.size(), 5u);
  for (uint64_t expected = 3; expected <= 7; ++expected) {
    TriggerMetaDataPtr record;
    ASSERT_EQ(queue.tryPop(record, std::chrono::microseconds(0)), MetaDataProcessingQueue::PopResult::taken);
    EXPECT_EQ(record->trigger().timestamp, expected);
    // Only the oldest kept record follows the dropped ones.
    EXPECT_EQ(record->rowsLostBefore(), expected == 3) << expected;
  }
  const std::string text = log.text();
  size_t lines = 0;
  for (size_t at = text.find(MetaDataProcessingQueue::kDroppedWarning); at != std::string::npos;
       at = text.find(MetaDataProcessingQueue::kDroppedWarning, at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(log.hasLine("warning", MetaDataProcessingQueue::kDroppedWarning));
}

TEST(MetaDataQueues, TheRecordAfterADropIsMarkedEvenWhenNothingElseWaits) {
  struct Case {
    std::size_t limit;
    std::size_t waiting;
    uint64_t marked;  // timestamp of the marked record, 0 for none
  };
  const Case cases[] = {
      {5, 4, 0},  // below the limit: nothing dropped, nothing marked
      {5, 5, 2},  // the oldest dropped, the next oldest marked
      {1, 3, 4},  // all dropped: the pushed record carries the mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", waiting " << c.waiting);
    MetaDataProcessingQueue queue;
    for (uint64_t i = 1; i <= c.waiting; ++i) {
      queue.push(makeRecord(1, i));
    }
    queue.pushLimited(makeRecord(1, c.waiting + 1), c.limit);
    uint64_t marked = 0;
    TriggerMetaDataPtr record;
    while (queue.tryPop(record, std::chrono::microseconds(0)) == MetaDataProcessingQueue::PopResult::taken) {
      if (record->rowsLostBefore()) {
        EXPECT_EQ(marked, 0u) << "a second mark at " << record->trigger().timestamp;
        marked = record->trigger().timestamp;
      }
    }
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(MetaDataQueues, PopResultsAndStop) {
  using Pop = MetaDataProcessingQueue::PopResult;
  MetaDataProcessingQueue queue;
  TriggerMetaDataPtr record;
  EXPECT_EQ(queue.tryPop(record, std::chrono::microseconds(0)), Pop::timedOut);
  EXPECT_EQ(queue.tryPop(record, std::chrono::microseconds(100)), Pop::timedOut);
  queue.push(makeRecord(1, 1));
  queue.push(makeRecord(1, 2));
  EXPECT_EQ(queue.pop(record), Pop::taken);
  EXPECT_EQ(record->trigger().timestamp, 1u);
  queue.stop();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.pop(record), Pop::stopped);
  EXPECT_EQ(queue.tryPop(record, std::chrono::microseconds(0)), Pop::stopped);
  // Nothing takes from a stopped queue, so nothing is kept there.
  queue.pushLimited(makeRecord(1, 3), 5);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.dropExcess(5));
}

TEST(MetaDataQueues, ClearEmptiesBothAndKeepsTheStoppedFlag) {
  MetaDataQueues queues;
  queues.processing->push(makeRecord(1, 1));
  queues.ready->push(makeRecord(1, 2));
  clearMetaDataQueues(queues);
  EXPECT_EQ(queues.processing->size(), 0u);
  EXPECT_EQ(queues.ready->tryPop(), nullptr);
  EXPECT_FALSE(queues.processing->stopped());
  queues.processing->push(makeRecord(1, 3));
  EXPECT_EQ(queues.processing->size(), 1u);
}

TEST(FftWorker, StopWakesAStepWaitingForARecord) {
  threading::ExceptionCarrier carrier(16);
  MetaDataQueues queues;
  auto worker = FFTCalc::make(carrier, queues);
  std::thread waiting([&] { worker->step(); });
  worker->stop();
  waiting.join();
  EXPECT_TRUE(queues.processing->stopped());
  worker->step();  // returns at once
  EXPECT_EQ(queues.ready->tryPop(), nullptr);
}

TEST(FftWorker, WorkerThreadTransformsUntilJoined) {
  threading::ExceptionCarrier carrier(16);
  MetaDataQueues queues;
  auto worker = FFTCalc::make(carrier, queues);
  worker->start();
  for (uint64_t i = 1; i <= 3; ++i) {
    auto record = makeRecord(8, i);
    rowOf(record).values()[0].assign(8, 1.0);
    addSignal(record, "r.fft.abs", Kind::kReal, i == 2 ? 99 : 0);
    queues.processing->push(record);
  }
  std::vector<TriggerMetaDataPtr> done;
  ASSERT_TRUE(test::eventually([&] {
    while (auto record = queues.ready->tryPop()) {
      done.push_back(record);
    }
    return done.size() == 3;
  }));
  // The record with an unknown window went through without its spectrum; the worker went on.
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(done[i]->trigger().timestamp, i + 1);
    EXPECT_EQ(rowOf(done[i]).signals().at("r.fft.abs").spectrum().size(), i == 1 ? 0u : 5u);
  }
  worker->join();
  EXPECT_FALSE(worker->hasThrown());
  EXPECT_EQ(carrier.pop(), nullptr);
}

/// One row for numpy: kind, window, rows of `columns` of which `length` are transformed.
struct SpectrumCase {
  int32_t kind;
  int32_t window;
  uint64_t columns;
  bool preview = false;
  uint64_t written = 0;
};

std::vector<Bins> numpySpectra(const std::vector<std::pair<SpectrumCase, TriggerMetaDataPtr>>& cases) {
  std::ostringstream out;
  out.precision(17);
  for (const auto& [c, record] : cases) {
    const auto& signal = rowOf(record).signals().at("s");
    const auto& values = rowOf(record).values();
    out << c.kind << ' ' << c.window << ' ' << signal.fftLength() << ' ' << c.columns << '\n';
    for (uint64_t i = 0; i < c.columns; ++i) {
      out << values[0][i] << ' ' << values[1][i] << '\n';
    }
  }
  return test::parseBinRecords(test::runPythonReference(QUVANE_FFT_WORKER_REFERENCE, out.str()));
}

TEST(FftWorker, SpectraMatchNumpyOfTheSameRow) {
  const SpectrumCase table[] = {
      {Kind::kReal, 0, 1000},   {Kind::kReal, 1, 1000},     {Kind::kReal, 2, 300},
      {Kind::kReal, 3, 128},    {Kind::kReal, 4, 100},      {Kind::kReal, 16, 64},
      {Kind::kReal, 17, 64},    {Kind::kReal, 18, 64},      {Kind::kComplex, 1, 1000},
      {Kind::kComplex, 0, 33},  {Kind::kPhase, 1, 1000},    {Kind::kFrequency, 3, 257},
      {Kind::kPhase, 0, 2},     {Kind::kReal, 1, 1000, true, 300},
      {Kind::kComplex, 2, 1000, true, 130},
  };
  std::vector<std::pair<SpectrumCase, TriggerMetaDataPtr>> cases;
  threading::ExceptionCarrier carrier(16);
  MetaDataQueues queues;
  auto worker = FFTCalc::make(carrier, queues);
  uint64_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
  };
  for (const auto& c : table) {
    auto record = makeRecord(c.columns);
    auto& row = rowOf(record);
    row.setPreview(c.preview);
    row.setSampleCount(c.written);
    for (uint64_t i = 0; i < c.columns; ++i) {
      const double t = static_cast<double>(i);
      if (c.kind == Kind::kPhase || c.kind == Kind::kFrequency) {
        // A drifting phase, wrapped into (−π, π], with steps well below 3π.
        row.values()[0][i] = std::remainder(0.05 * t + 0.8 * std::sin(0.1 * t) + 0.3 * noise(), 2 * std::numbers::pi);
      } else {
        row.values()[0][i] = std::cos(0.37 * t) + 0.2 * noise();
        row.values()[1][i] = 0.5 * std::sin(0.37 * t) + 0.2 * noise();
      }
    }
    addSignal(record, "s", c.kind, c.window);
    queues.processing->push(record);
    worker->step();
    ASSERT_EQ(queues.ready->tryPop(), record);
    cases.emplace_back(c, record);
  }
  const auto reference = numpySpectra(cases);
  ASSERT_EQ(reference.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& [c, record] = cases[k];
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " window " << c.window << " columns " << c.columns
                                      << " preview " << c.preview);
    const auto& ours = rowOf(record).signals().at("s").spectrum();
    const auto& theirs = reference[k];
    ASSERT_EQ(ours.size(), theirs.size());
    double largest = 1.0;  // inputs are of order 1: an all-zero spectrum allows rounding at that scale
    for (const auto& b : theirs) {
      largest = std::max(largest, std::abs(b));
    }
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_LE(std::abs(ours[i] - theirs[i]), 1e-12 * largest) << "bin " << i;
    }
  }
}

}  // namespace
}  // namespace quvane::detail
