// Sweep-point statistics: what a point takes from its events (settling, NaN, completion) checked
// against numpy, and the edge cases of the completion rule.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/sample_records.hpp"
#include "quvane/module_sweeper/sweep_point_statistics.hpp"
#include "quvane/test/python_reference.hpp"

namespace quvane {
namespace {

using detail::BasicEventStatistics;
using detail::EventStatistics;

std::unique_ptr<QVEvent> makeEvent(uint32_t valueType) {
  auto event = std::make_unique_for_overwrite<QVEvent>();
  event->valueType = valueType;
  event->count = 0;
  event->path[0] = '\0';
  return event;
}

template <typename Record>
void append(QVEvent& event, const Record& record) {
  std::memcpy(event.data + event.count * sizeof(Record), &record, sizeof(Record));
  ++event.count;
}

/// One sample as the reference reads it: timestamp and fields in its order.
struct Sample {
  uint64_t timestamp;
  std::vector<double> fields;
};

struct Case {
  std::string kind;
  bool unwrap = false;
  uint64_t required = 0;
  uint64_t settle = 0;
  uint64_t lastTimestamp = 0;  // for untimed samples
  std::vector<Sample> samples;
  std::vector<size_t> eventSizes;
};

struct KindInfo {
  uint32_t valueType;
  std::unique_ptr<EventStatistics> (*make)(bool unwrap);
  void (*append)(QVEvent&, const Sample&);
};

template <typename T>
std::unique_ptr<EventStatistics> make(bool unwrap) {
  return std::make_unique<BasicEventStatistics<T>>(true, 0, 0, unwrap);
}

const std::map<std::string, KindInfo>& kinds() {
  static const std::map<std::string, KindInfo> table{
      {"demod",
       {QV_VALUE_TYPE_DEMOD_SAMPLE, make<CoreDemodSample>,
        [](QVEvent& e, const Sample& s) {
          const auto& f = s.fields;
          append(e, QVDemodSample{s.timestamp, f[0], f[1], f[2], f[3], 7, 9, f[4], f[5]});
        }}},
      {"auxin",
       {QV_VALUE_TYPE_AUXIN_SAMPLE, make<CoreAuxInSample>,
        [](QVEvent& e, const Sample& s) { append(e, QVAuxInSample{s.timestamp, s.fields[0], s.fields[1]}); }}},
      {"impedance",
       {QV_VALUE_TYPE_IMPEDANCE_SAMPLE, make<CoreImpedanceSample>,
        [](QVEvent& e, const Sample& s) {
          const auto& f = s.fields;
          append(e, QVImpedanceSample{s.timestamp, f[0], f[1], f[2], f[3], static_cast<uint32_t>(f[4]), 0, f[5],
                                      f[6], f[7], f[8]});
        }}},
      {"counter",
       {QV_VALUE_TYPE_CNT_SAMPLE, make<CoreCounterSample>,
        [](QVEvent& e, const Sample& s) {
          append(e, QVCounterSample{s.timestamp, static_cast<int32_t>(s.fields[0]), 0});
        }}},
      {"double",
       {QV_VALUE_TYPE_DOUBLE_DATA_TS, make<double>,
        [](QVEvent& e, const Sample& s) { append(e, QVDoubleData{s.timestamp, s.fields[0]}); }}},
      {"integer",
       {QV_VALUE_TYPE_INTEGER_DATA_TS, make<long long>,
        [](QVEvent& e, const Sample& s) {
          append(e, QVIntegerData{s.timestamp, static_cast<int64_t>(s.fields[0])});
        }}},
      {"plaindouble",
       {QV_VALUE_TYPE_DOUBLE, make<double>, [](QVEvent& e, const Sample& s) { append(e, s.fields[0]); }}},
  };
  return table;
}

/// Name -> (count, mean, stddev, mean square) of every accumulator, and the impedance flags.
struct Summary {
  std::map<std::string, std::vector<double>> accumulators;
  std::map<std::string, uint64_t> counts;
  uint64_t flags = 0;
};

void put(Summary& s, const std::string& name, const RunningStatistics& r) {
  s.accumulators[name] = {r.mean(), r.standardDeviation(), r.meanOfSquares()};
  s.counts[name] = r.count();
}

Summary summarise(const detail::NodeStatistics& statistics) {
  Summary s;
  std::visit(
      [&](const auto& st) {
        using S = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<S, RunningStatistics>) {
          put(s, "value", st);
        } else if constexpr (std::is_same_v<S, AuxInSampleStatistics>) {
          put(s, "ch0", st.ch0());
          put(s, "ch1", st.ch1());
        } else if constexpr (std::is_same_v<S, DemodSampleStatistics>) {
          put(s, "x", st.x()), put(s, "y", st.y()), put(s, "frequency", st.frequency());
          put(s, "phase", st.phase()), put(s, "r", st.r()), put(s, "theta", st.theta());
          put(s, "auxin0", st.auxin0()), put(s, "auxin1", st.auxin1());
        } else if constexpr (std::is_same_v<S, ImpedanceSampleStatistics>) {
          put(s, "realz", st.realz()), put(s, "imagz", st.imagz()), put(s, "frequency", st.frequency());
          put(s, "phase", st.phase()), put(s, "absz", st.absz()), put(s, "phasez", st.phasez());
          put(s, "param0", st.param0()), put(s, "param1", st.param1()), put(s, "drive", st.drive());
          put(s, "bias", st.bias());
          s.flags = st.flags();
        }
      },
      statistics);
  return s;
}

using test::exactNumber;

std::vector<Summary> reference(const std::vector<Case>& cases) {
  std::ostringstream out;
  for (const auto& c : cases) {
    out << "case " << c.kind << " " << c.unwrap << " " << c.required << " " << c.settle << " " << c.lastTimestamp
        << "\n";
    for (const auto& s : c.samples) {
      out << s.timestamp;
      for (const double f : s.fields) out << " " << exactNumber(f);
      out << "\n";
    }
    out << "end\n";
  }
  std::vector<Summary> summaries;
  for (const std::string& line : test::runPythonReferenceLines(QUVANE_STATISTICS_REFERENCE, out.str())) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "case") {
      summaries.emplace_back();
    } else if (name == "flags") {
      words >> summaries.back().flags;
    } else if (name != "end") {
      uint64_t count = 0;
      std::string mean, std, power;
      words >> count >> mean >> std >> power;
      summaries.back().counts[name] = count;
      summaries.back().accumulators[name] = {std::strtod(mean.c_str(), nullptr), std::strtod(std.c_str(), nullptr),
                                             std::strtod(power.c_str(), nullptr)};
    }
  }
  EXPECT_EQ(summaries.size(), cases.size());
  summaries.resize(cases.size());
  return summaries;
}

