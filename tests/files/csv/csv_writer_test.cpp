// The CSV writer: every node type written into a fresh folder and read back by Python's csv
// module, structure descriptions checked by xmllint, the split of long files, locales, and the
// errors of files that cannot be opened or written.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "csv_test_support.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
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
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

std::vector<std::string> chunkHeaderNames() {
  return {"chunk_number", "chunk_size", "last_timestamp", "fill_holes", "min_delta", "data_loss", "block_loss",
          "rate_change", "invalid_delta", "trigger", "system_time", "created_timestamp", "changed_timestamp", "flags",
          "module_flags", "chunk_size_bytes", "history_name", "history_status", "history_group_ndex", "history_color",
          "history_active_row", "sw-trigger_number", "grid_columns", "grid_rows", "grid_reserved", "grid_mode",
          "grid_operation", "grid_direction", "grid_repetitions", "grid_col_delta", "grid_col_offset",
          "grid_row_delta", "grid_row_offset", "grid_bandwidth", "grid_center", "grid_nenbw"};
}

std::vector<std::string> withBlanks(std::vector<std::string> names, size_t blanks) {
  names.insert(names.end(), blanks, "");
  return names;
}

CoreDemodSample demod(uint64_t ts, double x, double y, double freq, double phase) {
  CoreDemodSample s;
  s.timestamp = ts;
  s.x = x;
  s.y = y;
  s.frequency = freq;
  s.phase = phase;
  s.bits = 0;
  s.trigger = 0;
  s.auxin0 = 0;
  s.auxin1 = 0;
  return s;
}

CoreVectorData vectorOf(int type, std::vector<uint8_t> bytes, uint64_t ts) {
  CoreVectorData v;
  v.assignBytes(static_cast<QVVectorElementType_enum>(type), bytes);
  v.setTimestamp(ts);
  return v;
}

template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

