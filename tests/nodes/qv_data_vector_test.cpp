#include "quvane/nodes/qv_data_vector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/resample.hpp"
#include "quvane/nodes/split_record.hpp"
#include "quvane/test/vector_test_support.hpp"

namespace quvane {
namespace {

using test::Block;
using test::infoWord;
using quvane::test::LogCapture;
using test::vectorEvent;
using test::kUint8;
using test::kUint32;
using test::kComplexDouble;
using Bytes = std::vector<uint8_t>;

const std::string kPath = "/dev1/qas/0/result/data/0/wave";

template <typename V>
std::shared_ptr<qvData<V>> newNode() {
  auto node = std::make_shared<qvData<V>>(true);
  node->resize(1);
  return node;
}

Block part(uint32_t number, uint64_t offset, uint32_t elements, Bytes payload, uint64_t total,
           uint64_t ts = 1000, uint32_t sequence = 3) {
  Block b;
  b.timestamp = ts;
  b.sequence = sequence;
  b.number = number;
  b.total = total;
  b.offset = offset;
  b.elements = elements;
  b.type = kUint8;
  b.payload = std::move(payload);
  return b;
}

/// Sends each block in an event of its own.
template <typename V>
void send(qvData<V>& node, const std::vector<Block>& blocks, uint32_t type = QV_VALUE_TYPE_VECTOR_DATA) {
  for (const auto& b : blocks) {
    node.appendData(*vectorEvent(type, kPath, b));
  }
}

template <typename V>
const std::vector<V>& records(qvData<V>& node) {
  return node.lastChunk().samples;
}

/// A record holding one double, its timestamp.
CoreVectorData vectorAt(uint64_t timestamp) {
  CoreVectorData record;
  const std::vector<double> value{static_cast<double>(timestamp)};
  record.assign<double>(value);
  record.setTimestamp(timestamp);
  return record;
}

double valueOf(const CoreVectorData& record) {
  double v = std::nan("");
  if (record.getData()->size() >= 8) {
    std::memcpy(&v, record.getData()->data(), 8);
  }
  return v;
}

template <typename V>
void expectEmptyNode(uint32_t code) {
  const std::unique_ptr<QvNode> node = makeEmptyNode(code, 6);
  const auto* typed = dynamic_cast<const qvData<V>*>(node.get());
  ASSERT_NE(typed, nullptr) << code;
  EXPECT_TRUE(typed->timestamped());
  EXPECT_EQ(typed->chunks(), 1u);
  EXPECT_TRUE(typed->allChunksEmpty());
  EXPECT_EQ(typed->lastSample().timestamp(), 0u);
  EXPECT_TRUE(typed->lastSample().getData()->empty());
}

TEST(QvDataVector, EmptyNodesByTypeCode) {
  expectEmptyNode<CoreVectorData>(67);
  expectEmptyNode<FenvikWaveformVectorData>(69);
  expectEmptyNode<FenvikResultLoggerVectorData>(70);
  expectEmptyNode<FenvikScopeVectorData>(71);
  expectEmptyNode<FenvikDemodulatorVectorData>(72);
  const auto logger = makeEmptyNode(70, 6);
  EXPECT_EQ(dynamic_cast<qvData<FenvikResultLoggerVectorData>&>(*logger).lastSample().extraHeader().scaling, 1.0);
  const auto scope = makeEmptyNode(71, 6);
  const auto& scopeSample = dynamic_cast<qvData<FenvikScopeVectorData>&>(*scope).lastSample();
  EXPECT_EQ(scopeSample.extraHeader().scaling, 1.0);
  EXPECT_EQ(scopeSample.extraHeader().totalsegments, 1u);
  EXPECT_EQ(scopeSample.extraHeader().firstsegmentindex, 1u);
  const auto demod = makeEmptyNode(72, 6);
  const auto& demodSample = dynamic_cast<qvData<FenvikDemodulatorVectorData>&>(*demod).lastSample();
  EXPECT_FALSE(demodSample.extraHeaderParsed());
  EXPECT_FALSE(demodSample.dtInTicks());
}

TEST(QvDataVector, EmptyEventOnlyNamesTheNode) {
  auto node = newNode<CoreVectorData>();
  node->appendData(
      *vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/QAS/0/Result/Data/0/Wave", std::vector<Block>{}));
  EXPECT_EQ(node->name(), kPath);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastTimestamp(), 0u);
}

TEST(QvDataVector, ForeignOriginIsRefused) {
  auto node = newNode<CoreVectorData>();
  node->setName(kPath);
  EXPECT_THROW(node->appendData(*vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/dev2/other",
                                             test::wholeVector(5, kUint8, 1, {1}))),
               QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataVector, ThreeBlocksInThreeEventsAppendOneVector) {
  auto node = newNode<CoreVectorData>();
  send(*node, {part(0, 0, 2, {1, 2}, 6, 1000)});
  send(*node, {part(1, 2, 2, {3, 4}, 6, 2000)});
  EXPECT_TRUE(node->allChunksEmpty());
  send(*node, {part(2, 4, 2, {5, 6}, 6, 3000)});
  ASSERT_EQ(records(*node).size(), 1u);
  const auto& v = records(*node)[0];
  EXPECT_EQ(*v.getData(), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(v.timestamp(), 1000u);
  EXPECT_EQ(node->lastTimestamp(), 1000u);
  // `lastSample` starts afresh after each vector.
  EXPECT_TRUE(node->lastSample().getData()->empty());
  EXPECT_EQ(node->lastSample().timestamp(), 0u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataVector, SeveralVectorsInOneEvent) {
  auto node = newNode<CoreVectorData>();
  // Blocks of one event lie 296 bytes apart: only the last carries a payload.
  node->appendData(
      *vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, kPath,
                   {test::wholeVector(10, kUint8, 1, {}), test::wholeVector(20, kUint8, 1, {7, 8})}));
  ASSERT_EQ(records(*node).size(), 2u);
  EXPECT_EQ(records(*node)[0].timestamp(), 10u);
  EXPECT_EQ(*records(*node)[1].getData(), (Bytes{7, 8}));
}

TEST(QvDataVector, FailedFirstBlockAppendsAnInvalidRecord) {
  LogCapture log;
  auto node = newNode<CoreVectorData>();
  Block failed = test::wholeVector(4000, kUint8, 1, {1, 2});
  failed.flags = 2;
  send(*node, {failed});
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].flags(), 2u);
  EXPECT_TRUE(records(*node)[0].getData()->empty());
  EXPECT_EQ(records(*node)[0].timestamp(), 4000u);
  EXPECT_FALSE(records(*node)[0].isValid());
}

TEST(QvDataVector, LostBlockDropsTheVectorAndTheNextOneArrives) {
  LogCapture log;
  auto node = newNode<CoreVectorData>();
  send(*node, {part(0, 0, 2, {1, 2}, 6), part(2, 4, 2, {5, 6}, 6)});
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_NE(log.text().find("Vector transfer: lost block(s) 1 - 1"), std::string::npos);
  send(*node, {part(0, 0, 2, {9, 9}, 2, 5000, 4)});
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].timestamp(), 5000u);
}

