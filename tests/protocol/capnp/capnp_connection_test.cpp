// CapnProtoConnection against the simulated data server's Cap'n Proto port over loopback: what it
// sends (as the server recorded it) and what it makes of the answers.
#include "quvane/capnp/capnp_connection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const NodePath kRate("/dev2345/demods/0/rate");
const NodePath kFrequency("/dev2345/oscs/0/freq");

class CapnpConnectionTest : public CapnpSimFixture {};

class ConnectedCapnpTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    connect();
    server->clearCalls();
  }
};

TEST_F(CapnpConnectionTest, ConnectsPastTheHelloAndDisconnects) {
  LogCapture log;
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(connection->connectionApiLevel(), QV_API_LEVEL6);
  connect();
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(connection->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_EQ(await(connection->getDoubleData(kFrequency)), 1e5);
  const std::string address = "127.0.0.1:" + std::to_string(server->port());
  EXPECT_TRUE(log.hasLine("debug", "Successfully connected to Kernel at " + address));
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_TRUE(log.hasLine("debug", "Disconnecting from Kernel at " + address));
  log.clear();
  connection->disconnect();
  EXPECT_FALSE(log.contains("Kernel"));
  // Reconnects after a disconnect.
  connect();
  EXPECT_EQ(await(connection->getIntegerData(NodePath("/dev2345/demods/0/order"))), 3);
}

TEST_F(CapnpConnectionTest, RefusedAndUnknownHostsHaveTheCodesOfABinaryMessageConnect) {
  auto gone = std::make_unique<sim::CapnpServerSim>();
  gone->start();
  const uint16_t closed = gone->port();
  gone.reset();
  struct Case {
    std::string host;
    uint16_t port;
    int32_t code;
  };
  for (const Case& c : {Case{"127.0.0.1", closed, 0x800A}, Case{"no-such-host.invalid", closed, 0x800B}}) {
    SCOPED_TRACE(c.host);
    try {
      settle(connection->connect(c.host, c.port, QV_API_LEVEL6)).unwrap();
      ADD_FAILURE() << "connected";
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_NE(std::string(e.what()).find("Unable to connect to the data server at " + c.host + ":"),
                std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(connection->isConnected());
  }
}

TEST_F(CapnpConnectionTest, SplitHelloIsAccepted) {
  server->setHelloFault(sim::CapnpHelloFault::split);
  connect();
  EXPECT_EQ(await(connection->getDoubleData(kFrequency)), 1e5);
}

TEST_F(CapnpConnectionTest, HelloCutShortFailsTheConnect) {
  LogCapture log;
  server->setHelloFault(sim::CapnpHelloFault::truncated);
  std::string text = "no failure";
  try {
    settle(connection->connect("127.0.0.1", server->port(), QV_API_LEVEL6)).unwrap();
  } catch (const ApiConnectionException& e) {
    // The connection's code, as a binary-message data server's refusal has.
    text = e.what();
  }
  EXPECT_NE(text.find("Unable to connect to the data server at 127.0.0.1:" + std::to_string(server->port()) + ": "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Connection closed before the server's 256-byte greeting was complete"), std::string::npos)
      << text;
  EXPECT_FALSE(connection->isConnected());
  EXPECT_TRUE(log.hasLine("debug", "Failed to connecte to Kernel at 127.0.0.1:" + std::to_string(server->port())));
}

TEST_F(CapnpConnectionTest, ClosedPortFailsAndAFailedReconnectKeepsTheSession) {
  const uint16_t open = server->port();
  sim::CapnpServerSim other;
  other.start();
  const uint16_t closed = other.port();
  other.stop();
  EXPECT_NE(failure(connection->connect("127.0.0.1", closed, QV_API_LEVEL6)), "no failure");
  EXPECT_FALSE(connection->isConnected());
  connect();
  EXPECT_NE(failure(connection->connect("127.0.0.1", closed, QV_API_LEVEL6)), "no failure");
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(await(connection->getDoubleData(kFrequency)), 1e5);
  EXPECT_EQ(server->port(), open);
}

TEST_F(CapnpConnectionTest, WithoutSessionOperationsThrowAndFixedAnswersStay) {
  const std::string notConnected = ApiConnectionException("Not connected to a data server.").what();
  const std::vector<std::function<void()>> calls = {
      [&] { connection->getDoubleData(kFrequency); },
      [&] { connection->listNodes(NodePaths("/dev2345"), 0); },
      [&] { connection->setIntegerData(kRate, 1, SetValueMode::plain); },
      [&] { connection->sync(); },
      [&] { connection->beginTransaction(); },
      [&] { connection->getValueAsPollData(kRate); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no throw";
    } catch (const ApiConnectionException& e) {
      EXPECT_EQ(e.what(), notConnected);
    }
  }
  EXPECT_EQ(failure(connection->subscribe(kRate)), notConnected);
  EXPECT_EQ(failure(connection->getSample(kRate, nullptr, 0, 3)), QVException("Not implemented.").what());
  EXPECT_EQ(failure(connection->poll(*event, 10ms)), "Cannot call 'poll' directly on a capnp connection.");
  EXPECT_FALSE(await(connection->isBrixoServer()));
  EXPECT_TRUE(connection->hasNewGetSupport());
  EXPECT_FALSE(connection->isServerRevisionAvailable());
  EXPECT_FALSE(connection->supportsDirectPoll());
}

TEST_F(ConnectedCapnpTest, TypedGetsOfEveryValueType) {
  EXPECT_EQ(await(connection->getIntegerData(NodePath("/dev2345/demods/0/order"))), 3);
  EXPECT_EQ(await(connection->getDoubleData(kFrequency)), 1e5);
  EXPECT_EQ(await(connection->getComplexData(NodePath("/dev8047/sigouts/0/iqgain"))), std::complex<double>(1, 0));
  const auto bytes = await(connection->getBinaryData(NodePath("/dev2345/system/fwlog")));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "boot ok");
  // The server's spelling of the path, and no conversion between alternatives.
  EXPECT_NE(failure(connection->getIntegerData(kFrequency))
                .find("Cannot get the value at path '/dev2345/oscs/0/freq' as an integer because the node holds a double."),
            std::string::npos);
  const auto gets = callsOf("getValues");
  ASSERT_EQ(gets.size(), 5u);
  EXPECT_EQ(gets[0].paths, std::vector<std::string>{"/dev2345/demods/0/order"});
  EXPECT_EQ(gets[0].interfaceId, 0xb9d445582da4a55cull);
  EXPECT_EQ(gets[0].methodId, 1);
  EXPECT_TRUE(gets[0].client.empty());
}

TEST_F(ConnectedCapnpTest, ServerErrorsOfAGetKeepTheirCode) {
  server->setPathError("/dev2345/oscs/0/freq", 0x8010, "busy");
  try {
    await(connection->getDoubleData(kFrequency));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8010);
    EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos);
  }
  try {
    await(connection->getDoubleData(NodePath("/dev2345/oscs/9/freq")));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), QV_WARNING_NOTFOUND);
  }
}

