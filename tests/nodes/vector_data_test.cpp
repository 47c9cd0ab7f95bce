#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/test/vector_test_support.hpp"

namespace quvane {
namespace {

using test::Block;
using test::infoWord;
using quvane::test::LogCapture;
using test::vectorEvent;
using test::kUint8;
using test::kUint16;
using test::kUint32;
using test::kComplexDouble;
using Bytes = std::vector<uint8_t>;

/// Feeds one block (written into an event of its own) into the record.
bool feed(CoreVectorData& record, const Block& block) {
  const auto event = vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec", block);
  return record.addTransferBlock(readVectorBlockRecord(*event, 0));
}

Block block(uint32_t number, uint64_t offset, uint32_t elements, Bytes payload, uint64_t total = 6,
            uint8_t type = kUint16, uint32_t sequence = 5, uint64_t timestamp = 1000) {
  Block b;
  b.timestamp = timestamp;
  b.sequence = sequence;
  b.number = number;
  b.total = total;
  b.offset = offset;
  b.elements = elements;
  b.type = type;
  b.payload = std::move(payload);
  return b;
}

Bytes dataOf(const CoreVectorData& record) { return *record.getData(); }

TEST(CoreVectorData, DefaultRecord) {
  const CoreVectorData record;
  EXPECT_EQ(record.timestamp(), 0u);
  EXPECT_EQ(record.flags(), 0u);
  EXPECT_EQ(record.elementType(), 0);
  ASSERT_TRUE(record.getData());
  EXPECT_TRUE(record.getData()->empty());
  EXPECT_TRUE(record.getExtraHeader()->empty());
  EXPECT_EQ(record.getExtraHeaderVersion(), VersionTriple{});
  EXPECT_EQ(record.elementCount(), 0u);
  EXPECT_FALSE(record.isValid());
}

TEST(CoreVectorData, ThreeBlocksCompleteOnTheThird) {
  CoreVectorData record;
  EXPECT_FALSE(feed(record, block(0, 0, 2, {1, 0, 2, 0})));
  EXPECT_FALSE(feed(record, block(1, 2, 2, {3, 0, 4, 0}, 6, kUint16, 5, 2000)));
  EXPECT_TRUE(feed(record, block(2, 4, 2, {5, 0, 6, 0}, 6, kUint16, 5, 3000)));
  EXPECT_EQ(dataOf(record), (Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}));
  EXPECT_EQ(record.timestamp(), 1000u);  // the first block's
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_UINT16);
  EXPECT_EQ(record.flags(), 0u);
  EXPECT_EQ(record.elementCount(), 6u);
  EXPECT_TRUE(record.isValid());
}

TEST(CoreVectorData, LostBlockAbandonsTheTransferUntilTheNextFirstBlock) {
  LogCapture log;
  CoreVectorData record;
  EXPECT_FALSE(feed(record, block(0, 0, 2, {1, 0, 2, 0})));
  EXPECT_FALSE(feed(record, block(2, 4, 2, {5, 0, 6, 0})));
  EXPECT_FALSE(feed(record, block(3, 6, 0, {})));
  EXPECT_NE(log.text().find("Vector transfer: lost block(s) 1 - 1"), std::string::npos);
  EXPECT_NE(log.text().find("Vector transfer: skipped block 3 due to previous errors"), std::string::npos);
  EXPECT_TRUE(record.getData()->empty());

  EXPECT_TRUE(feed(record, block(0, 0, 2, {7, 0, 8, 0}, 2, kUint16, 6, 4000)));
  EXPECT_EQ(dataOf(record), (Bytes{7, 0, 8, 0}));
  EXPECT_EQ(record.timestamp(), 4000u);
}

