// Replays the events written by make_poll_replay.py through the poll pipeline and compares the node
// tree, the device timestamps, the request tracker and the log with the script's own expectation.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "quvane/test/log_capture.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/node_conversion.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "scripted_poll_session.hpp"

namespace quvane::test {
namespace {

namespace json = boost::json;

std::string hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

template <typename Array>
json::array numbers(const Array& values) {
  json::array out;
  for (const auto& v : values) {
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) {
      out.emplace_back(static_cast<double>(v));
    } else {
      out.emplace_back(static_cast<int64_t>(v));
    }
  }
  return out;
}

json::object continuityOf(const ContinuousTime& c) {
  return {{"detect_loss", c.detect_loss},
          {"fill_holes", c.fill_holes},
          {"throw_on_loss", c.throw_on_loss},
          {"min_delta", c.min_delta},
          {"pending_mismatch", c.pending_mismatch},
          {"data_loss", c.data_loss},
          {"block_loss", c.block_loss},
          {"rate_change", c.rate_change},
          {"invalid_delta", c.invalid_delta},
          {"trigger", c.trigger},
          {"last_timestamp", c.last_timestamp}};
}

json::object sampleOf(const CoreDouble& s) { return {{"timestamp", s.timestamp}, {"value", s.value}}; }
json::object sampleOf(const CoreInteger& s) { return {{"timestamp", s.timestamp}, {"value", s.value}}; }
json::object sampleOf(const std::string& s) { return {{"value", hex(s.data(), s.size())}}; }
json::object sampleOf(const CoreString& s) {
  return {{"timestamp", s.timestamp}, {"value", hex(s.value.data(), s.value.size())}};
}
json::object sampleOf(const CoreDemodSample& s) {
  return {{"timestamp", s.timestamp}, {"x", s.x},           {"y", s.y},
          {"frequency", s.frequency}, {"phase", s.phase},   {"bits", s.bits},
          {"trigger", s.trigger},     {"auxin0", s.auxin0}, {"auxin1", s.auxin1}};
}
json::object sampleOf(const CoreAsyncReply& s) {
  return {{"timestamp", s.timestamp},
          {"sampletimestamp", s.sampletimestamp},
          {"command", s.command},
          {"resultcode", s.resultcode},
          {"tag", s.tag}};
}
json::object sampleOf(const CoreScopeWave& s) {
  return {{"timestamp", s.timestamp},
          {"starttimestamp", s.startTimestamp},
          {"triggertimestamp", s.triggertimestamp},
          {"dt", s.dt},
          {"channelcount", s.channelCount},
          {"channelenable", numbers(s.channelenable)},
          {"channelinput", numbers(s.channelinput)},
          {"triggerenable", s.triggerenable},
          {"triggerinput", s.triggerinput},
          {"channelbwlimit", numbers(s.channelbwlimit)},
          {"channelmath", numbers(s.channelmath)},
          {"channelscaling", numbers(s.channelscaling)},
          {"channeloffset", numbers(s.channeloffset)},
          {"sequencenumber", s.sequencenumber},
          {"segmentnumber", s.segmentnumber},
          {"totalsegments", s.totalsegments},
          {"blocknumber", s.blocknumber},
          {"totalsamples", s.totalsamples},
          {"datatransfermode", s.datatransfermode},
          {"blockmarker", s.blockmarker},
          {"flags", s.flags},
          {"sampleformat", s.sampleformat},
          {"samplecount", s.samplecount},
          {"centerfrequency", s.centerFrequency},
          {"timebase", s.timeBase},
          {"int16", numbers(s.int16Samples)},
          {"int32", numbers(s.int32Samples)},
          {"float", numbers(s.floatSamples)}};
}
json::object sampleOf(const CorePwaWave& s) {
  json::array bins;
  for (const auto& b : s.bins) {
    bins.emplace_back(
        json::object{{"binphase", b.binphase}, {"x", b.x}, {"y", b.y}, {"countbin", b.countbin}});
  }
  return {{"timestamp", s.timestamp},
          {"samplecount", s.samplecount},
          {"frequency", s.frequency},
          {"inputselect", s.inputselect},
          {"oscselect", s.oscselect},
          {"harmonic", s.harmonic},
          {"type", s.type},
          {"mode", s.mode},
          {"overflow", s.overflow},
          {"commensurable", s.commensurable},
          {"bins", bins}};
}
json::object sampleOf(const CoreVectorData& s) {
  const auto bytesOf = [](const CoreVectorData::SharedBytes& bytes) {
    return bytes ? hex(bytes->data(), bytes->size()) : std::string();
  };
  const auto& version = s.getExtraHeaderVersion();
  return {{"timestamp", s.timestamp()},
          {"flags", s.flags()},
          {"elementtype", static_cast<int>(s.elementType())},
          {"data", bytesOf(s.getData())},
          {"extraheader", bytesOf(s.getExtraHeader())},
          {"extraheaderinfobyte", s.extraHeaderInfoByte()},
          {"version", json::array{version.major, version.minor, version.patch}}};
}

json::object sampleOf(const FenvikResultLoggerVectorData& s) {
  json::object out = sampleOf(static_cast<const CoreVectorData&>(s));
  const auto& h = s.extraHeader();
  out["extraheaderparsed"] = s.extraHeaderParsed();
  out["header"] = json::object{{"timestamp", h.timestamp},
                               {"dt", h.dt},
                               {"headerflags", h.headerflags},
                               {"scaling", h.scaling},
                               {"centerfreq", h.centerfreq}};
  return out;
}

/// The nodes of a tree in the form of the expectation.
class TreeDumper final : public CoreNodeVisitor {
 public:
  void visit(qvData<CoreDouble>& n) override { dump(n); }
  void visit(qvData<CoreInteger>& n) override { dump(n); }
  void visit(qvData<std::string>& n) override { dump(n); }
  void visit(qvData<CoreString>& n) override { dump(n); }
  void visit(qvData<CoreDemodSample>& n) override { dump(n); }
  void visit(qvData<CoreAsyncReply>& n) override { dump(n); }
  void visit(qvData<CoreScopeWave>& n) override { dump(n); }
  void visit(qvData<CorePwaWave>& n) override { dump(n); }
  void visit(qvData<CoreVectorData>& n) override { dump(n); }
  void visit(qvData<FenvikResultLoggerVectorData>& n) override { dump(n); }
  using CoreNodeVisitor::visit;

