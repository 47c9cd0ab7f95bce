#include "quvane/discovery/device_connectivity.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/lexical_cast.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "test_support.hpp"

namespace quvane {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;

constexpr uint64_t familyKnown = DeviceAddress::familyKnown;
constexpr uint64_t serialKnown = DeviceAddress::serialKnown;
constexpr uint64_t hostKnown = DeviceAddress::hostKnown;
constexpr uint64_t portKnown = DeviceAddress::portKnown;

/// A connectivity whose discovery finds no local address: a pass sends nothing and returns at
/// once. Counts the passes.
struct OfflineConnectivity {
  int passes = 0;
  CoreDefaultDeviceConnectivity connectivity{[this](uint32_t, uint32_t) {
    ++passes;
    return LocalAddressList{};
  }};
};

struct AddressCase {
  std::string text;
  uint64_t flags;
  DeviceFamily family;
  uint32_t serial;
  std::string host;
  uint16_t port;
};

class ParseDeviceAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseDeviceAddress, Fields) {
  const AddressCase& c = GetParam();
  const DeviceAddress address = CoreDefaultDeviceConnectivity::parseDeviceAddress(c.text);
  EXPECT_EQ(address.flags, c.flags);
  EXPECT_EQ(address.family, c.family);
  EXPECT_EQ(address.serialNumber, c.serial);
  EXPECT_EQ(address.host, c.host);
  EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDeviceAddress,
    ::testing::Values(
        AddressCase{"192.168.1.10:8004", hostKnown | portKnown, DeviceFamily::None, 0, "192.168.1.10", 8004},
        AddressCase{"dev1234", familyKnown | serialKnown, DeviceFamily::Brixo, 1234, "", 0},
        AddressCase{"DEV1234", familyKnown | serialKnown, DeviceFamily::Brixo, 1234, "", 0},
        AddressCase{"dev0123", familyKnown | serialKnown, DeviceFamily::Brixo, 123, "", 0},
        AddressCase{"dev18500", familyKnown | serialKnown, DeviceFamily::Brixo, 18500, "", 0},
        AddressCase{"dev2500", familyKnown | serialKnown, DeviceFamily::Catrel, 2500, "", 0},
        AddressCase{"dev20000", familyKnown | serialKnown, DeviceFamily::Catrel, 20000, "", 0},
        AddressCase{"dev3000", familyKnown | serialKnown, DeviceFamily::Dornik, 3000, "", 0},
        AddressCase{"dev8000:8006", familyKnown | serialKnown | portKnown, DeviceFamily::Evrano, 8000, "", 8006},
        AddressCase{"dev10000", familyKnown | serialKnown, DeviceFamily::Ulvard, 10000, "", 0},
        AddressCase{"dev12000", familyKnown | serialKnown, DeviceFamily::Fenvik, 12000, "", 0},
        AddressCase{"dev16000", familyKnown | serialKnown, DeviceFamily::FenvikAcc, 16000, "", 0},
        AddressCase{"dev22000", familyKnown | serialKnown, DeviceFamily::Gostel, 22000, "", 0},
        AddressCase{"dev99999", serialKnown, DeviceFamily::None, 99999, "", 0},
        AddressCase{"dev14000", serialKnown, DeviceFamily::None, 14000, "", 0},
        AddressCase{"DORNIK-DEV3456.local:8004", familyKnown | serialKnown | hostKnown | portKnown,
                    DeviceFamily::Dornik, 3456, "DORNIK-DEV3456.local", 8004},
        AddressCase{"dornik-dev3456.local", familyKnown | serialKnown | hostKnown, DeviceFamily::Dornik, 3456,
                    "dornik-dev3456.local", 0},
        // a prefix decides the family whatever the serial's range
        AddressCase{"evrano-dev1234", familyKnown | serialKnown, DeviceFamily::Evrano, 1234, "", 0},
        AddressCase{"Catrel-Dev2001.lab.example", familyKnown | serialKnown | hostKnown, DeviceFamily::Catrel, 2001,
                    "Catrel-Dev2001.lab.example", 0},
        AddressCase{"fenvikacc-dev16001.x", familyKnown | serialKnown | hostKnown, DeviceFamily::FenvikAcc, 16001,
                    "fenvikacc-dev16001.x", 0},
        AddressCase{"BRIXO-dev99999", familyKnown | serialKnown, DeviceFamily::Brixo, 99999, "", 0},
        AddressCase{"ulvard-dev1", familyKnown | serialKnown, DeviceFamily::Ulvard, 1, "", 0},
        AddressCase{"fenvik-dev1", familyKnown | serialKnown, DeviceFamily::Fenvik, 1, "", 0},
        AddressCase{"gostel-dev1", familyKnown | serialKnown, DeviceFamily::Gostel, 1, "", 0},
        AddressCase{"my-host:8004", hostKnown | portKnown, DeviceFamily::None, 0, "my-host", 8004},
        AddressCase{"my-host", hostKnown, DeviceFamily::None, 0, "my-host", 0},
        AddressCase{"dev12ab", hostKnown, DeviceFamily::None, 0, "dev12ab", 0},
        AddressCase{"1.2.3:80", hostKnown | portKnown, DeviceFamily::None, 0, "1.2.3", 80}));