TEST_F(ConnectedCapnpTest, ListsWithTheCallersFlagsAndOneClientIdentity) {
  const auto children = await(connection->listNodes(NodePaths("/dev2345/oscs"), 0));
  EXPECT_EQ(children, (std::vector<std::string>{"/dev2345/oscs/0", "/dev2345/oscs/1"}));
  const auto rates = await(connection->listNodes(NodePaths("/dev2345/demods/*/rate"), 0));
  EXPECT_EQ(rates.size(), 4u);
  const auto both = await(connection->listNodes(
      NodePaths(std::vector<NodePath>{NodePath("/dev2345/oscs/0/freq"), NodePath("/dev8047/oscs/7/freq")}), 0));
  EXPECT_EQ(both, (std::vector<std::string>{"/dev2345/oscs/0/freq", "/dev8047/oscs/7/freq"}));
  const auto json = await(connection->listNodesJson(NodePaths("/dev2345/oscs/0/freq"), 0));
  EXPECT_NE(json.string().find("\"/DEV2345/OSCS/0/FREQ\""), std::string::npos) << json.string();
  EXPECT_TRUE(await(connection->listNodes(NodePaths("/dev2345/nothing"), 0)).empty());

  const auto listings = server->calls();
  ASSERT_EQ(listings.size(), 5u);
  EXPECT_EQ(listings[2].paths, std::vector<std::string>{"/dev2345/oscs/0/freq,/dev8047/oscs/7/freq"});
  EXPECT_EQ(listings[3].method, "listNodesJson");
  EXPECT_EQ(listings[3].methodId, 5);
  for (const auto& call : listings) {
    EXPECT_EQ(call.flags, 0u);
    EXPECT_EQ(call.client, clientId());
  }
  // A version-4 UUID, and another one for another connection.
  EXPECT_EQ(static_cast<uint8_t>(clientId()[6]) >> 4, 4);
  EXPECT_EQ(static_cast<uint8_t>(clientId()[8]) >> 6, 2);
  CapnProtoConnection other(network(), timer(), sink);
  await(other.connect("127.0.0.1", server->port(), QV_API_LEVEL6));
  await(other.listNodes(NodePaths("/dev2345"), 7));
  EXPECT_NE(server->calls().back().client, clientId());
  EXPECT_EQ(server->calls().back().flags, 7u);
}

