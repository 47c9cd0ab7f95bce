// Discovery passes against the test responder. Every test here sends datagrams, so each one runs
// only inside the loopback-only network namespace that its CTest entry creates.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/discovery/device_discovery.hpp"
#include "quvane/discovery/local_host_addresses.hpp"
#include "quvane/discovery_responder/discovery_responder.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "test_support.hpp"

namespace quvane {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using testing::LogCapture;

constexpr int64_t shortPassMs = 300;
constexpr auto requestWait = std::chrono::milliseconds(2000);

json::object object(const std::string& text) { return json::parse(text).as_object(); }

/// A data server that announces one server record with the given devices.
json::object oneServer(const std::string& devices, const std::string& extra = "") {
  return object(R"({"servers":[{"uid":"ds-1","type":"dataserver","addresses":["10.0.0.5","10.0.0.6"],)"
                R"("port":"8004","apiVersion":"6","serverVersion":"23.02.1","minClientRev":"41000",)"
                R"("devices":[)" +
                devices + "]}]" + extra + "}");
}

std::vector<std::string> addressesOf(const std::vector<DiscoveryServerRecord>& servers) {
  std::vector<std::string> addresses;
  for (const DiscoveryServerRecord& server : servers) {
    EXPECT_EQ(server.addresses.size(), 1u);
    addresses.push_back(server.addresses.empty() ? "" : server.addresses.front());
  }
  return addresses;
}

std::vector<std::string> uidsOf(const std::vector<DiscoveryServerRecord>& servers) {
  std::vector<std::string> uids;
  for (const DiscoveryServerRecord& server : servers) {
    uids.push_back(server.uid);
  }
  return uids;
}

DiscoveryResponder::Config onPorts(std::vector<uint16_t> ports) {
  DiscoveryResponder::Config config;
  config.ports = std::move(ports);
  return config;
}

/// The id of a request datagram: the host name, "-" and a random version-4 UUID.
void expectRequestId(const std::string& id) {
  const std::string host = getHostName();
  ASSERT_GT(id.size(), host.size() + 1);
  EXPECT_EQ(id.substr(0, host.size() + 1), host + "-");
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(id.substr(host.size() + 1), uuid)) << id;
}

TEST(DiscoveryPassNetns, RequestGoesToLoopbackOnEveryDiscoveryPort) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder({}, {});
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  ASSERT_TRUE(responder.waitForRequests(3, requestWait));
  const std::vector<DiscoveryRequestRecord> requests = responder.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<uint16_t> ports;
  const std::string id = json::parse(requests[0].text).at("id").as_string().c_str();
  expectRequestId(id);
  for (const DiscoveryRequestRecord& request : requests) {
    ports.push_back(request.port);
    EXPECT_FALSE(request.multicast);
    EXPECT_EQ(request.senderAddress, "127.0.0.1");
    EXPECT_EQ(request.text, R"({"request":"qv-discovery-request","version":"3","id":")" + id + R"(","servers":[]})");
  }
  EXPECT_THAT(ports, UnorderedElementsAre(8019, 8017, 8018));
  EXPECT_TRUE(discovery.servers().empty());
}

TEST(DiscoveryPassNetns, EachPassHasItsOwnIdAndADeviceRequestLooksTheSame) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(onPorts({8019}), {});
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discoverServers();
  discovery.discoverDevice("DEV1234", shortPassMs);
  ASSERT_TRUE(responder.waitForRequests(2, requestWait));
  const std::vector<DiscoveryRequestRecord> requests = responder.requests();
  ASSERT_EQ(requests.size(), 2u);
  const json::object first = json::parse(requests[0].text).as_object();
  const json::object second = json::parse(requests[1].text).as_object();
  EXPECT_NE(first.at("id"), second.at("id"));
  std::vector<std::string> keys;
  for (const auto& member : second) {
    keys.emplace_back(member.key());
  }
  EXPECT_THAT(keys, ElementsAre("request", "version", "id", "servers"));
}

TEST(DiscoveryPassNetns, ServerOnOnePortIsFoundAtTheSendersAddress) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(
      onPorts({8017}),
      DiscoveryResponder::dataServer(oneServer(R"({"serial":"DEV3456","type":"DORNIKLI","address":"10.9.9.9"})")));
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  ASSERT_EQ(discovery.servers().size(), 1u);
  const DiscoveryServerRecord& server = discovery.servers()[0];
  EXPECT_EQ(server.uid, "ds-1");
  EXPECT_THAT(server.addresses, ElementsAre("127.0.0.1"));
  EXPECT_EQ(server.port, 8004);
  EXPECT_EQ(server.serverVersion, "23.02.1");
  ASSERT_EQ(server.devices.size(), 1u);
  EXPECT_EQ(server.devices[0].address, "10.9.9.9");  // device records keep their own address
  EXPECT_TRUE(discovery.devices().empty());           // no device was asked for
}

