// The device settings module driven as a user drives it: parameters set through an API session,
// execute, wait for "finished". Files are judged by xmllint; what a load writes is read from the
// simulated server's request log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/settings_test_support.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

class DeviceSettingsModule : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule("deviceSettings");
  }

  static sim::SimOptions threeDevices() {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev2346", "dev8047"};
    return options;
  }

  void set(const std::string& path, const std::string& value) { api.setModuleParameter<std::string>(handle, path, value); }
  void set(const std::string& path, int64_t value) { api.setModuleParameter<int64_t>(handle, path, value); }
  std::string text(const std::string& path) { return api.moduleGetString(handle, path); }

  /// A set refused on the module thread: its failure reaches the next call, and the value before
  /// it stays.
  void expectRefusedSet(const std::string& path, const std::string& bad, const std::string& message,
                        const std::string& kept) {
    try {
      set(path, bad);
      (void)text(path);
      ADD_FAILURE() << bad;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(text(path), kept) << bad;
  }

  /// Runs one command on the devices with the file in the temporary folder.
  /// Whether the module reports "finished" within 30 s.
  bool finishes(uint64_t module) {
    return eventually([&] { return api.moduleGetInt(module, "finished") == 1; }, std::chrono::seconds(30));
  }

  void run(const std::string& command, const std::string& devices, const std::string& name = "settings") {
    set("path", dir.path().string());
    set("filename", name);
    set("device", devices);
    set("command", command);
    api.moduleExecute(handle);
    ASSERT_TRUE(finishes(handle)) << command;
    ASSERT_TRUE(api.moduleFinished(handle));
  }

  /// The values the server was asked to set, as path -> value text, in request order.
  std::vector<std::pair<std::string, std::string>> sets() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& request : server.requests()) {
      if (sim::isSetRequestCode(request.code)) out.emplace_back(request.argument, request.value);
    }
    return out;
  }

  bool wasSet(const std::string& path, const std::string& value) const {
    for (const auto& [p, v] : sets()) {
      if (p == path && v == value) return true;
    }
    return false;
  }

  size_t setsBelow(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& entry : sets()) n += entry.first.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  ClientSession& session() { return api.clientSession(); }

  TempDir dir;
  sim::DataServerSim server{threeDevices()};
  ApiSession api;
  uint64_t handle = 0;
};

TEST_F(DeviceSettingsModule, ParametersStartAsDocumented) {
  EXPECT_EQ(text("device"), "");
  EXPECT_EQ(api.moduleGetInt(handle, "finished"), 0);
  EXPECT_EQ(text("filename"), "settings");
  EXPECT_EQ(text("command"), "");
  EXPECT_EQ(api.moduleGetInt(handle, "throwonerror"), 1);
  EXPECT_EQ(text("errortext"), "");
  EXPECT_EQ(fs::path(text("path")).filename().string(), "setting");
  EXPECT_EQ(fs::path(text("path")).parent_path().filename().string(), "WebServer");
  EXPECT_TRUE(api.moduleFinished(handle));
}

TEST_F(DeviceSettingsModule, AFileNameAloneSavesIntoTheDefaultSettingsFolder) {
  // The default folder lies below the home folder, here a temporary one.
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  const fs::path fakeHome = dir.path() / "home";
  ::setenv("HOME", fakeHome.string().c_str(), 1);
  const uint64_t module = api.createModule("deviceSettings");
  if (home) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  const fs::path folder = api.moduleGetString(module, "path");
  ASSERT_EQ(folder.string().rfind(fakeHome.string(), 0), 0u) << folder;
  fs::create_directories(folder);
  api.setModuleParameter<std::string>(module, "filename", "mine");
  api.setModuleParameter<std::string>(module, "device", "dev2345");
  api.setModuleParameter<std::string>(module, "command", "save");
  api.moduleExecute(module);
  ASSERT_TRUE(finishes(module));
  EXPECT_EQ(api.moduleGetString(module, "errortext"), "");
  EXPECT_TRUE(fs::exists(folder / "mine.xml"));
  EXPECT_EQ(xmllintNoout(folder / "mine.xml"), 0);
}

TEST_F(DeviceSettingsModule, IllFormedDeviceListsAreRefusedAndNotKept) {
  set("device", "dev2345, DEV8047");
  for (const std::string bad : {"dev2345,foo", "2345", "dev23x"}) {
    expectRefusedSet("device", bad, "One or more device serials in device list '" + bad + "' is ill formed",
                     "dev2345, DEV8047");
  }
}

TEST_F(DeviceSettingsModule, AnUnknownCommandIsRefusedAndNotKept) {
  set("command", "save");
  for (const std::string bad : {"sav", "Save", "save "}) {
    expectRefusedSet("command", bad, "Unknown device settings command '" + bad + "': the commands are read, save and load.",
                     "save");
  }
  set("command", "");
  EXPECT_EQ(text("command"), "");
}

