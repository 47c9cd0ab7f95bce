// Reads of subtrees and refused writes through the API session, alike over both protocols: the
// binary message server, and a server that speaks only Cap'n Proto, reached through the automatic
// connection's fallback to the broker.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/test/both_protocols.hpp"
#include "quvane/test/eventually.hpp"

namespace quvane::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

class ApiSessionProtocolsTest : public BothProtocolsTest {
 protected:
  void SetUp() override { connect(); }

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

// Each protocol breaks what it has: a binary message frame, or a Cap'n Proto reply or value. A kind
// without counterpart is refused, so that no fault is asked for in vain.
TEST_P(ApiSessionProtocolsTest, TheMalformedFaultBreaksTheNextReplyAloneOrIsRefused) {
  const std::string freq = "/dev2345/oscs/0/freq";
  const auto breaksTheNextReply = [&](int kind) {
    SCOPED_TRACE(kind);
    api.setDouble("/qv/sim/faults/malformed", kind);
    EXPECT_THROW(api.getDouble(freq), QVException);
    EXPECT_EQ(api.getDouble(freq), 1e5);
    EXPECT_EQ(api.getInt("/qv/sim/faults/malformed"), 0);
  };
  breaksTheNextReply(1);
  if (GetParam() == Protocol::binmsg) {
    breaksTheNextReply(2);  // 3 ends the connection; 4 to 8 break poll data (the same-answer table)
    return;
  }
  for (const int kind : {2, 3, 4}) {
    SCOPED_TRACE(kind);
    try {
      api.setDouble("/qv/sim/faults/malformed", kind);
      ADD_FAILURE() << "the set passed";
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
      EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("kinds are 1, 5, 6, 7 and 8"));
    }
    EXPECT_EQ(api.getInt("/qv/sim/faults/malformed"), 0);
    EXPECT_EQ(api.getDouble(freq), 1e5);
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ApiSessionProtocolsTest, ::testing::Values(Protocol::binmsg, Protocol::capnp),
                         protocolName);

// One request per row, each answered alike over both protocols.
struct SameAnswerRow {
  const char* name;
  std::function<void(ProtocolServer&, ApiSession&)> check;
};

/// The code a call ends with: 0 when it passes.
template <typename Call>
uint32_t codeOf(Call&& call) {
  try {
    call();
    return 0;
  } catch (const QVException& e) {
    return e.code();
  }
}

template <typename Call>
void expectCode(Call&& call, uint32_t code, const std::string& named = {}) {
  try {
    call();
    ADD_FAILURE() << "the call passed";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr(named));
  }
}

const std::string kFreq = "/dev2345/oscs/0/freq";
const std::string kProgram = "/dev2345/cpus/0/program";
const std::string kGains = "/dev2345/calibration/0/gains";

/// The node of a path in the result of a get, or null.
const QvNode* nodeOf(const QvNodeList& nodes, const std::string& path) {
  for (const auto& node : nodes) {
    if (node->name() == path) return node.get();
  }
  return nullptr;
}

/// The next event with data of one path, skipping others; fails the test after the limit.
QVEvent& pollEventOf(ApiSession& api, QVEvent& event, const std::string& path) {
  EXPECT_TRUE(eventually([&] {
    api.pollDataEx(event, 10);
    return event.count != 0 && lowerAscii(event.path) == path;
  }));
  return event;
}

/// The simulator's fault of the next streamed batch (a malformed kind) met by both front ends' polls
/// of a demodulator stream: the C API's never hand out data of another path or timestamps that step
/// back, and tell the loss with the sample-loss code naming the path, then go on; the node-tree
/// polls flag the path's data as lost and hold no other path.
void expectStreamFaultLostOnItsPath(ProtocolServer& s, ApiSession& api, int kind) {
  const std::string path = "/dev2345/demods/0/sample";
  const auto event = std::make_unique<QVEvent>();
  api.subscribe(path);
  s.streamSamples(path);
  uint64_t last = 0;
  bool told = false;
  std::size_t after = 0;
  const auto pollOne = [&] {
    try {
      api.pollDataEx(*event, 10);
    } catch (const ApiSampleLossException& e) {
      EXPECT_THAT(lowerAscii(e.what()), ::testing::HasSubstr(path));
      told = true;
      return;
    }
    if (event->count == 0) return;
    ASSERT_EQ(lowerAscii(event->path), path);
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
    for (uint32_t k = 0; k < event->count; ++k) {
      QVDemodSample sample;
      std::memcpy(&sample, event->data + k * sizeof sample, sizeof sample);
      EXPECT_GT(sample.timestamp, last);
      last = sample.timestamp;
    }
    after += told ? event->count : 0;
  };
  ASSERT_TRUE(eventually([&] {
    pollOne();
    return last != 0;
  }));
  api.setDouble("/qv/sim/faults/malformed", kind);
  EXPECT_TRUE(eventually([&] {
    s.streamSamples(path);
    pollOne();
    return told && after > 0;
  }));
  api.setDouble("/qv/sim/faults/malformed", kind);
  EXPECT_TRUE(eventually([&] {
    s.streamSamples(path);
    const CoreNodeTree tree = api.poll(0.05, 100, 0);
    for (const auto& [polled, node] : tree) EXPECT_EQ(polled, path);
    return tree.count(path) != 0 && tree.at(path)->lastChunkContinuity()->data_loss;
  }));
  EXPECT_EQ(api.getInt("/qv/sim/faults/malformed"), 0);
}