struct AddressError {
  std::string text;
  std::string message;
};

class ParseDeviceAddressError : public ::testing::TestWithParam<AddressError> {};

TEST_P(ParseDeviceAddressError, MessageAndCode) {
  try {
    CoreDefaultDeviceConnectivity::parseDeviceAddress(GetParam().text);
    FAIL() << "no exception for " << GetParam().text;
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), GetParam().message.c_str());
    EXPECT_EQ(error.code(), 0x801B);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDeviceAddressError,
    ::testing::Values(AddressError{"192.168.1.10", "Plain IP should be provided with explicit port number."},
                      AddressError{"dev123.local", "Use prefixed device name (e.g. 'dornik-devNNN') in hostname context."},
                      AddressError{"dev3456.lab:8004",
                                   "Use prefixed device name (e.g. 'dornik-devNNN') in hostname context."},
                      AddressError{"a:b", "No valid device serial string."},
                      AddressError{"", "No valid device serial string."},
                      AddressError{"host:", "No valid device serial string."},
                      AddressError{"a:1:2", "No valid device serial string."}));

TEST(ParseDeviceAddress, NumbersThatDoNotFitFailWithTheConversionError) {
  for (const char* text : {"192.168.1.10:65536", "dev1234:70000", "dev4294967296", "my-host:99999"}) {
    EXPECT_THROW(CoreDefaultDeviceConnectivity::parseDeviceAddress(text), boost::bad_lexical_cast) << text;
  }
}

TEST(ParseDeviceAddress, ForcedPortIsLogged) {
  LogCapture log;
  CoreDefaultDeviceConnectivity::parseDeviceAddress("my-host:8004");
  EXPECT_EQ(log.count("debug", "Port is specified. Will force port."), 1);
  CoreDefaultDeviceConnectivity::parseDeviceAddress("my-host");
  EXPECT_EQ(log.count("debug", "Port is specified. Will force port."), 1);
}

struct StoredCase {
  std::string address;
  std::string id;
  std::string serverAddress;
  int64_t serverPort;
  int64_t apiLevel;
  std::string interfaces;
  int passes;
};

class FindWithoutAnswer : public ::testing::TestWithParam<StoredCase> {};

