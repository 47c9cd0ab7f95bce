#include "quvane/foundation/device_type.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quvane/test/device_codes.hpp"

namespace quvane {
namespace {

using test::family;
using test::option;

uint32_t code(DeviceTypeEnum type) { return static_cast<uint32_t>(type); }
uint32_t code(DeviceFamily f) { return static_cast<uint32_t>(f); }

TEST(DeviceType, EveryKnownName) {
  const std::vector<std::pair<std::string, uint32_t>> names{
      {"BRIXO", 1},      {"BRIXOLI", 2},    {"BRIXOIS", 3},    {"CATREL", 4},     {"CATRELLI", 5},
      {"CATRELAWG", 6},  {"CATRELQA", 7},   {"CATRELIA", 8},   {"DORNIK", 9},     {"DORNIKLI", 10},
      {"DORNIKIA", 11},  {"EVRANO", 12},    {"EVRANO4", 13},   {"EVRANO8", 14},   {"FENVIK", 15},
      {"FENVIKQA2", 16}, {"FENVIKQA4", 17}, {"FENVIKSG4", 18}, {"FENVIKSG8", 19}, {"FENVIKQC", 20},
      {"FENVIKLI", 21},  {"ULVARD", 22},    {"FENVIKACC", 23}, {"FENVIKPPC2", 24}, {"FENVIKPPC4", 25},
      {"GOSTEL", 26},    {"GOSTELLI", 27},  {"ZARIZU", 28},
  };
  for (const auto& [name, value] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(code(toDeviceType(name)), value);
    EXPECT_EQ(deviceTypeName(static_cast<DeviceTypeEnum>(value)), name);
  }
}

TEST(DeviceType, TextsThatNameNoKnownType) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0}, {"none", 0}, {"unknown", 29}, {"dornikli", 29}, {"FENVIKXY", 29}, {"NONE", 29}, {" BRIXO", 29},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(code(toDeviceType(text)), value);
  }
  EXPECT_EQ(deviceTypeName(static_cast<DeviceTypeEnum>(29)), "unknown");
  EXPECT_EQ(deviceTypeName(static_cast<DeviceTypeEnum>(1000)), "unknown");
  EXPECT_EQ(deviceTypeName(static_cast<DeviceTypeEnum>(0)), "");
}

TEST(DeviceType, FromTypeAndOptionText) {
  const DeviceType type("DORNIKLI", "PID\nMD");
  EXPECT_EQ(code(type.type()), 10U);
  EXPECT_EQ(code(type.family()), 4U);
  EXPECT_TRUE(type.hasOption(option(4)));
  EXPECT_TRUE(type.hasOption(option(1)));
  EXPECT_FALSE(type.hasOption(option(8)));
  EXPECT_EQ(type.options().size(), 2U);
  EXPECT_EQ(type.options().family(), family(4));
  EXPECT_EQ(type.toString(), "DORNIKLI");
  std::ostringstream stream;
  stream << type;
  EXPECT_EQ(stream.str(), "DORNIKLI");
  EXPECT_FALSE(type.isFenvikLi());
}

TEST(DeviceType, NoTypeIgnoresItsOptions) {
  for (const std::string text : {"none", ""}) {
    SCOPED_TRACE(text);
    const DeviceType type(text, "PID\nAWG");
    EXPECT_EQ(code(type.type()), 0U);
    EXPECT_EQ(code(type.family()), 0U);
    EXPECT_EQ(type.options().size(), 0U);
    EXPECT_FALSE(type.hasOption(option(4)));
    EXPECT_TRUE(type.isOfFamily(family(0)));
    EXPECT_FALSE(type.isOfFamily(family(4)));
    EXPECT_EQ(type.toString(), "");
  }
}

TEST(DeviceType, DefaultIsNoType) {
  const DeviceType type;
  EXPECT_EQ(code(type.type()), 0U);
  EXPECT_EQ(code(type.family()), 0U);
  EXPECT_EQ(type.options().size(), 0U);
  EXPECT_EQ(type.options().family(), family(0));
  EXPECT_TRUE(type.isOfFamily(family(0)));
  EXPECT_EQ(type.toString(), "");
}

