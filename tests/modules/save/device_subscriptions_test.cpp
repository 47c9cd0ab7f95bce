// Device subscriptions of a module against the simulated data server: the per-node records, who
// holds each signal, the hooks the module sees, and the data server subscriptions that follow.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "saving_test_module.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;
using Hook = SavingTestModule::HookCall;

constexpr const char* kDemod0 = "/dev2345/demods/0/sample";
constexpr const char* kDemod1 = "/dev2345/demods/1/sample";

struct RecordView {
  int32_t xState = -1;
  int32_t yState = -1;
  bool hasUser = false;
  bool hasModule = false;
  std::list<uint64_t> contributions;
  std::string device;
};

class DeviceSubscriptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
    handle = api.createModule(SavingTestModule::kName);
    module = &dynamic_cast<SavingTestModule&>(api.getModuleByHandle(handle));
    takeHooks();
  }
  void TearDown() override { fs::remove_all(directory); }

  std::map<std::string, RecordView> records() {
    std::map<std::string, RecordView> view;
    module->onModuleThread([&] {
      for (const auto& [path, record] : module->subscriptions()) {
        RecordView& r = view[path];
        if (auto x = record.signals.find("x"); x != record.signals.end()) r.xState = x->second.state;
        if (auto y = record.signals.find("y"); y != record.signals.end()) r.yState = y->second.state;
        r.hasUser = record.hasUserSignal;
        r.hasModule = record.hasModuleSignal;
        r.contributions = record.contributions;
        r.device = record.device;
      }
    });
    return view;
  }
  std::vector<Hook> takeHooks() {
    std::vector<Hook> hooks;
    module->onModuleThread([&] { hooks = module->takeHookCalls(); });
    return hooks;
  }
  uint64_t resets() {
    uint64_t count = 0;
    module->onModuleThread([&] { count = module->resets(); });
    return count;
  }
  std::vector<std::string> serverRequests(binmsg::MessageCode code) {
    std::vector<std::string> arguments;
    for (const sim::RecordedRequest& request : server.requests()) {
      if (request.code == binmsg::code(code)) arguments.push_back(request.argument);
    }
    return arguments;
  }
  void byModule(bool subscribe, const std::string& path) {
    module->onModuleThread([&] {
      if (subscribe) {
        module->subscribeByModule(path);
      } else {
        module->unsubscribeByModule(path);
      }
    });
  }

  const std::string directory = (fs::temp_directory_path() / fs::unique_path("subscriptions_%%%%-%%%%")).string();
  sim::DataServerSim server;
  SavingTestModuleMaker maker{directory};
  ApiSession api{maker};
  uint64_t handle = 0;
  SavingTestModule* module = nullptr;
};

TEST_F(DeviceSubscriptionsTest, UserAndModuleHoldSignalsApart) {
  api.moduleExecute(handle);
  const uint64_t before = resets();
  server.clearRequests();
  api.moduleSubscribe(handle, "/DEV2345/demods/*/sample.x");
  auto view = records();
  ASSERT_EQ(view.size(), 4u);
  EXPECT_EQ(view[kDemod1].xState, ModuleSubscription::kUser);
  EXPECT_TRUE(view[kDemod1].hasUser);
  EXPECT_FALSE(view[kDemod1].hasModule);
  EXPECT_EQ(view[kDemod1].contributions, std::list<uint64_t>{1});
  EXPECT_EQ(view[kDemod1].device, "dev2345");
  EXPECT_EQ(serverRequests(binmsg::MessageCode::subscribe), std::vector<std::string>{"/dev2345/demods/*/sample"});
  const std::vector<Hook> hooks = takeHooks();
  ASSERT_EQ(hooks.size(), 5u);
  // The module thread gets the registry path: lower case, with a leading "/".
  EXPECT_EQ(hooks[0], (Hook{"onSubscribe", "/dev2345/demods/*/sample.x", false, false}));
  EXPECT_EQ(hooks[1], (Hook{"acceptSubscription", "/dev2345/demods/0/sample.x", false, false}));
  EXPECT_EQ(resets(), before + 1);

  // The same signal again adds no bit: no reset, the records stay.
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.x");
  EXPECT_EQ(resets(), before + 1);
  // The module takes the signal too; then the user lets go: the module still holds it.
  byModule(true, "/dev2345/demods/0/sample.x");
  EXPECT_EQ(records()[kDemod0].xState, ModuleSubscription::kBoth);
  // The module's signal data replaced the user's.
  EXPECT_EQ(records()[kDemod0].contributions, std::list<uint64_t>{2});
  takeHooks();
  server.clearRequests();
  api.moduleUnsubscribe(handle, "/dev2345/demods/0/sample.x");
  view = records();
  ASSERT_EQ(view.count(kDemod0), 1u);
  EXPECT_EQ(view[kDemod0].xState, ModuleSubscription::kModule);
  EXPECT_TRUE(view[kDemod0].hasModule);
  EXPECT_FALSE(view[kDemod0].hasUser);
  EXPECT_TRUE(serverRequests(binmsg::MessageCode::unsubscribe).empty());
  EXPECT_EQ(takeHooks(), (std::vector<Hook>{{"onUnsubscribe", "/dev2345/demods/0/sample.x", false, true}}));

  // The module lets go of the last signal of the node: one hook call, the record and the data
  // server subscription go.
  byModule(false, "/dev2345/demods/0/sample.x");
  EXPECT_EQ(records().count(kDemod0), 0u);
  EXPECT_EQ(serverRequests(binmsg::MessageCode::unsubscribe), std::vector<std::string>{kDemod0});
  EXPECT_EQ(takeHooks(), (std::vector<Hook>{{"onUnsubscribe", "/dev2345/demods/0/sample.x", true, true}}));

  // A user unsubscribe of the last signal: the hook sees the signal, then the node alone.
  api.moduleUnsubscribe(handle, "/dev2345/demods/1/sample.x");
  EXPECT_EQ(takeHooks(), (std::vector<Hook>{{"onUnsubscribe", "/dev2345/demods/1/sample.x", false, true},
                                           {"onUnsubscribe", "/dev2345/demods/1/sample", false, true}}));
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(DeviceSubscriptionsTest, ARefusedSignalKeepsTheRecordWithoutIt) {
  LogCapture capture;
  module->onModuleThread([&] { module->refusedSignal = "y"; });
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.y");
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.x");
  auto view = records();
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[kDemod0].yState, -1);
  EXPECT_EQ(view[kDemod0].xState, ModuleSubscription::kUser);
  EXPECT_TRUE(capture.hasLine("warning", "Subscription to /dev2345/demods/0/sample.y rejected by the module."))
      << capture.text();
}

