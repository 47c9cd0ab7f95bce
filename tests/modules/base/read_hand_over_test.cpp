// A read while the module thread is ending after an error: the error reaches the owner before the
// thread has ended, and a read in between still hands out what the thread gathered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_base/basic_core_module.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/extra_module_maker.hpp"

namespace quvane::test {
namespace {

// Gathers one value in its first step and fails in its second; its thread then takes a while to
// end, as a thread that winds down after a lost server may.
class SlowToEndModule final : public BasicCoreModule {
 public:
  static constexpr const char* kName = "slowToEndModule";
  static constexpr uint32_t kType = 1001;

  SlowToEndModule(threading::ExceptionCarrier& carrier, ClientSession& session)
      : BasicCoreModule(kName, carrier, session, "", "") {}

  void stop() override {
    if (hasThrown()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BasicCoreModule::stop();
  }

 protected:
  void run() override {
    processPendingRequests();
    if (!results_.empty()) QV_THROW(QVException("The second step fails."));
    auto values = std::make_shared<qvData<CoreDouble>>(true);
    values->growBy(1);
    values->lastChunk().samples.emplace_back(1, 0.5);
    results_["/result/value"] = values;
  }
  double doProgress() override { return 0.0; }
  void readSpecifics(CoreNodeTree& tree) override { execLockedRead(readRequest_, readTarget_, tree, results_); }

 private:
  ExecLockedRequest readRequest_{"read"};
  CoreNodeTree* readTarget_ = nullptr;
  CoreNodeTree results_;
};

TEST(ReadHandOver, AReadWhileTheThreadEndsAfterAnErrorTakesWhatItGathered) {
  sim::DataServerSim server;
  server.start();
  ExtraModuleMaker maker({SlowToEndModule::kName}, SlowToEndModule::kType,
                         [](threading::ExceptionCarrier& carrier, ClientSession& session) {
                           auto module = std::make_shared<SlowToEndModule>(carrier, session);
                           module->start();
                           return module;
                         });
  ApiSession api{maker};
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule(SlowToEndModule::kName);
  std::string report = "<no exception>";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (report == "<no exception>" && std::chrono::steady_clock::now() < deadline) {
    report = messageOf([&] { api.moduleFinished(handle); });
  }
  ASSERT_EQ(report, "The second step fails.");
  api.moduleReadToResultTree(handle, "");
  std::vector<std::string> paths;
  std::string path;
  int32_t type = 0;
  uint64_t chunks = 0;
  try {
    for (;;) {
      api.moduleSelectNextNode(handle, path, type, chunks);
      paths.push_back(path);
    }
  } catch (const ApiNotFoundException&) {
  }
  EXPECT_THAT(paths, ::testing::Contains("/result/value"));
  api.moduleClear(handle);
}

}  // namespace
}  // namespace quvane::test
