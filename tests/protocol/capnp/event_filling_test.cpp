// Values of the session protocol into QVEvent records: one value of a reply, and the queued
// values of one path, within the event's limits.
#include "quvane/capnp/event_filling.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "capnp_test_messages.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"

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

}  // namespace
}  // namespace quvane