TEST_F(ConnectedCapnpTest, GetNodesListsWithLeafFlagsAndReadsLazily) {
  auto events = await(connection->getNodes(NodePaths("/dev2345/oscs"), 1));
  ASSERT_EQ(events.size(), 2u);
  const auto listing = callsOf("listNodes");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].flags, 1u | 2u | 4u);
  EXPECT_EQ(callsOf("getValues").at(0).paths,
            (std::vector<std::string>{"/dev2345/oscs/0/freq", "/dev2345/oscs/1/freq"}));
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i]->fillEvent(*event);
    EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
    EXPECT_EQ(std::string(event->path), i == 0 ? "/DEV2345/OSCS/0/FREQ" : "/DEV2345/OSCS/1/FREQ");
    double value;
    std::memcpy(&value, event->data + 8, 8);
    EXPECT_EQ(value, i == 0 ? 1e5 : 2e5);
    EXPECT_FALSE(events[i]->hasMoreData());
  }
  server->clearCalls();
  EXPECT_TRUE(await(connection->getNodes(NodePaths("/dev2345/nothing"), 0)).empty());
  EXPECT_EQ(callsOf("getValues").at(0).paths.size(), 0u);
}

TEST_F(ConnectedCapnpTest, VectorLargerThanOneEventIsReadInBlocksFromOneLazyEvent) {
  const NodePath wave("/dev8047/awgs/0/waveform/waves/3");
  std::vector<uint32_t> elements(1500000);  // 6 MB: two blocks
  for (std::size_t i = 0; i < elements.size(); ++i) elements[i] = static_cast<uint32_t>(i * 7);
  await(connection->setVector(wave, elements.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, elements.size(),
                              SetValueMode::plain));
  auto events = await(connection->getNodes(NodePaths(wave.string()), 0));
  ASSERT_EQ(events.size(), 1u);
  std::vector<uint8_t> received;
  int blocks = 0;
  EXPECT_TRUE(events[0]->hasMoreData());
  while (events[0]->hasMoreData() && blocks < 10) {
    events[0]->fillEvent(*event);
    ++blocks;
    QVVectorBlockHeader header;
    std::memcpy(&header, event->data, sizeof header);
    EXPECT_EQ(header.totalElements, elements.size());
    EXPECT_EQ(header.blockOffset * 4, received.size());
    const uint8_t* data = event->data + sizeof header;
    received.insert(received.end(), data, data + std::size_t{header.blockElements} * 4);
  }
  EXPECT_EQ(blocks, 2);
  ASSERT_EQ(received.size(), elements.size() * 4);
  EXPECT_EQ(std::memcmp(received.data(), elements.data(), received.size()), 0);
}

