#pragma once

// A broker connection on this thread's KJ loop, the test's own orchestrator on the same loop, and
// simulated data servers on threads of their own: two that speak Cap'n Proto (kernels A and B,
// uid bytes 0x0A and 0x0B, so A comes first) and, on demand, binary-message ones. The loop and its
// helpers are those of the Cap'n Proto tests.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/broker/broker.hpp"
#include "quvane/broker/broker_client_connection.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "test_orchestrator.hpp"

namespace quvane::test {

inline constexpr uint8_t kUidA = 0x0A;
inline constexpr uint8_t kUidB = 0x0B;

class BrokerFixture : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    orchestrator = std::make_unique<TestOrchestrator>(network(), waitScope());
    kernelA = startKernel();
    kernelB = startKernel();
    orchestrator->answerSelf(OrchestratorAnswer::kernel(kernelA->port(), kUidA));
    orchestrator->answerDevice("DEV2345", OrchestratorAnswer::kernel(kernelA->port(), kUidA));
    orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelB->port(), kUidB));
    brokerConnection = std::make_unique<BrokerClientConnection>(network(), timer());
  }
  void TearDown() override {
    brokerConnection.reset();
    kernelA.reset();
    kernelB.reset();
    binmsgKernels.clear();
    orchestrator.reset();
    CapnpSimFixture::TearDown();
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

  void connect() { await(brokerConnection->connect("127.0.0.1", orchestrator->port(), QV_API_LEVEL6)); }

  static std::size_t callsOf(const sim::CapnpServerSim& kernel, const std::string& method) {
    std::size_t count = 0;
    for (const auto& call : kernel.calls()) count += call.method == method ? 1 : 0;
    return count;
  }

  std::unique_ptr<TestOrchestrator> orchestrator;
  std::unique_ptr<sim::CapnpServerSim> kernelA;
  std::unique_ptr<sim::CapnpServerSim> kernelB;
  std::vector<std::unique_ptr<sim::DataServerSim>> binmsgKernels;
  std::unique_ptr<BrokerClientConnection> brokerConnection;
};

}  // namespace quvane::test