TEST_F(DeviceSettingsModule, ExecuteWithoutDeviceFailsAndStaysFinished) {
  try {
    api.moduleExecute(handle);
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Device has not been set. The parameter /device must be set to a device ID in order for the device "
              "settings module to work.");
  }
  EXPECT_TRUE(api.moduleFinished(handle));
}

TEST_F(DeviceSettingsModule, SavingTwoDevicesWritesOneFileWithOneEntryEach) {
  session().setDouble(NodePath("/dev2345/oscs/0/freq"), 123456.5);
  session().setInt(NodePath("/dev2345/demods/1/order"), 5);
  run("save", " DEV2345,dev8047 ", "both");
  EXPECT_EQ(text("errortext"), "");
  const fs::path file = dir.path() / "both.xml";
  ASSERT_TRUE(fs::exists(file));
  ASSERT_EQ(xmllintNoout(file), 0);
  const std::pair<const char*, const char*> expected[] = {
      {"count(/settings)", "1"},
      {"string(/settings/@format)", "6"},
      {"count(/settings/deviceSettings)", "2"},
      {"string(/settings/deviceSettings[1]/@deviceType)", "DORNIKLI"},
      {"string(/settings/deviceSettings[1]/@deviceSerial)", "dev2345"},
      {"string(/settings/deviceSettings[2]/@deviceType)", "FENVIKSG4"},
      {"string(/settings/deviceSettings[2]/@deviceSerial)", "dev8047"},
      {"string(/settings/deviceSettings[1]/nodes/oscs/ch0/freq)", "123456.5"},
      {"string(/settings/deviceSettings[1]/nodes/demods/ch1/order)", "5"},
      {"count(/settings/deviceSettings[2]/nodes/*)>0", "true"},
  };
  for (const auto& [query, value] : expected) EXPECT_EQ(xpath(file, query), value) << query;

  // The module read hands the settings out once.
  CoreNodeTree first;
  api.moduleRead(handle, first);
  EXPECT_EQ(first.count("/dev2345/oscs/0/freq"), 1u);
  bool any8047 = false;
  for (const auto& entry : first) any8047 = any8047 || entry.first.rfind("/dev8047/", 0) == 0;
  EXPECT_TRUE(any8047);
  CoreNodeTree second;
  api.moduleRead(handle, second);
  EXPECT_EQ(second.count("/dev2345/oscs/0/freq"), 0u);
}

TEST_F(DeviceSettingsModule, ASaveCutBetweenDevicesWritesNoFileAndSaysSo) {
  // Slow replies keep the save on its first devices while a set comes.
  session().setInt(NodePath("/qv/sim/faults/replydelay"), 100);
  set("path", dir.path().string());
  set("filename", "cut");
  set("device", "dev2345,dev2346,dev8047");
  set("command", "save");
  api.moduleExecute(handle);
  ASSERT_TRUE(eventually([&] {
    for (const auto& request : server.requests()) {
      if (request.argument.find("dev2345") != std::string::npos) return true;
    }
    return false;
  }));
  // Any set interrupts the module's work.
  set("throwonerror", int64_t{1});
  ASSERT_TRUE(finishes(handle));
  EXPECT_FALSE(fs::exists(dir.path() / "cut.xml")) << "a file without the devices still to come";
  EXPECT_NE(text("errortext").find("was interrupted before device dev"), std::string::npos) << text("errortext");
}

TEST_F(DeviceSettingsModule, SavingAgainReplacesTheEntriesAndKeepsOtherContent) {
  const fs::path file = dir.path() / "settings.xml";
  {
    std::ofstream out(file.string());
    out << "<settings><ui><theme>dark</theme></ui><deviceSettings deviceSerial=\"dev9999\"/></settings>";
  }
  run("save", "dev2345");
  ASSERT_EQ(xmllintNoout(file), 0);
  EXPECT_EQ(xpath(file, "string(/settings/ui/theme)"), "dark");
  EXPECT_EQ(xpath(file, "count(/settings/deviceSettings)"), "1");
  EXPECT_EQ(xpath(file, "string(/settings/deviceSettings/@deviceSerial)"), "dev2345");
}

TEST_F(DeviceSettingsModule, FileNamesFromUsersStayInTheChosenFolder) {
  const fs::path inner = dir.path() / "inner";
  fs::create_directories(inner);
  const std::pair<std::string, std::string> cases[] = {
      {"../../escape", "escape.xml"},
      {"&#x2e;&#x2e;&#x2f;decoded", "decoded.xml"},
      {"&#46;&#46;&#92;back", "back.xml"},
      {"a/b\\c", "abc.xml"},
      {"..", "...xml"},
  };
  for (const auto& [given, stored] : cases) {
    set("device", "dev2345");
    set("path", inner.string());
    set("filename", given);
    set("command", "save");
    api.moduleExecute(handle);
    ASSERT_TRUE(finishes(handle)) << given;
    EXPECT_EQ(text("errortext"), "") << given;
    EXPECT_TRUE(fs::exists(inner / stored)) << given;
  }
  // Nothing left the folder.
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(dir.path())) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"inner"});
}

