// The settings file's parts built from node trees, and the file's write and read-back. The XML
// text is checked by xmllint, an independent reader.

#include "quvane/files_settings/settings_writer.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/test/settings_test_support.hpp"

namespace quvane::test {
namespace {

namespace pt = boost::property_tree;

template <typename T>
void addNode(CoreNodeTree& tree, const std::string& path, T sample) {
  auto node = std::make_shared<qvData<T>>(true, sample);
  node->setName(path);
  tree.emplace(path, node);
}

template <typename T>
void addVector(CoreNodeTree& tree, const std::string& path, QVVectorElementType_enum type,
               const std::vector<T>& values) {
  CoreVectorData record;
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  record.assignBytes(type, bytes);
  addNode(tree, path, record);
}

pt::ptree saved(const CoreNodeTree& tree, const std::string& device = "dev1234") {
  pt::ptree element;
  nodeTreeToPtree(element, tree, device);
  return element;
}

struct ScalarCase {
  double value;
  const char* text;
};

class ScalarText : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarText, DoublesKeepSeventeenDigits) {
  CoreNodeTree tree;
  addNode(tree, "/dev1234/demods/0/rate", CoreDouble{1, GetParam().value});
  EXPECT_EQ(saved(tree).get<std::string>("nodes.demods.ch0.rate"), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, ScalarText,
                         ::testing::Values(ScalarCase{0.1, "0.10000000000000001"},
                                           ScalarCase{1674.107142857143, "1674.1071428571429"},
                                           ScalarCase{5, "5"}, ScalarCase{1e-5, "1.0000000000000001e-05"},
                                           ScalarCase{-0.0, "-0"}));

TEST(SettingsWriter, NodeKindsGetTheirEncodings) {
  CoreNodeTree tree;
  addNode(tree, "/dev1234/demods/10/order", CoreInteger{1, 5});
  addNode(tree, "/dev1234/demods/2/order", CoreInteger{1, 3});
  addNode(tree, "/dev1234/features/devtype", std::string("DORNIKLI"));
  addNode(tree, "/dev1234/demods/0/complexoffset", CoreComplex{1, {1.0, 0.0}});
  addVector<double>(tree, "/dev1234/a/doubles", QV_VECTOR_ELEMENT_TYPE_DOUBLE, {0.1, 1.0 / 3, 1e6});
  addVector<uint8_t>(tree, "/dev1234/a/bytes", QV_VECTOR_ELEMENT_TYPE_UINT8, {65, 7});
  addVector<std::complex<float>>(tree, "/dev1234/a/cf", QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, {{1.5f, -2.0f}});
  addVector<std::complex<double>>(tree, "/dev1234/a/cd", QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE,
                                  {{1, 2}, {0.5, -1}});
  addVector<char>(tree, "/dev1234/a/text", QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 'c', '\0', 'x'});
  addVector<double>(tree, "/dev1234/a/empty", QV_VECTOR_ELEMENT_TYPE_DOUBLE, {});
  addNode(tree, "/dev99/demods/0/rate", CoreDouble{1, 7});
  addNode(tree, "stray", CoreDouble{1, 8});

