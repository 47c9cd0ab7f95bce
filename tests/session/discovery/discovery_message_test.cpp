#include "quvane/discovery/discovery_message.hpp"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;

json::object parseObject(const std::string& text) { return json::parse(text).as_object(); }

DiscoveryDeviceRecord device(const std::string& members) {
  return DiscoveryDeviceRecord::read(parseObject("{" + members + "}"));
}

std::vector<uint32_t> flagsOf(const DiscoveryDeviceRecord& record) {
  std::vector<uint32_t> flags;
  for (const DeviceInterface deviceInterface : record.interfaces) {
    flags.push_back(deviceInterface.flags());
  }
  return flags;
}

TEST(DiscoveryRequest, PlainRequestHasExactlyFourMembers) {
  const DiscoveryMessage request =
      DiscoveryMessage::makeRequest(3, "host-0123", DiscoveryMessage::askServers, {}, {});
  EXPECT_EQ(DiscoveryMessage::serialize(request),
            R"({"request":"qv-discovery-request","version":"3","id":"host-0123","servers":[]})");
}

TEST(DiscoveryRequest, DeviceIdIsNotWrittenWithoutTheDevicesFlag) {
  const DiscoveryMessage request =
      DiscoveryMessage::makeRequest(3, "h-1", DiscoveryMessage::askServers, {"DEV1234"}, {});
  EXPECT_EQ(DiscoveryMessage::serialize(request),
            R"({"request":"qv-discovery-request","version":"3","id":"h-1","servers":[]})");
}

TEST(DiscoveryRequest, ListsLeaveOutEmptyTextsAndMinimumVersionIsText) {
  DiscoveryMessage request = DiscoveryMessage::makeRequest(
      3, "h-1", DiscoveryMessage::askDevices | DiscoveryMessage::askServers, {"DEV1", "", "DEV2"}, {"", "ds"});
  request.minDiscoveryVersion = 2;
  EXPECT_EQ(DiscoveryMessage::serialize(request),
            R"({"request":"qv-discovery-request","version":"3","id":"h-1","minDiscoveryVersion":"2",)"
            R"("devices":["DEV1","DEV2"],"servers":["ds"]})");
}

TEST(DiscoveryRequest, KindTexts) {
  EXPECT_EQ(toString(DiscoveryKind::none), "");
  EXPECT_EQ(toString(DiscoveryKind::request), "qv-discovery-request");
  EXPECT_EQ(toString(DiscoveryKind::answer), "qv-discovery-answer");
  EXPECT_EQ(toString(DiscoveryKind::identify), "qv-discovery-identify");
  EXPECT_EQ(toString(static_cast<DiscoveryKind>(7)), "");
}

TEST(DiscoveryRequest, DiscoveryPortsInOrder) { EXPECT_THAT(discoveryPorts(), ElementsAre(8019, 8017, 8018)); }

struct HeaderCase {
  std::string json;
  DiscoveryKind kind;
  uint32_t version;
};

class DiscoveryHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DiscoveryHeader, KindAndVersion) {
  const DiscoveryMessage message = DiscoveryMessage::readHeader(parseObject(GetParam().json));
  EXPECT_EQ(message.kind, GetParam().kind);
  EXPECT_EQ(message.version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryHeader,
    ::testing::Values(HeaderCase{R"({"request":"qv-discovery-answer","version":"3"})", DiscoveryKind::answer, 3},
                      HeaderCase{R"({"request":"qv-discovery-request","version":"2"})", DiscoveryKind::request, 2},
                      HeaderCase{R"({"request":"qv-discovery-identify"})", DiscoveryKind::identify, 0},
                      HeaderCase{R"({"request":"QV-DISCOVERY-ANSWER","version":3})", DiscoveryKind::none, 0},
                      HeaderCase{R"({"request":2,"version":"x3"})", DiscoveryKind::none, 0},
                      HeaderCase{R"({"request":"other","version":"4rc1"})", DiscoveryKind::none, 4},
                      HeaderCase{R"({})", DiscoveryKind::none, 0}));

TEST(DiscoveryHeader, IdOriginAndMinimumVersion) {
  const DiscoveryMessage message = DiscoveryMessage::readHeader(
      parseObject(R"({"request":"qv-discovery-answer","id":"h-1","origin":"10.0.0.9","minDiscoveryVersion":"2"})"));
  EXPECT_EQ(message.id, "h-1");
  EXPECT_EQ(message.origin, "10.0.0.9");
  EXPECT_EQ(message.minDiscoveryVersion, 2u);
  const DiscoveryMessage other = DiscoveryMessage::readHeader(parseObject(R"({"id":5,"origin":["a"]})"));
  EXPECT_EQ(other.id, "");
  EXPECT_EQ(other.origin, "");
}

struct IntegerCase {
  std::string value;  // JSON text of the member
  int32_t statusFlags;
};

class DiscoveryIntegerRule : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(DiscoveryIntegerRule, StatusFlags) {
  EXPECT_EQ(device(R"("statusFlags":)" + GetParam().value).statusFlags, GetParam().statusFlags);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryIntegerRule,
                         ::testing::Values(IntegerCase{R"("17")", 17}, IntegerCase{R"("+17")", 17},
                                           IntegerCase{R"("-5")", -5}, IntegerCase{R"("2147483647")", 2147483647},
                                           IntegerCase{R"("-2147483648")", INT32_MIN},
                                           IntegerCase{R"("2147483648")", 0}, IntegerCase{R"("12a")", 0},
                                           IntegerCase{R"(" 12")", 0}, IntegerCase{R"("")", 0},
                                           IntegerCase{R"("+")", 0}, IntegerCase{"17", 17},
                                           IntegerCase{"-5", -5}, IntegerCase{"4294967297", 1},
                                           IntegerCase{"18446744073709551615", 0}, IntegerCase{"true", 0},
                                           IntegerCase{"1.5", 0}, IntegerCase{"1e2", 0},
                                           IntegerCase{"null", 0}, IntegerCase{"[1]", 0}));

TEST(DiscoveryIntegerRule, PortUsesSixteenBits) {
  const auto port = [](const std::string& value) {
    return DiscoveryServerRecord::read(parseObject(R"({"port":)" + value + "}")).port;
  };
  EXPECT_EQ(port(R"("8004")"), 8004);
  EXPECT_EQ(port(R"("65535")"), 65535);
  EXPECT_EQ(port(R"("65536")"), 0);
  EXPECT_EQ(port(R"("-1")"), 0);
  EXPECT_EQ(port("8004"), 8004);
  EXPECT_EQ(port("73540"), 8004);  // low 16 bits of 0x11F44
  EXPECT_EQ(port("true"), 0);
}

TEST(DiscoveryIntegerRule, LastRefreshUsesSixtyFourBits) {
  EXPECT_EQ(device(R"("lastRefresh":"9223372036854775807")").lastRefresh, INT64_MAX);
  EXPECT_EQ(device(R"("lastRefresh":"-9223372036854775808")").lastRefresh, INT64_MIN);
  EXPECT_EQ(device(R"("lastRefresh":"9223372036854775808")").lastRefresh, 0);
  EXPECT_EQ(device(R"("lastRefresh":1700000000123)").lastRefresh, 1700000000123);
  EXPECT_EQ(device(R"("lastRefresh":9223372036854775808)").lastRefresh, 0);
}

struct AvailableCase {
  std::string value;
  bool available;
};

class DiscoveryAvailable : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(DiscoveryAvailable, ValueRule) {
  EXPECT_EQ(device(R"("available":)" + GetParam().value).available, GetParam().available);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiscoveryAvailable,
                         ::testing::Values(AvailableCase{R"("1")", true}, AvailableCase{R"("+1")", true},
                                           AvailableCase{R"("001")", true}, AvailableCase{R"("+001")", true},
                                           AvailableCase{"1", true}, AvailableCase{"2", true},
                                           AvailableCase{"-1", true}, AvailableCase{"true", false},
                                           AvailableCase{"false", false}, AvailableCase{R"("yes")", false},
                                           AvailableCase{R"("0")", false}, AvailableCase{R"("2")", false},
                                           AvailableCase{R"("1.0")", false}, AvailableCase{R"("-1")", false},
                                           AvailableCase{"0", false}, AvailableCase{"1.0", false},
                                           AvailableCase{"null", false}));

TEST(DiscoveryDeviceRecord, Defaults) {
  const DiscoveryDeviceRecord record = device("");
  EXPECT_EQ(record.serial, "");
  EXPECT_TRUE(record.interfaces.empty());
  EXPECT_TRUE(record.isFree());
  EXPECT_FALSE(record.available);
  EXPECT_EQ(record.minServRev, -1);
  EXPECT_EQ(record.firmwareRev, 0);
  EXPECT_EQ(record.lastRefresh, 0);
}

TEST(DiscoveryDeviceRecord, MinimumServerRevisionZeroMeansNone) {
  EXPECT_EQ(device(R"("minServRev":"0")").minServRev, -1);
  EXPECT_EQ(device(R"("minServRev":0)").minServRev, -1);
  EXPECT_EQ(device(R"("minServRev":"x")").minServRev, -1);
  EXPECT_EQ(device(R"("minServRev":"22080")").minServRev, 22080);
}

TEST(DiscoveryDeviceRecord, OwnerAndStatusTexts) {
  EXPECT_EQ(device(R"("owner":"None")").owner, "");
  EXPECT_EQ(device(R"("owner":"NONE")").owner, "");
  EXPECT_EQ(device(R"("owner":"lab-pc")").owner, "lab-pc");
  EXPECT_EQ(device(R"("status":"free")").status, "Available");
  EXPECT_EQ(device(R"("status":"Free")").status, "Free");
  EXPECT_EQ(device(R"("status":"in use")").status, "in use");
}

TEST(DiscoveryDeviceRecord, Interfaces) {
  EXPECT_THAT(flagsOf(device(R"("interfaces":["1GbE","USB"])")), ElementsAre(1u, 2u));
  EXPECT_THAT(flagsOf(device(R"("interfaces":["PCIe","bogus"])")), ElementsAre(8u, 16u));
  EXPECT_THAT(flagsOf(device(R"("interfaces":["USB,PCIe"])")), ElementsAre(9u));
  EXPECT_THAT(flagsOf(device(R"("interfaces":[5,"none","","USB","USB"])")), ElementsAre(1u));
  EXPECT_TRUE(device(R"("interfaces":"USB")").interfaces.empty());
}

TEST(DiscoveryDeviceRecord, Connected) {
  EXPECT_EQ(device(R"("connected":"1GbE")").connected.flags(), 2u);
  EXPECT_FALSE(device(R"("connected":"1GbE")").isFree());
  EXPECT_EQ(device(R"("connected":"none")").connected.flags(), 0u);
  EXPECT_EQ(device(R"("connected":8)").connected.flags(), 0u);
  EXPECT_TRUE(device(R"("connected":"")").isFree());
}

TEST(DiscoveryDeviceRecord, TextMembersOfOtherKindsTakeTheDefault) {
  const DiscoveryDeviceRecord record =
      device(R"("serial":1234,"type":null,"address":["a"],"options":"MF\nMD","connectedServerUid":"ds-1")");
  EXPECT_EQ(record.serial, "");
  EXPECT_EQ(record.type, "");
  EXPECT_EQ(record.address, "");
  EXPECT_EQ(record.options, "MF\nMD");
  EXPECT_EQ(record.connectedServerUid, "ds-1");
}

TEST(DiscoveryServerRecord, Members) {
  const DiscoveryServerRecord record = DiscoveryServerRecord::read(parseObject(
      R"({"uid":"ds-1","type":"DataServer","addresses":["10.0.0.5",7,"10.0.0.6"],"port":"8004",)"
      R"("apiVersion":"6","serverVersion":"23.02","minClientRev":41000,)"
      R"("devices":[{"serial":"DEV1"},"junk",{"serial":"DEV2"}]})"));
  EXPECT_EQ(record.uid, "ds-1");
  EXPECT_TRUE(record.isDataServer());
  EXPECT_THAT(record.addresses, ElementsAre("10.0.0.5", "", "10.0.0.6"));
  EXPECT_EQ(record.port, 8004);
  EXPECT_EQ(record.apiVersion, 6);
  EXPECT_EQ(record.serverVersion, "23.02");
  EXPECT_EQ(record.minClientRev, 41000);
  ASSERT_EQ(record.devices.size(), 2u);
  EXPECT_EQ(record.devices[1].serial, "DEV2");
}

TEST(DiscoveryServerRecord, IsDataServerIgnoresCaseOnly) {
  const auto typed = [](const std::string& type) {
    DiscoveryServerRecord record;
    record.type = type;
    return record.isDataServer();
  };
  EXPECT_TRUE(typed("dataserver"));
  EXPECT_TRUE(typed("DATASERVER"));
  EXPECT_FALSE(typed("dataserver2"));
  EXPECT_FALSE(typed("orchestrator"));
  EXPECT_FALSE(typed(""));
}

TEST(DiscoveryServerRecord, DevicesOnlyFromAnArray) {
  const DiscoveryServerRecord record =
      DiscoveryServerRecord::read(parseObject(R"({"devices":{"serial":"DEV1"},"addresses":"10.0.0.5"})"));
  EXPECT_TRUE(record.devices.empty());
  EXPECT_TRUE(record.addresses.empty());
}

TEST(DiscoveryMessageRead, AnswerWithBothLists) {
  const DiscoveryMessage message = DiscoveryMessage::read(parseObject(
      R"({"request":"qv-discovery-answer","version":"3","id":"h-1",)"
      R"("servers":[{"uid":"ds-1","devices":[{"serial":"DEV3456"}]}],"devices":[{"serial":"DEV8000"}]})"));
  ASSERT_EQ(message.servers.size(), 1u);
  ASSERT_EQ(message.servers[0].devices.size(), 1u);
  EXPECT_EQ(message.servers[0].devices[0].serial, "DEV3456");
  ASSERT_EQ(message.devices.size(), 1u);
  EXPECT_EQ(message.devices[0].serial, "DEV8000");
}

struct EscapeCase {
  std::string in;
  std::string out;
};

class EscapeNewlines : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeNewlines, OnlyInsideQuotedTexts) { EXPECT_EQ(escapeNewlinesInQuotes(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeNewlines,
    ::testing::Values(EscapeCase{"{\"a\":\"x\ny\"}", "{\"a\":\"x\\ny\"}"},
                      EscapeCase{"{\n\"a\":\"x\"\n}", "{\n\"a\":\"x\"\n}"},
                      EscapeCase{"\"a\n\n\"", "\"a\\n\\n\""},
                      // an escaped quote does not end the text, so the line feed after it is inside
                      EscapeCase{"{\"a\":\"q\\\"\nr\",\n\"b\":1}", "{\"a\":\"q\\\"\\nr\",\n\"b\":1}"},
                      // no closing quote: nothing changes
                      EscapeCase{"{\"a\":\"x\ny}", "{\"a\":\"x\ny}"}, EscapeCase{"", ""},
                      EscapeCase{"no quotes\n", "no quotes\n"}));

TEST(DiscoveryParse, RawLineFeedInAValueReadsAsLineFeed) {
  const DiscoveryMessage message = DiscoveryMessage::parse(
      "{\"request\":\"qv-discovery-answer\",\"servers\":[{\"devices\":[{\"options\":\"MF\nMD\"}]}]}");
  ASSERT_EQ(message.servers.size(), 1u);
  ASSERT_EQ(message.servers[0].devices.size(), 1u);
  EXPECT_EQ(message.servers[0].devices[0].options, "MF\nMD");
}

TEST(DiscoveryParse, PrettyPrintedAnswerWithEscapedQuoteParses) {
  const DiscoveryMessage message = DiscoveryMessage::parse(
      "{\n  \"request\": \"qv-discovery-answer\",\n  \"id\": \"a\\\"b\",\n  \"version\": \"3\"\n}");
  EXPECT_EQ(message.kind, DiscoveryKind::answer);
  EXPECT_EQ(message.id, "a\"b");
  EXPECT_EQ(message.version, 3u);
}

std::string nested(int depth) { return std::string(depth - 1, '[') + std::string(depth - 1, ']'); }

class DiscoveryParseFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(DiscoveryParseFailure, RaisesQVException) {
  EXPECT_THROW(DiscoveryMessage::parse(GetParam()), QVException);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryParseFailure,
    ::testing::Values(std::string("{not json"), std::string("[1,2]"), std::string("\"text\""), std::string("42"),
                      std::string(""), std::string("{\"id\":\"unterminated}"), std::string("{\"a\":1,}"),
                      std::string("{\"a\":1 /* note */}"), std::string("{\"a\":\"\xff\xfe\"}"),
                      std::string("{\"a\":1}{\"b\":2}"),
                      // 33 levels including the object itself
                      "{\"a\":" + nested(33) + "}"));

TEST(DiscoveryParse, ThirtyTwoLevelsAreAccepted) {
  EXPECT_NO_THROW(DiscoveryMessage::parse("{\"a\":" + nested(32) + "}"));
}

TEST(DiscoveryParse, LongAnswerCutToTheDatagramSizeFailsToParse) {
  const std::string head = R"({"request":"qv-discovery-answer","id":"h-1","pad":")";
  const std::string answer = head + std::string(5000 - head.size() - 2, 'x') + R"("})";
  ASSERT_EQ(answer.size(), 5000u);
  EXPECT_NO_THROW(DiscoveryMessage::parse(answer));
  EXPECT_THROW(DiscoveryMessage::parse(answer.substr(0, discoveryDatagramSize)), QVException);
}

}  // namespace
}  // namespace quvane
