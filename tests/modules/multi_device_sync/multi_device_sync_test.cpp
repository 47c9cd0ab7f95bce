// The multi-device sync module against the simulated data server over loopback: for each family
// the writes of a run (node, value, plain or synchronous, in order) against a trace worked out by
// hand, with the published texts; two modules on one group show the lock and the mirroring.

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_multi_device_sync/multi_device_sync_module.hpp"
#include "quvane/test/eventually.hpp"

namespace quvane::test {
namespace {

sim::SimOptions serving(std::set<std::string> devices) {
  sim::SimOptions options;
  options.devices = std::move(devices);
  return options;
}

class MultiDeviceSyncTest : public ::testing::Test {
 protected:
  // The simulated devices answer at once: the module's steps and waits, all of them meant for
  // real instruments, run ten times as fast.
  static void SetUpTestSuite() { setMultiDeviceSyncPauseScaleForTests(0.1); }

  void start(std::set<std::string> devices) {
    server = std::make_unique<sim::DataServerSim>(serving(std::move(devices)));
    server->start();
    api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
  }

  uint64_t makeModule(const std::string& devices, int64_t group = 1) {
    const uint64_t handle = api.createModule("multiDeviceSyncModule");
    api.setModuleParameter<int64_t>(handle, "group", group);
    api.setModuleParameter<std::string>(handle, "devices", devices);
    api.moduleExecute(handle);
    return handle;
  }

  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(40)) {
    return eventually(done, limit);
  }

  bool waitForStatus(uint64_t handle, int64_t status) {
    return waitFor([&] { return api.moduleGetInt(handle, "status") == status; });
  }

  /// The writes of the modules' sessions (the test's own connection is the first), as
  /// "path value" with " sync" for synchronous sets; keep-alive refreshes are left out (their
  /// place follows the clock) and counted instead.
  std::vector<std::string> moduleWrites() {
    std::vector<std::string> out;
    keepAlives = 0;
    for (const sim::RecordedRequest& r : server->requests()) {
      if (r.connection == 1 || !sim::isSetRequestCode(r.code)) continue;
      const bool keepAlive = r.argument.find("KEEPALIVE") != std::string::npos;
      if (keepAlive && ++keepAlives > 1) continue;
      out.push_back(r.argument + " " + r.value + (r.mode == 1 ? " sync" : ""));
    }
    return out;
  }

  /// Starts a sync, waits until the module monitors a synchronised group, then stops it and
  /// returns the writes up to the release of the group.
  std::vector<std::string> syncAndStop(uint64_t handle, const std::function<void()>& whileMonitoring = {}) {
    api.setModuleParameter<int64_t>(handle, "start", 1);
    EXPECT_TRUE(waitForStatus(handle, 2)) << api.moduleGetString(handle, "message");
    if (whileMonitoring) whileMonitoring();
    api.setModuleParameter<int64_t>(handle, "start", 0);
    EXPECT_TRUE(waitFor([&] { return hasReleased(); }));
    return moduleWrites();
  }

  bool hasReleased(int64_t group = 1) {
    const std::vector<std::string> writes = moduleWrites();
    const std::string release = "/QV/MDS/GROUPS/" + std::to_string(group) + "/LOCKED 0";
    return std::find(writes.begin(), writes.end(), release) != writes.end();
  }

  /// Starts a sync that must fail; returns the published reason once the module is idle again.
  std::string failedSyncMessage(uint64_t handle, int64_t group = 1) {
    api.setModuleParameter<int64_t>(handle, "start", 1);
    EXPECT_TRUE(waitForStatus(handle, -1));
    EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(handle, "start") == 0 && hasReleased(group); }));
    return api.moduleGetString(handle, "message");
  }

  std::unique_ptr<sim::DataServerSim> server;
  ApiSession api;
  int keepAlives = 0;
};

/// The value of the first write to `path`.
std::string writtenValue(const std::vector<std::string>& writes, const std::string& path) {
  for (const std::string& write : writes) {
    if (write.rfind(path + " ", 0) == 0) {
      const std::string rest = write.substr(path.size() + 1);
      return rest.substr(0, rest.find(' '));
    }
  }
  ADD_FAILURE() << "no write to " << path;
  return {};
}

