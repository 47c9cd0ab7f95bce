// The ZView writer's text files, read back by a Python reader of our own, and the user's template.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/json.hpp>

#include "quvane/files_common/save_file_template.hpp"
#include "quvane/files_zview/zview_interface.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/home_folder.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
namespace json = boost::json;
using Rows = std::vector<std::vector<std::string>>;

CoreImpedanceSample impedance(uint64_t timestamp, double frequency) {
  CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.frequency = frequency;
  s.realz = 3;
  s.imagz = -4;
  s.drive = 0.5;
  s.bias = -0.25;
  s.phase = 0.125;
  s.flags = 5;
  s.param0 = 1;
  s.param1 = 2;
  return s;
}

std::shared_ptr<qvData<CoreImpedanceSample>> impedanceNode(std::vector<CoreImpedanceSample> samples,
                                                           double timeBase = 0.5) {
  auto node = std::make_shared<qvData<CoreImpedanceSample>>(true);
  node->setTimeBase(timeBase);
  node->growBy(1);
  node->lastChunk().samples.assign(samples.begin(), samples.end());
  return node;
}

/// A sweep of impedance points: frequencies 1000.5, 2000.5, ...; points ten ticks apart from `start`.
CoreSweeperWave sweep(size_t points, uint64_t start) {
  CoreSweeperWave wave(2, points, 0, 0, 0);
  for (size_t i = 0; i < points; ++i) {
    wave.setSignalValue("frequency", i, 1000.5 + 1000.0 * static_cast<double>(i));
    wave.setSignalValue("drive", i, 0.5);
    wave.setSignalValue("bias", i, 0.0);
    wave.setSignalValue("realz", i, 10.0 * static_cast<double>(i));
    wave.setSignalValue("imagz", i, -1.0);
    wave.setIntegerSignalValue("nexttimestamp", start + 10 * i, i);
  }
  return wave;
}

class ZViewWriterTest : public test::HomeFolder {
 protected:
  fs::path templatePath() const { return fs::path(defaultSaveDirectory()) / "savefile_template.txt"; }
  fs::path file(const std::string& name, uint64_t sequence = 0) const {
    char folder[32];
    std::snprintf(folder, sizeof folder, "sweep_%03llu", static_cast<unsigned long long>(sequence));
    return out.path() / folder / name;
  }
  void useTemplate(const std::string& text) {
    fs::create_directories(templatePath().parent_path());
    std::ofstream(templatePath().string(), std::ios::binary) << text;
  }

  /// The blocks the Python reader finds; a failed read fails the test.
  static json::array read(const fs::path& path) {
    const test::CommandOutput result = test::commandOutput("/usr/bin/python3 '" QUVANE_READ_ZVIEW "' '" + path.string() + "'");
    EXPECT_EQ(result.status, 0) << path;
    if (result.status != 0) return {};
    return json::parse(result.output).as_object().at("blocks").as_array();
  }
  static Rows rows(const json::value& block) { return json::value_to<Rows>(block.at("rows")); }
  static std::string field(const json::value& block, const char* name) {
    return json::value_to<std::string>(block.at("fields").at(name));
  }

  test::TempDir out;
};

TEST_F(ZViewWriterTest, AnEmptyTreeTouchesNothingAndOtherTypesOnlyTheTemplate) {
  CoreNodeTree empty;
  EXPECT_EQ(ZViewInterface(out.path().string(), "sweep", 0, true).write(empty), 0u);
  EXPECT_FALSE(fs::exists(templatePath()));
  EXPECT_TRUE(fs::is_empty(out.path()));

  auto doubles = std::make_shared<qvData<CoreDouble>>(true);
  doubles->growBy(3);
  doubles->lastChunk().samples.emplace_back(1.0);
  CoreNodeTree others{{"/dev1234/demods/0/value", doubles}};
  EXPECT_EQ(ZViewInterface(out.path().string(), "sweep", 0, true).write(others), 3u);
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_EQ(test::readFile(templatePath()), defaultZViewSaveTemplateText());
}