/// Feeds the case's events in turn, as the sweeper does, until the point reports completion.
detail::NodeStatistics run(const Case& c, bool& completed) {
  const KindInfo& info = kinds().at(c.kind);
  auto statistics = info.make(c.unwrap);
  statistics->reset();
  statistics->setLastTimestamp(c.lastTimestamp);
  completed = false;
  size_t next = 0;
  for (const size_t size : c.eventSizes) {
    auto event = makeEvent(info.valueType);
    for (size_t i = 0; i < size && next < c.samples.size(); ++i) info.append(*event, c.samples[next++]);
    if (statistics->update(*event, c.settle, c.required)) {
      completed = true;
      break;
    }
  }
  return statistics->statistics();
}

std::vector<Case> randomCases() {
  std::mt19937_64 random(20261214);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto between = [&](double a, double b) { return a + (b - a) * unit(random); };
  std::vector<Case> cases;
  struct Shape {
    std::string kind;
    bool unwrap;
    bool aroundPi;
  };
  const std::vector<Shape> shapes{
      {"demod", false, false}, {"demod", true, true},      {"demod", true, false}, {"auxin", false, false},
      {"impedance", false, false}, {"impedance", true, true}, {"counter", false, false},
      {"double", false, false}, {"integer", false, false}, {"plaindouble", false, false},
      {"plaindouble", false, false},
  };
  for (size_t k = 0; k < shapes.size(); ++k) {
    const Shape& shape = shapes[k];
    Case c;
    c.kind = shape.kind;
    c.unwrap = shape.unwrap;
    const size_t n = 200 + k * 37;
    uint64_t t = 1000000;
    for (size_t i = 0; i < n; ++i) {
      t += 1 + static_cast<uint64_t>(unit(random) * 4);
      const double angle = shape.aroundPi ? std::remainder(3.141592653589793 + between(-0.1, 0.3), 6.283185307179586)
                                          : between(0.2, 1.2);
      const double radius = between(1.5, 2.5);
      const bool nan = unit(random) < 0.05;
      Sample s{t, {}};
      if (c.kind == "demod") {
        s.fields = {nan ? std::nan("") : radius * std::cos(angle), radius * std::sin(angle), between(1e5, 1.1e5),
                    between(-3, 3), between(0.5, 1), between(-1, -0.5)};
      } else if (c.kind == "auxin") {
        s.fields = {between(1, 2), between(-5, -4)};
      } else if (c.kind == "impedance") {
        s.fields = {radius * std::cos(angle), nan ? std::nan("") : radius * std::sin(angle), between(1e3, 2e3),
                    between(-3, 3), static_cast<double>(1u << (i % 7)), between(1, 2), between(3, 4),
                    between(0.1, 0.2), between(-1, -0.5)};
      } else if (c.kind == "counter") {
        s.fields = {std::round(between(-100, 300))};
      } else if (c.kind == "integer") {
        s.fields = {std::round(between(-1000, 3000))};
      } else {
        s.fields = {nan ? std::nan("") : between(0.5, 3)};
      }
      c.samples.push_back(s);
    }
    // Settled somewhere in the first quarter, on a sample's own timestamp (which does not count).
    c.settle = c.samples[n / 4 + k].timestamp;
    c.required = n / 2;
    // Untimed samples count by the node's last timestamp: after settling in one case, before in the other.
    c.lastTimestamp = (c.kind == "plaindouble" && k % 2 == 0) ? c.settle : c.settle + 1;
    for (size_t taken = 0; taken < n;) {
      const size_t size = 1 + static_cast<size_t>(unit(random) * 40);
      c.eventSizes.push_back(size);
      taken += size;
    }
    cases.push_back(std::move(c));
  }
  // A point that needs more than the events hold, and one that needs everything after settling.
  Case more = cases[0];
  more.required = 100000;
  cases.push_back(more);
  return cases;
}

