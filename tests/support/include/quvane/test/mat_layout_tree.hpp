#pragma once

// A result tree holding every node type that has data containers: chunked and unchunked nodes,
// grids, empty chunks, a node without chunks. The MAT writer test saves it and the fixture MEX
// hands it to Octave through the front end's conversion; check_mat_export.m compares the two.
// A second tree holds the cases of the layout rules, which check_mat_rules.m checks one by one.

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/core_node_tree.hpp"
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

namespace quvane::test {

struct FixtureChunk {
  uint32_t gridRows = 0;
  uint32_t gridColumns = 0;
  bool validHeader = true;
};

/// A node with one chunk per sample list; chunk headers valid unless said otherwise.
template <typename T>
std::shared_ptr<qvData<T>> fixtureNode(bool chunked, std::vector<std::vector<T>> chunks,
                                       std::vector<FixtureChunk> shapes = {}, bool timestamped = true) {
  auto node = std::make_shared<qvData<T>>(timestamped);
  node->setChunked(chunked);
  for (size_t i = 0; i < chunks.size(); ++i) {
    node->growBy(1);
    auto& chunk = node->lastChunk();
    const FixtureChunk shape = i < shapes.size() ? shapes[i] : FixtureChunk{};
    ChunkHeader& header = *chunk.header;
    header.flags = shape.validHeader ? ChunkHeader::kValid : 0;
    header.grid_rows = shape.gridRows;
    header.grid_columns = shape.gridColumns;
    header.created_timestamp = 1000 + i;
    header.system_time = 77;
    header.history_name = "run &#233;";  // a numeric reference, decoded to UTF-8
    header.grid_col_delta = 0.5;
    chunk.samples = std::move(chunks[i]);
  }
  return node;
}

inline CoreDemodSample fixtureDemod(uint64_t k) {
  CoreDemodSample s;
  s.timestamp = 100 + k;
  s.x = static_cast<double>(k);
  s.y = -static_cast<double>(k);
  s.frequency = 1e3 + static_cast<double>(k);
  s.phase = 0.25 * static_cast<double>(k);
  s.bits = static_cast<uint32_t>(k) | 0x80000000u;
  s.trigger = 3;
  s.auxin0 = 0.5;
  s.auxin1 = 1.5;
  return s;
}

template <typename T, typename Make>
std::vector<T> fixtureSamples(size_t n, Make make) {
  std::vector<T> samples;
  for (size_t k = 0; k < n; ++k) {
    samples.push_back(make(k));
  }
  return samples;
}

inline CoreScopeWave fixtureScope(uint8_t format, uint64_t timestamp) {
  CoreScopeWave wave;
  wave.timestamp = timestamp;
  wave.triggertimestamp = timestamp - 1;
  wave.dt = 1e-6;
  wave.channelCount = 2;
  wave.channelenable = {1, 1, 0, 0};
  wave.channelinput = {2, 3, 0, 0};
  wave.channelbwlimit = {1, 0, 0, 0};
  wave.channelscaling = {1.f, 2.f, 3.f, 4.f};
  wave.channeloffset = {0.0, 0.1, 0.2, 0.3};
  wave.sampleformat = format;
  wave.samplecount = 3;
  // Channel 1: 1 2 3, channel 2: 10 20 30, in blocks or interleaved as the format says.
  if ((format & kScopeInterleaved) != 0) {
    wave.int16Samples = {1, 10, 2, 20, 3, 30};
  } else {
    wave.int16Samples = {1, 2, 3, 10, 20, 30};
  }
  return wave;
}

inline CoreNodeTree matFixtureTree() {
  CoreNodeTree tree;
  // Demodulator samples: a 3 x 4 grid filled row by row, then an empty chunk; an unchunked node
  // shows only its last chunk; a single empty chunk.
  tree["/dev1/demods/0/sample"] = fixtureNode<CoreDemodSample>(
      true, {fixtureSamples<CoreDemodSample>(12, fixtureDemod), {}}, {{3, 4}, {0, 0, false}});
  tree["/dev1/demods/1/sample"] = fixtureNode<CoreDemodSample>(
      false, {fixtureSamples<CoreDemodSample>(2, fixtureDemod), fixtureSamples<CoreDemodSample>(3, fixtureDemod)});
  tree["/dev1/demods/2/sample"] = fixtureNode<CoreDemodSample>(true, {{}});
  // A 2 x 3 grid filled column by column.
  tree["/dev1/auxins/0/sample"] = fixtureNode<CoreAuxInSample>(
      false, {fixtureSamples<CoreAuxInSample>(6, [](uint64_t k) {
        CoreAuxInSample s;
        s.timestamp = 200 + k;
        s.ch0 = double(k);
        s.ch1 = -double(k);
        return s;
      })},
      {{2, 3}});
  tree["/dev1/dios/0/input"] = fixtureNode<CoreDioSample>(
      false, {fixtureSamples<CoreDioSample>(2, [](uint64_t k) {
        CoreDioSample s;
        s.timestamp = 300 + k;
        s.bits = uint32_t(k + 7);
        return s;
      })});
  tree["/dev1/double"] = fixtureNode<CoreDouble>(false, {{CoreDouble(5, 1.5), CoreDouble(6, 2.5)}}, {{0, 0, false}});
  tree["/dev1/doubleplain"] =
      fixtureNode<CoreDouble>(false, {{CoreDouble(5, 1.5), CoreDouble(6, 2.5)}}, {}, false);
  tree["/dev1/integer"] = fixtureNode<CoreInteger>(false, {{CoreInteger{7, -1}, CoreInteger{8, 42}}});
  tree["/dev1/integerplain"] = fixtureNode<CoreInteger>(false, {{CoreInteger{7, -1}}}, {}, false);
  const CoreComplex z1(9, {1.0, -2.0});
  tree["/dev1/complex"] = fixtureNode<CoreComplex>(false, {{z1, z1}});
  tree["/dev1/string"] = fixtureNode<CoreString>(false, {{CoreString{8, ""}, CoreString{9, "abc"}}});
  tree["/dev1/bytes"] = fixtureNode<std::string>(false, {{std::string("xy"), std::string()}}, {{0, 0, false}});
  CorePwaWave pwa;
  pwa.timestamp = 400;
  pwa.samplecount = 9;
  pwa.inputselect = 1;
  pwa.oscselect = 2;
  pwa.harmonic = 3;
  pwa.frequency = 50.0;
  pwa.type = 1;
  for (uint32_t i = 0; i < 3; ++i) {
    CorePwaBin bin;
    bin.binphase = 0.1 * i;
    bin.x = i;
    bin.y = -double(i);
    bin.countbin = i + 1;
    pwa.bins.push_back(bin);
  }
  tree["/dev1/pwas/0/wave"] = fixtureNode<CorePwaWave>(false, {{pwa}});
  // Scope shots: channels interleaved (2 x 3) and in blocks (3 x 2); the compact form.
  tree["/dev1/scopes/0/wave"] =
      fixtureNode<CoreScopeWave>(false, {{fixtureScope(kScopeInterleaved, 500), fixtureScope(0, 501)}});
  tree["/dev1/scopes/1/wave"] = fixtureNode<CoreScopeWave>(false, {{fixtureScope(0, 502)}}, {}, false);
  tree["/dev1/treechange"] =
      fixtureNode<CoreTreeChange>(false, {{CoreTreeChange(1, 2, "/dev1/new"), CoreTreeChange(2, 3, "/dev1/old")}});
  CoreAsyncReply reply;
  reply.timestamp = 600;
  reply.sampletimestamp = 601;
  reply.command = 65535;
  reply.resultcode = 0x8000;
  reply.tag = 4;
  tree["/dev1/asyncreply"] = fixtureNode<CoreAsyncReply>(false, {{reply}});
  CoreVectorData doubles;
  doubles.assign<double>(std::vector<double>{1.25, -2.5});
  doubles.setTimestamp(700);
  CoreVectorData words;
  const uint16_t values[] = {1, 40000, 3};
  words.assignBytes(QV_VECTOR_ELEMENT_TYPE_UINT16,
                    std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values), sizeof values));
  words.setTimestamp(701);
  tree["/dev1/vector"] = fixtureNode<CoreVectorData>(false, {{doubles, words}});
  CoreImpedanceSample imp;
  imp.timestamp = 800;
  imp.realz = 50.0;
  imp.imagz = -5.0;
  imp.frequency = 1e3;
  imp.flags = 0xffffffffu;
  tree["/dev1/imps/0/sample"] = fixtureNode<CoreImpedanceSample>(false, {{imp, imp}});
  tree["/dev1/imps/1/sample"] = fixtureNode<CoreImpedanceSample>(false, {{}});
  tree["/dev1/cnts/0/sample"] = fixtureNode<CoreCounterSample>(
      false, {fixtureSamples<CoreCounterSample>(3, [](uint64_t k) {
        CoreCounterSample s;
        s.timestamp = 900 + k;
        s.counter = -int32_t(k);
        s.trigger = 1;
        return s;
      })});
  CoreTriggerSample trigger;
  trigger.timestamp = 950;
  trigger.sampletick = 951;
  trigger.trigger = 1;
  trigger.missedtrigger = 2;
  trigger.awgtrigger = 3;
  trigger.dio = 4;
  trigger.sequenceindex = 5;
  tree["/dev1/triggers/0/sample"] = fixtureNode<CoreTriggerSample>(false, {{trigger}});
  FenvikWaveformVectorData waveform;
  waveform.assign<double>(std::vector<double>{0.5, 0.25});
  waveform.setTimestamp(1001);
  tree["/dev1/fenvik/waveform"] = fixtureNode<FenvikWaveformVectorData>(false, {{waveform, waveform}});
  FenvikResultLoggerVectorData logger;
  logger.assign<double>(std::vector<double>{4.0});
  logger.setTimestamp(1002);
  tree["/dev1/fenvik/resultlogger"] = fixtureNode<FenvikResultLoggerVectorData>(false, {{logger}});
  tree["/dev1/fenvik/scope"] = fixtureNode<FenvikScopeVectorData>(false, {{FenvikScopeVectorData()}});
  tree["/dev1/fenvik/demod"] = fixtureNode<FenvikDemodulatorVectorData>(false, {{FenvikDemodulatorVectorData()}});
  tree["/dev1/nochunks"] = std::make_shared<qvData<CoreDouble>>(true);
  // Module waves.
  CoreSweeperWave sweep(2, 3, 1, 2, 3);  // the impedance signal set: an integer signal "flags"
  sweep.setTimestamp(1100);
  sweep.setSignalValue("grid", 0, 10.0);
  tree["/sweep/result"] = fixtureNode<CoreSweeperWave>(true, {{sweep, sweep}, {sweep}});
  CoreSpectrumWave spectrum(1, 2);
  spectrum.setTimestamp(1200);
  tree["/spectrum/result"] = fixtureNode<CoreSpectrumWave>(false, {{spectrum}});
  tree["/advisor/result"] =
      fixtureNode<CoreAdvisorWave>(false, {{CoreAdvisorWave(1, 0, {1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0})}});
  return tree;
}

