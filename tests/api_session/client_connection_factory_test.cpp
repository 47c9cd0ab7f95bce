// The sessions' connection factory with the asynchronous runtime linked: the product of every
// kind and wire protocol, the refusals, and the one "capnp_conn" thread of a factory and its clones.
#include "quvane/api_session/client_connection_factory.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "quvane/adapters/blocking_connection_adapter.hpp"
#include "quvane/adapters/connection_thread.hpp"
#include "quvane/api_session/auto_connection.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

/// Threads of this process with the name.
int threadsNamed(const std::string& name) {
  int found = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    found += text == name ? 1 : 0;
  }
  closedir(tasks);
  return found;
}

std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), 0x8000);
    return e.what();
  }
  return "no failure";
}

TEST(ClientConnectionFactory, DirectAndBinaryMessageKindsAreBinaryMessageConnections) {
  LogCapture log;
  MainClientConnectionFactory factory;
  std::vector<std::unique_ptr<ClientConnection>> made;
  made.push_back(factory.makeClientConnection(ServerKind::direct));
  made.push_back(factory.makeClientConnection(WireProtocol::binmsg));
  for (const auto& connection : made) {
    ASSERT_NE(dynamic_cast<BinmsgConnection*>(connection.get()), nullptr);
    EXPECT_FALSE(connection->isConnected());
  }
  EXPECT_TRUE(log.contains("[trace] Will create a new binmsg connection")) << log.text();
  EXPECT_EQ(threadsNamed("capnp_conn"), 0);  // nothing of these needs the KJ thread
}

TEST(ClientConnectionFactory, TheAutomaticKindStartsWithBinaryMessagesAndSharesTheThreadForItsFallback) {
  LogCapture log;
  MainClientConnectionFactory factory;
  auto made = factory.makeClientConnection(ServerKind::autoDetect);
  auto* automatic = dynamic_cast<AutoConnection*>(made.get());
  ASSERT_NE(automatic, nullptr);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(&automatic->current()), nullptr);
  EXPECT_FALSE(automatic->isConnected());
  EXPECT_TRUE(log.contains("[trace] Will create a new auto connection")) << log.text();
  // Started before the clone was made, so the factory and the automatic connection's clone share it.
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);
}

TEST(ClientConnectionFactory, UnknownKindsAndProtocolsAreRefused) {
  MainClientConnectionFactory factory;
  EXPECT_EQ(failureOf([&] { factory.makeClientConnection(static_cast<ServerKind>(3)); }),
            "Cannot create connection. Unknown server kind.");
  EXPECT_EQ(failureOf([&] { factory.makeClientConnection(static_cast<WireProtocol>(2)); }),
            "Cannot create connection. Unknown wire protocol.");
}

TEST(ClientConnectionFactory, BrokerKindsShareOneThreadThatEndsWithItsLastHolder) {
  ASSERT_EQ(threadsNamed("capnp_conn"), 0);
  LogCapture log;
  auto factory = std::make_unique<MainClientConnectionFactory>();
  std::vector<std::unique_ptr<ClientConnection>> made;
  made.push_back(factory->makeClientConnection(ServerKind::broker));
  made.push_back(factory->makeClientConnection(WireProtocol::capnp));
  for (const auto& product : made) {
    auto* adapter = dynamic_cast<BlockingConnectionAdapter*>(product.get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_FALSE(adapter->isConnected());
    EXPECT_EQ(adapter->connectionApiLevel(), QV_API_LEVEL6);
  }
  EXPECT_TRUE(log.contains("[trace] Will create a new broker connection")) << log.text();
  EXPECT_TRUE(log.contains("[trace] Will create a new capnp connection")) << log.text();
  EXPECT_TRUE(log.contains("[trace] Connection will run in a separate thread")) << log.text();
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);
  made.clear();  // the products hold the thread too

  auto clone = factory->clone();
  auto& cloned = dynamic_cast<MainClientConnectionFactory&>(*clone);
  EXPECT_EQ(cloned.getIoThread()->owner(), factory->getIoThread()->owner());
  std::weak_ptr<kj_asio::KjIoContextThreadOwner> thread = factory->getIoThread()->owner();
  factory.reset();
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);  // the clone still holds it
  clone.reset();
  EXPECT_TRUE(thread.expired());
  EXPECT_EQ(threadsNamed("capnp_conn"), 0);

  // A clone made before its factory had a thread starts one of its own.
  MainClientConnectionFactory early;
  auto earlyClone = early.clone();
  auto& earlyCloned = dynamic_cast<MainClientConnectionFactory&>(*earlyClone);
  EXPECT_NE(early.getIoThread()->owner(), earlyCloned.getIoThread()->owner());
  EXPECT_EQ(threadsNamed("capnp_conn"), 2);
}

}  // namespace
}  // namespace quvane::test
