#include "quvane/binmsg/frame.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace quvane::binmsg {
namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (const int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(FrameHeader, DecodesLittleEndianFields) {
  const auto data = bytes({0x0A, 0x00, 0x34, 0x12, 0x05, 0x00, 0x00, 0x00, 0xFF});
  const auto header = decodeFrameHeader(data);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->code, 10);
  EXPECT_EQ(header->reference, 0x1234);
  EXPECT_EQ(header->length, 5u);
}

TEST(FrameHeader, NeedsEightBytes) {
  const auto data = bytes({0x0A, 0x00, 0x34, 0x12, 0x05, 0x00, 0x00});
  EXPECT_FALSE(decodeFrameHeader(data).has_value());
}

TEST(FrameHeader, RefusesPayloadsAboveTheLimit) {
  auto data = bytes({0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x04});  // 65 MiB: allowed
  EXPECT_EQ(decodeFrameHeader(data)->length, 65u << 20);
  data[4] = 0x01;  // one byte more
  EXPECT_THROW(decodeFrameHeader(data), OversizedFrameException);
  try {
    decodeFrameHeader(data);
  } catch (const ApiConnectionException& e) {
    EXPECT_NE(std::string(e.what()).find("Received a frame of 68157441 bytes"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), 0x800C);
  }
}

TEST(FrameBuilder, LaysOutHeaderAndFields) {
  FrameBuilder frame(MessageCode::setDouble, 0);
  frame.str("/a").u8(1).f64(1.0);
  frame.setReference(0x0102);
  const std::vector<uint8_t> out = std::move(frame).finish();
  const auto expected = bytes({20, 0, 0x02, 0x01, 15, 0, 0, 0,           // header
                               2, 0, 0, 0, '/', 'a',                     // path
                               1,                                        // mode
                               0, 0, 0, 0, 0, 0, 0xF0, 0x3F});           // 1.0
  EXPECT_EQ(out, expected);
}

TEST(ReplyCode, IsTheRequestCodePlusOneExceptForTransactionEnds) {
  EXPECT_EQ(replyCode(MessageCode::getDouble), 11);
  EXPECT_EQ(replyCode(MessageCode::connect), 3);
  EXPECT_EQ(replyCode(MessageCode::transactionEnd), 51);
  EXPECT_EQ(replyCode(MessageCode::transactionEndAlt), 51);
}

TEST(MessageName, NamesRequestsRepliesAndUnknownCodes) {
  EXPECT_EQ(messageName(10), "GET_DOUBLE");
  EXPECT_EQ(messageName(11), "GET_DOUBLE reply");
  EXPECT_EQ(messageName(53), "TRANSACTION_END_ALT");
  EXPECT_EQ(messageName(64), "POLL_DATA");
  EXPECT_EQ(messageName(999), "code 999");
  EXPECT_EQ(messageName(63), "code 63");
}

// The reader keeps a view of its context: a temporary text would leave it quoting freed memory.
static_assert(!std::is_constructible_v<PayloadReader, std::span<const uint8_t>, std::string>);
static_assert(std::is_constructible_v<PayloadReader, std::span<const uint8_t>, const std::string&>);
static_assert(std::is_constructible_v<PayloadReader, std::span<const uint8_t>, const char*>);

TEST(PayloadReader, ReadsFieldsInOrder) {
  FrameBuilder frame(MessageCode::pollData, 0);
  frame.u8(7).u16(0xBEEF).u32(42).u64(1ull << 40).i64(-5).f64(2.5).str("text");
  const std::vector<uint8_t> out = std::move(frame).finish();
  PayloadReader reader(std::span<const uint8_t>(out).subspan(kFrameHeaderSize), "test");
  EXPECT_EQ(reader.u8("a"), 7);
  EXPECT_EQ(reader.u16("b"), 0xBEEF);
  EXPECT_EQ(reader.u32("c"), 42u);
  EXPECT_EQ(reader.u64("d"), 1ull << 40);
  EXPECT_EQ(reader.i64("e"), -5);
  EXPECT_EQ(reader.f64("f"), 2.5);
  EXPECT_EQ(reader.str("g"), "text");
  EXPECT_NO_THROW(reader.finish());
}

TEST(PayloadReader, NamesTheFieldThatDoesNotFit) {
  const auto payload = bytes({1, 2, 3});
  PayloadReader reader(payload, "GET_DOUBLE reply");
  try {
    reader.f64("value");
    FAIL();
  } catch (const MalformedMessageException& e) {
    EXPECT_EQ(e.detail(), "GET_DOUBLE reply: field 'value' needs 8 bytes, only 3 left");
    // Not a failure on the server: the client could not decode what the server sent.
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_STREQ(e.what(),
                 "QVAPIMalformedMessageException with status code: 32780 - Connection invalid. Extended "
                 "information: Malformed message: GET_DOUBLE reply: field 'value' needs 8 bytes, only 3 left");
  }
}

TEST(PayloadReader, RefusesLengthsPastThePayload) {
  const auto payload = bytes({10, 0, 0, 0, 'a', 'b'});
  PayloadReader reader(payload, "x");
  EXPECT_THROW(reader.str("path"), MalformedMessageException);
}

TEST(PayloadReader, RefusesCountsThatCannotFit) {
  const auto payload = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  PayloadReader reader(payload, "LIST_NODES reply");
  try {
    reader.count("path count", 4);
    FAIL();
  } catch (const MalformedMessageException& e) {
    EXPECT_EQ(e.detail(), "LIST_NODES reply: count 4294967295 of 'path count' cannot fit in the 4 bytes left");
  }
}

TEST(PayloadReader, RefusesBytesLeftOver) {
  const auto payload = bytes({1, 2});
  PayloadReader reader(payload, "x");
  reader.u8("a");
  EXPECT_THROW(reader.finish(), MalformedMessageException);
}

}  // namespace
}  // namespace quvane::binmsg
