#include "quvane/kadrel_compiler/compile_kadrel.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/files.hpp"
#include "quvane/kadrel_compiler/awg_device_props.hpp"

namespace quvane::kadrel {
namespace {

struct RefusedCase {
  std::string deviceType;
  std::string options;
  std::string keywords;
  std::string message;
};

TEST(CompileArgumentsTest, RefusalsInCheckOrder) {
  const std::string notObject = "Sequencer keyword arguments must be a valid JSON object.";
  const std::string badSequencer = "'sequencer' must be one of 'qa', 'sg', or 'auto'.";
  const std::vector<RefusedCase> cases = {
      {"FENVIKSG8", "", "", notObject},
      {"FENVIKSG8", "", "[1, 2]", notObject},
      {"FENVIKSG8", "", "\"text\"", notObject},
      {"FENVIKSG8", "", "{\"a\": 1,}", notObject},
      {"FENVIKSG8", "", "{/* note */}", notObject},
      {"FENVIKSG8", "", "{\"a\": \"\xff\"}", notObject},
      {"FENVIKSG8", "", "{} {}", notObject},
      {"FENVIKSG8", "", std::string(32, '[') + std::string(32, ']'), notObject},
      {"FENVIKSG8", "", "{\"a\":" + std::string(32, '[') + std::string(32, ']') + "}", notObject},
      {"FENVIKSG8", "", "{\"sequencer\": 1}", badSequencer},
      {"FENVIKSG8", "", "{\"sequencer\": \"both\"}", badSequencer},
      {"FENVIKSG8", "", "{\"sequencer\": null}", badSequencer},
      {"BOGUS", "", "{\"sequencer\": \"x\"}", badSequencer},
      {"fenvikqc", "", "{}", "Unsupported device or sequencer type (FENVIKQC, sequencer: auto)."},
      {"EVRANO", "", "{\"samplerate\": 1.0}", "Unsupported device or sequencer type (EVRANO, sequencer: auto)."},
      {"FENVIKLI", "", "{\"sequencer\": \"SG\"}", "Unsupported device or sequencer type (FENVIKLI, sequencer: SG)."},
      {"DORNIKLI", "", "{\"samplerate\": 7}", "Unsupported device or sequencer type (DORNIKLI, sequencer: auto)."},
      {"EVRANO8", "", "{}", "'samplerate' is mandatory for EVRANO."},
      {"EVRANO4", "", "{\"samplerate\": 2400000000}", "'samplerate' must be a floating point value."},
      {"EVRANO4", "", "{\"samplerate\": null}", "'samplerate' must be a floating point value."},
      {"EVRANO4", "", "{\"samplerate\": \"2.4e9\"}", "'samplerate' must be a floating point value."},
      {"CATREL", "", "{\"samplerate\": 1.8e9}", "'samplerate' is relevant for EVRANO only."},
      {"FENVIKQA2", "", "{\"samplerate\": 0}", "'samplerate' is relevant for EVRANO only."},
      {"CATRELLI", "", "{\"samplerate\": 1.0, \"filename\": 5}", "'samplerate' is relevant for EVRANO only."},
      {"CATRELLI", "", "{\"filename\": 5, \"wavepath\": 5}", "'filename' must be a valid string."},
      {"CATRELLI", "", "{\"wavepath\": [], \"waveforms\": 1}", "'wavepath' must be a string."},
      {"CATRELLI", "", "{\"waveforms\": null}", "'waveforms' must be a string."},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.deviceType + " " + c.keywords);
    try {
      parseKadrelCompileArguments(c.deviceType, c.options, c.keywords);
      ADD_FAILURE() << "accepted";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.code(), 0x801F);
    }
  }
}

struct TypeCase {
  std::string deviceType;
  std::string keywords;
  AwgDeviceType awgType;
  uint32_t maxElfSize;
  uint32_t entryAddress;
  uint32_t sampleFormat;
  bool noWaveformCache;
};

TEST(CompileArgumentsTest, DeviceTypeAndSequencerSelectTheGeneration) {
  const uint32_t small = 0x10000000u;
  const uint32_t large = 0x80000000u;
  const std::vector<TypeCase> cases = {
      {"CATREL", "{}", 1, small, 0xD0000000u, 0, false},
      {"catrelli", "{\"samplerate\": null}", 1, small, 0xD0000000u, 0, false},
      {"CATRELAWG", "{}", 1, small, 0xD0000000u, 0, false},
      {"CatrelIA", "{}", 1, small, 0xD0000000u, 0, false},
      {"CATRELQA", "{}", 4, small, 0xD0000000u, 0, false},
      {"EVRANO4", "{\"samplerate\": 2.4e9}", 2, small, 0x80000000u, 1, true},
      {"EVRANO8", "{\"samplerate\": 2400000000.0}", 2, small, 0x80000000u, 1, true},
      {"FENVIKQA2", "{}", 8, large, 0, 2, false},
      {"FENVIKQA4", "{\"sequencer\": \"sg\"}", 8, large, 0, 2, false},
      {"FENVIKSG4", "{}", 16, large, 0, 1, true},
      {"FENVIKSG8", "{\"sequencer\": \"Qa\"}", 16, large, 0, 1, true},
      {"fenvikqc", "{\"sequencer\": \"sG\"}", 32, large, 0, 1, true},
      {"FENVIKQC", "{\"sequencer\": \"QA\"}", 8, large, 0, 2, false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.deviceType + " " + c.keywords);
    const KadrelCompileArguments arguments = parseKadrelCompileArguments(c.deviceType, "", c.keywords);
    EXPECT_EQ(arguments.props.type, c.awgType);
    EXPECT_EQ(arguments.props.maxElfSize, c.maxElfSize);
    EXPECT_EQ(arguments.props.entryAddress, c.entryAddress);
    EXPECT_EQ(arguments.props.sampleFormat, c.sampleFormat);
    EXPECT_EQ(arguments.props.noWaveformCache, c.noWaveformCache);
    const AWGCompilerConfig config = makeKadrelCompileConfig(arguments, 3);
    EXPECT_EQ(config.deviceType, c.awgType);
    EXPECT_EQ(config.fifoPlay, c.awgType == 2);
    EXPECT_EQ(config.entryAddress, c.entryAddress);
    EXPECT_EQ(config.sampleFormat, static_cast<int32_t>(c.sampleFormat));
    EXPECT_EQ(config.noWaveformCache, c.noWaveformCache);
    EXPECT_EQ(config.awgIndex, 3u);
    EXPECT_EQ(std::isnan(config.sampleRate), c.awgType != 2);
  }
}