template <typename T>
std::shared_ptr<qvData<T>> withLastSample(std::shared_ptr<qvData<T>> node, const T& sample) {
  node->setLastSample(sample);
  return node;
}

inline CoreVectorData vectorRecord(QVVectorElementType_enum type, const std::string& bytes) {
  CoreVectorData record;
  record.assignBytes(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return record;
}

/// The cases of the layout rules one by one, for check_mat_rules.m: nodes without data,
/// unchunked nodes whose last chunk is empty, empty chunks with and without a grid, texts and
/// their terminating zero, vectors shorter than one element, the classes of reply fields.
inline CoreNodeTree matRulesTree() {
  CoreNodeTree tree;
  // No data: a node without chunks, a node of no type; /none/slots/0 is a slot that nothing fills.
  tree["/none/nochunks"] = std::make_shared<qvData<CoreDouble>>(true);
  tree["/none/notype"] = std::make_shared<QvNodeNone>();
  tree["/none/slots/1/x"] = fixtureNode<CoreDouble>(false, {{CoreDouble(1, 2.0)}});

  // Unchunked nodes whose last chunk is empty, after a chunk that is no longer shown.
  tree["/last/double"] =
      withLastSample(fixtureNode<CoreDouble>(false, {{CoreDouble(1, 1.0)}, {}}), CoreDouble(11, 3.5));
  tree["/last/doubleplain"] =
      withLastSample(fixtureNode<CoreDouble>(false, {{CoreDouble(1, 1.0)}, {}}, {}, false), CoreDouble(11, 3.5));
  tree["/last/integer"] =
      withLastSample(fixtureNode<CoreInteger>(false, {{CoreInteger{1, 1}}, {}}), CoreInteger{12, -5});
  tree["/last/complex"] = withLastSample(fixtureNode<CoreComplex>(false, {{CoreComplex(1, {0.0, 0.0})}, {}}),
                                         CoreComplex(13, {1.0, -1.0}));
  tree["/last/string"] =
      withLastSample(fixtureNode<CoreString>(false, {{CoreString{1, "old"}}, {}}), CoreString{14, "abc"});
  tree["/last/bytes"] =
      withLastSample(fixtureNode<std::string>(false, {{std::string("old")}, {}}), std::string("xy"));
  // Sample streams show their empty last chunk, and a chunked node each of its chunks.
  tree["/last/demod"] = withLastSample(
      fixtureNode<CoreDemodSample>(false, {fixtureSamples<CoreDemodSample>(2, fixtureDemod), {}}), fixtureDemod(7));
  tree["/last/chunked"] =
      withLastSample(fixtureNode<CoreDouble>(true, {{CoreDouble(1, 1.0)}, {}}), CoreDouble(11, 3.5));

  // Empty chunks: without a grid, with a grid, with a grid of a zero side.
  const auto auxin = [](std::vector<FixtureChunk> shapes) {
    return fixtureNode<CoreAuxInSample>(false, {{}}, std::move(shapes));
  };
  tree["/empty/auxin/nogrid"] = auxin({});
  tree["/empty/auxin/grid"] = auxin({{3, 4}});
  tree["/empty/auxin/zeroside"] = auxin({{0, 5}});
  // A grid that does not hold exactly the chunk's samples, and one that does.
  const auto twelve = fixtureSamples<CoreAuxInSample>(12, [](uint64_t k) {
    CoreAuxInSample s;
    s.timestamp = k;
    s.ch0 = double(k);
    return s;
  });
  tree["/grid/mismatch"] = fixtureNode<CoreAuxInSample>(false, {twelve}, {{3, 5}});
  tree["/grid/match"] = fixtureNode<CoreAuxInSample>(false, {twelve}, {{3, 4}});
  // A full chunk whose grid has a zero side is a row.
  tree["/grid/zeroside"] = fixtureNode<CoreAuxInSample>(
      false, {fixtureSamples<CoreAuxInSample>(12, [](uint64_t k) {
        CoreAuxInSample s;
        s.ch0 = double(k);
        return s;
      })},
      {{12, 0}});
  tree["/empty/demod/grid"] = fixtureNode<CoreDemodSample>(false, {{}}, {{3, 4}});
  tree["/empty/demod/zeroside"] = fixtureNode<CoreDemodSample>(false, {{}}, {{0, 5}});
  tree["/empty/imp/zeroside"] = fixtureNode<CoreImpedanceSample>(false, {{}}, {{0, 5}});
  tree["/empty/double/grid"] = fixtureNode<CoreDouble>(true, {{CoreDouble(1, 1.0)}, {}}, {{}, {3, 4}});
  tree["/empty/integer/grid"] = fixtureNode<CoreInteger>(true, {{CoreInteger{1, 1}}, {}}, {{}, {3, 4}});
  tree["/empty/counter/none"] = fixtureNode<CoreCounterSample>(false, {{}});
  tree["/empty/counter/grid"] = fixtureNode<CoreCounterSample>(
      false, {fixtureSamples<CoreCounterSample>(6, [](uint64_t k) {
        CoreCounterSample s;
        s.timestamp = 10 + k;
        s.counter = int32_t(k);
        return s;
      })},
      {{2, 3}});
  tree["/empty/trigger"] = fixtureNode<CoreTriggerSample>(false, {{}});
  // Records and texts of an empty chunk.
  tree["/empty/treechange"] = fixtureNode<CoreTreeChange>(false, {{}});
  tree["/empty/reply"] = fixtureNode<CoreAsyncReply>(false, {{}});
  tree["/empty/vector"] = fixtureNode<CoreVectorData>(false, {{}});
  tree["/empty/pwa"] = fixtureNode<CorePwaWave>(false, {{}});
  tree["/empty/scope"] = fixtureNode<CoreScopeWave>(false, {{}});
  tree["/empty/string"] = fixtureNode<CoreString>(true, {{CoreString{1, "a"}}, {}});
  // An unchunked node that never received a value writes the default sample it remembers.
  tree["/last/never"] = fixtureNode<CoreString>(false, {{}});
  tree["/empty/sweep"] = fixtureNode<CoreSweeperWave>(false, {{}});
  tree["/empty/spectrum"] = fixtureNode<CoreSpectrumWave>(false, {{}});
  tree["/empty/advisor"] = fixtureNode<CoreAdvisorWave>(false, {{}});

  // Texts: with their terminating zero, with a zero inside, empty; byte strings behind a header.
  using namespace std::string_literals;
  const auto text = [](const std::string& bytes) { return vectorRecord(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, bytes); };
  tree["/text/vector"] = fixtureNode<CoreVectorData>(false, {{text("abc\0"s), text("ab\0cd"s), text("")}});
  tree["/text/string"] = fixtureNode<CoreString>(false, {{CoreString{1, ""}, CoreString{2, "ab\0"s}}});
  tree["/text/bytes"] = fixtureNode<std::string>(false, {{std::string("xy"), std::string()}});

  // Vectors of fewer bytes than one element, and of whole elements with bytes left over.
  tree["/vector/short"] = fixtureNode<CoreVectorData>(
      false, {{vectorRecord(QV_VECTOR_ELEMENT_TYPE_UINT16, "\x01"s),
               vectorRecord(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, "12345678"),
               vectorRecord(QV_VECTOR_ELEMENT_TYPE_UINT8, ""),
               vectorRecord(QV_VECTOR_ELEMENT_TYPE_DOUBLE, std::string(20, '\0')),
               vectorRecord(QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, std::string(12, '\0'))}});

  // Scope shots of float samples, two channels in blocks.
  CoreScopeWave floats = fixtureScope(kScopeFormatFloat, 500);
  floats.int16Samples.clear();
  floats.floatSamples = {0.5f, 1.5f, 2.5f, 10.5f, 20.5f, 30.5f};
  tree["/scope/float"] = fixtureNode<CoreScopeWave>(false, {{floats}});

  // The classes of reply fields.
  CoreAsyncReply reply;
  reply.timestamp = 600;
  reply.sampletimestamp = 601;
  reply.command = 65535;
  reply.resultcode = 0x80000001u;
  reply.tag = 7;
  tree["/reply"] = fixtureNode<CoreAsyncReply>(false, {{reply}});
  return tree;
}

}  // namespace quvane::test
