// Values of the session protocol into QVEvent records: one value of a reply, and the queued
// values of one path, within the event's limits.
#include "quvane/capnp/event_filling.hpp"

#include <gtest/gtest.h>

#include <capnp/any.h>
#include <capnp/message.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "quvane/test/capnp_test_messages.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace {

using test::annotate;

/// A list of values in one message, handed out as views or as owned copies.
class Values {
 public:
  explicit Values(unsigned count) : list_(message_.initRoot<quvane_capnp::StreamingHandle::SendValuesParams>().initValues(count)) {}

  quvane_capnp::Value::Builder value(unsigned index, uint64_t timestamp = 0, const std::string& path = "/dev1/x") {
    return annotate(list_[index], path, timestamp);
  }
  quvane_capnp::AnnotatedValue::Builder annotated(unsigned index) { return list_[index]; }

  std::vector<std::unique_ptr<StreamValue>> views() {
    std::vector<std::unique_ptr<StreamValue>> out;
    for (auto value : list_.asReader()) out.push_back(std::make_unique<StreamValueView>(value));
    return out;
  }

 private:
  capnp::MallocMessageBuilder message_;
  capnp::List<quvane_capnp::AnnotatedValue>::Builder list_;
};

template <typename T>
T at(const QVEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof value);
  return value;
}

std::size_t fill(std::vector<std::unique_ptr<StreamValue>>& queue, std::size_t from, QVEvent& event,
                 const std::string& path = "/dev1/x") {
  return fillEventFromStreamValues(path, queue.begin() + static_cast<std::ptrdiff_t>(from), queue.end(), event);
}

class EventFilling : public ::testing::Test {
 protected:
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

TEST_F(EventFilling, ScalarsOfOnePathShareAnEvent) {
  Values values(3);
  for (unsigned i = 0; i < 3; ++i) values.value(i, 100 + i).setInt64(10 * i);
  auto queue = values.views();
  EXPECT_EQ(fill(queue, 0, *event, "/dev1/demods/0/rate"), 3u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_INTEGER_DATA_TS);
  EXPECT_EQ(event->count, 3u);
  EXPECT_STREQ(event->path, "/DEV1/DEMODS/0/RATE");
  EXPECT_EQ(event->value, static_cast<void*>(event->data));
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(at<uint64_t>(*event, 16 * i), 100 + i);
    EXPECT_EQ(at<int64_t>(*event, 16 * i + 8), 10 * i);
  }

  Values complex(3);
  for (unsigned i = 0; i < 3; ++i) {
    auto c = complex.value(i, i).initComplex();
    c.setReal(i);
    c.setImag(-1.0 * i);
  }
  auto complexQueue = complex.views();
  EXPECT_EQ(fill(complexQueue, 0, *event), 3u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_COMPLEX_DATA);
  EXPECT_EQ(at<double>(*event, 2 * 24 + 8), 2.0);
  EXPECT_EQ(at<double>(*event, 2 * 24 + 16), -2.0);
}