TEST_P(FindWithoutAnswer, RecordFromTheAddressAlone) {
  const StoredCase& c = GetParam();
  OfflineConnectivity offline;
  CoreDefaultDeviceConnectivity& connectivity = offline.connectivity;
  EXPECT_EQ(connectivity.find(c.address), c.id);
  EXPECT_EQ(offline.passes, c.passes);
  EXPECT_EQ(connectivity.getPropString(c.id, "deviceid"), c.id);
  EXPECT_EQ(connectivity.getPropString(c.id, "serveraddress"), c.serverAddress);
  EXPECT_EQ(connectivity.getPropInteger(c.id, "serverport"), c.serverPort);
  EXPECT_EQ(connectivity.getPropInteger(c.id, "apilevel"), c.apiLevel);
  EXPECT_EQ(connectivity.getPropString(c.id, "interfaces"), c.interfaces);
  EXPECT_EQ(connectivity.getPropInteger(c.id, "discoverable"), 0);
  EXPECT_EQ(connectivity.getPropString(c.id, "devicetype"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindWithoutAnswer,
    ::testing::Values(StoredCase{"192.168.1.10:8004", "192.168.1.10", "192.168.1.10", 8004, 6, "", 0},
                      StoredCase{"dev1234", "DEV1234", "127.0.0.1", 8005, 1, "USB", 1},
                      StoredCase{"dev3000", "DEV3000", "dornik-dev3000", 8004, 6, "PCIe", 1},
                      StoredCase{"dev2500", "DEV2500", "127.0.0.1", 8004, 6, "USB\n1GbE", 1},
                      StoredCase{"dev8000:8006", "DEV8000", "127.0.0.1", 8006, 6, "USB\n1GbE", 1},
                      StoredCase{"dev16000", "DEV16000", "127.0.0.1", 8004, 6, "1GbE", 1},
                      StoredCase{"dev99999", "DEV99999", "127.0.0.1", 8004, 6, "", 1},
                      StoredCase{"dev0123", "DEV123", "127.0.0.1", 8005, 1, "USB", 1},
                      StoredCase{"evrano-dev1234", "DEV1234", "127.0.0.1", 8004, 6, "USB\n1GbE", 1},
                      StoredCase{"DORNIK-DEV3456.local:8004", "DEV3456", "DORNIK-DEV3456.local", 8004, 6, "PCIe", 0},
                      StoredCase{"dornik-dev3456.local", "DEV3456", "dornik-dev3456.local", 8004, 6, "PCIe", 0},
                      StoredCase{"my-host:8004", "MY-HOST", "my-host", 8004, 6, "", 0},
                      StoredCase{"my-host", "MY-HOST", "my-host", 8004, 6, "", 0}));

TEST(CoreDefaultDeviceConnectivity, GetIgnoresLetterCaseOfTheId) {
  OfflineConnectivity offline;
  offline.connectivity.find("my-host:8004");
  EXPECT_EQ(offline.connectivity.get("my-host").id, "MY-HOST");
  EXPECT_EQ(offline.connectivity.get("My-Host").serverPort, 8004);
}

TEST(CoreDefaultDeviceConnectivity, UnknownIdIsNotFound) {
  OfflineConnectivity offline;
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { offline.connectivity.get("DEV1"); },
           [&] { offline.connectivity.getJson("DEV1"); },
           [&] { offline.connectivity.getPropInteger("DEV1", "serverport"); },
           [&] { offline.connectivity.getPropString("DEV1", "serveraddress"); }}) {
    try {
      read();
      ADD_FAILURE() << "no exception";
    } catch (const QVException& error) {
      EXPECT_STREQ(error.what(), "Device not found.");
      EXPECT_EQ(error.code(), 0x801B);
    }
  }
}

TEST(CoreDefaultDeviceConnectivity, PropertyKeysAreExact) {
  OfflineConnectivity offline;
  offline.connectivity.find("dev1234");
  EXPECT_EQ(offline.connectivity.getPropInteger("DEV1234", "timestamp"), 0);
  try {
    offline.connectivity.getPropInteger("DEV1234", "ServerPort");
    ADD_FAILURE() << "no exception";
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), "Property 'ServerPort' of type Integer not found.");
    EXPECT_EQ(error.code(), 0x800E);
  }
  try {
    offline.connectivity.getPropString("DEV1234", "serverport");
    ADD_FAILURE() << "no exception";
  } catch (const QVException& error) {
    EXPECT_STREQ(error.what(), "Property 'serverport' of type String not found.");
    EXPECT_EQ(error.code(), 0x800E);
  }
}

TEST(CoreDefaultDeviceConnectivity, EveryPropertyKeyOfAnUndiscoveredDevice) {
  OfflineConnectivity offline;
  offline.connectivity.find("dev2500");
  const std::vector<std::pair<std::string, int64_t>> integers{
      {"timestamp", 0},    {"serverport", 8004},  {"apilevel", 6},    {"discoverable", 0},  {"available", 0},
      {"statusflags", 0},  {"minclientrev", 0},   {"firmwarerev", 0}, {"minserverrev", 0}};
  for (const auto& [key, value] : integers) {
    EXPECT_EQ(offline.connectivity.getPropInteger("dev2500", key), value) << key;
  }
  const std::vector<std::pair<std::string, std::string>> texts{
      {"deviceid", "DEV2500"}, {"devicetype", ""}, {"serveraddress", "127.0.0.1"}, {"interfaces", "USB\n1GbE"},
      {"connected", ""},       {"owner", ""},      {"status", ""},                 {"options", ""},
      {"serverversion", ""}};
  for (const auto& [key, value] : texts) {
    EXPECT_EQ(offline.connectivity.getPropString("dev2500", key), value) << key;
  }
}

