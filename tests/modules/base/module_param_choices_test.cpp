// Settings that a module can only use within its options, made by the module factory against the
// simulated data server: a value outside them is refused by the set that gives it, or clamped to
// the nearest option with the clamp warning that names the parameter; none is taken as it is.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::test {
namespace {

constexpr std::optional<double> kRefused = std::nullopt;

struct Choice {
  const char* module;
  const char* path;
  bool integer;  // an integer parameter, set with an integer
  double given;
  std::optional<double> taken;  // the value read back after a clamp; none for a refused set
  const char* device = nullptr;  // for a module that needs one before its settings
  // A setting made first, that the value must fit (a number).
  const char* firstPath = nullptr;
  double firstValue = 0;
};

std::ostream& operator<<(std::ostream& out, const Choice& c) {
  return out << c.module << " " << c.path << " = " << c.given;
}

class ModuleParamChoicesTest : public ::testing::TestWithParam<Choice> {
 protected:
  static void SetUpTestSuite() {
    server = new sim::DataServerSim();
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, ""); }

  void set(uint64_t module, const Choice& c) {
    if (c.integer) {
      api.setModuleParameter<int64_t>(module, c.path, static_cast<int64_t>(c.given));
    } else {
      api.setModuleParameter<double>(module, c.path, c.given);
    }
  }
  double get(uint64_t module, const Choice& c) {
    return c.integer ? static_cast<double>(api.moduleGetInt(module, c.path)) : api.moduleGetDouble(module, c.path);
  }

  static sim::DataServerSim* server;
  ApiSession api;
};

sim::DataServerSim* ModuleParamChoicesTest::server = nullptr;

std::string clampWarning(const Choice& c) {
  std::ostringstream text;
  text << "Module parameter /" << c.path << " clamped from ";
  // An integer set is logged with every digit.
  if (c.integer) {
    text << static_cast<int64_t>(c.given) << " to " << static_cast<int64_t>(*c.taken);
  } else {
    text << c.given << " to " << *c.taken;
  }
  return text.str();
}

TEST_P(ModuleParamChoicesTest, AValueOutsideTheOptionsIsRefusedOrClampedWithAWarning) {
  const Choice& c = GetParam();
  LogCapture log;
  const uint64_t module = api.createModule(c.module);
  if (c.device != nullptr) api.setModuleParameter<std::string>(module, "device", c.device);
  if (c.firstPath != nullptr) api.setModuleParameter<double>(module, c.firstPath, c.firstValue);
  const double before = get(module, c);
  if (!c.taken) {
    std::ostringstream refusal;
    refusal << "The value " << c.given << " is not accepted for " << c.path << ".";
    try {
      set(module, c);
      ADD_FAILURE() << "taken, read back as " << get(module, c);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), refusal.str());
      EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
    }
    const double after = get(module, c);
    EXPECT_TRUE(after == before || (std::isnan(after) && std::isnan(before))) << "now " << after;
  } else {
    const std::string warning = clampWarning(c);
    const std::optional<std::string> note =
        c.integer ? api.setModuleParameterAndReport<int64_t>(module, c.path, static_cast<int64_t>(c.given))
                  : api.setModuleParameterAndReport<double>(module, c.path, c.given);
    // A module whose thread is busy for longer than the set waits (computing a long wave under a
    // sanitizer) takes the set later, and its warning is in the log alone.
    if (note) {
      EXPECT_EQ(*note, warning);
    }
    EXPECT_EQ(get(module, c), *c.taken);
    EXPECT_TRUE(eventually([&] { return log.hasLine("warning", warning); }, std::chrono::seconds(10)))
        << "no warning \"" << warning << "\" in:\n"
        << log.text();
  }
  api.moduleClear(module);
}

