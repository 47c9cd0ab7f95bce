// CapnProtoConnection against an independent Cap'n Proto data server (peer/capnp_session_peer),
// a program that shares none of the client's conversion code, over loopback. The peer prints every
// call as it read it from the wire; the client's results show what it made of the peer's answers.

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/sim_process.hpp"
#include "capnp_peer_support.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;

std::string hex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<const uint8_t*>(data)[i];
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::string hex(const std::string& text) { return hex(text.data(), text.size()); }

template <typename T>
T at(const uint8_t* data, std::size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

/// Keeps a private copy of every value pushed, in order.
class QueueSink final : public AnnotatedValueSink {
 public:
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    values.push_back(std::make_unique<OwnedStreamValue>(value));
  }
  std::deque<std::unique_ptr<StreamValue>> values;
};

class CapnpPeerConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t port = peer.port();
    ASSERT_NE(port, 0) << "the peer program " << QUVANE_CAPNP_PEER << " did not start";
    connection = std::make_unique<CapnProtoConnection>((*context_)->network(), (*context_)->timer(), sink);
    await(connection->connect("127.0.0.1", port, QV_API_LEVEL6));
    // A known first call: it shows the client's identity and that connecting made no call.
    await(connection->listNodes(NodePaths("/start"), 0));
    const auto first = nextCall();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[1], "/start");
    client = first[3];
  }

  void TearDown() override {
    // A known last call: any call the test did not expect would come before it.
    if (connection && connection->isConnected() && !HasFailure()) {
      await(connection->listNodes(NodePaths("/end"), 0));
      EXPECT_EQ(nextCall().at(1), "/end") << "the client made calls the test did not expect";
    }
    connection.reset();
  }

  template <typename T>
  T await(kj_asio::Hopefully<T> result) {
    if constexpr (std::is_void_v<T>) {
      result.wait((*context_)->waitScope()).unwrap();
    } else {
      return result.wait((*context_)->waitScope()).unwrap();
    }
  }

  /// The next line the peer printed, split into its fields. This thread's loop keeps turning
  /// meanwhile: it sends what the client sends without awaiting an answer, and it answers the
  /// peer's sendValues calls.
  std::vector<std::string> nextLine() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = peer.firstLine(1ms);
      if (!line.empty()) return peerFieldsOf(line);
      (*context_)->timer().afterDelay(1 * kj::MILLISECONDS).wait((*context_)->waitScope());
    }
    ADD_FAILURE() << "the peer printed nothing more";
    return {""};
  }

  /// Turns this thread's loop until `done` holds; false when it still does not after a generous limit.
  template <typename Done>
  bool turnUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      (*context_)->timer().afterDelay(1 * kj::MILLISECONDS).wait((*context_)->waitScope());
    }
    return true;
  }

  /// The next call the peer reported.
  std::vector<std::string> nextCall() { return nextLine(); }

  /// The client's identity, as the first call after connecting carried it.
  const std::string& clientId() const { return client; }

  template <typename Call>
  static std::string failureOf(Call call, int& code) {
    try {
      call();
    } catch (const QVException& e) {
      code = static_cast<int>(e.code());
      return e.what();
    }
    return "no failure";
  }

  SimProcess peer{QUVANE_CAPNP_PEER, {}};
  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context_{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  QueueSink sink;
  std::unique_ptr<CapnProtoConnection> connection;
  std::string client;
};

TEST_F(CapnpPeerConformanceTest, ConnectsPastTheGreetingWithAVersionFourIdentity) {
  EXPECT_TRUE(connection->isConnected());
  const std::string id = clientId();
  ASSERT_EQ(id.size(), 32u) << id;
  EXPECT_EQ(id[12], '4') << id;                                    // version 4
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // the RFC variant
}

TEST_F(CapnpPeerConformanceTest, ReadsEachValueType) {
  EXPECT_EQ(await(connection->getIntegerData(NodePath(kPeerTest + "int"))), -7000000001);
  EXPECT_EQ(await(connection->getDoubleData(NodePath(kPeerTest + "double"))), 6.25e-3);
  EXPECT_EQ(await(connection->getComplexData(NodePath(kPeerTest + "complex"))), std::complex<double>(1.5, -2.25));
  const auto bytes = await(connection->getBinaryData(NodePath(kPeerTest + "string")));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("peer text\0with a NUL", 20));
  for (const char* name : {"int", "double", "complex", "string"}) {
    EXPECT_EQ(nextCall(), (std::vector<std::string>{"getValues", kPeerTest + name}));
  }
}

