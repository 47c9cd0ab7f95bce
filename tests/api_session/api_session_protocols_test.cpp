// Reads of subtrees and refused writes through the API session, alike over both protocols: the
// binary message server, and a server that speaks only Cap'n Proto, reached through the automatic
// connection's fallback to the broker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/text.hpp"

namespace quvane::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

enum class Protocol { binmsg, capnp };

std::string protocolName(const ::testing::TestParamInfo<Protocol>& info) {
  return info.param == Protocol::binmsg ? "binmsg" : "capnp";
}

class ApiSessionProtocolsTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override {
    uint16_t port = 0;
    if (GetParam() == Protocol::binmsg) {
      server = std::make_unique<sim::DataServerSim>();
      server->start();
      port = server->port();
    } else {
      capnpServer = std::make_unique<sim::CapnpServerSim>();
      capnpServer->start();
      port = capnpServer->port();
    }
    api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  }

  std::set<std::string> namesOfGet(const std::string& path, uint32_t flags) {
    std::set<std::string> names;
    for (const auto& node : api.get(path, flags)) names.insert(node->name());
    return names;
  }

  std::set<std::string> listed(const std::string& path, uint32_t flags) {
    std::set<std::string> names;
    for (const std::string& name : api.listNodes(path, flags)) names.insert(lowerAscii(name));
    return names;
  }

  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<sim::CapnpServerSim> capnpServer;
  ApiSession api;
};

TEST_P(ApiSessionProtocolsTest, AGetOfADeviceReadsEveryNodeBelowIt) {
  const std::set<std::string> settings = namesOfGet("/dev2345", 8);
  EXPECT_EQ(settings, listed("/dev2345", 1 | 2 | 4 | 8));
  EXPECT_THAT(settings, Contains("/dev2345/oscs/1/freq"));
  EXPECT_THAT(settings, Contains("/dev2345/demods/3/rate"));
  EXPECT_THAT(settings, Not(Contains("/dev2345/demods/3/sample")));
  const std::set<std::string> all = namesOfGet("/dev2345", 0);
  EXPECT_EQ(all, listed("/dev2345", 1 | 2 | 4));
  EXPECT_THAT(all, Contains("/dev2345/demods/3/sample"));
  EXPECT_THAT(all, Contains("/dev2345/features/devtype"));
}

TEST_P(ApiSessionProtocolsTest, AListingOfLeavesNamesEveryLeafBelowThePath) {
  const std::set<std::string> leaves = listed("/dev2345/oscs", 4);
  EXPECT_EQ(leaves, listed("/dev2345/oscs", 1 | 4));
  EXPECT_THAT(leaves, Contains("/dev2345/oscs/1/freq"));
  EXPECT_THAT(listed("/dev2345/oscs", 0), Not(Contains("/dev2345/oscs/1/freq")));
}

TEST_P(ApiSessionProtocolsTest, AGetThatNamesNoNodeFailsAsNotFound) {
  try {
    api.get("/dev2345/no/such/branch", 0);
    FAIL() << "an empty read passed";
  } catch (const ApiNotFoundException& e) {
    EXPECT_EQ(e.code(), QV_WARNING_NOTFOUND);
    EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("/dev2345/no/such/branch"));
  }
  // A path with nodes but no setting among them, read for settings.
  EXPECT_THROW(api.get("/dev2345/demods/0/sample", 8), ApiNotFoundException);
}

TEST_P(ApiSessionProtocolsTest, AWriteToAReadOnlyNodeSaysReadOnly) {
  const auto expectReadOnly = [](auto&& write, const std::string& path) {
    SCOPED_TRACE(path);
    try {
      write();
      ADD_FAILURE() << "the write passed";
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_READONLY);
      EXPECT_EQ(e.extended(), "Node " + path + " is read-only.");
    }
  };
  expectReadOnly([&] { api.setString("/dev2345/features/devtype", "X"); }, "/dev2345/features/devtype");
  expectReadOnly([&] { api.setDouble("/dev2345/system/properties/timebase", 1); },
                 "/dev2345/system/properties/timebase");
  EXPECT_EQ(api.getString("/dev2345/features/devtype"), "DORNIKLI");
  EXPECT_THROW(api.setString("/dev2345/no/such/node", "X"), ApiNotFoundException);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ApiSessionProtocolsTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);

}  // namespace
}  // namespace quvane::test
