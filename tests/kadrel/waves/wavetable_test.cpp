#include "quvane/kadrel_waves/wavetable.hpp"

#include <gtest/gtest.h>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::kadrel {
namespace {

class WavetableTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(4);
  Wavetable table{constants, 0x100, 0, ""};

  WaveformPtr generated(const std::string& function, std::vector<Value> args) {
    return table.newWaveformFromSignal(Signal(std::vector<double>{0.5, 0.25}, 1), function, args);
  }
};

TEST_F(WavetableTest, UniqueNamesCarryLineAndCounter) {
  EXPECT_EQ(table.newWaveform("w")->name, "__w_0_0");
  EXPECT_EQ(table.newWaveform("w")->name, "__w_0_1");
  table.currentLine = 12;
  auto gauss = generated("gauss", {});
  EXPECT_EQ(gauss->name, "__gauss_12_2");
  EXPECT_EQ(gauss->line, 12);
  EXPECT_EQ(gauss->origin, Waveform::originProgram);
  EXPECT_EQ(table.getWaveform("__gauss_12_2"), gauss);
}

TEST_F(WavetableTest, NewWaveformsTakeTheDeviceDefaults) {
  auto w = table.newWaveform("w");
  EXPECT_EQ(w->alignment, constants.waveformAlignment);
  EXPECT_EQ(w->minLength, constants.minWaveformLength);
  EXPECT_EQ(w->deviceConstants, &constants);
  EXPECT_EQ(w->index, -1);
  EXPECT_EQ(w->line, -1);
  EXPECT_EQ(w->useCount, 1u);
  EXPECT_EQ(w->address, 0u);
  EXPECT_EQ(table.maxWaveforms, static_cast<int32_t>(constants.maxWaveformCount));
}

TEST_F(WavetableTest, DuplicateFileNamesAreFlaggedAndTheFirstStaysFound) {
  auto first = table.newWaveformFromFile("wave", "/a.csv", 0);
  auto second = table.newWaveformFromFile("wave", "/b.csv", 0);
  EXPECT_TRUE(first->notUnique);
  EXPECT_TRUE(second->notUnique);
  EXPECT_EQ(table.getWaveform("wave"), first);
  ASSERT_EQ(table.waveforms.size(), 2u);
  EXPECT_EQ(table.waveforms[1], second);
  EXPECT_EQ(second->file->path, "/b.csv");
  EXPECT_EQ(second->file->timeColumnFormat, 0u);
  EXPECT_EQ(second->file->channelsInColumns, 1u);
  EXPECT_EQ(second->file->rawIntegerSamples, 1u);
}

TEST_F(WavetableTest, SamplesFromAFileTakeTheNextAddress) {
  auto w = table.newWaveformFromSamples("raw", Signal(std::vector<double>{1, 2}, 1), "/r.wave", 1);
  EXPECT_EQ(w->address, 0x100u);
  EXPECT_EQ(w->origin, 1u);
  EXPECT_EQ(w->signal.length, 2u);
  EXPECT_FALSE(w->notUnique);
}

TEST_F(WavetableTest, ReuseNeedsEqualKindsAndAnUnmodifiedWaveform) {
  auto byDouble = generated("sine", {Value(1024.0)});
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024)}), nullptr);
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024.0)}), byDouble);
  EXPECT_EQ(table.findGeneratedWaveform("Sine", {Value(1024.0)}), nullptr);
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024.0), Value(1)}), nullptr);
  byDouble->modified = true;
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024.0)}), nullptr);
  auto later = generated("sine", {Value(1024.0)});
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024.0)}), later);
  // A file waveform never counts as generated, whatever its fields say.
  auto file = table.newWaveformFromFile("f", "/f.csv", 0);
  file->generatorName = "ramp";
  EXPECT_EQ(table.findGeneratedWaveform("ramp", {}), nullptr);
}