TEST_F(DeviceSubscriptionsTest, ASignalRejectedAloneLeavesNoRecordAndNoServerSubscription) {
  module->onModuleThread([&] { module->refusedSignal = "y"; });
  server.clearRequests();
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.y");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(serverRequests(binmsg::MessageCode::subscribe), std::vector<std::string>{kDemod0});
  EXPECT_EQ(serverRequests(binmsg::MessageCode::unsubscribe), std::vector<std::string>{kDemod0});
}

// A subscribe the module refuses at the second node of a pattern leaves nothing of itself: the
// signal it had added to the first node goes as an unsubscribe lets it go, and every node it
// subscribed on the server that holds nothing is unsubscribed; what was held before stays.
TEST_F(DeviceSubscriptionsTest, ARefusedSubscribeLeavesNothingOfItselfBehind) {
  api.moduleExecute(handle);
  api.moduleSubscribe(handle, "/dev2345/demods/3/sample.x");
  module->onModuleThread([&] { module->failingNode = kDemod1; });
  const uint64_t before = resets();
  takeHooks();
  server.clearRequests();
  const Failure refused = failureOf([&] { api.moduleSubscribe(handle, "/dev2345/demods/*/sample.y"); });
  EXPECT_EQ(refused.code, QV_ERROR_INVALID_ARGUMENT) << refused.message;
  EXPECT_THAT(refused.message, ::testing::HasSubstr("The test module refuses /dev2345/demods/1/sample.y."));
  auto view = records();
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view["/dev2345/demods/3/sample"].xState, ModuleSubscription::kUser);
  EXPECT_LE(view["/dev2345/demods/3/sample"].yState, ModuleSubscription::kNobody) << "nobody holds it";
  EXPECT_EQ(serverRequests(binmsg::MessageCode::subscribe), std::vector<std::string>{"/dev2345/demods/*/sample"});
  EXPECT_THAT(serverRequests(binmsg::MessageCode::unsubscribe),
              ::testing::UnorderedElementsAre(kDemod0, kDemod1, "/dev2345/demods/2/sample"));
  // The first node's signal was let go as an unsubscribe lets it go; nothing changed, nothing reset.
  EXPECT_THAT(takeHooks(), ::testing::Contains(Hook{"onUnsubscribe", "/dev2345/demods/0/sample.y", false, true}));
  EXPECT_EQ(resets(), before);
  // The same subscribe without the refusal takes every node.
  module->onModuleThread([&] { module->failingNode.clear(); });
  api.moduleSubscribe(handle, "/dev2345/demods/*/sample.y");
  EXPECT_EQ(records().size(), 4u);
}

TEST_F(DeviceSubscriptionsTest, WhileFinishedRecordsChangeWithoutReset) {
  ASSERT_TRUE(api.moduleFinished(handle));
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample.x");
  api.moduleUnsubscribe(handle, "/dev2345/demods/0/sample.x");
  api.moduleSubscribe(handle, "/dev2345/demods/1/sample.x");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(resets(), 0u);
}

TEST_F(DeviceSubscriptionsTest, UnsubscribingEverythingRemovesEveryRecordAtOnce) {
  api.moduleSubscribe(handle, "/dev2345/demods/*/sample.x");
  byModule(true, "/dev2345/demods/0/sample.y");
  takeHooks();
  server.clearRequests();
  api.moduleUnsubscribe(handle, "*");
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(serverRequests(binmsg::MessageCode::unsubscribe), std::vector<std::string>{"/*"});
  EXPECT_EQ(takeHooks(), (std::vector<Hook>{{"onUnsubscribe", "/*", false, false}}));
}

TEST_F(DeviceSubscriptionsTest, AFailingDataServerSubscriptionReachesTheCaller) {
  EXPECT_THROW(api.moduleSubscribe(handle, "/dev9999/demods/0/sample"), QVException);
  EXPECT_TRUE(records().empty());
  // The module goes on.
  api.moduleSubscribe(handle, "/dev2345/demods/0/sample");
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace quvane::test
