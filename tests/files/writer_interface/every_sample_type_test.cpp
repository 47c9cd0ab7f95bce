// Every sample type of every node kind, saved on the save road in each format that holds results of
// every kind (HDF5, CSV, MAT), and read back by a program that is not ours: h5py, Python's csv
// module, octave-cli. Each node's values are in the file as they were saved, or the node is named
// in a warning of the save. The table says where each format keeps each field; a field that a
// format's layout does not have is left empty there.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/event_readers.hpp"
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
#include "quvane/test/command_output.hpp"
#include "quvane/test/temp_dir.hpp"
#include "quvane/test/vector_test_support.hpp"
#include "save_road_support.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

/// Where one field of a node lies in each format, and its values (a JSON array).
struct Field {
  /// The dataset in the node's group; empty where the layout has no such field.
  const char* hdf5;
  /// The column, or the name of the signal's line; ":real" or ":imag" takes that part of "(re,im)".
  const char* csv;
  /// An Octave expression of the values, `n` being the node's variable.
  const char* mat;
  std::string values;
};

struct Row {
  std::string path;
  std::shared_ptr<QvNode> node;
  std::vector<Field> fields;
};

/// A continuous node of one chunk holding the samples.
template <typename S>
std::shared_ptr<qvData<S>> nodeOf(std::vector<S> samples, bool timestamped = true) {
  auto node = std::make_shared<qvData<S>>(timestamped);
  node->growBy(1);
  node->lastChunk().header->flags = ChunkHeader::kValid;
  node->lastChunk().samples = std::move(samples);
  return node;
}

constexpr uint64_t kT = uint64_t{1} << 40;  // timestamps beyond 32 bits
std::string timestamps(size_t n) {
  std::string text;
  for (size_t k = 0; k < n; ++k) text += (k == 0 ? "" : ", ") + std::to_string(kT + k);
  return "[" + text + "]";
}
Field timestampField(size_t n, const char* csv = "timestamp") { return {"timestamp", csv, "n.timestamp", timestamps(n)}; }

template <typename E>
CoreVectorData vectorOf(QVVectorElementType_enum type, std::vector<E> elements) {
  CoreVectorData record;
  record.assignBytes(type, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(elements.data()),
                                                    elements.size() * sizeof(E)));
  record.setTimestamp(kT);
  return record;
}

Row vectorRow(const char* name, CoreVectorData record, std::vector<Field> fields) {
  fields.push_back(timestampField(1));
  return {std::string("/dev1/vectors/") + name, nodeOf<CoreVectorData>({std::move(record)}), std::move(fields)};
}

std::vector<Row> vectorRows() {
  using C = std::complex<double>;
  using Cf = std::complex<float>;
  return {
      vectorRow("uint8", vectorOf<uint8_t>(QV_VECTOR_ELEMENT_TYPE_UINT8, {0, 200, 255}),
                {{"vector", "vector", "n.value", "[0, 200, 255]"}}),
      vectorRow("uint16", vectorOf<uint16_t>(QV_VECTOR_ELEMENT_TYPE_UINT16, {1, 40000, 65535}),
                {{"vector", "vector", "n.value", "[1, 40000, 65535]"}}),
      vectorRow("uint32", vectorOf<uint32_t>(QV_VECTOR_ELEMENT_TYPE_UINT32, {1, 4000000000u}),
                {{"vector", "vector", "n.value", "[1, 4000000000]"}}),
      vectorRow("uint64", vectorOf<uint64_t>(QV_VECTOR_ELEMENT_TYPE_UINT64, {1, kT + 1}),
                {{"vector", "vector", "n.value", "[1, " + std::to_string(kT + 1) + "]"}}),
      vectorRow("float", vectorOf<float>(QV_VECTOR_ELEMENT_TYPE_FLOAT, {0.5f, -1.25f}),
                {{"vector", "vector", "n.value", "[0.5, -1.25]"}}),
      vectorRow("double", vectorOf<double>(QV_VECTOR_ELEMENT_TYPE_DOUBLE, {1.25, -2.5e300}),
                {{"vector", "vector", "n.value", "[1.25, -2.5e300]"}}),
      // The HDF5 text ends at the terminating zero; CSV and MAT keep every byte held (as codes
      // for Octave, whose JSON texts end at a zero).
      vectorRow("text", vectorOf<char>(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 'c', '\0'}),
                {{"vector", "", "", R"(["abc"])"},
                 {"", "vector", "", R"(["abc\u0000"])"},
                 {"", "", "double(n.value)", "[97, 98, 99, 0]"}}),
      vectorRow("complexfloat", vectorOf<Cf>(QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT, {Cf(1, -2), Cf(0.5f, 4)}),
                {{"real", "vector:real", "real(n.value)", "[1, 0.5]"},
                 {"imag", "vector:imag", "imag(n.value)", "[-2, 4]"}}),
      vectorRow("complexdouble", vectorOf<C>(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, {C(1.5, -2.5), C(1e300, -0.25)}),
                {{"real", "vector:real", "real(n.value)", "[1.5, 1e300]"},
                 {"imag", "vector:imag", "imag(n.value)", "[-2.5, -0.25]"}}),
  };
}

