#include "quvane/foundation/device_family.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quvane/test/device_codes.hpp"

namespace quvane {
namespace {

using test::family;

struct TextCase {
  std::string text;
  uint32_t family;
};

TEST(DeviceFamily, FamilyOfTypeTexts) {
  const TextCase cases[] = {
      {"BRIXOLI", 1},
      {"CATRELQA", 2},
      {"DORNIKIA", 4},
      {"EVRANO8", 8},
      {"FENVIKSG4", 16},
      {"ULVARD", 32},
      {"ZARIZU", 64},
      {"GOSTELLI", 256},
      // Family names are their own prefixes.
      {"BRIXO", 1},
      {"FENVIK", 16},
      // Accessories only by their three exact texts; longer texts fall back to the prefix.
      {"FENVIKACC", 128},
      {"FENVIKPPC2", 128},
      {"FENVIKPPC4", 128},
      {"FENVIKACC2", 16},
      {"FENVIKPPC8", 16},
      {"", 0},
      {"none", 0},
      {"DEFAULT", 1},
      {"brixoli", 512},
      {"BRIX", 512},
      {"XYZ", 512},
      {"AAA", 512},
      {"ZZZZZZ", 512},
      {"NONE", 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(static_cast<uint32_t>(toDeviceFamily(c.text)), c.family);
  }
}

struct NameCase {
  uint32_t family;
  std::string name;
};

TEST(DeviceFamily, NamesOfCodes) {
  const NameCase cases[] = {
      {0, ""},          {1, "BRIXO"},    {2, "CATREL"}, {4, "DORNIK"},     {8, "EVRANO"},
      {16, "FENVIK"},   {32, "ULVARD"},  {64, "ZARIZU"}, {128, "FENVIKACC"}, {256, "GOSTEL"},
      {512, "unknown"}, {3, "unknown"},  {1024, "unknown"}, {0xFFFFFFFF, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    EXPECT_EQ(toString(family(c.family)), c.name);
  }
}

TEST(DeviceFamily, FamilyNamesKeepTheOrder) {
  EXPECT_EQ(familyNames({family(128), family(0), family(1), family(3)}),
            (std::vector<std::string>{"FENVIKACC", "", "BRIXO", "unknown"}));
  EXPECT_TRUE(familyNames({}).empty());
}

TEST(DeviceFamily, FlagsCombine) {
  EXPECT_EQ(static_cast<uint32_t>(DeviceFamily::Evrano | DeviceFamily::Fenvik), 24U);
  EXPECT_EQ((family(24) & DeviceFamily::Fenvik), DeviceFamily::Fenvik);
  EXPECT_EQ((family(24) & DeviceFamily::Dornik), DeviceFamily::None);
}

struct SerialCase {
  uint32_t number;
  uint32_t family;  // 0: no family
};

TEST(DeviceFamily, SerialNumberRanges) {
  const SerialCase cases[] = {
      {0, 1},      {1999, 1},   {2000, 2},   {2999, 2},     {3000, 4},   {7999, 4},   {8000, 8},
      {9999, 8},   {10000, 32}, {11999, 32}, {12000, 16},   {13999, 16}, {14000, 0},  {15999, 0},
      {16000, 128}, {17999, 128}, {18000, 1}, {19999, 1},   {20000, 2},  {21999, 2},  {22000, 256},
      {23999, 256}, {24000, 0},  {4294967295U, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(isBrixoSerialNumber(c.number), c.family == 1);
    EXPECT_EQ(isCatrelSerialNumber(c.number), c.family == 2);
    EXPECT_EQ(isDornikSerialNumber(c.number), c.family == 4);
    EXPECT_EQ(isEvranoSerialNumber(c.number), c.family == 8);
    EXPECT_EQ(isFenvikSerialNumber(c.number), c.family == 16);
    EXPECT_EQ(isUlvardSerialNumber(c.number), c.family == 32);
    EXPECT_EQ(isFenvikAccSerialNumber(c.number), c.family == 128);
    EXPECT_EQ(isGostelSerialNumber(c.number), c.family == 256);
  }
}

}  // namespace
}  // namespace quvane
