// The multi-device sync module against the simulated data server over loopback: for each family
// the writes of a run (node, value, plain or synchronous, in order) against a trace worked out by
// hand, with the published texts; two modules on one group show the lock and the mirroring.

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"

namespace quvane::test {
namespace {

sim::SimOptions serving(std::set<std::string> devices) {
  sim::SimOptions options;
  options.devices = std::move(devices);
  return options;
}

class MultiDeviceSyncTest : public ::testing::Test {
 protected:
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
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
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

  std::unique_ptr<sim::DataServerSim> server;
  ApiSession api;
  int keepAlives = 0;
};

bool hasWrite(const std::vector<std::string>& writes, const std::string& write) {
  return std::find(writes.begin(), writes.end(), write) != writes.end();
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
