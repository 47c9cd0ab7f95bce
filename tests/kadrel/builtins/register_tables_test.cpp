#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_builtins/node_register_lookup.hpp"
#include "quvane/kadrel_builtins/node_register_maps.hpp"

namespace quvane::kadrel {
namespace {

using K = RegisterKind;

TEST(CustomFunctionsExceptions, EmptyMessageFallsBackAndValueExceptionStandsApart) {
  static_assert(!std::is_base_of_v<CustomFunctionsException, CustomFunctionsValueException>);
  EXPECT_STREQ(CustomFunctionsException("").what(), "CustomFunctions Exception");
  EXPECT_STREQ(CustomFunctionsValueException("", 3).what(), "CustomFunctions Exception");
  EXPECT_STREQ(CustomFunctionsException("boom").what(), "boom");
  const CustomFunctionsValueException value("bad", 2);
  EXPECT_STREQ(value.what(), "bad");
  EXPECT_EQ(value.argumentIndex, 2u);
  EXPECT_TRUE(value.argumentText.empty());
}

TEST(RegisterKind, WordCountsWithUnknownCodesTakingOne) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
      {0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {0xffffffffu, 1}};
  for (const auto& [code, words] : cases) {
    EXPECT_EQ(registerWordCount(static_cast<K>(code)), words) << code;
  }
  EXPECT_EQ(registerKindName(K::Phase), "Phase");
  EXPECT_TRUE(registerKindName(static_cast<K>(6)).empty());
}

struct Found {
  int deviceType;
  const char* path;
  RegisterDescriptor expected;
};

TEST(NodeRegisterLookup, FindsTheListedDescriptors) {
  const std::vector<Found> cases = {
      {1, "oscs/0/freq", {0x1400, K::Frequency, true, 0}},
      {1, "oscs/7/freq", {0x1438, K::Frequency, true, 0x38}},
      {1, "demods/7/oscselect", {0x1890, K::Integer, true, 0x3000005c}},
      {1, "demods/7/phaseshift", {0x1898, K::Integer, true, 0x3000024c}},
      {1, "demods/0/order", {0x1504, K::Integer, false, 0}},
      {1, "demods/0/rate", {0x150c, K::Float, false, 0}},
      {1, "mods/1/sidebands/1/phaseshift", {0x2374, K::Float, false, 0}},
      {1, "scopes/0/channels/1/limitlower", {0x1aac, K::Float, false, 0}},
      {1, "scopes/0/channels/1/limitupper", {0x1ab0, K::Float, false, 0}},
      {1, "scopes/0/channels/1/bwlimit", {0x1a34, K::Integer, false, 0}},
      {1, "scopes/0/stream/rate", {0xec08, K::Integer, false, 0}},
      {1, "triggers/in/3/level", {0xd964, K::Integer, false, 0}},
      {1, "awgs/0/triggers/1/level", {0x5240, K::Float, false, 0}},
      {1, "outputpwas/1/samplecount", {0x43a0, K::Long, false, 0}},
      {1, "outputpwas/1/holdoff", {0x43a8, K::Float, false, 0}},
      {1, "pids/3/center", {0x4b74, K::Double, false, 0}},
      {1, "pids/3/pll/automode", {0x4b94, K::Integer, false, 0}},
      {1, "auxouts/3/preoffset", {0xd7c0, K::Double, false, 0}},
      {1, "aupolars/1/reserved1", {0xea4c, K::Integer, false, 0}},
      {1, "awgs/0/userregs/15", {0x509c, K::Integer, false, 0}},
      {1, "__setDIO/dios/0/output", {0x1c0c, K::Integer, false, 0}},
      {2, "sines/3/phaseshift", {0x15d4, K::Phase, true, 0xac}},
      {2, "sines/6/harmonic", {0x1698, K::Integer, true, 0xa4}},
      {2, "oscs/0/freq", {0x1408, K::Frequency, true, 0}},
      {2, "oscs/15/freq", {0x14f8, K::Frequency, true, 0x78}},
      {2, "oscs/phasereset", {0xdcac, K::Integer, true, 0x88}},
      {2, "modulation/3/gain_1(1)", {0x6ddc, K::Float, false, 0}},
      {2, "modulation/2/hold(1)", {0x6d4c, K::Integer, false, 0}},
      {2, "awgs/3/outputs/1/modulation/carriers/3/harmonic", {0x433e8, K::Integer, false, 0}},
      {2, "awgs/3/outputs/1/modulation/carriers/3/phaseshift", {0x433e4, K::Float, false, 0}},
      {2, "awgs/3/userregs/15", {0x569c, K::Integer, false, 0}},
      {2, "__setDIO/dios/0/output", {0x1a0c, K::Integer, false, 0}},
      {4, "oscs/0/freq", {0x1400, K::Frequency, true, 0}},
      {4, "qas/0/integration/length", {0x673c, K::Integer, true, 52}},
      {4, "auxouts/3/preoffset", {0xd7c0, K::Double, false, 0}},
      {4, "auxouts/3/offset", {0xd7c8, K::Float, false, 0}},
      {4, "triggers/in/2/level", {0xd944, K::Integer, false, 0}},
      {4, "sigins/1/range", {0x1da8, K::Integer, false, 0}},
      {4, "sigouts/1/range", {0x1e44, K::Float, false, 0}},
      {4, "sigouts/1/amplitudes/7", {0x207c, K::Float, false, 0}},
      {4, "sigouts/1/enables/7", {0x2078, K::Integer, false, 0}},
      {4, "awgs/0/userregs/15", {0x509c, K::Integer, false, 0}},
      {8, "qachannels/3/oscs/0/freq", {0x83660, K::Frequency, false, 0}},
      {16, "sgchannels/7/oscs/7/freq", {0x917f0, K::Frequency, false, 0}},
      {16, "sgchannels/0/oscs/7/freq", {0x91470, K::Frequency, false, 0}},
      {16, "sgchannels/1/oscs/0/freq", {0x91480, K::Frequency, false, 0}},
      {32, "sgchannels/0/sines/0/phaseshift", {0x9001c, K::Phase, false, 0}},
      {32, "sgchannels/7/sines/0/phaseshift", {0x901dc, K::Phase, false, 0}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<NodeRegisterMap> map;
    EXPECT_EQ(lookupRegister(map, c.deviceType, c.path), c.expected) << c.deviceType << " " << c.path;
  }
}

struct Missing {
  int deviceType;
  const char* path;
};

TEST(NodeRegisterLookup, MissingPathFailsWithMessage128AndKeepsTheTable) {
  const std::vector<Missing> cases = {
      {1, "demods/8/rate"},   {1, "oscs/8/freq"},         {1, "sigins/2/ac"},
      {1, "pids/4/p"},        {1, "awgs/0/userregs/16"},  {1, "scopes/1/enable"},
      {1, "awgs/1/enable"},   {1, "/oscs/0/freq"},        {1, "oscs/0/freq/"},
      {1, "Oscs/0/freq"},     {1, "demods/00/rate"},      {1, "demods/0/oscselect "},
      {2, "awgs/0/userregs/16"}, {2, "awgs/4/enable"},    {2, "sigouts/8/on"},
      {2, "oscs/16/freq"},    {2, "sines/8/enables/0"},   {2, "dios/0/output"},
      {2, "Sines/0/enables/0"}, {2, "/sines/0/enables/0"}, {2, "sines/00/enables/0"},
      {2, "modulation/0/gain"}, {4, "oscs/1/freq"},       {4, "__setDIO/dios/0/output"},
      {4, "sigouts/0/on/"},   {4, "Sigouts/0/on"},        {8, "qachannels/0/oscs/1/freq"},
      {8, "qachannels/4/oscs/0/freq"}, {8, "sgchannels/0/oscs/0/freq"},
      {8, "__setDIO/dios/0/output"}, {16, "sgchannels/0/sines/1/phaseshift"},
      {16, "qachannels/0/oscs/0/freq"}, {32, "__setDIO/dios/0/output"}, {1, ""},
  };
  for (const auto& c : cases) {
    std::unique_ptr<NodeRegisterMap> map;
    try {
      lookupRegister(map, c.deviceType, c.path);
      ADD_FAILURE() << c.deviceType << " " << c.path << " was found";
    } catch (const CustomFunctionsValueException& e) {
      EXPECT_EQ(std::string(e.what()), "node '" + std::string(c.path) + "' doesn't exist");
      EXPECT_EQ(e.argumentIndex, 0u);
      EXPECT_TRUE(e.argumentText.empty());
    }
    ASSERT_TRUE(map) << "the failed lookup left no table";
    const NodeRegisterMap* built = map.get();
    const auto first = map->begin()->first;
    EXPECT_NO_THROW(lookupRegister(map, c.deviceType, first));
    EXPECT_EQ(map.get(), built) << "rebuilt after a failed lookup";
  }
}

TEST(NodeRegisterLookup, TableIsBuiltOnceOnFirstUse) {
  std::unique_ptr<NodeRegisterMap> map;
  ensureNodeRegisterMap(map, 1);
  ASSERT_TRUE(map);
  const NodeRegisterMap* built = map.get();
  ensureNodeRegisterMap(map, 2);  // an existing table is kept whatever is asked
  lookupRegister(map, 1, "oscs/0/freq");
  EXPECT_EQ(map.get(), built);
  EXPECT_EQ(map->size(), 566u);
}

TEST(NodeRegisterLookup, UnknownDeviceTypeFailsWithMessage211EachTime) {
  for (const int type : {0, 3, 64, -1, 31}) {
    std::unique_ptr<NodeRegisterMap> map;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        lookupRegister(map, type, "oscs/0/freq");
        ADD_FAILURE() << type;
      } catch (const CustomFunctionsException& e) {
        EXPECT_EQ(std::string(e.what()), "unknown target device '" + std::to_string(type) + "'");
      }
      EXPECT_FALSE(map) << type;
    }
    EXPECT_THROW(buildNodeRegisterMap(type), CustomFunctionsException);
  }
}