TEST_F(CapnpPeerConformanceTest, ReadsASubtreeAsEventsInListOrder) {
  auto events = await(connection->getNodes(NodePaths(kPeerTest + "vector"), 0));
  const auto listing = nextCall();
  EXPECT_EQ(listing.at(0), "listNodes");
  EXPECT_EQ(listing.at(1), kPeerTest + "vector");
  EXPECT_EQ(listing.at(2), "6");
  EXPECT_EQ(listing.at(3), clientId());
  EXPECT_EQ(nextCall(), (std::vector<std::string>{"getValues", kPeerTest + "vector"}));
  ASSERT_EQ(events.size(), 1u);
  auto event = std::make_unique<QVEvent>();
  events[0]->fillEvent(*event);
  EXPECT_EQ(event->valueType, 67u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV9000/TEST/VECTOR");
  // The vector block: its header, then the three doubles from byte 296.
  EXPECT_EQ(at<uint32_t>(event->data, 12), 0u);   // block number
  EXPECT_EQ(at<uint64_t>(event->data, 16), 3u);   // total elements
  EXPECT_EQ(at<uint64_t>(event->data, 24), 0u);   // block offset
  EXPECT_EQ(at<uint32_t>(event->data, 32), 3u);   // block elements
  EXPECT_EQ(event->data[37], 5);                  // doubles
  EXPECT_EQ(at<uint32_t>(event->data, 40), 0x01020304u);
  EXPECT_EQ(at<double>(event->data, 296), 1.0);
  EXPECT_EQ(at<double>(event->data, 304), -2.5);
  EXPECT_EQ(at<double>(event->data, 312), 1e300);

  // Two nodes: two events, in the order the peer listed them.
  events = await(connection->getNodes(NodePaths(kPeerTest + "sub"), 0));
  EXPECT_EQ(nextCall().at(0), "listNodes");
  EXPECT_EQ(nextCall(), (std::vector<std::string>{"getValues", kPeerTest + "sub/a", kPeerTest + "sub/b"}));
  ASSERT_EQ(events.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    events[i]->fillEvent(*event);
    EXPECT_EQ(event->valueType, 33u);
    EXPECT_EQ(at<int64_t>(event->data, 8), i + 1);
  }
}

TEST_F(CapnpPeerConformanceTest, WritesEachValueTypeAsThePeerReadsItBack) {
  const std::vector<double> doubles = {0.5, -4.0};
  const std::string text = "a\tb";
  const std::vector<uint8_t> bytes = {0, 1, 0xFE};
  struct Case {
    std::string node;
    std::function<void()> write;
    std::string expected;  // kind and value as the peer read them from the Value's byte places
  };
  const std::vector<Case> cases = {
      {"int", [&] { await(connection->setIntegerData(NodePath(kPeerTest + "int"), -5000000000, SetValueMode::sync)); },
       "int64\t-5000000000"},
      {"double", [&] { await(connection->setDoubleData(NodePath(kPeerTest + "double"), 0.1, SetValueMode::plain)); },
       "double\t0.10000000000000001"},
      {"complex",
       [&] { await(connection->setComplexData(NodePath(kPeerTest + "complex"), {3.0, -0.5}, SetValueMode::plain)); },
       "complex\t3,-0.5"},
      {"string", [&] { await(connection->setStringData(NodePath(kPeerTest + "string"), text, SetValueMode::plain)); },
       "string\t" + hex(text)},
      {"vector", [&] { await(connection->setBinaryData(NodePath(kPeerTest + "vector"), bytes, SetValueMode::plain)); },
       "vector\t0:0:0:" + hex(bytes.data(), bytes.size())},
      {"vector",
       [&] {
         await(connection->setVector(NodePath(kPeerTest + "vector"), doubles.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2,
                                     SetValueMode::plain));
       },
       "vector\t0:5:0:" + hex(doubles.data(), 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    c.write();
    const auto listing = nextCall();
    EXPECT_EQ(listing.at(0), "listNodes");
    EXPECT_EQ(listing.at(1), kPeerTest + c.node);
    EXPECT_EQ(listing.at(2), "14");
    EXPECT_EQ(nextCall(), peerFieldsOf("setValue\t" + kPeerTest + c.node + "\t1\t" + c.expected));
  }
  // The peer keeps what it read; the client reads it back alike.
  EXPECT_EQ(await(connection->getIntegerData(NodePath(kPeerTest + "int"))), -5000000000);
  EXPECT_EQ(await(connection->getDoubleData(NodePath(kPeerTest + "double"))), 0.1);
  EXPECT_EQ(await(connection->getComplexData(NodePath(kPeerTest + "complex"))), std::complex<double>(3.0, -0.5));
  const auto back = await(connection->getBinaryData(NodePath(kPeerTest + "string")));
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nextCall().at(0), "getValues");
}

TEST_F(CapnpPeerConformanceTest, ListsNodesAndTheirJson) {
  EXPECT_EQ(await(connection->listNodes(NodePaths(kPeerTest + "sub"), 0)),
            (std::vector<std::string>{kPeerTest + "sub/a", kPeerTest + "sub/b"}));
  auto call = nextCall();
  EXPECT_EQ(call.at(0), "listNodes");
  EXPECT_EQ(call.at(1), kPeerTest + "sub");
  EXPECT_EQ(call.at(2), "0");
  EXPECT_EQ(await(connection->listNodesJson(NodePaths(kPeerTest + "sub"), 3)).string(),
            R"({"/dev9000/test/sub/a":{"ReadOnly":false},"/dev9000/test/sub/b":{"ReadOnly":false}})");
  call = nextCall();
  EXPECT_EQ(call.at(0), "listNodesJson");
  EXPECT_EQ(call.at(1), kPeerTest + "sub");
  EXPECT_EQ(call.at(2), "3");
  EXPECT_EQ(call.at(3), clientId());
}

TEST_F(CapnpPeerConformanceTest, SubscribesAndReceivesStreamedDemodulatorSamplesInOrder) {
  await(connection->subscribe(NodePath(kPeerDemod)));
  EXPECT_EQ(nextCall().at(0), "listNodes");
  const auto subscribe = nextCall();
  EXPECT_EQ(subscribe, (std::vector<std::string>{"subscribe", kPeerDemod, clientId(), "handle"}));

  peer.writeLine("stream\t" + kPeerDemod + "\t5\t2");
  EXPECT_EQ(nextLine(), peerFieldsOf("streamed\t3\t0"));
  // A streaming call may complete at the peer before the client has taken it.
  ASSERT_TRUE(turnUntil([&] { return sink.values.size() >= 5; })) << sink.values.size();
  ASSERT_EQ(sink.values.size(), 5u);
  uint64_t first = 0;
  for (std::size_t i = 0; i < sink.values.size(); ++i) {
    const auto value = sink.values[i]->reader();
    EXPECT_EQ(std::string(value.getMetadata().getPath().cStr()), kPeerDemod);
    if (i == 0) first = value.getMetadata().getTimestamp();
    EXPECT_EQ(value.getMetadata().getTimestamp(), first + i);
  }

  // Samples travel as vectors of whole records under their node type; the values of one path
  // fill one event, one record after the other.
  auto event = std::make_unique<QVEvent>();
  ASSERT_EQ(fillEventFromStreamValues(kPeerDemod, sink.values.begin(), sink.values.end(), *event), 5u);
  sink.values.clear();
  EXPECT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DEMOD_SAMPLE));
  EXPECT_EQ(event->count, 5u);
  EXPECT_STREQ(event->path, "/DEV9000/DEMODS/0/SAMPLE");
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    QVDemodSample sample;
    std::memcpy(&sample, event->data + i * sizeof sample, sizeof sample);
    EXPECT_EQ(sample.timestamp, first + i);
    EXPECT_EQ(sample.x, 0.5 + i);
    EXPECT_EQ(sample.y, -0.25 * i);
    EXPECT_EQ(sample.frequency, 1.25e6);
    EXPECT_EQ(sample.phase, 0.125);
    EXPECT_EQ(sample.dioBits, 0xA5000000u + i);
    EXPECT_EQ(sample.trigger, i % 2);
    EXPECT_EQ(sample.auxIn0, 1.5);
    EXPECT_EQ(sample.auxIn1, -1.5);
  }

  // After the unsubscribe the peer holds no subscription of the path: nothing more is sent.
  EXPECT_EQ(await(connection->unsubscribe(NodePath(kPeerDemod))), (std::vector<std::string>{kPeerDemod}));
  EXPECT_EQ(nextCall().at(0), "listNodes");
  EXPECT_EQ(nextCall(), (std::vector<std::string>{"unsubscribe", clientId(), kPeerDemod}));
  peer.writeLine("stream\t" + kPeerDemod + "\t1\t1");
  EXPECT_EQ(nextLine(), peerFieldsOf("streamed\t0\t0"));
  EXPECT_TRUE(sink.values.empty());
}

