// The MAT export of every node type, read back by octave-cli: check_mat_export.m checks each node
// of the saved fixture tree and compares it with the same tree converted by the front end;
// check_mat_rules.m checks the cases of the layout rules in both; values that cannot be converted
// cost only themselves.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/test/mat_layout_tree.hpp"
#include "octave_check.hpp"
#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/files_mat_layout/chunk_layout.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

class MatExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / fs::unique_path("mat-export-%%%%-%%%%");
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

// The value of `field` of element `k` of a struct read back.
const MATBase& fieldOf(const MATBase& element, const std::string& field, size_t k = 0) {
  const auto& s = dynamic_cast<const MATStruct&>(element);
  for (size_t f = 0; f < s.fieldNames.size(); ++f) {
    if (s.fieldNames[f] == field) {
      return *s.children.at(s.leadingCount + k * s.fieldCount + f);
    }
  }
  throw std::out_of_range("no field " + field);
}

// The top-level variable `name` of a MAT file, read back.
std::shared_ptr<MATBase> readVariable(const fs::path& file, const std::string& name) {
  std::ifstream in(file.string(), std::ios::binary);
  std::istringstream bytes(std::string(std::istreambuf_iterator<char>(in), {}), std::ios::binary);
  bytes.seekg(128);
  while (bytes.peek() != EOF) {
    auto variable = readElement(bytes);
    if (dynamic_cast<const MATName&>(*variable->children.at(2)).text == name) {
      return variable;
    }
  }
  return nullptr;
}

const MATDimension& dimensionsOf(const MATBase& element) {
  return dynamic_cast<const MATDimension&>(*element.children.at(1));
}

TEST_F(MatExportTest, EveryNodeTypeLoadsInOctaveAsTheFrontEndShowsIt) {
  MATInterface writer(folder_.string(), "fixture", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(test::matFixtureTree()), 1u);
  const std::string file = (folder_ / "fixture_000" / "fixture_00000.mat").string();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::runOctaveCheck("check_mat_export('" + file + "')"), 0);
}

TEST_F(MatExportTest, PathsWhoseFieldNamesCollideGetUniqueNamesAndAWarning) {
  const std::string x63(63, 'x');
  CoreNodeTree tree;
  tree["/dev1/a-b"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(1, 1.0)}});
  tree["/dev1/a_b"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(2, 2.0)}});
  tree["/dev1/a.b"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(3, 3.0)}});
  tree["/dev1/" + x63 + "A"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(4, 4.0)}});
  tree["/dev1/" + x63 + "B"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(5, 5.0)}});
  test::LogCapture log;
  MATInterface writer(folder_.string(), "names", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(tree), 1u);
  for (const std::string& line :
       {std::string("Node paths /dev1/a-b and /dev1/a.b give the same field name 'a_b'; the field of /dev1/a.b is "
                    "named 'a_b_1'."),
        std::string("Node paths /dev1/a-b and /dev1/a_b give the same field name 'a_b'; the field of /dev1/a_b is "
                    "named 'a_b_2'."),
        "Node paths /dev1/" + x63 + "A and /dev1/" + x63 + "B give the same field name '" + x63 +
            "'; the field of /dev1/" + x63 + "B is named '" + std::string(61, 'x') + "_1'."}) {
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.text();
  }
  const std::string file = (folder_ / "names_000" / "names_00000.mat").string();
  EXPECT_EQ(test::runOctaveCheck("S = load('" + file + "'); d = S.dev1; "
                                 "assert(isequal([d.a_b.value, d.a_b_1.value, d.a_b_2.value], [1, 3, 2])); "
                                 "assert(d.('" + x63 + "').value == 4); "
                                 "assert(d.('" + std::string(61, 'x') + "_1').value == 5); "
                                 "assert(numel(fieldnames(d)) == 5);"),
            0);
}