/// Appends one write per device, in the order given.
void eachDevice(std::vector<std::string>& trace, const std::vector<std::string>& devices, const std::string& leaf,
                const std::string& valueAndMode) {
  for (const std::string& device : devices) trace.push_back("/" + device + leaf + " " + valueAndMode);
}

/// Appends each device's index write: its position in `devices`.
void numberDevices(std::vector<std::string>& trace, const std::vector<std::string>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    trace.push_back("/" + devices[i] + "/raw/mds/index " + std::to_string(i));
  }
}

bool hasWrite(const std::vector<std::string>& writes, const std::string& write) {
  return std::find(writes.begin(), writes.end(), write) != writes.end();
}

// Executed before its group is set, the module waits for one: a start ends with a message in the
// user's words, and once the group is set the same module synchronises.
TEST_F(MultiDeviceSyncTest, AStartBeforeTheGroupIsSetEndsWithAMessage) {
  start({"dev3001", "dev3002"});
  const uint64_t handle = api.createModule("multiDeviceSyncModule");
  api.setModuleParameter<std::string>(handle, "devices", "dev3001,dev3002");
  api.moduleExecute(handle);
  api.setModuleParameter<int64_t>(handle, "start", 1);
  ASSERT_TRUE(waitFor([&] { return api.moduleGetInt(handle, "start") == 0; }));
  const std::string message = api.moduleGetString(handle, "message");
  EXPECT_EQ(message, "Error: no device group is set: set multiDeviceSyncModule/group first.");
  EXPECT_EQ(message.find('$'), std::string::npos);
  api.setModuleParameter<int64_t>(handle, "group", 1);
  api.setModuleParameter<int64_t>(handle, "start", 1);
  EXPECT_TRUE(waitForStatus(handle, 2)) << api.moduleGetString(handle, "message");
}

TEST_F(MultiDeviceSyncTest, BrixoPairIsSynchronisedInOneStepAndReleasedOnStop) {
  start({"dev3001", "dev3002"});
  const uint64_t m = makeModule("dev3001,dev3002");
  api.setModuleParameter<int64_t>(m, "start", 1);
  ASSERT_TRUE(waitForStatus(m, 2));
  EXPECT_EQ(api.moduleGetString(m, "message"), "Sync Done. Monitoring...");
  api.setModuleParameter<int64_t>(m, "start", 0);
  ASSERT_TRUE(waitFor([&] { return hasWrite(moduleWrites(), "/QV/MDS/GROUPS/1/LOCKED 0"); }));
  std::vector<std::string> writes = moduleWrites();
  // The sync time is the later device time plus one second: only its equality is fixed.
  ASSERT_GT(writes.size(), 8u);
  const std::string syncTime = writes[7].substr(writes[7].find(' ') + 1);
  EXPECT_GT(std::stod(syncTime), 1.0);
  const std::vector<std::string> expected{
      "/QV/MDS/GROUPS/1/KEEPALIVE 1",
      "/QV/MDS/GROUPS/1/STATUS 1",
      "/QV/MDS/GROUPS/1/DEVICES dev3001,dev3002",
      "/dev3001/system/extclk 0",
      "/dev3001/system/syncenable 0",
      "/dev3002/system/extclk 1",
      "/dev3002/system/syncenable 1",
      "/dev3002/system/synctime " + syncTime,
      "/dev3001/system/synctime " + syncTime,
      "/dev3001/system/syncreset 1",
      "/dev3001/system/syncreset 0",
      "/QV/MDS/GROUPS/1/STATUS 2",
      "/QV/MDS/GROUPS/1/STATUS 0",
      "/QV/MDS/GROUPS/1/LOCKED 0",
  };
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(api.moduleGetString(m, "message"), "");
}

