// Settings saved from one simulated lock-in amplifier and loaded into a second one of the same
// type through an API session; the simulated server's request log shows what the load wrote, in
// which order and how. Malformed and foreign files leave the device untouched or write only its
// own tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/files_settings/settings_loader.hpp"
#include "quvane/files_settings/settings_writer.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/test/settings_test_support.hpp"

namespace quvane::test {
namespace {

namespace pt = boost::property_tree;
namespace fs = boost::filesystem;
using binmsg::MessageCode;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// What the device-settings module does to save one device into a file.
void saveDevice(ClientSession& session, const fs::path& file, const std::string& device) {
  pt::ptree root = fileToPtree(file);
  if (auto settings = root.get_child_optional("settings")) settings->erase("deviceSettings");
  CoreNodeTree tree;
  readDeviceSettings(session, tree, device);
  pt::ptree& settings = settingsNodeWithFormat(root, Version::current());
  pt::ptree& element = settings.add("deviceSettings", "");
  addDeviceAttributes(element, fetchDeviceType(session, device), device);
  nodeTreeToPtree(element, tree, device);
  ptreeToFile(root, file);
}

class SettingsRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  }

  ClientSession& session() { return api.clientSession(); }

  // The load's sets and syncs, as "<code name> <mode> <path>".
  std::vector<sim::RecordedRequest> writesAndSyncs() const {
    std::vector<sim::RecordedRequest> out;
    for (const auto& request : server.requests()) {
      if (sim::isSetRequestCode(request.code) || request.code == static_cast<uint16_t>(MessageCode::sync)) out.push_back(request);
    }
    return out;
  }

  std::vector<sim::RecordedRequest> sets() const {
    std::vector<sim::RecordedRequest> out;
    for (const auto& request : server.requests()) {
      if (sim::isSetRequestCode(request.code)) out.push_back(request);
    }
    return out;
  }

  void load(const fs::path& file, const std::string& device) {
    const pt::ptree root = readSettingsFile(file);
    const auto element = findSettingsNode(root, "deviceSettings", "deviceType", "DORNIKLI");
    ASSERT_TRUE(element);
    applySettingsTree(session(), *element, device, file.string());
  }

  static sim::SimOptions twoLockins() {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev2346"};
    return options;
  }

  TempDir dir;
  sim::DataServerSim server{twoLockins()};
  ApiSession api;
};