bool relativelyClose(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-12 * std::fabs(b);
}

TEST(SweepPointStatistics, MatchNumpy) {
  const auto cases = randomCases();
  const auto expected = reference(cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    bool completed = false;
    const Summary actual = summarise(run(cases[i], completed));
    const std::string label = "case " + std::to_string(i) + " (" + cases[i].kind + ")";
    ASSERT_EQ(actual.accumulators.size(), expected[i].accumulators.size()) << label;
    for (const auto& [name, values] : expected[i].accumulators) {
      EXPECT_EQ(actual.counts.at(name), expected[i].counts.at(name)) << label << " " << name;
      const auto& got = actual.accumulators.at(name);
      const char* what[] = {"mean", "stddev", "pwr"};
      for (size_t v = 0; v < 3; ++v) {
        EXPECT_TRUE(relativelyClose(got[v], values[v]))
            << label << " " << name << " " << what[v] << ": " << exactNumber(got[v]) << " against "
            << exactNumber(values[v]);
      }
    }
    EXPECT_EQ(actual.flags, expected[i].flags) << label;
  }
}

// --- The completion rule ------------------------------------------------------------------------------

std::unique_ptr<QVEvent> demodEvent(const std::vector<uint64_t>& timestamps, double x = 1.0) {
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (const uint64_t t : timestamps) append(*event, QVDemodSample{t, x, 2.0, 3.0, 0.5, 0, 0, 0, 0});
  return event;
}

TEST(SweepPointStatistics, SamplesUpToTheSettleTimestampOnlyRaiseTheLastTimestamp) {
  BasicEventStatistics<CoreDemodSample> s(true, 0, 0, false);
  s.reset();
  s.setLastTimestamp(5);
  s.setSampleIndex(1);
  EXPECT_FALSE(s.update(*demodEvent({8, 10, 20}), 20, 3));
  EXPECT_EQ(s.sampleCount(), 0u);
  EXPECT_EQ(s.lastTimestamp(), 10u);  // the element at sampleIndex
  EXPECT_EQ(s.sampleIndex(), 1u);
}

TEST(SweepPointStatistics, RequiredZeroCompletesAtOnceWithoutMovingTheIndex) {
  BasicEventStatistics<CoreDemodSample> s(true, 0, 0, false);
  s.reset();
  s.setSampleIndex(1);
  EXPECT_TRUE(s.update(*demodEvent({30, 40}), 0, 0));
  EXPECT_EQ(s.sampleIndex(), 1u);
  EXPECT_EQ(s.sampleCount(), 0u);
}

TEST(SweepPointStatistics, CompletionIsSeenOnlyWithAnElementLeft) {
  BasicEventStatistics<CoreDemodSample> s(true, 0, 0, false);
  s.reset();
  EXPECT_FALSE(s.update(*demodEvent({11, 12, 13}), 10, 3));
  EXPECT_EQ(s.sampleCount(), 3u);
  EXPECT_FALSE(s.update(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE), 10, 3));  // no element: still false
  // The next event: complete before its first element is read.
  EXPECT_TRUE(s.update(*demodEvent({14, 15}), 10, 3));
  EXPECT_EQ(s.sampleIndex(), 0u);
  EXPECT_EQ(s.sampleCount(), 3u);
  EXPECT_EQ(s.lastTimestamp(), 13u);
}

