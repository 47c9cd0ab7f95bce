#include "quvane/kadrel_planner/waveform_generator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

class WaveformGeneratorTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(8);
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(constants, 0, 0, "");
  std::vector<std::string> warnings;
  WaveformGenerator generator{table, [this](const std::string& text) { warnings.push_back(text); }};
};

TEST_F(WaveformGeneratorTest, KnowsEveryFunctionAndTheDeprecatedNames) {
  for (const char* name : {"zeros", "ones", "sine", "cosine", "sinc", "ramp", "sawtooth", "triangle", "gauss", "drag",
                           "blackman", "hamming", "hann", "rect", "chirp", "mask", "marker", "rand", "randomGauss",
                           "randomUniform", "lfsrGaloisMarker", "rrc", "vect", "placeholder", "join", "add",
                           "interleave", "scale", "multiply", "cut", "flip", "filter", "circshift"}) {
    EXPECT_TRUE(generator.hasFunction(name)) << name;
  }
  EXPECT_EQ(generator.functions.size(), 33U);
  EXPECT_FALSE(generator.hasFunction("grow"));
  EXPECT_FALSE(generator.hasFunction("Sine"));
}

TEST_F(WaveformGeneratorTest, EqualCallsShareOneWaveformUntilItIsModified) {
  const std::vector<Value> args{Value(1024), Value(0), Value(1)};
  auto first = generator.call("sine", args);
  auto again = generator.call("sine", args);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->useCount, 2U);
  auto asDouble = generator.call("sine", {Value(1024.0), Value(0), Value(1)});
  EXPECT_NE(asDouble, first);
  first->modified = true;
  auto third = generator.call("sine", args);
  EXPECT_NE(third, first);
  EXPECT_NE(third, asDouble);
  EXPECT_EQ(table->waveforms.size(), 3U);
}

TEST_F(WaveformGeneratorTest, NoiseAndPlaceholdersAreNeverReused) {
  for (const char* name : {"randomGauss", "rand", "placeholder", "randomUniform"}) {
    const std::vector<Value> args =
        std::string(name) == "placeholder" || std::string(name) == "randomUniform"
            ? std::vector<Value>{Value(16U)}
            : std::vector<Value>{Value(16U), Value(0.0), Value(1.0)};
    EXPECT_NE(generator.call(name, args), generator.call(name, args)) << name;
  }
}

TEST_F(WaveformGeneratorTest, ZeroWaveformIsMadeOnceAndMarkedForLoading) {
  generator.makeZeroWaveform(256);
  generator.makeZeroWaveform(256);
  ASSERT_EQ(table->waveforms.size(), 1U);
  const auto& zeros = table->waveforms.front();
  EXPECT_EQ(zeros->generatorName, "zeros");
  EXPECT_EQ(zeros->signal.length, 256U);
  EXPECT_TRUE(zeros->markedForLoad);
  EXPECT_EQ(zeros->useCount, 2U);
  EXPECT_EQ(zeros->generatorArgs.front().kind(), Value::kindUint);
}

TEST_F(WaveformGeneratorTest, EvalResultsCarryTheWaveByName) {
  auto result = generator.callToEvalResults("ones", {Value(3U)});
  ASSERT_TRUE(result->hasSingle());
  EXPECT_EQ(result->singleType(), VarType::wave);
  ASSERT_TRUE(result->waveform);
  EXPECT_EQ(result->values.front().value.kind(), Value::kindString);
  EXPECT_EQ(result->values.front().value.toString(), result->waveform->name);
  EXPECT_EQ(table->getWaveform(result->waveform->name), result->waveform);
}

TEST_F(WaveformGeneratorTest, FailingCallsRegisterNothing) {
  struct Case {
    const char* function;
    std::vector<Value> args;
    int64_t index;  // -1: a malformed call
  };
  const std::vector<Case> cases = {
      {"sine", {Value(-3), Value(0.0), Value(1.0)}, 1},
      {"sine", {Value(8U), Value("phase"), Value(1.0)}, -1},
      {"ramp", {Value(5U), Value(1.5), Value(0.0)}, 2},
      {"nosuch", {}, 0},
      {"cut", {Value("nowave"), Value(0U), Value(1U)}, 1},
  };
  for (const auto& c : cases) {
    try {
      generator.call(c.function, c.args);
      ADD_FAILURE() << c.function << " did not fail";
    } catch (const WaveformGeneratorValueException& e) {
      EXPECT_EQ(e.argumentIndex, c.index) << c.function << ": " << e.what();
    } catch (const WaveformGeneratorException& e) {
      EXPECT_EQ(c.index, -1) << c.function << ": " << e.what();
    }
  }
  EXPECT_TRUE(table->waveforms.empty());
}

