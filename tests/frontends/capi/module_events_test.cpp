// The module event records, read back at their byte offsets as a C program reads them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_events.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/pointer_repository.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/nodes/qv_data_waves.hpp"

namespace quvane {
namespace {

using detail::capi::convertChunk;
using detail::capi::moduleEventBlockSize;

template <typename T>
T at(const QVModuleEvent* event, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(event) + offset, sizeof(T));
  return value;
}

const uint8_t* bytes(const QVModuleEvent* event) { return reinterpret_cast<const uint8_t*>(event); }

template <typename T>
std::shared_ptr<qvData<T>> node(bool timestamped, std::vector<T> samples) {
  auto made = std::make_shared<qvData<T>>(timestamped);
  made->growBy(1);
  made->lastChunk().samples = std::move(samples);
  return made;
}

class ModuleEvents : public ::testing::Test {
 protected:
  QVModuleEvent* convert(QvNode& source, int64_t chunk = 0, const std::string& path = "/dev1/node") {
    convertChunk(path, source, chunk, event_, repository_);
    return event_;
  }

  PointerRepository repository_;
  QVModuleEvent* event_ = nullptr;
};

TEST(ModuleEventBlockSize, PowersOfTwoFrom1024) {
  const struct {
    uint64_t data;
    uint64_t block;
  } cases[] = {{0, 1024}, {552, 1024}, {553, 2048}, {800, 2048}, {1600, 4096}, {2352, 4096}, {1u << 20, 2u << 20}};
  for (const auto& c : cases) EXPECT_EQ(moduleEventBlockSize(c.data), c.block) << c.data;
  EXPECT_THROW(moduleEventBlockSize(UINT64_MAX - 100), std::bad_alloc);
}

TEST_F(ModuleEvents, RecordHeadAndDoublesByConstructionFlag) {
  std::vector<CoreDouble> samples;
  for (uint64_t i = 0; i < 100; ++i) samples.emplace_back(1000 + i, 0.5 * static_cast<double>(i));
  const struct {
    bool timestamped;
    uint32_t type;
    uint64_t block;
    size_t recordSize;
  } cases[] = {{true, 32, 4096, 16}, {false, 1, 2048, 8}};
  for (const auto& c : cases) {
    PointerRepository repository;
    QVModuleEvent* event = nullptr;
    auto source = node(c.timestamped, samples);
    convertChunk("/dev1/demods/0/sample", *source, 0, event, repository);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(at<uint64_t>(event, 0), c.block);
    EXPECT_EQ(at<const uint8_t*>(event, 8), bytes(event) + 288);
    EXPECT_EQ(at<uint32_t>(event, 16), c.type);
    EXPECT_EQ(at<uint32_t>(event, 20), 100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes(event) + 24), "/dev1/demods/0/sample");
    EXPECT_EQ(at<const uint8_t*>(event, 280), bytes(event) + 472);
    EXPECT_EQ(repository.allocatedSize(event), c.block);
    for (size_t i = 0; i < 100; ++i) {
      const size_t offset = 472 + i * c.recordSize;
      if (c.timestamped) {
        EXPECT_EQ(at<uint64_t>(event, offset), 1000 + i);
        EXPECT_EQ(at<double>(event, offset + 8), 0.5 * static_cast<double>(i));
      } else {
        EXPECT_EQ(at<double>(event, offset), 0.5 * static_cast<double>(i));
      }
    }
  }
}

