// Lookups in the compiled-in device document, as the examples of the document format describe them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/property_tree/ptree.hpp>

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

const NodeProps& deviceProps() {
  static const NodeProps instance(
      std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  return instance;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

const std::string kOrderGeneric = "Selects the filter roll-off between 6 dB/oct and 48 dB/oct.";
const std::string kOrderLimited = "Selects the filter roll-off between 6 dB/oct and 24 dB/oct.";

// The options a device type is offered, as value followed by its keywords.
std::vector<std::string> optionsOf(const std::string& path, const std::string& deviceType) {
  std::vector<std::string> result;
  deviceProps().forEachOption(
      path, deviceType,
      [&](const std::string& value, const std::vector<std::string>& keywords, const std::string&) {
        std::string entry = value;
        for (const std::string& keyword : keywords) {
          entry += " " + keyword;
        }
        result.push_back(entry);
        return true;
      },
      "");
  return result;
}

struct Lookup {
  std::string path;
  std::string deviceType;
  std::string desc;
  std::string unit;
  std::string unitattr;
  std::vector<std::string> options;
};

void PrintTo(const Lookup& lookup, std::ostream* os) {
  *os << lookup.path << " for '" << lookup.deviceType << "'";
}

class DeviceDocumentLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(DeviceDocumentLookup, GivesDescriptionUnitAndOptions) {
  const Lookup& expected = GetParam();
  if (!expected.desc.empty()) {
    EXPECT_EQ(deviceProps().getProperty(expected.path, "desc", expected.deviceType), expected.desc);
  }
  EXPECT_EQ(deviceProps().getProperty(expected.path, "unit", expected.deviceType), expected.unit);
  EXPECT_EQ(deviceProps().getItemValue(expected.path, "unitattr"), expected.unitattr);
  EXPECT_EQ(optionsOf(expected.path, expected.deviceType), expected.options);
}

const std::vector<std::string> kOrders4{"1", "2", "3", "4"};
const std::vector<std::string> kOrders8{"1", "2", "3", "4", "5", "6", "7", "8"};

INSTANTIATE_TEST_SUITE_P(
    Examples, DeviceDocumentLookup,
    ::testing::Values(
        // The filter order: another roll-off limit for two types, orders 5 to 8 for three families only.
        Lookup{"/dev8/demods/0/order", "", kOrderGeneric, "", "false", kOrders4},
        Lookup{"/dev8/demods/3/order", "DORNIKLI", kOrderGeneric, "", "false", kOrders8},
        Lookup{"/dev2046/demods/7/order", "CATRELLI", kOrderGeneric, "", "false", kOrders8},
        Lookup{"/dev8/demods/0/order", "BRIXOLI", kOrderGeneric, "", "false", kOrders8},
        Lookup{"/dev12000/demods/0/order", "FENVIKLI", kOrderLimited, "", "false", kOrders4},
        Lookup{"/dev22000/demods/0/order", "GOSTELLI", kOrderLimited, "", "false", kOrders4},
        Lookup{"/dev12000/demods/0/order", "FENVIKQA4", kOrderGeneric, "", "false", kOrders4},
        // The input selection: keyword and text of value 1 depend on the device.
        Lookup{"/dev3000/demods/0/adcselect",
               "DORNIKLI",
               "",
               "",
               "false",
               {"0 sigin0 signal_input0", "1 currin0 current_input0"}},
        Lookup{"/dev2000/demods/1/adcselect",
               "CATRELLI",
               "",
               "",
               "false",
               {"0 sigin0 signal_input0", "1 sigin1 signal_input1"}},
        Lookup{"/dev12000/demods/1/adcselect",
               "FENVIKLI",
               "",
               "",
               "false",
               {"0 sigin0 signal_input0", "1 sigin1 signal_input1"}},
        Lookup{"/dev8000/demods/1/adcselect", "EVRANO4", "", "", "false", {"0 sigin0 signal_input0"}},
        Lookup{"/dev8/demods/1/adcselect", "", "", "", "false", {"0 sigin0 signal_input0"}},
        // Units: plain, per device family and that of the selected signal.
        Lookup{"/dev8/demods/0/rate", "", "", "1/s", "true", {}},
        Lookup{"/dev8/oscs/1/freq", "DORNIKLI", "", "Hz", "true", {}},
        Lookup{"/dev8/sigouts/0/range", "DORNIKLI", "", "V", "true", {}},
        Lookup{"/dev12000/sigouts/0/range", "FENVIKSG8", "", "dBm", "true", {}},
        Lookup{"/dev12000/sigins/0/range", "FENVIKQA2", "", "dBm", "true", {}},
        Lookup{"/dev8/auxouts/2/preoffset", "", "", "unit of signal source", "input", {}},
        Lookup{"/dev8/system/properties/timebase", "", "", "s", "true", {}},
        // Paths that no rule documents get the default rule.
        Lookup{"/dev8/demods/0/nosuchnode", "DORNIKLI", "[empty]", "", "false", {}},
        Lookup{"/dev8/nosuchgroup", "", "[empty]", "", "false", {}},
        Lookup{"/qv/nosuch", "", "[empty]", "", "false", {}}));

TEST(DeviceDocument, DeviceSpecificDescriptionsAreStoredUnderTheirFilters) {
  const NodePropsItem& item = deviceProps().getItem("/dev8/demods/0/order");
  EXPECT_EQ(item.values().at("desc"), kOrderGeneric);
  EXPECT_EQ(item.values().at("descFENVIKLI"), kOrderLimited);
  EXPECT_EQ(item.values().at("descGOSTELLI"), kOrderLimited);
}

TEST(DeviceDocument, KeywordResolutionOfTheInputSelection) {
  EXPECT_EQ(deviceProps().resolveKeywordValue("/dev8/demods/0/adcselect", "DORNIKLI", "currin0", ""), 1);
  EXPECT_EQ(deviceProps().resolveKeywordValue("/dev8/demods/0/adcselect", "DORNIKLI", "sigin1", ""), std::nullopt);
  EXPECT_EQ(deviceProps().resolveKeywordValue("/dev8/demods/0/adcselect", "CATRELLI", "signal_input1", ""), 1);
  EXPECT_EQ(deviceProps().resolveKeywordValue("/dev8/demods/0/adcselect", "", "signal_input0", ""), 0);
  EXPECT_EQ(deviceProps().resolveKeywordValue("demods/0/adcselect", "DORNIKLI", "current_input0", "/dev8"), 1);
}

TEST(DeviceDocument, OptionsTreeOfTheInputSelectionForDornik) {
  const boost::property_tree::ptree tree = deviceProps().getOptionsPTree("/dev8/demods/0/adcselect", "DORNIKLI");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.get<std::string>("1").rfind("\"currin0\", \"current_input0\": ", 0), 0u);
  EXPECT_EQ(tree.get<std::string>("0").rfind("\"sigin0\", \"signal_input0\": ", 0), 0u);
}

TEST(DeviceDocument, WaveformPreprocessorIsNamedForFenvikOnly) {
  const std::string path = "/dev12000/qachannels/1/generator/waveforms/5/wave";
  EXPECT_EQ(deviceProps().getItemValue(path, "preprocessorFENVIK"), "FenvikWaveformPreprocessor");
  EXPECT_EQ(deviceProps().getProperty(path, "preprocessor", "FENVIKQA4"), "FenvikWaveformPreprocessor");
  EXPECT_EQ(deviceProps().getProperty(path, "preprocessor", "DORNIKLI"), "");
}

TEST(DeviceDocument, NodesOfTheInstrumentsAreDocumented) {
  for (const std::string path : {"/dev8/demods/0/sample",
                                 "/dev8/demods/0/timeconstant",
                                 "/dev8/demods/0/enable",
                                 "/dev8/oscs/0/freq",
                                 "/dev8/sigins/0/range",
                                 "/dev8/sigouts/0/amplitudes/1",
                                 "/dev8/sigouts/0/enables/3",
                                 "/dev8/auxins/0/sample",
                                 "/dev8/auxouts/1/offset",
                                 "/dev8/dios/0/output",
                                 "/dev8/scopes/0/wave",
                                 "/dev8/scopes/0/trigchannel",
                                 "/dev8/scopes/0/channels/1/inputselect",
                                 "/dev8/scopes/0/stream/enables/0",
                                 "/dev8/system/properties/maxdemodrate",
                                 "/dev8/system/properties/negativeFreq",
                                 "/dev8/features/devtype",
                                 "/dev8/features/options",
                                 "/dev8/status/time",
                                 "/dev8/imps/0/sample",
                                 "/dev8/imps/0/freq",
                                 "/dev8/pids/0/p",
                                 "/dev8/pids/3/stream/value",
                                 "/dev8/awgs/0/elf/data",
                                 "/dev8/awgs/1/userregs/15",
                                 "/dev8/awgs/0/waveform/descriptors",
                                 "/dev8/qachannels/0/generator/elf/data",
                                 "/dev8/sgchannels/0/awg/elf/data",
                                 "/dev8/triggers/in/0/level",
                                 "/dev8/triggers/streams/0/sample",
                                 "/dev8/currins/0/range",
                                 "/dev8/boxcars/0/sample",
                                 "/dev8/cnts/0/sample",
                                 "/qv/about/revision",
                                 "/qv/clockbase",
                                 "/qv/mds/groups/0/keepalive",
                                 "/qv/devices/connected",
                                 "/dev8/demods/0/complexoffset",
                                 "/dev8/auxins/0/rate",
                                 "/dev8/dios/0/rate",
                                 "/dev8/dios/0/input",
                                 "/dev8/system/fwlog",
                                 "/dev8/system/clocks/sampleclock/freq",
                                 "/dev8/sigouts/3/iqgain",
                                 "/dev8/awgs/1/sequencer/program",
                                 "/dev8/awgs/1/sequencer/status",
                                 "/dev8/awgs/1/commandtable/data",
                                 "/dev8/awgs/1/waveform/waves/3",
                                 "/dev8/features/serial",
                                 "/dev8/scopes/0/length"}) {
    EXPECT_TRUE(deviceProps().existingNode(path)) << path;
    EXPECT_FALSE(deviceProps().getItemValue(path, "desc").empty()) << path;
  }
}

TEST(DeviceDocument, HasTheTwoTopLevelRules) {
  ASSERT_EQ(deviceProps().rules().size(), 2u);
  EXPECT_EQ(deviceProps().rules()[0].fullRegex().str(), "/dev([0-9]+)");
  EXPECT_EQ(deviceProps().rules()[1].fullRegex().str(), "/qv");
  EXPECT_EQ(deviceProps().defaultRule().extrasData().at("desc"), "[empty]");
  EXPECT_EQ(deviceProps().defaultRule().extrasData().at("unitattr"), "false");
}

TEST(Documents, CompiledInTextsAreTheDocumentFiles) {
  const std::string directory = QUVANE_NODE_PROPS_DOCUMENT_DIR;
  const std::string device = readFile(directory + "/node_props.xml");
  const std::string module = readFile(directory + "/module_node_props.xml");
  ASSERT_FALSE(device.empty());
  ASSERT_FALSE(module.empty());
  EXPECT_EQ(std::string(deviceNodePropsDocument().data, deviceNodePropsDocument().size), device);
  EXPECT_EQ(std::string(moduleNodePropsDocument().data, moduleNodePropsDocument().size), module);
}

TEST(Documents, ProcessWideObjectsAreMadeOnce) {
  EXPECT_EQ(&deviceNodeProps(), &deviceNodeProps());
  EXPECT_EQ(&moduleNodeProps(), &moduleNodeProps());
  EXPECT_TRUE(deviceNodeProps().existingNode("/dev8/demods/0/rate"));
  EXPECT_TRUE(moduleNodeProps().existingNode("sweep/start"));
}

}  // namespace
}  // namespace quvane