std::atomic<bool> stopAsked{false};
bool stopProbe() { return stopAsked.load(); }

TEST(DiscoveryPassNetns, AStopRequestEndsAPassAndTheNextPassStillFindsTheServer) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(onPorts({8017}), DiscoveryResponder::dataServer(oneServer("")));
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  const utils::interruption::ProbeScope probe(stopProbe);
  stopAsked = true;
  // A pass of an hour: only the stop ends it.
  EXPECT_THROW(discovery.discover(DiscoveryMessage::askServers, {}, {}, 3600 * 1000), QVInterruptException);
  stopAsked = false;
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(addressesOf(discovery.servers()), ElementsAre("127.0.0.1"));
}

TEST(DiscoveryPassNetns, TwoPortsGiveTwoServerRecords) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(onPorts({8019, 8018}), DiscoveryResponder::dataServer(oneServer("")));
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(addressesOf(discovery.servers()), ElementsAre("127.0.0.1", "127.0.0.1"));
}

TEST(DiscoveryPassNetns, MalformedDatagramsAreSkippedAndReceptionGoesOn) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  LogCapture log;
  const auto answer = [](const DiscoveryRequestRecord& request, const std::string& members) {
    return *DiscoveryResponder::answerAsDataServer(request.text, object("{" + members + "}"));
  };
  DiscoveryResponder responder(onPorts({8019}), [&](const DiscoveryRequestRecord& request) {
    std::string big = answer(request, R"("servers":[{"uid":"too-big"}],"pad":"")");
    big.insert(big.size() - 2, std::string(5000 - big.size(), 'x'));  // 5000 bytes, still valid JSON
    return std::vector<std::string>{
        "",                                    // empty: skipped
        "not json",                            // does not start with "{"
        "[{\"request\":\"qv-discovery-answer\"}]",
        "{not json",                           // starts like an object, fails to parse
        "{\"request\":\"qv-discovery-answer\",\"id\":\"unterminated}",  // broken quoting
        big,                                   // read cut to 4096 bytes
        answer(request, R"("servers":"not an array","devices":7)"),    // wrong kinds: read, nothing taken
        answer(request, R"("servers":[5,"x",{"uid":"typed","port":true,"addresses":"a"}])"),
        answer(request, R"("servers":[{"uid":"good","type":"dataserver"}])"),
    };
  });
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  // newest first within one socket
  EXPECT_THAT(uidsOf(discovery.servers()), ElementsAre("good", "typed"));
  EXPECT_EQ(discovery.servers()[1].port, 0);
  EXPECT_THAT(discovery.servers()[1].addresses, ElementsAre("127.0.0.1"));
  EXPECT_EQ(log.countContaining("error", "Error parsing discovery JSON: "), 3);
}

TEST(DiscoveryPassNetns, AnswersToOtherRequestsAndOtherKindsAreIgnored) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  LogCapture log;
  DiscoveryResponder responder(onPorts({8019}), [](const DiscoveryRequestRecord& request) {
    const auto answer = [&request](const std::string& members) {
      return *DiscoveryResponder::answerAsDataServer(request.text, object("{" + members + "}"));
    };
    return std::vector<std::string>{
        answer(R"("id":"someone-else","servers":[{"uid":"foreign"}])"),
        answer(R"("request":"qv-discovery-request","servers":[{"uid":"request"}])"),
        answer(R"("request":"qv-discovery-identify","servers":[{"uid":"identify"}])"),
        answer(R"("request":null,"servers":[{"uid":"none"}])"),
        answer(R"("servers":[{"uid":"mine"}])"),
    };
  });
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(uidsOf(discovery.servers()), ElementsAre("mine"));
  EXPECT_EQ(log.countContaining("error", "Error parsing discovery JSON"), 0);
}