TEST(CoreDefaultDeviceConnectivity, JsonOfAnUndiscoveredDevice) {
  OfflineConnectivity offline;
  offline.connectivity.find("dev2500");
  EXPECT_EQ(offline.connectivity.getJson("DEV2500"),
            "{\n"
            "    \"timestamp\": \"0\",\n"
            "    \"deviceid\": \"DEV2500\",\n"
            "    \"devicetype\": \"\",\n"
            "    \"serveraddress\": \"127.0.0.1\",\n"
            "    \"serverport\": \"8004\",\n"
            "    \"apilevel\": \"6\",\n"
            "    \"serverversion\": \"\",\n"
            "    \"minclientrev\": \"0\",\n"
            "    \"discoverable\": \"false\",\n"
            "    \"interfaces\": [\n"
            "        \"USB\",\n"
            "        \"1GbE\"\n"
            "    ],\n"
            "    \"connected\": \"\",\n"
            "    \"available\": \"false\",\n"
            "    \"owner\": \"\",\n"
            "    \"status\": \"\",\n"
            "    \"statusflags\": \"0\",\n"
            "    \"options\": \"\",\n"
            "    \"firmwarerev\": \"0\",\n"
            "    \"minserverrev\": \"0\"\n"
            "}\n");
  const boost::json::value parsed = boost::json::parse(offline.connectivity.getJson("DEV2500"));
  EXPECT_EQ(parsed.at("interfaces").as_array().size(), 2u);
}

TEST(CoreDefaultDeviceConnectivity, JsonEscapesTexts) {
  OfflineConnectivity offline;
  const std::string id = offline.connectivity.find("a\"b\\c:8004");
  const boost::json::value parsed = boost::json::parse(offline.connectivity.getJson(id));
  EXPECT_EQ(parsed.at("serveraddress").as_string(), "a\"b\\c");
  EXPECT_EQ(parsed.at("interfaces").as_string(), "");
}

TEST(CoreDefaultDeviceConnectivity, FailingDiscoveryFallsBackInFind) {
  LogCapture log;
  CoreDefaultDeviceConnectivity connectivity([](uint32_t, uint32_t) -> LocalAddressList {
    throw std::runtime_error("interface list unreadable");
  });
  EXPECT_EQ(connectivity.find("dev1234"), "DEV1234");
  EXPECT_EQ(connectivity.getPropInteger("DEV1234", "serverport"), 8005);
  EXPECT_EQ(log.count("warning",
                      "Discovery failed. Will fall back to access device by name resolution. interface list unreadable"),
            1);
}

TEST(CoreDefaultDeviceConnectivity, FailingDiscoveryPropagatesFromFindAll) {
  CoreDefaultDeviceConnectivity connectivity([](uint32_t, uint32_t) -> LocalAddressList {
    throw std::runtime_error("interface list unreadable");
  });
  EXPECT_THROW(connectivity.findAll(), std::runtime_error);
}

TEST(CoreDefaultDeviceConnectivity, FindAllWithoutLocalAddressFindsNothing) {
  LogCapture log;
  OfflineConnectivity offline;
  EXPECT_TRUE(offline.connectivity.findAll().empty());
  EXPECT_EQ(log.count("debug", "No local adresses to discover on"), 1);
}

TEST(CoreDefaultDeviceConnectivity, DiscoveryAsksForEveryKindWithNumericLoopbackIpv4Options) {
  uint32_t mask = 0;
  uint32_t options = 0;
  CoreDefaultDeviceConnectivity connectivity([&](uint32_t kindMask, uint32_t addressOptions) {
    mask = kindMask;
    options = addressOptions;
    return LocalAddressList{};
  });
  connectivity.find("dev1234");
  EXPECT_EQ(mask, 15u);
  EXPECT_EQ(options, 17u);
}

TEST(InterfaceRank, Table) {
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::pcie)), 0);
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::usb)), 1);
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::gbe)), 2);
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::none)), 3);
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::unknown)), 4);
  EXPECT_EQ(interfaceRank(DeviceInterface(DeviceInterface::usb | DeviceInterface::gbe)), 4);
}

DiscoveryDeviceRecord candidate(const std::string& members) {
  return DiscoveryDeviceRecord::read(boost::json::parse("{" + members + "}").as_object());
}

struct CandidateCase {
  std::string a;
  std::string b;
  bool aFirst;
  bool bFirst;
};