TEST_F(ModuleEvents, FixedRecordsOfEveryFieldAtTheirOffsets) {
  auto demod = node<CoreDemodSample>(true, {CoreDemodSample(QVDemodSample{7, 1, 2, 3, 4, 5, 6, 7.5, 8.5})});
  EXPECT_EQ(at<uint32_t>(convert(*demod), 16), 3u);
  EXPECT_EQ(at<uint64_t>(event_, 472), 7u);
  EXPECT_EQ(at<double>(event_, 472 + 24), 3.0);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 40), 5u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 44), 6u);
  EXPECT_EQ(at<double>(event_, 472 + 56), 8.5);

  auto dio = node<CoreDioSample>(true, {CoreDioSample(QVDioSample{9, 0xABCD, 77})});
  EXPECT_EQ(at<uint32_t>(convert(*dio), 16), 6u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 8), 0xABCDu);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 12), 0u) << "the reserved word is zero";

  auto complex = node<CoreComplex>(true, {CoreComplex(3, {1.5, -2.5}), CoreComplex(4, {0.0, 1.0})});
  EXPECT_EQ(at<uint32_t>(convert(*complex), 16), 34u);
  EXPECT_EQ(at<uint32_t>(event_, 20), 2u);
  EXPECT_EQ(at<double>(event_, 472 + 16), -2.5);
  EXPECT_EQ(at<uint64_t>(event_, 472 + 24), 4u);

  auto reply = node<CoreAsyncReply>(true, {CoreAsyncReply(QVAsyncReply{1, 2, 3, 0x8010, 99})});
  EXPECT_EQ(at<uint32_t>(convert(*reply), 16), 50u);
  EXPECT_EQ(at<uint16_t>(event_, 472 + 16), 3u);
  EXPECT_EQ(at<uint16_t>(event_, 472 + 18), 0x8010u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 20), 99u);

  auto trigger = node<CoreTriggerSample>(true, {CoreTriggerSample(QVTriggerSample{1, 2, 3, 4, 5, 6, 7})});
  EXPECT_EQ(at<uint32_t>(convert(*trigger), 16), 47u);
  EXPECT_EQ(at<uint64_t>(event_, 472 + 8), 2u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 32), 7u);

  auto impedance = node<CoreImpedanceSample>(true, {CoreImpedanceSample(
                                                       QVImpedanceSample{5, 1, 2, 3, 4, 0x11, 0x22, 6, 7, 8, 9})});
  EXPECT_EQ(at<uint32_t>(convert(*impedance), 16), 68u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 40), 0x11u);
  EXPECT_EQ(at<double>(event_, 472 + 72), 9.0);
}

TEST_F(ModuleEvents, IntegersAndTreeChangesByConstructionFlag) {
  auto timed = node<CoreInteger>(true, {CoreInteger(5, -7)});
  EXPECT_EQ(at<uint32_t>(convert(*timed), 16), 33u);
  EXPECT_EQ(at<int64_t>(event_, 472 + 8), -7);
  auto plain = node<CoreInteger>(false, {CoreInteger(5, -7)});
  EXPECT_EQ(at<uint32_t>(convert(*plain), 16), 2u);
  EXPECT_EQ(at<int64_t>(event_, 472), -7);

  const std::string longName(40, 'n');
  auto changes = node<CoreTreeChange>(true, {CoreTreeChange(8, 2, longName)});
  EXPECT_EQ(at<uint32_t>(convert(*changes), 16), 48u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 8), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes(event_) + 472 + 12)), std::string(31, 'n'));
  auto oldChanges = node<CoreTreeChange>(false, {CoreTreeChange(8, 1, "/dev1/a"), CoreTreeChange(9, 0, "/b")});
  EXPECT_EQ(at<uint32_t>(convert(*oldChanges), 16), 16u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 36), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes(event_) + 472 + 40), "/b");
}

