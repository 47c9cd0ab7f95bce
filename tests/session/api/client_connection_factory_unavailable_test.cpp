// The sessions' connection factory in a program without the asynchronous runtime (as the MATLAB
// front end is built): binary message connections work, broker connections are refused and no
// KJ thread is started.
#include "quvane/api_session/client_connection_factory.hpp"

#include <gtest/gtest.h>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {
namespace {

TEST(ClientConnectionFactoryWithoutRuntime, RefusesBrokerKindsOnly) {
  MainClientConnectionFactory factory;
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(factory.makeClientConnection(ServerKind::autoDetect).get()), nullptr);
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