TEST_F(ZViewWriterTest, EachSweepGetsItsOwnHeaderBlockInOneFile) {
  auto node = std::make_shared<qvData<CoreSweeperWave>>(true);
  node->setTimeBase(0.25);
  for (uint64_t start : {100u, 5000u}) {
    node->growBy(1);
    node->lastChunk().samples.push_back(sweep(3, start));
  }
  node->growBy(1);  // a chunk without waves adds nothing
  CoreNodeTree tree{{"/dev1234/imps/0/sweep", node}};
  EXPECT_EQ(ZViewInterface(out.path().string(), "sweep", 3, true).write(tree), 3u);

  const json::array blocks = read(file("dev1234_imps_0_sweep_00000.txt", 3));
  ASSERT_EQ(blocks.size(), 2u);
  const Rows expected{
      {"1.000500000000e+03", "5.000000e-01", "0.000000e+00", "0.000000e+00", "0.000000e+00", "-1.000000e+00"},
      {"2.000500000000e+03", "5.000000e-01", "0.000000e+00", "2.500000e+00", "1.000000e+01", "-1.000000e+00"},
      {"3.000500000000e+03", "5.000000e-01", "0.000000e+00", "5.000000e+00", "2.000000e+01", "-1.000000e+00"}};
  for (const json::value& block : blocks) {
    EXPECT_EQ(field(block, "Data Points"), "3");
    EXPECT_EQ(field(block, "Saved Data, ZView"), "3");
    EXPECT_EQ(rows(block), expected);
  }
  EXPECT_EQ(fs::directory_iterator(file("", 3)) == fs::directory_iterator(), false);
  EXPECT_FALSE(fs::exists(file("dev1234_imps_0_sweep_00001.txt", 3)));
}