TEST_F(ModuleEvents, Texts) {
  const std::string text(300, 'x');
  auto timed = node<CoreString>(true, {CoreString(42, text)});
  convert(*timed);
  EXPECT_EQ(at<uint64_t>(event_, 0), 1024u);
  EXPECT_EQ(at<uint32_t>(event_, 16), 38u);
  EXPECT_EQ(at<uint32_t>(event_, 20), 1u);
  EXPECT_EQ(at<uint64_t>(event_, 472), 42u);
  EXPECT_EQ(at<uint32_t>(event_, 480), 300u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes(event_) + 484), 300), text);

  // Plain text ends at an embedded zero; the rest of its length is zero.
  auto plain = node<std::string>(false, {std::string("ab\0cd", 5)});
  convert(*plain);
  EXPECT_EQ(at<uint32_t>(event_, 16), 7u);
  EXPECT_EQ(at<uint32_t>(event_, 472), 5u);
  EXPECT_EQ(std::memcmp(bytes(event_) + 476, "ab\0\0\0", 5), 0);

  // A timestamped plain text carries the timestamp its chunk keeps.
  auto stamped = node<std::string>(true, {std::string("label")});
  stamped->lastChunk().continuousTime.last_timestamp = 1234;
  convert(*stamped);
  EXPECT_EQ(at<uint32_t>(event_, 16), 38u);
  EXPECT_EQ(at<uint64_t>(event_, 472), 1234u);
  EXPECT_EQ(at<uint32_t>(event_, 480), 5u);
}

TEST_F(ModuleEvents, ChunkHeaderPathAndEmptyNodes) {
  auto source = node<CoreDouble>(true, {CoreDouble(1, 2.0)});
  auto header = std::make_shared<ChunkHeader>();
  header->system_time = 11;
  header->flags = ChunkHeader::kFinished | ChunkHeader::kValid;
  header->history_name = std::string(40, 'h');
  header->grid_repetitions = 3;
  header->grid_nenbw = 1.5;
  source->lastChunk().header = header;
  convert(*source, 0, std::string(300, 'p'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes(event_) + 24)), std::string(255, 'p'));
  const size_t h = 288;
  EXPECT_EQ(at<uint64_t>(event_, h), 11u);
  EXPECT_EQ(at<uint32_t>(event_, h + 24), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes(event_) + h + 56)), std::string(31, 'h'));
  EXPECT_EQ(at<uint32_t>(event_, h + 120), 3u);
  EXPECT_EQ(at<double>(event_, h + 176), 1.5);

  // An empty node and a chunk without header: type 0, count 0, a zero chunk header.
  source->lastChunk().header.reset();
  convert(*source);
  EXPECT_EQ(at<uint64_t>(event_, h), 0u);
  QvNodeNone none;
  convert(none);
  EXPECT_EQ(at<uint32_t>(event_, 16), 0u);
  EXPECT_EQ(at<uint32_t>(event_, 20), 0u);
  const std::vector<uint8_t> zero(184, 0);
  EXPECT_EQ(std::memcmp(bytes(event_) + h, zero.data(), zero.size()), 0);

  auto emptyChunk = node<CoreDemodSample>(true, {});
  convert(*emptyChunk);
  EXPECT_EQ(at<uint32_t>(event_, 16), 3u);
  EXPECT_EQ(at<uint32_t>(event_, 20), 0u);
  EXPECT_EQ(at<uint64_t>(event_, 0), 1024u);
}

TEST_F(ModuleEvents, BlocksAreReusedOrReplaced) {
  auto source = std::make_shared<qvData<CoreDouble>>(true);
  source->growBy(2);
  source->chunkList().front()->samples.assign(10, CoreDouble(1, 1.0));
  source->chunkList().back()->samples.assign(1000, CoreDouble(2, 2.0));
  QVModuleEvent* first = convert(*source, 0);
  EXPECT_EQ(convert(*source, 0), first) << "a chunk that fits reuses the block";
  // A program that overwrote the size does not make the converter write past the block.
  first->allocatedSize = UINT64_MAX;
  QVModuleEvent* second = convert(*source, 1);
  EXPECT_EQ(at<uint64_t>(second, 0), 32768u);
  EXPECT_EQ(repository_.size(), 1u);
  if (second != first) {
    EXPECT_FALSE(repository_.contains(first));
  }
  EXPECT_EQ(at<uint32_t>(second, 20), 1000u);
}