TEST_F(ConnectedCapnpTest, SetsInEveryModeListFirstAndAcknowledgeNoValue) {
  EXPECT_FALSE(await(connection->setDoubleData(kFrequency, 3e5, SetValueMode::plain)).has_value());
  EXPECT_FALSE(await(connection->setIntegerData(NodePath("/dev2345/demods/0/order"), 5, SetValueMode::sync))
                   .has_value());
  EXPECT_FALSE(await(connection->setComplexData(NodePath("/dev8047/sigouts/1/iqgain"), {0.5, -0.5},
                                                SetValueMode::plain))
                   .has_value());
  await(connection->setStringData(NodePath("/dev8047/awgs/0/sequencer/program"), std::string("play();\0x", 9),
                                  SetValueMode::plain));
  await(connection->setBinaryData(NodePath("/dev2345/cpus/0/program"), {1, 0, 2}, SetValueMode::plain));
  const std::vector<uint16_t> wave = {1, 2, 3, 65535};
  await(connection->setVector(NodePath("/dev8047/awgs/0/waveform/waves/1"), wave.data(), QV_VECTOR_ELEMENT_TYPE_UINT16,
                              wave.size(), SetValueMode::plain));
  await(connection->setDoubleData(NodePath("/dev2345/oscs/1/freq"), 7e5, SetValueMode::async));

  EXPECT_EQ(await(connection->getDoubleData(kFrequency)), 3e5);
  EXPECT_EQ(await(connection->getIntegerData(NodePath("/dev2345/demods/0/order"))), 5);
  EXPECT_EQ(await(connection->getComplexData(NodePath("/dev8047/sigouts/1/iqgain"))), std::complex<double>(0.5, -0.5));
  const auto program = await(connection->getBinaryData(NodePath("/dev8047/awgs/0/sequencer/program")));
  EXPECT_EQ(std::string(program.begin(), program.end()), "play();");
  const auto bytes = await(connection->getBinaryData(NodePath("/dev2345/cpus/0/program")));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 2}));
  EXPECT_EQ(await(connection->getDoubleData(NodePath("/dev2345/oscs/1/freq"))), 7e5);

  const auto listings = callsOf("listNodes");
  ASSERT_EQ(listings.size(), 7u);
  for (const auto& listing : listings) {
    EXPECT_EQ(listing.flags, 14u);
    EXPECT_EQ(listing.client, clientId());
  }
  const auto sets = callsOf("setValue");
  ASSERT_EQ(sets.size(), 7u);
  const std::vector<int> tags = {1, 0, 2, 3, 4, 4, 1};
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].mode, 1) << i;
    EXPECT_EQ(sets[i].valueTag, tags[i]) << i;
    EXPECT_TRUE(sets[i].client.empty());
  }
  EXPECT_EQ(sets[4].elementType, QV_VECTOR_ELEMENT_TYPE_UINT8);  // a byte array is a vector, not a text
  EXPECT_EQ(sets[4].dataBytes, 3u);
  EXPECT_EQ(sets[5].elementType, QV_VECTOR_ELEMENT_TYPE_UINT16);
  EXPECT_EQ(sets[5].dataBytes, 8u);
}

