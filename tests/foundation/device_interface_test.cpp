#include "quvane/foundation/device_interface.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quvane {
namespace {

TEST(DeviceInterface, FromText) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"usb", 1},  {" USB ", 1},   {"USB", 1},       {"\tUsB\n", 1}, {"1gbe", 2},       {"1GbE", 2},
      {"pcie", 8}, {"PCIe", 8},    {"NONE", 0},      {"none", 0},    {"", 0},           {"Bluetooth", 16},
      {"   ", 16}, {"USB,PCIe", 16}, {"USB PCIe", 16}, {"US", 16},    {"USB\xc2\xa0", 16},
  };
  for (const auto& [text, flags] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toDeviceInterface(text).flags(), flags);
  }
}

TEST(DeviceInterface, ToText) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "none"},  {1, "USB"},          {2, "1GbE"},  {8, "PCIe"},          {11, "USB,1GbE,PCIe"},
      {16, "unknown"}, {17, "USB,unknown"}, {12, "PCIe,unknown"}, {4, "unknown"}, {9, "USB,PCIe"},
  };
  for (const auto& [flags, text] : cases) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(toString(DeviceInterface(flags)), text);
  }
}

TEST(DeviceInterface, OnlySingleNamesConvertBack) {
  for (const uint32_t flags : {0U, 1U, 2U, 8U, 16U}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(toDeviceInterface(toString(DeviceInterface(flags))), DeviceInterface(flags));
  }
  EXPECT_EQ(toDeviceInterface(toString(DeviceInterface(9))).flags(), 16U);
}

}  // namespace
}  // namespace quvane