TEST_F(SettingsRoundTrip, SavedFromOneDeviceAndLoadedIntoAnotherInTheLoadOrder) {
  ClientSession& s = session();
  s.setDouble(NodePath("/dev2345/oscs/0/freq"), 123456.5);
  s.setInt(NodePath("/dev2345/demods/1/order"), 5);
  s.setDouble(NodePath("/dev2345/pids/0/setpoint"), 0.1);
  s.setComplex(NodePath("/dev2345/demods/0/complexoffset"), 0.5, -0.25);
  const std::vector<double> calibration{1.5, -2.25};
  s.setVector(NodePath("/dev2345/calibration/0/gains"), calibration.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  for (const char* on : {"/dev2345/pids/0/enable", "/dev2345/sigouts/0/autorange", "/dev2345/extrefs/0/enable"}) {
    s.setInt(NodePath(on), 1);
  }
  s.setInt(NodePath("/dev2345/extrefs/0/demodselect"), 2);

  const fs::path file = dir.path() / "settings.xml";
  saveDevice(s, file, "dev2345");
  ASSERT_EQ(xmllintNoout(file), 0);
  const std::pair<const char*, const char*> expected[] = {
      {"string(/settings/@format)", "6"},
      {"count(/settings/head/version)", "1"},
      {"string(/settings/deviceSettings/@deviceType)", "DORNIKLI"},
      {"string(/settings/deviceSettings/@deviceSerial)", "dev2345"},
      {"string(/settings/deviceSettings/options/option[1])", "MF"},
      {"string(/settings/deviceSettings/options/option[2])", "PID"},
      {"string(/settings/deviceSettings/nodes/oscs/ch0/freq)", "123456.5"},
      {"string(/settings/deviceSettings/nodes/demods/ch1/order)", "5"},
      {"string(/settings/deviceSettings/nodes/pids/ch0/setpoint)", "0.10000000000000001"},
      {"string(/settings/deviceSettings/nodes/demods/ch0/complexoffset/@complextype)", "double"},
      {"string(/settings/deviceSettings/nodes/demods/ch0/complexoffset/imag)", "-0.25"},
      {"string(/settings/deviceSettings/nodes/calibration/ch0/gains)", "1.5,-2.25"},
      {"string(/settings/deviceSettings/nodes/calibration/ch0/gains/@vectortype)", "double"},
      {"count(/settings/deviceSettings/nodes/demods/ch3)", "1"},
      {"count(/settings/deviceSettings/nodes/demods/ch0/sample)", "0"},
  };
  for (const auto& [query, value] : expected) EXPECT_EQ(xpath(file, query), value) << query;

  LogCapture log;
  server.clearRequests();
  load(file, "dev2346");
  EXPECT_TRUE(log.hasLine("warning", "Current device serial 'dev2346' differs from the one saved in the settings file: 'dev2345'"))
      << log.text();

  const auto log2346 = writesAndSyncs();
  ASSERT_GE(log2346.size(), 4u);
  // Switch-offs first, unacknowledged integer zeros in listing order, then a sync.
  const std::vector<std::string> switchOffs{"/dev2346/extrefs/0/enable", "/dev2346/pids/0/enable",
                                            "/dev2346/plls/0/enable", "/dev2346/sigouts/0/autorange"};
  for (std::size_t i = 0; i < switchOffs.size(); ++i) {
    EXPECT_EQ(log2346[i].code, static_cast<uint16_t>(MessageCode::setInteger)) << i;
    EXPECT_EQ(log2346[i].mode, 2) << i;
    EXPECT_EQ(log2346[i].argument, switchOffs[i]);
  }
  EXPECT_EQ(log2346[switchOffs.size()].code, static_cast<uint16_t>(MessageCode::sync));
  // Then every setting in listing order, numbers unacknowledged, the last listed one synchronously,
  // and a closing sync.
  const std::vector<std::string> listed = s.listNodes(NodePaths("/dev2346"), 15);
  std::vector<std::string> written;
  for (std::size_t i = switchOffs.size() + 1; i + 1 < log2346.size(); ++i) {
    EXPECT_TRUE(sim::isSetRequestCode(log2346[i].code)) << i;
    written.push_back(log2346[i].argument);
  }
  std::vector<std::string> listedWithValues;
  for (const std::string& path : listed) {
    if (std::find(written.begin(), written.end(), path) != written.end()) listedWithValues.push_back(path);
  }
  EXPECT_EQ(written, listedWithValues) << "writes out of listing order";
  EXPECT_GE(written.size(), 40u);
  const auto& lastWrite = log2346[log2346.size() - 2];
  EXPECT_EQ(lastWrite.argument, listed.back());
  EXPECT_EQ(lastWrite.code, static_cast<uint16_t>(MessageCode::setDouble));
  EXPECT_EQ(lastWrite.mode, 1);
  EXPECT_EQ(log2346.back().code, static_cast<uint16_t>(MessageCode::sync));
  for (std::size_t i = switchOffs.size() + 1; i + 2 < log2346.size(); ++i) {
    if (log2346[i].code == static_cast<uint16_t>(MessageCode::setDouble)) {
      EXPECT_EQ(log2346[i].mode, 2) << i;
    }
  }
  for (const auto& set : sets()) EXPECT_EQ(set.argument.rfind("/dev2346/", 0), 0u) << set.argument;

  // The second device now holds the first one's settings, switches included.
  EXPECT_EQ(s.getDouble(NodePath("/dev2346/oscs/0/freq")), 123456.5);
  EXPECT_EQ(s.getInt(NodePath("/dev2346/demods/1/order")), 5);
  EXPECT_EQ(s.getDouble(NodePath("/dev2346/pids/0/setpoint")), 0.1);
  EXPECT_EQ(s.getComplex(NodePath("/dev2346/demods/0/complexoffset")), std::complex<double>(0.5, -0.25));
  const QvNodeList gains = s.get(NodePaths("/dev2346/calibration/0/gains"), 0);
  ASSERT_EQ(gains.size(), 1u);
  const auto* vector = dynamic_cast<const qvData<CoreVectorData>*>(gains.front().get());
  ASSERT_NE(vector, nullptr);
  const CoreVectorData& loadedVector = vector->chunkList().back()->samples.back();
  EXPECT_EQ(loadedVector.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  const auto& bytes = *loadedVector.getData();
  ASSERT_EQ(bytes.size(), 16u);
  std::vector<double> loaded(2);
  std::memcpy(loaded.data(), bytes.data(), 16);
  EXPECT_EQ(loaded, calibration);
  for (const char* on : {"/dev2346/pids/0/enable", "/dev2346/sigouts/0/autorange", "/dev2346/extrefs/0/enable"}) {
    EXPECT_EQ(s.getInt(NodePath(on)), 1) << on;
  }
  EXPECT_EQ(s.getInt(NodePath("/dev2346/extrefs/0/demodselect")), 2);
}

TEST_F(SettingsRoundTrip, AnExistingFilesOtherContentSurvivesASave) {
  const fs::path file = dir.path() / "settings.xml";
  std::ofstream(file.string()) << "<?xml version=\"1.0\"?>\n<settings format=\"6\"><comment>lab 3</comment>"
                                  "<deviceSettings deviceSerial=\"dev1\"><nodes/></deviceSettings></settings>\n";
  saveDevice(session(), file, "dev2345");
  saveDevice(session(), file, "dev2345");
  EXPECT_EQ(xmllintNoout(file), 0);
  EXPECT_EQ(xpath(file, "string(/settings/comment)"), "lab 3");
  EXPECT_EQ(xpath(file, "count(/settings/deviceSettings)"), "1");
  EXPECT_EQ(xpath(file, "count(/settings/head)"), "1");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceSerial)"), "dev2345");
}

struct BadFile {
  const char* name;
  const char* nodes;    // the nodes element's content, or null for a file without one
  const char* message;  // part of the error
};

std::string fileText(const char* nodes) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings format=\"6\">\n"
      "<deviceSettings deviceType=\"DORNIKLI\" deviceSerial=\"dev2345\"><options><option>MF</option></options>";
  if (nodes != nullptr) text += std::string("<nodes>") + nodes + "</nodes>";
  return text + "</deviceSettings></settings>\n";
}