TEST_F(CapnpPeerConformanceTest, AnEndedSubscriptionRefusesWhatTheServerStillSends) {
  await(connection->subscribe(NodePath(kPeerDemod)));
  EXPECT_EQ(nextCall().at(0), "listNodes");
  EXPECT_EQ(nextCall().at(0), "subscribe");
  peer.writeLine("hold");
  EXPECT_EQ(nextLine(), peerFieldsOf("holding"));
  await(connection->unsubscribe(NodePath(kPeerDemod)));
  EXPECT_EQ(nextCall().at(0), "listNodes");
  EXPECT_EQ(nextCall().at(0), "unsubscribe");
  // Streaming calls are flow-controlled: the refusal of one reaches the peer on a later call, so
  // the peer keeps sending until one fails. The window holds bytes: values one to a call made it
  // thousands of refused calls, seconds of them in a sanitized build under load.
  peer.writeLine("stream\t" + kPeerDemod + "\t1000000\t100");
  const auto refusal = nextLine();
  ASSERT_EQ(refusal.size(), 2u) << ::testing::PrintToString(refusal);
  EXPECT_EQ(refusal[0], "refused");
  EXPECT_NE(refusal[1].find("Client requested to unsubscribe from node " + kPeerDemod), std::string::npos) << refusal[1];
  const auto streamed = nextLine();
  ASSERT_EQ(streamed.size(), 3u) << ::testing::PrintToString(streamed);
  EXPECT_EQ(streamed[0], "streamed");
  EXPECT_EQ(streamed[2], "1");
  EXPECT_TRUE(sink.values.empty());
}