TEST(DiscoveryPassNetns, TheSendersAddressWinsOverAnOrigin) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  LogCapture log;
  DiscoveryResponder responder(onPorts({8019, 8017}), [](const DiscoveryRequestRecord& request) {
    const std::string origin = request.port == 8019 ? "192.0.2.7" : "127.0.0.1";
    return std::vector<std::string>{*DiscoveryResponder::answerAsDataServer(
        request.text, oneServer(R"({"serial":"DEV3456"})", R"(,"origin":")" + origin + "\""))};
  });
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askDevices | DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(addressesOf(discovery.servers()), ElementsAre("127.0.0.1", "127.0.0.1"));
  EXPECT_EQ(log.countContaining("warning", "192.0.2.7"), 1);
  EXPECT_EQ(log.countContaining("warning", "origin"), 1);
}

TEST(DiscoveryPassNetns, TopLevelDevicesTakeTheSendersAddressWhenAskedFor) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(onPorts({8019}), DiscoveryResponder::dataServer(object(
                                                    R"({"origin":"192.0.2.7","devices":[{"serial":"DEV8000",)"
                                                    R"("address":"10.1.1.1","available":"1"}]})")));
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_TRUE(discovery.devices().empty());
  discovery.discover(DiscoveryMessage::askDevices, {"DEV8000"}, {}, shortPassMs);
  ASSERT_EQ(discovery.devices().size(), 1u);
  EXPECT_EQ(discovery.devices()[0].serial, "DEV8000");
  EXPECT_EQ(discovery.devices()[0].address, "127.0.0.1");
  EXPECT_TRUE(discovery.devices()[0].available);
  EXPECT_TRUE(discovery.servers().empty());
  ASSERT_TRUE(responder.waitForRequests(2, requestWait));
  const json::object request = json::parse(responder.requests()[1].text).as_object();
  EXPECT_EQ(request.at("devices"), json::parse(R"(["DEV8000"])"));
  EXPECT_EQ(request.if_contains("servers"), nullptr);
}

TEST(DiscoveryPassNetns, VersionsOutsideThreeAreNotedAndUsed) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  LogCapture log;
  DiscoveryResponder responder(onPorts({8019, 8017, 8018}), [](const DiscoveryRequestRecord& request) {
    const std::string version = request.port == 8019 ? "3" : request.port == 8017 ? R"("4")" : R"("3")";
    return std::vector<std::string>{*DiscoveryResponder::answerAsDataServer(
        request.text, object(R"({"version":)" + version + R"(,"servers":[{"uid":"v)" +
                             std::to_string(request.port) + R"("}]})"))};
  });
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(uidsOf(discovery.servers()), UnorderedElementsAre("v8019", "v8017", "v8018"));
  EXPECT_EQ(log.count("debug", "Discovery answer sent by an outdated server"), 1);
  EXPECT_EQ(log.count("debug", "Discovery answer sent by a newer server. Please upgrade client."), 1);
}

TEST(DiscoveryPassNetns, APassWithoutLocalAddressKeepsThePreviousResults) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  bool offline = false;
  DeviceDiscovery discovery(15, discoveryPorts(), 1, [&offline](uint32_t mask, uint32_t options) {
    return offline ? LocalAddressList{} : getLocalHostAddresses(mask, options);
  });
  {
    DiscoveryResponder responder(onPorts({8019}), DiscoveryResponder::dataServer(oneServer("")));
    discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
    ASSERT_EQ(discovery.servers().size(), 1u);
  }
  offline = true;
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_EQ(discovery.servers().size(), 1u);
  offline = false;
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);  // nobody answers
  EXPECT_TRUE(discovery.servers().empty());
}

TEST(DiscoveryPassNetns, ASocketThatCannotBindIsLoggedAndSkipped) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  LogCapture log;
  DiscoveryResponder responder({}, DiscoveryResponder::dataServer(oneServer("")));
  // 192.0.2.1 is on no interface of the namespace: binding fails before anything is sent.
  DeviceDiscovery discovery(15, discoveryPorts(), 1, [](uint32_t, uint32_t) {
    return LocalAddressList{{1, "127.0.0.1"}, {1, "192.0.2.1"}};
  });
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_EQ(discovery.servers().size(), 3u);
  EXPECT_EQ(log.count("error", "Failed to bind socket for discovery on interface 192.0.2.1:0: "
                               "Cannot assign requested address"),
            3);
  EXPECT_EQ(log.count("debug", "Discovery interface 192.0.2.1 not connected"), 3);
  EXPECT_EQ(responder.requests().size(), 3u);
}

// Find and findAll run passes of 2000 ms.