TEST_F(ModuleEvents, RefusalsLeaveTheRecordAsItWas) {
  auto good = node<CoreDouble>(true, {CoreDouble(1, 2.0)});
  QVModuleEvent* record = convert(*good);
  const std::vector<uint8_t> before(bytes(record), bytes(record) + 1024);

  auto twoWaves = node<CorePwaWave>(true, {CorePwaWave(), CorePwaWave()});
  CoreScopeWave badScope;
  badScope.sampleformat = 3;
  auto scope = node<CoreScopeWave>(true, {badScope});
  auto noChunk = std::make_shared<qvData<CoreDouble>>(true);
  CoreSweeperWave vectorSweep(4, 3, 0, 0, 0);
  auto sweep = node<CoreSweeperWave>(true, {vectorSweep});

  const struct {
    const char* name;
    QvNode* source;
    int64_t chunk;
    int32_t code;
  } cases[] = {
      {"two waves in a chunk", twoWaves.get(), 0, QV_ERROR_COMMAND},
      {"scope format 3", scope.get(), 0, QV_ERROR_COMMAND},
      {"no chunk", noChunk.get(), 0, QV_ERROR_COMMAND},
      {"index past the chunks", good.get(), 1, QV_ERROR_INVALID_ARGUMENT},
      {"negative index", good.get(), -1, QV_ERROR_INVALID_ARGUMENT},
      {"demodulator vector sweep", sweep.get(), 0, QV_ERROR_GENERAL},
  };
  for (const auto& c : cases) {
    try {
      convert(*c.source, c.chunk);
      ADD_FAILURE() << c.name << " was converted";
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), c.code) << c.name;
    }
    EXPECT_EQ(event_, record) << c.name;
    EXPECT_EQ(std::memcmp(bytes(record), before.data(), before.size()), 0) << c.name;
  }

  int foreign = 0;
  QVModuleEvent* untracked = reinterpret_cast<QVModuleEvent*>(&foreign);
  EXPECT_THROW(convertChunk("/p", *good, 0, untracked, repository_), std::bad_alloc);

  // Vector data has no record: the pointer and its record stay as they were.
  auto vectors = std::make_shared<qvData<CoreVectorData>>(true);
  vectors->growBy(1);
  convert(*vectors);
  EXPECT_EQ(event_, record);
  EXPECT_EQ(std::memcmp(bytes(record), before.data(), before.size()), 0);
}

TEST_F(ModuleEvents, PwaAndScopeWaves) {
  CorePwaWave pwa;
  pwa.timestamp = 5;
  pwa.samplecount = 100;
  pwa.harmonic = 2;
  pwa.frequency = 1e3;
  pwa.commensurable = 1;
  pwa.bins.resize(3);
  pwa.bins[2].binphase = 0.25;
  pwa.bins[2].countbin = 17;
  auto pwaNode = node<CorePwaWave>(true, {pwa});
  convert(*pwaNode);
  EXPECT_EQ(at<uint32_t>(event_, 16), 8u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 28), 3u) << "bin count";
  EXPECT_EQ(at<double>(event_, 472 + 32), 1e3);
  EXPECT_EQ(at<uint8_t>(event_, 472 + 43), 1u);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 44), 0u);
  EXPECT_EQ(at<double>(event_, 472 + 48 + 64), 0.25);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 48 + 88), 17u);

  CoreScopeWave scope;
  scope.timestamp = 77;
  scope.channelenable = {1, 0, 1, 0};
  scope.sampleformat = 2;
  scope.totalsamples = 4;
  scope.samplecount = 4;
  scope.totalsegments = 2;
  scope.floatSamples = {1, 2, 3, 4, 5, 6, 7, 8};
  auto scopeNode = node<CoreScopeWave>(true, {scope});
  convert(*scopeNode);
  EXPECT_EQ(at<uint32_t>(event_, 16), 36u);
  EXPECT_EQ(at<uint64_t>(event_, 472), 77u);
  EXPECT_EQ(at<uint64_t>(event_, 472 + 72), 4u) << "total samples";
  EXPECT_EQ(at<uint8_t>(event_, 472 + 83), 2u) << "sample format";
  EXPECT_EQ(at<uint32_t>(event_, 472 + 120), 2u) << "total segments";
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(at<float>(event_, 472 + 376 + 4 * i), static_cast<float>(i + 1));

  // More samples than the header promises still fit the block.
  scope.totalsamples = 1;
  scope.floatSamples.assign(2000, 1.0f);
  auto larger = node<CoreScopeWave>(true, {scope});
  convert(*larger);
  EXPECT_GE(at<uint64_t>(event_, 0), 472u + 376u + 8000u);
  EXPECT_EQ(at<float>(event_, 472 + 376 + 4 * 1999), 1.0f);
}