TEST_F(SettingsRoundTrip, MalformedFilesEndTheLoadBeforeAnyWrite) {
  const BadFile cases[] = {
      {"no nodes", nullptr, "has no 'nodes' element"},
      {"complex without imag",
       "<oscs><ch0><freq>5</freq></ch0></oscs><demods><ch0><complexoffset complextype=\"double\"><real>1</real>"
       "</complexoffset></ch0></demods>",
       "'demods.ch0.complexoffset' of the settings file has no 'imag' element"},
      {"complex part no number",
       "<demods><ch0><complexoffset complextype=\"double\"><real>x</real><imag>0</imag></complexoffset></ch0></demods>",
       "'x' is not a number"},
      {"vector token", "<calibration><ch0><gains vectortype=\"double\">1,zz</gains></ch0></calibration>",
       "Vector element 'zz' does not convert to double"},
      {"vector type", "<calibration><ch0><gains vectortype=\"doubles\">1</gains></ch0></calibration>",
       "unknown vectortype 'doubles'"},
  };
  for (const BadFile& c : cases) {
    const fs::path file = dir.path() / "bad.xml";
    std::ofstream(file.string()) << fileText(c.nodes);
    server.clearRequests();
    try {
      load(file, "dev2346");
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const QVException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_TRUE(sets().empty()) << c.name << ": " << sets().front().argument;
  }
}

TEST_F(SettingsRoundTrip, ATruncatedFileIsAnErrorNamingTheFile) {
  const fs::path file = dir.path() / "cut.xml";
  const std::string text = fileText("<oscs><ch0><freq>5</freq></ch0></oscs>");
  std::ofstream(file.string()) << text.substr(0, text.size() / 2);
  server.clearRequests();
  try {
    readSettingsFile(file);
    FAIL() << "parsed";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("cut.xml' is not well-formed XML"), std::string::npos) << e.what();
  }
}