/// Two channels of `perChannel` samples, in channel blocks or interleaved as the format says.
template <typename T>
CoreScopeWave shotOf(uint8_t format, std::vector<T> samples) {
  CoreScopeWave wave;
  wave.timestamp = kT;
  wave.triggertimestamp = kT - 1;
  wave.dt = 0.5;
  wave.channelCount = 2;
  wave.channelenable = {1, 1, 0, 0};
  wave.sampleformat = format;
  wave.samplecount = static_cast<uint32_t>(samples.size() / 2);
  if constexpr (std::is_same_v<T, int16_t>) wave.int16Samples.assign(samples.begin(), samples.end());
  if constexpr (std::is_same_v<T, int32_t>) wave.int32Samples.assign(samples.begin(), samples.end());
  if constexpr (std::is_same_v<T, float>) wave.floatSamples.assign(samples.begin(), samples.end());
  return wave;
}

Row scopeRow(const char* name, CoreScopeWave wave, const std::string& samples, bool timestamped = true) {
  std::vector<Field> fields{{"wave", "wave", "n.wave", samples}, {"dt", "dt", "n.dt", "[0.5]"}};
  // The shots of the old record form carry no timestamps in the CSV and MAT files.
  fields.push_back({"timestamp", timestamped ? "timestamp" : "", timestamped ? "n.timestamp" : "", timestamps(1)});
  return {std::string("/dev1/scopes/") + name, nodeOf<CoreScopeWave>({std::move(wave)}, timestamped),
          std::move(fields)};
}

std::vector<Row> scopeRows() {
  const std::vector<int16_t> shorts{-32768, 2, 32767, 10, 20, 30};
  const std::string shortText = "[-32768, 2, 32767, 10, 20, 30]";
  return {
      scopeRow("int16", shotOf(kScopeFormatInt16, shorts), shortText),
      scopeRow("int16interleaved", shotOf(kScopeFormatInt16 | kScopeInterleaved, shorts), shortText),
      scopeRow("int32", shotOf<int32_t>(kScopeFormatInt32, {-2147483647 - 1, 2147483647, 7, 8}),
               "[-2147483648, 2147483647, 7, 8]"),
      scopeRow("float", shotOf<float>(kScopeFormatFloat, {0.5f, -1.25f, 3, 4}), "[0.5, -1.25, 3, 4]"),
      scopeRow("floatinterleaved", shotOf<float>(kScopeFormatFloat | kScopeInterleaved, {0.5f, -1.25f, 3, 4}),
               "[0.5, -1.25, 3, 4]"),
      scopeRow("oldrecord", shotOf(kScopeFormatInt16, shorts), shortText, false),
  };
}

template <typename S>
std::vector<S> twoSamples(const std::function<void(S&, int)>& fill) {
  std::vector<S> samples(2);
  for (int k = 0; k < 2; ++k) {
    if constexpr (requires(S& s) { s.timestamp; }) samples[k].timestamp = kT + static_cast<uint64_t>(k);
    fill(samples[k], k);
  }
  return samples;
}