TEST_F(EventFilling, AnotherAlternativeStartsTheNextEvent) {
  Values values(4);
  values.value(0, 1).setInt64(1);
  values.value(1, 2).setInt64(2);
  values.value(2, 3).setDouble(3.5);
  values.value(3, 4).setInt64(4);
  test::setRawTag(values.value(3, 4), 8, 7);  // unreadable
  auto queue = values.views();
  EXPECT_EQ(fill(queue, 0, *event), 2u);
  EXPECT_EQ(event->count, 2u);
  EXPECT_EQ(fill(queue, 2, *event), 1u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
  EXPECT_EQ(at<double>(*event, 8), 3.5);
  try {
    fill(queue, 3, *event);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Value::Reader contains an unknown union alternative");
  }
}

TEST_F(EventFilling, RecordLimitsKeepTheDataArea) {
  for (const bool complex : {false, true}) {
    const uint32_t limit = complex ? 174762 : 262144;
    Values values(limit + 1);
    for (unsigned i = 0; i <= limit; ++i) {
      auto v = values.value(i, i);
      if (complex) {
        v.initComplex().setReal(i);
      } else {
        v.setDouble(i);
      }
    }
    auto queue = values.views();
    EXPECT_EQ(fill(queue, 0, *event), limit);
    EXPECT_EQ(event->count, limit);
    EXPECT_EQ(at<uint64_t>(*event, std::size_t{limit - 1} * (complex ? 24 : 16)), limit - 1);
    EXPECT_FALSE(queue[limit]->isConsumed());
    EXPECT_EQ(fill(queue, limit, *event), 1u);
    EXPECT_EQ(at<uint64_t>(*event, 0), limit);
  }
}

TEST_F(EventFilling, StringTakesAnEventWithItsLengthAndZero) {
  Values values(2);
  values.value(0, 9).setString("");
  values.value(1, 10).setString(capnp::Text::Reader("ab\0c", 4));
  auto queue = values.views();
  EXPECT_EQ(fill(queue, 0, *event), 1u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_BYTE_ARRAY_TS);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(at<uint64_t>(*event, 0), 9u);
  EXPECT_EQ(at<uint32_t>(*event, 8), 0u);
  EXPECT_EQ(event->data[12], 0);
  EXPECT_EQ(fill(queue, 1, *event), 1u);
  EXPECT_EQ(at<uint32_t>(*event, 8), 4u);
  EXPECT_EQ(std::memcmp(event->data + 12, "ab\0c\0", 5), 0);
}

TEST_F(EventFilling, OversizedStringIsRefused) {
  Values values(1);
  values.value(0).initString(maxStringBytes + 1);
  auto queue = values.views();
  try {
    fill(queue, 0, *event);
    FAIL();
  } catch (const ApiLengthException& e) {
    EXPECT_NE(std::string(e.what()).find("Received a message containing 4194288 bytes of data. Currently reception "
                                         "of messages longer than 4194304 bytes is not supported."),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(queue[0]->consumedBytes(), 0u);
}

struct Block {
  uint32_t blockNumber;
  uint64_t totalElements;
  uint64_t blockOffset;
  uint32_t blockElements;
};

Block blockOf(const QVEvent& event) {
  return {at<uint32_t>(event, 12), at<uint64_t>(event, 16), at<uint64_t>(event, 24), at<uint32_t>(event, 32)};
}

TEST_F(EventFilling, LongVectorsContinueBlockByBlock) {
  struct Case {
    QVVectorElementType_enum type;
    uint64_t elements;
    std::vector<uint32_t> blockElements;
  };
  const std::vector<Case> cases = {
      {QV_VECTOR_ELEMENT_TYPE_UINT8, 10000000, {4194008, 4194008, 10000000 - 2 * 4194008}},
      {QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 300000, {4194008 / 16, 300000 - 4194008 / 16}},
      {QV_VECTOR_ELEMENT_TYPE_UINT32, 0, {0}},
  };
  for (const auto& c : cases) {
    const std::size_t size = elementSize(c.type);
    Values values(1);
    auto vector = values.value(0, 55, "/dev1/wave").initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setElementType(static_cast<uint8_t>(c.type));
    vector.setExtraHeader(0xabcd);
    auto data = vector.initData(static_cast<unsigned>(c.elements * size));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    auto queue = values.views();
    std::vector<uint8_t> received;
    uint64_t offset = 0;
    for (std::size_t b = 0; b < c.blockElements.size(); ++b) {
      const std::size_t used = fill(queue, 0, *event, "/dev1/wave");
      EXPECT_EQ(used, b + 1 == c.blockElements.size() ? 1u : 0u) << b;
      EXPECT_EQ(event->valueType, QV_VALUE_TYPE_VECTOR_DATA);
      EXPECT_EQ(event->count, 1u);
      const Block block = blockOf(*event);
      EXPECT_EQ(block.blockNumber, b);
      EXPECT_EQ(block.totalElements, c.elements);
      EXPECT_EQ(block.blockOffset, offset);
      EXPECT_EQ(block.blockElements, c.blockElements[b]);
      EXPECT_EQ(event->data[37], c.type);
      EXPECT_EQ(at<uint32_t>(*event, 40), 0xabcdu);
      EXPECT_EQ(at<uint64_t>(*event, 0), 55u);
      received.insert(received.end(), event->data + 296, event->data + 296 + block.blockElements * size);
      offset += block.blockElements;
    }
    EXPECT_TRUE(queue[0]->isConsumed());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), data.begin(), data.end())) << c.elements;
  }
}