TEST(SweepPointStatistics, NaNDoublesAddNothingAndKeepTheLastTimestamp) {
  BasicEventStatistics<double> s(true, 0, 0, false);
  s.reset();
  s.setLastTimestamp(3);
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS);
  for (uint64_t t : {20, 21, 22}) append(*event, QVDoubleData{t, std::nan("")});
  s.setSampleIndex(3);  // nothing left to raise the timestamp from
  EXPECT_FALSE(s.update(*event, 10, 2));
  s.setSampleIndex(0);
  EXPECT_FALSE(s.update(*event, 10, 2));
  EXPECT_EQ(s.sampleCount(), 0u);
  EXPECT_EQ(s.lastTimestamp(), 20u);  // only the step after the loop, from the element at index 0
}

TEST(SweepPointStatistics, RejectedDemodSamplesStillMoveTheLastTimestamp) {
  BasicEventStatistics<CoreDemodSample> s(true, 0, 0, false);
  s.reset();
  s.setSampleIndex(0);
  EXPECT_FALSE(s.update(*demodEvent({20, 25}, std::nan("")), 10, 5));
  EXPECT_EQ(s.sampleCount(), 0u);
  EXPECT_EQ(s.lastTimestamp(), 25u);
}

TEST(SweepPointStatistics, CounterIsSigned) {
  BasicEventStatistics<CoreCounterSample> s(true, 0, 0, false);
  s.reset();
  auto event = makeEvent(QV_VALUE_TYPE_CNT_SAMPLE);
  append(*event, QVCounterSample{50, -5, 0});
  s.update(*event, 10, 5);
  EXPECT_EQ(std::get<RunningStatistics>(s.statistics()).mean(), -5.0);
}

TEST(SweepPointStatistics, PlainValuesCountAllOrNothingByTheLastTimestamp) {
  for (const uint64_t last : {10u, 11u}) {
    BasicEventStatistics<long long> s(false, 0, 0, false);
    s.reset();
    s.setLastTimestamp(last);
    auto event = makeEvent(QV_VALUE_TYPE_INTEGER);
    for (int64_t v : {4, -6, 8}) append(*event, v);
    EXPECT_FALSE(s.update(*event, 10, 5));
    EXPECT_EQ(s.sampleCount(), last > 10 ? 3u : 0u);
    EXPECT_EQ(s.lastTimestamp(), last);  // untimed values leave it alone
  }
}

TEST(SweepPointStatistics, FailuresAddNothing) {
  // Not reset: the held statistics are not of the sample type's kind.
  BasicEventStatistics<CoreDemodSample> notReset(true, 0, 0, false);
  EXPECT_THROW(notReset.update(*demodEvent({20}), 10, 5), std::bad_variant_access);

  // A count that reaches past the data area is refused before anything is read.
  BasicEventStatistics<CoreDemodSample> s(true, 0, 0, false);
  s.reset();
  auto event = demodEvent({20, 21});
  event->count = QV_EVENT_DATA_SIZE / sizeof(QVDemodSample) + 1;
  EXPECT_THROW(s.update(*event, 10, 1000000), QVException);
  EXPECT_EQ(s.sampleCount(), 0u);

  // Sample types without statistics of their own never complete.
  BasicEventStatistics<CoreDioSample> dio(true, 0, 0, false);
  dio.reset();
  EXPECT_FALSE(dio.update(*demodEvent({20, 21}), 0, 0));
  EXPECT_TRUE(std::holds_alternative<RunningStatistics>(dio.statistics()));
}

TEST(SweepPointStatistics, ResetKeepsCountersAndTimestamps) {
  BasicEventStatistics<CoreImpedanceSample> s(true, 2, 3, true);
  s.setLastTimestamp(77);
  s.setSampleIndex(4);
  s.setPointIndex(9);
  s.reset();
  EXPECT_TRUE(std::holds_alternative<ImpedanceSampleStatistics>(s.statistics()));
  EXPECT_EQ(s.lastTimestamp(), 77u);
  EXPECT_EQ(s.sampleIndex(), 4u);
  EXPECT_EQ(s.pointIndex(), 9u);
}

}  // namespace
}  // namespace quvane