json::object announcedDevices() {
  return object(R"({"servers":[)"
                R"({"uid":"ds-1","type":"DataServer","addresses":["10.0.0.5"],"serverVersion":"23.02.1",)"
                R"("minClientRev":"41000","devices":[)"
                R"({"serial":"dev1234","type":"BRIXOLI","address":"10.1.2.3","interfaces":["USB"],"status":"free"},)"
                R"({"serial":"DEV3456","type":"DORNIKLI","address":"10.1.2.4","interfaces":["1GbE","PCIe"],)"
                R"("connected":"PCIe","connectedServerUid":"ds-1","available":"1","owner":"lab-pc",)"
                R"("status":"in use","statusFlags":"2","options":"MF\nMD\n","firmwareRev":"71000",)"
                R"("minServRev":"22000"},)"
                R"({"serial":"DEV2345","type":"CATRELLI","interfaces":["USB","1GbE"],"available":1},)"
                R"({"serial":"DEV8000","type":"EVRANO4","interfaces":["USB"]}]},)"
                R"({"uid":"orc-1","type":"orchestrator","devices":[{"serial":"DEV9999"}]}]})");
}

TEST(ConnectivityNetns, FindAllKeepsEveryAnnouncedDevice) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder({}, DiscoveryResponder::dataServer(announcedDevices()));
  CoreDefaultDeviceConnectivity connectivity;
  EXPECT_THAT(connectivity.findAll(), ElementsAre("DEV2345", "DEV3456", "DEV8000", "dev1234"));

  // a serial sent in lower case reads back by any case
  EXPECT_EQ(connectivity.get("dev1234").id, "DEV1234");
  EXPECT_EQ(connectivity.getPropString("DEV1234", "serveraddress"), "10.1.2.3");  // free: its own address
  EXPECT_EQ(connectivity.getPropInteger("dev1234", "serverport"), 8005);
  EXPECT_EQ(connectivity.getPropInteger("dev1234", "apilevel"), 1);
  EXPECT_EQ(connectivity.getPropString("dev1234", "status"), "Available");

  const DiscoveredDevice dornik = connectivity.get("DEV3456");
  EXPECT_EQ(dornik.type, "DORNIKLI");
  EXPECT_EQ(dornik.serverAddress, "127.0.0.1");  // its server, found at the sender's address
  EXPECT_EQ(dornik.serverPort, 8004);
  EXPECT_EQ(dornik.apiLevel, 6);
  EXPECT_TRUE(dornik.discoverable);
  EXPECT_THAT(dornik.interfaces, ElementsAre("PCIe", "1GbE"));
  EXPECT_EQ(dornik.connected, "PCIe");
  EXPECT_TRUE(dornik.available);
  EXPECT_EQ(dornik.owner, "lab-pc");
  EXPECT_EQ(dornik.statusFlags, 2u);
  EXPECT_THAT(dornik.options, ElementsAre("MF", "MD"));
  EXPECT_EQ(dornik.serverVersion, "23.02.1");
  EXPECT_EQ(dornik.minClientRev, 41000u);
  EXPECT_EQ(dornik.firmwareRev, 71000u);
  EXPECT_EQ(dornik.minServRev, 22000u);

  EXPECT_EQ(connectivity.getPropInteger("DEV2345", "available"), 1);
  EXPECT_EQ(connectivity.getPropInteger("DEV2345", "minserverrev"), 4294967295);
  const json::value catrel = json::parse(connectivity.getJson("DEV2345"));
  EXPECT_EQ(catrel.at("minserverrev"), "4294967295");
  EXPECT_EQ(catrel.at("discoverable"), "true");
  EXPECT_EQ(catrel.at("options"), "");
  EXPECT_EQ(catrel.at("interfaces"), json::parse(R"(["USB","1GbE"])"));
  EXPECT_THROW(connectivity.get("DEV9999"), QVException);
}