TEST_F(SettingsRoundTrip, ForeignNodesAreWarnedOnePerNodeAndOnlyTheDevicesTreeIsWritten) {
  LogCapture log;
  const fs::path file = dir.path() / "foreign.xml";
  std::ofstream(file.string()) << fileText(
      "<oscs><ch0><freq>250000</freq></ch0></oscs>"
      "<awgs><ch0><enable>1</enable></ch0></awgs>"
      "<dev2345><demods><ch0><rate>7</rate></ch0></demods></dev2345>"
      "<qv><sim><faults><drop>1</drop></faults></sim></qv>");
  server.clearRequests();
  load(file, "dev2346");
  for (const char* key : {"awgs.ch0.enable", "dev2345.demods.ch0.rate", "qv.sim.faults.drop"}) {
    EXPECT_TRUE(log.hasLine("warning", std::string("Setting '") + key +
                                           "' of the settings file is not a setting of dev2346 - ignored."))
        << key << "\n" << log.text();
  }
  EXPECT_TRUE(log.hasLine("warning", "Path 'demods.ch0.rate' not found in settings file."));
  EXPECT_EQ(session().getDouble(NodePath("/dev2346/oscs/0/freq")), 250000);
  EXPECT_EQ(session().getDouble(NodePath("/dev2345/demods/0/rate")), 1000);
  const auto written = sets();
  ASSERT_FALSE(written.empty());
  for (const auto& set : written) EXPECT_EQ(set.argument.rfind("/dev2346/", 0), 0u) << set.argument;
}

TEST_F(SettingsRoundTrip, NumberSettingsThatAreNoNumberAreWarnedWithNodeAndFile) {
  LogCapture log;
  const fs::path file = dir.path() / "texts.xml";
  std::ofstream(file.string()) << fileText(
      "<oscs><ch0><freq>250000</freq></ch0><ch1><freq>12 kHz</freq></ch1></oscs>"
      "<demods><ch0><rate></rate></ch0><ch1><rate>nan</rate></ch1><ch2><rate>inf</rate></ch2></demods>");
  server.clearRequests();
  load(file, "dev2346");
  const std::string tail = " in settings file '" + file.string() + "' is not a number - not written.";
  for (const auto& [text, path] : {std::pair<std::string, std::string>{"12 kHz", "/oscs/1/freq"},
                                   {"", "/demods/0/rate"},
                                   {"inf", "/demods/2/rate"}}) {
    EXPECT_EQ(countOf(log.text(), "Value '" + text + "' of node /dev2346" + path + tail), 1u)
        << text << "\n" << log.text();
  }
  // nan is what a string setting is saved as: nothing to say.
  EXPECT_EQ(countOf(log.text(), "'nan'"), 0u) << log.text();
  EXPECT_EQ(session().getDouble(NodePath("/dev2346/oscs/0/freq")), 250000);
}

TEST_F(SettingsRoundTrip, ADeviceTextThatIsNoSingleDeviceIsRefusedBeforeAnyRequest) {
  const fs::path file = dir.path() / "ok.xml";
  std::ofstream(file.string()) << fileText("<oscs><ch0><freq>5</freq></ch0></oscs>");
  for (const char* device : {"dev2346,dev2345", "../dev2345", "*", "", "DEV2346", "dev2346/oscs"}) {
    server.clearRequests();
    EXPECT_THROW(load(file, device), QVException) << device;
    EXPECT_TRUE(server.requests().empty()) << device;
    CoreNodeTree tree;
    EXPECT_THROW(readDeviceSettings(session(), tree, device), QVException) << device;
  }
}

}  // namespace
}  // namespace quvane::test