/// One node of every type the writer knows, a chunked one with a header among them.
CoreNodeTree oneNodeOfEachType() {
  CoreNodeTree tree;

  auto demods = nodeOf<CoreDemodSample>({demod(123456, 0.001, -0.00002, 1e6, 0.5),
                                         demod(123457, 1, 2, 1234567.891234, 0.1234567)});
  demods->setChunked(true);
  auto& header = *demods->lastChunk().header;
  header.created_timestamp = 77;
  header.history_name = "a&#956;b";
  header.grid_mode = 2;
  header.grid_operation = 1;
  header.grid_direction = 2;
  header.grid_col_delta = 0.25;
  demods->lastChunk().continuousTime.last_timestamp = 123457;
  demods->lastChunk().continuousTime.data_loss = true;
  tree["/dev1/demods/0/sample"] = demods;

  CoreAuxInSample aux;
  aux.timestamp = 5;
  aux.ch0 = 1.5;
  aux.ch1 = -2;
  tree["/dev1/auxins/0/sample"] = nodeOf<CoreAuxInSample>({aux});
  CoreDioSample dio;
  dio.timestamp = 6;
  dio.bits = 255;
  tree["/dev1/dios/0/input"] = nodeOf<CoreDioSample>({dio});

  // Two chunks and an empty one: the empty one writes the last value once.
  auto doubles = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  doubles->growBy(1);
  doubles->lastChunk().samples.emplace_back(2, 1234567.0);
  doubles->growBy(2);
  doubles->setLastSample(CoreDouble(2, 1234567.0));
  tree["/dev1/double"] = doubles;

  CoreInteger integer;
  integer.timestamp = 3;
  integer.value = -42;
  tree["/dev1/integer"] = nodeOf<CoreInteger>({integer});
  CoreComplex complex;
  complex.timestamp = 4;
  complex.value = {1.5, -0.25};
  tree["/dev1/complex"] = nodeOf<CoreComplex>({complex});
  CoreString text;
  text.timestamp = 9;
  text.value = "hello world";
  tree["/dev1/string"] = nodeOf<CoreString>({text});
  tree["/dev1/text"] = nodeOf<std::string>({"plain"});

  CorePwaWave pwa;
  pwa.timestamp = 20;
  pwa.samplecount = 100;
  pwa.frequency = 1234.5678901234567;
  pwa.harmonic = 2;
  pwa.mode = 1;
  pwa.bins.resize(2);
  pwa.bins[0].binphase = 0.5;
  pwa.bins[0].x = 1;
  pwa.bins[0].y = 2;
  pwa.bins[0].countbin = 3;
  pwa.bins[1].binphase = 1.5;
  pwa.bins[1].x = -1;
  pwa.bins[1].y = -2;
  pwa.bins[1].countbin = 4;
  tree["/dev1/pwas/0/wave"] = nodeOf<CorePwaWave>({pwa});

  CoreScopeWave scope;
  scope.timestamp = 30;
  scope.triggertimestamp = 29;
  scope.dt = 1e-9;
  scope.channelenable = {1, 0, 0, 0};
  scope.channelinput = {3, 0, 0, 0};
  scope.channelscaling = {0.5f, 1, 1, 1};
  scope.channeloffset = {0, 0, 0, 0};
  scope.sampleformat = 0;
  scope.int16Samples = {1, -2, 3};
  tree["/dev1/scopes/0/wave"] = nodeOf<CoreScopeWave>({scope}, true);
  tree["/dev1/scopes/1/wave"] = nodeOf<CoreScopeWave>({scope}, false);

  CoreTreeChange change;
  change.timestamp = 10;
  change.action = 1;
  change.name = "/dev1/x";
  tree["/dev1/treechange"] = nodeOf<CoreTreeChange>({change});

  CoreSweeperWave sweep(1, 2, 0, 0, 0);
  sweep.setTimestamp(40);
  const CoreSweeperWave blank = sweep;
  for (const auto& [name, values] : blank.getSignals()) {
    sweep.getSignal(name) = {1234567.891234567, 0.1234567};
  }
  for (const auto& [name, values] : blank.getIntegerSignals()) {
    sweep.getIntegerSignal(name) = {7, 8};
  }
  tree["/dev1/sweep"] = nodeOf<CoreSweeperWave>({sweep});

  CoreSpectrumWave spectrum(1, 2);
  spectrum.setTimestamp(50);
  const CoreSpectrumWave blankSpectrum = spectrum;
  for (const auto& [name, values] : blankSpectrum.getSignals()) {
    spectrum.getSignal(name) = {0.5, 1234567.0};
  }
  tree["/dev1/spectrum"] = nodeOf<CoreSpectrumWave>({spectrum});
  CoreAdvisorWave advisor(0, 0, {1, 2}, {3, 4}, {5, 6});
  advisor.setTimestamp(60);
  tree["/dev1/advisor"] = nodeOf<CoreAdvisorWave>({advisor});

  CoreAsyncReply reply;
  reply.timestamp = 11;
  reply.sampletimestamp = 12;
  reply.command = 3;
  reply.resultcode = 0xFFFFFFFFu;
  reply.tag = 5;
  tree["/dev1/reply"] = nodeOf<CoreAsyncReply>({reply});

  // uint8 elements include the separator and a line feed: written as numbers they break nothing.
  tree["/dev1/vector"] = nodeOf<CoreVectorData>({vectorOf(0, {0, ';', '\n', 255}, 70),
                                                 vectorOf(8, bytesOf<double>({1, 2, 3, -4}), 71),
                                                 vectorOf(6, {'a', 'b', 'c'}, 72), vectorOf(6, {}, 73),
                                                 vectorOf(2, bytesOf<uint32_t>({4000000000u}), 74)});

  CoreImpedanceSample z;
  z.timestamp = 80;
  z.realz = 1;
  z.imagz = -1;
  z.frequency = 1234567.891234;
  z.phase = 0.5;
  z.flags = 3;
  z.trigger = 0;
  z.param0 = 0;
  z.param1 = 0;
  z.drive = 0.1;
  z.bias = 0;
  tree["/dev1/imps/0/sample"] = nodeOf<CoreImpedanceSample>({z});
  CoreCounterSample counter;
  counter.timestamp = 90;
  counter.counter = -5;
  counter.trigger = 2;
  tree["/dev1/cnts/0/sample"] = nodeOf<CoreCounterSample>({counter});
  CoreTriggerSample trigger;
  trigger.timestamp = 95;
  trigger.sampletick = 96;
  trigger.trigger = 1;
  trigger.missedtrigger = 2;
  trigger.awgtrigger = 3;
  trigger.dio = 4;
  trigger.sequenceindex = 5;
  tree["/dev1/trigger"] = nodeOf<CoreTriggerSample>({trigger});
  return tree;
}

class CsvWriterTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& sub = "run_000") const { return dir.path() / sub; }
  fs::path file(const std::string& name, const std::string& sub = "run_000") const { return folder(sub) / name; }

  /// The files of `oneNodeOfEachType()` written as run_000, each read back.
  void expectFilesOfEachType() {
    expected.add(file("dev1_demods_0_sample_00000.csv"),
                 {{"chunk", "timestamp", "x", "y", "freq", "phase", "dio", "trigger", "auxin0", "auxin1"},
                  {"0", "123456", "0.001", "-2e-05", "1000000", "0.5", "0", "0", "0", "0"},
                  {"0", "123457", "1", "2", "1234567.891234", "0.123457", "0", "0", "0", "0"}});
    expected.add(file("dev1_demods_0_sample_header_00000.csv"),
                 {chunkHeaderNames(),
                  {"0", "2", "123457", "0", "0", "1", "0", "0", "0", "0", "0", "77", "0", "0", "0", "0", "aμb", "0", "0",
                   "0", "0", "0", "0", "0", "0", "linear", "average", "bidirectional", "0", "0.25", "0", "0", "0", "0",
                   "0", "0"}});
    expected.add(file("dev1_auxins_0_sample_00000.csv"), {{"chunk", "timestamp", "ch0", "ch1"}, {"0", "5", "1.5", "-2"}});
    expected.add(file("dev1_dios_0_input_00000.csv"), {{"chunk", "timestamp", "bits"}, {"0", "6", "255"}});
    expected.add(file("dev1_double_00000.csv"), {{"chunk", "timestamp", "value"},
                                                 {"0", "1", "0.5"},
                                                 {"1", "2", "1.23457e+06"},
                                                 {"2", "2", "1.23457e+06"}});
    expected.add(file("dev1_integer_00000.csv"), {{"chunk", "timestamp", "value"}, {"0", "3", "-42"}});
    expected.add(file("dev1_complex_00000.csv"), {{"chunk", "timestamp", "real", "imag"}, {"0", "4", "1.5", "-0.25"}});
    expected.add(file("dev1_string_00000.csv"), {{"chunk", "timestamp", "value"}, {"0", "9", "hello world"}});
    expected.add(file("dev1_text_00000.csv"), {{"chunk", "value"}, {"0", "plain"}});
    expected.add(file("dev1_pwas_0_wave_00000.csv"),
                 {{"chunk", "timestamp", "samplecount", "frequency", "harmonic", "inputselect", "oscselect", "mode", "type",
                   "overflow", "commensurable"},
                  {"0", "20", "100", "1234.567890123457", "2", "0", "0", "1", "0", "0", "0"},
                  {"0", "20", "2", "binphase", "0.5", "1.5"},
                  {"0", "20", "2", "x", "1", "-1"},
                  {"0", "20", "2", "y", "2", "-2"},
                  {"0", "20", "2", "countbin", "3", "4"}});
    expected.add(file("dev1_scopes_0_wave_00000.csv"),
                 {withBlanks({"chunk", "timestamp", "triggertimestamp", "dt", "channelenable_0", "channelenable_1",
                              "channelenable_2", "channelenable_3", "channelinput_0", "channelinput_1", "channelinput_2",
                              "channelinput_3", "triggerenable", "triggerinput", "channelbwlimit_0", "channelbwlimit_1",
                              "channelbwlimit_2", "channelbwlimit_3", "channelmath_0", "channelmath_1", "channelmath_2",
                              "channelmath_3", "channelscaling_0", "channelscaling_1", "channelscaling_2",
                              "channelscaling_3", "channeloffset_0", "channeloffset_1", "channeloffset_2",
                              "channeloffset_3", "sequencenumber", "segmentnumber", "totalsegments", "blocknumber",
                              "totalsamples", "datatransfermode", "blockmarker", "flags", "sampleformat", "samplecount",
                              "wave"},
                             2),
                  {"0", "30", "29", "1e-09", "1", "0", "0", "0", "3", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
                   "0", "0", "0", "0.5", "1", "1", "1", "0", "0", "0", "0", "0", "0", "1", "0", "0", "0", "0", "0", "0",
                   "3", "1", "-2", "3"}});
    expected.add(file("dev1_scopes_1_wave_00000.csv"),
                 {withBlanks({"chunk", "timestamp", "dt", "scopechannel", "triggerchannel", "bwlimit", "samplecount", "wave"}, 2),
                  {"0", "30", "1e-09", "3", "0", "0", "3", "1", "-2", "3"}});
    expected.add(file("dev1_treechange_00000.csv"),
                 {{"chunk", "timestamp", "action", "name"}, {"0", "10", "1", "/dev1/x"}});
    const CoreSweeperWave sweep(1, 2, 0, 0, 0);
    Rows sweepRows{withBlanks({"chunk", "timestamp", "size", "fieldname"}, 2)};
    for (const auto& [name, values] : sweep.getSignals()) {
      const bool precise = name == "frequency" || name == "frequencypwr" || name == "grid";
      sweepRows.push_back({"0", "40", "2", name, precise ? "1234567.891234567" : "1.23457e+06",
                           precise ? "0.1234567" : "0.123457"});
    }
    for (const auto& [name, values] : sweep.getIntegerSignals()) {
      sweepRows.push_back({"0", "40", "2", name, "7", "8"});
    }
    ASSERT_GT(sweepRows.size(), 3u);
    expected.add(file("dev1_sweep_00000.csv"), sweepRows);
    const CoreSpectrumWave spectrum(1, 2);
    Rows spectrumRows{withBlanks({"chunk", "timestamp", "size", "fieldname"}, 2)};
    for (const auto& [name, values] : spectrum.getSignals()) {
      spectrumRows.push_back({"0", "50", "2", name, "0.5", "1.23457e+06"});
    }
    expected.add(file("dev1_spectrum_00000.csv"), spectrumRows);
    expected.add(file("dev1_advisor_00000.csv"), {withBlanks({"chunk", "timestamp", "size", "fieldname"}, 2),
                                                  {"0", "60", "2", "grid", "1", "2"},
                                                  {"0", "60", "2", "x", "3", "4"},
                                                  {"0", "60", "2", "y", "5", "6"}});
    expected.add(file("dev1_reply_00000.csv"),
                 {{"chunk", "timestamp", "sampletimestamp", "command", "resultcode", "tag"}, {"0", "11", "12", "3", "-1", "5"}});
    expected.add(file("dev1_vector_00000.csv"), {{"chunk", "timestamp", "size", "vector"},
                                                 {"0", "70", "4", "0", "59", "10", "255"},
                                                 {"0", "71", "2", "(1,2)", "(3,-4)"},
                                                 {"0", "72", "1", "abc"},
                                                 {"0", "73", "0", ""},
                                                 {"0", "74", "1", "4000000000"}});
    expected.add(file("dev1_imps_0_sample_00000.csv"),
                 {{"chunk", "timestamp", "realz", "imagz", "freq", "phase", "flags", "trigger", "param0", "param1", "drive",
                   "bias"},
                  {"0", "80", "1", "-1", "1234567.891234", "0.5", "3", "0", "0", "0", "0.1", "0"}});
    expected.add(file("dev1_cnts_0_sample_00000.csv"), {{"chunk", "timestamp", "counter", "trigger"}, {"0", "90", "-5", "2"}});
    expected.add(file("dev1_trigger_00000.csv"),
                 {{"chunk", "timeStamp", "sampleTick", "trigger", "missedTriggers", "awgTrigger", "dio", "sequenceIndex"},
                  {"0", "95", "96", "1", "2", "3", "4", "5"}});
    EXPECT_EQ(expected.check(dir.path()), 0);
  }

  /// structure.xml of `oneNodeOfEachType()`: well-formed, describing the nodes it describes.
  void expectStructureOfEachType(const CoreNodeTree& tree) {
    const fs::path structure = file("structure.xml");
    ASSERT_EQ(xmllint(structure), 0);
    pt::ptree xml;
    pt::read_xml(structure.string(), xml);
    EXPECT_EQ(xml.get<std::string>("root.header.author"), "Quvane AG");
    EXPECT_EQ(xml.get<std::string>("root.header.version"), "1");
    size_t described = 0;
    for (const auto& [name, node] : xml.get_child("root.run_000")) {
      ++described;
      const std::string key = node.get<std::string>("<xmlattr>.key");
      if (key == "/dev1/demods/0/sample") {
        EXPECT_EQ(node.get<std::string>("type.<xmlattr>.description"), "demod sample");
        EXPECT_EQ(node.get<std::string>("files"), "dev1_demods_0_sample_00000.csv");
        EXPECT_EQ(node.get<std::string>("header_files"), "dev1_demods_0_sample_header_00000.csv");
        EXPECT_EQ(node.get<std::string>("chunk_size"), "2");
        EXPECT_EQ(node.get<std::string>("signals.col7.<xmlattr>.signal"), "bits");
      }
      if (key == "/dev1/double") {
        EXPECT_EQ(node.get<std::string>("chunk_count"), "3");
        EXPECT_EQ(node.get<std::string>("chunk_size"), "1 1 1");
      }
      if (key == "/dev1/scopes/0/wave") {
        EXPECT_EQ(node.get<std::string>("signals.col41-n.<xmlattr>.datatype"), "int16/int32/float");
      }
    }
    EXPECT_EQ(described, tree.size() - 5) << "PWA, sweeper, spectrum, advisor and vector nodes are not described";
  }

  TempDir dir;
  CsvExpectations expected;
};