TEST_F(MatExportTest, SignalsOfLaterSweeperWavesThatTheFirstLacksAreNamedInAWarning) {
  CoreSweeperWave plain(0, 2, 0, 0, 0);
  CoreSweeperWave demod(1, 2, 0, 0, 0);
  std::string extra;
  for (const auto& [name, values] : demod.getSignals()) {
    if (!plain.getSignals().contains(name)) extra += (extra.empty() ? "" : ", ") + name;
  }
  for (const auto& [name, values] : demod.getIntegerSignals()) {
    if (!plain.getIntegerSignals().contains(name)) extra += (extra.empty() ? "" : ", ") + name;
  }
  ASSERT_FALSE(extra.empty());
  CoreNodeTree tree{{"/sweep/result", test::fixtureNode<CoreSweeperWave>(true, {{plain, demod}})}};
  test::LogCapture log;
  MATInterface writer(folder_.string(), "sweep", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_TRUE(log.contains("The MAT file holds the signals of the first wave of each chunk; these signals of later "
                           "waves are left out: " + extra + "."))
      << log.text();
  const std::string file = (folder_ / "sweep_000" / "sweep_00000.mat").string();
  EXPECT_EQ(test::runOctaveCheck("S = load('" + file + "'); assert(numel(S.sweep.result{1}) == 2);"), 0);
}

TEST_F(MatExportTest, EachLayoutRuleHoldsInTheFileAndInThePoll) {
  MATInterface writer(folder_.string(), "rules", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(test::matRulesTree()), 1u);
  const std::string file = (folder_ / "rules_000" / "rules_00000.mat").string();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::runOctaveCheck("check_mat_rules('" + file + "')"), 0);
  // Octave shows an empty text as 0 x 0: the file's 1 x 0 is read here, of an empty vector text
  // and of the name in the zero header of a node's last sample.
  const auto text = readVariable(file, "text");
  ASSERT_NE(text, nullptr);
  const auto last = readVariable(file, "last");
  ASSERT_NE(last, nullptr);
  for (const MATBase* empty : {&fieldOf(fieldOf(*text, "vector"), "value", 2),
                               &fieldOf(fieldOf(fieldOf(*last, "integer"), "header"), "name")}) {
    ASSERT_NE(dynamic_cast<const MATString*>(empty), nullptr);
    EXPECT_EQ(dimensionsOf(*empty).rows, 1);
    EXPECT_EQ(dimensionsOf(*empty).columns, 0);
  }
}

// Large chunks are written field by field in blocks after the rest of the file, at their place in
// it: nodes of different lengths around the block size, and nodes of 4-byte and 8-byte fields of
// odd lengths, read back whole by Octave.
TEST_F(MatExportTest, LargeChunksLoadInOctaveWithEveryValue) {
  const std::vector<uint64_t> counts = {300001, 131072, 7};
  CoreNodeTree tree;
  for (size_t k = 0; k < counts.size(); ++k) {
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->growBy(1);
    auto& samples = node->lastChunk().samples;
    for (uint64_t i = 0; i < counts[k]; ++i) {
      CoreDemodSample s;
      s.timestamp = 1000000 * (k + 1) + i;
      s.x = static_cast<double>(i);
      s.y = -static_cast<double>(i);
      s.frequency = 1e3;
      s.phase = static_cast<double>(i) / 8;
      s.bits = static_cast<uint32_t>(i);
      s.auxin0 = 0.25;
      s.auxin1 = 0;
      samples.push_back(s);
    }
    tree["/dev1/demods/" + std::to_string(k) + "/sample"] = node;
  }
  auto dio = std::make_shared<qvData<CoreDioSample>>(true);
  dio->growBy(1);
  for (uint64_t i = 0; i < 131073; ++i) {
    CoreDioSample s;
    s.timestamp = 10 + i;
    s.bits = static_cast<uint32_t>(3 * i);
    dio->lastChunk().samples.push_back(s);
  }
  tree["/dev1/dios/input"] = dio;
  auto counter = std::make_shared<qvData<CoreCounterSample>>(true);
  counter->growBy(1);
  for (uint64_t i = 0; i < 262147; ++i) {
    CoreCounterSample s;
    s.timestamp = 20 + 2 * i;
    s.counter = -static_cast<int32_t>(i);
    s.trigger = static_cast<uint32_t>(i);
    counter->lastChunk().samples.push_back(s);
  }
  tree["/dev1/cnts/sample"] = counter;
  MATInterface writer(folder_.string(), "large", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(tree), 1u);
  const std::string file = (folder_ / "large_000" / "large_00000.mat").string();
  EXPECT_EQ(writer.bytesWritten(), fs::file_size(file));
  EXPECT_EQ(test::runOctaveCheck("check_mat_large('" + file + "', [300001 131072 7], [131073 262147])"), 0);
}