TEST_F(EventFilling, VectorWithoutDataIsOneEmptyBlock) {
  Values values(1);
  values.value(0, 4).initVectorData().setElementType(QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  auto queue = values.views();
  EXPECT_EQ(fill(queue, 0, *event), 1u);
  EXPECT_EQ(blockOf(*event).totalElements, 0u);
  EXPECT_EQ(blockOf(*event).blockElements, 0u);
}

TEST_F(EventFilling, InvalidElementTypeIsRefused) {
  Values values(1);
  auto vector = values.value(0).initVectorData();
  vector.setElementType(9);
  vector.initData(8);
  auto queue = values.views();
  try {
    fill(queue, 0, *event);
    FAIL();
  } catch (const ApiInternalException& e) {
    EXPECT_NE(std::string(e.what()).find("Received vector data with type indentifier '9', which is not a valid "
                                         "identifier (expected a value in the range 0-8)."),
              std::string::npos)
        << e.what();
  }
}

// Packed sample records under their own value type, as the data server streams them.
std::vector<uint8_t> packedRecords(std::size_t bytes, uint8_t seed) {
  std::vector<uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(i * 13 + i / 253 + seed);
  return out;
}

void setRecords(quvane_capnp::Value::Builder value, uint32_t type, const std::vector<uint8_t>& bytes) {
  auto vector = value.initVectorData();
  vector.setValueType(static_cast<uint16_t>(type));
  vector.setData(kj::arrayPtr(bytes.data(), bytes.size()));
}

TEST_F(EventFilling, SampleRecordsFillTheEventAsRecords) {
  const QVDemodSample samples[] = {{1000, 0.1, 0.2, 1e5, 0.5, 3, 0, 0.25, 0.5},
                                   {1008, 0.3, 0.4, 1e5, 0.6, 3, 1, 0.25, 0.5},
                                   {1016, 0.5, 0.6, 1e5, 0.7, 2, 0, 0.75, 0.5}};
  const auto* first = reinterpret_cast<const uint8_t*>(samples);
  const std::vector<uint8_t> bytes(first, first + sizeof samples);
  Values values(2);
  setRecords(values.value(0, 1000, "/dev1/demods/0/sample"), QV_VALUE_TYPE_DEMOD_SAMPLE, bytes);
  setRecords(values.value(1, 1000, "/dev1/demods/0/sample"), QV_VALUE_TYPE_DEMOD_SAMPLE, bytes);
  auto queue = values.views();
  EXPECT_EQ(fill(queue, 0, *event, "/dev1/demods/0/sample"), 2u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(event->count, 6u);
  EXPECT_EQ(event->value, static_cast<void*>(event->data));
  // Read back through the readers the poll uses: no vector header in front of the records.
  for (uint32_t i = 0; i < 6; ++i) {
    const auto sample = readEventRecord<QVDemodSample>(*event, i);
    EXPECT_EQ(sample.timestamp, samples[i % 3].timestamp) << i;
    EXPECT_EQ(sample.x, samples[i % 3].x) << i;
    EXPECT_EQ(sample.trigger, samples[i % 3].trigger) << i;
    EXPECT_EQ(sample.auxIn0, samples[i % 3].auxIn0) << i;
  }

  // One value read lazily gives all its records.
  auto lazy = values.views();
  fillEventFromValue(*lazy[1], *event);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(event->count, 3u);
  EXPECT_TRUE(lazy[1]->isConsumed());
  EXPECT_EQ(std::memcmp(event->data, bytes.data(), bytes.size()), 0);
}

TEST_F(EventFilling, SampleRecordsBatchByPathAndType) {
  // Record counts of consecutive values and the events they give: records of one type share an
  // event, an empty value adds none, another record type or a vector starts the next event.
  struct Item {
    uint32_t type;
    std::size_t records;
  };
  const std::vector<Item> items = {{QV_VALUE_TYPE_AUXIN_SAMPLE, 2}, {QV_VALUE_TYPE_AUXIN_SAMPLE, 0},
                                   {QV_VALUE_TYPE_AUXIN_SAMPLE, 3}, {QV_VALUE_TYPE_DIO_SAMPLE, 4},
                                   {QV_VALUE_TYPE_CNT_SAMPLE, 1},   {QV_VALUE_TYPE_CNT_SAMPLE, 2},
                                   {QV_VALUE_TYPE_VECTOR_DATA, 8},  {QV_VALUE_TYPE_TRIG_SAMPLE, 2}};
  struct Expected {
    uint32_t type;
    uint32_t count;
    std::size_t used;
  };
  const std::vector<Expected> events = {{QV_VALUE_TYPE_AUXIN_SAMPLE, 5, 3},
                                        {QV_VALUE_TYPE_DIO_SAMPLE, 4, 1},
                                        {QV_VALUE_TYPE_CNT_SAMPLE, 3, 2},
                                        {QV_VALUE_TYPE_VECTOR_DATA, 1, 1},
                                        {QV_VALUE_TYPE_TRIG_SAMPLE, 2, 1}};
  Values values(static_cast<unsigned>(items.size()));
  std::vector<std::vector<uint8_t>> payloads;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t size = std::max<std::size_t>(fixedRecordSize(items[i].type), 1);
    payloads.push_back(packedRecords(items[i].records * size, static_cast<uint8_t>(i)));
    setRecords(values.value(static_cast<unsigned>(i), i), items[i].type, payloads.back());
  }
  auto queue = values.views();
  std::size_t from = 0;
  for (const auto& expected : events) {
    const std::size_t used = fill(queue, from, *event);
    EXPECT_EQ(used, expected.used) << from;
    EXPECT_EQ(event->valueType, expected.type) << from;
    EXPECT_EQ(event->count, expected.count) << from;
    if (const std::size_t size = fixedRecordSize(expected.type); size != 0) {
      std::vector<uint8_t> joined;
      for (std::size_t i = from; i < from + used; ++i) joined.insert(joined.end(), payloads[i].begin(), payloads[i].end());
      EXPECT_EQ(joined.size(), expected.count * size);
      EXPECT_EQ(std::memcmp(event->data, joined.data(), joined.size()), 0) << from;
    } else {
      EXPECT_EQ(blockOf(*event).blockElements, 8u);  // a vector keeps its block header
    }
    from += used;
  }
  EXPECT_EQ(from, items.size());
}

TEST_F(EventFilling, SampleRecordsContinueAtAWholeRecordInTheNextEvent) {
  // Demodulator records (64 bytes) fill an event exactly; impedance records (80 bytes) leave a rest
  // of the data area unused. A value larger than an event, and a batch that reaches the limit part
  // way through its second value, both continue at the next record.
  for (const uint32_t type : {QV_VALUE_TYPE_DEMOD_SAMPLE, QV_VALUE_TYPE_IMPEDANCE_SAMPLE}) {
    const std::size_t size = fixedRecordSize(type);
    const uint32_t limit = static_cast<uint32_t>(QV_EVENT_DATA_SIZE / size);
    struct Case {
      std::vector<std::size_t> records;
      std::vector<std::pair<uint32_t, std::size_t>> events;  // count and values used up
    };
    const std::vector<Case> cases = {
        {{std::size_t{limit} + 10}, {{limit, 0}, {10, 1}}},
        {{std::size_t{limit} - 6, 20}, {{limit, 1}, {14, 1}}},
        {{std::size_t{limit} * 2 + 1}, {{limit, 0}, {limit, 0}, {1, 1}}},
    };
    for (const auto& c : cases) {
      Values values(static_cast<unsigned>(c.records.size()));
      std::vector<uint8_t> all;
      for (std::size_t i = 0; i < c.records.size(); ++i) {
        const auto bytes = packedRecords(c.records[i] * size, static_cast<uint8_t>(i + 1));
        all.insert(all.end(), bytes.begin(), bytes.end());
        setRecords(values.value(static_cast<unsigned>(i), 7), type, bytes);
      }
      auto queue = values.views();
      std::vector<uint8_t> received;
      std::size_t from = 0;
      for (const auto& [count, used] : c.events) {
        EXPECT_EQ(fill(queue, from, *event), used) << type << " " << received.size();
        EXPECT_EQ(event->valueType, type);
        ASSERT_EQ(event->count, count) << type << " " << received.size();
        received.insert(received.end(), event->data, event->data + count * size);
        from += used;
      }
      EXPECT_EQ(from, c.records.size());
      EXPECT_TRUE(received == all) << type << ": no record lost, repeated or cut";
    }
  }
}

TEST_F(EventFilling, SampleRecordsOfAPartialSizeAreRefused) {
  Values values(3);
  setRecords(values.value(0), QV_VALUE_TYPE_DEMOD_SAMPLE, packedRecords(128, 1));
  setRecords(values.value(1), QV_VALUE_TYPE_DEMOD_SAMPLE, packedRecords(100, 2));
  setRecords(values.value(2), QV_VALUE_TYPE_DEMOD_SAMPLE, packedRecords(64, 3));
  auto queue = values.views();
  // The whole value before it is delivered on its own; the broken one fails where it comes first.
  EXPECT_EQ(fill(queue, 0, *event), 1u);
  EXPECT_EQ(event->count, 2u);
  try {
    fill(queue, 1, *event);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Malformed value from the data server: 100 bytes of records of value type 3 are not a "
                           "whole number of 64-byte records.");
  }
  EXPECT_EQ(queue[1]->consumedBytes(), 0u);
  EXPECT_THROW(fillEventFromValue(*queue[1], *event), QVException);
  EXPECT_EQ(fill(queue, 2, *event), 1u);
  EXPECT_EQ(event->count, 1u);
}

