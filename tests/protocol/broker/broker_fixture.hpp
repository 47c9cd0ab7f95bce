#pragma once

// A broker connection on this thread's KJ loop, the test's own orchestrator on the same loop, and
// simulated data servers on threads of their own: two that speak Cap'n Proto (kernels A and B,
// uid bytes 0x0A and 0x0B, so A comes first) and, on demand, binary-message ones.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/broker/broker.hpp"
#include "quvane/broker/broker_client_connection.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/nodes/qv_event.h"
#include "test_orchestrator.hpp"

namespace quvane::test {

using namespace std::chrono_literals;

inline constexpr uint8_t kUidA = 0x0A;
inline constexpr uint8_t kUidB = 0x0B;

class BrokerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orchestrator = std::make_unique<TestOrchestrator>(network(), waitScope());
    kernelA = startKernel();
    kernelB = startKernel();
    orchestrator->answerSelf(OrchestratorAnswer::kernel(kernelA->port(), kUidA));
    orchestrator->answerDevice("DEV2345", OrchestratorAnswer::kernel(kernelA->port(), kUidA));
    orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelB->port(), kUidB));
    connection = std::make_unique<BrokerClientConnection>(network(), timer());
  }
  void TearDown() override {
    connection.reset();
    kernelA.reset();
    kernelB.reset();
    binmsgKernels.clear();
    orchestrator.reset();
  }

  static std::unique_ptr<sim::CapnpServerSim> startKernel() {
    auto kernel = std::make_unique<sim::CapnpServerSim>();
    kernel->start();
    return kernel;
  }
  sim::DataServerSim& startBinmsgKernel(sim::SimOptions options = {}) {
    binmsgKernels.push_back(std::make_unique<sim::DataServerSim>(options));
    binmsgKernels.back()->start();
    return *binmsgKernels.back();
  }

  kj::WaitScope& waitScope() { return (*context_)->waitScope(); }
  kj::Network& network() { return (*context_)->network(); }
  kj::Timer& timer() { return (*context_)->timer(); }

  template <typename T>
  utils::ts::ExceptionOr<T> settle(kj_asio::Hopefully<T> result) {
    return result.wait(waitScope());
  }
  template <typename T>
  T await(kj_asio::Hopefully<T> result) {
    if constexpr (std::is_void_v<T>) {
      settle(std::move(result)).unwrap();
    } else {
      return settle(std::move(result)).unwrap();
    }
  }
  /// The failure the result holds, with its code; "no failure" when it holds a value.
  template <typename T>
  std::string failure(kj_asio::Hopefully<T> result, int32_t* code = nullptr) {
    try {
      settle(std::move(result)).unwrap();
    } catch (const QVException& e) {
      if (code != nullptr) *code = e.code();
      return e.what();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }

  void connect() { await(connection->connect("127.0.0.1", orchestrator->port(), QV_API_LEVEL6)); }

  void turnLoop(std::chrono::milliseconds time = 20ms) {
    timer().afterDelay(time.count() * kj::MILLISECONDS).wait(waitScope());
  }
  template <typename Done>
  bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      turnLoop(5ms);
    }
    return true;
  }
  /// Runs `job` (which waits on a simulated server) on another thread while this loop answers.
  template <typename Job>
  auto whileServing(Job job) {
    auto done = std::async(std::launch::async, std::move(job));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      turnLoop(2ms);
    }
    return done.get();
  }

  static std::size_t callsOf(const sim::CapnpServerSim& kernel, const std::string& method) {
    std::size_t count = 0;
    for (const auto& call : kernel.calls()) count += call.method == method ? 1 : 0;
    return count;
  }

  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context_{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  std::unique_ptr<TestOrchestrator> orchestrator;
  std::unique_ptr<sim::CapnpServerSim> kernelA;
  std::unique_ptr<sim::CapnpServerSim> kernelB;
  std::vector<std::unique_ptr<sim::DataServerSim>> binmsgKernels;
  std::unique_ptr<BrokerClientConnection> connection;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

}  // namespace quvane::test