const SameAnswerRow kSameAnswerRows[] = {
    {"CellSetFailingPartWayAppliesTheAcceptedRows",
     [](ProtocolServer& s, ApiSession& api) {
       api.beginTransaction();
       api.transactionalSetDouble("/dev2345/oscs/0/freq", 1234.5);
       api.transactionalSetDouble("/dev2345/system/properties/timebase", 1);
       api.transactionalSetInt("/dev2345/demods/1/order", 3);
       expectCode([&] { api.endTransaction(); }, QV_ERROR_READONLY);
       EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1234.5);
       EXPECT_EQ(api.getInt("/dev2345/demods/1/order"), 3);
     }},
    {"SetOfASubtreeWritesEverySettingBelowIt",
     [](ProtocolServer& s, ApiSession& api) {
       api.setDouble("/dev2345/oscs", 2500);
       const std::vector<std::string> leaves = api.listNodes("/dev2345/oscs", 1 | 4 | 8);
       ASSERT_GT(leaves.size(), 1u);
       for (const std::string& leaf : leaves) EXPECT_EQ(api.getDouble(leaf), 2500) << leaf;
     }},
    {"SetOfADeviceWritesEverySettingThatTakesTheValueAndAnswersForTheLast",
     [](ProtocolServer& s, ApiSession& api) {
       // Byte and text settings, which refuse a number, are listed between these two.
       const std::string offset = "/dev2345/auxouts/0/offset";
       const std::vector<std::string> settings = api.listNodes("/dev2345", 1 | 4 | 8);
       ASSERT_FALSE(settings.empty());
       const uint32_t lastAlone = codeOf([&] { api.setDouble(settings.back(), 7); });
       EXPECT_EQ(codeOf([&] { api.setDouble("/dev2345/", 7); }), lastAlone);
       EXPECT_EQ(api.getDouble(offset), 7);
       EXPECT_EQ(api.getDouble(kFreq), 7);
     }},
    {"ByteArrayOfTheLargestSizeIsWrittenAndOneByteMoreRefused",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string path = "/dev2345/cpus/0/program";
       std::vector<uint8_t> bytes(std::size_t{64} << 20, 0x5a);
       api.setByte(path, bytes);
       EXPECT_EQ(api.getByte(path).size(), bytes.size());
       bytes.push_back(0x5a);
       expectCode([&] { api.setByte(path, bytes); }, QV_ERROR_LENGTH);
       expectCode([&] { api.syncSetByte(path, bytes); }, QV_ERROR_LENGTH);
     }},
    {"GetOfADeviceReadsANodeLargerThanOneEvent",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string path = "/dev2345/calibration/0/gains";
       const std::vector<double> gains((5u << 20) / sizeof(double), 0.25);
       api.setVector(path, gains.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, gains.size());
       bool found = false;
       for (const auto& node : api.get("/dev2345", 0)) {
         if (node->name() != path) continue;
         found = true;
         const auto* vector = dynamic_cast<const qvData<CoreVectorData>*>(node.get());
         ASSERT_NE(vector, nullptr);
         const auto& samples = vector->chunkList().back()->samples;
         ASSERT_EQ(samples.size(), 1u);
         EXPECT_EQ(samples.front().elementCount(), gains.size());
       }
       EXPECT_TRUE(found);
     }},
    {"EveryReadTakesItsOwnKindOnly",
     [](ProtocolServer& s, ApiSession& api) {
       api.setDouble(kFreq, 1000.7);
       const std::vector<std::uint8_t> bytes{1, 0, 2};
       api.setByte(kProgram, bytes);
       api.setInt("/dev2345/demods/1/order", 3);
       EXPECT_EQ(api.getDouble(kFreq), 1000.7);
       EXPECT_EQ(api.getInt("/dev2345/demods/1/order"), 3);
       EXPECT_EQ(api.getByte(kProgram), bytes);
       EXPECT_EQ(api.getString("/dev2345/features/devtype"), "DORNIKLI");
       const std::vector<std::pair<std::string, std::function<void()>>> reads = {
           {kFreq, [&] { api.getInt(kFreq); }},
           {kFreq, [&] { api.getComplex(kFreq); }},
           {kFreq, [&] { api.getString(kFreq); }},
           {"/dev2345/demods/1/order", [&] { api.getDouble("/dev2345/demods/1/order"); }},
           {"/dev2345/features/devtype", [&] { api.getDouble("/dev2345/features/devtype"); }},
           {kGains, [&] { api.getDouble(kGains); }},
           {kGains, [&] { api.getByte(kGains); }},
           {kProgram, [&] { api.getInt(kProgram); }},
       };
       for (std::size_t k = 0; k < std::size(reads); ++k) {
         SCOPED_TRACE(k);
         expectCode(reads[k].second, QV_ERROR_SERVER_INTERNAL, reads[k].first);
       }
     }},
    {"BytesAndVectorsOfUint8AreWrittenAlike",
     [](ProtocolServer& s, ApiSession& api) {
       const std::vector<std::uint8_t> bytes{7, 0, 9};
       api.setVector(kProgram, bytes.data(), QV_VECTOR_ELEMENT_TYPE_UINT8, bytes.size());
       EXPECT_EQ(api.getByte(kProgram), bytes);
       const double numbers[] = {1.5, 2.5};
       expectCode([&] { api.setVector(kProgram, numbers, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2); },
                  QV_ERROR_GETDATA_WRONG_TYPE, kProgram);
       api.setByte(kGains, bytes);
       const QvNodeList nodes = api.get(kGains, 0);
       const auto* gains = dynamic_cast<const qvData<CoreVectorData>*>(nodeOf(nodes, kGains));
       ASSERT_NE(gains, nullptr);
       const auto& vector = gains->chunkList().back()->samples.back();
       EXPECT_EQ(vector.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT8);
       EXPECT_EQ(vector.elementCount(), bytes.size());
     }},
    {"AnUnknownDeviceIsRefusedNamingIt",
     [](ProtocolServer& s, ApiSession& api) {
       api.echoDevice("dev2345");
       expectCode([&] { api.echoDevice("dev9999"); }, QV_ERROR_COMMAND, "DEV9999");
       expectCode([&] { api.connectDevice("dev9999", "1GbE", ""); }, QV_ERROR_COMMAND, "DEV9999");
       expectCode([&] { api.disconnectDevice("dev9999"); }, QV_ERROR_COMMAND, "DEV9999");
       EXPECT_EQ(api.getDouble(kFreq), 1e5);
     }},
    {"AJsonListingOfNothingIsAnEmptyObject",
     [](ProtocolServer& s, ApiSession& api) {
       EXPECT_EQ(api.listNodesJson("/dev2345/no/such/branch", 0), "{\n}\n");
       EXPECT_THAT(lowerAscii(api.listNodesJson(kFreq, 0)), ::testing::HasSubstr("\"" + kFreq + "\""));
     }},
    {"GetOfADeviceReadsAByteArrayLargerThanOneEvent",
     [](ProtocolServer& s, ApiSession& api) {
       std::vector<std::uint8_t> bytes((5u << 20) + 3);
       for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(k * 7);
       api.setByte(kProgram, bytes);
       const QvNodeList nodes = api.get("/dev2345", 0);
       EXPECT_NE(nodeOf(nodes, kFreq), nullptr);
       const auto* program = dynamic_cast<const qvData<CoreString>*>(nodeOf(nodes, kProgram));
       ASSERT_NE(program, nullptr);
       const auto& samples = program->chunkList().back()->samples;
       ASSERT_EQ(samples.size(), 1u);
       EXPECT_GT(samples.front().timestamp, 0u);
       EXPECT_TRUE(samples.front().value == std::string(bytes.begin(), bytes.end()));
     }},
    {"AReplyDelaySetAsADoubleDelaysTheReplies",
     [](ProtocolServer& s, ApiSession& api) {
       constexpr auto kDelay = std::chrono::milliseconds(300);
       api.setDouble("/qv/sim/faults/replydelay", static_cast<double>(kDelay.count()));
       const auto start = std::chrono::steady_clock::now();
       EXPECT_EQ(api.getInt("/qv/sim/faults/replydelay"), kDelay.count());
       EXPECT_GE(std::chrono::steady_clock::now() - start, kDelay);
       api.setInt("/qv/sim/faults/replydelay", 0);
     }},
    {"ADropSetAsADoubleClosesTheConnection",
     [](ProtocolServer& s, ApiSession& api) {
       const uint64_t connections = s.connectionCount();
       api.setDouble("/qv/sim/faults/drop", 1);
       if (s.orchestrator) {
         // The broker connects again to a data server that holds no subscription of the session
         // (the README's protocol section): the next call goes over a new link.
         EXPECT_TRUE(eventually([&] {
           try {
             return api.getDouble(kFreq) == 1e5 && s.connectionCount() > connections;
           } catch (const QVException& e) {
             EXPECT_EQ(e.code(), QV_ERROR_CONNECTION) << e.what();
             return false;
           }
         }));
         return;
       }
       EXPECT_TRUE(eventually([&] {
         try {
           api.getDouble(kFreq);
           return false;
         } catch (const QVException& e) {
           return e.code() == QV_ERROR_CONNECTION;
         }
       }));
     }},
    {"LoseSamplesSetAsADoubleLeavesAGapThatThePollFlags",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string path = "/dev2345/demods/0/sample";
       const auto lossIn = [&](const CoreNodeTree& tree) {
         return tree.count(path) == 1 && tree.at(path)->lastChunkContinuity()->data_loss;
       };
       api.subscribe(path);
       s.streamSamples(path);
       ASSERT_EQ(api.poll(0.05, 100, 8).count(path), 1u);
       s.streamSamples(path);
       EXPECT_FALSE(lossIn(api.poll(0.05, 100, 8)));
       api.setDouble("/qv/sim/faults/losesamples", 10);
       s.streamSamples(path);
       EXPECT_TRUE(eventually([&] { return lossIn(api.poll(0.05, 100, 8)); }));
     }},
    {"AValueThatCannotBeReadIsALossAndTheConnectionGoesOn",
     [](ProtocolServer& s, ApiSession& api) {
       const auto event = std::make_unique<QVEvent>();
       for (const int kind : {5, 6}) {
         SCOPED_TRACE(kind);
         api.setDouble("/qv/sim/faults/malformed", kind);
         api.getAsEvent(kFreq);
         bool lost = false;
         EXPECT_TRUE(eventually([&] {
           try {
             api.pollDataEx(*event, 10);
           } catch (const ApiSampleLossException& e) {
             EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("the connection goes on"));
             lost = true;
           }
           return lost;
         }));
         EXPECT_EQ(event->count, 0u);
         api.getAsEvent(kFreq);
         EXPECT_EQ(pollEventOf(api, *event, kFreq).valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
       }
     }},
    {"AnEmptyPathIsRefusedAndChangesNothing",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string offset = "/dev2345/auxouts/0/offset";
       const double offsetBefore = api.getDouble(offset);
       const double seven = 7;
       const std::vector<std::function<void()>> calls = {
           [&] { api.setDouble("", 7); },
           [&] { api.setDouble("/", 7); },
           [&] { api.setInt("", 7); },
           [&] { api.setComplex("", 7, 0); },
           [&] { api.setString("", "7"); },
           [&] { api.setByte("", {7}); },
           [&] { api.syncSetDouble("", 7); },
           [&] { api.syncSetInt("", 7); },
           [&] { api.syncSetString("", "7"); },
           [&] { api.asyncSetDouble("", 7); },
           [&] { api.asyncSetInt("", 7); },
           [&] { api.setVector("", &seven, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1); },
           [&] {
             api.beginTransaction();
             api.transactionalSetDouble("", 7);
           },
           [&] { api.subscribe(""); },
           [&] { api.asyncSubscribe("", 1); },
           [&] { api.unsubscribe(""); },
           [&] { api.getAsEvent(""); },
           [&] { api.getDouble(""); },
           [&] { api.getString(""); },
           [&] { api.get("", 0); },
       };
       for (std::size_t k = 0; k < calls.size(); ++k) {
         SCOPED_TRACE(k);
         expectCode(calls[k], QV_ERROR_INVALID_ARGUMENT, "No node path was given");
       }
       api.endTransaction();
       EXPECT_EQ(api.getDouble(kFreq), 1e5);
       EXPECT_EQ(api.getDouble(offset), offsetBefore);
       EXPECT_EQ(api.getInt("/qv/sim/faults/drop"), 0);
       EXPECT_TRUE(api.poll(0.05, 10, 0).empty());
     }},
    {"SubscriptionsOfAnUnknownDeviceAreRefusedNamingIt",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string path = "/dev9999/demods/0/sample";
       expectCode([&] { api.subscribe(path); }, QV_ERROR_COMMAND, "DEV9999");
       expectCode([&] { api.unsubscribe(path); }, QV_ERROR_COMMAND, "DEV9999");
       api.unsubscribe("/dev2345/demods/0/sample");
       EXPECT_EQ(api.getDouble(kFreq), 1e5);
     }},
    {"AListingOfTheRootNamesTheTopLevel",
     [](ProtocolServer& s, ApiSession& api) {
       for (const std::string root : {"", "/"}) {
         SCOPED_TRACE(root);
         std::set<std::string> names;
         for (const std::string& name : api.listNodes(root, 0)) names.insert(lowerAscii(name));
         EXPECT_THAT(names, ::testing::Contains("/dev2345"));
         EXPECT_THAT(names, Not(Contains("/dev2345/oscs")));
       }
     }},
    {"AnEmptyPollLeavesNoPathOfAnEarlierOne",
     [](ProtocolServer& s, ApiSession& api) {
       const auto event = std::make_unique<QVEvent>();
       api.getAsEvent(kFreq);
       ASSERT_EQ(pollEventOf(api, *event, kFreq).valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
       EXPECT_TRUE(eventually([&] {
         api.pollDataEx(*event, 10);
         return event->count == 0;
       }));
       EXPECT_EQ(event->valueType, 0u);
       EXPECT_EQ(event->path[0], '\0');
     }},
    {"ABatchOfADamagedPathIsLostOnTheSubscribedPath",
     [](ProtocolServer& s, ApiSession& api) { expectStreamFaultLostOnItsPath(s, api, 7); }},
    {"ABatchSentTwiceIsDroppedAndFlagged",
     [](ProtocolServer& s, ApiSession& api) { expectStreamFaultLostOnItsPath(s, api, 8); }},
    {"FirstPollAfterALossHandsOutWhatArrivedFlaggedThenFails",
     [](ProtocolServer& s, ApiSession& api) {
       const std::string path = "/dev2345/demods/0/sample";
       api.subscribe(path);
       s.streamSamples(path);
       ASSERT_EQ(api.poll(0.05, 100, 0).count(path), 1u);
       s.streamSamples(path);
       s.dropConnections();
       const CoreNodeTree first = api.poll(0.05, 100, 0);
       ASSERT_EQ(first.count(path), 1u);
       EXPECT_TRUE(first.at(path)->lastChunkContinuity()->data_loss);
       expectCode([&] { api.poll(0.05, 100, 0); }, QV_ERROR_CONNECTION);
     }},
};