TEST_F(WaveformGeneratorTest, AWarningWithoutSinkIsABadFunctionCall) {
  WaveformGenerator silent(table, {});
  EXPECT_THROW(silent.call("sine", {Value(8U), Value(1.5), Value(0.0), Value(1.0)}), std::bad_function_call);
  EXPECT_NO_THROW(silent.call("sine", {Value(8U), Value(0.5), Value(0.0), Value(1.0)}));
}

TEST_F(WaveformGeneratorTest, GrowAndInterleaveForwardToTheWavetable) {
  auto wave = generator.call("ramp", {Value(100U), Value(-1.0), Value(1.0)});
  const Signal grown = generator.grow({Value(wave->name), Value(64U)});
  EXPECT_EQ(grown.length, 64U);
  EXPECT_EQ(grown.samples.back(), wave->signal.samples[63]);
  ASSERT_EQ(warnings.size(), 1U);
  const Signal both = generator.interleaveSignals({Value(wave->name), Value(wave->name)});
  EXPECT_EQ(both.channels, 2);
  EXPECT_EQ(both.length, 100U);
}

class CountingCancel : public CancelCallback {
 public:
  explicit CountingCancel(int stopAtAsk) : stopAtAsk(stopAtAsk) {}
  bool cancel() override { return ++asks >= stopAtAsk; }
  int stopAtAsk;
  int asks = 0;
};

TEST_F(WaveformGeneratorTest, NoiseStopsWhenTheCompilationIsCancelled) {
  struct Case {
    const char* function;
    int stopAtAsk;
    uint64_t samples;
    int asks;
  };
  const uint32_t n = 200000;
  const std::vector<Case> cases = {
      {"randomUniform", 2, 65536, 2}, {"randomGauss", 3, 131072, 3},
      {"randomUniform", 1, 0, 1},     {"randomGauss", 100, n, 4},
  };
  for (const auto& c : cases) {
    auto cancel = std::make_shared<CountingCancel>(c.stopAtAsk);
    generator.cancelCallback = cancel;
    const std::vector<Value> args = std::string(c.function) == "randomUniform"
                                        ? std::vector<Value>{Value(n)}
                                        : std::vector<Value>{Value(n), Value(0.0), Value(1.0)};
    auto wave = generator.call(c.function, args);
    EXPECT_EQ(wave->signal.samples.size(), c.samples) << c.function;
    EXPECT_EQ(wave->signal.length, c.samples) << c.function;
    EXPECT_EQ(cancel->asks, c.asks) << c.function;
  }
  // An expired callback is no callback: nothing stops the noise.
  generator.cancelCallback = std::make_shared<CountingCancel>(1);
  EXPECT_EQ(generator.call("randomUniform", {Value(n)})->signal.length, n);
}

// Two compilations on two threads each start their own sequence from the seed.
TEST(WaveformGeneratorThreads, EachThreadDrawsItsOwnSequence) {
  const DeviceConstants constants = getDeviceConstants(8);
  auto noise = [&constants](std::vector<double>& out) {
    auto table = std::make_shared<Wavetable>(constants, 0, 0, "");
    WaveformGenerator generator(table, [](const std::string&) {});
    getRandomEngine().seed(5489);
    for (int k = 0; k < 20; ++k) {
      const auto wave = generator.call("randomGauss", {Value(5000U), Value(0.0), Value(1.0)});
      out.insert(out.end(), wave->signal.samples.begin(), wave->signal.samples.end());
    }
  };
  std::vector<double> alone;
  noise(alone);
  std::vector<double> first;
  std::vector<double> second;
  std::thread a([&] { noise(first); });
  std::thread b([&] { noise(second); });
  a.join();
  b.join();
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

}  // namespace
}  // namespace quvane::kadrel