TEST_F(EventFilling, PathsUpToTheFieldAreUpperCased) {
  Values values(1);
  values.value(0).setInt64(1);
  auto queue = values.views();
  const std::string longest = "/" + std::string(254, 'a');
  EXPECT_EQ(fill(queue, 0, *event, longest), 1u);
  EXPECT_EQ(std::string(event->path), "/" + std::string(254, 'A'));
  auto again = values.views();
  const std::string tooLong = longest + "b";
  try {
    fill(again, 0, *event, tooLong);
    FAIL();
  } catch (const ApiLengthException& e) {
    EXPECT_NE(std::string(e.what()).find("The node path '/" + std::string(49, 'A') +
                                         "...' is too long (256 bytes, max allowed is 255 bytes)"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(EventFilling, SingleValueUsesItsOwnPath) {
  Values values(2);
  auto vector = values.value(0, 3, "/dev9/awgs/0/elf/data").initVectorData();
  vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
  vector.setElementType(QV_VECTOR_ELEMENT_TYPE_UINT32);
  vector.initData(8);
  values.annotated(1).initMetadata().setPath("/dev9/empty");
  auto views = values.views();
  fillEventFromValue(*views[0], *event);
  EXPECT_STREQ(event->path, "/DEV9/AWGS/0/ELF/DATA");
  EXPECT_EQ(blockOf(*event).blockElements, 2u);
  EXPECT_TRUE(views[0]->isConsumed());
  EXPECT_THROW(fillEventFromValue(*views[1], *event), ApiInternalException);
}

TEST(StreamValue, IsConsumedOncePayloadIsCopied) {
  Values values(6);
  values.annotated(0).initMetadata();  // no Value at all
  values.value(1).setString("");
  values.value(2).setInt64(1);
  values.value(3).initComplex();
  values.value(4).initVectorData().initData(10000000);
  values.value(5).setInt64(0);
  test::setRawTag(values.value(5), 8, 5);
  auto views = values.views();
  EXPECT_TRUE(views[0]->isConsumed());
  EXPECT_TRUE(views[1]->isConsumed());
  EXPECT_FALSE(views[2]->isConsumed());
  views[2]->addConsumedBytes(8);
  EXPECT_TRUE(views[2]->isConsumed());
  views[3]->addConsumedBytes(8);
  EXPECT_FALSE(views[3]->isConsumed());
  views[3]->addConsumedBytes(9);
  EXPECT_TRUE(views[3]->isConsumed());
  views[4]->addConsumedBytes(4194008);
  EXPECT_FALSE(views[4]->isConsumed());
  views[4]->addConsumedBytes(10000000 - 4194008);
  EXPECT_TRUE(views[4]->isConsumed());
  EXPECT_THROW(views[5]->isConsumed(), QVException);
}

TEST(StreamValue, OwnedCopyOutlivesItsMessage) {
  std::unique_ptr<OwnedStreamValue> owned;
  {
    Values values(1);
    values.value(0, 12, "/dev1/kept").setString("still here");
    owned = std::make_unique<OwnedStreamValue>(values.views()[0]->reader());
  }
  EXPECT_STREQ(owned->reader().getMetadata().getPath().cStr(), "/dev1/kept");
  EXPECT_STREQ(owned->reader().getValue().getString().cStr(), "still here");
}

// An owned copy keeps every field of the value after its message is gone, for short vectors and
// long ones alike, and whatever else the value holds.
TEST(StreamValue, OwnedCopyKeepsEveryFieldOfItsValue) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"no bytes", 0}, Case{"a short vector", 24}, Case{"just below the own buffer", 4095},
                        Case{"at the own buffer", 4096}, Case{"a long vector", 1u << 20},
                        Case{"a long vector of an odd length", 4099}}) {
    SCOPED_TRACE(c.name);
    std::vector<kj::byte> expected(c.bytes);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<kj::byte>(i * 7 + 3);
    std::unique_ptr<OwnedStreamValue> owned;
    {
      Values values(1);
      auto vector = values.value(0, 0x1122334455667788u, "/dev1/demods/0/sample").initVectorData();
      vector.setValueType(QV_VALUE_TYPE_DEMOD_SAMPLE);
      vector.setElementType(5);
      vector.setExtraHeader(0xA1B2C3D4u);
      vector.setData(kj::arrayPtr(expected.data(), expected.size()));
      owned = std::make_unique<OwnedStreamValue>(values.views()[0]->reader());
      // The original's bytes change before it goes: the copy must not share them.
      auto data = values.annotated(0).getValue().getVectorData().getData();
      std::fill(data.begin(), data.end(), kj::byte{0xEE});
    }
    const auto reader = owned->reader();
    EXPECT_EQ(reader.getMetadata().getTimestamp(), 0x1122334455667788u);
    EXPECT_STREQ(reader.getMetadata().getPath().cStr(), "/dev1/demods/0/sample");
    ASSERT_TRUE(reader.getValue().isVectorData());
    const auto vector = reader.getValue().getVectorData();
    EXPECT_EQ(vector.getValueType(), QV_VALUE_TYPE_DEMOD_SAMPLE);
    EXPECT_EQ(vector.getElementType(), 5);
    EXPECT_EQ(vector.getExtraHeader(), 0xA1B2C3D4u);
    const auto data = vector.getData();
    EXPECT_EQ(std::vector<kj::byte>(data.begin(), data.end()), expected);
    EXPECT_EQ(payloadSize(reader.getValue()), c.bytes);
    EXPECT_EQ(owned->isConsumed(), c.bytes == 0);
    // The copy can be copied on, a vector of an odd length too.
    const auto again = capnp::clone(reader);
    const auto copiedOn = again->getValue().getVectorData().getData();
    EXPECT_EQ(std::vector<kj::byte>(copiedOn.begin(), copiedOn.end()), expected);
  }
}

