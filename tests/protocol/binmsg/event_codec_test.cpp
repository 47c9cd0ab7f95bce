#include "quvane/binmsg/event_codec.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/nodes/qv_event.h"

namespace quvane::binmsg {
namespace {

template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

std::unique_ptr<QVEvent> emptyEvent() {
  auto event = std::make_unique<QVEvent>();
  event->valueType = 77;  // a marker that a refused event must leave alone
  event->count = 77;
  return event;
}

TEST(EventCodec, FillsDemodulatorSamples) {
  std::vector<uint8_t> data;
  append(data, QVDemodSample{1000, 0.1, 0.2, 1e5, 0.5, 3, 0, 0.25, 0.5});
  append(data, QVDemodSample{2000, 0.3, 0.4, 1e5, 0.6, 3, 0, 0.25, 0.5});
  auto event = emptyEvent();
  fillEvent(EventView{3, 2, "/dev2345/demods/0/sample", data}, *event);
  EXPECT_EQ(event->valueType, 3u);
  EXPECT_EQ(event->count, 2u);
  // Events carry their path upper-cased, whichever protocol brought them.
  EXPECT_STREQ(event->path, "/DEV2345/DEMODS/0/SAMPLE");
  EXPECT_EQ(event->value, static_cast<void*>(event->data));
  QVDemodSample second;
  std::memcpy(&second, event->data + 64, sizeof second);
  EXPECT_EQ(second.timestamp, 2000u);
  EXPECT_EQ(second.y, 0.4);
}

TEST(EventCodec, EndsByteArraysWithNul) {
  std::vector<uint8_t> data;
  append(data, uint64_t{5});
  append(data, uint32_t{3});
  data.insert(data.end(), {'a', 'b', 'c'});
  auto event = emptyEvent();
  event->data[15] = 'x';
  fillEvent(EventView{38, 1, "/dev1/x", data}, *event);
  EXPECT_STREQ(reinterpret_cast<const char*>(event->data + 12), "abc");
}

struct BrokenCase {
  const char* name;
  uint32_t valueType;
  uint32_t count;
  std::vector<uint8_t> data;
  const char* rule;
};

std::vector<BrokenCase> brokenCases() {
  std::vector<BrokenCase> cases;
  cases.push_back({"count mismatch", 3, 2, std::vector<uint8_t>(64), "does not match"});
  cases.push_back({"unknown type", 9, 1, std::vector<uint8_t>(8), "not a node value type"});
  {
    std::vector<uint8_t> d;
    append(d, uint32_t{10});
    d.resize(8);
    cases.push_back({"byte array past data", 7, 1, d, "reaches past"});
  }
  cases.push_back({"byte array count", 7, 2, std::vector<uint8_t>(8), "exactly one record"});
  cases.push_back({"timed byte array header", 38, 1, std::vector<uint8_t>(11), "record header"});
  {
    QVPwaWaveHeader header{};
    header.binCount = 2;
    std::vector<uint8_t> d;
    append(d, header);
    d.resize(d.size() + 32);
    cases.push_back({"PWA bins past data", 8, 1, d, "2 bins"});
  }
  {
    QVScopeWaveOldHeader header{};
    header.sampleCount = 5;
    std::vector<uint8_t> d;
    append(d, header);
    d.resize(d.size() + 8);
    cases.push_back({"old scope samples past data", 4, 1, d, "5 samples"});
  }
  cases.push_back({"scope header", 35, 1, std::vector<uint8_t>(87), "88-byte record header"});
  cases.push_back({"scope ex header", 36, 1, std::vector<uint8_t>(300), "376-byte record header"});
  {
    QVVectorBlockHeader header{};
    header.elementType = 5;
    header.blockElements = 3;
    std::vector<uint8_t> d;
    append(d, header);
    d.resize(d.size() + 16);
    cases.push_back({"vector payload past data", 67, 1, d, "3 elements"});
  }
  {
    QVVectorBlockHeader header{};
    header.elementType = 9;
    std::vector<uint8_t> d;
    append(d, header);
    cases.push_back({"vector element type", 67, 1, d, "unknown element type 9"});
  }
  cases.push_back({"vector without blocks", 67, 0, {}, "without blocks"});
  cases.push_back({"vector blocks past data", 72, 2, std::vector<uint8_t>(296), "2 vector blocks"});
  {
    QVTreeChangeData change{};
    std::memset(change.name, 'n', sizeof change.name);
    std::vector<uint8_t> d;
    append(d, change);
    cases.push_back({"tree change name", 48, 1, d, "without terminating NUL"});
  }
  return cases;
}

TEST(EventCodec, RefusesRecordsThatBreakTheirRules) {
  for (const auto& c : brokenCases()) {
    auto event = emptyEvent();
    try {
      fillEvent(EventView{c.valueType, c.count, "/dev1/x", c.data}, *event);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const MalformedMessageException& e) {
      EXPECT_NE(e.detail().find(c.rule), std::string::npos) << c.name << ": " << e.detail();
    }
    EXPECT_EQ(event->valueType, 77u) << c.name;
    EXPECT_EQ(event->count, 77u) << c.name;
  }
}

TEST(EventCodec, AcceptsVectorBlockWhosePayloadFillsTheData) {
  QVVectorBlockHeader header{};
  header.elementType = 1;  // uint16
  header.blockElements = 4;
  header.totalElements = 4;
  std::vector<uint8_t> data;
  append(data, header);
  for (uint16_t v : {1, 2, 3, 4}) append(data, v);
  auto event = emptyEvent();
  fillEvent(EventView{67, 1, "/dev8047/awgs/0/waveform/waves/0", data}, *event);
  EXPECT_EQ(event->count, 1u);
}

TEST(EventCodec, RefusesPathsLongerThan255Bytes) {
  const std::vector<uint8_t> data(8);
  auto event = emptyEvent();
  EXPECT_NO_THROW(fillEvent(EventView{1, 1, std::string(255, 'p'), data}, *event));
  event = emptyEvent();
  const std::string longPath(256, 'p');
  try {
    fillEvent(EventView{1, 1, longPath, data}, *event);
    FAIL();
  } catch (const ApiLengthException& e) {
    EXPECT_NE(std::string(e.what()).find("is too long (256 bytes, max allowed is 255 bytes)"), std::string::npos);
  }
  EXPECT_EQ(event->valueType, 77u);
}

TEST(EventCodec, RefusesAnEmptyPathAndOneHoldingANul) {
  const std::vector<uint8_t> data(8);
  for (const auto& [path, rule] : {std::pair<std::string, const char*>{"", "event path is empty"},
                                   {std::string("/dev1\0x", 7), "event path contains a NUL byte"}}) {
    auto event = emptyEvent();
    try {
      fillEvent(EventView{1, 1, path, data}, *event);
      ADD_FAILURE() << rule << ": accepted";
    } catch (const MalformedMessageException& e) {
      EXPECT_NE(e.detail().find(rule), std::string::npos) << e.detail();
    }
    EXPECT_EQ(event->valueType, 77u) << rule;
  }
}

TEST(EventCodec, RefusesDataLargerThanTheEvent) {
  const std::vector<uint8_t> data(QV_EVENT_DATA_SIZE + 8);
  auto event = emptyEvent();
  try {
    fillEvent(EventView{1, static_cast<uint32_t>(data.size() / 8), "/dev1/x", data}, *event);
    FAIL();
  } catch (const ApiLengthException& e) {
    EXPECT_NE(std::string(e.what()).find("Node data larger than max event size"), std::string::npos);
  }
}

// A byte array that no event holds is taken whole, its rules checked; every other event is left
// to fillEvent, which refuses it or fills an event.
TEST(EventCodec, TakesAByteArrayLongerThanAnEventWhole) {
  const std::size_t length = QV_EVENT_DATA_SIZE;
  std::vector<uint8_t> timed;
  append(timed, uint64_t{42});
  append(timed, static_cast<uint32_t>(length));
  timed.resize(timed.size() + length, 'q');
  std::vector<uint8_t> plain;
  append(plain, static_cast<uint32_t>(length));
  plain.resize(plain.size() + length, 'p');
  std::vector<uint8_t> cut = timed;
  cut.resize(cut.size() - 1);
  const auto whole = longByteArray(EventView{38, 1, "/dev1/program", timed});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ((std::pair{whole->valueType, whole->timestamp}), (std::pair{38u, uint64_t{42}}));
  EXPECT_EQ(whole->path, "/dev1/program");
  EXPECT_EQ(whole->bytes, std::string(length, 'q'));
  EXPECT_EQ(longByteArray(EventView{7, 1, "/dev1/program", plain})->bytes, std::string(length, 'p'));
  const std::vector<uint8_t> doubles(QV_EVENT_DATA_SIZE + 16);
  const std::string longPath(256, 'a');
  const std::pair<const char*, EventView> others[] = {
      {"fits one event", EventView{38, 1, "/dev1/program", std::span(timed).first(QV_EVENT_DATA_SIZE)}},
      {"cut short", EventView{38, 1, "/dev1/program", cut}},
      {"two records", EventView{38, 2, "/dev1/program", timed}},
      {"no path", EventView{38, 1, "", timed}},
      {"a NUL in the path", EventView{38, 1, std::string_view("/dev1/\0x", 8), timed}},
      {"path too long", EventView{38, 1, longPath, timed}},
      {"doubles", EventView{1, static_cast<uint32_t>(doubles.size() / 8), "/dev1/x", doubles}},
  };
  for (const auto& [name, view] : others) EXPECT_FALSE(longByteArray(view).has_value()) << name;
}

TEST(EventCodec, ReadsAnEventBackAsWritten) {
  FrameBuilder frame(MessageCode::pollData, 0);
  const std::vector<uint8_t> data(16, 0xAB);
  writeEvent(frame, 32, 1, "/dev1/x", data);
  const std::vector<uint8_t> bytes = std::move(frame).finish();
  PayloadReader reader(std::span<const uint8_t>(bytes).subspan(kFrameHeaderSize), "POLL_DATA");
  const EventView view = readEvent(reader);
  reader.finish();
  EXPECT_EQ(view.valueType, 32u);
  EXPECT_EQ(view.count, 1u);
  EXPECT_EQ(view.path, "/dev1/x");
  EXPECT_EQ(std::vector<uint8_t>(view.data.begin(), view.data.end()), data);
}

}  // namespace
}  // namespace quvane::binmsg