class CandidateBefore : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(CandidateBefore, Order) {
  EXPECT_EQ(candidateBefore(candidate(GetParam().a), candidate(GetParam().b)), GetParam().aFirst);
  EXPECT_EQ(candidateBefore(candidate(GetParam().b), candidate(GetParam().a)), GetParam().bFirst);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateBefore,
    ::testing::Values(
        // on a known server first, even before a free one
        CandidateCase{R"("connectedServerUid":"ds-1","connected":"USB")", R"("address":"127.0.0.1")", true, false},
        CandidateCase{R"("connectedServerUid":"ds-1")", R"("connected":"PCIe")", true, false},
        // then free before connected
        CandidateCase{R"("address":"10.0.0.1")", R"("connected":"PCIe","address":"127.0.0.1")", true, false},
        // both free: 127.0.0.1, then any address, then none
        CandidateCase{R"("address":"127.0.0.1")", R"("address":"10.0.0.1")", true, false},
        CandidateCase{R"("address":"10.0.0.1")", R"("address":"")", false, true},
        CandidateCase{R"("address":"10.0.0.1")", R"("address":"10.0.0.2")", false, false},
        // both connected: best interface, PCIe before USB before 1GbE
        CandidateCase{R"("connected":"USB","interfaces":["1GbE","PCIe"])", R"("connected":"USB","interfaces":["USB"])",
                      true, false},
        CandidateCase{R"("connected":"USB","interfaces":["1GbE"])", R"("connected":"USB","interfaces":[])", true,
                      false},
        CandidateCase{R"("connected":"USB","interfaces":["bogus"])", R"("connected":"USB")", false, false}));

TEST(DeviceAddressFromDiscovery, CopiesTheRecord) {
  const DiscoveryDeviceRecord record = candidate(
      R"("serial":"DEV2345","type":"CATRELLI","address":"10.0.0.7","interfaces":["1GbE","USB"],"connected":"1GbE",)"
      R"("connectedServerUid":"ds-1","available":"1","owner":"lab","status":"free","statusFlags":"3",)"
      R"("options":"\nMF\n\nMD\n","firmwareRev":"71000")");
  std::vector<DiscoveryServerRecord> servers(3);
  servers[0].uid = "ds-1";
  servers[0].serverVersion = "23.02.0";
  servers[0].minClientRev = 1;
  servers[2].uid = "ds-1";
  servers[2].serverVersion = "23.02.1";
  servers[2].minClientRev = 2;
  const DeviceAddress address = DeviceAddress::fromDiscovery(record, servers);
  EXPECT_EQ(address.flags, familyKnown | hostKnown | DeviceAddress::discovered);
  EXPECT_EQ(address.family, DeviceFamily::Catrel);
  EXPECT_EQ(address.type, "CATRELLI");
  EXPECT_EQ(address.host, "10.0.0.7");
  EXPECT_THAT(address.interfaces, ElementsAre("USB", "1GbE"));
  EXPECT_EQ(address.connected, "1GbE");
  EXPECT_TRUE(address.available);
  EXPECT_EQ(address.owner, "lab");
  EXPECT_EQ(address.status, "Available");
  EXPECT_EQ(address.statusFlags, 3u);
  EXPECT_EQ(address.firmwareRev, 71000u);
  EXPECT_EQ(address.minServRev, 4294967295u);
  EXPECT_THAT(address.options, ElementsAre("MF", "", "MD"));
  // the last server with the connected uid
  EXPECT_EQ(address.serverVersion, "23.02.1");
  EXPECT_EQ(address.minClientRev, 2u);
}

TEST(DeviceAddressFromDiscovery, EmptyOptionsGiveOneEmptyName) {
  const DeviceAddress address = DeviceAddress::fromDiscovery(candidate(R"("type":"BRIXOLI")"), {});
  EXPECT_THAT(address.options, ElementsAre(""));
  EXPECT_EQ(address.connected, "");
  EXPECT_EQ(address.serverVersion, "");
  EXPECT_EQ(address.minClientRev, 0u);
}

TEST(DeviceAddressFromDiscovery, DornikInterfacesAreMergedAcrossServersByRank) {
  std::vector<DiscoveryServerRecord> servers(2);
  servers[0].devices = {candidate(R"("serial":"DEV3456","interfaces":["1GbE"])"),
                        candidate(R"("serial":"DEV3999","interfaces":["USB"])")};
  servers[1].devices = {candidate(R"("serial":"DEV3456","interfaces":["USB","PCIe"])"),
                        candidate(R"("serial":"dev3456","interfaces":["bogus"])")};
  const DiscoveryDeviceRecord record = candidate(R"("serial":"DEV3456","type":"DORNIKLI","interfaces":["1GbE"])");
  EXPECT_THAT(DeviceAddress::fromDiscovery(record, servers).interfaces, ElementsAre("PCIe", "USB", "1GbE"));
  // other families keep their own interfaces, in value order
  const DiscoveryDeviceRecord catrel = candidate(R"("serial":"DEV3456","type":"CATREL","interfaces":["PCIe","USB"])");
  EXPECT_THAT(DeviceAddress::fromDiscovery(catrel, servers).interfaces, ElementsAre("USB", "PCIe"));
}

}  // namespace
}  // namespace quvane