  const pt::ptree element = saved(tree);
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch10.order"), "5");
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch2.order"), "3");
  EXPECT_EQ(element.get<std::string>("nodes.features.devtype"), "nan");
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch0.complexoffset.<xmlattr>.complextype"), "double");
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch0.complexoffset.real"), "1");
  EXPECT_EQ(element.get<std::string>("nodes.demods.ch0.complexoffset.imag"), "0");
  const struct {
    const char* key;
    const char* text;
    const char* type;
  } vectors[] = {
      {"doubles", "0.1,0.333333,1e+06", "double"}, {"bytes", "65,7", "uint8"},
      {"cf", "1.5|-2", "complex_float"},          {"cd", "1|2,0.5|-1", "complex_double"},
      {"text", "abc", "6"},                        {"empty", "", "double"},
  };
  for (const auto& v : vectors) {
    const std::string key = std::string("nodes.a.") + v.key;
    EXPECT_EQ(element.get<std::string>(key), v.text) << key;
    EXPECT_EQ(element.get<std::string>(key + ".<xmlattr>.vectortype"), v.type) << key;
  }
  // Another device's entry is left out; a path of a single item is written.
  EXPECT_FALSE(element.get_child_optional("nodes.demods.ch0.rate"));
  EXPECT_EQ(element.get<std::string>("nodes.stray"), "8");
  // Elements follow the tree's byte order: ch10 before ch2.
  std::vector<std::string> demods;
  for (const auto& [name, child] : element.get_child("nodes.demods")) demods.push_back(name);
  EXPECT_EQ(demods, (std::vector<std::string>{"ch0", "ch10", "ch2"}));
}

TEST(SettingsWriter, AVectorOfAnUnknownElementTypeIsLoggedAndLeftOut) {
  LogCapture log;
  CoreNodeTree tree;
  addVector<uint8_t>(tree, "/dev1234/a/odd", static_cast<QVVectorElementType_enum>(9), {1, 2});
  const pt::ptree element = saved(tree);
  EXPECT_FALSE(element.get_child_optional("nodes.a.odd"));
  EXPECT_TRUE(log.contains("Unsupported CoreVectorData type 9 found while saving settings nodes.a.odd"));
}

TEST(SettingsWriter, PathItemsThatAreNoXmlNamesAreLeftOut) {
  LogCapture log;
  CoreNodeTree tree;
  addNode(tree, "/dev1234/a b/<x>", CoreDouble{1, 1});
  addNode(tree, "/dev1234/ok", CoreDouble{1, 2});
  const pt::ptree element = saved(tree);
  EXPECT_EQ(element.get_child("nodes").size(), 1u);
  EXPECT_TRUE(log.contains("cannot be written as XML elements"));
}

TEST(SettingsWriter, DeviceAttributesAndOptions) {
  pt::ptree element;
  addDeviceAttributes(element, DeviceType("DORNIKLI", "PID\nMF"), "dev1234");
  EXPECT_EQ(element.get<std::string>("<xmlattr>.deviceType"), "DORNIKLI");
  EXPECT_EQ(element.get<std::string>("<xmlattr>.deviceSerial"), "dev1234");
  std::vector<std::string> options;
  for (const auto& [name, child] : element.get_child("options")) options.push_back(name + "=" + child.data());
  EXPECT_EQ(options, (std::vector<std::string>{"option=MF", "option=PID"}));

  addDeviceAttributes(element, DeviceType("DORNIKLI", ""), "dev1234");
  EXPECT_TRUE(element.get_child("options").empty());
}

TEST(SettingsWriter, ASecondSaveUpdatesTheHeadInPlaceAndKeepsOtherContent) {
  TempDir dir;
  const auto path = dir.path() / "settings.xml";
  {
    std::ofstream out(path.string());
    out << "<?xml version=\"1.0\"?>\n<settings format=\"5\"><note>keep me</note>"
           "<deviceSettings deviceSerial=\"dev1\"/></settings>\n";
  }
  for (int round = 0; round < 2; ++round) {
    pt::ptree root = fileToPtree(path);
    // What the device-settings module does before it adds its devices.
    root.get_child("settings").erase("deviceSettings");
    pt::ptree& settings = settingsNodeWithFormat(root, Version(23, 2, 41338));
    settings.add("deviceSettings", "").put("<xmlattr>.deviceSerial", "dev2");
    ptreeToFile(root, path);
  }
  EXPECT_EQ(xmllintNoout(path), 0);
  EXPECT_EQ(xpath(path, "string(/settings/@format)"), "6");
  EXPECT_EQ(xpath(path, "string(/settings/note)"), "keep me");
  EXPECT_EQ(xpath(path, "count(/settings/head)"), "1");
  EXPECT_EQ(xpath(path, "string(/settings/head/version)"), "23.2");
  EXPECT_EQ(xpath(path, "string(/settings/head/revision)"), "41338");
  EXPECT_EQ(xpath(path, "count(/settings/deviceSettings)"), "1");
  EXPECT_EQ(xpath(path, "string(/settings/deviceSettings/@deviceSerial)"), "dev2");
  const std::string text = readFile(path);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings format=\"6\">\n  <note>keep me</note>", 0),
            0u)
      << text;
}