  json::object node;

 private:
  template <typename T>
  void dump(qvData<T>& n) {
    json::array chunks;
    for (const auto& chunk : n.chunkList()) {
      json::array samples;
      for (const auto& sample : chunk->samples) {
        samples.emplace_back(sampleOf(sample));
      }
      chunks.emplace_back(
          json::object{{"continuity", continuityOf(chunk->continuousTime)}, {"samples", samples}});
    }
    node = {{"container", containerTypeName(n)},
            {"timestamped", n.timestamped()},
            {"equisampled", n.equisampled()},
            {"timebase", n.timeBase()},
            {"chunks", chunks}};
  }
};

double parseDouble(const std::string& text) {
  // strtod reads the hexadecimal form exactly, and "nan" and "inf".
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << text;
  return value;
}

struct SteadyRange {
  uint64_t first;
  uint64_t last;
};

/// Every value of the expectation must be in the actual value; actual objects may hold more.
void expectMatches(const json::value& expected, const json::value& actual, const std::string& where,
                   const SteadyRange& steady) {
  if (expected.is_object()) {
    ASSERT_TRUE(actual.is_object()) << where;
    for (const auto& [key, value] : expected.as_object()) {
      const auto* found = actual.as_object().if_contains(key);
      ASSERT_NE(found, nullptr) << where << "." << std::string(key) << " missing";
      expectMatches(value, *found, where + "." + std::string(key), steady);
    }
  } else if (expected.is_array()) {
    ASSERT_TRUE(actual.is_array()) << where;
    const auto& e = expected.as_array();
    const auto& a = actual.as_array();
    ASSERT_EQ(e.size(), a.size()) << where << ": " << json::serialize(actual);
    for (size_t i = 0; i < e.size(); ++i) {
      expectMatches(e[i], a[i], where + "[" + std::to_string(i) + "]", steady);
    }
  } else if (expected.is_string() && actual.is_double()) {
    const double e = parseDouble(std::string(expected.as_string()));
    const double a = actual.as_double();
    if (std::isnan(e)) {
      EXPECT_TRUE(std::isnan(a)) << where << ": " << a;
    } else {
      EXPECT_EQ(e, a) << where << ": expected " << expected.as_string();
    }
  } else if (expected.is_string() && expected.as_string() == "steady") {
    ASSERT_TRUE(actual.is_number()) << where;
    const auto a = actual.to_number<uint64_t>();
    EXPECT_GE(a, steady.first) << where;
    EXPECT_LE(a, steady.last) << where;
  } else if (expected.is_number() && actual.is_number()) {
    if (expected.is_int64() && expected.as_int64() < 0) {
      EXPECT_EQ(expected.as_int64(), actual.to_number<int64_t>()) << where;
    } else {
      EXPECT_EQ(expected.to_number<uint64_t>(), actual.to_number<uint64_t>()) << where;
    }
  } else {
    EXPECT_EQ(expected, actual) << where;
  }
}

class PollReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(std::string(QUVANE_POLL_REPLAY_DIR) + "/poll_replay_expected.json");
    ASSERT_TRUE(file) << "no expectation from make_poll_replay.py";
    std::stringstream text;
    text << file.rdbuf();
    expected_ = json::parse(text.str()).as_object();
  }

  std::unique_ptr<ScriptedPollSession> makeSession() {
    auto session =
        std::make_unique<ScriptedPollSession>(static_cast<int32_t>(expected_.at("apiLevel").as_int64()));
    session->loadReplayFile(std::string(QUVANE_POLL_REPLAY_DIR) + "/poll_replay.bin");
    EXPECT_EQ(session->remaining(), expected_.at("polls").to_number<size_t>());
    for (const auto& [base, value] : expected_.at("timeBases").as_object()) {
      session->setTimeBase(std::string(base), parseDouble(std::string(value.as_string())));
    }
    for (const auto& request : expected_.at("tracked").as_array()) {
      const auto& r = request.as_object();
      session->tracker().track(r.at("tag").to_number<uint32_t>(), r.at("command").to_number<uint16_t>(),
                               std::string(r.at("path").as_string()));
    }
    return session;
  }

  uint32_t pollFlags() const { return expected_.at("pollFlags").to_number<uint32_t>(); }

  void expectTree(CoreNodeTree& tree, const SteadyRange& steady) {
    const auto& nodes = expected_.at("tree").as_object();
    std::vector<std::string> expectedPaths;
    for (const auto& [path, node] : nodes) {
      expectedPaths.emplace_back(path);
    }
    std::sort(expectedPaths.begin(), expectedPaths.end());
    std::vector<std::string> actualPaths;
    for (const auto& [path, node] : tree) {
      actualPaths.push_back(path);
    }
    EXPECT_EQ(actualPaths, expectedPaths);
    for (auto& [path, node] : tree) {
      const auto* expectedNode = nodes.if_contains(path);
      if (expectedNode == nullptr) {
        continue;
      }
      TreeDumper dumper;
      node->accept(dumper);
      EXPECT_EQ(node->name(), path);
      expectMatches(*expectedNode, dumper.node, path, steady);
    }
  }

  void expectSessionState(ScriptedPollSession& session) {
    std::vector<std::pair<std::string, uint64_t>> expectedStamps;
    for (const auto& entry : expected_.at("deviceTimestamps").as_array()) {
      expectedStamps.emplace_back(std::string(entry.at("device").as_string()),
                                  entry.at("timestamp").to_number<uint64_t>());
    }
    std::vector<std::pair<std::string, uint64_t>> actualStamps;
    for (const auto& entry : session.deviceTimestamps().entries()) {
      actualStamps.emplace_back(entry.device, entry.timestamp);
    }
    EXPECT_EQ(actualStamps, expectedStamps);
    for (const auto& request : expected_.at("tracked").as_array()) {
      const auto tag = request.at("tag").to_number<uint32_t>();
      bool stays = false;
      for (const auto& left : expected_.at("trackedAfter").as_array()) {
        stays = stays || left.to_number<uint32_t>() == tag;
      }
      EXPECT_EQ(session.tracker().find(tag).tracked, stays) << "tag " << tag;
    }
  }

  void expectLogLines(const std::string& log) {
    size_t position = 0;
    for (const auto& line : expected_.at("logLines").as_array()) {
      const std::string text(line.as_string());
      const size_t found = log.find(text, position);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\nlog:\n" << log;
      position = found + text.size();
    }
  }

  json::object expected_;
};

