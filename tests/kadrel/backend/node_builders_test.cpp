#include <gtest/gtest.h>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_backend/play_word.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {
namespace {

std::shared_ptr<Waveform> wave(uint16_t channels, std::vector<uint8_t> markerBits = {}, int32_t index = -1) {
  static const DeviceConstants constants = getDeviceConstants(2);
  auto w = std::make_shared<Waveform>("w", 2, constants);
  w->signal.channels = channels;
  w->signal.markerBits = markerBits.empty() ? std::vector<uint8_t>(channels, 0) : std::move(markerBits);
  w->index = index;
  return w;
}

TEST(NodeBuildersTest, PlaceholderCarriesAFreshNodeOfItsType) {
  AsmCommands commands(1, {});
  commands.line = 7;
  const AsmList::Asm e = commands.nodeBranch();
  EXPECT_EQ(e.assembler, Assembler());
  EXPECT_EQ(e.line, 7);
  ASSERT_TRUE(e.node);
  const Node& n = *e.node;
  EXPECT_EQ(n.asmId, e.id);
  EXPECT_EQ(n.type, 4);
  EXPECT_EQ(n.partCount, 1);
  EXPECT_EQ(n.planState, 3);
  EXPECT_EQ(n.planFlag, 1);
  EXPECT_EQ(n.rate, -1);
  EXPECT_EQ(n.playConfig, PlayConfig());
  EXPECT_EQ(n.playConfig.channelMask, -1);
  EXPECT_FALSE(n.next || n.body || !n.children.empty() || n.parent.lock() || n.cachePointer);
  EXPECT_EQ(n.registers[0], -1);
  EXPECT_EQ(n.registers[1], -1);
}

TEST(NodeBuildersTest, EachBuilderSetsItsTypeAndField) {
  AsmCommands commands(2, {});
  const auto w = wave(1);
  struct Case {
    AsmList::Asm entry;
    int32_t type;
  };
  const Case cases[] = {
      {commands.nodeLoad(), 1},        {commands.nodeLoop(), 8},        {commands.nodeDummyPlay(), 2048},
      {commands.nodeSyncTarvok(), 256}, {commands.nodeRate(5), 32},     {commands.nodeSetPrecomp(3), 4096},
      {commands.nodeSetVar(9), 16},    {commands.nodeWtrig(11), 1024},  {commands.nodeLock(w), 64},
      {commands.nodeUnlock(w), 128},   {commands.nodePlainLoad(w, 4, 6), 0x4000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry.node->type, c.type);
  EXPECT_EQ(cases[4].entry.node->rate, 5);
  EXPECT_EQ(cases[4].entry.node->playConfig.rate, 0);  // the rate node's play configuration stays
  EXPECT_EQ(cases[5].entry.node->precompClear, 3);
  EXPECT_EQ(cases[6].entry.node->argRegister, 9);
  EXPECT_EQ(cases[7].entry.node->wtrigValue, 11);
  EXPECT_EQ(cases[8].entry.node->wave, w);
  EXPECT_EQ(cases[9].entry.node->wave, w);
  EXPECT_EQ(cases[10].entry.node->argRegister, 4);
  EXPECT_EQ(cases[10].entry.node->argValue, 6);
  // Lock and unlock do not mark the waveform for loading; the plain load does.
  EXPECT_TRUE(w->markedForLoad);
  auto lockedOnly = wave(1);
  (void)commands.nodeLock(lockedOnly);
  EXPECT_FALSE(lockedOnly->markedForLoad);
  const AsmList::Asm empty = commands.nodePlainLoad(nullptr, 1, 2);
  EXPECT_FALSE(empty.node->wave);
}

TEST(NodeBuildersTest, PlayWithoutWaveformIsSilent) {
  AsmCommands commands(2, {});
  const AsmList::Asm e = commands.nodePlay(nullptr, true, false, false, 3, 0x55, true, 1, 2, 3, 1);
  const PlayConfig& p = e.node->playConfig;
  EXPECT_EQ(p.channelMask, 0);
  EXPECT_EQ(p.markerBits, 0);
  EXPECT_TRUE(p.noWave);
  EXPECT_EQ(p.rate, 3);
  EXPECT_EQ(p.playMask, 0x55);
  EXPECT_TRUE(p.copyChannels);
  EXPECT_EQ(p.playMode, 1);
  EXPECT_FALSE(e.node->wave);
  EXPECT_EQ(e.node->argRegister, 1);
  EXPECT_EQ(e.node->argValue, 2);
  EXPECT_EQ(e.node->argExtra, 3);
}

TEST(NodeBuildersTest, PlayWritesThePlayWordOnlyWithoutWaveIndex) {
  AsmCommands commands(2, {});
  const auto fresh = wave(2);
  const AsmList::Asm e = commands.nodePlay(fresh, false, false, false, 2, 3, false, -1, 0, -1, 0);
  EXPECT_TRUE(fresh->markedForLoad);
  EXPECT_EQ(e.node->wave, fresh);
  EXPECT_EQ(fresh->playConfig, playWordOf(e.node->playConfig));
  EXPECT_EQ(fresh->playConfig, 3u | (2u << 2) | (3u << 6));

  const auto indexed = wave(2, {}, 4);
  indexed->playConfig = 0x1234;
  (void)commands.nodePlay(indexed, false, false, false, 2, 3, false, -1, 0, -1, 0);
  EXPECT_EQ(indexed->playConfig, 0x1234u);
  EXPECT_TRUE(indexed->markedForLoad);
}

TEST(NodeBuildersTest, ChannelMaskAndMarkerBits) {
  // The newer generation packs marker bits, the older one does not.
  AsmCommands newer(2, {});
  AsmCommands older(1, {});
  struct Case {
    uint16_t channels;
    std::vector<uint8_t> markers;
    bool second;
    int32_t mask;
    int32_t newerMarkers;
  };
  const Case cases[] = {
      {1, {0}, false, 1, 0},      {1, {0}, true, 2, 0},       {2, {0, 0}, true, 3, 0},
      {1, {1}, false, 1, 1},      {1, {2}, true, 2, 0xC},     {2, {1, 2}, false, 3, 0xD},
      {2, {0, 2}, true, 3, 0xC},  {2, {3, 0}, true, 3, 0xC},  {4, {1, 0, 0, 1}, false, 15, 0x41},
  };
  for (const Case& c : cases) {
    const auto w = wave(c.channels, c.markers);
    const PlayConfig n = newer.makePlayConfig(w, c.second, true, false, false, -1, 0, false, 0);
    EXPECT_EQ(n.channelMask, c.mask) << c.channels << c.second;
    EXPECT_EQ(n.markerBits, c.newerMarkers) << c.channels << c.second;
    EXPECT_FALSE(n.noWave);
    EXPECT_EQ(older.makePlayConfig(w, c.second, true, false, false, -1, 0, false, 0).markerBits, 0);
  }
  EXPECT_TRUE(newer.makePlayConfig(nullptr, false, true, false, false, 0, 0, false, 0).noWave);
  EXPECT_FALSE(newer.makePlayConfig(nullptr, false, false, false, false, 0, 0, false, 0).noWave);
}

TEST(NodeBuildersTest, TableIgnoresModeAndHold) {
  AsmCommands commands(2, {});
  const auto w = wave(1);
  const AsmList::Asm e = commands.nodeTable(6, w, true, true, 4, 9, false, 1, 2);
  const PlayConfig& p = e.node->playConfig;
  EXPECT_EQ(e.node->tableIndex, 6);
  EXPECT_EQ(p.channelMask, 2);
  EXPECT_EQ(p.playMode, 0);
  EXPECT_FALSE(p.hold);
  EXPECT_FALSE(p.noWave);
  EXPECT_TRUE(p.option);
  EXPECT_EQ(w->playConfig, 0u);  // no play word from a table entry
  EXPECT_TRUE(w->markedForLoad);
  EXPECT_FALSE(commands.nodeTable(0, nullptr, false, false, 0, 0, false, 0, 0).node->playConfig.noWave);
}

TEST(NodeBuildersTest, PlayWordBits) {
  struct Case {
    PlayConfig config;
    uint32_t word;
  };
  const auto config = [](auto edit) {
    PlayConfig p;
    p.channelMask = 0;
    edit(p);
    return p;
  };
  const Case cases[] = {
      {config([](PlayConfig& p) { p.hold = true; p.rate = -1; }), 0x00C09F01u},
      {config([](PlayConfig& p) { p.noWave = true; p.playMask = 1; }), 0x00800041u},
      {config([](PlayConfig& p) { p.channelMask = 3; p.rate = 0x13; p.copyChannels = true; }), 0x0030000Fu},
      {config([](PlayConfig& p) { p.channelMask = 2; p.playMask = 0x7FFF; p.markerBits = 0x1F; }), 0x0F0FFFC2u},
      {config([](PlayConfig& p) { p.playMode = 7; p.precompFlags = 3; }), 0xF0000000u},
      {config([](PlayConfig& p) { p.rate = 0; }), 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(playWordOf(c.config), c.word) << std::hex << c.word;
}

}  // namespace
}  // namespace quvane::kadrel