TEST(QvDataVector, NodeWithoutChunksGetsOneOnItsFirstVector) {
  qvData<CoreVectorData> node(true);
  send(node, {test::wholeVector(10, kUint8, 1, {1})});
  send(node, {test::wholeVector(20, kUint8, 1, {2})});
  EXPECT_EQ(node.chunks(), 1u);
  EXPECT_EQ(records(node).size(), 2u);
}

TEST(QvDataVector, OlderVectorIsLoggedAndAppended) {
  LogCapture log;
  auto node = newNode<CoreVectorData>();
  send(*node, {test::wholeVector(0x2000, kUint8, 1, {1})});
  send(*node, {test::wholeVector(0x1000, kUint8, 1, {2})});
  EXPECT_EQ(records(*node).size(), 2u);
  EXPECT_NE(log.text().find("Illegal timestamp 0x0000000000001000 < 0x0000000000002000 (last) detected."),
            std::string::npos);
  EXPECT_EQ(node->lastTimestamp(), 0x1000u);
}

TEST(QvDataVector, MalformedBlockIsRefused) {
  auto node = newNode<CoreVectorData>();
  auto event = vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, kPath, test::wholeVector(1, kUint8, 1, {1}));
  // A payload reaching past the data area.
  const uint32_t elements = QV_EVENT_DATA_SIZE;
  std::memcpy(event->data + 32, &elements, 4);
  EXPECT_THROW(node->appendData(*event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataVector, CopiesShareBytesThatLaterVectorsLeaveAlone) {
  auto node = newNode<CoreVectorData>();
  send(*node, {test::wholeVector(10, kUint8, 1, {1, 2, 3})});
  auto other = node->makeEmptyCopy();
  node->copyTo(other, 1);
  auto& copied = dynamic_cast<qvData<CoreVectorData>&>(*other);
  EXPECT_EQ(records(copied)[0].getData().get(), records(*node)[0].getData().get());
  // clearLastBuffer makes `lastSample` share the last vector's bytes; the next vector must not touch them.
  node->clearLastBuffer();
  EXPECT_EQ(node->lastSample().getData().get(), records(copied)[0].getData().get());
  send(*node, {test::wholeVector(20, kUint8, 1, {4, 5})});
  EXPECT_EQ(*records(copied)[0].getData(), (Bytes{1, 2, 3}));
  EXPECT_EQ(*records(*node)[0].getData(), (Bytes{4, 5}));
}

TEST(QvDataVector, ConstructorFromOneVector) {
  const CoreVectorData value = vectorAt(77);
  const qvData<CoreVectorData> node(false, value);
  ASSERT_EQ(node.chunks(), 1u);
  EXPECT_FALSE(node.timestamped());
  ASSERT_EQ(node.lastChunk().samples.size(), 1u);
  EXPECT_EQ(node.lastChunk().samples[0].getData().get(), value.getData().get());
  EXPECT_EQ(node.lastSample().timestamp(), 0u);
  EXPECT_EQ(node.lastChunk().continuousTime, ContinuousTime{});
}

TEST(QvDataVector, AppendSamples) {
  auto node = newNode<CoreVectorData>();
  node->setName(kPath);
  node->appendSamples({vectorAt(100), vectorAt(50)});
  ASSERT_EQ(records(*node).size(), 2u);
  EXPECT_EQ(node->lastTimestamp(), 50u);  // no backwards check
  EXPECT_EQ(node->lastSample().timestamp(), 50u);

  LogCapture log;
  node->appendSamples({});
  EXPECT_EQ(records(*node).size(), 2u);
  EXPECT_NE(log.text().find("Received empty data for path " + kPath), std::string::npos);

  qvData<CoreVectorData> empty(true);
  EXPECT_THROW(empty.appendSamples({vectorAt(1)}), QVAPIException);
}

TEST(QvDataVector, AppendVectorEventTakesResultLoggerEvents) {
  auto node = newNode<CoreVectorData>();
  node->appendVectorEvent(*vectorEvent(QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR, kPath,
                                       test::wholeVector(10, kUint8, 1, Bytes(36, 1), infoWord(8, 1, 0))));
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].getExtraHeader()->size(), 32u);
  EXPECT_EQ(records(*node)[0].getData()->size(), 4u);
}

