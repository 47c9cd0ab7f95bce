// Device lists, the parameter descriptors and the sweeper facade against the simulated data
// server (dev2345 and dev2346 DORNIKLI, dev8047 FENVIKSG4), with stand-in implementations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "fake_sweeper.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/module_sweeper/sweeper.hpp"
#include "quvane/module_sweeper/sweeper_devices.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane {
namespace {

const std::string kEmptySweeper =
    "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper module to "
    "work.";

class SimSession : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev2346", "dev8047"};
    server = std::make_unique<sim::DataServerSim>(options);
    server->start();
    session = std::make_unique<ClientSession>(std::make_unique<BinmsgConnection>(), "127.0.0.1", server->port(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<ClientSession> session;
};

// --- Device lists ---------------------------------------------------------------------------------------

TEST(SweeperDevices, SplitDevices) {
  EXPECT_EQ(splitDevices("dev1234,dev5678"), (std::vector<std::string>{"dev1234", "dev5678"}));
  EXPECT_EQ(splitDevices("dev1234, dev5678"), (std::vector<std::string>{"dev1234", " dev5678"}));
  EXPECT_EQ(splitDevices("DEV1234"), (std::vector<std::string>{"DEV1234"}));
  for (const std::string bad : {"", "dev1234,,dev5678", "dev1234,", "dev12a4", "dev", "1234"}) {
    EXPECT_EQ(test::messageOf([&] { splitDevices(bad); }),
              "One or more device serials in device list '" + bad + "' is ill-formed")
        << bad;
  }
}

TEST(SweeperDevices, FamilyTexts) {
  using F = DeviceFamily;
  EXPECT_EQ(familySetText({F::Fenvik, F::Catrel}), "{CATREL,FENVIK}");
  EXPECT_EQ(familySetText({}), "{}");
  EXPECT_EQ(unsupportedFamiliesText({F::Ulvard}), "The sweep cannot sweep ULVARD devices.");
  EXPECT_EQ(unsupportedFamiliesText({F::Catrel, F::Fenvik}),
            "The sweep cannot sweep simultaneously a set of {CATREL,FENVIK} devices.");
  EXPECT_EQ(test::messageOf([] { throwUnsupportedFamiliesChange({F::Catrel}, {F::Catrel, F::Dornik}); }),
            "The sweep does not support changing the set of device families from {CATREL} to {CATREL,DORNIK}. A new "
            "sweep must be instantiated.");
  EXPECT_EQ(test::messageOf([] { throwUnsupportedFamiliesChange({}, {F::Ulvard}); }),
            "The sweep cannot sweep ULVARD devices. A new sweep must be instantiated.");
}

TEST_F(SimSession, DevicesFromPathsAndTheirFamilies) {
  EXPECT_EQ(devicesFromPath("/DEV2345/demods/0/sample", *session), (std::vector<std::string>{"dev2345"}));
  EXPECT_EQ(devicesFromPath("/*/demods/0/sample", *session), (std::vector<std::string>{"dev2345", "dev2346"}));
  EXPECT_EQ(devicesFromPath("/dev*/oscs/0/freq", *session),
            (std::vector<std::string>{"dev2345", "dev2346", "dev8047"}));
  EXPECT_EQ(test::messageOf([&] { devicesFromPath("demods/0/sample", *session); }),
            "Ill-formed path: demods/0/sample.");
  EXPECT_EQ(test::messageOf([&] { devicesFromPath("/*/nosuchnode/0", *session); }), "Ill-formed path: /*/nosuchnode/0.");

  const auto types = fetchDeviceTypes({"dev8047", "DEV2345", "dev2346"}, *session);
  ASSERT_EQ(types.size(), 3u);
  EXPECT_EQ(types[0].family(), DeviceFamily::Fenvik);
  EXPECT_EQ(types[1].family(), DeviceFamily::Dornik);
  EXPECT_EQ(deviceFamilies(types), (DeviceFamilySet{DeviceFamily::Dornik, DeviceFamily::Fenvik}));
}

// --- Parameter descriptors ------------------------------------------------------------------------------

TEST(SweeperParameters, DescriptorsInDeclarationOrder) {
  const auto& all = sweeper::all();
  ASSERT_EQ(all.size(), 28u);
  std::vector<std::string> names;
  for (const auto& node : all) std::visit([&](const auto* n) { names.push_back(n->name); }, node);
  EXPECT_EQ(names.front(), "device");
  EXPECT_EQ(names[7], "settling/time");
  EXPECT_EQ(names[19], "averaging/sample");
  EXPECT_EQ(names.back(), "filtermode");
  EXPECT_EQ(sweeper::gridNode.defaultValue, "oscs/0/freq");
  EXPECT_EQ(sweeper::sampleCount.minimum, 2);
  EXPECT_EQ(sweeper::sampleCount.maximum, 100000);
  EXPECT_EQ(sweeper::averagingSample.maximum, 9223372036854775807LL);
  EXPECT_EQ(sweeper::start.minimum, -1.7976931348623157e308);
  EXPECT_EQ(sweeper::settlingInaccuracy.minimum, 1e-15);
  EXPECT_EQ(sweeper::settlingTime.maximum, 31536000.0);
  EXPECT_TRUE(std::isnan(sweeper::remainingTime.defaultValue));
  EXPECT_TRUE(sweeper::remainingTime.readOnly());
  EXPECT_FALSE(sweeper::bandwidthControl.readOnly());
  EXPECT_EQ(sweeper::bandwidthControl.defaultValue, 2);
}

TEST(SweeperParameters, SettlingTcToInaccuracy) {
  test::LogCapture log;
  EXPECT_NEAR(settlingTcToInaccuracy(5), 0.006737947, 5e-10);
  const std::string text = log.text();
  const std::string warning =
      "Sweeper: Deprecated usage of tc settling time specification. Use settling/inaccuracy instead. Will use first "
      "order settling behavior to convert 5 tc to 0.00673795 inaccuracy setting.";
  EXPECT_TRUE(log.hasLine("warning", warning)) << text;
  size_t count = 0;
  for (size_t at = text.find("Deprecated usage"); at != std::string::npos; at = text.find("Deprecated usage", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(settlingTcToInaccuracy(0), 1.0);  // above the inaccuracy's maximum: the implementations clamp
}

// --- The facade -----------------------------------------------------------------------------------------

class SweeperFacade : public SimSession {
 protected:
  void SetUp() override {
    SimSession::SetUp();
    sweeper = Sweeper::make(carrier, *session, dir.path().string(), "", test::fakeMakers());
    sweeper->start();  // as the module factory does: the start hook ends the facade's thread
  }
  void TearDown() override {
    sweeper->stop();
    sweeper->join();
  }

  /// The kind of the implementation, or "placeholder".
  std::string kind() const {
    const auto* fake = dynamic_cast<const test::FakeSweeper*>(sweeper->implementation().get());
    return fake ? fake->kind : "placeholder";
  }

  test::TempDir dir;
  threading::ExceptionCarrier carrier{1024};
  std::shared_ptr<Sweeper> sweeper;
};

TEST_F(SweeperFacade, PlaceholderListsTheTreeAndRefusesTheRest) {
  const auto listed = sweeper->listNodes("sweep/*", 1);
  EXPECT_EQ(listed.size(), 35u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  const std::string json = sweeper->listNodesJSON("sweep/remainingtime", 0);
  EXPECT_NE(json.find("\"Properties\": \"Read\""), std::string::npos) << json;

  const std::vector<std::function<void()>> refused{
      [&] { sweeper->execute(); },
      [&] { sweeper->finished(); },
      [&] { sweeper->progress(); },
      [&] { sweeper->getInt("sweep/samplecount"); },
      [&] { sweeper->setInt("sweep/samplecount", 5); },
      [&] { sweeper->setDouble("sweep/start", 5); },
      [&] { sweeper->setString("sweep/gridnode", "oscs/0/freq"); },
      [&] { sweeper->unsubscribe("/dev2345/demods/0/sample"); },
      [&] {
        CoreNodeTree tree;
        sweeper->read(tree);
      },
  };
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(test::messageOf(refused[i]), kEmptySweeper) << i;
  EXPECT_EQ(kind(), "placeholder");

  // The real implementation lists the same tree, documentation included.
  sweeper->setString("sweep/device", "dev2345");
  EXPECT_EQ(kind(), "general");
  EXPECT_EQ(sweeper->listNodes("sweep/*", 1), listed);
  auto placeholder = detail::NullSweeper::make("sweep", carrier);
  EXPECT_EQ(sweeper->listNodesJSON("sweep/*", 1), placeholder->listNodesJSON("sweep/*", 1));
}

TEST_F(SweeperFacade, DeviceBuildsTheImplementationOnceAndForwardsTheSet) {
  sweeper->setString("/sweep/DEVICE", "dev2345");
  ASSERT_EQ(kind(), "general");
  const auto built = sweeper->implementation();
  EXPECT_TRUE(test::eventually([&] { return sweeper->isRunning(); }));
  EXPECT_EQ(sweeper->getString("sweep/device"), "dev2345");
  EXPECT_EQ(sweeper->progress(), 0.25);

  sweeper->setString("sweep/device", "dev8047");  // no second build, even for another family
  EXPECT_EQ(sweeper->implementation(), built);
  EXPECT_EQ(sweeper->getString("sweep/device"), "dev8047");
  sweeper->setInt("sweep/samplecount", 7);
  EXPECT_EQ(sweeper->getInt("sweep/samplecount"), 7);
}

TEST_F(SweeperFacade, FamiliesChooseTheImplementation) {
  struct Case {
    std::string list;
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{{"dev8047", "fenvik"}, {"dev2345,DEV2346", "general"}}) {
    auto facade = Sweeper::make(carrier, *session, dir.path().string(), "", test::fakeMakers());
    facade->setString("sweep/device", c.list);
    const auto* fake = dynamic_cast<const test::FakeSweeper*>(facade->implementation().get());
    ASSERT_NE(fake, nullptr) << c.list;
    EXPECT_EQ(fake->kind, c.kind) << c.list;
    facade->stop();
    facade->join();
  }
}

TEST_F(SweeperFacade, RefusedDeviceListsLeaveThePlaceholder) {
  EXPECT_EQ(test::messageOf([&] { sweeper->setString("sweep/device", ""); }),
            "One or more device serials in device list '' is ill-formed");
  EXPECT_EQ(test::messageOf([&] { sweeper->setString("sweep/device", "dev2345,dev8047"); }),
            "The sweep cannot sweep simultaneously a set of {DORNIK,FENVIK} devices.");
  EXPECT_EQ(kind(), "placeholder");
  EXPECT_EQ(test::messageOf([&] { sweeper->execute(); }), kEmptySweeper);
  sweeper->setString("sweep/device", "dev8047");  // a corrected set builds
  EXPECT_EQ(kind(), "fenvik");
}

TEST_F(SweeperFacade, GridNodeBuildsOnlyWithADevice) {
  EXPECT_EQ(test::messageOf([&] { sweeper->setString("sweep/gridnode", "oscs/1/freq"); }), kEmptySweeper);
  EXPECT_EQ(kind(), "placeholder");
  sweeper->setString("sweep/gridnode", "/dev8047/oscs/1/freq");
  EXPECT_EQ(kind(), "fenvik");
  EXPECT_EQ(sweeper->getString("sweep/gridnode"), "/dev8047/oscs/1/freq");
}

TEST_F(SweeperFacade, SubscribeBuildsForTheDevicesOfThePath) {
  EXPECT_EQ(test::messageOf([&] { sweeper->subscribe("demods/0/sample"); }), "Ill-formed path: demods/0/sample.");
  sweeper->subscribe("/*/demods/0/sample");
  EXPECT_EQ(kind(), "general");
  sweeper->unsubscribe("/*/demods/0/sample");
}

TEST_F(SweeperFacade, DefaultMakersBuildTheGeneralSweeper) {
  auto general = Sweeper::make(carrier, *session, dir.path().string(), "");
  general->setString("sweep/device", "dev2345");
  EXPECT_NE(std::dynamic_pointer_cast<detail::GeneralSweeper>(general->implementation()), nullptr);
  EXPECT_EQ(general->getString("sweep/device"), "dev2345");
  general->stop();
  general->join();
}

TEST_F(SweeperFacade, TheFenvikSweeperRefusesFamilyMembersWithoutDemodulators) {
  auto facade = Sweeper::make(carrier, *session, dir.path().string(), "");
  // The set is served on the implementation's thread, and waited for: its failure is the set's.
  EXPECT_EQ(test::messageOf([&] { facade->setString("sweep/device", "dev8047"); }),
            "The sweep does not support the device type: FENVIKSG4.");
  EXPECT_EQ(facade->getString("sweep/device"), "") << "a device the sweep refused is not the one in use";
  // Without a device it can use, the sweep does not start (it would wait for data for ever).
  EXPECT_EQ(test::messageOf([&] { facade->execute(); }),
            "The sweep has no device it can use. Set 'device' to a device of the data server.");
  EXPECT_TRUE(facade->finished());
}

TEST_F(SweeperFacade, StoppingTheFacadeStopsTheImplementation) {
  sweeper->setString("sweep/device", "dev2345");
  const auto built = sweeper->implementation();
  ASSERT_TRUE(test::eventually([&] { return built->isRunning(); }));
  sweeper->stop();
  sweeper->join();
  EXPECT_FALSE(built->isRunning());
  EXPECT_FALSE(sweeper->isRunning());
}

}  // namespace
}  // namespace quvane