TEST_F(ZViewWriterTest, ImpedanceSamplesFollowOneHeaderAndCountTimeFromTheFirstSample) {
  CoreNodeTree tree{{"/dev1234/imps/0/sample",
                     impedanceNode({impedance(1000, 1000.5), impedance(1004, 2e3), impedance(1010, 3e3)})}};
  EXPECT_EQ(ZViewInterface(out.path().string(), "sweep", 0, true).write(tree), 1u);
  const json::array blocks = read(file("dev1234_imps_0_sample_00000.txt"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(field(blocks[0], "Data Points"), "0");
  EXPECT_EQ(rows(blocks[0]),
            (Rows{{"1.000500e+03", "5.000000e-01", "-2.500000e-01", "0.000000e+00", "3.000000e+00", "-4.000000e+00"},
                  {"2.000000e+03", "5.000000e-01", "-2.500000e-01", "2.000000e+00", "3.000000e+00", "-4.000000e+00"},
                  {"3.000000e+03", "5.000000e-01", "-2.500000e-01", "5.000000e+00", "3.000000e+00", "-4.000000e+00"}}));
}

TEST_F(ZViewWriterTest, AFileWrittenAgainKeepsOneHeaderAppendedOrAnew) {
  struct Case {
    bool overwrite;
    size_t rows;
  };
  for (const Case& c : {Case{false, 4}, Case{true, 2}}) {
    test::TempDir folder;
    ZViewInterface zview(folder.path().string(), "sweep", 0, c.overwrite);
    for (uint64_t t : {10u, 20u}) {
      CoreNodeTree tree{{"/imp", impedanceNode({impedance(t, 1e3), impedance(t + 1, 2e3)})}};
      zview.write(tree);
    }
    const json::array blocks = read(folder.path() / "sweep_000" / "imp_00000.txt");
    ASSERT_EQ(blocks.size(), 1u) << c.overwrite;
    EXPECT_EQ(rows(blocks[0]).size(), c.rows) << c.overwrite;
    // Time keeps counting from the first sample this file object wrote.
    EXPECT_EQ(rows(blocks[0]).back()[3], "5.500000e+00") << c.overwrite;
    EXPECT_EQ(zview.bytesWritten(), fs::file_size(folder.path() / "sweep_000" / "imp_00000.txt")) << c.overwrite;
  }
}

TEST_F(ZViewWriterTest, TheDateLinesShowTheChunkTimeInLocalTime) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 3;
  when.tm_isdst = -1;
  auto node = impedanceNode({impedance(1, 1e3)});
  node->lastChunk().header->system_time = static_cast<uint64_t>(std::mktime(&when));
  CoreNodeTree tree{{"/imp", node}};
  ZViewInterface(out.path().string(), "sweep", 0, true).write(tree);
  const json::array blocks = read(file("imp_00000.txt"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(field(blocks[0], "Date"), "03-05-2024");
  EXPECT_EQ(field(blocks[0], "Time"), "09:07:03");
}

TEST_F(ZViewWriterTest, AnEditedTemplateLaysOutTheFilesMadeAfterTheEdit) {
  struct Case {
    const char* what;
    std::string templateText;
    std::string expected;
  };
  const std::string path = file("imp_00000.txt").string();
  for (const Case& c : std::initializer_list<Case>{
           {"one line: rows only", "${counter};${frequency}\n", "0;1.000000e+03\n1;2.000000e+03\n"},
           {"an empty last line: empty rows", "H ${numpoints} ${frequency}\n\n", "H 0 ${frequency}\n\n\n"},
           {"placeholders of the other part stay",
            "${filename} ${month_str} ${grid_mode} ${unknown}\n${numpoints} ${timestamp} ${flags} ${real} ${imag}\n",
            path + " Jan off ${unknown}\n${numpoints} 7 5 3.000000e+00 -4.000000e+00\n"
                   "${numpoints} 8 5 3.000000e+00 -4.000000e+00\n"},
       }) {
    SCOPED_TRACE(c.what);
    useTemplate(c.templateText);
    auto node = impedanceNode({impedance(7, 1e3), impedance(8, 2e3)});
    node->lastChunk().header->system_time = 86400 * 10;  // January 1970 in every zone
    CoreNodeTree tree{{"/imp", node}};
    ZViewInterface(out.path().string(), "sweep", 0, true).write(tree);
    EXPECT_EQ(test::readFile(path), c.expected);
  }
}

TEST_F(ZViewWriterTest, ImpedanceOutputPastTheSizeLimitGoesOnInTheNextNumberedFile) {
  // Files split past 200 MiB; here past 200 KiB, so that the test writes little. Rows of about 10 kB
  // ("${filename}" is a header placeholder only): 21 rows carry the first file past the limit,
  // the 22nd starts the next file.
  EXPECT_EQ(ZViewInterface::kMaxBytesPerFile, 209715200u);
  const uint64_t limit = 200u << 10;
  const size_t rowBytes = 10000;
  const std::string head = "${counter} ${time_sec} ${filename} ";
  useTemplate("H ${filename}\n" + head + std::string(rowBytes - head.size() - 1, '.') + "\n");
  std::vector<CoreImpedanceSample> samples;
  for (uint64_t i = 0; i < 23; ++i) samples.push_back(impedance(100 + 2 * i, 1e3));
  CoreNodeTree tree{{"/imp", impedanceNode(samples)}};
  ZViewInterface zview(out.path().string(), "sweep", 0, true);
  zview.setMaxBytesPerFile(limit);
  zview.write(tree);

  const fs::path first = file("imp_00000.txt");
  const fs::path second = file("imp_00001.txt");
  const uint64_t firstSize = fs::file_size(first);
  EXPECT_GT(firstSize, limit);
  EXPECT_EQ(zview.bytesWritten(), firstSize + fs::file_size(second));
  EXPECT_FALSE(fs::exists(file("imp_00002.txt")));
  const auto lineHeads = [](const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    std::vector<std::string> heads;
    std::string line;
    while (std::getline(in, line)) heads.push_back(line.substr(0, line.find(" .")));
    return heads;
  };
  const std::vector<std::string> firstHeads = lineHeads(first);
  ASSERT_EQ(firstHeads.size(), 22u);
  EXPECT_EQ(firstHeads[0], "H " + first.string());
  EXPECT_EQ(firstHeads[21].substr(0, 3), "20 ");
  // Without its last row the file would not have passed the limit.
  EXPECT_LE(firstSize - (firstHeads[21].size() + rowBytes - head.size() + 1), limit);
  EXPECT_EQ(lineHeads(second),
            (std::vector<std::string>{"H " + second.string(), "0 2.100000e+01 ${filename}",
                                      "1 2.200000e+01 ${filename}"}));
}

TEST_F(ZViewWriterTest, FailuresReachTheCaller) {
  // A template that cannot be created.
  fs::create_directories(dir.path() / "Quvane");
  std::ofstream((dir.path() / "Quvane" / "Tessora").string()) << "a file where a folder belongs";
  CoreNodeTree tree{{"/imp", impedanceNode({impedance(1, 1e3)})}};
  try {
    ZViewInterface(out.path().string(), "sweep", 0, true).write(tree);
    ADD_FAILURE() << "no error";
  } catch (const QVException&) {
  }
  fs::remove(dir.path() / "Quvane" / "Tessora");

  // A data file that cannot be opened.
  fs::create_directories(file("imp_00000.txt"));
  try {
    ZViewInterface(out.path().string(), "sweep", 0, true).write(tree);
    ADD_FAILURE() << "no error";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("imp_00000.txt"), std::string::npos) << e.what();
  }
}

TEST_F(ZViewWriterTest, NamesFromOutsideStayInsideTheSaveFolder) {
  CoreNodeTree tree{{"/../../escape/imp", impedanceNode({impedance(1, 1e3)})}};
  ZViewInterface(out.path().string(), "../outside", 0, true).write(tree);
  size_t files = 0;
  for (fs::recursive_directory_iterator it(out.path()), end; it != end; ++it) {
    if (fs::is_regular_file(it->status())) {
      ++files;
      EXPECT_EQ(it->path().parent_path().parent_path(), out.path()) << it->path();
      EXPECT_EQ(read(it->path()).size(), 1u);
    }
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ZViewWriterTest, PathsOfOneFileNameDoNotReplaceEachOther) {
  CoreNodeTree tree{{"/dev1234/imps/0/sample.a", impedanceNode({impedance(1, 1e3)})},
                    {"/dev1234/imps/0/sample_a", impedanceNode({impedance(1, 2e3)})}};
  ZViewInterface(out.path().string(), "sweep", 0, true).write(tree);
  const json::array first = read(file("dev1234_imps_0_sample_a_00000.txt"));
  const json::array second = read(file("dev1234_imps_0_sample_a_1_00000.txt"));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(rows(first[0]).at(0).at(0), "1.000000e+03");
  EXPECT_EQ(rows(second[0]).at(0).at(0), "2.000000e+03");
}

TEST_F(ZViewWriterTest, TheSaveRoadWriterAppendsWhenItsFilesAreNotWrittenAnew) {
  installZViewSaveWriter();
  SaveWriterSettings settings;
  settings.folder = out.path().string();
  settings.baseName = "sweep";
  settings.truncate = false;
  auto writer = makeSaveWriter(static_cast<uint32_t>(SaveFileFormat::ZView), settings);
  for (uint64_t t : {1u, 2u}) {
    CoreNodeTree tree{{"/imp", impedanceNode({impedance(t, 1e3)})}};
    EXPECT_EQ(writer->write(tree, ""), 1u);
  }
  const json::array blocks = read(file("imp_00000.txt"));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(rows(blocks[0]).size(), 2u);
  EXPECT_EQ(writer->bytesWritten(), fs::file_size(file("imp_00000.txt")));
}

TEST_F(ZViewWriterTest, OnTheSaveRoadResultsWithoutSweepsOrImpedanceAreRefused) {
  installZViewSaveWriter();
  const auto zview = static_cast<uint32_t>(SaveFileFormat::ZView);
  auto grid = std::make_shared<qvData<CoreDouble>>(true);
  grid->growBy(1);
  grid->lastChunk().samples.emplace_back(1.0);
  auto sweeps = std::make_shared<qvData<CoreSweeperWave>>(true);
  sweeps->growBy(1);
  sweeps->lastChunk().samples.push_back(sweep(2, 100));
  auto noWaves = std::make_shared<qvData<CoreSweeperWave>>(true);
  noWaves->growBy(2);
  struct Case {
    CoreNodeTree tree;
    const char* refusal;
  };
  Case cases[] = {
      {{{"/dev1234/demods/0/sample.r", grid}, {"/dev1234/imps/0/sample", impedanceNode({})}},
       "File format ZView holds only sweeper results and impedance samples, and these results have none "
       "(/dev1234/demods/0/sample.r: values, /dev1234/imps/0/sample: no impedance samples)."},
      {{{"/dev1234/imps/0/sweep", noWaves}},
       "File format ZView holds only sweeper results and impedance samples, and these results have none "
       "(/dev1234/imps/0/sweep: no sweeper results)."},
      {{{"/dev1234/demods/0/sample.r", grid}, {"/dev1234/imps/0/sweep", sweeps}}, nullptr},
      {{{"/dev1234/imps/0/sample", impedanceNode({impedance(1, 1e3)})}}, nullptr},
  };
  for (Case& c : cases) {
    try {
      checkSaveWriterTakes(zview, c.tree);
      EXPECT_EQ(c.refusal, nullptr) << "no refusal";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal ? c.refusal : "");
    }
  }
}

}  // namespace
}  // namespace quvane
