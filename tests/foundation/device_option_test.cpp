#include "quvane/foundation/device_option.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/device_codes.hpp"

namespace quvane {
namespace {

using test::family;
using test::option;

std::vector<uint32_t> valuesOf(const DeviceOptionSet& set) {
  std::vector<uint32_t> values;
  for (const DeviceOption o : set) {
    values.push_back(static_cast<uint32_t>(o));
  }
  return values;
}

TEST(DeviceOption, EveryCodeAndTheBrixoAliases) {
  const std::vector<std::string> codes{"MF",  "MD",  "FF",   "PLL", "PID", "MOD", "RT",    "UHS",   "AWG",
                                       "DIG", "10G", "QE",   "F5M", "RUB", "BOX", "IA",    "WEB",   "CNT",
                                       "NOUI", "ME", "PC",   "QA",  "SKW", "16W", "QC2CH", "QC4CH", "QC6CH"};
  for (uint32_t value = 0; value < codes.size(); ++value) {
    SCOPED_TRACE(codes[value]);
    EXPECT_EQ(toDeviceOption(codes[value]), option(value));
  }
  EXPECT_EQ(toDeviceOption("MFK"), option(0));
  EXPECT_EQ(toDeviceOption("RTK"), option(6));
}

TEST(DeviceOption, RejectsEmptyAndUnknownTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Empty device option string."},
      {"pid", "Unknown device option 'pid'."},
      {"XYZ", "Unknown device option 'XYZ'."},
      {"AWG\r", "Unknown device option 'AWG\r'."},
      {" PID", "Unknown device option ' PID'."},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      toDeviceOption(text);
      ADD_FAILURE() << "no exception";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.code(), 0x8000);
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), "toDeviceOption");
    }
  }
}

struct OptionTextCase {
  uint32_t option;
  uint32_t family;
  std::string text;
};

TEST(DeviceOption, TextPerFamily) {
  const OptionTextCase cases[] = {
      {0, 1, "MFK"},    {0, 4, "MF"},      {0, 0, "MF"},       {6, 1, "RTK"}, {6, 2, "RT"},
      {6, 3, "RT"},  // only exactly family 1 writes the BRIXO forms
      {24, 1, "QC2CH"}, {24, 2, "QC2CH"},  {24, 512, "QC2CH"}, {27, 1, ""},   {27, 4, ""},
      {10, 1, "10G"},   {23, 16, "16W"},   {26, 8, "QC6CH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.option << "/" << c.family);
    EXPECT_EQ(toString(option(c.option), family(c.family)), c.text);
  }
}

TEST(DeviceOption, SetSkipsUnknownAndDuplicateTexts) {
  const DeviceOptionSet set({"PID", "AWG", "MF", "XYZ", "", "PID"}, family(2));
  EXPECT_EQ(set.size(), 3U);
  EXPECT_EQ(set.family(), family(2));
  EXPECT_EQ(valuesOf(set), (std::vector<uint32_t>{8, 0, 4}));  // AWG, MF, PID
  EXPECT_EQ(set.toString(family(2), ", "), "AWG, MF, PID");
  EXPECT_TRUE(set.contains(option(4)));
  EXPECT_FALSE(set.contains(option(1)));
}

TEST(DeviceOption, SetKeysTextsByItsFamily) {
  const DeviceOptionSet brixo({"MF"}, family(1));
  EXPECT_EQ(valuesOf(brixo), (std::vector<uint32_t>{0}));
  EXPECT_EQ(brixo.toString(family(1), "\n"), "MFK");

  const DeviceOptionSet catrel({"MFK"}, family(2));
  EXPECT_EQ(valuesOf(catrel), (std::vector<uint32_t>{0}));
  EXPECT_EQ(catrel.toString(family(2), "\n"), "MF");

  // An alias and its code name one option once.
  const DeviceOptionSet both({"RT", "RTK"}, family(1));
  EXPECT_EQ(both.size(), 1U);
  EXPECT_EQ(both.toString(family(1), ","), "RTK");
}

TEST(DeviceOption, CodesBeginningWithDigitsSortFirst) {
  const DeviceOptionSet set({"QA", "10G", "16W"}, family(16));
  EXPECT_EQ(valuesOf(set), (std::vector<uint32_t>{10, 23, 21}));
  EXPECT_EQ(set.toString(family(16), "|"), "10G|16W|QA");
}

TEST(DeviceOption, EmptySet) {
  DeviceOptionSet set(family(4));
  EXPECT_EQ(set.size(), 0U);
  EXPECT_EQ(set.begin(), set.end());
  EXPECT_EQ(set.toString(family(4), ", "), "");
  set.insert(option(8));
  set.insert(option(8));
  EXPECT_EQ(set.size(), 1U);
  EXPECT_EQ(set.toString(family(4), ", "), "AWG");
}

TEST(DeviceOption, SetCopiesAreIndependent) {
  DeviceOptionSet original({"AWG"}, family(4));
  const DeviceOptionSet copy = original;
  original.insert(option(4));
  EXPECT_EQ(copy.size(), 1U);
  EXPECT_EQ(copy.toString(family(4), ","), "AWG");
  EXPECT_EQ(original.toString(family(4), ","), "AWG,PID");
}

TEST(DeviceOption, SplitsTheReportedOptionText) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"  AWG\nPID\n", {"AWG", "PID"}},
      {"AWG\n\nPID", {"AWG", "PID"}},
      {"AWG\r\nPID\r\n", {"AWG\r", "PID"}},
      {"   ", {}},
      {"", {}},
      {"IA", {"IA"}},
      {"\tMD \n FF\t", {"MD ", " FF"}},
  };
  for (const auto& [text, pieces] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitDeviceOptions(text), pieces);
  }
}

TEST(DeviceOption, CarriageReturnsMakeUnknownOptions) {
  const auto texts = splitDeviceOptions("AWG\r\nPID\r\n");
  const DeviceOptionSet set(texts, family(4));
  EXPECT_EQ(set.size(), 1U);
  EXPECT_TRUE(set.contains(option(4)));
}

}  // namespace
}  // namespace quvane
