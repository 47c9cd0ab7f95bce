// The API session against the independent Cap'n Proto peer (peer/capnp_session_peer), which
// answers as its own orchestrator: the whole road of a front end's calls, through the automatic
// connection's fallback to the broker, down to what the peer read from the wire.

#include <gtest/gtest.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/sim_process.hpp"
#include "capnp_peer_support.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;

class CapnpPeerApiSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t port = peer.port();
    ASSERT_NE(port, 0) << "the peer program " << QUVANE_CAPNP_PEER << " did not start";
    api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  }

  /// The next line of the peer whose first field is `first`, passing over the others (the broker's
  /// own listings and queries); its fields, or none when no such line comes.
  std::vector<std::string> nextLineOf(const std::string& first) {
    for (std::string line = peer.firstLine(20s); !line.empty(); line = peer.firstLine(20s)) {
      auto fields = peerFieldsOf(line);
      if (fields[0] == first) return fields;
    }
    ADD_FAILURE() << "the peer printed no line " << first;
    return {};
  }

  SimProcess peer{QUVANE_CAPNP_PEER, {}};
  // Declared after the peer: it closes its connections first.
  ApiSession api;
};

TEST_F(CapnpPeerApiSessionTest, ConnectsThroughThePeerAsItsOwnOrchestrator) {
  EXPECT_TRUE(api.isConnected());
  EXPECT_EQ(nextLineOf("getSelfKernelInfo").size(), 1u);
}

TEST_F(CapnpPeerApiSessionTest, ReadsAndWritesEachValueType) {
  EXPECT_EQ(api.getInt(kPeerTest + "int"), -7000000001);
  EXPECT_EQ(api.getDouble(kPeerTest + "double"), 6.25e-3);
  EXPECT_EQ(api.getComplex(kPeerTest + "complex"), std::complex<double>(1.5, -2.25));
  const std::string text("peer text\0with a NUL", 20);
  EXPECT_EQ(api.getByte(kPeerTest + "string"), std::vector<uint8_t>(text.begin(), text.end()));

  api.setInt(kPeerTest + "int", 123456789012);
  EXPECT_EQ(nextLineOf("setValue"), peerFieldsOf("setValue\t" + kPeerTest + "int\t1\tint64\t123456789012"));
  api.setDouble(kPeerTest + "double", -0.75);
  EXPECT_EQ(nextLineOf("setValue"), peerFieldsOf("setValue\t" + kPeerTest + "double\t1\tdouble\t-0.75"));
  api.setComplex(kPeerTest + "complex", 0.25, 8);
  EXPECT_EQ(nextLineOf("setValue"), peerFieldsOf("setValue\t" + kPeerTest + "complex\t1\tcomplex\t0.25,8"));
  api.setString(kPeerTest + "string", "AB");
  EXPECT_EQ(nextLineOf("setValue"), peerFieldsOf("setValue\t" + kPeerTest + "string\t1\tstring\t4142"));
  EXPECT_EQ(api.getInt(kPeerTest + "int"), 123456789012);
  EXPECT_EQ(api.getDouble(kPeerTest + "double"), -0.75);
  EXPECT_EQ(api.getComplex(kPeerTest + "complex"), std::complex<double>(0.25, 8));
  EXPECT_EQ(api.getString(kPeerTest + "string"), "AB");
}

TEST_F(CapnpPeerApiSessionTest, ListsTheNodesThePeerHolds) {
  std::vector<std::string> listed;
  for (const auto& path : api.listNodes(kPeerTest + "sub", 0)) listed.push_back(lowerAscii(path));
  EXPECT_EQ(listed, (std::vector<std::string>{kPeerTest + "sub/a", kPeerTest + "sub/b"}));
}

TEST_F(CapnpPeerApiSessionTest, PollsTheDemodulatorSamplesThePeerStreams) {
  api.subscribe(kPeerDemod);
  const auto subscribe = nextLineOf("subscribe");
  ASSERT_EQ(subscribe.size(), 4u);
  EXPECT_EQ(subscribe[1], kPeerDemod);
  EXPECT_EQ(subscribe[3], "handle");
  peer.writeLine("stream\t" + kPeerDemod + "\t5\t2");
  EXPECT_EQ(nextLineOf("streamed"), peerFieldsOf("streamed\t3\t0"));

  std::vector<QVDemodSample> samples;
  auto event = std::make_unique<QVEvent>();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (samples.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    api.pollDataEx(*event, 100);
    if (event->valueType == QV_VALUE_TYPE_NONE) continue;
    ASSERT_EQ(event->valueType, static_cast<uint32_t>(QV_VALUE_TYPE_DEMOD_SAMPLE));
    EXPECT_EQ(lowerAscii(event->path), kPeerDemod);
    for (uint32_t i = 0; i < event->count; ++i) {
      QVDemodSample sample;
      std::memcpy(&sample, event->data + i * sizeof sample, sizeof sample);
      samples.push_back(sample);
    }
  }
  ASSERT_EQ(samples.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].timestamp, samples[0].timestamp + i);
    EXPECT_EQ(samples[i].x, 0.5 + i);
    EXPECT_EQ(samples[i].y, -0.25 * i);
    EXPECT_EQ(samples[i].frequency, 1.25e6);
    EXPECT_EQ(samples[i].dioBits, 0xA5000000u + i);
    EXPECT_EQ(samples[i].auxIn1, -1.5);
  }
}

TEST_F(CapnpPeerApiSessionTest, TheServersRefusalsReachTheCaller) {
  try {
    api.setInt(kPeerTest + "readonly", 1);
    ADD_FAILURE() << "the write passed";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_READONLY);
    EXPECT_EQ(e.extended(), "Node " + kPeerTest + "readonly is read-only.");
  }
  EXPECT_EQ(nextLineOf("setValue"), peerFieldsOf("setValue\t" + kPeerTest + "readonly\t1\tint64\t1"));
  try {
    api.getDouble(kPeerTest + "missing");
    ADD_FAILURE() << "the read passed";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), QV_WARNING_NOTFOUND);
    EXPECT_NE(std::string(e.what()).find(kPeerTest + "missing"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quvane::test