TEST_F(MultiDeviceSyncTest, DornikPairArmsProgramsTheTimestampAndDisablesOnStop) {
  start({"dev2345", "dev2346"});
  const uint64_t m = makeModule("dev2345,dev2346");
  api.setModuleParameter<int64_t>(m, "start", 1);
  ASSERT_TRUE(waitForStatus(m, 2)) << api.moduleGetString(m, "message");
  // Both boards report revision 1.4: no warning follows the done text.
  EXPECT_EQ(api.moduleGetString(m, "message"), "Sync Done. Monitoring...");
  api.setModuleParameter<int64_t>(m, "start", 0);
  ASSERT_TRUE(waitFor([&] { return hasReleased(); }));
  const std::vector<std::string> devices{"dev2345", "dev2346"};
  std::vector<std::string> expected{
      "/QV/MDS/GROUPS/1/KEEPALIVE 1",
      "/QV/MDS/GROUPS/1/STATUS 1",
      "/QV/MDS/GROUPS/1/DEVICES dev2345,dev2346",
      "/dev2345/raw/mds/enable 0",
      "/dev2345/raw/mds/source 1",
      "/dev2346/raw/mds/enable 0",
      "/dev2346/raw/mds/source 1",
      "/dev2346/system/extclk 1",
      "/dev2345/raw/mds/drive 1",
  };
  for (const std::string& device : devices) {
    expected.push_back("/" + device + "/raw/mds/enable 1");
    expected.push_back("/" + device + "/raw/mds/epsilonlow 15");
    expected.push_back("/" + device + "/raw/mds/epsilonhigh 15");
  }
  // Two seconds of 60 MHz ticks after the largest timestamp seen, which is 0 here.
  eachDevice(expected, devices, "/raw/mds/timestamp", "120000000");
  eachDevice(expected, devices, "/raw/mds/dspreset", "1");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 2");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 0");
  for (const std::string& device : devices) {
    expected.push_back("/" + device + "/raw/mds/enable 0");
    expected.push_back("/" + device + "/raw/mds/source 0");
    expected.push_back("/" + device + "/raw/mds/drive 0");
  }
  expected.push_back("/QV/MDS/GROUPS/1/LOCKED 0");
  EXPECT_EQ(moduleWrites(), expected);
}

TEST_F(MultiDeviceSyncTest, DornikWarnsAboutOldBoardsOnlyWhenRevisionsDiffer) {
  struct Case {
    std::string first, second, warning;
  };
  const std::vector<Case> cases{
      {"1.3", "1.4", "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded precision is expected."},
      {"1.3", "1.3", ""},
      {"2", "1.4", "\nWarning: found 1 out of 2 devices with hardware revision < 1.4. Degraded precision is expected."},
  };
  start({"dev2345", "dev2346"});
  int64_t group = 0;
  for (const Case& c : cases) {
    api.setString("/dev2345/system/boardrevisions/0", c.first);
    api.setString("/dev2346/system/boardrevisions/0", c.second);
    const uint64_t m = makeModule("dev2345,dev2346", ++group);
    api.setModuleParameter<int64_t>(m, "start", 1);
    ASSERT_TRUE(waitForStatus(m, 2)) << api.moduleGetString(m, "message");
    EXPECT_EQ(api.moduleGetString(m, "message"), "Sync Done. Monitoring..." + c.warning) << c.first << " " << c.second;
    api.setModuleParameter<int64_t>(m, "start", 0);
    ASSERT_TRUE(waitForStatus(m, 0));
  }
}

