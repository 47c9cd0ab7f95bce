#include "scope_fixture.hpp"

#include <optional>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::kadrel {
namespace {

using testing::Compilation;

constexpr double kNoRate = std::numeric_limits<double>::quiet_NaN();

TEST(PredefinedConstantsTest, CountPerDeviceType) {
  struct Case {
    std::uint32_t type;
    double rate;
    std::size_t count;
  };
  const Case cases[] = {
      {CATRELLI, kNoRate, 118}, {EVRANO, 2.0e9, 118},    {EVRANO, kNoRate, 117},
      {CATRELQA, kNoRate, 131}, {FENVIKQA, kNoRate, 144}, {FENVIKSG, kNoRate, 118},
      {FENVIKQC, kNoRate, 120}, {CATRELLI, 1.0e9, 118},
  };
  for (const Case& k : cases) {
    Compilation c(k.type, k.rate);
    EXPECT_EQ(c.staticScope->variables.size(), k.count) << "device type " << k.type;
    for (const auto& v : c.staticScope->variables) {
      EXPECT_EQ(v.type, 4) << v.name;
      EXPECT_EQ(v.value.kind(), 4) << v.name;
      EXPECT_EQ(v.reg, -1) << v.name;
      EXPECT_TRUE(v.initialised) << v.name;
      EXPECT_EQ(v.attribute, v.name == "true" || v.name == "false" ? 1 : 0) << v.name;
    }
    EXPECT_EQ(c.staticScope->variables.back().name, "false");
  }
}

std::optional<double> constantOf(const Compilation& c, const std::string& name) {
  for (const auto& v : c.staticScope->variables)
    if (v.name == name) return v.value.toDouble();
  return std::nullopt;
}

TEST(PredefinedConstantsTest, ValuesDependOnTheDeviceType) {
  struct Case {
    std::uint32_t type;
    double rate;
    const char* name;
    std::optional<double> value;
  };
  const Case cases[] = {
      {EVRANO, kNoRate, "DEVICE_SAMPLE_RATE", std::nullopt},
      {EVRANO, 2.0e9, "DEVICE_SAMPLE_RATE", 2.0e9},
      {FENVIKSG, kNoRate, "DEVICE_SAMPLE_RATE", 2.0e9},
      {CATRELLI, kNoRate, "DEVICE_SAMPLE_RATE", 1.8e9},
      {CATRELQA, 1.2e9, "DEVICE_SAMPLE_RATE", 1.2e9},
      {EVRANO, kNoRate, "QSYNC_DATA_RAW", 1024},
      {EVRANO, kNoRate, "QSYNC_DATA_ULVARD_DECODER", 1026},
      {EVRANO, kNoRate, "QA_DATA_PROCESSED", std::nullopt},
      {FENVIKSG, kNoRate, "QSYNC_DATA_ULVARD_REGISTER", 4097},
      {FENVIKQC, kNoRate, "QA_DATA_RAW", 4099},
      {FENVIKQC, kNoRate, "QA_DATA_PROCESSED", 4100},
      {CATRELQA, kNoRate, "QSYNC_DATA_RAW", 0},
      {CATRELQA, kNoRate, "QA_INT_ALL", 1023},
      {CATRELQA, kNoRate, "QA_INT_9", 512},
      {CATRELQA, kNoRate, "QA_GEN_0", std::nullopt},
      {FENVIKQA, kNoRate, "QA_INT_ALL", 65535},
      {FENVIKQA, kNoRate, "QA_GEN_ALL", 65535},
      {FENVIKQA, kNoRate, "QA_GEN_15", 32768},
      {FENVIKQA, kNoRate, "QA_INT_NONE", 0},
      {FENVIKQA, kNoRate, "AWG_CHAN1", std::nullopt},
      {FENVIKQA, kNoRate, "AWG_OSC_PHASE_START", std::nullopt},
      {FENVIKQA, kNoRate, "AWG_RATE_250MHZ", 3},
      {FENVIKQA, kNoRate, "AWG_RATE_1800MHZ", std::nullopt},
      {CATRELLI, kNoRate, "AWG_RATE_1800MHZ", 0},
      {CATRELQA, kNoRate, "AWG_RATE_220KHZ", 13},
      {EVRANO, kNoRate, "AWG_RATE_18P75MHZ", 7},
      {CATRELLI, kNoRate, "AWG_INTEGRATION_ARM", 67043328},
      {CATRELLI, kNoRate, "AWG_INTEGRATION_TRIGGER", 16},
      {EVRANO, kNoRate, "AWG_MONITOR_TRIGGER", std::nullopt},
      {CATRELLI, kNoRate, "AWG_DEMODRATE_TRIGGER8_INDEX", 20},
      {CATRELLI, kNoRate, "AWG_DEMODRATE_TRIGGER8", 1048576},
      {FENVIKSG, kNoRate, "AWG_DEMOD_TRIGGER8", 2048},
      {FENVIKSG, kNoRate, "AWG_MAP_TRIGGER", 268435456},
      {FENVIKSG, kNoRate, "AWG_QSYNC_TRIGGER_INDEX", 25},
      {FENVIKSG, kNoRate, "AWG_QSYNC_TRIGGER", std::nullopt},
      {FENVIKSG, kNoRate, "AWG_CNT_TRIGGER1", std::nullopt},
      {FENVIKQC, kNoRate, "AWG_TRIGGER8", 128},
      {FENVIKQC, kNoRate, "AWG_ENABLE_CHAN2_SIGOUT2", 8},
      {FENVIKQC, kNoRate, "AWG_USERREG_SWEEP_COUNT1", 36},
      {FENVIKQC, kNoRate, "M_SQRT1_2", 0.7071067811865476},
      {FENVIKQC, kNoRate, "M_2_SQRTPI", 1.1283791670955126},
      {FENVIKQC, kNoRate, "true", 1},
  };
  for (const Case& k : cases) {
    Compilation c(k.type, k.rate);
    EXPECT_EQ(constantOf(c, k.name), k.value) << k.name << " on device type " << k.type;
  }
  for (std::uint32_t type : {1u, 2u, 4u, 8u, 16u, 32u}) {
    Compilation c(type);
    EXPECT_EQ(constantOf(c, "AWG_TIME_TRIGGER"), -2147483648.0) << type;
    EXPECT_EQ(constantOf(c, "AWG_TIME_TRIGGER_INDEX"), 31.0) << type;
    EXPECT_EQ(constantOf(c, "M_PI"), M_PI) << type;
  }
}

TEST(PredefinedConstantsTest, GroupsFollowInTheirOrder) {
  Compilation qc(FENVIKQC, 1.0e9);
  std::vector<std::string> names;
  for (const auto& v : qc.staticScope->variables) names.push_back(v.name);
  const std::vector<std::string> head(names.begin(), names.begin() + 21);
  EXPECT_EQ(head.front(), "AWG_RATE_2000MHZ");
  EXPECT_EQ(head[13], "AWG_RATE_244KHZ");
  EXPECT_EQ((std::vector<std::string>(head.begin() + 14, head.end())),
            (std::vector<std::string>{"QSYNC_DATA_RAW", "QSYNC_DATA_ULVARD_REGISTER",
                                      "QSYNC_DATA_ULVARD_DECODER", "QA_DATA_RAW",
                                      "QA_DATA_PROCESSED", "DEVICE_SAMPLE_RATE",
                                      "AWG_ANA_TRIGGER1_INDEX"}));
}

TEST(PredefinedConstantsTest, ProgramsCannotDeclareOrWriteThem) {
  Compilation c(FENVIKSG);
  EXPECT_EQ(testing::resourcesError([&] { c.global->declareVar("true", 0); }),
            "tried to define 'true' but it is already defined");
  EXPECT_EQ(testing::resourcesError([&] { c.global->writeConst("M_PI", 0, false, 3); }),
            "tried to modify const value");
}

TEST(DeviceConstantsTest, UnknownDeviceTypesAreRefused) {
  for (std::uint32_t type : {0u, 3u, 64u}) {
    try {
      getDeviceConstants(type);
      FAIL() << "device type " << type << " accepted";
    } catch (const QVAWGCompilerException& e) {
      EXPECT_STREQ(e.what(), "Instantiated compiler for unsupported device type");
    }
  }
}

// The pairs that share one set of values differ only in the type code.
TEST(DeviceConstantsTest, SiblingTypesDifferOnlyInTheirCode) {
  for (auto [a, b] : {std::pair{CATRELLI, CATRELQA}, std::pair{FENVIKSG, FENVIKQC}}) {
    DeviceConstants x = getDeviceConstants(a);
    DeviceConstants y = getDeviceConstants(b);
    y.deviceType = x.deviceType;
    EXPECT_EQ(x, y) << a << " and " << b;
  }
}

TEST(DeviceConstantsTest, TableValuesPerType) {
  struct Row {
    std::uint32_t type, memory, preload, minLength, granularity, counters, oscillators, tableBits;
    std::uint64_t instructions;
    double rate;
    bool fifo, listOrder, wvfs;
    std::int32_t revision, cyclePs;
  };
  const Row rows[] = {
      {1, 131072, 4, 16, 8, 0, 0, 0, 1024, 1.8e9, false, false, false, 38322, 4444},
      {2, 1048576, 4, 32, 16, 2, 0, 10, 16384, 2.4e9, true, true, true, 68841, 3333},
      {8, 1048576, 4, 32, 16, 2, 1, 10, 16384, 2.0e9, false, true, false, 68491, 3333},
      {16, 393216, 104, 32, 16, 2, 8, 12, 32768, 2.0e9, false, true, true, 69072, 3333},
  };
  for (const Row& r : rows) {
    const DeviceConstants c = getDeviceConstants(r.type);
    EXPECT_EQ(c.deviceType, r.type);
    EXPECT_EQ(c.waveformMemorySize, r.memory) << r.type;
    EXPECT_EQ(c.preloadBlocks, r.preload) << r.type;
    EXPECT_EQ(c.prefetchBlocks(true), 2u) << r.type;
    EXPECT_EQ(c.minWaveformLength, r.minLength) << r.type;
    EXPECT_EQ(c.waveformGranularity, r.granularity) << r.type;
    EXPECT_EQ(c.counterCount, r.counters) << r.type;
    EXPECT_EQ(c.oscillatorCount, r.oscillators) << r.type;
    EXPECT_EQ(c.commandTableIndexBits, r.tableBits) << r.type;
    EXPECT_EQ(c.instructionMemorySize, r.instructions) << r.type;
    EXPECT_EQ(c.defaultSampleRate, r.rate) << r.type;
    EXPECT_EQ(c.fifoPlayModeRequired, r.fifo) << r.type;
    EXPECT_EQ(c.mappedWaveforms(), r.listOrder) << r.type;
    EXPECT_EQ(c.wvfsSupported, r.wvfs) << r.type;
    EXPECT_EQ(c.bitstreamRevision(), r.revision) << r.type;
    EXPECT_EQ(c.cyclePicoseconds(), r.cyclePs) << r.type;
    EXPECT_EQ(c.registerCount, 16u);
    EXPECT_EQ(c.maxWaveformCount, 16000u);
  }
}

}  // namespace
}  // namespace quvane::kadrel
