// The transform of one demodulator, fed events as the module thread would: the spectra it writes
// against numpy's from the same samples, the schedule of previews and full-length transforms, and
// the restart on gaps in the timestamps.

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/exception_text.hpp"
#include "quvane/module_zoom_fft/binary_fft.hpp"
#include "zoom_numpy_reference.hpp"

namespace quvane::test {
namespace {

using detail::BinaryFFT;

constexpr double kTimeBase = 1.0 / 60e6;
constexpr uint64_t kSpacing = 60000;  // 1 kHz
constexpr uint64_t kFirstTimestamp = 123456789;

// A demodulator output with known content: an amplitude- and phase-modulated tone at +37 Hz, a
// weaker one at -123 Hz, and an oscillator frequency that wobbles around 100 kHz.
QVDemodSample streamSample(uint64_t index) {
  const uint64_t ticks = kFirstTimestamp + index * kSpacing;
  const double t = static_cast<double>(index * kSpacing) * kTimeBase;
  const double pi = std::numbers::pi;
  const std::complex<double> z =
      (1.0 + 0.3 * std::cos(2 * pi * 11 * t)) * std::polar(1.0, 2 * pi * 37 * t + 0.8 * std::sin(2 * pi * 5 * t)) +
      0.2 * std::polar(1.0, -2 * pi * 123 * t);
  QVDemodSample s{};
  s.timestamp = ticks;
  s.x = z.real();
  s.y = z.imag();
  s.frequency = 1e5 + 2 * std::sin(2 * pi * 3 * t);
  return s;
}

class EventBuilder {
 public:
  EventBuilder() : event_(std::make_unique<QVEvent>()) {}
  const QVEvent& samples(const std::vector<QVDemodSample>& records) {
    event_->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event_->count = static_cast<uint32_t>(records.size());
    std::memcpy(event_->data, records.data(), records.size() * sizeof(QVDemodSample));
    return *event_;
  }
  const QVEvent& range(uint64_t first, uint64_t count) {
    std::vector<QVDemodSample> records;
    for (uint64_t i = first; i < first + count; ++i) records.push_back(streamSample(i));
    return samples(records);
  }