// The shape of a file's chunk arrays: the grid when it holds exactly the chunk's samples, else a
// row of them, 0 x 0 when there are none; a grid of 2^16 x (2^16 + 1), whose product wraps onto
// 2^16 in 32 bits, holds other samples than 2^16.
TEST(MatChunkShapeTest, AFileTakesAGridThatHoldsExactlyTheSamples) {
  struct Case {
    uint32_t gridRows, gridColumns;
    size_t samples, rows, columns;
  };
  const Case cases[] = {
      {3, 4, 12, 3, 4},          {3, 5, 12, 1, 12},     {0, 0, 12, 1, 12}, {12, 0, 12, 1, 12},
      {0, 5, 0, 0, 5},           {5, 0, 0, 5, 0},       {3, 4, 0, 0, 0},   {0, 0, 0, 0, 0},
      {1, 7, 7, 1, 7},           {7, 1, 7, 7, 1},       {65536, 65537, 65536, 1, 65536},
  };
  for (const Case& c : cases) {
    ChunkHeader header;
    header.grid_rows = c.gridRows;
    header.grid_columns = c.gridColumns;
    const mat_layout::ChunkStructLayout layout(&header, c.samples, mat_layout::Rules::File);
    EXPECT_EQ(layout.rows, c.rows) << c.gridRows << " x " << c.gridColumns << ", " << c.samples << " samples";
    EXPECT_EQ(layout.columns, c.columns) << c.gridRows << " x " << c.gridColumns << ", " << c.samples << " samples";
    EXPECT_EQ(layout.header, &header) << "a file writes the header, valid or not";
  }
  // Without a header: no grid, and a header of zeros; the types without a header in a file.
  const mat_layout::ChunkStructLayout none(nullptr, 3, mat_layout::Rules::File);
  EXPECT_EQ(none.rows, 1u);
  EXPECT_EQ(none.columns, 3u);
  ASSERT_NE(none.header, nullptr);
  EXPECT_EQ(none.header->system_time, 0u);
  EXPECT_EQ(none.header->grid_rows, 0u);
  ChunkHeader header;
  EXPECT_EQ(mat_layout::ChunkStructLayout(&header, 3, mat_layout::Rules::File, mat_layout::FileHeader::Left).header,
            nullptr);
}

// A vector of an unknown element type and scope shots of sample formats 3 and 8 beside data that
// converts: the file is written with the rest intact, and each value that cannot be is logged.
TEST_F(MatExportTest, AValueThatCannotBeConvertedIsLoggedAndTheRestSaved) {
  CoreNodeTree tree;
  CoreVectorData doubles;
  doubles.assign<double>(std::vector<double>{1.5});
  const auto unknownType = static_cast<QVVectorElementType_enum>(9);
  const auto vectors = test::fixtureNode<CoreVectorData>(
      false, {{doubles, test::vectorRecord(unknownType, "abcd"), test::vectorRecord(QV_VECTOR_ELEMENT_TYPE_UINT8, "ab")}});
  vectors->setName("/dev1/vector");
  tree["/dev1/vector"] = vectors;
  CoreScopeWave unknown = test::fixtureScope(0, 500);
  unknown.sampleformat = 3;
  CoreScopeWave otherBits = test::fixtureScope(0, 501);
  otherBits.sampleformat = 8;  // int16 in channel blocks, and a bit no format defines
  const auto scopes =
      test::fixtureNode<CoreScopeWave>(false, {{unknown, otherBits, test::fixtureScope(kScopeInterleaved, 502)}});
  scopes->setName("/dev1/scopes/0/wave");
  tree["/dev1/scopes/0/wave"] = scopes;
  tree["/dev1/double"] = test::fixtureNode<CoreDouble>(false, {{CoreDouble(5, 1.5)}});

  test::LogCapture log;
  MATInterface writer(folder_.string(), "partial", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_TRUE(log.hasLine("warning", "Saving /dev1/vector as a MAT file: a vector of the unknown element type 9 "
                                     "cannot be written; an empty array is saved in its place."))
      << log.text();
  EXPECT_TRUE(log.hasLine("warning", "Saving /dev1/scopes/0/wave as a MAT file: a scope shot of the unknown sample "
                                     "format 3 cannot be written; an empty array is saved in its place."))
      << log.text();
  const std::string file = (folder_ / "partial_000" / "partial_00000.mat").string();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::runOctaveCheck("check_mat_unconvertible('" + file + "')"), 0);
}