TEST_F(CsvWriterTest, OneNodeOfEachTypeReadsBackWithExactNamesAndValues) {
  CoreNodeTree tree = oneNodeOfEachType();
  CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
  EXPECT_EQ(csv.write(tree, "C"), 4u) << "the double node has four chunks";
  csv.finishSequence();

  expectFilesOfEachType();

  // Only the chunked node has a chunk-header file; no other file was made.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, tree.size() + 2) << "one data file per node, one chunk-header file, structure.xml";

  expectStructureOfEachType(tree);
}

TEST_F(CsvWriterTest, StructureXmlIsWellFormedForAnyFolderName) {
  for (const std::string baseName : {"my run", "3x", "a&b", "-dash", "1.2", "<tag>"}) {
    CoreNodeTree tree;
    tree["/dev1/double"] = nodeOf<CoreDouble>({CoreDouble(1, 2.0)});
    CSVInterface csv(dir.path().string(), baseName, 0, 0, ";", 0);
    csv.write(tree, "C");
    csv.finishSequence();
    // The folder keeps the name the naming rules give; only the element names are mapped.
    const std::string folderName = appendSequenceSuffix(baseName, 0);
    const fs::path structure = dir.path() / folderName / "structure.xml";
    ASSERT_TRUE(fs::exists(structure)) << baseName;
    EXPECT_EQ(xmllint(structure), 0) << baseName;
    pt::ptree xml;
    pt::read_xml(structure.string(), xml);
    std::string path = "root";
    for (size_t start = 0;;) {
      const size_t dot = folderName.find('.', start);
      path += "/" + toXmlElementName(folderName.substr(start, dot == std::string::npos ? dot : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    EXPECT_EQ(xml.get<std::string>(pt::ptree::path_type(path + "/node/<xmlattr>/key", '/'), ""), "/dev1/double")
        << baseName << " " << path;
  }
}

TEST(XmlElementName, MapsWhatAnElementNameCannotHold) {
  const std::initializer_list<std::pair<std::string, std::string>> cases{
      {"run_000", "run_000"}, {"my run_000", "my_run_000"}, {"007_000", "_007_000"},
      {"a&amp;b", "a_amp_b"},  {"", "_"},                    {"x:y", "x_y"},
      {"-a", "_-a"},           {"\xc3\xa4rger", "\xc3\xa4rger"}};
  for (const auto& [name, element] : cases) EXPECT_EQ(toXmlElementName(name), element) << name;
}

TEST_F(CsvWriterTest, ALongRunSplitsAtTheLineLimitAndStartsEachFileWithItsNames) {
  constexpr uint64_t kLimit = uint64_t{1} << 20;
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->setChunked(true);
  node->growBy(1);
  auto& samples = node->lastChunk().samples;
  samples.reserve(kLimit + 4);
  for (uint64_t i = 0; i < kLimit + 4; ++i) samples.emplace_back(i, 0.5);
  CoreNodeTree tree;
  tree["/dev1/long"] = node;
  CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
  csv.write(tree, "C");
  csv.finishSequence();

  const std::string first = readFile(file("dev1_long_00000.csv"));
  EXPECT_EQ(static_cast<uint64_t>(std::count(first.begin(), first.end(), '\n')), kLimit)
      << "the names and 1,048,575 data lines";
  EXPECT_TRUE(first.ends_with("0;1048574;0.5\n"));
  expected.add(file("dev1_long_00001.csv"), {{"chunk", "timestamp", "value"},
                                             {"0", "1048575", "0.5"},
                                             {"0", "1048576", "0.5"},
                                             {"0", "1048577", "0.5"},
                                             {"0", "1048578", "0.5"},
                                             {"0", "1048579", "0.5"}});
  // The chunk ended after the split: its header line goes into the file of the new index.
  std::vector<std::string> line{"0", std::to_string(kLimit + 4)};
  line.resize(16, "0");
  line.push_back("");  // history name
  line.resize(25, "0");
  line.insert(line.end(), {"off", "replace", "forward"});
  line.resize(36, "0");
  const Rows header{chunkHeaderNames(), line};
  expected.add(file("dev1_long_header_00001.csv"), header);
  EXPECT_EQ(expected.check(dir.path()), 0);
  EXPECT_FALSE(fs::exists(file("dev1_long_header_00000.csv")));
  EXPECT_FALSE(fs::exists(file("dev1_long_00002.csv")));

  pt::ptree xml;
  pt::read_xml(file("structure.xml").string(), xml);
  EXPECT_EQ(xml.get<std::string>("root.run_000.node.files"), "dev1_long_00000.csv dev1_long_00001.csv");
  EXPECT_EQ(xml.get<std::string>("root.run_000.node.file_count"), "2");
  EXPECT_EQ(xml.get<std::string>("root.run_000.node.header_files"), "dev1_long_header_00001.csv");
}

TEST_F(CsvWriterTest, TheLocaleGivesTheDecimalPointAndDigitGroups) {
  CoreNodeTree tree;
  CoreInteger big;
  big.timestamp = 1234567;
  big.value = 1234567;
  tree["/dev1/double"] = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  tree["/dev1/integer"] = nodeOf<CoreInteger>({big});
  CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
  csv.write(tree, "de_DE.UTF-8");
  csv.setSequenceNumber(1);
  csv.write(tree, "C");
  expected.add(file("dev1_double_00000.csv"), {{"chunk", "timestamp", "value"}, {"0", "1", "0,5"}});
  expected.add(file("dev1_integer_00000.csv"), {{"chunk", "timestamp", "value"}, {"0", "1.234.567", "1.234.567"}});
  expected.add(file("dev1_double_00000.csv", "run_001"), {{"chunk", "timestamp", "value"}, {"1", "1", "0.5"}});
  expected.add(file("dev1_integer_00000.csv", "run_001"), {{"chunk", "timestamp", "value"}, {"1", "1234567", "1234567"}});
  EXPECT_EQ(expected.check(dir.path()), 0);
  EXPECT_THROW(csv.write(tree, "xx_NOWHERE.UTF-8"), std::runtime_error);
}

TEST_F(CsvWriterTest, ASeparatorOfSeveralCharactersIsWrittenUnchanged) {
  CoreNodeTree tree;
  auto node = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  node->setChunked(true);
  tree["/dev1/double"] = node;
  CSVInterface csv(dir.path().string(), "run", 0, 0, ", ", 0);
  csv.write(tree, "C");
  EXPECT_EQ(readFile(file("dev1_double_00000.csv")), "chunk, timestamp, value\n0, 1, 0.5\n");
  const std::string header = readFile(file("dev1_double_header_00000.csv"));
  EXPECT_TRUE(header.starts_with("chunk_number, chunk_size, last_timestamp")) << header;
}

TEST_F(CsvWriterTest, ASecondWriteAppendsWithoutNamesAndContinuesTheChunks) {
  CoreNodeTree tree;
  tree["/dev1/double"] = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  CSVInterface csv(dir.path().string(), "run", 0, 3, ";", 0);
  csv.write(tree, "C");
  tree["/dev1/double"] = nodeOf<CoreDouble>({CoreDouble(2, 1.5)});
  csv.write(tree, "C");
  EXPECT_EQ(readFile(file("dev1_double_00000.csv")), "chunk;timestamp;value\n3;1;0.5\n7;2;1.5\n");
  EXPECT_GT(csv.bytesWritten(), 0u);
  csv.finishSequence();
  EXPECT_EQ(csv.bytesWritten(), 0u);
}

TEST_F(CsvWriterTest, AnEmptyTreeMakesNoFile) {
  CoreNodeTree tree;
  CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
  EXPECT_EQ(csv.write(tree, "C"), 0u);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(CsvWriterTest, DataFilesThatCannotBeOpenedOrWrittenAreErrors) {
  CoreNodeTree tree;
  tree["/dev1/double"] = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  tree["/dev1/later"] = nodeOf<CoreDouble>({CoreDouble(1, 0.5)});
  {
    // A folder where the data file should be.
    fs::create_directories(file("dev1_double_00000.csv"));
    CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
    EXPECT_THROW(csv.write(tree, "C"), QVException);
    EXPECT_FALSE(fs::exists(file("dev1_later_00000.csv"))) << "the nodes after it are not written";
    fs::remove_all(folder());
  }
  {
    // A device that takes no data: every write fails.
    fs::create_directories(folder());
    fs::create_symlink("/dev/full", file("dev1_double_00000.csv"));
    CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
    EXPECT_THROW(csv.write(tree, "C"), QVException);
    fs::remove_all(folder());
  }
  {
    // The save folder cannot be made: a file is in its way.
    std::ofstream((dir.path() / "run_000").string()) << "x";
    CSVInterface csv(dir.path().string(), "run", 0, 0, ";", 0);
    EXPECT_THROW(csv.write(tree, "C"), fs::filesystem_error);
  }
}

}  // namespace
}  // namespace quvane::test