TEST_F(PollReplayTest, StepByStepPollsBuildTheExpectedTree) {
  LogCapture log;
  auto session = makeSession();
  CoreNodeTree tree;
  const SteadyRange steady{steadyMicroseconds(), 0};
  // A poll of duration 0 runs exactly one step, and a time-out of 0 receives at most one event.
  while (session->remaining() > 0) {
    PollAndAppend poll(0.0, 0, tree, pollFlags());
    session->execute(poll);
  }
  expectTree(tree, SteadyRange{steady.first, steadyMicroseconds()});
  expectSessionState(*session);
  expectLogLines(log.text());
  EXPECT_EQ(session->loggedPolls().size(), expected_.at("polls").to_number<size_t>());
}

TEST_F(PollReplayTest, OnePollForADurationBuildsTheSameTree) {
  LogCapture log;
  auto session = makeSession();
  CoreNodeTree tree;
  const uint64_t first = steadyMicroseconds();
  // After the script the session receives nothing; the poll goes on until its duration has passed.
  PollAndAppend poll(0.5, 0, tree, pollFlags());
  session->execute(poll);
  EXPECT_EQ(session->remaining(), 0u);
  ASSERT_EQ(session->loggedPolls().size(), 1u);
  EXPECT_EQ(session->loggedPolls()[0].first, 0.5);
  expectTree(tree, SteadyRange{first, steadyMicroseconds()});
  expectSessionState(*session);
  expectLogLines(log.text());
}

}  // namespace
}  // namespace quvane::test
