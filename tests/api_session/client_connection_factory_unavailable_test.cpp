// The sessions' connection factory in a program without the asynchronous runtime: binary message
// connections work (the automatic one too), broker connections are refused and no KJ thread is
// started.
#include "quvane/api_session/client_connection_factory.hpp"

#include <gtest/gtest.h>

#include "quvane/api_session/auto_connection.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {
namespace {

TEST(ClientConnectionFactoryWithoutRuntime, RefusesBrokerKindsOnly) {
  MainClientConnectionFactory factory;
  auto automatic = factory.makeClientConnection(ServerKind::autoDetect);
  ASSERT_NE(dynamic_cast<AutoConnection*>(automatic.get()), nullptr);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(&dynamic_cast<AutoConnection&>(*automatic).current()), nullptr);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(factory.makeClientConnection(ServerKind::direct).get()), nullptr);
  for (auto make : {+[](MainClientConnectionFactory& f) { f.makeClientConnection(ServerKind::broker); },
                    +[](MainClientConnectionFactory& f) { f.makeClientConnection(WireProtocol::capnp); }}) {
    try {
      make(factory);
      ADD_FAILURE() << "not refused";
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Cannot create connection. Broker connections are not available in this build.");
    }
  }
}

}  // namespace
}  // namespace quvane::test