std::vector<Row> sampleRows() {
  std::vector<Row> rows;
  rows.push_back({"/dev1/demod", nodeOf(twoSamples<CoreDemodSample>([](CoreDemodSample& s, int k) {
                    s.x = k == 0 ? 0.5 : -1.5;
                    s.y = k == 0 ? 2 : -3;
                    s.frequency = k == 0 ? 1000.5 : 2e6;
                    s.phase = k == 0 ? 0.25 : -0.75;
                    s.bits = k == 0 ? 4294967295u : 7u;
                    s.trigger = k == 0 ? 2u : 3u;
                    s.auxin0 = 0.125;
                    s.auxin1 = -0.5;
                  })),
                  {{"x", "x", "n.x", "[0.5, -1.5]"},
                   {"y", "y", "n.y", "[2, -3]"},
                   {"frequency", "freq", "n.frequency", "[1000.5, 2000000]"},
                   {"phase", "phase", "n.phase", "[0.25, -0.75]"},
                   {"dio", "dio", "n.bits", "[4294967295, 7]"},
                   // The MAT layout keeps no trigger bits of demodulator samples.
                   {"trigger", "trigger", "", "[2, 3]"},
                   {"auxin0", "auxin0", "n.auxin0", "[0.125, 0.125]"},
                   {"auxin1", "auxin1", "n.auxin1", "[-0.5, -0.5]"},
                   timestampField(2)}});
  rows.push_back({"/dev1/auxin", nodeOf(twoSamples<CoreAuxInSample>([](CoreAuxInSample& s, int k) {
                    s.ch0 = k + 0.5;
                    s.ch1 = -k - 0.25;
                  })),
                  {{"ch0", "ch0", "n.ch0", "[0.5, 1.5]"}, {"ch1", "ch1", "n.ch1", "[-0.25, -1.25]"}, timestampField(2)}});
  rows.push_back({"/dev1/dio", nodeOf(twoSamples<CoreDioSample>([](CoreDioSample& s, int k) {
                    s.bits = k == 0 ? 4294967295u : 5u;
                  })),
                  {{"bits", "bits", "n.bits", "[4294967295, 5]"}, timestampField(2)}});
  rows.push_back({"/dev1/double", nodeOf<CoreDouble>({CoreDouble(kT, 1.5), CoreDouble(kT + 1, -2.5e-300)}),
                  {{"value", "value", "n.value", "[1.5, -2.5e-300]"}, timestampField(2)}});
  rows.push_back({"/dev1/integer", nodeOf<CoreInteger>({CoreInteger{kT, -1}, CoreInteger{kT + 1, int64_t{1} << 40}}),
                  {{"value", "value", "n.value", "[-1, " + std::to_string(int64_t{1} << 40) + "]"}, timestampField(2)}});
  rows.push_back({"/dev1/complex", nodeOf<CoreComplex>({CoreComplex(kT, {1.5, -2.5}), CoreComplex(kT + 1, {0, 4})}),
                  {{"real", "real", "real(n.value)", "[1.5, 0]"},
                   {"imag", "imag", "imag(n.value)", "[-2.5, 4]"},
                   timestampField(2)}});
  rows.push_back({"/dev1/string", nodeOf<CoreString>({CoreString{kT, ""}, CoreString{kT + 1, "abc"}}),
                  {{"value", "value", "n.value", R"(["", "abc"])"},
                   {"timestamp", "timestamp", "cell2mat(n.timestamp)", timestamps(2)}}});
  rows.push_back({"/dev1/bytes", nodeOf<std::string>({std::string("xy"), std::string("z")}, false),
                  {{"value", "value", "n", R"(["xy", "z"])"}}});
  CorePwaWave pwa;
  pwa.timestamp = kT;
  pwa.frequency = 50.5;
  pwa.harmonic = 3;
  for (const int k : {0, 1}) {
    CorePwaBin bin;
    bin.binphase = 0.25 + 0.5 * k;
    bin.x = 1.5 + k;
    bin.y = -1.5 - k;
    bin.countbin = 4u + 2u * static_cast<uint32_t>(k);
    pwa.bins.push_back(bin);
  }
  rows.push_back({"/dev1/pwa", nodeOf<CorePwaWave>({pwa}),
                  {{"frequency", "frequency", "n.frequency", "[50.5]"},
                   {"harmonic", "harmonic", "n.harmonic", "[3]"},
                   {"binphase", "binphase", "n.binphase", "[0.25, 0.75]"},
                   {"x", "x", "n.x", "[1.5, 2.5]"},
                   {"y", "y", "n.y", "[-1.5, -2.5]"},
                   {"countbin", "countbin", "n.countbin", "[4, 6]"},
                   timestampField(1)}});
  rows.push_back({"/dev1/treechange", nodeOf<CoreTreeChange>({CoreTreeChange(kT, 2, "/dev1/new")}),
                  {{"action", "action", "n.action", "[2]"}, {"name", "name", "n.name", R"(["/dev1/new"])"},
                   // The MAT layout keeps no timestamps of tree changes.
                   {"timestamp", "timestamp", "", timestamps(1)}}});
  CoreAsyncReply reply;
  reply.timestamp = kT;
  reply.sampletimestamp = kT + 5;
  reply.command = 65535;
  reply.resultcode = 0x8000;
  reply.tag = 4;
  rows.push_back({"/dev1/reply", nodeOf<CoreAsyncReply>({reply}),
                  {{"command", "command", "n.command", "[65535]"},
                   {"resultcode", "resultcode", "n.resultcode", "[32768]"},
                   {"tag", "tag", "n.tag", "[4]"},
                   {"sampletimestamp", "sampletimestamp", "n.sampletimestamp", "[" + std::to_string(kT + 5) + "]"},
                   timestampField(1)}});
  rows.push_back({"/dev1/impedance", nodeOf(twoSamples<CoreImpedanceSample>([](CoreImpedanceSample& s, int k) {
                    s.realz = 50 + k;
                    s.imagz = -5 - k;
                    s.frequency = 1000.5;
                    s.phase = 0.25;
                    s.flags = k == 0 ? 0xffffffffu : 1u;
                    s.trigger = 2;
                    s.param0 = 0.5;
                    s.param1 = -0.5;
                    s.drive = 1.25;
                    s.bias = -1.25;
                  })),
                  {{"realz", "realz", "real(n.z)", "[50, 51]"},
                   {"imagz", "imagz", "imag(n.z)", "[-5, -6]"},
                   {"frequency", "freq", "n.frequency", "[1000.5, 1000.5]"},
                   {"phase", "phase", "n.phase", "[0.25, 0.25]"},
                   {"flags", "flags", "n.flags", "[4294967295, 1]"},
                   // The MAT layout keeps no trigger bits of impedance samples.
                   {"trigger", "trigger", "", "[2, 2]"},
                   {"param0", "param0", "n.param0", "[0.5, 0.5]"},
                   {"param1", "param1", "n.param1", "[-0.5, -0.5]"},
                   {"drive", "drive", "n.drive", "[1.25, 1.25]"},
                   {"bias", "bias", "n.bias", "[-1.25, -1.25]"},
                   timestampField(2)}});
  rows.push_back({"/dev1/counter", nodeOf(twoSamples<CoreCounterSample>([](CoreCounterSample& s, int k) {
                    s.counter = k == 0 ? -2147483647 - 1 : 2147483647;
                    s.trigger = 3u + static_cast<uint32_t>(k);
                  })),
                  {{"counter", "counter", "n.counter", "[-2147483648, 2147483647]"},
                   {"trigger", "trigger", "n.trigger", "[3, 4]"},
                   timestampField(2)}});
  rows.push_back({"/dev1/trigger", nodeOf(twoSamples<CoreTriggerSample>([](CoreTriggerSample& s, int k) {
                    s.sampletick = kT + 10 + static_cast<uint64_t>(k);
                    s.trigger = 1;
                    s.missedtrigger = 2;
                    s.awgtrigger = 3;
                    s.dio = 4294967295u;
                    s.sequenceindex = 5u + static_cast<uint32_t>(k);
                  })),
                  {{"sampletick", "sampleTick", "n.sampletick", "[" + std::to_string(kT + 10) + ", " + std::to_string(kT + 11) + "]"},
                   {"trigger", "trigger", "n.trigger", "[1, 1]"},
                   {"missedtrigger", "missedTriggers", "n.missedtrigger", "[2, 2]"},
                   {"awgtrigger", "awgTrigger", "n.awgtrigger", "[3, 3]"},
                   {"dio", "dio", "n.dio", "[4294967295, 4294967295]"},
                   {"sequenceindex", "sequenceIndex", "n.sequenceindex", "[5, 6]"},
                   timestampField(2, "timeStamp")}});
  return rows;
}