TEST(DeviceType, UnknownTypeTexts) {
  const DeviceType lower("dornikli", "");
  EXPECT_EQ(code(lower.type()), 29U);
  EXPECT_EQ(code(lower.family()), 512U);
  EXPECT_EQ(lower.toString(), "unknown");

  // The family still comes from the prefix, and options are read.
  const DeviceType unknownFenvik("FENVIKXY", std::vector<std::string>{"AWG", "QA"});
  EXPECT_EQ(code(unknownFenvik.type()), 29U);
  EXPECT_EQ(code(unknownFenvik.family()), 16U);
  EXPECT_TRUE(unknownFenvik.isOfFamily(family(16)));
  EXPECT_TRUE(unknownFenvik.hasOption(option(8)));
  EXPECT_TRUE(unknownFenvik.hasOption(option(21)));
}

TEST(DeviceType, FamilyMasks) {
  const DeviceType evrano("EVRANO8", "");
  EXPECT_EQ(code(evrano.family()), 8U);
  EXPECT_TRUE(evrano.isOfFamily(family(8 + 16)));
  EXPECT_FALSE(evrano.isOfFamily(family(16)));
  EXPECT_FALSE(evrano.isOfFamily(family(0)));
}

TEST(DeviceType, FenvikLi) {
  EXPECT_TRUE(DeviceType("FENVIKLI", "").isFenvikLi());
  EXPECT_FALSE(DeviceType("FENVIKQA2", "").isFenvikLi());
}

TEST(DeviceType, EqualityComparesTypesOnly) {
  EXPECT_EQ(DeviceType("EVRANO8", "AWG"), DeviceType("EVRANO8", "PID\nMD"));
  EXPECT_FALSE(DeviceType("EVRANO8", "") == DeviceType("EVRANO4", ""));
  // Two unknown texts are the same type.
  EXPECT_EQ(DeviceType("FENVIKXY", ""), DeviceType("whatever", ""));
}

TEST(DeviceType, BrixoOptionsUseTheirOwnTexts) {
  const DeviceType type("BRIXOLI", "MF\nRT\nPID");
  EXPECT_EQ(type.options().toString(type.family(), ","), "MFK,PID,RTK");
}

TEST(DeviceType, CopiesAreIndependent) {
  auto original = std::make_unique<DeviceType>("CATRELQA", "AWG\nQA");
  const DeviceType copy(*original);
  *original = DeviceType("GOSTELLI", "");
  EXPECT_EQ(code(original->type()), 27U);
  original.reset();
  EXPECT_EQ(code(copy.type()), 7U);
  EXPECT_EQ(code(copy.family()), 2U);
  EXPECT_TRUE(copy.hasOption(option(8)));
  EXPECT_TRUE(copy.hasOption(option(21)));
  EXPECT_EQ(copy.options().size(), 2U);

  DeviceType assigned;
  assigned = copy;
  EXPECT_EQ(code(assigned.type()), 7U);
  EXPECT_EQ(assigned.options().size(), 2U);
}

TEST(DeviceType, MoveTransfersAndTheSourceMayBeReassigned) {
  DeviceType source("ZARIZU", "AWG");
  DeviceType target(std::move(source));
  EXPECT_EQ(code(target.type()), 28U);
  EXPECT_EQ(code(target.family()), 64U);
  EXPECT_TRUE(target.hasOption(option(8)));

  // A moved-from value answers as no type instead of failing.
  EXPECT_EQ(code(source.type()), 0U);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.options().size(), 0U);
  EXPECT_EQ(source.toString(), "");
  const DeviceType copyOfEmpty(source);
  EXPECT_EQ(code(copyOfEmpty.type()), 0U);

  source = DeviceType("ULVARD", "");
  EXPECT_EQ(code(source.type()), 22U);
  target = std::move(source);
  EXPECT_EQ(code(target.type()), 22U);
  EXPECT_EQ(code(target.family()), 32U);
}

}  // namespace
}  // namespace quvane