// The buffer of a long vector whose value is gone serves the next value of its size: each copy
// holds its own bytes, never those of the value before.
TEST(StreamValue, OwnedCopyInAReusedBufferHoldsItsOwnBytes) {
  constexpr std::size_t bytes = 1u << 16;
  for (uint64_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Values values(1);
    auto vector = values.value(0, round, "/dev1/demods/0/sample").initVectorData();
    vector.setValueType(QV_VALUE_TYPE_DEMOD_SAMPLE);
    auto data = vector.initData(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<kj::byte>(i * 5 + round);
    const OwnedStreamValue owned(values.views()[0]->reader());
    const auto copied = owned.reader().getValue().getVectorData().getData();
    ASSERT_EQ(copied.size(), bytes);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), data.begin()));
    EXPECT_EQ(owned.reader().getMetadata().getTimestamp(), round);
  }
}

// A newer data server may add fields to a value, its Value or its vector; a copy keeps them, and
// the vector's bytes, whichever of them holds the addition.
TEST(StreamValue, OwnedCopyKeepsWhatANewerServerAdds) {
  enum class Added { toTheValue, toTheVector, toBoth };
  for (const Added added : {Added::toTheValue, Added::toTheVector, Added::toBoth}) {
    SCOPED_TRACE(static_cast<int>(added));
    std::vector<kj::byte> expected(1u << 16);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<kj::byte>(i * 13 + 1);
    std::unique_ptr<OwnedStreamValue> owned;
    {
      capnp::MallocMessageBuilder message;
      // An AnnotatedValue with a third pointer where the value is added to.
      auto any = message.getRoot<capnp::AnyPointer>();
      const bool toValue = added != Added::toTheVector, toVector = added != Added::toTheValue;
      any.initAsAnyStruct(1, toValue ? 3 : 2);
      auto root = any.getAs<quvane_capnp::AnnotatedValue>();
      root.initMetadata().setPath("/dev1/demods/0/sample");
      auto value = root.initValue();
      value.initVectorData();
      if (toVector) {
        capnp::AnyStruct::Builder(quvane_capnp::Value::Builder(value)).getPointerSection()[0].initAsAnyStruct(1, 2);
      }
      auto vector = value.getVectorData();
      vector.setValueType(QV_VALUE_TYPE_DEMOD_SAMPLE);
      vector.setData(kj::arrayPtr(expected.data(), expected.size()));
      if (toVector) capnp::AnyStruct::Builder(quvane_capnp::VectorData::Builder(vector)).getPointerSection()[1].setAs<capnp::Text>("in the vector");
      if (toValue) capnp::AnyStruct::Builder(quvane_capnp::AnnotatedValue::Builder(root)).getPointerSection()[2].setAs<capnp::Text>("in the value");
      owned = std::make_unique<OwnedStreamValue>(root.asReader());
      auto data = vector.getData();
      std::fill(data.begin(), data.end(), kj::byte{0xEE});
    }
    const auto reader = owned->reader();
    const auto data = reader.getValue().getVectorData().getData();
    EXPECT_EQ(std::vector<kj::byte>(data.begin(), data.end()), expected);
    EXPECT_STREQ(reader.getMetadata().getPath().cStr(), "/dev1/demods/0/sample");
    if (added != Added::toTheVector) {
      EXPECT_EQ(capnp::AnyStruct::Reader(reader).getPointerSection()[2].getAs<capnp::Text>(), "in the value");
    }
    if (added != Added::toTheValue) {
      EXPECT_EQ(capnp::AnyStruct::Reader(reader.getValue().getVectorData()).getPointerSection()[1].getAs<capnp::Text>(),
                "in the vector");
    }
  }
}

}  // namespace
}  // namespace quvane