std::vector<Row> moduleWaveRows() {
  std::vector<Row> rows;
  CoreSweeperWave sweep(0, 2, 1, 2, 3);
  sweep.setTimestamp(kT);
  sweep.getSignal("grid") = {10.5, 20.5};
  sweep.getSignal("value") = {-1.5, 2.5};
  rows.push_back({"/sweep/result", nodeOf<CoreSweeperWave>({sweep}),
                  {{"grid", "grid", "n.grid", "[10.5, 20.5]"}, {"value", "value", "n.value", "[-1.5, 2.5]"},
                   timestampField(1)}});
  CoreSpectrumWave spectrum(1, 2);
  spectrum.setTimestamp(kT);
  spectrum.getHeader().center = 1e6;
  spectrum.getSignal("grid") = {-0.5, 0.5};
  spectrum.getSignal("r") = {0.25, 1.25};
  rows.push_back({"/zoom/spectrum", nodeOf<CoreSpectrumWave>({spectrum}),
                  {{"grid", "grid", "n.grid", "[-0.5, 0.5]"}, {"r", "r", "n.r", "[0.25, 1.25]"},
                   // The CSV layout of spectra keeps their signals, not their header.
                   {"center", "", "n.center", "[1000000]"}, timestampField(1)}});
  CoreAdvisorWave advisor(1, 0, {1.5, 2.5}, {3.5, 4.5}, {-5.5, -6.5});
  advisor.setTimestamp(kT);
  rows.push_back({"/advisor/response", nodeOf<CoreAdvisorWave>({advisor}),
                  {{"grid", "grid", "n.grid", "[1.5, 2.5]"},
                   {"x", "x", "n.x", "[3.5, 4.5]"},
                   {"y", "y", "n.y", "[-5.5, -6.5]"},
                   timestampField(1)}});
  FenvikWaveformVectorData waveform;
  waveform.assign<double>(std::vector<double>{0.5, -0.25});
  waveform.setTimestamp(kT);
  rows.push_back({"/dev1/fenvik/waveform", nodeOf<FenvikWaveformVectorData>({waveform}),
                  {{"vector", "vector", "n.vector", "[0.5, -0.25]"}, timestampField(1)}});
  FenvikResultLoggerVectorData logger;
  logger.assign<double>(std::vector<double>{4.5, -8.5});
  logger.setTimestamp(kT);
  rows.push_back({"/dev1/fenvik/resultlogger", nodeOf<FenvikResultLoggerVectorData>({logger}),
                  {{"vector", "vector", "n.vector", "[4.5, -8.5]"}, timestampField(1)}});
  // Scope and demodulator vectors carry a device header in front of their elements, as the device
  // sends them: one block of bytes with the header's length and version in its information word.
  FenvikScopeVectorData scope;
  std::vector<uint8_t> scopeBytes;
  for (const double v : {0.5, -1.5, 2.5}) appendBytes(scopeBytes, v);
  scope.addTransferBlock(readVectorBlockRecord(
      *vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1/fenvik/scope", wholeVector(kT, 5, 8, scopeBytes, infoWord(0, 0, 0))),
      0));
  rows.push_back({"/dev1/fenvik/scope", nodeOf<FenvikScopeVectorData>({scope}),
                  {{"vector", "vector", "n.vector.segments.iq", "[0.5, -1.5, 2.5]"}}});
  FenvikDemodulatorVectorData demod;
  demod.addTransferBlock(readVectorBlockRecord(
      *vectorEvent(QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR, "/dev1/fenvik/demod",
                   wholeVector(kT, 0, 1, demodVectorBytes(kT, 4, 0.5, {2, -4, 6, -8}), infoWord(12, 1, 0))),
      0));
  rows.push_back({"/dev1/fenvik/demod", nodeOf<FenvikDemodulatorVectorData>({demod}),
                  {{"x", "x", "n.vector.segments.x", "[1, 3]"},
                   {"y", "y", "n.vector.segments.y", "[-2, -4]"},
                   {"timestamp", "timestamp", "n.timestamp", timestamps(1)}}});
  return rows;
}