// A chunk that lost data and has an invalid timestamp delta says so in its "time" struct and in
// two warnings, in that order, on every conversion: a chunked node of one such chunk twice over.
TEST_F(MatExportTest, LossesAreWrittenAndWarnedOfOncePerConversion) {
  auto demod =
      test::fixtureNode<CoreDemodSample>(false, {test::fixtureSamples<CoreDemodSample>(2, test::fixtureDemod)});
  demod->lastChunk().continuousTime.data_loss = true;
  demod->lastChunk().continuousTime.invalid_delta = true;
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = demod;
  tree["/dev1/demods/1/sample"] = demod;
  test::LogCapture log;
  MATInterface writer(folder_.string(), "losses", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(tree), 1u);
  const std::string text = log.text();
  const std::string loss = "[warning] Data loss detected. Check data loss indicators.";
  const std::string delta = "[warning] Timestamp delta detected. Timestamp data may be invalid.";
  const size_t first = text.find(loss);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_LT(first, text.find(delta)) << text;
  const size_t second = text.find(loss, first + 1);
  ASSERT_NE(second, std::string::npos) << "one warning per conversion: " << text;
  EXPECT_LT(second, text.find(delta, text.find(delta) + 1)) << text;
  EXPECT_EQ(text.find(loss, second + 1), std::string::npos) << text;

  const auto dev1 = readVariable(folder_ / "losses_000" / "losses_00000.mat", "dev1");
  ASSERT_NE(dev1, nullptr);
  const MATBase& time = fieldOf(fieldOf(fieldOf(*dev1, "demods"), "sample", 1), "time");
  for (const auto& [field, set] : {std::pair{"dataloss", true}, std::pair{"blockloss", false},
                                   std::pair{"ratechange", false}, std::pair{"invalidtimestamp", true}}) {
    const auto& flag = dynamic_cast<const MATFlags&>(*fieldOf(time, field).children.at(0));
    EXPECT_TRUE(flag.logical) << field;
    const auto& value = dynamic_cast<const MATArray<unsigned char>&>(fieldOf(time, field));
    ASSERT_EQ(value.real.size(), 1u) << field;
    EXPECT_EQ(value.real[0], set ? 1 : 0) << field;
  }
}

// Octave turns a complex array without a non-zero imaginary part into a real one when it loads a
// file or takes a MEX result, so the complex flag of the file is read back here.
TEST_F(MatExportTest, EmptyImpedanceChunkKeepsItsComplexZ) {
  MATInterface writer(folder_.string(), "fixture", 0, 0, nodeToMAT);
  writer.write(test::matFixtureTree());
  const auto dev1 = readVariable(folder_ / "fixture_000" / "fixture_00000.mat", "dev1");
  ASSERT_NE(dev1, nullptr);
  const MATBase& imps = fieldOf(*dev1, "imps");
  for (size_t k : {0, 1}) {
    const auto& z = dynamic_cast<const MATFlags&>(*fieldOf(fieldOf(imps, "sample", k), "z").children.at(0));
    EXPECT_TRUE(z.complex) << "imps(" << k + 1 << ").sample.z";
  }
}

}  // namespace
}  // namespace quvane