TEST_F(ModuleEvents, SweeperSpectrumAndAdvisorWaves) {
  CoreSweeperWave sweep(1, 10, 1, 2, 3);
  sweep.setTimestamp(99);
  sweep.setSignalValue("grid", 9, 9.5);
  sweep.setSignalValue("auxin1pwr", 9, -1.0);
  sweep.setIntegerSignalValue("nexttimestamp", 123, 9);
  auto sweepNode = node<CoreSweeperWave>(true, {sweep});
  convert(*sweepNode);
  EXPECT_EQ(at<uint32_t>(event_, 16), 64u);
  EXPECT_EQ(at<uint64_t>(event_, 0), 4096u);
  EXPECT_EQ(at<uint64_t>(event_, 472), 99u);
  EXPECT_EQ(at<uint64_t>(event_, 480), 10u);
  EXPECT_EQ(at<uint8_t>(event_, 489), 1u) << "sample format";
  const size_t last = 472 + 32 + 9 * 232;
  EXPECT_EQ(at<double>(event_, last), 9.5);
  EXPECT_EQ(at<uint64_t>(event_, last + 7 * 8), 123u);
  EXPECT_EQ(at<double>(event_, last + 28 * 8), -1.0);

  CoreSweeperWave impedance(2, 2, 0, 0, 0);
  impedance.setIntegerSignalValue("flags", 0x1234567890ull, 1);
  auto impedanceNode = node<CoreSweeperWave>(true, {impedance});
  convert(*impedanceNode);
  EXPECT_EQ(at<uint32_t>(event_, 472 + 32 + 288 + 35 * 8), 0x34567890u) << "low 32 bits of the flags";

  CoreSpectrumWave spectrum(1, 2);
  spectrum.setTimestamp(5);
  spectrum.getHeader().rate = 1e6;
  spectrum.getSignal("r")[1] = 0.75;
  auto spectrumNode = node<CoreSpectrumWave>(true, {spectrum});
  convert(*spectrumNode);
  EXPECT_EQ(at<uint32_t>(event_, 16), 65u);
  EXPECT_EQ(at<uint64_t>(event_, 480), 2u);
  EXPECT_EQ(at<double>(event_, 480 + 32), 1e6) << "rate inside the 80-byte header";
  EXPECT_EQ(at<double>(event_, 472 + 88 + 40 + 32), 0.75);

  auto advisorNode = node<CoreAdvisorWave>(true, {CoreAdvisorWave(1, 2, {1.0, 2.0}, {0.5, 0.25}, {-0.5, -0.25})});
  convert(*advisorNode);
  EXPECT_EQ(at<uint32_t>(event_, 16), 66u);
  EXPECT_EQ(at<uint64_t>(event_, 480), 2u);
  EXPECT_EQ(at<uint8_t>(event_, 488), 2u) << "flags";
  EXPECT_EQ(at<uint8_t>(event_, 489), 1u) << "sample format";
  const double expected[] = {1.0, 0.5, -0.5, 2.0, 0.25, -0.25};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(at<double>(event_, 472 + 32 + 8 * i), expected[i]);
}

}  // namespace
}  // namespace quvane