std::vector<Row> allRows() {
  std::vector<Row> rows;
  for (auto* make : {&vectorRows, &scopeRows, &sampleRows, &moduleWaveRows}) {
    for (Row& row : make()) rows.push_back(std::move(row));
  }
  return rows;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

/// The expectations the readers check: for each node its path and fields, each with the locator
/// of the format read.
std::string expectations(const std::vector<Row>& rows, const char* Field::*locator) {
  std::string json = "[";
  for (const Row& row : rows) {
    json += (json.size() > 1 ? ", " : "") + std::string("{\"path\": ") + quoted(row.path) + ", \"fields\": [";
    bool first = true;
    for (const Field& field : row.fields) {
      if (*(field.*locator) == '\0') continue;
      json += std::string(first ? "" : ", ") + "{\"at\": " + quoted(field.*locator) + ", \"values\": " + field.values + "}";
      first = false;
    }
    json += "]}";
  }
  return json + "]";
}

struct ValueReader {
  SaveFileFormat format;
  const char* name;
  const char* Field::*locator;
  /// The reader's command, given the sequence folder and the expectations; it prints one line per
  /// node: its path, a tab, and "ok" or what it found wrong.
  std::string (*reader)(const fs::path& folder, const fs::path& expected);
};

std::string pythonReader(const char* format, const fs::path& folder, const fs::path& expected) {
  return std::string("/usr/bin/python3 '" QUVANE_SAVED_VALUES_SCRIPT "' ") + format + " '" + folder.string() + "' '" +
         expected.string() + "'";
}

const ValueReader kValueReaders[] = {
    {SaveFileFormat::Hdf5, "hdf5", &Field::hdf5,
     [](const fs::path& f, const fs::path& e) { return pythonReader("hdf5", f, e); }},
    {SaveFileFormat::Csv, "csv", &Field::csv,
     [](const fs::path& f, const fs::path& e) { return pythonReader("csv", f, e); }},
    {SaveFileFormat::Mat, "mat", &Field::mat,
     [](const fs::path& f, const fs::path& e) {
       return std::string("'" QUVANE_OCTAVE_CLI "' --norc --no-history --no-window-system --quiet '" QUVANE_SAVED_VALUES_OCTAVE
                          "' '") + f.string() + "' '" + e.string() + "'";
     }},
};

/// The reader's verdict per node path.
std::map<std::string, std::string> verdicts(const std::string& command, std::string& failure) {
  const CommandOutput out = commandOutput(command + " 2>&1");
  std::map<std::string, std::string> found;
  std::istringstream lines(out.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && line.front() == '/') found[line.substr(0, tab)] = line.substr(tab + 1);
  }
  if (out.status != 0) failure = "the reader failed (" + std::to_string(out.status) + "): " + out.output;
  return found;
}