TEST_F(MultiDeviceSyncTest, CatrelTrioMeasuresDelaysAndProgramsStaggeredTimestamps) {
  const std::vector<std::string> devices{"dev4001", "dev4002", "dev4003"};
  start({devices.begin(), devices.end()});
  for (std::size_t i = 0; i < devices.size(); ++i) {
    api.setInt("/" + devices[i] + "/raw/mds/measure", static_cast<int64_t>(10 * (i + 1)));
  }
  const uint64_t m = makeModule("dev4001,dev4002,dev4003");
  const std::vector<std::string> writes = syncAndStop(m);
  EXPECT_EQ(api.moduleGetString(m, "message"), "");
  // The common base lies 2^37 ticks after the latest device time; only its offsets are fixed.
  const std::string baseText = writtenValue(writes, "/dev4002/raw/mds/timestamp");
  ASSERT_FALSE(baseText.empty());
  const uint64_t base = std::stoull(baseText);
  EXPECT_GE(base, 137438953472ULL);
  std::vector<std::string> expected{
      "/QV/MDS/GROUPS/1/KEEPALIVE 1",
      "/QV/MDS/GROUPS/1/STATUS 1",
      "/QV/MDS/GROUPS/1/DEVICES dev4001,dev4002,dev4003",
  };
  for (const std::string& device : devices) {
    expected.push_back("/" + device + "/raw/mds/ready 0 sync");
    expected.push_back("/" + device + "/raw/mds/start 0 sync");
  }
  numberDevices(expected, devices);
  eachDevice(expected, devices, "/system/extclk", "1 sync");
  eachDevice(expected, devices, "/raw/mds/start", "2 sync");
  eachDevice(expected, devices, "/raw/mds/start", "3 sync");
  const std::vector<std::string> rest{
      // Measured 10, 20, 30: running sums from the second device on.
      "/dev4002/raw/mds/trigdelay 20 sync",
      "/dev4003/raw/mds/trigdelay 50 sync",
      "/dev4001/raw/mds/start 5 sync",
      "/dev4002/raw/mds/start 6 sync",
      "/dev4003/raw/mds/start 6 sync",
      // From the last device to the first, each gets the delays of the devices after it plus the first's.
      "/dev4003/raw/mds/trigdelay 10",
      "/dev4003/raw/mds/start 10 sync",
      "/dev4002/raw/mds/trigdelay 40",
      "/dev4002/raw/mds/start 10 sync",
      "/dev4001/raw/mds/trigdelay 0",
      "/dev4001/raw/mds/start 10 sync",
      "/dev4001/raw/mds/start 11 sync",
      "/dev4002/raw/mds/start 12 sync",
      "/dev4003/raw/mds/start 12 sync",
      "/dev4001/raw/mds/timestamp " + std::to_string(base + 16) + " sync",
      "/dev4002/raw/mds/timestamp " + std::to_string(base) + " sync",
      "/dev4002/raw/mds/start 8 sync",
      "/dev4003/raw/mds/timestamp " + std::to_string(base + 8) + " sync",
      "/dev4003/raw/mds/start 8 sync",
      "/dev4001/raw/mds/start 7 sync",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  eachDevice(expected, devices, "/raw/mds/start", "9 sync");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 2");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 0");
  eachDevice(expected, devices, "/raw/mds/start", "0 sync");
  expected.push_back("/QV/MDS/GROUPS/1/LOCKED 0");
  EXPECT_EQ(writes, expected);
}

TEST_F(MultiDeviceSyncTest, CatrelFailuresPublishTheirTextsAndStopTheDevices) {
  struct Case {
    std::string simNode, device, message;
  };
  const std::vector<Case> cases{
      {"/qv/sim/mds/unlocked", "dev4002",
       "Timeout during external lock wait. The following device(s) did not lock in time:\nDevice dev4002"},
      {"/qv/sim/mds/stuck", "dev4003",
       "Timeout during trigger cable delay calibration. Please check the trigger cables."},
  };
  start({"dev4001", "dev4002", "dev4003"});
  int64_t group = 0;
  for (const Case& c : cases) {
    api.setString(c.simNode, c.device);
    const uint64_t m = makeModule("dev4001,dev4002,dev4003", ++group);
    EXPECT_EQ(failedSyncMessage(m, group), c.message);
    api.setString(c.simNode, "");
    // The error handling stops every device.
    const std::vector<std::string> writes = moduleWrites();
    const std::string error = "/QV/MDS/GROUPS/" + std::to_string(group) + "/STATUS -1";
    const auto at = std::find(writes.begin(), writes.end(), error);
    ASSERT_NE(at, writes.end());
    const std::vector<std::string> tail(at, std::min(at + 5, writes.end()));
    const std::vector<std::string> expectedTail{
        error,
        "/dev4001/raw/mds/start 0 sync",
        "/dev4002/raw/mds/start 0 sync",
        "/dev4003/raw/mds/start 0 sync",
        "/QV/MDS/GROUPS/" + std::to_string(group) + "/LOCKED 0",
    };
    EXPECT_EQ(tail, expectedTail);
  }
}