TEST(CompileArgumentsTest, EvranoWithOptionMeTakesLargeImages) {
  const KadrelCompileArguments arguments =
      parseKadrelCompileArguments("EVRANO8", " me\nRTR \n", "{\"samplerate\": 2.4e9}");
  EXPECT_EQ(arguments.props.maxElfSize, 0x80000000u);
  EXPECT_EQ(arguments.props.revisionPath, "/$device$/system/slaverevision");
  EXPECT_EQ(arguments.sampleRate, 2.4e9);
  EXPECT_EQ(arguments.deviceOptions, (std::vector<std::string>{"ME", "RTR"}));
  const AWGCompilerConfig config = makeKadrelCompileConfig(arguments, 0);
  EXPECT_EQ(config.deviceOptions, (std::vector<std::string>{"ME", "RTR"}));
  EXPECT_EQ(config.sampleRate, 2.4e9);
}

TEST(CompileArgumentsTest, ConfigurationOfACallWithoutDevice) {
  const AWGCompilerConfig config =
      makeKadrelCompileConfig(parseKadrelCompileArguments("FENVIKSG8", "", "{}"), 7);
  EXPECT_EQ(config.maxPlayChannels, 2);
  EXPECT_EQ(config.maxIndexedPlayChannels, 4);
  EXPECT_EQ(config.coreCount, 1u);
  EXPECT_EQ(config.coreIndex, 0u);
  EXPECT_EQ(config.optimizerOptions, 255u);
  EXPECT_EQ(config.debugFlags, 0u);
  EXPECT_EQ(config.maxUnrollIterations, 131072u);
  EXPECT_FALSE(config.annotateListing);
  EXPECT_FALSE(config.timingReport);
  EXPECT_FALSE(config.compressSources);
  EXPECT_EQ(config.waveCacheSize, 0u);
  EXPECT_EQ(config.waveCacheDirectory, "");
  EXPECT_TRUE(config.deviceOptions.empty());
}

struct WaveformListCase {
  std::string keywords;
  std::vector<std::string> files;
};

TEST(CompileArgumentsTest, WaveformsJoinTheWavePath) {
  const std::string home = qvFolder("WebServer", 0);
  const std::string defaultPath = home + "/Quvane/Tessora/WebServer/awg/waves";
  const std::vector<WaveformListCase> cases = {
      {"{}", {defaultPath}},
      {"{\"waveforms\": \"a.csv\"}", {defaultPath + "/a.csv"}},
      {"{\"wavepath\": \"/w\", \"waveforms\": \"a.csv;b.bin\"}", {"/w/a.csv", "/w/b.bin"}},
      {"{\"wavepath\": \"/w/\", \"waveforms\": \"a.csv;/abs.csv\"}", {"/w/a.csv", "/w//abs.csv"}},
      {"{\"wavepath\": \"/w\", \"waveforms\": \"a;;b;\"}", {"/w/a", "/w", "/w/b", "/w"}},
      {"{\"wavepath\": \"/w\", \"waveforms\": \"\"}", {"/w"}},
      {"{\"wavepath\": \"/w\"}", {"/w"}},
      {"{\"wavepath\": \"\", \"waveforms\": \"a.csv\"}", {"a.csv"}},
  };
  for (const WaveformListCase& c : cases) {
    SCOPED_TRACE(c.keywords);
    EXPECT_EQ(parseKadrelCompileArguments("FENVIKSG8", "", c.keywords).waveforms, c.files);
  }
}

TEST(CompileArgumentsTest, NestingUpToThirtyTwoLevelsIsAccepted) {
  const std::string deepest = "{\"a\":" + std::string(31, '[') + std::string(31, ']') + "}";
  EXPECT_EQ(parseKadrelCompileArguments("FENVIKSG8", "", deepest).props.type, 16u);
}

TEST(CompileArgumentsTest, FileNameDefaultsToOutput) {
  EXPECT_EQ(parseKadrelCompileArguments("FENVIKSG8", "", "{}").fileName, "output");
  EXPECT_EQ(parseKadrelCompileArguments("FENVIKSG8", "", "{\"filename\": \"core0.elf\", \"other\": 1}").fileName,
            "core0.elf");
}

TEST(CompileArgumentsTest, UnsupportedMessageNamesTheModelAndSequencer) {
  EXPECT_EQ(unsupportedDeviceMessage(0, 0), "Unsupported device or sequencer type (, sequencer: auto).");
  EXPECT_EQ(unsupportedDeviceMessage(20, 3), "Unsupported device or sequencer type (FENVIKQC, sequencer: unknown).");
  EXPECT_EQ(toAwgDeviceType(20, 3), 0u);
  EXPECT_EQ(toAwgDeviceType(19, 1), 16u);
}

}  // namespace
}  // namespace quvane::kadrel