TEST_F(DeviceSettingsModule, OneDeviceLoadsTheEntryOfItsTypeWhateverItsSerial) {
  session().setDouble(NodePath("/dev2345/oscs/0/freq"), 123456.5);
  run("save", "dev8047,dev2345");
  session().setDouble(NodePath("/dev2346/oscs/0/freq"), 1000.0);
  server.clearRequests();
  run("load", "dev2346");
  EXPECT_EQ(text("errortext"), "");
  EXPECT_TRUE(wasSet("/dev2346/oscs/0/freq", "123456.5"));
  EXPECT_GT(setsBelow("/dev2346/"), 0u);
  EXPECT_EQ(sets().size(), setsBelow("/dev2346/"));
  EXPECT_DOUBLE_EQ(session().getDouble(NodePath("/dev2346/oscs/0/freq")), 123456.5);
}

TEST_F(DeviceSettingsModule, SeveralDevicesLoadTheEntriesOfTheirSerials) {
  session().setDouble(NodePath("/dev2345/oscs/0/freq"), 2345.0);
  session().setDouble(NodePath("/dev2346/oscs/0/freq"), 2346.0);
  run("save", "dev2346,dev2345");
  session().setDouble(NodePath("/dev2345/oscs/0/freq"), 1.0);
  session().setDouble(NodePath("/dev2346/oscs/0/freq"), 1.0);
  server.clearRequests();
  run("load", "dev2345,dev2346");
  EXPECT_EQ(text("errortext"), "");
  EXPECT_TRUE(wasSet("/dev2345/oscs/0/freq", "2345"));
  EXPECT_TRUE(wasSet("/dev2346/oscs/0/freq", "2346"));
  EXPECT_EQ(sets().size(), setsBelow("/dev2345/") + setsBelow("/dev2346/"));
}

TEST_F(DeviceSettingsModule, FailuresAreReportedAsThrowOnErrorAsks) {
  const std::string file = (dir.path() / "settings.xml").string();
  set("throwonerror", int64_t{2});
  // A missing file.
  run("load", "dev2345");
  EXPECT_EQ(text("errortext"), "Settings file " + file + " does not exist.");
  // No entry of the device's type for one device.
  run("save", "dev8047");
  server.clearRequests();
  run("load", "dev2345");
  EXPECT_EQ(text("errortext"),
            "Settings file " + file + " does not contain suitable device settings for device dev2345");
  EXPECT_EQ(setsBelow("/dev2345/"), 0u);
  // One of several devices without its entry: the others still load.
  run("load", "dev2345,dev8047");
  EXPECT_EQ(text("errortext"), "");
  run("load", "dev8047,dev2345");
  EXPECT_EQ(text("errortext"), "Settings file " + file + " does not contain device settings for device dev2345");
  EXPECT_GT(setsBelow("/dev8047/"), 0u);
  // A file of the old format is left as it was.
  {
    std::ofstream out(file);
    out << "<ui><theme>dark</theme></ui>";
  }
  run("save", "dev2345");
  EXPECT_EQ(text("errortext"), "Settings file " + file + " is an old format file containing only ui settings.");
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "<ui><theme>dark</theme></ui>");
}

TEST_F(DeviceSettingsModule, ThrowOnErrorOneHandsTheTextToTheOwner) {
  set("path", dir.path().string());
  set("device", "dev2345");
  set("command", "load");
  api.moduleExecute(handle);
  const std::string file = (dir.path() / "settings.xml").string();
  std::string thrown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (thrown.empty() && std::chrono::steady_clock::now() < deadline) {
    try {
      (void)api.moduleGetInt(handle, "finished");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } catch (const QVAPIException& e) {
      thrown = e.what();
    }
  }
  EXPECT_EQ(thrown, "Settings file " + file + " does not exist.");
  EXPECT_TRUE(api.moduleFinished(handle));
}

// A command that is none is refused at its set; an execute then runs the command before it, here
// none, which does nothing.
TEST_F(DeviceSettingsModule, CommandsOtherThanTheThreeAreRefusedAndNothingIsDone) {
  for (const std::string command : {"Save", "SAVE", "", "write"}) {
    server.clearRequests();
    if (command.empty()) {
      run(command, "dev2345");
    } else {
      EXPECT_THROW(run(command, "dev2345"), QVAPIException) << command;
      api.moduleExecute(handle);
      ASSERT_TRUE(finishes(handle)) << command;
    }
    EXPECT_EQ(text("command"), "") << command;
    EXPECT_EQ(text("errortext"), "") << command;
    EXPECT_TRUE(fs::is_empty(dir.path())) << command;
    EXPECT_EQ(sets().size(), 0u) << command;
  }
}

}  // namespace
}  // namespace quvane::test