TEST_F(WavetableTest, CloneKeepsDataAndIndexButResetsUse) {
  auto source = table.newWaveformFromFile("src", "/s.csv", 0);
  source->index = 3;
  source->useCount = 4;
  source->modified = true;
  source->playConfig = 9;
  source->minLength = 999;
  source->wordList = {1, 2};
  source->address = 0x400;
  auto copy = table.cloneWaveform(source);
  EXPECT_EQ(copy->name, "__src_0_0");
  EXPECT_EQ(copy->index, 3);
  EXPECT_EQ(copy->useCount, 1u);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(copy->playConfig, 0u);
  EXPECT_EQ(copy->minLength, constants.minWaveformLength);
  EXPECT_EQ(copy->wordList, source->wordList);
  EXPECT_EQ(copy->file, source->file);
  EXPECT_EQ(copy->address, 0x400u);
  EXPECT_EQ(table.getWaveform(copy->name), copy);
}

TEST_F(WavetableTest, DefinitionChecksNameTheMissingWaveform) {
  table.newWaveform("empty");
  try {
    table.checkWaveformDefined("nothing");
    FAIL();
  } catch (const WavetableException& error) {
    EXPECT_EQ(std::string(error.what()), ErrorMessages::format(227, std::string("nothing")));
  }
  try {
    table.getWaveformLength("__empty_0_0");
    FAIL();
  } catch (const WavetableException& error) {
    EXPECT_EQ(std::string(error.what()), ErrorMessages::text(228));
  }
  generated("ramp", {});
  EXPECT_EQ(table.getWaveformLength("__ramp_0_1"), 2u);
  table.newWaveformFromFile("file", "/nowhere.csv", 0);
  EXPECT_NO_THROW(table.checkWaveformDefined("file"));
  EXPECT_STREQ(WavetableException("").what(), "Wavetable Exception");
}

TEST_F(WavetableTest, PlaceholderFileWaveformsAreMaterialisedWithoutReading) {
  auto w = table.newWaveformFromFile("p", "/does/not/exist.csv", 0);
  w->signal = Signal::makePlaceholder(8, {0, 0});
  table.loadWaveformFile(w);
  EXPECT_EQ(w->signal.samples, std::vector<double>(16, 0.0));
  EXPECT_EQ(w->signal.markers, std::vector<uint8_t>(16, 0));
}

TEST_F(WavetableTest, OnlyOnDemandFileWaveformsAreRead) {
  auto generatedWave = generated("ramp", {});
  auto samples = generatedWave->signal.samples;
  table.loadWaveformFile(generatedWave);
  EXPECT_EQ(generatedWave->signal.samples, samples);
  auto missing = table.newWaveformFromFile("m", "/does/not/exist.csv", 0);
  EXPECT_THROW(table.loadWaveformFile(missing), WavetableException);
}

TEST_F(WavetableTest, IterationOrders) {
  std::vector<WaveformPtr> list;
  for (int32_t index : {5, -1, 2}) {
    list.push_back(table.newWaveform("w"));
    list.back()->index = index;
    list.back()->address = 0x40;
  }
  table.setWaveformList(list);
  auto visit = [&](int order) {
    std::vector<std::string> names;
    table.forEachWaveform([&](const WaveformPtr& w) { names.push_back(w->name); }, order);
    return names;
  };
  EXPECT_EQ(visit(Wavetable::orderList), (std::vector<std::string>{"__w_0_0", "__w_0_1", "__w_0_2"}));
  EXPECT_EQ(visit(Wavetable::orderIndex), (std::vector<std::string>{"__w_0_1", "__w_0_2", "__w_0_0"}));
  EXPECT_EQ(visit(Wavetable::orderAddress), (std::vector<std::string>{"__w_0_0", "__w_0_1", "__w_0_2"}));
  list[0]->address = 0xFFFFFFC0;  // unsigned: the largest address sorts last
  list[2]->address = 0;
  EXPECT_EQ(visit(Wavetable::orderAddress), (std::vector<std::string>{"__w_0_2", "__w_0_1", "__w_0_0"}));
}

TEST_F(WavetableTest, ReservedSizesStayBelowWaveformMemory) {
  EXPECT_FALSE(table.updateReservedSize(7, constants.waveformMemorySize));
  EXPECT_TRUE(table.updateReservedSize(7, 0));
  EXPECT_TRUE(table.updateReservedSize(1, constants.waveformMemorySize - 1));
  EXPECT_FALSE(table.updateReservedSize(2, 1));
}

TEST_F(WavetableTest, DefaultWarningSinkLogs) {
  test::LogCapture log;
  table.warningCallback("careful", 3);
  EXPECT_TRUE(log.contains("Warning not tracked: careful"));
}

}  // namespace
}  // namespace quvane::kadrel