TEST(SettingsWriter, AFileThatDoesNotParseIsLoggedAndReadAsEmpty) {
  LogCapture log;
  TempDir dir;
  const auto path = dir.path() / "broken.xml";
  std::ofstream(path.string()) << "<settings><head>";
  EXPECT_TRUE(fileToPtree(path).empty());
  EXPECT_TRUE(log.contains("Error reading settings: "));
  EXPECT_TRUE(fileToPtree(dir.path() / "missing.xml").empty());
}

TEST(SettingsWriter, WritingWhereNoFileCanBeMadeFailsAndLeavesNoTemporaryFile) {
  TempDir dir;
  pt::ptree root;
  settingsNodeWithFormat(root, Version::current());
  const auto path = dir.path() / "no-such-folder" / "settings.xml";
  EXPECT_THROW(
      {
        try {
          ptreeToFile(root, path);
        } catch (const QVException& e) {
          EXPECT_EQ(std::string(e.what()), "Unable to write to file " + path.string() + ": No such file or directory");
          EXPECT_EQ(e.code(), QV_ERROR_FILE);
          throw;
        }
      },
      QVException);
  EXPECT_TRUE(boost::filesystem::is_empty(dir.path()));
}

TEST(SettingsWriter, ReadingForALoadNamesTheFileAndLineOfAParseError) {
  TempDir dir;
  const auto path = dir.path() / "truncated.xml";
  std::ofstream(path.string()) << "<?xml version=\"1.0\"?>\n<settings format=\"6\">\n  <deviceSettings>\n    <nodes>";
  try {
    readSettingsFile(path);
    FAIL() << "no error";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("Settings file '" + path.string() + "' is not well-formed XML (line"),
              std::string::npos)
        << e.what();
  }
}

// A settings file of n element levels: settings, deviceSettings, nodes, then node levels.
std::string nestedSettings(std::size_t levels) {
  std::string text = "<?xml version=\"1.0\"?>\n<settings format=\"6\"><deviceSettings><nodes>";
  for (std::size_t i = 3; i < levels; ++i) text += "<x>";
  text += "1";
  for (std::size_t i = 3; i < levels; ++i) text += "</x>";
  return text + "</nodes></deviceSettings></settings>";
}

TEST(SettingsWriter, FilesNestedBeyondOneHundredLevelsAreRefusedByName) {
  LogCapture log;
  TempDir dir;
  const auto path = dir.path() / "deep.xml";
  std::ofstream(path.string()) << nestedSettings(100);
  EXPECT_EQ(readSettingsFile(path).get_child("settings.deviceSettings.nodes").size(), 1U);
  EXPECT_FALSE(fileToPtree(path).empty());
  const std::string refusal =
      "File '" + path.string() + "' nests its elements more than 100 levels deep; it is not read.";
  for (const std::size_t levels : {std::size_t{101}, std::size_t{10000}, std::size_t{200000}}) {
    SCOPED_TRACE(levels);
    std::ofstream(path.string()) << nestedSettings(levels);
    try {
      readSettingsFile(path);
      ADD_FAILURE() << "no error";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
    // A save over such a file logs why it starts afresh.
    EXPECT_TRUE(fileToPtree(path).empty());
    EXPECT_TRUE(log.contains(refusal));
  }
}

}  // namespace
}  // namespace quvane::test
