// The SXM writer's scan files, read back by a Python reader of our own (numpy, big-endian floats).

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/json.hpp>

#include "quvane/files_sxm/sxm_interface.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
namespace json = boost::json;

struct Grid {
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t direction = 0;
};

/// Adds a chunk of the samples on the grid to the node.
template <typename T>
void addChunk(qvData<T>& node, std::vector<T> samples, Grid grid) {
  node.growBy(1);
  auto& chunk = node.lastChunk();
  chunk.header->grid_columns = grid.columns;
  chunk.header->grid_rows = grid.rows;
  chunk.header->grid_direction = grid.direction;
  chunk.samples.assign(samples.begin(), samples.end());
}

template <typename T>
std::shared_ptr<qvData<T>> node(std::vector<T> samples, Grid grid) {
  auto n = std::make_shared<qvData<T>>(true);
  addChunk(*n, std::move(samples), grid);
  return n;
}

std::vector<CoreDouble> doubles(int from, int to) {
  std::vector<CoreDouble> out;
  for (int v = from; v <= to; ++v) out.emplace_back(static_cast<double>(v));
  return out;
}

CoreScopeWave floatWave(std::vector<float> values) {
  CoreScopeWave wave;
  wave.sampleformat = kScopeFormatFloat;
  wave.floatSamples.assign(values.begin(), values.end());
  return wave;
}

class SxmWriterTest : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, uint64_t sequence = 0) const {
    char folder[32];
    std::snprintf(folder, sizeof folder, "scan_%03llu", static_cast<unsigned long long>(sequence));
    return dir.path() / folder / name;
  }

  uint64_t write(CoreNodeTree& tree, uint64_t firstFileIndex = 0, uint64_t sequence = 0) {
    SxmInterface sxm(dir.path().string(), "scan", sequence, firstFileIndex);
    return sxm.write(tree);
  }

  /// What the Python reader makes of the file; a failed read fails the test.
  static json::object read(const fs::path& path, int forwardPixels = -1) {
    std::string command = "/usr/bin/python3 '" QUVANE_READ_SXM "' '" + path.string() + "'";
    if (forwardPixels >= 0) command += " " + std::to_string(forwardPixels);
    const test::CommandOutput out = test::commandOutput(command);
    EXPECT_EQ(out.status, 0) << path;
    if (out.status != 0) return {};
    return json::parse(out.output).as_object();
  }

  static std::vector<double> image(const json::object& file, size_t channel, const char* direction) {
    std::vector<double> values;
    for (const auto& v : file.at("images").as_array().at(channel).as_object().at(direction).as_array()) {
      // Every pixel is a float: rounding the parsed text to float undoes the parser's last-bit error.
      values.push_back(v.is_null() ? std::nan("") : static_cast<float>(v.to_number<double>()));
    }
    return values;
  }

  static std::vector<std::string> section(const json::object& file, const char* key) {
    std::vector<std::string> lines;
    for (const auto& line : file.at("sections").as_object().at(key).as_array()) {
      lines.emplace_back(line.as_string().c_str());
    }
    return lines;
  }

  static size_t filesIn(const fs::path& folder) {
    if (!fs::exists(folder)) return 0;
    size_t n = 0;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
      n += fs::is_regular_file(it->status()) ? 1 : 0;
    }
    return n;
  }

  test::TempDir dir;
};

