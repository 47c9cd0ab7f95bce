#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

class JsonIndexTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(4);
  Wavetable table{constants, 0, 0, ""};
  std::vector<WaveformPtr> used;

  WaveformPtr add(uint64_t frames, std::vector<uint8_t> markerBits, int32_t index = -1) {
    Signal signal(frames, markerBits);
    for (uint64_t i = 0; i < frames * markerBits.size(); ++i) {
      signal.push(0, 0.0);
    }
    signal.markerBits = markerBits;
    table.currentLine = 3;
    auto w = table.newWaveformFromSignal(signal, "sine", {});
    w->markedForLoad = true;
    w->index = index;
    used.push_back(w);
    table.setWaveformList(used);
    return w;
  }
  std::string json() const { return table.getJsonIndex(SampleFormat{}); }
};

TEST_F(JsonIndexTest, OneWaveformGivesStringMembersInOrder) {
  auto w = add(1024, {0});
  w->function = "sine(1024)";
  EXPECT_EQ(json(),
            "{\"waveforms\":[{\"name\":\"__sine_3_0\",\"filename\":\"\",\"function\":\"sine(1024)\","
            "\"channels\":\"1\",\"marker_bits\":\"0\",\"length\":\"1024\",\"timestamp\":\"0000000000000000\","
            "\"play_config\":\"0\"}]}\n");
}

TEST_F(JsonIndexTest, SkipsUnmarkedAndEmptyAndSortsByIndex) {
  add(8, {0}, 2);
  add(8, {0}, 0)->markedForLoad = false;
  add(0, {0}, 5);
  add(8, {0}, 1);
  add(8, {0}, 0);
  auto parsed = boost::json::parse(json()).as_object();
  auto& list = parsed.at("waveforms").as_array();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].as_object().at("name").as_string(), "__sine_3_4");
  EXPECT_EQ(list[1].as_object().at("name").as_string(), "__sine_3_3");
  EXPECT_EQ(list[2].as_object().at("name").as_string(), "__sine_3_0");
}

TEST_F(JsonIndexTest, MarkerBitCountIsSharedByAllChannels) {
  struct Case {
    std::vector<uint8_t> bits;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{{0, 1}, "1;1"}, {{0, 2, 0}, "2;2;2"}, {{1, 2}, "2;2"}, {{4, 0}, "0;0"}}) {
    used.clear();
    add(4, c.bits);
    auto parsed = boost::json::parse(json()).as_object();
    EXPECT_EQ(parsed.at("waveforms").as_array()[0].as_object().at("marker_bits").as_string(), c.text);
  }
}

TEST_F(JsonIndexTest, FileNamesAndPlayConfigsAreEscapedStrings) {
  auto w = add(4, {0});
  w->file = std::make_shared<Waveform::File>();
  w->file->path = "/data/\"odd\".csv";
  w->playConfig = 0xFFFFFFFF;
  auto parsed = boost::json::parse(json()).as_object();
  auto& entry = parsed.at("waveforms").as_array()[0].as_object();
  EXPECT_EQ(entry.at("filename").as_string(), "/data/\"odd\".csv");
  EXPECT_EQ(entry.at("play_config").as_string(), "4294967295");
}

TEST_F(JsonIndexTest, NoQualifyingWaveformGivesAnEmptyString) {
  add(4, {0})->markedForLoad = false;
  EXPECT_EQ(json(), "{\"waveforms\":\"\"}\n");
}

}  // namespace
}  // namespace quvane::kadrel