TEST_F(ConnectedCapnpTest, SetOfManyNodesReportsTheLastAndLogsTheOthers) {
  LogCapture log;
  server->setPathError("/dev2345/sigouts/0/amplitudes/1", 0x8010, "refused");
  await(connection->setDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/*"), 0.25, SetValueMode::plain));
  const auto sets = callsOf("setValue");
  ASSERT_EQ(sets.size(), 4u);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].paths.at(0), "/dev2345/sigouts/0/amplitudes/" + std::to_string(i));
  }
  EXPECT_TRUE(log.hasLine("error", "Setting of path '/dev2345/sigouts/0/amplitudes/1' failed"));
  EXPECT_EQ(await(connection->getDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/3"))), 0.25);

  // An asynchronous refusal shows up in the log of the next plain set, whose own result counts.
  log.clear();
  await(connection->setDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/1"), 0.5, SetValueMode::async));
  EXPECT_FALSE(log.contains("failed"));
  await(connection->setDoubleData(kFrequency, 1e5, SetValueMode::plain));
  EXPECT_TRUE(log.hasLine("error", "Setting of path '/dev2345/sigouts/0/amplitudes/1' failed"));
  // The refusal as the result of a plain set of its own.
  try {
    await(connection->setDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/1"), 0.5, SetValueMode::plain));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8010);
  }
}

TEST_F(ConnectedCapnpTest, SetOfAPathThatNamesNothing) {
  LogCapture log;
  const NodePath missing("/dev2345/nothing");
  try {
    await(connection->setIntegerData(missing, 1, SetValueMode::plain));
    FAIL();
  } catch (const ApiNotFoundException&) {
  }
  EXPECT_TRUE(log.hasLine("error", "Path '/dev2345/nothing' not found."));
  log.clear();
  await(connection->setIntegerData(missing, 1, SetValueMode::async));
  EXPECT_TRUE(log.hasLine("error", "Path '/dev2345/nothing' not found."));
  EXPECT_TRUE(callsOf("setValue").empty());
  EXPECT_EQ(failure(connection->setIntegerData(NodePath("/dev2345/demods/0/order"), 2, static_cast<SetValueMode>(4))),
            "Unknown SetValueMode");
  EXPECT_TRUE(eventually([&] { return callsOf("setValue").size() == 1; }));  // sent before the refusal
}

TEST_F(ConnectedCapnpTest, SetOfANodeThatIsNoSettingLetsTheServerSayWhy) {
  const NodePath devtype("/dev2345/features/devtype");
  try {
    await(connection->setStringData(devtype, "X", SetValueMode::plain));
    FAIL() << "a write to a read-only node passed";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_READONLY);
    EXPECT_EQ(e.extended(), "Node /dev2345/features/devtype is read-only.");
  }
  const auto listings = callsOf("listNodes");
  ASSERT_EQ(listings.size(), 2u);
  EXPECT_EQ(listings[0].flags, 14u);  // the settings the path names: none
  EXPECT_EQ(listings[1].flags, 6u);   // the nodes it names
  ASSERT_EQ(callsOf("setValue").size(), 1u);
  EXPECT_EQ(callsOf("setValue")[0].paths, std::vector<std::string>{"/dev2345/features/devtype"});

  // In a transaction the refusal is the transaction's result.
  await(connection->beginTransaction());
  await(connection->setStringData(devtype, "X", SetValueMode::transactional));
  try {
    await(connection->endTransaction());
    FAIL() << "a transaction with a refused write passed";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_READONLY);
  }
  EXPECT_EQ(await(connection->getBinaryData(devtype)), (std::vector<uint8_t>{'D', 'O', 'R', 'N', 'I', 'K', 'L', 'I'}));
}

TEST_F(ConnectedCapnpTest, SetVectorOfTextStopsAtItsZero) {
  const char text[10] = {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x', 'x', 'x'};
  await(connection->setVector(NodePath("/dev8047/awgs/0/waveform/waves/2"), text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 10,
                              SetValueMode::plain));
  EXPECT_EQ(callsOf("setValue").at(0).dataBytes, 3u);
  await(connection->setVector(NodePath("/dev8047/awgs/0/waveform/waves/2"), text, static_cast<QVVectorElementType_enum>(12),
                              10, SetValueMode::async));
  ASSERT_TRUE(eventually([&] { return callsOf("setValue").size() == 2; }));
  EXPECT_EQ(callsOf("setValue").at(1).elementType, 12);
  EXPECT_EQ(callsOf("setValue").at(1).dataBytes, 0u);
}

struct TransactionCase {
  const char* name;
  std::vector<std::string> paths;  // set in this order with mode 3
  std::string expected;            // "" for success
  int32_t code;
};

TEST_F(ConnectedCapnpTest, TransactionsReportTheirFailuresOnce) {
  server->setPathError("/dev2345/sigouts/0/amplitudes/1", 0x8010, "first refusal");
  server->setPathError("/dev2345/sigouts/0/amplitudes/2", 0x8011, "second refusal");
  const std::string ok = "/dev2345/sigouts/0/amplitudes/0";
  const std::string refusedA = "/dev2345/sigouts/0/amplitudes/1";
  const std::string refusedB = "/dev2345/sigouts/0/amplitudes/2";
  const std::vector<TransactionCase> cases = {
      {"all accepted", {ok, ok}, "", 0},
      {"one refusal", {ok, refusedA}, "first refusal", 0x8010},
      {"two refusals", {refusedA, ok, refusedB}, "Transaction failed for several paths: \nException: ", 0x8000},
      {"not found and refusal", {"/dev2345/none", refusedA}, ApiNotFoundException("/dev2345/none").what(), 0x4003},
      {"two not found", {"/dev2345/a", "/dev2345/b"}, ApiNotFoundException("/dev2345/a, /dev2345/b").what(), 0x4003},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_TRUE(await(connection->hasTransactionSupport()));
    await(connection->beginTransaction());
    for (const auto& path : c.paths) {
      EXPECT_FALSE(await(connection->setDoubleData(NodePath(path), 0.125, SetValueMode::transactional)).has_value());
    }
    const auto result = settle(connection->endTransaction());
    if (c.expected.empty()) {
      EXPECT_FALSE(result.hasException()) << c.name;
      continue;
    }
    try {
      result.unwrap();
      ADD_FAILURE() << c.name;
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
      if (c.code == 0x8000) {
        EXPECT_NE(std::string(e.what()).find("second refusal"), std::string::npos) << e.what();
        EXPECT_TRUE(log.contains("Transaction failed for several paths: "));
      } else {
        EXPECT_FALSE(log.contains("Transaction failed"));
      }
    }
  }
  // Nothing queued: nothing on the wire.
  server->clearCalls();
  await(connection->endTransaction());
  EXPECT_TRUE(server->calls().empty());
}

TEST_F(ConnectedCapnpTest, UnfinishedTransactionIsCarriedAndSyncEndsIt) {
  LogCapture log;
  server->setPathError("/dev2345/sigouts/0/amplitudes/1", 0x8010, "refused");
  await(connection->beginTransaction());
  await(connection->setDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/1"), 1, SetValueMode::transactional));
  await(connection->beginTransaction());
  EXPECT_TRUE(log.hasLine("error", "Previous transaction wasn't finalized!"));
  EXPECT_THROW(await(connection->endTransaction()), ApiServerException);

  await(connection->beginTransaction());
  await(connection->setDoubleData(NodePath("/dev2345/sigouts/0/amplitudes/1"), 1, SetValueMode::transactional));
  const auto synced = await(connection->sync());
  ASSERT_EQ(synced.size(), 1u);
  await(connection->endTransaction());  // the sync ended it: nothing left to report
}

TEST_F(ConnectedCapnpTest, SyncReadsTheSyncNodeAfterPendingSets) {
  await(connection->setDoubleData(kFrequency, 2e5, SetValueMode::async));
  const auto synced = await(connection->sync());
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].device, DeviceSerial("DEV2345"));
  EXPECT_GT(synced[0].timestamp, 0u);
  const auto calls = server->calls();
  ASSERT_EQ(calls.back().method, "getValues");
  EXPECT_EQ(calls.back().paths, std::vector<std::string>{"raw/stats/sync"});
  EXPECT_EQ(calls[calls.size() - 2].method, "setValue");  // answered before the sync read
  server->clearCalls();
  await(connection->echoDevice(DeviceSerial("DEV8047")));
  EXPECT_EQ(callsOf("getValues").at(0).paths, std::vector<std::string>{"raw/stats/sync"});
}

TEST_F(ConnectedCapnpTest, GetValueAsPollDataDeliversIntoTheSink) {
  LogCapture log;
  server->setPathError("/dev2345/oscs/1/freq", 0x8010, "not now");
  const std::string text = failure(connection->getValueAsPollData(NodePath("/dev2345/oscs/*/freq")));
  EXPECT_EQ(text, "An error occurred in getValueAsPollData: not now");
  ASSERT_EQ(sink.values.size(), 1u);
  EXPECT_STREQ(sink.values[0]->reader().getMetadata().getPath().cStr(), "/dev2345/oscs/0/freq");
  EXPECT_TRUE(log.hasLine("trace", "Failed to get a value as poll data for path /dev2345/oscs/*/freq: not now"));
  EXPECT_EQ(callsOf("listNodes").at(0).flags, 6u);

  sink.values.clear();
  EXPECT_EQ(failure(connection->getValueAsPollData(NodePath("/dev2345/nothing"))),
            ApiNotFoundException("/dev2345/nothing").what());
  EXPECT_TRUE(sink.values.empty());
  EXPECT_FALSE(await(connection->asyncGetValueAsPollData(kFrequency, 7)));
  EXPECT_TRUE(eventually([&] { return sink.values.size() == 1; }));
}

TEST_F(ConnectedCapnpTest, DeviceRequestsAndFixedAnswers) {
  LogCapture log;
  await(connection->disconnectDevice(DeviceSerial("DEV2345")));
  const auto calls = callsOf("disconnectDevice");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].paths.empty());
  EXPECT_EQ(calls[0].methodId, 4);
  await(connection->connectDevice(DeviceSerial("DEV2345"), DeviceInterface(DeviceInterface::usb), ""));
  await(connection->updateDevices());
  EXPECT_TRUE(log.hasLine("debug", "UpdateDevices does nothing on non-BRIXO devices"));
  await(connection->setCancelCallback({}));
  EXPECT_TRUE(log.hasLine("info", "Cancellation of vector-data transfers with the NRK is not supported."));
  await(connection->setProgressCallback({}));
  EXPECT_TRUE(log.hasLine("info", "The progress of vector-data transfers with the NRK is not available."));
  EXPECT_EQ(server->calls().size(), 1u);

  // A server that drops the connection in answer has done what was asked.
  server->dropConnectionOnDisconnectDevice(true);
  await(connection->disconnectDevice(DeviceSerial("DEV2345")));
  await(connection->onDisconnect());
  EXPECT_TRUE(connection->isConnected());
  EXPECT_THROW(await(connection->getDoubleData(kFrequency)), ApiConnectionException);
}

TEST_F(ConnectedCapnpTest, CloneIsUnconnectedAndSharesTheSink) {
  auto clone = connection->clone();
  EXPECT_FALSE(clone->isConnected());
  await(clone->connect("127.0.0.1", server->port(), QV_API_LEVEL6));
  await(clone->getValueAsPollData(kFrequency));
  EXPECT_EQ(sink.values.size(), 1u);
}

}  // namespace
}  // namespace quvane::test