TEST_F(SxmWriterTest, AnEmptyTreeWritesNothing) {
  CoreNodeTree tree;
  EXPECT_EQ(write(tree), 0u);
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SxmWriterTest, ForwardAndBackwardImagesFollowTheGridDirection) {
  struct Case {
    const char* what;
    Grid grid;
    int values;
    std::string pixels;
    std::vector<double> forward, backward;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"unidirectional", {3, 2, 0}, 6, "3\t2", {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
           {"reverse is mirrored like forward", {3, 2, 1}, 6, "3\t2", {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
           {"bidirectional", {3, 2, 2}, 6, "3\t1", {1, 2, 3}, {4, 5, 6}},
           {"bidirectional, odd rows", {3, 3, 2}, 9, "3\t1", {1, 2, 3, 7, 8, 9}, {4, 5, 6}},
           {"values beyond the grid stay as recorded", {2, 1, 0}, 4, "2\t1", {1, 2, 3, 4}, {2, 1, 3, 4}},
           {"an incomplete last row stays as recorded", {2, 2, 0}, 3, "2\t2", {1, 2, 3}, {2, 1, 3}},
       }) {
    SCOPED_TRACE(c.what);
    test::TempDir scratch;
    CoreNodeTree tree{{"/dev1234/demods/0/value", node(doubles(1, c.values), c.grid)}};
    SxmInterface sxm(scratch.path().string(), "scan", 0, 0);
    EXPECT_EQ(sxm.write(tree), 1u);
    const json::object f = read(scratch.path() / "scan_000" / "dev1234_demods_0_value_00000.sxm",
                                static_cast<int>(c.forward.size()));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(section(f, "SCAN_PIXELS"), std::vector<std::string>{c.pixels});
    EXPECT_EQ(image(f, 0, "forward"), c.forward);
    EXPECT_EQ(image(f, 0, "backward"), c.backward);
  }
}

TEST_F(SxmWriterTest, ScopeWavesFillTheBackwardImageOnlyPastTheirFirstRow) {
  auto scope = std::make_shared<qvData<CoreScopeWave>>(true);
  addChunk(*scope, {floatWave({1, 2}), floatWave({3, 4})}, {2, 2, 2});
  addChunk(*scope, {floatWave({1, 2, 3, 4}), floatWave({5, 6, 7, 8})}, {2, 4, 2});
  addChunk(*scope, {floatWave({1, 2, 3}), floatWave({4, 5, 6})}, {3, 2, 0});
  CoreNodeTree tree{{"/dev1234/scopes/0/wave", scope}};
  EXPECT_EQ(write(tree), 3u);

  const json::object exact = read(file("dev1234_scopes_0_wave_00000.sxm"), 4);
  EXPECT_EQ(image(exact, 0, "forward"), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(image(exact, 0, "backward").empty());
  const json::object twice = read(file("dev1234_scopes_0_wave_00001.sxm"), 4);
  EXPECT_EQ(image(twice, 0, "forward"), (std::vector<double>{1, 2, 5, 6}));
  EXPECT_EQ(image(twice, 0, "backward"), (std::vector<double>{3, 4, 7, 8}));
  const json::object forward = read(file("dev1234_scopes_0_wave_00002.sxm"));
  EXPECT_EQ(image(forward, 0, "backward"), (std::vector<double>{3, 2, 1, 6, 5, 4}));
}

// Shots of the integer formats are images of their raw samples, as the other formats keep them.
TEST_F(SxmWriterTest, ScopeWavesOfEverySampleFormatAreImagesOfTheirSamples) {
  CoreScopeWave shorts;
  shorts.sampleformat = kScopeFormatInt16;
  shorts.int16Samples = {-32768, 1, 32767, 2};
  CoreScopeWave words;
  words.sampleformat = kScopeFormatInt32 | kScopeInterleaved;
  const int32_t inEvent[] = {-65536, 3, 65536, 4};
  words.int32View = std::span<const int32_t>(inEvent);
  CoreNodeTree tree{{"/dev1234/scopes/0/wave", node<CoreScopeWave>({shorts, floatWave({0.5f, 1.5f, 2.5f, 3.5f})}, {4, 2, 0})},
                    {"/dev1234/scopes/1/wave", node<CoreScopeWave>({words}, {2, 2, 0})}};
  EXPECT_EQ(write(tree), 1u);
  EXPECT_EQ(image(read(file("dev1234_scopes_0_wave_00000.sxm")), 0, "forward"),
            (std::vector<double>{-32768, 1, 32767, 2, 0.5, 1.5, 2.5, 3.5}));
  EXPECT_EQ(image(read(file("dev1234_scopes_1_wave_00000.sxm")), 0, "forward"),
            (std::vector<double>{-65536, 3, 65536, 4}));
}

TEST_F(SxmWriterTest, DemodulatorFilesNumberTheirGriddedChunksAndCarryEveryChannel) {
  auto demod = std::make_shared<qvData<CoreDemodSample>>(true);
  std::vector<CoreDemodSample> samples(2);
  for (size_t i = 0; i < samples.size(); ++i) {
    CoreDemodSample& s = samples[i];
    s.x = 3.0 * static_cast<double>(i + 1);
    s.y = 4.0 * static_cast<double>(i + 1);
    s.frequency = 1e3;
    s.phase = 0.5;
    s.auxin0 = 0.25;
    s.auxin1 = -0.75;
  }
  addChunk(*demod, samples, {2, 1, 0});
  addChunk(*demod, {}, {2, 1, 0});
  addChunk(*demod, samples, {0, 1, 0});  // no grid: passed over
  addChunk(*demod, samples, {2, 1, 0});
  auto integers = std::make_shared<qvData<CoreInteger>>(true);
  for (int i = 0; i < 7; ++i) addChunk(*integers, {CoreInteger(i)}, {1, 1, 0});
  CoreNodeTree tree{{"/dev1234/demods/3/sample", demod}, {"/dev1234/demods/3/count", integers}};

  EXPECT_EQ(write(tree, 5), 7u);
  EXPECT_EQ(filesIn(dir.path()), 2u);
  for (const char* name : {"dev1234_demods_3_sample_00005.sxm", "dev1234_demods_3_sample_00006.sxm"}) {
    const json::object f = read(file(name));
    ASSERT_FALSE(f.empty()) << name;
    const std::vector<std::vector<std::string>> expected{
        {"3", "auxin0", "V", "both", "0.0E+0", "0.0E+0"}, {"3", "auxin1", "V", "both", "0.0E+0", "0.0E+0"},
        {"3", "freq", "Hz", "both", "0.0E+0", "0.0E+0"},  {"3", "phase", "deg", "both", "0.0E+0", "0.0E+0"},
        {"3", "phi", "rad", "both", "0.0E+0", "0.0E+0"},  {"3", "r", "-", "both", "0.0E+0", "0.0E+0"},
        {"3", "x", "-", "both", "0.0E+0", "0.0E+0"},      {"3", "y", "-", "both", "0.0E+0", "0.0E+0"}};
    EXPECT_EQ(json::value_to<std::vector<std::vector<std::string>>>(f.at("channels")), expected);
    const float phi = static_cast<float>(std::atan2(4.0, 3.0));
    const std::vector<std::vector<double>> forward{{0.25, 0.25}, {-0.75, -0.75}, {1e3, 1e3}, {0.5, 0.5},
                                                   {phi, phi},   {5, 10},        {3, 6},     {4, 8}};
    for (size_t c = 0; c < forward.size(); ++c) {
      EXPECT_EQ(image(f, c, "forward"), forward[c]) << c;
      EXPECT_EQ(image(f, c, "backward"), (std::vector<double>{forward[c][1], forward[c][0]})) << c;
    }
  }
}

TEST_F(SxmWriterTest, ImpedanceFilesCarryTenChannelsNumberedByTheirPath) {
  CoreImpedanceSample s;
  s.frequency = 2e3;
  s.phase = 0.1;
  s.realz = 3;
  s.imagz = -4;
  s.param0 = 7;
  s.param1 = 8;
  s.drive = 0.5;
  s.bias = -0.5;
  CoreNodeTree tree{{"/dev1234/imps/1/sample", node<CoreImpedanceSample>({s}, {1, 1, 0})},
                    {"/short/path", node<CoreImpedanceSample>({s}, {1, 1, 0})}};
  write(tree);
  const json::object f = read(file("dev1234_imps_1_sample_00000.sxm"));
  ASSERT_FALSE(f.empty());
  const std::vector<std::string> names{"freq", "phase", "real", "image", "abs", "phi", "param0", "param1", "drive", "bias"};
  const std::vector<double> values{2e3, static_cast<float>(0.1), 3, -4, 5, static_cast<float>(std::atan2(-4.0, 3.0)),
                                   7, 8, 0.5, -0.5};
  const auto& channels = f.at("channels").as_array();
  ASSERT_EQ(channels.size(), names.size());
  for (size_t c = 0; c < names.size(); ++c) {
    EXPECT_EQ(channels[c].as_array()[0].as_string(), "1");
    EXPECT_EQ(channels[c].as_array()[1].as_string(), names[c]);
    EXPECT_EQ(image(f, c, "forward"), std::vector<double>{values[c]}) << names[c];
  }
  const json::object shortPath = read(file("short_path_00000.sxm"));
  ASSERT_FALSE(shortPath.empty());
  EXPECT_EQ(shortPath.at("channels").as_array()[0].as_array()[0].as_string(), "0");
}

TEST_F(SxmWriterTest, TheHeaderShowsTheGridSettingsAndTheSaveTime) {
  auto values = node(doubles(1, 4), {2, 2, 0});
  ChunkHeader& h = *values->lastChunk().header;
  h.grid_mode = 2;
  h.grid_operation = 1;
  h.grid_repetitions = 3;
  h.grid_bandwidth = 0.001;
  h.grid_center = 1.5e6;
  h.grid_nenbw = 1.0;
  h.grid_col_delta = 0.25;
  h.grid_row_delta = 2.0;
  const fs::path folder = dir.path() / "${year}";
  CoreNodeTree tree{{"/dev1234/demods/0/value", values}};
  const std::time_t before = std::time(nullptr);
  SxmInterface(folder.string(), "scan", 4, 0).write(tree);
  const std::time_t after = std::time(nullptr);

  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  const std::string year = std::to_string(local.tm_year + 1900);
  const fs::path path = dir.path() / "${year}" / "scan_004" / "dev1234_demods_0_value_00000.sxm";
  const json::object f = read(path);
  ASSERT_FALSE(f.empty());
  const std::vector<std::string> keys = json::value_to<std::vector<std::string>>(f.at("keys"));
  EXPECT_EQ(keys, (std::vector<std::string>{"NANONIS_VERSION", "SCANIT_TYPE", "REC_DATE", "REC_TIME", "REC_TEMP",
                                            "ACQ_TIME", "SCAN_PIXELS", "SCAN_FILE", "SCAN_TIME", "SCAN_RANGE",
                                            "SCAN_OFFSET", "SCAN_ANGLE", "SCAN_DIR", "BIAS", "Z-CONTROLLER",
                                            "COMMENT", "Grid>Mode", "Grid>Operation", "Grid>Columns", "Grid>Rows",
                                            "Grid>Scan direction", "Grid>Repetitions", "Grid>Delta", "Grid>Delay",
                                            "FFT>bandwidth", "FFT>Center", "FFT>Nenbw", "DATA_INFO"}));
  // The folder name's placeholder is filled like the template's own.
  const std::string scanFile = (dir.path() / year / "scan_004" / "dev1234_demods_0_value_00000.sxm").string();
  EXPECT_EQ(section(f, "SCAN_FILE"), std::vector<std::string>{scanFile});
  struct Expect {
    const char* key;
    std::vector<std::string> lines;
  };
  for (const Expect& e : std::initializer_list<Expect>{
           {"NANONIS_VERSION", {"2"}},
           {"SCAN_PIXELS", {"2\t2"}},
           {"Z-CONTROLLER", {"Name\ton\tSetpoint\tP-gain\tI-gain\tT-const", "-\t0\t0.0E+00\t0.0E+00\t0.0E+00\t0.0E+00"}},
           {"COMMENT", {}},
           {"Grid>Mode", {"linear"}},
           {"Grid>Operation", {"average"}},
           {"Grid>Columns", {"2"}},
           {"Grid>Rows", {"2"}},
           {"Grid>Scan direction", {"forward"}},
           {"Grid>Repetitions", {"3"}},
           {"Grid>Delta", {"2.500000E-01\t2.000000E+00"}},
           {"FFT>bandwidth", {"1.000000E-03"}},
           {"FFT>Center", {"1.500000E+06"}},
           {"FFT>Nenbw", {"1.000000E+00", ""}},
       }) {
    EXPECT_EQ(section(f, e.key), e.lines) << e.key;
  }
  // Date and time of the save, read back as a calendar time.
  const std::string date = section(f, "REC_DATE").at(0);
  const std::string time = section(f, "REC_TIME").at(0);
  std::tm read{};
  ASSERT_TRUE(strptime((date + " " + time).c_str(), "%d.%m.%Y %H:%M:%S", &read)) << date << " " << time;
  read.tm_isdst = -1;
  const std::time_t saved = std::mktime(&read);
  EXPECT_GE(saved, before - 1);
  EXPECT_LE(saved, after + 1);
}

TEST_F(SxmWriterTest, NodesStartAtTheFirstIndexAndPathsOfOneFileNameDoNotReplaceEachOther) {
  CoreNodeTree tree{{"/dev1234/demods/0/sample.r", node(doubles(1, 1), {1, 1, 0})},
                    {"/dev1234/demods/0/sample_r", node(doubles(2, 2), {1, 1, 0})},
                    {"/dev1234/demods/1/x", node(doubles(3, 3), {1, 1, 0})}};
  EXPECT_EQ(write(tree, 7, 2), 1u);
  EXPECT_EQ(filesIn(dir.path()), 3u);
  EXPECT_EQ(image(read(file("dev1234_demods_0_sample_r_00007.sxm", 2)), 0, "forward"), std::vector<double>{1});
  EXPECT_EQ(image(read(file("dev1234_demods_0_sample_r_00008.sxm", 2)), 0, "forward"), std::vector<double>{2});
  EXPECT_EQ(image(read(file("dev1234_demods_1_x_00007.sxm", 2)), 0, "forward"), std::vector<double>{3});
}

TEST_F(SxmWriterTest, AnExistingFileIsOverwrittenFromItsStart) {
  fs::create_directories(file("").parent_path());
  std::ofstream(file("n_00000.sxm").string()) << std::string(100000, 'x');
  CoreNodeTree tree{{"/n", node(doubles(1, 2), {2, 1, 0})}};
  write(tree);
  EXPECT_EQ(image(read(file("n_00000.sxm")), 0, "forward"), (std::vector<double>{1, 2}));
}

TEST_F(SxmWriterTest, NamesFromOutsideStayInsideTheSaveFolder) {
  CoreNodeTree tree{{"/../../escape/0/x", node(doubles(1, 1), {1, 1, 0})}};
  SxmInterface(dir.path().string(), "../outside", 0, 0).write(tree);
  EXPECT_EQ(filesIn(dir.path()), 1u);
  EXPECT_EQ(filesIn(dir.path().parent_path() / "outside_000"), 0u);
  for (fs::recursive_directory_iterator it(dir.path()), end; it != end; ++it) {
    if (fs::is_regular_file(it->status())) {
      EXPECT_EQ(it->path().parent_path().parent_path(), dir.path()) << it->path();
    }
  }
}

TEST_F(SxmWriterTest, AFileThatCannotBeOpenedIsAnErrorAndEarlierFilesStay) {
  // A folder where the second node's file belongs makes its open fail.
  fs::create_directories(file("b_00000.sxm"));
  CoreNodeTree tree{{"/a", node(doubles(1, 1), {1, 1, 0})}, {"/b", node(doubles(2, 2), {1, 1, 0})}};
  SxmInterface sxm(dir.path().string(), "scan", 0, 0);
  try {
    sxm.write(tree);
    ADD_FAILURE() << "no error";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("b_00000.sxm"), std::string::npos) << e.what();
  }
  EXPECT_EQ(image(read(file("a_00000.sxm"), 1), 0, "forward"), std::vector<double>{1});
}

TEST_F(SxmWriterTest, TheSaveRoadMakesTheWriterWithItsRunningFileIndex) {
  installSxmSaveWriter();
  SaveWriterSettings settings;
  settings.folder = dir.path().string();
  settings.baseName = "scan";
  settings.sequence = 1;
  settings.chunkOffset = 4;
  CoreNodeTree tree{{"/n", node(doubles(1, 1), {1, 1, 0})}};
  EXPECT_EQ(makeSaveWriter(static_cast<uint32_t>(SaveFileFormat::Sxm), settings)->write(tree, ""), 1u);
  EXPECT_TRUE(fs::exists(file("n_00004.sxm", 1)));
}

TEST_F(SxmWriterTest, OnTheSaveRoadResultsWithoutAGridAreRefused) {
  installSxmSaveWriter();
  const auto sxm = static_cast<uint32_t>(SaveFileFormat::Sxm);
  const std::string refusal =
      "File format SXM holds only grids of demodulator samples, impedance samples, scope waves or values, "
      "and these results have none (/dev1/demods/0/sample.r: ";
  struct Case {
    std::shared_ptr<QvNode> node;
    const char* holds;
  };
  const Case cases[] = {
      {node(doubles(1, 4), Grid{2, 2, 0}), nullptr},
      {node(doubles(1, 4), Grid{4, 0, 0}), "values"},
      {node(doubles(1, 4), Grid{0, 0, 0}), "values"},
      {node(std::vector<CoreDouble>{}, Grid{2, 2, 0}), "no values"},
      {std::make_shared<qvData<CoreInteger>>(true), "no integers"},
  };
  for (const Case& c : cases) {
    CoreNodeTree tree{{"/dev1/demods/0/sample.r", c.node}};
    try {
      checkSaveWriterTakes(sxm, tree);
      EXPECT_EQ(c.holds, nullptr) << "no refusal";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.holds ? refusal + c.holds + ")." : "");
    }
  }
}

}  // namespace
}  // namespace quvane