// Each a value that a module took as it was, or undid without a word, and then hung, failed its
// thread or computed nothing with.
INSTANTIATE_TEST_SUITE_P(
    EveryModule, ModuleParamChoicesTest,
    ::testing::Values(
        // The event-count trigger fires on 1 and 2 only; 0 and 3 never fired.
        Choice{"dataAcquisitionModule", "eventcount/mode", true, 0, 1},
        Choice{"dataAcquisitionModule", "eventcount/mode", true, 3, 2},
        Choice{"record", "0/eventcount/mode", true, 5, 2},
        Choice{"record", "0/level", false, kNaN, kRefused},
        Choice{"record", "0/delay", false, -kInf, kRefused},
        // Between the modes 2 and 4: it was taken and gridded as nearest.
        Choice{"dataAcquisitionModule", "grid/mode", true, 3, kRefused},
        Choice{"dataAcquisitionModule", "grid/mode", true, 5, 4},
        // Trigger levels, times and the refresh that never fire or never end on NaN.
        Choice{"dataAcquisitionModule", "level", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "hysteresis", false, kInf, kRefused},
        Choice{"dataAcquisitionModule", "holdoff/time", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "bandwidth", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "refreshrate", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "spectrum/frequencyspan", false, kNaN, kRefused},
        // Compensation modes 9 to 15 and beyond 16 expected no step at all.
        Choice{"impedanceModule", "mode", true, 9, kRefused},
        Choice{"impedanceModule", "mode", true, 15, kRefused},
        Choice{"impedanceModule", "mode", true, 17, 16},
        Choice{"impedanceModule", "mode", true, -1, 0},
        Choice{"impedanceModule", "step", true, 7, 3},
        Choice{"impedanceModule", "step", true, -1, 0},
        Choice{"impedanceModule", "precision", true, 2, 1},
        Choice{"impedanceModule", "loads/1/r", false, kNaN, kRefused},
        Choice{"impedanceModule", "freq/start", false, kInf, kRefused},
        // An order beyond 8 failed the advisor's thread; a calculate of 2 left it idle for good.
        Choice{"pllAdvisor", "order", true, 9, 8},
        Choice{"pllAdvisor", "order", true, 0, 1},
        Choice{"pllAdvisor", "calculate", true, 2, 1},
        // Sources beyond the four were set back to a step without a word.
        Choice{"precompensationAdvisor", "wave/input/source", true, 7, 3},
        Choice{"precompensationAdvisor", "wave/input/source", true, -1, 0},
        Choice{"precompensationAdvisor", "bounces/0/amplitude", false, kNaN, kRefused},
        Choice{"precompensationAdvisor", "exponentials/0/timeconstant", false, kNaN, kRefused},
        // A mode beyond 4 failed the first transform; fewer than 2^4 samples never transformed, and
        // 2^40 grew without bound; a NaN overlap never reached a full-length spectrum.
        Choice{"zoomFFT", "mode", true, 5, 4},
        Choice{"zoomFFT", "bit", true, 2, 4},
        Choice{"zoomFFT", "bit", true, 40, 24},
        Choice{"zoomFFT", "overlap", false, kNaN, kRefused},
        // Modes and resampling beyond the options were undone without a word.
        Choice{"scopeModule", "mode", true, 4, 3},
        Choice{"scopeModule", "mode", true, -1, 0},
        Choice{"scopeModule", "averager/resamplingmode", true, 2, 1},
        // NaN into an integer selector became 0 without a word: no integer stands for it.
        Choice{"dataAcquisitionModule", "type", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "fft/window", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "endless", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "holdoff/count", false, kNaN, kRefused},
        Choice{"record", "0/type", false, kNaN, kRefused},
        Choice{"record", "0/grid/mode", false, kNaN, kRefused},
        Choice{"record", "0/count", false, kNaN, kRefused},
        Choice{"zoomFFT", "window", false, kNaN, kRefused},
        Choice{"zoomFFT", "mode", false, kNaN, kRefused},
        Choice{"scopeModule", "mode", false, kNaN, kRefused},
        Choice{"scopeModule", "fft/window", false, kNaN, kRefused},
        Choice{"impedanceModule", "mode", false, kNaN, kRefused},
        Choice{"dataAcquisitionModule", "type", false, kInf, kRefused},
        Choice{"dataAcquisitionModule", "holdoff/count", false, -kInf, kRefused},
        // Reserved, it failed the call after it.
        Choice{"scopeModule", "mode", true, 2, kRefused},
        // A NaN scaling made every wave NaN, an infinite one every wave infinite.
        Choice{"scopeModule", "externalscaling", false, kNaN, kRefused},
        Choice{"scopeModule", "externalscaling", false, kInf, kRefused},
        // An infinite sweep bound was clamped to the largest double, then to the instrument's range.
        Choice{"sweep", "stop", false, kInf, kRefused, "dev2345"},
        Choice{"sweep", "start", false, -kInf, kRefused, "dev2345"},
        // A NaN wait or filter of a sweep point never settles.
        Choice{"sweep", "settling/time", false, kNaN, kRefused, "dev2345"},
        Choice{"sweep", "settling/inaccuracy", false, kNaN, kRefused, "dev2345"},
        Choice{"sweep", "bandwidth", false, kNaN, kRefused, "dev2345"},
        Choice{"sweep", "averaging/time", false, kNaN, kRefused, "dev2345"},
        // A NaN shift, rotation or scaling turned every result into NaN.
        Choice{"quantumAnalyzerModule", "rotation", false, kNaN, kRefused},
        Choice{"quantumAnalyzerModule", "scalingi", false, kInf, kRefused},
        // Sequencer types beyond SG named no sequencer.
        Choice{"awgModule", "sequencertype", true, 3, 2},
        Choice{"awgModule", "sequencertype", true, -1, 0},
        // Core indices beyond any instrument's eight named no core and overflowed the core numbers.
        Choice{"awgModule", "index", true, 100, 7},
        Choice{"awgModule", "index", true, -1, 0},
        // Trigger types beyond the event count made no trigger; an edge of 0 never fired.
        Choice{"record", "0/type", true, 9, 8},
        Choice{"record", "0/type", true, -1, 0},
        Choice{"record", "0/edge", true, 0, 1},
        Choice{"record", "0/edge", true, 4, 3},
        // Between linear (2) and exact (4): it was taken and gridded as nearest.
        Choice{"record", "0/grid/mode", true, 3, kRefused},
        Choice{"record", "0/grid/mode", true, 5, 4},
        Choice{"record", "0/grid/mode", true, -1, 0},
        // A grid of rows times columns was allocated as it was asked for; 0 was set back silently.
        // With a duration long enough for each column of the grid to hold a clock tick.
        Choice{"record", "0/grid/cols", true, 1 << 30, 8388608, nullptr, "0/duration", 0.5},
        Choice{"record", "0/grid/cols", true, 0, 1},
        Choice{"record", "0/grid/rows", true, 100000, 16381},
        Choice{"record", "0/grid/rows", true, -3, 1},
        // An overlap of a whole spectrum or more was undone by the module without a word.
        Choice{"zoomFFT", "overlap", false, 2, 0.99},
        // Taken as given, yet averaging nothing.
        Choice{"scopeModule", "averager/weight", true, -3, 1},
        // Lengths beyond the 32-bit count were cut without a word.
        Choice{"scopeModule", "historylength", true, int64_t{1} << 40, 4294967295},
        Choice{"scopeModule", "historylength", true, -5, 0},
        // A negative count became a huge unsigned one: the module never finished.
        Choice{"zoomFFT", "loopcount", true, -1, 1},
        Choice{"zoomFFT", "loopcount", true, 0, 1},
        // The internal sweep takes at least two points; fewer made an empty trace.
        Choice{"impedanceModule", "freq/samplecount", true, 1, 2},
        Choice{"impedanceModule", "freq/samplecount", true, -4, 2},
        // A step or pulse wave is 200 to 10^7 points long; the limit was applied without a word.
        Choice{"precompensationAdvisor", "wave/input/length", true, 5, 200},
        Choice{"precompensationAdvisor", "wave/input/length", true, 20000000, 10000000}));

}  // namespace
}  // namespace quvane::test