TEST_F(MultiDeviceSyncTest, MonitoringFailsWhenADeviceLosesTheExternalClock) {
  struct Case {
    std::string devices, lostNode;
  };
  const std::vector<Case> cases{
      {"dev4001,dev4002", "/dev4002/system/extclk"},
      {"dev5001,dev5002", "/dev5002/system/clocks/referenceclock/source"},
  };
  start({"dev4001", "dev4002", "dev5001", "dev5002"});
  api.setString("/qv/sim/mds/cabling", "dev5001>dev5002,dev5002>dev5001");
  int64_t group = 0;
  for (const Case& c : cases) {
    const uint64_t m = makeModule(c.devices, ++group);
    api.setModuleParameter<int64_t>(m, "start", 1);
    ASSERT_TRUE(waitForStatus(m, 2)) << api.moduleGetString(m, "message");
    api.setInt(c.lostNode, 0);
    ASSERT_TRUE(waitForStatus(m, -1)) << c.lostNode;
    EXPECT_EQ(api.moduleGetString(m, "message"), "Lost external clock with dev" + c.lostNode.substr(4, 4) + ".");
    EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(m, "start") == 0 && hasReleased(group); }));
  }
}

TEST_F(MultiDeviceSyncTest, EvranoRingIsDiscoveredReorderedAndLinked) {
  start({"dev5001", "dev5002", "dev5003", "dev5004"});
  // Listed 1, 2, 3, 4 but cabled 1 -> 3 -> 2 -> 4 -> 1; delays 10, 20, 30, 40 in ring order.
  api.setString("/qv/sim/mds/cabling", "dev5001>dev5003,dev5003>dev5002,dev5002>dev5004,dev5004>dev5001");
  const std::vector<std::string> listed{"dev5001", "dev5002", "dev5003", "dev5004"};
  const std::vector<std::string> ring{"dev5001", "dev5003", "dev5002", "dev5004"};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    api.setInt("/" + ring[i] + "/raw/mds/measure", static_cast<int64_t>(10 * (i + 1)));
  }
  const uint64_t m = makeModule("dev5001,dev5002,dev5003,dev5004");
  const std::vector<std::string> writes = syncAndStop(m, [&] {
    EXPECT_EQ(api.moduleGetString(m, "message"), "Synchronization done. Monitoring...");
    api.setModuleParameter<int64_t>(m, "phasesync", 1);
    EXPECT_TRUE(waitFor([&] { return api.moduleGetInt(m, "phasesync") == 0; }));
    EXPECT_EQ(api.moduleGetString(m, "message"), "Osc phase sync done.\nMonitoring...");
  });
  const std::string base = writtenValue(writes, "/dev5001/RAW/SYSTEM/MDS/TIMESTAMP");
  ASSERT_FALSE(base.empty());
  EXPECT_GE(std::stoull(base), 137438953472ULL);
  std::vector<std::string> expected{
      "/QV/MDS/GROUPS/1/KEEPALIVE 1",
      "/QV/MDS/GROUPS/1/STATUS 1",
      "/QV/MDS/GROUPS/1/DEVICES dev5001,dev5002,dev5003,dev5004",
  };
  eachDevice(expected, listed, "/system/clocks/referenceclock/source", "1 sync");
  eachDevice(expected, listed, "/raw/system/mds/mode", "1 sync");
  // Each search pass pulses the chain's last device; the closing pulse leaves the last listed one.
  for (const char* pulsed : {"dev5001", "dev5003", "dev5002"}) {
    for (const std::string& device : listed) {
      expected.push_back("/" + device + "/raw/mds/start 17");
      expected.push_back("/" + device + "/raw/mds/trigger 0");
    }
    eachDevice(expected, listed, "/raw/mds/trigger", "0");
    expected.push_back("/" + std::string(pulsed) + "/raw/mds/trigger 1");
  }
  eachDevice(expected, listed, "/raw/mds/trigger", "0");
  eachDevice(expected, listed, "/raw/mds/trigger", "0");
  expected.push_back("/dev5004/raw/mds/trigger 1 sync");
  numberDevices(expected, ring);
  // From here on the devices go in ring order.
  eachDevice(expected, ring, "/raw/mds/start", "2 sync");
  eachDevice(expected, ring, "/raw/mds/start", "3 sync");
  const std::vector<std::string> rest{
      // Total 100; (n - f) * 3333 + total - the delays up to f.
      "/dev5001/raw/mds/trigdelay 0 sync",
      "/dev5003/raw/mds/trigdelay 10079 sync",
      "/dev5002/raw/mds/trigdelay 6716 sync",
      "/dev5004/raw/mds/trigdelay 3343 sync",
      "/dev5004/raw/mds/start 10 sync",
      "/dev5002/raw/mds/start 10 sync",
      "/dev5003/raw/mds/start 10 sync",
      "/dev5001/raw/mds/start 10 sync",
      "/dev5001/raw/mds/start 11 sync",
      "/dev5003/raw/mds/start 12 sync",
      "/dev5002/raw/mds/start 12 sync",
      "/dev5004/raw/mds/start 12 sync",
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  eachDevice(expected, ring, "/RAW/SYSTEM/MDS/TIMESTAMP", base + " sync");
  expected.push_back("/dev5001/raw/mds/start 7 sync");
  eachDevice(expected, ring, "/raw/mds/start", "9 sync");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 2");
  // Oscillator linking: the first device leads, then the pulse, then back to monitoring.
  expected.push_back("/dev5001/raw/mds/start 13 sync");
  eachDevice(expected, {"dev5003", "dev5002", "dev5004"}, "/raw/mds/start", "14 sync");
  expected.push_back("/dev5001/raw/mds/start 15 sync");
  eachDevice(expected, ring, "/raw/mds/start", "9 sync");
  expected.push_back("/QV/MDS/GROUPS/1/STATUS 0");
  eachDevice(expected, ring, "/raw/system/mds/mode", "0 sync");
  eachDevice(expected, ring, "/raw/mds/start", "0 sync");
  expected.push_back("/QV/MDS/GROUPS/1/LOCKED 0");
  EXPECT_EQ(writes, expected);
}