TEST(ConnectivityNetns, FindTakesTheServerFromDiscovery) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder({}, DiscoveryResponder::dataServer(announcedDevices()));
  CoreDefaultDeviceConnectivity connectivity;
  EXPECT_EQ(connectivity.find("dev3456"), "DEV3456");
  EXPECT_EQ(connectivity.getPropString("DEV3456", "serveraddress"), "127.0.0.1");
  EXPECT_EQ(connectivity.getPropString("DEV3456", "devicetype"), "DORNIKLI");
  EXPECT_EQ(connectivity.getPropInteger("DEV3456", "discoverable"), 1);
  // a found device carries no port: the typed one gives way to the family's
  EXPECT_EQ(connectivity.find("dev8000:8006"), "DEV8000");
  EXPECT_EQ(connectivity.getPropInteger("DEV8000", "serverport"), 8004);
  EXPECT_EQ(connectivity.getPropString("DEV8000", "serveraddress"), "127.0.0.1");
  EXPECT_EQ(connectivity.find("DEV1234"), "DEV1234");
  EXPECT_EQ(connectivity.getPropInteger("DEV1234", "serverport"), 8005);
  EXPECT_EQ(connectivity.getPropString("DEV1234", "devicetype"), "BRIXOLI");
}

TEST(ConnectivityNetns, FindPrefersTheRecordOfTheServerTheDeviceIsConnectedTo) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder(
      onPorts({8019}),
      DiscoveryResponder::dataServer(object(
          R"({"servers":[)"
          R"({"uid":"ds-a","type":"dataserver","serverVersion":"A","devices":[{"serial":"DEV2345","status":"free"}]},)"
          R"({"uid":"ds-b","type":"dataserver","serverVersion":"B","devices":[)"
          R"({"serial":"dev2345","connected":"USB","connectedServerUid":"ds-b","owner":"lab-pc"}]}]})")));
  CoreDefaultDeviceConnectivity connectivity;
  EXPECT_EQ(connectivity.find("dev2345"), "DEV2345");
  const DiscoveredDevice device = connectivity.get("DEV2345");
  EXPECT_EQ(device.connected, "USB");
  EXPECT_EQ(device.owner, "lab-pc");
  EXPECT_EQ(device.serverVersion, "B");
  EXPECT_EQ(device.serverAddress, "127.0.0.1");
}

TEST(ConnectivityNetns, FindWithoutAnswerFallsBackToTheAddress) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("loopback");
  DiscoveryResponder responder({}, {});
  CoreDefaultDeviceConnectivity connectivity;
  EXPECT_EQ(connectivity.find("dev3000"), "DEV3000");
  EXPECT_EQ(connectivity.getPropString("DEV3000", "serveraddress"), "dornik-dev3000");
  EXPECT_EQ(connectivity.getPropInteger("DEV3000", "discoverable"), 0);
  EXPECT_EQ(responder.requests().size(), 3u);
}

TEST(MulticastNetns, NetworkAddressesSendToTheGroupAndLoopbackResultsComeFirst) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("multicast");
  DiscoveryResponder::Config config;
  config.addresses = {"127.0.0.1", "10.213.0.1"};
  config.multicastInterface = "10.213.0.1";
  DiscoveryResponder responder(config, DiscoveryResponder::dataServer(oneServer("")));
  DeviceDiscovery discovery(15, discoveryPorts(), 1);
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);

  ASSERT_TRUE(responder.waitForRequests(6, requestWait));
  std::multiset<std::string> seen;
  for (const DiscoveryRequestRecord& request : responder.requests()) {
    seen.insert(request.senderAddress + (request.multicast ? " group " : " unicast ") + std::to_string(request.port));
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"10.213.0.1 group 8017", "10.213.0.1 group 8018",
                                              "10.213.0.1 group 8019", "127.0.0.1 unicast 8017",
                                              "127.0.0.1 unicast 8018", "127.0.0.1 unicast 8019"}));
  // the network sockets were made first, yet the loopback results lead
  EXPECT_THAT(addressesOf(discovery.servers()),
              ElementsAre("127.0.0.1", "127.0.0.1", "127.0.0.1", "10.213.0.1", "10.213.0.1", "10.213.0.1"));
}

TEST(MulticastNetns, AHopLimitAboveOneIsSetAndTheGroupStillAnswers) {
  QUVANE_REQUIRE_DISCOVERY_NAMESPACE("multicast");
  DiscoveryResponder::Config config;
  config.ports = {8018};
  config.addresses = {"10.213.0.1"};
  config.multicastInterface = "10.213.0.1";
  DiscoveryResponder responder(config, DiscoveryResponder::dataServer(oneServer("")));
  DeviceDiscovery discovery(15, {8018}, 4, [](uint32_t, uint32_t) { return LocalAddressList{{1, "10.213.0.1"}}; });
  discovery.discover(DiscoveryMessage::askServers, {}, {}, shortPassMs);
  EXPECT_THAT(addressesOf(discovery.servers()), ElementsAre("10.213.0.1"));
}

}  // namespace
}  // namespace quvane
