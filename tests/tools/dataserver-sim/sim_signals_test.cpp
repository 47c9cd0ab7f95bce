// The simulator's known waveforms: the test signal's closed form, and every stream polled through
// the API session over loopback equal to the generator at the sample timestamps.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/dataserver_sim/device_under_test.hpp"
#include "quvane/dataserver_sim/impedance_analyser.hpp"
#include "quvane/dataserver_sim/signals.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/test/both_protocols.hpp"
#include "sim_record_fields.hpp"

namespace quvane::test {
namespace {

TEST(TestSignal, PulsesStepsAndEdgesFallWhereTheirTicksSay) {
  struct Case {
    uint64_t start, period, width, ticks;
    bool high;
    uint64_t edges;
  };
  const Case cases[] = {
      {100, 50, 10, 99, false, 0},   {100, 50, 10, 100, true, 1},  {100, 50, 10, 109, true, 1},
      {100, 50, 10, 110, false, 1},  {100, 50, 10, 149, false, 1}, {100, 50, 10, 150, true, 2},
      {100, 50, 10, 1059, true, 20}, {100, 0, 10, 105, true, 1},   {100, 0, 10, 1000, false, 1},
      {100, 0, UINT64_MAX, 1u << 30, true, 1},                     {100, 50, 0, 100, false, 0},
      {0, 0, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.period) + " " + std::to_string(c.width) + " at " +
                 std::to_string(c.ticks));
    sim::TestSignal signal;
    signal.start = c.start;
    signal.period = c.period;
    signal.width = c.width;
    signal.height = 2.5;
    signal.triggerBits = 0x404;
    EXPECT_EQ(signal.high(c.ticks), c.high);
    EXPECT_EQ(signal.risingEdges(c.ticks), c.edges);
    EXPECT_EQ(signal.value(c.ticks, 60e6), c.high ? 2.5 : 0.0);
    EXPECT_EQ(signal.trigger(c.ticks), c.high ? 0x404u : 0u);
  }
}

TEST(TestSignal, TheToneIsASineOfDeviceTime) {
  sim::TestSignal signal;
  signal.toneAmplitude = 0.5;
  signal.toneFreq = 1000;  // 60000 ticks a period at 60 MHz
  EXPECT_NEAR(signal.value(15000, 60e6), 0.5, 1e-12);
  EXPECT_NEAR(signal.value(45000, 60e6), -0.5, 1e-12);
  EXPECT_NEAR(signal.value(60000ull * 1'000'000 + 15000, 60e6), 0.5, 1e-9);
}

TEST(Resonator, ResponseAndFilterStepFollowTheirClosedForms) {
  const sim::Resonator resonator{1e4, 5, 2};
  EXPECT_EQ(resonator.response(1e4), std::complex<double>(2, 0));
  // At f = centre (1 + 1 / (2 q)) the detuning term is close to 1: magnitude near gain / sqrt(2).
  const double f = 1e4 * 1.2;
  const std::complex<double> expected = 2.0 / std::complex<double>(1, 5 * (1.2 - 1 / 1.2));
  EXPECT_NEAR(std::abs(resonator.response(f) - expected), 0, 1e-15);
  EXPECT_EQ(resonator.response(0), std::complex<double>(0, 0));
  EXPECT_FALSE((sim::Resonator{1e4, 5, 0}).enabled());

  struct Case {
    int order;
    double tc, seconds, expected;
  };
  const double e1 = std::exp(-1.0);
  const Case cases[] = {
      {1, 0.01, 0.01, 1 - e1},     {2, 0.01, 0.01, 1 - 2 * e1},     {3, 0.01, 0.01, 1 - 2.5 * e1},
      {4, 0.002, 0.004, 1 - std::exp(-2.0) * (1 + 2 + 2 + 8.0 / 6)},  {1, 0.01, -1e-9, 0},
      {3, 0.0, 1e-9, 1},           {8, 1e-3, 1.0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(sim::lowPassStep(c.order, c.tc, c.seconds), c.expected, 1e-12) << c.order << " " << c.seconds;
  }
}

TEST(Resonator, DemodulatorSamplesSettleAlongTheFrequencyHistory) {
  sim::LockinSettings settings;
  settings.clockbase = 60e6;
  settings.resonator = {1e5, 10, 1};
  settings.demods[0].timeConstant = 1e-3;
  settings.demods[0].order = 1;
  settings.demods[0].amplitude = 0.5;
  settings.oscFreqs[0] = 1.1e5;
  sim::recordFrequencyStep(settings.oscHistory[0], 1e5, 6'000'000, 1.1e5);  // at 0.1 s
  const auto old = 0.5 * settings.resonator.response(1e5);
  const auto now = 0.5 * settings.resonator.response(1.1e5);
  const struct {
    uint64_t ticks;
    double frequency;
    std::complex<double> value;
  } cases[] = {
      {5'999'999, 1e5, old},
      {6'000'000, 1.1e5, old},
      {6'060'000, 1.1e5, old + (now - old) * (1 - std::exp(-1.0))},
      {6'000'000 + 60'000 * 40, 1.1e5, now},
  };
  for (const auto& c : cases) {
    const QVDemodSample sample = sim::demodSample(settings, 0, c.ticks);
    EXPECT_EQ(sample.frequency, c.frequency) << c.ticks;
    EXPECT_NEAR(sample.x, c.value.real(), 1e-12) << c.ticks;
    EXPECT_NEAR(sample.y, c.value.imag(), 1e-12) << c.ticks;
    EXPECT_NEAR(sample.phase, std::arg(c.value), 1e-9) << c.ticks;
  }
}

TEST(LockinStreams, AZeroTestSignalLeavesTheDocumentedStreams) {
  const sim::LockinSettings settings;
  const QVDemodSample demod = sim::demodSample(settings, 0, 123456);
  EXPECT_NEAR(std::hypot(demod.x, demod.y), 0.1, 1e-15);
  EXPECT_EQ(demod.trigger, 0u);
  EXPECT_EQ(demod.dioBits, 0u);
  EXPECT_EQ(demod.auxIn0, 0.25);
  EXPECT_EQ(demod.auxIn1, 0.5);
  EXPECT_EQ(sim::counterSample(settings, 123456).counter, 0);
  EXPECT_EQ(sim::impedanceSample(settings, 123456).realZ, sim::kSimResistance);
}

TEST(ImpedanceStandards, EachStandardMeasuresItsModelAndTheLeadsAddInTwoTerminalMode) {
  using S = sim::ImpedanceStandards;
  struct Case {
    int connected;
    bool twoTerminal;
    double frequency;
    std::complex<double> expected;
  };
  const double w = 2 * M_PI * 1000.0;
  const std::complex<double> open = 1.0 / std::complex<double>(1e-12, w * 1e-13);
  const std::complex<double> load = 1.0 / std::complex<double>(1e-3, w * 2e-9);
  const Case cases[] = {
      {S::deviceUnderTest, false, 1000.0, {1000.0, -500.0}},
      {S::deviceUnderTest, true, 1000.0, {1000.0, -500.0}},
      {S::shortStandard, false, 1000.0, {0.05, w * 1e-9}},
      {S::shortStandard, true, 1000.0, {100.05, w * 1e-9}},
      {S::openStandard, false, 1000.0, open},
      {S::loadStandard, false, 1000.0, load},
      {S::loadStandard, true, 1000.0, load + 100.0},
  };
  for (const Case& c : cases) {
    S standards;
    standards.connected = c.connected;
    standards.twoTerminal = c.twoTerminal;
    standards.loadCapacitance = 2e-9;
    const std::complex<double> z = standards.impedance(c.frequency);
    EXPECT_NEAR(z.real(), c.expected.real(), 1e-12 * std::abs(c.expected)) << c.connected << c.twoTerminal;
    EXPECT_NEAR(z.imag(), c.expected.imag(), 1e-12 * std::abs(c.expected)) << c.connected << c.twoTerminal;
  }
  // The stream measures the connected standard at oscillator 0.
  sim::LockinSettings settings;
  settings.oscFreqs[0] = 1000.0;
  settings.impedance.connected = S::shortStandard;
  const QVImpedanceSample sample = sim::impedanceSample(settings, 123456);
  EXPECT_EQ(sample.realZ, 0.05);
  EXPECT_NEAR(sample.imagZ, w * 1e-9, 1e-18);
}

constexpr uint64_t kStep = 60000;  // 1 kSa/s at 60 MHz

// Both sides of the simulator, each reached through the API session's automatic connection: the
// binary message server, and a server that speaks only Cap'n Proto (streaming in real time).
class SimSignalsTest : public BothProtocolsTest {
 protected:
  void SetUp() override {
    sim::CapnpSimOptions paced;
    paced.paced = true;
    connect({}, paced);
    // Pulses of 3 samples every 10, a tone, and bits that only the pulses set.
    expected.signal.start = 7 * kStep;
    expected.signal.period = 10 * kStep;
    expected.signal.width = 3 * kStep;
    expected.signal.height = 0.75;
    expected.signal.toneAmplitude = 0.125;
    expected.signal.toneFreq = 37;
    expected.signal.triggerBits = 0x4 | 0x400;
    expected.signal.dioBits = 0x3;
    expected.dioOutput = 0x10;
    expected.auxOffsets[0] = -0.5;
    expected.oscFreqs[0] = 1234.5;
    api.syncSetInt("/qv/sim/signal/start", static_cast<int64_t>(expected.signal.start));
    api.syncSetInt("/qv/sim/signal/period", static_cast<int64_t>(expected.signal.period));
    api.syncSetInt("/qv/sim/signal/width", static_cast<int64_t>(expected.signal.width));
    api.syncSetDouble("/qv/sim/signal/height", expected.signal.height);
    api.syncSetDouble("/qv/sim/signal/toneamplitude", expected.signal.toneAmplitude);
    api.syncSetDouble("/qv/sim/signal/tonefreq", expected.signal.toneFreq);
    api.syncSetInt("/qv/sim/signal/triggerbits", expected.signal.triggerBits);
    api.syncSetInt("/qv/sim/signal/diobits", expected.signal.dioBits);
    api.syncSetInt("/dev2345/dios/0/output", expected.dioOutput);
    api.syncSetDouble("/dev2345/auxouts/0/offset", expected.auxOffsets[0]);
    api.syncSetDouble("/dev2345/oscs/0/freq", expected.oscFreqs[0]);
  }

  /// Polls the path until `count` samples came (bounded, so that a silent server fails).
  template <typename Core>
  std::vector<Core> pollSamples(const std::string& path, std::size_t count) {
    api.subscribe(path);
    std::vector<Core> out;
    for (int i = 0; i < 200 && out.size() < count; ++i) {
      const CoreNodeTree tree = api.poll(0.05, 20, 0);
      const auto found = tree.find(path);
      if (found == tree.end()) continue;
      const auto* data = dynamic_cast<const qvData<Core>*>(found->second.get());
      if (data == nullptr) {
        ADD_FAILURE() << path << " came as another type";
        break;
      }
      out.insert(out.end(), data->lastChunk().samples.begin(), data->lastChunk().samples.end());
    }
    api.unsubscribe(path);
    EXPECT_GE(out.size(), count) << path;
    return out;
  }

  /// Two or more shots of scope 0, made 256 samples long at 16 ticks per sample.
  template <typename Shot>
  std::vector<Shot> pollScopeShots() {
    api.syncSetInt("/dev2345/scopes/0/length", 256);
    api.syncSetInt("/dev2345/scopes/0/time", 4);
    api.syncSetInt("/dev2345/scopes/0/enable", 1);
    expected.scopeLength = 256;
    expected.scopeTime = 4;
    return pollSamples<Shot>("/dev2345/scopes/0/wave", 2);
  }

  /// Every sample equals the generator at its timestamp; the samples cover pulses and the gaps
  /// between them, so that each part of the signal was compared.
  template <typename Core, typename Generate>
  void expectGenerated(const std::string& path, Generate generate) {
    SCOPED_TRACE(path);
    const std::vector<Core> samples = pollSamples<Core>(path, 40);
    std::size_t high = 0;
    for (const Core& sample : samples) {
      EXPECT_EQ(sample.timestamp % kStep, 0u);
      EXPECT_EQ(fields(sample), fields(Core(generate(sample.timestamp))));
      high += expected.signal.high(sample.timestamp) ? 1 : 0;
    }
    EXPECT_GT(high, 0u);
    EXPECT_LT(high, samples.size());
  }

  sim::LockinSettings expected;
};

TEST_P(SimSignalsTest, EveryLockinStreamEqualsTheGenerator) {
  const auto& s = expected;
  expectGenerated<CoreDemodSample>("/dev2345/demods/0/sample", [&](uint64_t t) { return sim::demodSample(s, 0, t); });
  expectGenerated<CoreAuxInSample>("/dev2345/auxins/0/sample", [&](uint64_t t) { return sim::auxInSample(s, t); });
  expectGenerated<CoreDioSample>("/dev2345/dios/0/input", [&](uint64_t t) { return sim::dioSample(s, t); });
  expectGenerated<CoreImpedanceSample>("/dev2345/imps/0/sample",
                                       [&](uint64_t t) { return sim::impedanceSample(s, t); });
  expectGenerated<CoreCounterSample>("/dev2345/cnts/0/sample", [&](uint64_t t) { return sim::counterSample(s, t); });
  expectGenerated<CoreTriggerSample>("/dev2345/triggers/streams/0/sample",
                                     [&](uint64_t t) { return sim::triggerSample(s, t); });
}

TEST_P(SimSignalsTest, TheHardwareTriggerBitsAndTheCountFollowThePulses) {
  // Read from the records alone: the trigger word is set exactly on the pulses and the count
  // steps by one at each rising edge.
  const auto samples = pollSamples<CoreCounterSample>("/dev2345/cnts/0/sample", 40);
  ASSERT_FALSE(samples.empty());
  for (const auto& sample : samples) {
    const uint64_t phase = (sample.timestamp - 7 * kStep) % (10 * kStep);
    EXPECT_EQ(sample.trigger, phase < 3 * kStep ? 0x404u : 0u) << sample.timestamp;
    EXPECT_EQ(static_cast<uint64_t>(sample.counter), (sample.timestamp - 7 * kStep) / (10 * kStep) + 1);
  }
}

TEST_P(SimSignalsTest, DemodulatorAndImpedanceFollowTheirSettings) {
  api.syncSetInt("/dev2345/demods/1/enable", 1);
  api.syncSetInt("/dev2345/demods/1/oscselect", 1);
  api.syncSetInt("/dev2345/demods/1/harmonic", 3);
  api.syncSetDouble("/dev2345/demods/1/phaseshift", 30);
  api.syncSetDouble("/dev2345/sigouts/0/amplitudes/1", 0.5);
  api.syncSetDouble("/dev2345/imps/0/rate", 1000);
  api.syncSetDouble("/dev2345/sigouts/0/offset", 0.0625);
  expected.demods[1] = {1, 3, 30, 0.5};
  expected.sigoutOffset = 0.0625;
  const auto& s = expected;
  expectGenerated<CoreDemodSample>("/dev2345/demods/1/sample", [&](uint64_t t) { return sim::demodSample(s, 1, t); });
  expectGenerated<CoreImpedanceSample>("/dev2345/imps/0/sample",
                                       [&](uint64_t t) { return sim::impedanceSample(s, t); });
}

// Shots that no client can read (a scope record of sample format 3, a scope vector whose extra
// header has major version 1) are lost on their own: the polls go on, the samples polled beside
// them stay whole and unflagged, and the next shot that can be read carries the loss.
TEST_P(SimSignalsTest, UnreadableScopeShotsAreLostOnTheirOwnAndFlagTheirPath) {
  const std::string scope = "/dev2345/scopes/0/wave";
  const std::string demods = "/dev2345/demods/0/sample";
  const auto flagged = [](const CoreNodeTree& tree, const std::string& path) {
    return tree.at(path)->lastChunkContinuity()->data_loss;
  };
  api.syncSetInt("/qv/sim/scope/unreadable", 1);
  api.syncSetInt("/dev2345/scopes/0/length", 64);
  api.syncSetInt("/dev2345/scopes/0/enable", 1);
  api.subscribe(scope);
  api.subscribe(demods);
  // Half a second of device time holds several shots (one every 0.1 s), all of them lost.
  uint64_t first = 0;
  uint64_t last = 0;
  for (int i = 0; i < 200 && last - first < 30'000'000; ++i) {
    const CoreNodeTree tree = api.poll(0.1, 20, 0);
    EXPECT_EQ(tree.count(scope), 0u);
    if (tree.count(demods) == 0) continue;
    const auto& samples = dynamic_cast<const qvData<CoreDemodSample>&>(*tree.at(demods)).lastChunk().samples;
    if (samples.empty()) continue;
    EXPECT_FALSE(flagged(tree, demods));
    if (first == 0) first = samples.front().timestamp;
    last = samples.back().timestamp;
  }
  ASSERT_GE(last - first, 30'000'000u) << "the demodulator samples stopped";

  api.syncSetInt("/qv/sim/scope/unreadable", 0);
  const auto pollShots = [&] {
    for (int i = 0; i < 100; ++i) {
      CoreNodeTree tree = api.poll(0.1, 20, 0);
      if (tree.count(scope) != 0) return tree;
    }
    return CoreNodeTree();
  };
  const CoreNodeTree after = pollShots();
  ASSERT_EQ(after.count(scope), 1u) << "no readable shot arrived";
  EXPECT_TRUE(flagged(after, scope));
  // The loss is reported once, by scope records and decoded scope vectors alike.
  const CoreNodeTree later = pollShots();
  ASSERT_EQ(later.count(scope), 1u);
  EXPECT_FALSE(flagged(later, scope));
}

// Scope records are a stream of the binary message side; the Cap'n Proto side sends each shot as
// a scope vector (the test after this one).
class SimScopeSignalsTest : public SimSignalsTest {};

TEST_P(SimScopeSignalsTest, ScopeShotsEqualTheGeneratorAtTheirSampleTimes) {
  for (const CoreScopeWave& wave : pollScopeShots<CoreScopeWave>()) {
    ASSERT_EQ(wave.samplecount, 256u);
    const auto samples = wave.int16View.empty() ? std::span<const int16_t>(wave.int16Samples) : wave.int16View;
    ASSERT_EQ(samples.size(), 256u);
    for (std::size_t k = 0; k < samples.size(); ++k) {
      ASSERT_EQ(samples[k], sim::scopeSample(expected, wave.triggertimestamp + k * 16)) << k;
    }
  }
}

class SimScopeVectorSignalsTest : public SimSignalsTest {};

TEST_P(SimScopeVectorSignalsTest, ScopeVectorsHoldTheGeneratorScaledAtTheirSampleTimes) {
  for (const FenvikScopeVectorData& shot : pollScopeShots<FenvikScopeVectorData>()) {
    const FenvikScopeExtraHeader& header = shot.extraHeader();
    ASSERT_TRUE(shot.extraHeaderParsed());
    EXPECT_EQ(header.dt, 16u);
    EXPECT_EQ(header.scaling, sim::kScopeVectorScaling);
    EXPECT_EQ(header.triggertimestamp, header.timestamp);
    EXPECT_EQ(shot.timestamp(), header.timestamp + 255 * 16);
    ASSERT_EQ(shot.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
    ASSERT_EQ(shot.elementCount(), 256u);
    std::vector<double> values(256);
    std::memcpy(values.data(), shot.getData()->data(), values.size() * sizeof(double));
    for (std::size_t k = 0; k < values.size(); ++k) {
      ASSERT_EQ(values[k], sim::scopeSample(expected, header.timestamp + k * 16) * sim::kScopeVectorScaling) << k;
    }
  }
}

// A time scale makes device time run that many times as fast as the steady clock: between two reads
// of a device's time it moves on by the scale times the steady time between them, give or take
// the time the reads took.
class SimTimeScaleTest : public ::testing::TestWithParam<Protocol> {};

TEST_P(SimTimeScaleTest, DeviceTimeRunsAsManyTimesAsFastAsTheScaleSays) {
  constexpr double kScale = 50;
  constexpr double kClockbase = 60e6;
  sim::SimOptions binmsgOptions;
  binmsgOptions.timeScale = kScale;
  sim::CapnpSimOptions capnpOptions;
  capnpOptions.timeScale = kScale;
  const ProtocolServer servers(GetParam(), binmsgOptions, capnpOptions);
  ApiSession api;
  api.connect("127.0.0.1", servers.port(), QV_API_LEVEL6, "");
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  const auto beforeFirst = Clock::now();
  const int64_t first = api.getInt("/dev2345/status/time");
  const auto afterFirst = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto beforeSecond = Clock::now();
  const int64_t second = api.getInt("/dev2345/status/time");
  const auto afterSecond = Clock::now();
  const auto ticks = static_cast<double>(second - first);
  EXPECT_GE(ticks + 1, kScale * kClockbase * seconds(afterFirst, beforeSecond));
  EXPECT_LE(ticks - 1, kScale * kClockbase * seconds(beforeFirst, afterSecond));
}

INSTANTIATE_TEST_SUITE_P(Protocols, SimSignalsTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);
INSTANTIATE_TEST_SUITE_P(Protocols, SimTimeScaleTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);
INSTANTIATE_TEST_SUITE_P(Protocols, SimScopeSignalsTest, ::testing::Values(Protocol::binmsg), protocolName);
INSTANTIATE_TEST_SUITE_P(Protocols, SimScopeVectorSignalsTest, ::testing::Values(Protocol::capnp), protocolName);

}  // namespace
}  // namespace quvane::test