TEST(EverySampleType, EachFormatHoldsTheValuesOrNamesTheNodeItLeavesOut) {
  installHdf5SaveWriter();
  installCsvSaveWriter();
  installMatSaveWriter(nodeToMAT);
  TempDir dir;
  for (const ValueReader& f : kValueReaders) {
    SCOPED_TRACE(f.name);
    const std::vector<Row> rows = allRows();
    CoreNodeTree tree;
    for (const Row& row : rows) tree[row.path] = row.node;
    const SaveSaid save = saveOnTheRoad(tree, dir.path(), f.format, f.name, "test");
    const std::string& said = save.text;
    ASSERT_FALSE(save.failed) << said;
    const fs::path expected = dir.path() / (std::string(f.name) + ".json");
    std::ofstream(expected.string()) << expectations(rows, f.locator);
    std::string failure;
    const std::map<std::string, std::string> found =
        verdicts(f.reader(dir.path() / (std::string(f.name) + "_000"), expected), failure);
    EXPECT_TRUE(failure.empty()) << failure;
    for (const Row& row : rows) {
      const auto verdict = found.find(row.path);
      const std::string got = verdict == found.end() ? "not read" : verdict->second;
      EXPECT_TRUE(got == "ok" || namesNode(said, row.path))
          << row.path << ": " << got << ", and the save did not name it.\nThe save said: " << said;
    }
  }
}

}  // namespace
}  // namespace quvane::test