TEST(QvDataVector, EquisampledAppendIsRefused) {
  auto node = newNode<CoreVectorData>();
  EXPECT_THROW(node->appendDataEquisampled(
                   *vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, kPath, test::wholeVector(1, kUint8, 1, {1}))),
               QVException);
}

// Byte-identical reassembly of large vectors sent in many blocks.
TEST(QvDataVector, TenMillionByteVectorIsReassembledExactly) {
  Bytes bytes(10'000'000);
  std::mt19937 random(7);
  for (auto& b : bytes) {
    b = static_cast<uint8_t>(random());
  }
  auto node = newNode<CoreVectorData>();
  const auto blocks = test::splitTransfer(bytes, kUint8, 1, 1'500'000, 123456789, 42);
  ASSERT_EQ(blocks.size(), 7u);
  send(*node, blocks);
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].elementType(), QV_VECTOR_ELEMENT_TYPE_UINT8);
  EXPECT_EQ(records(*node)[0].elementCount(), 10'000'000u);
  EXPECT_TRUE(*records(*node)[0].getData() == bytes);
}

TEST(QvDataVector, ComplexVectorIsReassembledExactly) {
  std::vector<std::complex<double>> values(300'000);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = {std::sin(0.001 * static_cast<double>(i)), -static_cast<double>(i) * 1e-3};
  }
  Bytes bytes(values.size() * 16);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  // Blocks cut at whole elements, as large as the data area allows.
  const size_t perBlock = (QV_EVENT_DATA_SIZE - test::kBlockHeaderSize) / 16;
  auto node = newNode<CoreVectorData>();
  const auto blocks = test::splitTransfer(bytes, kComplexDouble, 16, perBlock, 99, 8);
  ASSERT_EQ(blocks.size(), 2u);
  send(*node, blocks);
  ASSERT_EQ(records(*node).size(), 1u);
  const auto& v = records(*node)[0];
  EXPECT_EQ(v.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(v.elementCount(), 300'000u);
  EXPECT_TRUE(*v.getData() == bytes);
}

std::shared_ptr<qvData<CoreVectorData>> sourceWith(const std::vector<uint64_t>& timestamps) {
  auto node = newNode<CoreVectorData>();
  for (uint64_t t : timestamps) {
    node->lastChunk().samples.push_back(vectorAt(t));
  }
  node->setLastTimestamp(timestamps.back());
  return node;
}

TEST(QvDataVectorGrid, CellTakesTheEarlierVectorWithItsOwnTimestamp) {
  const auto source = sourceWith({1000, 2000});
  qvData<CoreVectorData> grid(true);
  ResampleGrid state;
  grid.makeDataChunkResampled(source.get(), state, 1500, 1000, 0, 1, 2, 0, true, 0, 1, 0);
  const auto& cell = grid.lastChunk().samples[0];
  EXPECT_EQ(cell.timestamp(), 1000u);
  EXPECT_EQ(valueOf(cell), 1000.0);
  EXPECT_EQ(state.cellCounts[0], 1u);
}

// Where the source is denser than the grid, a window cell holds a source vector, not an empty record.
TEST(QvDataVectorGrid, WindowCellTakesAVectorOfItsWindow) {
  std::vector<uint64_t> timestamps;
  for (uint64_t t = 1000; t <= 1300; t += 10) {
    timestamps.push_back(t);
  }
  const auto source = sourceWith(timestamps);
  qvData<CoreVectorData> grid(true);
  ResampleGrid state;
  grid.makeDataChunkResampled(source.get(), state, 1100, 100, 0, 2, 0, 0, true, 0, 1, 0);
  const auto& cell = grid.lastChunk().samples[0];
  // The first vector that joins the window of the cell at 1100.
  EXPECT_EQ(cell.timestamp(), 1070u);
  EXPECT_EQ(valueOf(cell), 1070.0);
  EXPECT_EQ(state.cellCounts[0], 1u);
}

// With averaging, a cell counted as written holds a vector: the first pass writes, later passes keep it.
TEST(QvDataVectorGrid, AveragedPassesWriteTheFirstVector) {
  const auto source = sourceWith({1000, 2000, 3000});
  qvData<CoreVectorData> grid(true);
  ResampleGrid state;
  grid.makeDataChunkResampled(source.get(), state, 1500, 1000, 0, 1, 0, 1, true, 0, 1, 0);
  EXPECT_EQ(valueOf(grid.lastChunk().samples[0]), 1000.0);
  const auto later = sourceWith({1200, 2000});
  grid.makeDataChunkResampled(later.get(), state, 1500, 1000, 0, 1, 0, 1, false, 0, 1, 0);
  EXPECT_EQ(state.cellCounts[0], 2u);
  EXPECT_EQ(state.maxCellCount, 2u);
  EXPECT_EQ(valueOf(grid.lastChunk().samples[0]), 1000.0);
}

TEST(QvDataVectorGrid, CellsNoVectorReachesStayDefault) {
  qvData<FenvikScopeVectorData> grid(true);
  auto scopeSource = newNode<FenvikScopeVectorData>();
  FenvikScopeVectorData record;
  record = vectorAt(5000);
  scopeSource->lastChunk().samples.push_back(record);
  scopeSource->setLastTimestamp(5000);
  ResampleGrid state;
  grid.makeDataChunkResampled(scopeSource.get(), state, 1000, 100, 0, 3, 0, 0, true, 0, 1, 0);
  ASSERT_EQ(grid.lastChunk().samples.size(), 3u);
  for (const auto& cell : grid.lastChunk().samples) {
    EXPECT_EQ(cell.extraHeader().scaling, 1.0);
    EXPECT_EQ(cell.timestamp(), 0u);
  }
}

// --- Fenvik containers -----------------------------------------------------------------------------

Bytes demodHeader(uint64_t start, uint32_t dt, double scaling) {
  Bytes h;
  test::appendBytes(h, start);
  test::appendBytes(h, dt);
  h.resize(32, 0);
  test::appendBytes(h, scaling);
  test::appendBytes(h, 2e6);
  test::appendBytes<int16_t>(h, 4);
  test::appendBytes<int16_t>(h, 5);
  return h;
}

Block demodVector(uint64_t ts, uint32_t minor, uint32_t major = 0, uint32_t sequence = 1) {
  Bytes all = demodHeader(ts + 1, 3, 0.5);
  all.resize(52 + 32, 1);
  return test::wholeVector(ts, kUint8, 1, all, infoWord(13, minor, major), sequence);
}

TEST(QvDataFenvikDemodulator, AppendsWithTheHeaderRead) {
  auto node = newNode<FenvikDemodulatorVectorData>();
  send(*node, {demodVector(100, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  ASSERT_EQ(records(*node).size(), 1u);
  const auto& r = records(*node)[0];
  EXPECT_EQ(r.extraHeader().timestamp, 101u);
  EXPECT_EQ(r.extraHeader().dt, 3u);
  EXPECT_EQ(r.extraHeader().oscillatorsource, 4);
  EXPECT_EQ(r.extraHeader().signalsource, 5);
  EXPECT_TRUE(r.extraHeaderParsed());
  EXPECT_FALSE(r.dtInTicks());
  EXPECT_EQ(r.complexSamples().size(), 2u);
  EXPECT_FALSE(node->lastSample().extraHeaderParsed());
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataFenvikDemodulator, VersionOneAfterAnAppendLeavesTheSourcesZero) {
  auto node = newNode<FenvikDemodulatorVectorData>();
  send(*node, {demodVector(100, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  send(*node, {demodVector(200, 1)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  const auto& r = records(*node)[1];
  EXPECT_EQ(r.extraHeader().timestamp, 201u);
  EXPECT_EQ(r.extraHeader().oscillatorsource, 0);
  EXPECT_EQ(r.extraHeader().signalsource, 0);
}

TEST(QvDataFenvikDemodulator, VersionRefusalKeepsEarlierVectorsAndStopsTheEvent) {
  auto node = newNode<FenvikDemodulatorVectorData>();
  // Three vectors in one event; blocks of one event share the data area, so the payloads are empty.
  Block good = demodVector(100, 0);
  good.payload.clear();
  good.total = 0;
  good.elements = 0;
  good.info = 0;
  Block refused = good;
  refused.timestamp = 200;
  refused.total = 4;
  Block after = good;
  after.timestamp = 300;
  auto event = vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, kPath, {good, refused, after});
  // The second block announces a one-word extra header of major version 1 with its payload.
  const uint32_t info = infoWord(1, 0, 1);
  std::memcpy(event->data + 296 + 40, &info, 4);
  const uint32_t elements = 4;
  std::memcpy(event->data + 296 + 32, &elements, 4);
  try {
    node->appendData(*event);
    ADD_FAILURE() << "accepted";
  } catch (const QVVersionException& e) {
    EXPECT_NE(std::string(e.what()).find("(1.0.0)"), std::string::npos);
  }
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].timestamp(), 100u);
  // `lastSample` holds nothing of the refused vector, so copying it cannot fail again.
  EXPECT_TRUE(node->lastSample().getExtraHeader()->empty());
  FenvikDemodulatorVectorData copy;
  EXPECT_NO_THROW(copy = node->lastSample());
  // The next vector is appended normally.
  send(*node, {demodVector(400, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  ASSERT_EQ(records(*node).size(), 2u);
  EXPECT_EQ(records(*node)[1].extraHeader().timestamp, 401u);
}

TEST(QvDataFenvikDemodulator, FailedTransferAfterAnAppendCarriesDefaults) {
  LogCapture log;
  auto node = newNode<FenvikDemodulatorVectorData>();
  send(*node, {demodVector(100, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  Block failed = demodVector(200, 2);
  failed.flags = 2;
  send(*node, {failed}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  ASSERT_EQ(records(*node).size(), 2u);
  const auto& r = records(*node)[1];
  EXPECT_EQ(r.flags(), 2u);
  EXPECT_EQ(r.extraHeader().timestamp, 0u);
  EXPECT_EQ(r.extraHeader().scaling, 0.0);
  EXPECT_FALSE(r.extraHeaderParsed());
  EXPECT_FALSE(r.dtInTicks());
}

TEST(QvDataFenvikDemodulator, ConvertedIntervalSurvivesEveryCopy) {
  auto node = newNode<FenvikDemodulatorVectorData>();
  send(*node, {demodVector(1000, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  node->lastChunk().samples[0].convertDtToTicks(1.0 / 60e6, 14.0625e6);  // dt 3 -> 12
  node->lastChunk().continuousTime.min_delta = 10;                       // on the grid below: copied as it is

  std::vector<std::shared_ptr<QvNode>> pieces;
  SplitRecord open;
  open.opensSegment = true;
  open.timestamps = {{"dev1", 0}};
  node->split(pieces, {open}, "dev1");
  ASSERT_EQ(pieces.size(), 1u);
  const auto& piece = dynamic_cast<qvData<FenvikDemodulatorVectorData>&>(*pieces[0]);

  qvData<FenvikDemodulatorVectorData> grid(true);
  ResampleGrid state;
  grid.makeDataChunkResampled(node.get(), state, 1000, 10, 0, 1, 0, 0, true, 0, 1, 0);

  std::shared_ptr<QvNode> target = node->makeEmptyCopy();
  node->transfer(target, 1);
  const auto& moved = dynamic_cast<qvData<FenvikDemodulatorVectorData>&>(*target);

  for (const auto* r : std::vector<const FenvikDemodulatorVectorData*>{&piece.lastChunk().samples.at(0),
                                                                       &grid.lastChunk().samples.at(0),
                                                                       &moved.lastChunk().samples.at(0)}) {
    EXPECT_EQ(r->extraHeader().dt, 12u);
    EXPECT_TRUE(r->dtInTicks());
  }
}

TEST(QvDataFenvikDemodulator, EmptyCopyHasADefaultLastSample) {
  auto node = newNode<FenvikDemodulatorVectorData>();
  send(*node, {demodVector(100, 2)}, QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR);
  node->clearLastBuffer();
  EXPECT_TRUE(node->lastSample().extraHeaderParsed());
  const auto copy = std::dynamic_pointer_cast<qvData<FenvikDemodulatorVectorData>>(node->makeEmptyCopy());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->lastSample().extraHeaderParsed());
  EXPECT_EQ(copy->lastSample().extraHeader().dt, 0u);
}

Block scopeVector(uint64_t ts, uint32_t minor, double scaling) {
  Bytes h;
  test::appendBytes<uint64_t>(h, ts);
  test::appendBytes<uint32_t>(h, 8);
  test::appendBytes<uint32_t>(h, 0);
  test::appendBytes(h, scaling);
  h.resize(64, 0);
  test::appendBytes<uint32_t>(h, 0);
  return test::wholeVector(ts, kUint8, 1, h, infoWord(16, minor, 0));
}

TEST(QvDataFenvikScope, VersionZeroAfterAnAppendCarriesTheDefaults) {
  auto node = newNode<FenvikScopeVectorData>();
  send(*node, {scopeVector(100, 2, 0.25)}, QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR);
  send(*node, {scopeVector(200, 0, 0.25)}, QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR);
  ASSERT_EQ(records(*node).size(), 2u);
  EXPECT_EQ(records(*node)[0].extraHeader().scaling, 0.25);
  EXPECT_EQ(records(*node)[0].extraHeader().totalsegments, 0u);
  EXPECT_EQ(records(*node)[1].extraHeader().scaling, 1.0);
  EXPECT_EQ(records(*node)[1].extraHeader().totalsegments, 1u);
  EXPECT_TRUE(records(*node)[1].extraHeaderParsed());
  // Samples are not decoded by the container.
  EXPECT_EQ(records(*node)[0].elementType(), QV_VECTOR_ELEMENT_TYPE_UINT8);
}

TEST(QvDataFenvikResultLogger, DefaultLastSampleAndVersionZero) {
  auto node = newNode<FenvikResultLoggerVectorData>();
  EXPECT_EQ(node->lastSample().extraHeader().scaling, 1.0);
  send(*node, {test::wholeVector(10, kUint8, 1, Bytes(32, 0), infoWord(8, 0, 0))},
       QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR);
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].extraHeader().scaling, 1.0);
  EXPECT_TRUE(records(*node)[0].extraHeaderParsed());
}

TEST(QvDataFenvikResultLogger, FailedTransferIsNotParsed) {
  LogCapture log;
  auto node = newNode<FenvikResultLoggerVectorData>();
  Block failed = test::wholeVector(10, kUint8, 1, Bytes(32, 0), infoWord(8, 1, 0));
  failed.flags = 2;
  send(*node, {failed}, QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR);
  ASSERT_EQ(records(*node).size(), 1u);
  EXPECT_EQ(records(*node)[0].flags(), 2u);
  EXPECT_FALSE(records(*node)[0].extraHeaderParsed());
  EXPECT_EQ(records(*node)[0].extraHeader().scaling, 1.0);
}

Block waveformVector(uint64_t ts, const std::vector<uint32_t>& raw) {
  Bytes bytes;
  for (uint32_t v : raw) {
    test::appendBytes(bytes, v);
  }
  return test::wholeVector(ts, kUint32, 4, bytes);
}

TEST(QvDataFenvikWaveform, ValidVectorsAreDecodedOnAppend) {
  auto node = newNode<FenvikWaveformVectorData>();
  send(*node, {waveformVector(50, {131071u, static_cast<uint32_t>(-131071), 0u, 65536u})},
       QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR);
  ASSERT_EQ(records(*node).size(), 1u);
  const auto& r = records(*node)[0];
  EXPECT_EQ(r.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_EQ(r.timestamp(), 50u);
  std::complex<double> values[2];
  ASSERT_EQ(r.getData()->size(), sizeof(values));
  std::memcpy(values, r.getData()->data(), sizeof(values));
  EXPECT_EQ(values[0], std::complex<double>(1.0, -1.0));
  EXPECT_NEAR(values[1].imag(), 65536.0 / 131071.0, 1e-15);
}

TEST(QvDataFenvikWaveform, InvalidVectorsKeepTheirRawElements) {
  LogCapture log;
  auto node = newNode<FenvikWaveformVectorData>();
  send(*node, {waveformVector(0, {131071u, 0u})}, QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR);
  Block failed = waveformVector(60, {1u, 2u});
  failed.flags = 2;
  send(*node, {failed}, QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR);
  ASSERT_EQ(records(*node).size(), 2u);
  EXPECT_EQ(records(*node)[0].elementType(), QV_VECTOR_ELEMENT_TYPE_UINT32);
  EXPECT_EQ(records(*node)[0].getData()->size(), 8u);
  EXPECT_EQ(records(*node)[1].flags(), 2u);
}

TEST(QvDataFenvikWaveform, AppendedSamplesAreNotDecodedAgain) {
  auto node = newNode<FenvikWaveformVectorData>();
  FenvikWaveformVectorData raw;
  raw = vectorAt(10);
  node->appendSamples({raw});
  EXPECT_EQ(records(*node)[0].elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(valueOf(records(*node)[0]), 10.0);
}

}  // namespace
}  // namespace quvane
