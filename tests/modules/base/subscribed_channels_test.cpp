// The channel number of a subscribed sample stream's path sizes the tables of the modules that
// record it: every module the factory makes refuses a channel that the device's node tree does not
// list, before the data server hears of the path, and a server whose listing names such a channel
// has the subscribe refused before any table grows, with the nodes it subscribed unsubscribed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/module_base/core_module.hpp"
#include "quvane/module_factory/core_module_factory.hpp"
#include "quvane/module_sweeper/general_sweeper.hpp"
#include "quvane/session/client_session.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/factory_modules.hpp"
#include "quvane/test/fake_connection.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::test {
namespace {

/// A path beyond what dev2345 of the simulated server has, and what the refusal says of it.
struct Beyond {
  const char* path;
  const char* says;
};

// dev2345 lists demodulators 0 to 3 and one impedance channel; it lists no boxcars, so the bound
// of a module's own holds there.
constexpr Beyond kBeyond[] = {
    {"/dev2345/demods/99999999999/sample", "the device has 4 under /dev2345/demods/ (0 to 3)"},
    {"/dev2345/demods/4/sample.x", "the device has 4 under /dev2345/demods/ (0 to 3)"},
    {"/dev2345/demods/18446744073709551616/sample", "it names channel 18446744073709551616"},
    {"/dev2345/imps/1/sample", "the device has 1 under /dev2345/imps/ (0 to 0)"},
    {"/dev2345/boxcars/256/sample", "a module takes at most 256 channels under /dev2345/boxcars/"},
    {"/DEV2345/PIDS/7/STREAM/VALUE", "/dev2345/pids/"},
};

class SubscribedChannelsTest : public ::testing::TestWithParam<ModuleMaker> {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.devices = std::set<std::string>{"dev2345", "dev7004"};
    server = std::make_unique<sim::DataServerSim>(options);
    server->start();
    api.connect("127.0.0.1", server->port(), QV_API_LEVEL6, "");
    handle = api.createModule(GetParam().name);
    if (!GetParam().device.empty()) {
      api.setModuleParameter<std::string>(handle, "device", GetParam().device);
    }
  }
  void TearDown() override { api.moduleClear(handle); }

  /// The subscriptions of dev2345's nodes the server was asked for (a module may subscribe nodes of
  /// its own device when its device is set).
  std::vector<std::string> subscribeRequests() const {
    std::vector<std::string> paths;
    for (const sim::RecordedRequest& request : server->requests()) {
      if (request.code == binmsg::code(binmsg::MessageCode::subscribe) && request.argument.starts_with("/dev2345/")) {
        paths.push_back(request.argument);
      }
    }
    return paths;
  }

  std::unique_ptr<sim::DataServerSim> server;
  ApiSession api;
  uint64_t handle = 0;
};

TEST_P(SubscribedChannelsTest, AChannelTheDeviceDoesNotListIsRefusedBeforeTheServerIsAsked) {
  for (const Beyond& beyond : kBeyond) {
    SCOPED_TRACE(beyond.path);
    const Failure failure = failureOf([&] { api.moduleSubscribe(handle, beyond.path); });
    EXPECT_EQ(failure.code, QV_ERROR_INVALID_ARGUMENT) << failure.message;
    EXPECT_THAT(failure.message, ::testing::HasSubstr(std::string("Cannot subscribe ")));
    EXPECT_THAT(failure.message, ::testing::HasSubstr(beyond.says));
  }
  EXPECT_THAT(subscribeRequests(), ::testing::IsEmpty());
  // Letting go of such a channel finds nothing to drop.
  EXPECT_NO_THROW(api.moduleUnsubscribe(handle, "/dev2345/demods/18446744073709551616/sample"));
  // The channels the device has are taken as before.
  api.moduleSubscribe(handle, "/dev2345/demods/3/sample.x");
  EXPECT_THAT(subscribeRequests(), ::testing::Contains("/dev2345/demods/3/sample"));
}

INSTANTIATE_TEST_SUITE_P(EveryModule, SubscribedChannelsTest, ::testing::ValuesIn(factoryModules()),
                         [](const ::testing::TestParamInfo<ModuleMaker>& info) { return info.param.label; });

// A server that lists, under a pattern, a channel far beyond any device: the modules whose tables
// the channel would size.
enum class Recorder { kDaq, kZoomFft, kGeneralSweeper };

class ListedChannelsTest : public ::testing::TestWithParam<Recorder> {
 protected:
  void SetUp() override {
    auto connection = std::make_unique<FakeConnection>(fake);
    connection->listed = {"/dev2345/demods/99999999999/sample", "/dev2345/demods/0/sample"};
    session = std::make_unique<ClientSession>(std::move(connection), "127.0.0.1", 8004, QV_API_LEVEL6);
    session->connect();
    switch (GetParam()) {
      case Recorder::kDaq:
        module = CoreModuleFactory::createModule(CoreModuleFactory::kDataAcquisition, carrier, *session,
                                                 dir.path().string(), "");
        break;
      case Recorder::kZoomFft:
        module = CoreModuleFactory::createModule(CoreModuleFactory::kZoomFFT, carrier, *session, dir.path().string(),
                                                 "");
        break;
      case Recorder::kGeneralSweeper: {
        auto sweeper = detail::GeneralSweeper::make("sweep", carrier, *session, dir.path().string(), "");
        sweeper->start();
        module = sweeper;
        break;
      }
    }
  }
  void TearDown() override {
    module->stop();
    module->join();
  }

  std::vector<std::string> calls(const std::string& operation) const {
    std::vector<std::string> paths;
    for (const FakeCall& call : fake->calls) {
      if (call.operation == operation) paths.push_back(call.path);
    }
    return paths;
  }

  TempDir dir;
  threading::ExceptionCarrier carrier{64};
  std::shared_ptr<FakeServer> fake = std::make_shared<FakeServer>();
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_P(ListedChannelsTest, AListedChannelBeyondTheDeviceRefusesTheSubscribeAndUnsubscribesWhatItListed) {
  const Failure failure = failureOf([&] { module->subscribe("/dev2345/demods/*/sample"); });
  EXPECT_EQ(failure.code, QV_ERROR_INVALID_ARGUMENT) << failure.message;
  EXPECT_THAT(failure.message, ::testing::HasSubstr("Cannot subscribe /dev2345/demods/99999999999/sample"));
  // The listing counts two demodulators.
  EXPECT_THAT(failure.message, ::testing::HasSubstr("the device has 2 under /dev2345/demods/"));
  EXPECT_THAT(calls("subscribe"), ::testing::ElementsAre("/dev2345/demods/*/sample"));
  EXPECT_THAT(calls("unsubscribe"),
              ::testing::UnorderedElementsAre("/dev2345/demods/99999999999/sample", "/dev2345/demods/0/sample"));
  // Nothing was recorded of the refused subscribe: the module asked no demodulator setting.
  EXPECT_THAT(calls("getDouble"), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(TableSizingModules, ListedChannelsTest,
                         ::testing::Values(Recorder::kDaq, Recorder::kZoomFft, Recorder::kGeneralSweeper),
                         [](const ::testing::TestParamInfo<Recorder>& info) {
                           switch (info.param) {
                             case Recorder::kDaq: return std::string("daq");
                             case Recorder::kZoomFft: return std::string("zoom_fft");
                             case Recorder::kGeneralSweeper: return std::string("general_sweeper");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace quvane::test
