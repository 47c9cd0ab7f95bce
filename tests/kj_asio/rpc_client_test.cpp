#include "quvane/kj_asio/rpc_client.hpp"

#include <string>

#include <gtest/gtest.h>

#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>

#include "kj_loop.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "test_service.capnp.h"

namespace quvane::kj_asio {
namespace {

using utils::ts::ExceptionOr;

constexpr size_t greetingSize = 256;

class EchoService final : public quvane_capnp::KjAsioTestService::Server {
 protected:
  kj::Promise<void> echo(EchoContext context) override {
    context.getResults().setText(context.getParams().getText());
    return kj::READY_NOW;
  }
};

// A server on this thread's loop, on a free loopback port: greets with `greetingBytes` bytes
// of text, then either speaks RPC or, for a short greeting, hangs up.
class TestServer {
 public:
  TestServer(kj::Network& network, kj::WaitScope& waitScope, size_t greetingBytes)
      : listener_(network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen()),
        acceptTask_(accept(greetingBytes)) {}

  uint16_t port() { return static_cast<uint16_t>(listener_->getPort()); }
  /// Ends the RPC system, the network and the stream of the accepted connection.
  void hangUp() { connection_ = nullptr; }

 private:
  struct Connection {
    kj::Own<kj::AsyncIoStream> stream;
    kj::Own<capnp::TwoPartyVatNetwork> network;
    kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
  };

  kj::Promise<void> accept(size_t greetingBytes) {
    return listener_->accept()
        .then([this, greetingBytes](kj::Own<kj::AsyncIoStream>&& stream) {
          std::string text = "{\"kind\": \"test\", \"protocol\": \"capnp\"}\n";
          text.resize(greetingSize, ' ');
          text.resize(greetingBytes);
          auto greeting = kj::heapString(text.data(), text.size());
          auto written = greeting.size() == 0 ? kj::Promise<void>(kj::READY_NOW)
                                              : stream->write(greeting.begin(), greeting.size());
          return written.attach(kj::mv(greeting)).then([this, greetingBytes, stream = kj::mv(stream)]() mutable {
            if (greetingBytes != 0 && greetingBytes < greetingSize) {
              return;  // the stream goes here: the client sees the end before the greeting's
            }
            auto connection = kj::heap<Connection>();
            connection->stream = kj::mv(stream);
            connection->network =
                kj::heap<capnp::TwoPartyVatNetwork>(*connection->stream, capnp::rpc::twoparty::Side::SERVER);
            connection->rpc = kj::heap(capnp::makeRpcServer(*connection->network, kj::heap<EchoService>()));
            connection_ = kj::mv(connection);
          });
        })
        .eagerlyEvaluate([](kj::Exception&& e) { ADD_FAILURE() << e.getDescription().cStr(); });
  }

  kj::Own<kj::ConnectionReceiver> listener_;
  kj::Own<Connection> connection_;
  kj::Promise<void> acceptTask_;
};

class RpcClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<RpcClient> launch(uint16_t port, size_t greetingBytes) {
    return RpcClient::launch(loop_.context().network(), "127.0.0.1", port, capnp::ReaderOptions(), greetingBytes)
        .wait(waitScope_);
  }

  std::string echo(RpcClient& client, const char* text) {
    auto service = client.bootstrap().castAs<quvane_capnp::KjAsioTestService>();
    auto request = service.echoRequest();
    request.setText(text);
    auto response = request.send().wait(waitScope_);
    return response.getText().cStr();
  }

  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST_F(RpcClientTest, ConnectsPastTheGreetingAndCalls) {
  TestServer server(loop_.context().network(), waitScope_, greetingSize);
  auto client = launch(server.port(), greetingSize);
  EXPECT_EQ(echo(*client, "hello over loopback"), "hello over loopback");
}

TEST_F(RpcClientTest, WithoutGreetingBytesNothingIsReadFirst) {
  TestServer server(loop_.context().network(), waitScope_, 0);
  auto client = launch(server.port(), 0);
  EXPECT_EQ(echo(*client, "no greeting"), "no greeting");
}

TEST_F(RpcClientTest, ServerThatHangsUpDuringTheGreetingFailsTheLaunch) {
  TestServer server(loop_.context().network(), waitScope_, 100);
  try {
    launch(server.port(), greetingSize);
    FAIL() << "launch succeeded";
  } catch (const kj::Exception& e) {
    const std::string description = e.getDescription().cStr();
    EXPECT_NE(description.find("Connection closed before the server's 256-byte greeting was complete"),
              std::string::npos)
        << description;
  }
}

TEST_F(RpcClientTest, RefusedConnectionFailsTheLaunch) {
  uint16_t port = 0;
  {
    auto listener = loop_.context().network().parseAddress("127.0.0.1", 0).wait(waitScope_)->listen();
    port = static_cast<uint16_t>(listener->getPort());
  }
  EXPECT_THROW(launch(port, greetingSize), kj::Exception);
}

TEST_F(RpcClientTest, EveryDisconnectWaiterResolvesWhenTheServerGoesAway) {
  TestServer server(loop_.context().network(), waitScope_, greetingSize);
  auto client = launch(server.port(), greetingSize);
  ASSERT_EQ(echo(*client, "before"), "before");
  Hopefully<void> first = client->onDisconnect();
  Hopefully<void> second = client->onDisconnect();
  EXPECT_FALSE(first.poll(waitScope_));
  server.hangUp();
  ExceptionOr<void> firstResult = first.wait(waitScope_);
  ExceptionOr<void> secondResult = second.wait(waitScope_);
  EXPECT_TRUE(firstResult.hasValue());
  EXPECT_TRUE(secondResult.hasValue());
}

// The capability asked for again once the server hung up: its calls fail with the lost link. Asked
// of the RPC system anew, it was written to the closed link and ended the process.
TEST_F(RpcClientTest, TheServersCapabilityAfterItHungUpFailsItsCalls) {
  TestServer server(loop_.context().network(), waitScope_, greetingSize);
  auto client = launch(server.port(), greetingSize);
  ASSERT_EQ(echo(*client, "before"), "before");
  server.hangUp();
  ASSERT_TRUE(client->onDisconnect().wait(waitScope_).hasValue());
  try {
    echo(*client, "after");
    FAIL() << "a call reached a server that hung up";
  } catch (const kj::Exception& e) {
    EXPECT_EQ(e.getType(), kj::Exception::Type::DISCONNECTED) << e.getDescription().cStr();
  }
}

}  // namespace
}  // namespace quvane::kj_asio