TEST_F(MultiDeviceSyncTest, EvranoRingThatDoesNotCloseIsRefused) {
  start({"dev5001", "dev5002", "dev5003", "dev5004"});
  // Cabled 1 -> 2 -> 4 -> 3 -> 1: the closing pulse from device 4 arrives at device 3.
  api.setString("/qv/sim/mds/cabling", "dev5001>dev5002,dev5002>dev5004,dev5004>dev5003,dev5003>dev5001");
  const uint64_t m = makeModule("dev5001,dev5002,dev5003,dev5004");
  EXPECT_EQ(failedSyncMessage(m), "Error: Check if devices are correctly connected! (loop not closed)");
  for (const char* device : {"dev5001", "dev5002", "dev5003", "dev5004"}) {
    EXPECT_FALSE(hasWrite(moduleWrites(), "/" + std::string(device) + "/raw/mds/index 0"));
  }
}

TEST_F(MultiDeviceSyncTest, DornikWithoutASyncPulseWaitsUntilStopped) {
  start({"dev2345", "dev2346"});
  api.setInt("/dev2346/raw/mds/syncvalid", 0);
  const uint64_t m = makeModule("dev2345,dev2346");
  api.setModuleParameter<int64_t>(m, "start", 1);
  ASSERT_TRUE(waitFor([&] { return api.moduleGetString(m, "message") == "Waiting for sync pulse on all devices."; }));
  // Sixty checks of the pulse: more steps than any time limit of the other families' waits.
  const auto checks = [&] {
    std::size_t count = 0;
    for (const sim::RecordedRequest& r : server->requests()) {
      count += r.connection != 1 && r.argument == "/dev2346/raw/mds/syncvalid" ? 1 : 0;
    }
    return count;
  };
  ASSERT_TRUE(waitFor([&] { return checks() >= 60; }));
  EXPECT_EQ(api.moduleGetInt(m, "status"), 1);
  EXPECT_EQ(api.moduleGetString(m, "message"), "Waiting for sync pulse on all devices.");
  EXPECT_FALSE(hasWrite(moduleWrites(), "/dev2345/raw/mds/dspreset 1"));
  api.setModuleParameter<int64_t>(m, "start", 0);
  ASSERT_TRUE(waitFor([&] { return hasReleased(); }));
  EXPECT_EQ(api.moduleGetInt(m, "status"), 0);
  EXPECT_EQ(api.moduleGetString(m, "message"), "");
  EXPECT_TRUE(hasWrite(moduleWrites(), "/dev2346/raw/mds/drive 0"));
}

