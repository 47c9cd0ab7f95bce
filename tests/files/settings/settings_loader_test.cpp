// The loader's pieces that need no device: keys of listed paths, vector texts, the element search
// and the switch-off selection.

#include "quvane/files_settings/settings_loader.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/regex.hpp>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {
namespace {

namespace pt = boost::property_tree;

TEST(SettingsLoader, KeysOfListedPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/DEV1234/DEMODS/0/RATE", "demods.ch0.rate"},
      {"/dev1234/sigouts/0/enables/3", "sigouts.ch0.enables.ch3"},
      {"/dev1234/demods/10/rate", "demods.ch10.rate"},
      {"/dev1234/oscs/0/freq", "oscs.ch0.freq"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(settingsKeyOfPath(path, "dev1234"), key) << path;
}

template <typename T>
std::vector<T> elementsOf(const VectorSetting& vector) {
  std::vector<T> out(vector.bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), vector.bytes.data(), vector.bytes.size());
  return out;
}

TEST(SettingsLoader, VectorTextsByElementType) {
  EXPECT_EQ(elementsOf<double>(parseVectorText(5, "1,2,,3,")), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(elementsOf<uint8_t>(parseVectorText(0, "65,263, 7x")), (std::vector<uint8_t>{65, 7, 7}));
  EXPECT_EQ(elementsOf<uint16_t>(parseVectorText(1, "70000")), (std::vector<uint16_t>{4464}));
  EXPECT_EQ(elementsOf<uint64_t>(parseVectorText(3, "18446744073709551615")),
            (std::vector<uint64_t>{UINT64_MAX}));
  EXPECT_EQ(elementsOf<float>(parseVectorText(4, "0.5")), (std::vector<float>{0.5f}));
  EXPECT_EQ(elementsOf<std::complex<double>>(parseVectorText(8, "1|2,0.5|-1,1.5")),
            (std::vector<std::complex<double>>{{1, 2}, {0.5, -1}, {1.5, 1.5}}));
  EXPECT_EQ(elementsOf<std::complex<float>>(parseVectorText(7, "1.5|-2")),
            (std::vector<std::complex<float>>{{1.5f, -2.0f}}));
  const VectorSetting text = parseVectorText(6, "abc");
  EXPECT_EQ(text.count, 4u);
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), std::string("abc\0", 4));
  EXPECT_EQ(parseVectorText(5, "").count, 0u);
  EXPECT_EQ(parseDoubleList("1,,2.5"), (std::vector<double>{1, 2.5}));
}

TEST(SettingsLoader, VectorTokensThatDoNotConvertNameTheToken) {
  const std::pair<uint32_t, const char*> cases[] = {{8, "1|x"}, {5, "1,abc"}, {0, "-"}, {3, "q"}, {7, "|"}};
  for (const auto& [type, text] : cases) {
    try {
      parseVectorText(type, text);
      ADD_FAILURE() << text << " converted";
    } catch (const QVException& e) {
      EXPECT_NE(std::string(e.what()).find("does not convert"), std::string::npos) << e.what();
    }
  }
}

pt::ptree parse(const std::string& xml) {
  std::istringstream in(xml);
  pt::ptree tree;
  pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  return tree;
}

TEST(SettingsLoader, FindsTheDeviceElementByAttribute) {
  const pt::ptree root = parse(
      "<settings><deviceSettings deviceType='A' deviceSerial='dev1'><n>1</n></deviceSettings>"
      "<deviceSettings deviceType='B' deviceSerial='dev2'><n>2</n></deviceSettings>"
      "<deviceSettings><n>3</n></deviceSettings></settings>");
  EXPECT_EQ(findSettingsNode(root, "deviceSettings", "deviceType", "B")->get<int>("n"), 2);
  EXPECT_EQ(findSettingsNode(root, "deviceSettings", "deviceSerial", "dev1")->get<int>("n"), 1);
  EXPECT_EQ(findSettingsNode(root, "deviceSettings", "deviceSerial", "unknown")->get<int>("n"), 3);
  EXPECT_FALSE(findSettingsNode(root, "deviceSettings", "deviceType", "C"));

  const pt::ptree bare = parse("<deviceSettings deviceType='X'><n>4</n></deviceSettings>");
  EXPECT_EQ(findSettingsNode(bare, "deviceSettings", "deviceType", "other")->get<int>("n"), 4);
}

TEST(SettingsLoader, SwitchOffSelectionFollowsFamilyAndOptions) {
  struct Case {
    const char* type;
    const char* options;
    const char* path;
    bool switched;
  };
  const Case cases[] = {
      {"DORNIKLI", "", "/dev1234/sigouts/0/autorange", true},
      {"DORNIKLI", "", "/DEV1234/SIGOUTS/0/AUTORANGEX", false},
      {"DORNIKLI", "", "/dev1234/extrefs/1/enable", true},
      {"DORNIKLI", "", "/dev1234/pids/0/enable", false},
      {"DORNIKLI", "PID", "/dev1234/pids/0/enable", true},
      {"DORNIKLI", "PID", "/dev1234/plls/0/autobw", true},
      {"BRIXOLI", "PID", "/dev1234/plls/0/enable", false},
      {"BRIXOLI", "PLL", "/dev1234/plls/0/autocoeff", true},
      {"BRIXOLI", "PLL", "/dev1234/pids/0/enable", false},
      {"DORNIKIA", "IA", "/dev1234/imps/0/enable", true},
      {"DORNIKLI", "", "/dev1234/imps/0/enable", false},
      {"BRIXOLI", "BOX", "/dev1234/inputpwas/0/inputinterlock", true},
  };
  for (const Case& c : cases) {
    const boost::regex expression(switchOffExpression(DeviceType(c.type, c.options)),
                                  boost::regex::perl | boost::regex::icase);
    EXPECT_EQ(boost::regex_match(std::string(c.path), expression), c.switched)
        << c.type << " " << c.options << " " << c.path;
  }
}

}  // namespace
}  // namespace quvane::test