 private:
  std::unique_ptr<QVEvent> event_;
};

struct Transform {
  uint64_t length;
  bool full;
  uint64_t count;  // samples taken before it
  CoreSpectrumWave spectrum;
};

struct Settings : SpectrumSettings {
  uint64_t eventSize;
};

std::vector<Transform> runStream(const Settings& s, uint64_t total) {
  BinaryFFT fft(s.bit, s.mode, s.absolute, 0, s.order, s.overlap, s.timeConstant, kTimeBase, s.window);
  EventBuilder events;
  std::vector<Transform> out;
  for (uint64_t first = 0; first < total; first += s.eventSize) {
    const uint64_t n = std::min(s.eventSize, total - first);
    fft.appendEvent(events.range(first, n));
    if (fft.transformDue()) {
      fft.doFFT();
      Transform t{fft.length(), fft.fullLength(), first + n, CoreSpectrumWave(1, 0)};
      fft.writeSpectrum(t.spectrum);
      out.push_back(std::move(t));
    }
  }
  return out;
}

TEST(BinaryFftTest, SpectraEqualNumpyForEveryModeAndWindow) {
  // Event sizes of 1, of less than a preview, and of more than the whole buffer.
  const Settings cases[] = {
      // mode, window, absolute, bit, tc, order, overlap; event size
      {{0, 1, false, 6, 1e-3, 3, 0.0}, 10},  {{0, 0, true, 5, 2e-3, 1, 0.0}, 50},   {{1, 2, false, 6, 5e-4, 2, 0.25}, 10},
      {{2, 3, false, 6, 1e-3, 4, 0.0}, 9},   {{3, 16, true, 5, 1e-3, 5, 0.5}, 13},  {{4, 17, false, 6, 3e-3, 8, 0.5}, 10},
      {{0, 18, false, 7, 1e-3, 6, 0.75}, 1}, {{1, 4, true, 4, 1e-3, 7, 0.0}, 16},   {{2, 1, true, 5, 1e-3, 3, 0.9}, 70},
  };
  for (const Settings& s : cases) {
    const uint64_t total = 5 * (uint64_t{1} << s.bit) + 3;
    const std::vector<Transform> transforms = runStream(s, total);
    const std::string label = "mode " + std::to_string(s.mode) + ", window " + std::to_string(s.window) + ", bit " +
                              std::to_string(s.bit);
    ASSERT_FALSE(transforms.empty()) << label;
    std::vector<QVDemodSample> stream;
    for (uint64_t i = 0; i < total; ++i) stream.push_back(streamSample(i));
    std::vector<ReferenceTransform> checks;
    for (const Transform& t : transforms) checks.push_back({&t.spectrum, t.count});
    expectNumpySpectra(s, kTimeBase, stream, checks, label);
  }
}

TEST(BinaryFftTest, PointCountsAndGridEndsFollowTheMode) {
  // A length of 16: the complex mode drops the Nyquist bin and shows 15 points around the
  // centre; the real modes show 9 points from 0, and the derivative mode starts at zero.
  for (uint64_t mode : {0, 1, 4}) {
    const auto transforms = runStream({{mode, 1, false, 4, 1e-3, 3, 0.0}, 16}, 16);
    ASSERT_EQ(transforms.size(), 1u);
    const CoreSpectrumWave& w = transforms[0].spectrum;
    const double res = 1000.0 / 16;
    const auto& grid = w.getSignal("grid");
    if (mode == 0) {
      ASSERT_EQ(grid.size(), 15u);
      EXPECT_DOUBLE_EQ(grid.front(), -7 * res);
      EXPECT_DOUBLE_EQ(grid.back(), 7 * res);
    } else {
      ASSERT_EQ(grid.size(), 9u);
      EXPECT_DOUBLE_EQ(grid.front(), 0.0);
      EXPECT_DOUBLE_EQ(grid.back(), 8 * res);
    }
    if (mode == 4) {
      EXPECT_EQ(w.getSignal("x")[0], 0.0);
      EXPECT_EQ(w.getSignal("y")[0], 0.0);
      EXPECT_EQ(w.getSignal("r")[0], 0.0);
    }
  }
}

struct Due {
  uint64_t event;
  uint64_t length;
  bool full;
  bool operator==(const Due&) const = default;
};

std::vector<Due> schedule(uint64_t bit, double overlap, uint64_t eventSize, uint64_t events) {
  BinaryFFT fft(bit, 0, false, 0, 1, overlap, 1e-3, kTimeBase, 0);
  EventBuilder builder;
  std::vector<Due> out;
  for (uint64_t e = 1; e <= events; ++e) {
    fft.appendEvent(builder.range((e - 1) * eventSize, eventSize));
    if (fft.transformDue()) out.push_back({e, fft.length(), fft.fullLength()});
  }
  return out;
}

TEST(BinaryFftTest, PreviewsDoubleThenFullTransformsFollowTheOverlap) {
  // Events of 64 samples, bit 10, overlap 0.5: one preview per event while the buffer holds its
  // length, then a full transform every 512 new samples once 1024 are buffered.
  const std::vector<Due> expected = {{1, 16, false},  {2, 32, false},   {3, 64, false},   {4, 128, false},
                                     {5, 256, false}, {8, 512, false},  {16, 1024, true}, {24, 1024, true},
                                     {32, 1024, true}};
  EXPECT_EQ(schedule(10, 0.5, 64, 32), expected);
  // No overlap: a full transform per 1024 new samples.
  const std::vector<Due> none = schedule(10, 0.0, 64, 48);
  ASSERT_EQ(none.size(), 9u);
  EXPECT_EQ(none[6], (Due{16, 1024, true}));
  EXPECT_EQ(none[7], (Due{32, 1024, true}));
  EXPECT_EQ(none[8], (Due{48, 1024, true}));
  // bit 4 has no preview, bit 3 no transform at all.
  EXPECT_EQ(schedule(4, 0.0, 16, 3), (std::vector<Due>{{1, 16, true}, {2, 16, true}, {3, 16, true}}));
  EXPECT_TRUE(schedule(3, 0.0, 16, 5).empty());
}

TEST(BinaryFftTest, GapsRepeatsAndRateChangesRestartTheCollection) {
  EventBuilder builder;
  BinaryFFT fft(6, 0, false, 0, 1, 0.0, 1e-3, kTimeBase, 0);
  for (uint64_t first = 0; first < 80; first += 8) {
    fft.appendEvent(builder.range(first, 8));
    fft.transformDue();
  }
  ASSERT_EQ(fft.bufferedSamples(), 64u);
  // One sample lost: the event's samples begin the new collection.
  fft.appendEvent(builder.range(81, 8));
  EXPECT_EQ(fft.bufferedSamples(), 8u);
  EXPECT_FALSE(fft.transformDue());
  fft.appendEvent(builder.range(89, 8));
  ASSERT_TRUE(fft.transformDue());
  EXPECT_EQ(fft.length(), 16u) << "previews start over";
  EXPECT_FALSE(fft.fullLength());
  // The same event again: a repeat restarts, and the spacing is measured anew from the next event.
  fft.appendEvent(builder.range(89, 8));
  EXPECT_EQ(fft.bufferedSamples(), 8u);
  const auto spacedBy = [&](uint64_t spacing, uint64_t count) {
    std::vector<QVDemodSample> records;
    for (uint64_t i = 0; i < count; ++i) {
      QVDemodSample s = streamSample(0);
      s.timestamp = fft.lastTimestamp() + (i + 1) * spacing;
      records.push_back(s);
    }
    return records;
  };
  fft.appendEvent(builder.samples(spacedBy(kSpacing / 2, 4)));
  EXPECT_EQ(fft.bufferedSamples(), 12u) << "the doubled rate is the measured spacing now";
  fft.appendEvent(builder.samples(spacedBy(kSpacing / 2, 3)));
  EXPECT_EQ(fft.bufferedSamples(), 15u);
  // Back to the old rate: a rate change restarts.
  fft.appendEvent(builder.samples(spacedBy(kSpacing, 2)));
  EXPECT_EQ(fft.bufferedSamples(), 2u);
}

TEST(BinaryFftTest, OneSampleEventsMeasureTheSpacingOnTheSecond) {
  EventBuilder builder;
  BinaryFFT fft(4, 0, false, 0, 1, 0.0, 1e-3, kTimeBase, 0);
  fft.appendEvent(builder.range(0, 1));
  EXPECT_FALSE(fft.transformDue());
  for (uint64_t i = 1; i < 16; ++i) {
    fft.appendEvent(builder.range(i, 1));
    EXPECT_EQ(fft.bufferedSamples(), i + 1);
    EXPECT_EQ(fft.transformDue(), i == 15) << i;
  }
  fft.doFFT();
  CoreSpectrumWave w(1, 0);
  fft.writeSpectrum(w);
  EXPECT_DOUBLE_EQ(w.getHeader().rate, 1000.0);
  EXPECT_DOUBLE_EQ(w.getHeader().resolution, 1000.0 / 16);
}

TEST(BinaryFftTest, SamplesWithoutSpacingMakeNoSpectrum) {
  // Every sample with one timestamp: there is no bin width, so no preview either.
  EventBuilder builder;
  BinaryFFT fft(6, 0, false, 0, 1, 0.0, 1e-3, kTimeBase, 0);
  std::vector<QVDemodSample> same(32, streamSample(0));
  fft.appendEvent(builder.samples(same));
  EXPECT_FALSE(fft.transformDue());
}

TEST(BinaryFftTest, IllegalModeAndWindowFailTheTransform) {
  struct Case {
    uint64_t mode;
    int32_t window;
    const char* message;
  };
  const Case cases[] = {{5, 1, "Illegal mode setting for zoom FFT."}, {0, 9, "Unknown FFT window function."}};
  for (const Case& c : cases) {
    EventBuilder builder;
    BinaryFFT fft(4, c.mode, false, 0, 1, 0.0, 1e-3, kTimeBase, c.window);
    fft.appendEvent(builder.range(0, 16));
    ASSERT_TRUE(fft.transformDue());
    EXPECT_EQ(messageOf([&] { fft.doFFT(); }), c.message);
  }
}

}  // namespace
}  // namespace quvane::test