TEST_F(MultiDeviceSyncTest, RecoverTakesOverAnAbandonedGroupByItsStatus) {
  start({"dev3001", "dev3002"});
  api.setString("/qv/mds/groups/1/devices", "dev3001,dev3002");
  // Left in the middle of a synchronisation: the module reports it and gives the group up.
  api.setInt("/qv/mds/groups/1/status", 1);
  const uint64_t interrupted = api.createModule("multiDeviceSyncModule");
  api.setModuleParameter<int64_t>(interrupted, "group", 1);
  api.setModuleParameter<int64_t>(interrupted, "recover", 1);
  api.moduleExecute(interrupted);
  ASSERT_TRUE(waitForStatus(interrupted, -1));
  EXPECT_EQ(api.moduleGetString(interrupted, "message"), "Error during synchronization.");
  EXPECT_EQ(api.moduleGetString(interrupted, "devices"), "dev3001,dev3002");
  EXPECT_EQ(api.moduleGetInt(interrupted, "start"), 0);
  EXPECT_EQ(api.moduleGetInt(interrupted, "recover"), 1);
  ASSERT_TRUE(waitFor([&] { return hasReleased(); }));
  EXPECT_EQ(api.getInt("/qv/mds/groups/1/locked"), 0);

  // Left synchronised: the module monitors it at once, without running the procedure again.
  api.setString("/qv/mds/groups/2/devices", "dev3001,dev3002");
  api.setInt("/qv/mds/groups/2/status", 2);
  const uint64_t synchronised = api.createModule("multiDeviceSyncModule");
  api.setModuleParameter<int64_t>(synchronised, "group", 2);
  api.setModuleParameter<int64_t>(synchronised, "recover", 1);
  api.moduleExecute(synchronised);
  ASSERT_TRUE(waitForStatus(synchronised, 2));
  // The status comes first, the message right after it.
  EXPECT_TRUE(waitFor([&] {
    return api.moduleGetString(synchronised, "message") == "Multi-Device Sync done. Monitoring...";
  })) << api.moduleGetString(synchronised, "message");
  EXPECT_EQ(api.moduleGetInt(synchronised, "start"), 1);
  EXPECT_NE(api.getInt("/qv/mds/groups/2/locked"), 0);
  for (const std::string& write : moduleWrites()) {
    EXPECT_EQ(write.rfind("/QV/MDS/GROUPS/", 0), 0u) << "a device was written: " << write;
  }
}

