// The simulated server's bootstrap capability as an orchestrator: it reports itself as the kernel
// of its devices, in the records that the conversions read.
#include <gtest/gtest.h>

#include <string>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/kj_asio/rpc_client.hpp"

namespace quvane::test {
namespace {

class CapnpOrchestratorTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    *rpc = kj_asio::RpcClient::launch(network(), "127.0.0.1", server->port(), capnp::ReaderOptions(), helloSize)
              .wait(waitScope());
    *orchestrator = (*rpc)->bootstrap().castAs<quvane_capnp::Orchestrator>();
  }
  void TearDown() override {
    *orchestrator = nullptr;
    rpc->reset();
    CapnpSimFixture::TearDown();
  }

  void expectSelf(const KernelDescriptor& kernel) {
    EXPECT_EQ(kernel.host, "127.0.0.1");
    EXPECT_EQ(kernel.port, server->port());
    EXPECT_EQ(kernel.wireProtocol, WireProtocol::capnp);
    EXPECT_EQ(kernel.auxiliary, 0);
    const auto uid = server->uid();
    EXPECT_TRUE(std::equal(uid.begin(), uid.end(), kernel.uid->begin()));
  }

  DestructorCatcher<std::unique_ptr<kj_asio::RpcClient>> rpc;
  DestructorCatcher<quvane_capnp::Orchestrator::Client> orchestrator{nullptr};
};

TEST_F(CapnpOrchestratorTest, ReportsItselfAsTheKernelOfItsDevices) {
  auto self = orchestrator->getSelfKernelInfoRequest().send().wait(waitScope());
  ASSERT_TRUE(self.getResult().isKernel());
  expectSelf(fromCapnp(self.getResult().getKernel()));

  auto request = orchestrator->getKernelInfoRequest();
  request.initDevice().setSerial("DEV8047");
  request.initInterface().setInterface(toCapnp(DeviceInterface(DeviceInterface::gbe)));
  auto known = request.send().wait(waitScope());
  ASSERT_TRUE(known.getResult().isKernel());
  expectSelf(fromCapnp(known.getResult().getKernel()));

  auto unknown = orchestrator->getKernelInfoRequest();
  unknown.initDevice().setSerial("DEV1");
  auto refused = unknown.send().wait(waitScope());
  ASSERT_TRUE(refused.getResult().isError());
  EXPECT_STREQ(refused.getResult().getError().getMessage().cStr(), "Device DEV1 is not served by any kernel.");

  const auto calls = server->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].interfaceId, 0xc4f8eb57ff6a6601ull);
  EXPECT_EQ(calls[0].methodId, 1);
  EXPECT_EQ(calls[0].method, "getSelfKernelInfo");
  EXPECT_EQ(calls[1].methodId, 0);
  EXPECT_EQ(calls[1].paths, std::vector<std::string>{"DEV8047"});
  EXPECT_EQ(calls[1].flags, 2u);  // the interface kind gbe
}

TEST_F(CapnpOrchestratorTest, UnknownMethodsAreRecordedAndUnimplemented) {
  auto request = orchestrator->typelessRequest(0xb9d445582da4a55cull, 9, nullptr);
  auto failure = kj::runCatchingExceptions([&]() { request.send().wait(waitScope()); });
  KJ_IF_MAYBE(e, failure) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::UNIMPLEMENTED);
  } else {
    ADD_FAILURE();
  }
  const auto calls = server->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].methodId, 9);
  EXPECT_TRUE(calls[0].method.empty());
}

}  // namespace
}  // namespace quvane::test