TEST(NodeRegisterMaps, TypesSixteenAndThirtyTwoShareOneTable) {
  EXPECT_EQ(buildNodeRegisterMap(16), buildNodeRegisterMap(32));
  EXPECT_EQ(buildNodeRegisterMap(16), buildNodeRegisterMapType16());
}

struct Census {
  int deviceType;
  std::size_t entries;
  std::map<K, std::size_t> kinds;
  std::size_t direct;
};

// The kind and direct counts that the tables' descriptions state, apart from their rows.
TEST(NodeRegisterMaps, KindAndDirectCountsAsStated) {
  const std::vector<Census> cases = {
      {1, 566, {{K::Integer, 376}, {K::Long, 4}, {K::Float, 170}, {K::Double, 8}, {K::Frequency, 8}}, 24},
      {2, 334, {{K::Integer, 214}, {K::Float, 96}, {K::Frequency, 16}, {K::Phase, 8}}, 41},
      {8, 4, {{K::Frequency, 4}}, 0},
      {16, 72, {{K::Phase, 8}, {K::Frequency, 64}}, 0},
  };
  for (const auto& c : cases) {
    const auto map = buildNodeRegisterMap(c.deviceType);
    std::map<K, std::size_t> kinds;
    std::size_t direct = 0;
    for (const auto& [key, reg] : map) {
      ++kinds[reg.kind];
      direct += reg.direct ? 1 : 0;
      if (!reg.direct) {
        EXPECT_EQ(reg.directTarget, 0u) << key;
      }
    }
    EXPECT_EQ(map.size(), c.entries) << c.deviceType;
    EXPECT_EQ(kinds, c.kinds) << c.deviceType;
    EXPECT_EQ(direct, c.direct) << c.deviceType;
  }
  const auto type4 = buildNodeRegisterMapType4();
  EXPECT_EQ(type4.size(), 209u);
  for (const auto& [key, reg] : type4) {
    EXPECT_TRUE(reg.kind == K::Integer || reg.kind == K::Float || reg.kind == K::Double ||
                reg.kind == K::Frequency)
        << key;
  }
}

TEST(NodeRegisterMaps, NoKeyLeadsIntoAnUnnamedGap) {
  const auto map = buildNodeRegisterMapType1();
  for (const auto& [key, reg] : map) {
    EXPECT_NE(reg.address, 0x1508u) << key;
    EXPECT_NE(reg.address, 0x1aa8u) << key;
  }
}

}  // namespace
}  // namespace quvane::kadrel