TEST_F(MultiDeviceSyncTest, DeviceNamesThatAreNoSerialsNeverBecomeNodePaths) {
  start({"dev3001", "dev3002"});
  const uint64_t m = makeModule("dev3001,dev3002");
  for (const std::string bad : {"dev3001,../qv/mds", "dev3001,/dev3002", "dev3001,dev3002/demods/0", "3001,dev3002",
                                "dev3001,dev 3002"}) {
    SCOPED_TRACE(bad);
    try {
      // A set runs on the module thread: its failure reaches the next call.
      api.setModuleParameter<std::string>(m, "devices", bad);
      (void)api.moduleGetString(m, "devices");
      ADD_FAILURE();
    } catch (const QVAPIException& e) {
      const std::string refusal = "in the device list '" + bad + "' is not a device serial (such as dev1234).";
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(api.moduleGetString(m, "devices"), "dev3001,dev3002");
  }

  // A list the data server holds for the group is checked the same way before it is taken over.
  api.setString("/qv/mds/groups/2/devices", "dev3001,../../x");
  api.setInt("/qv/mds/groups/2/status", 2);
  const uint64_t recovering = api.createModule("multiDeviceSyncModule");
  api.setModuleParameter<int64_t>(recovering, "group", 2);
  api.setModuleParameter<int64_t>(recovering, "recover", 1);
  api.moduleExecute(recovering);
  ASSERT_TRUE(waitFor([&] {
    return api.moduleGetString(recovering, "message") ==
           "Error: The device '../../x' in the device list 'dev3001,../../x' is not a device serial (such as dev1234).";
  })) << api.moduleGetString(recovering, "message");
  EXPECT_EQ(api.moduleGetString(recovering, "devices"), "");
  for (const std::string& write : moduleWrites()) {
    EXPECT_EQ(write.rfind("/QV/MDS/GROUPS/", 0), 0u) << "a device was written: " << write;
  }
}

TEST_F(MultiDeviceSyncTest, PhaseSyncBeforeAnyStartIsOnlyReset) {
  start({"dev3001", "dev3002"});
  const uint64_t m = makeModule("dev3001,dev3002");
  api.setModuleParameter<int64_t>(m, "phasesync", 1);
  ASSERT_TRUE(waitFor([&] { return api.moduleGetInt(m, "phasesync") == 0; }));
  EXPECT_EQ(api.moduleGetString(m, "message"), "");
  EXPECT_EQ(api.moduleGetInt(m, "status"), 0);
  EXPECT_TRUE(moduleWrites().empty());
}

TEST_F(MultiDeviceSyncTest, TooFewDevicesEndInErrorWithStartCleared) {
  start({"dev3001", "dev3002"});
  const uint64_t m = makeModule(",dev3001,,");
  api.setModuleParameter<int64_t>(m, "start", 1);
  ASSERT_TRUE(waitForStatus(m, -1));
  EXPECT_EQ(api.moduleGetString(m, "message"), "Error: Too few devices detected!");
  ASSERT_TRUE(waitFor([&] { return api.moduleGetInt(m, "start") == 0; }));
}

TEST_F(MultiDeviceSyncTest, SecondModuleOnTheGroupMirrorsTheHolderAndTakesOverAfterRelease) {
  start({"dev3001", "dev3002"});
  const uint64_t holder = makeModule("dev3001,dev3002");
  api.setModuleParameter<int64_t>(holder, "start", 1);
  ASSERT_TRUE(waitForStatus(holder, 2));
  const uint64_t other = makeModule("dev3002,dev3001");
  api.setModuleParameter<int64_t>(other, "start", 1);
  ASSERT_TRUE(waitFor([&] { return api.moduleGetString(other, "message") == "Devices are synchronized by another session."; }));
  ASSERT_TRUE(waitFor([&] { return api.moduleGetString(other, "devices") == "dev3001,dev3002"; }));
  EXPECT_EQ(api.moduleGetInt(other, "status"), 2);
  api.setModuleParameter<int64_t>(holder, "start", 0);
  ASSERT_TRUE(waitFor([&] { return api.moduleGetString(other, "message") == "Sync Done. Monitoring..."; }));
  ASSERT_TRUE(waitForStatus(other, 2));
  // The former holder now mirrors the group that the other module holds.
  ASSERT_TRUE(waitFor([&] { return api.moduleGetString(holder, "message") == "Devices are synchronized by another session."; }));
  ASSERT_TRUE(waitForStatus(holder, 2));
}

}  // namespace
}  // namespace quvane::test