TEST(CoreVectorData, FailedFirstBlockCompletesAnInvalidVector) {
  LogCapture log;
  CoreVectorData record;
  Block failed = block(0, 0, 2, {1, 0, 2, 0}, 2, kUint16, 5, 7000);
  failed.flags = 2;
  EXPECT_TRUE(feed(record, failed));
  EXPECT_NE(log.text().find("Vector transfer: transfer from device failed with flags 2"), std::string::npos);
  EXPECT_FALSE(record.isValid());
  EXPECT_EQ(record.flags(), 2u);
  EXPECT_EQ(record.timestamp(), 7000u);
  EXPECT_TRUE(record.getData()->empty());
}

// A block the device marks as failed ends the transfer as failed even when it fits the transfer.
TEST(CoreVectorData, FailedLaterBlockEndsTheTransferAsFailed) {
  LogCapture log;
  CoreVectorData record;
  EXPECT_FALSE(feed(record, block(0, 0, 2, {1, 0, 2, 0})));
  Block failed = block(1, 2, 2, {3, 0, 4, 0});
  failed.flags = 3;
  EXPECT_TRUE(feed(record, failed));
  EXPECT_NE(log.text().find("Vector transfer: transfer from device failed with flags 3"), std::string::npos);
  EXPECT_EQ(record.flags(), 2u);
  EXPECT_EQ(record.timestamp(), 1000u);
  EXPECT_TRUE(record.getData()->empty());
  // The rest of the failed transfer is skipped.
  EXPECT_FALSE(feed(record, block(2, 4, 2, {5, 0, 6, 0})));
}

struct Refusal {
  const char* name;
  Block second;
  const char* text;
};

class CoreVectorDataRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CoreVectorDataRefusal, LogsAndSkipsTheRestOfTheTransfer) {
  LogCapture log;
  CoreVectorData record;
  ASSERT_FALSE(feed(record, block(0, 0, 2, {1, 0, 2, 0})));
  EXPECT_FALSE(feed(record, GetParam().second));
  EXPECT_NE(log.text().find(GetParam().text), std::string::npos) << log.text();
  EXPECT_FALSE(feed(record, block(2, 4, 2, {5, 0, 6, 0})));
  EXPECT_NE(log.text().find("Vector transfer: skipped block 2 due to previous errors"), std::string::npos);
  EXPECT_TRUE(record.getData()->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CoreVectorDataRefusal,
    ::testing::Values(Refusal{"sequence", block(1, 2, 2, {3, 0, 4, 0}, 6, kUint16, 6),
                              "Vector transfer: sequence number has changed during transfer: 5->6"},
                      Refusal{"type", block(1, 2, 1, {3, 0, 4, 0}, 6, kUint32),
                              "Vector transfer: element type has changed during transfer: 1->2"},
                      Refusal{"offset", block(1, 3, 2, {3, 0, 4, 0}),
                              "Vector transfer: block offset inconsistency 2 != 3"},
                      Refusal{"total", block(1, 2, 2, {3, 0, 4, 0}, 7),
                              "Vector transfer: total elements inconsistency 6 != 7"},
                      Refusal{"beyondTotal", block(1, 2, 6, Bytes(12, 9)),
                              "Vector transfer: received 8 elements, > 6 expected total elements"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstBlockRefusal {
  const char* name;
  Block first;
  const char* text;
};

class CoreVectorDataFirstBlockRefusal : public ::testing::TestWithParam<FirstBlockRefusal> {};

TEST_P(CoreVectorDataFirstBlockRefusal, RefusesWithoutCompleting) {
  LogCapture log;
  CoreVectorData record;
  EXPECT_FALSE(feed(record, GetParam().first));
  EXPECT_NE(log.text().find(GetParam().text), std::string::npos) << log.text();
  EXPECT_FALSE(feed(record, block(1, 2, 2, {3, 0, 4, 0})));
  EXPECT_TRUE(record.getData()->empty());
  EXPECT_EQ(record.flags(), 0u);
}

Block withInfo(Block b, uint32_t info) {
  b.info = info;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, CoreVectorDataFirstBlockRefusal,
    ::testing::Values(
        FirstBlockRefusal{"offset", block(0, 4, 2, {1, 0, 2, 0}),
                          "Vector transfer: invalid block offset 4 for the first block"},
        FirstBlockRefusal{"elementType", block(0, 0, 0, {}, 6, 9),
                          "Vector transfer: invalid vector element type 9"},
        // A total whose size in bytes cannot exist is refused before anything is reserved.
        FirstBlockRefusal{"totalOverflows", block(0, 0, 0, {}, uint64_t{1} << 62, 3),
                          "Vector transfer: total of 4611686018427387904 elements of 8 bytes exceeds the "
                          "largest vector"},
        FirstBlockRefusal{"headerBeyondTransfer",
                          withInfo(block(0, 0, 2, {1, 2}, 2, kUint8), infoWord(4, 1, 0)),
                          "Vector transfer: extra header of 16 bytes exceeds the 2 bytes of the transfer"}),
    [](const auto& info) { return std::string(info.param.name); });

// A huge announced total is not allocated on the server's word: storage follows the blocks that arrive.
TEST(CoreVectorData, HugeTotalIsNotReservedUpFront) {
  CoreVectorData record;
  EXPECT_FALSE(feed(record, block(0, 0, 4, {1, 2, 3, 4}, uint64_t{1} << 45, kUint8)));
  EXPECT_FALSE(feed(record, block(1, 4, 4, {5, 6, 7, 8}, uint64_t{1} << 45, kUint8)));
  EXPECT_TRUE(record.getData()->empty());
}

TEST(CoreVectorData, ExtraHeaderIsCollectedAcrossBlocks) {
  // Two header words (8 bytes) and three data words, one 32-bit element per block.
  const uint32_t info = infoWord(2, 3, 0, 0xAB);
  CoreVectorData record;
  const Bytes all{1, 2, 3, 4, 5, 6, 7, 8, 10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
  const auto blocks = test::splitTransfer(all, kUint32, 4, 1, 500, 9, info);
  ASSERT_EQ(blocks.size(), 5u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(feed(record, blocks[i]), i + 1 == blocks.size());
  }
  EXPECT_EQ(*record.getExtraHeader(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(dataOf(record), (Bytes{10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0}));
  EXPECT_EQ(record.getExtraHeaderVersion(), (VersionTriple{0, 3, 0}));
  EXPECT_EQ(record.extraHeaderInfoByte(), 0xABu);
  EXPECT_EQ(record.elementCount(), 3u);
}

TEST(CoreVectorData, ElementCountOfAPartialComplexElement) {
  // 32 bytes of complex doubles of which 12 are extra header: 20 data bytes hold one element.
  CoreVectorData record;
  ASSERT_TRUE(feed(record, test::wholeVector(1, kComplexDouble, 16, Bytes(32, 1), infoWord(3, 0, 0))));
  EXPECT_EQ(record.getData()->size(), 20u);
  EXPECT_EQ(record.elementCount(), 1u);
}

TEST(CoreVectorData, CopiesShareBytesAndKeepThemWhenTheSourceCompletesAgain) {
  CoreVectorData record;
  ASSERT_TRUE(feed(record, test::wholeVector(10, kUint8, 1, {1, 2, 3})));
  const CoreVectorData copy(record);
  EXPECT_EQ(copy.getData().get(), record.getData().get());
  ASSERT_TRUE(feed(record, test::wholeVector(20, kUint8, 1, {4, 5})));
  EXPECT_EQ(dataOf(copy), (Bytes{1, 2, 3}));
  EXPECT_EQ(copy.timestamp(), 10u);
  EXPECT_EQ(dataOf(record), (Bytes{4, 5}));
}

TEST(CoreVectorData, CopyStartsWithoutTheTransferInProgress) {
  CoreVectorData record;
  ASSERT_FALSE(feed(record, block(0, 0, 2, {1, 0, 2, 0})));
  CoreVectorData copy(record);
  LogCapture log;
  EXPECT_FALSE(feed(copy, block(1, 2, 2, {3, 0, 4, 0})));
  EXPECT_NE(log.text().find("skipped block 1"), std::string::npos);
  // The assigned record keeps its own transfer.
  record = CoreVectorData();
  EXPECT_FALSE(feed(record, block(1, 2, 2, {3, 0, 4, 0})));
  EXPECT_TRUE(feed(record, block(2, 4, 2, {5, 0, 6, 0})));
  EXPECT_EQ(record.elementCount(), 6u);
}

TEST(CoreVectorData, AssignGivesNewBytes) {
  CoreVectorData record;
  ASSERT_TRUE(feed(record, test::wholeVector(10, kUint8, 1, {1, 2, 3})));
  const CoreVectorData copy(record);
  const std::vector<double> doubles{1.5, -2.0};
  record.assign<double>(doubles);
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  ASSERT_EQ(record.getData()->size(), 16u);
  double second = 0;
  std::memcpy(&second, record.getData()->data() + 8, 8);
  EXPECT_EQ(second, -2.0);
  EXPECT_EQ(dataOf(copy), (Bytes{1, 2, 3}));

  const std::vector<std::complex<double>> complexValues{{1.0, -1.0}};
  record.assign<std::complex<double>>(complexValues);
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(record.elementCount(), 1u);
}

TEST(VersionTriple, PrintsDottedDecimal) {
  std::ostringstream text;
  text << VersionTriple{1, 17, 0};
  EXPECT_EQ(text.str(), "1.17.0");
}

template <typename T>
Bytes bytesOf(std::initializer_list<T> values) {
  Bytes out;
  for (T v : values) {
    test::appendBytes(out, v);
  }
  return out;
}

struct Conversion {
  const char* name;
  uint8_t type;
  Bytes bytes;
  std::vector<int32_t> expected;
};

class ConvertVectorElements : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConvertVectorElements, ByElementType) {
  const Conversion& c = GetParam();
  CoreVectorData record;
  const size_t size = c.type == 1 ? 2 : c.type == 2 || c.type == 4 ? 4 : c.type == 3 || c.type == 5 ? 8 : 1;
  ASSERT_TRUE(feed(record, test::wholeVector(1, c.type, size, c.bytes)));
  EXPECT_EQ(convertVectorElements(record.elementType(), record), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ConvertVectorElements,
    ::testing::Values(
        Conversion{"asciiz", 6, {0x41, 0xFF}, {65, -1}}, Conversion{"uint8", 0, {0xFF, 0x01}, {255, 1}},
        Conversion{"uint16", 1, bytesOf<uint16_t>({0xFFFF, 7}), {65535, 7}},
        Conversion{"uint32", 2, bytesOf<uint32_t>({0xFFFFFFFFu, 131071}), {-1, 131071}},
        Conversion{"uint64", 3, bytesOf<uint64_t>({0x100000005ull}), {5}},
        Conversion{"float", 4, bytesOf<float>({-2.7f, 2.7f}), {-2, 2}},
        Conversion{"double", 5, bytesOf<double>({3.9, -3.9}), {3, -3}},
        // Values no 32-bit integer holds saturate, NaN gives 0: a plain conversion would be undefined.
        Conversion{"doubleOutOfRange",
                   5,
                   bytesOf<double>({1e12, -1e12, std::nan("")}),
                   {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertVectorElements, ComplexElementsGiveNothing) {
  CoreVectorData record;
  ASSERT_TRUE(feed(record, test::wholeVector(1, 7, 8, Bytes(16, 1))));
  EXPECT_TRUE(convertVectorElements(record.elementType(), record).empty());
  EXPECT_TRUE(convertVectorElements(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, record).empty());
  EXPECT_TRUE(convertVectorElements(static_cast<QVVectorElementType_enum>(9), record).empty());
}

}  // namespace
}  // namespace quvane