using SameAnswerCase = std::tuple<Protocol, Reach, std::size_t>;

class SameAnswerTest : public ::testing::TestWithParam<SameAnswerCase> {
 protected:
  void SetUp() override {
    servers = std::make_unique<ProtocolServer>(std::get<0>(GetParam()), sim::SimOptions{}, sim::CapnpSimOptions{},
                                               std::get<1>(GetParam()));
    api.connect("127.0.0.1", servers->port(), QV_API_LEVEL6, "");
  }

  std::unique_ptr<ProtocolServer> servers;
  ApiSession api;
};

TEST_P(SameAnswerTest, TheSameRequestGetsTheSameAnswer) {
  kSameAnswerRows[std::get<2>(GetParam())].check(*servers, api);
}

// Each row over both protocols, straight to the data server and through the broker.
INSTANTIATE_TEST_SUITE_P(
    Rows, SameAnswerTest,
    ::testing::Combine(::testing::Values(Protocol::binmsg, Protocol::capnp), ::testing::Values(Reach::direct, Reach::broker),
                       ::testing::Range(std::size_t{0}, std::size(kSameAnswerRows))),
    [](const ::testing::TestParamInfo<SameAnswerCase>& info) {
      return std::string(kSameAnswerRows[std::get<2>(info.param)].name) + "_" +
             protocolName(::testing::TestParamInfo<Protocol>(std::get<0>(info.param), info.index)) +
             (std::get<1>(info.param) == Reach::broker ? "_broker" : "");
    });

}  // namespace
}  // namespace quvane::test