TEST_F(CapnpPeerConformanceTest, ServerErrorsReachTheCallerWithTheirCodeAndText) {
  int code = 0;
  std::string text = failureOf([&] { await(connection->getDoubleData(NodePath(kPeerTest + "missing"))); }, code);
  EXPECT_EQ(code, QV_WARNING_NOTFOUND);
  EXPECT_NE(text.find("Node " + kPeerTest + "missing not found."), std::string::npos) << text;
  EXPECT_EQ(nextCall(), (std::vector<std::string>{"getValues", kPeerTest + "missing"}));

  text = failureOf([&] { await(connection->setIntegerData(NodePath(kPeerTest + "readonly"), 1, SetValueMode::plain)); },
                   code);
  EXPECT_EQ(code, QV_ERROR_READONLY);
  EXPECT_NE(text.find("Node " + kPeerTest + "readonly is read-only."), std::string::npos) << text;
  // The listing of settings leaves the read-only node out; the client lists again without that
  // filter and writes, so that the server says why the write fails.
  EXPECT_EQ(nextCall(), peerFieldsOf("listNodes\t" + kPeerTest + "readonly\t14\t" + clientId()));
  EXPECT_EQ(nextCall(), peerFieldsOf("listNodes\t" + kPeerTest + "readonly\t6\t" + clientId()));
  EXPECT_EQ(nextCall(), peerFieldsOf("setValue\t" + kPeerTest + "readonly\t1\tint64\t1"));

  // A path that names no node is not written at all.
  EXPECT_THROW(await(connection->setIntegerData(NodePath(kPeerTest + "missing"), 1, SetValueMode::plain)),
               ApiNotFoundException);
  EXPECT_EQ(nextCall(), peerFieldsOf("listNodes\t" + kPeerTest + "missing\t14\t" + clientId()));
  EXPECT_EQ(nextCall(), peerFieldsOf("listNodes\t" + kPeerTest + "missing\t6\t" + clientId()));

  // A call that the peer fails as a whole.
  text = failureOf([&] { await(connection->listNodesJson(NodePaths("/dev9000/refused"), 0)); }, code);
  EXPECT_NE(text.find("the peer refuses to list this branch"), std::string::npos) << text;
  EXPECT_EQ(nextCall().at(0), "listNodesJson");
}

TEST_F(CapnpPeerConformanceTest, DisconnectDeviceSendsAnEmptyRequest) {
  await(connection->disconnectDevice(DeviceSerial("dev9000")));
  EXPECT_EQ(nextCall(), (std::vector<std::string>{"disconnectDevice", "0", "0"}));
}

}  // namespace
}  // namespace quvane::test
