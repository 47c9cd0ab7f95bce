// MATLAB values of node data and result trees, built outside an interpreter.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "mx_probe.hpp"
#include "quvane/test/mapping_flags.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/matlab/argument_conversion.hpp"
#include "quvane/matlab/mat_tree.hpp"
#include "quvane/matlab/matlab_values.hpp"
#include "quvane/matlab/matlab_visitor.hpp"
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

namespace quvane {
namespace {

using test::classOf;
using test::field;
using test::fieldsOf;
using test::scalarOf;
using test::sizeOf;
using test::valuesOf;
using Size = std::vector<size_t>;
using Names = std::vector<std::string>;

template <typename T>
std::shared_ptr<qvData<T>> nodeOf(bool timestamped, const std::vector<std::vector<T>>& chunks,
                                  const std::string& path = "/dev1234/x") {
  auto node = std::make_shared<qvData<T>>(timestamped);
  node->setName(path);
  for (const auto& samples : chunks) {
    node->growBy(1);
    node->lastChunk().samples = samples;
  }
  return node;
}

MxArrayPtr convert(QvNode& node) {
  return MatlabVisitor(node).result();
}

std::vector<CoreDouble> doubles(size_t n) {
  std::vector<CoreDouble> samples;
  for (size_t k = 0; k < n; ++k) {
    samples.emplace_back(100 + k, static_cast<double>(k));
  }
  return samples;
}

void setGrid(QvNode& node, uint32_t rows, uint32_t columns, bool valid = false) {
  auto header = std::make_shared<ChunkHeader>();
  header->grid_rows = rows;
  header->grid_columns = columns;
  header->setFlag(ChunkHeader::kValid, valid);
  node.setLastChunkHeader(header);
}

// ---- pathToBranch and the result tree --------------------------------------------------------

TEST(PathToBranch, NumericElementsIndexTheNameAfterThem) {
  struct Case {
    std::string path;
    std::vector<BranchElement> elements;
  };
  const std::vector<Case> cases = {
      {"/dev1234/demods/1/sample", {{"dev1234", 0}, {"demods", 0}, {"sample", 1}}},
      {"/dev1234/sigouts/0/enables/3", {{"dev1234", 0}, {"sigouts", 0}, {"enables", 0}, {"value", 3}}},
      {"//dev1234///demods/", {{"dev1234", 0}, {"demods", 0}}},
      {"/a.b/c", {{"a_b", 0}, {"c", 0}}},
      {"/", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathToBranch(c.path, true, true), c.elements) << c.path;
  }
}

TEST(PathToBranch, NamesBecomeValidFieldNames) {
  EXPECT_EQ(pathToBranch("/a-b/x y", true, true), (std::vector<BranchElement>{{"a_b", 0}, {"x_y", 0}}));
  EXPECT_EQ(pathToBranch("/2abc/_u", true, true), (std::vector<BranchElement>{{"x2abc", 0}, {"x_u", 0}}));
  const std::string longName(80, 'n');
  EXPECT_EQ(pathToBranch("/" + longName, true, true).at(0).first, std::string(63, 'n'));
}

TEST(PathToBranch, IndexBeyondTheLimitIsRefused) {
  EXPECT_EQ(pathToBranch("/a/1048575/b", true, true).at(1).second, 1048575u);
  for (const char* path : {"/a/1048576/b", "/a/4294967296", "/a/99999999999999999999999999/b"}) {
    EXPECT_THROW(pathToBranch(path, true, true), QVException) << path;
  }
  // Leading zeros do not count.
  EXPECT_EQ(pathToBranch("/a/0000000000000000000007/b", true, true).at(1).second, 7u);
}

TEST(BranchNameLess, OrdersDigitRunsByValue) {
  const BranchNameLess less;
  EXPECT_TRUE(less("dev2", "dev10"));
  EXPECT_FALSE(less("dev10", "dev2"));
  EXPECT_FALSE(less("a01", "a1"));
  EXPECT_FALSE(less("a1", "a01"));
  EXPECT_TRUE(less("a1", "ab"));
  EXPECT_TRUE(less("ab", "abc"));
}

std::shared_ptr<QvNode> valueNode(const std::string& path, double value) {
  return nodeOf<CoreDouble>(false, {{CoreDouble(1, value)}}, path);
}

MxArrayPtr treeOf(const std::vector<std::pair<std::string, double>>& entries) {
  CoreNodeTree map;
  for (const auto& [path, value] : entries) {
    map.emplace(path, valueNode(path, value));
  }
  return nodeMapToMatlab(map);
}

TEST(ResultTree, EmptyResultIsEmptyDouble) {
  const MxArrayPtr tree = nodeMapToMatlab(CoreNodeTree());
  EXPECT_EQ(classOf(tree.get()), "double");
  EXPECT_EQ(sizeOf(tree.get()), (Size{0, 0}));
}

TEST(ResultTree, IndexedSiblingsFormStructArray) {
  const MxArrayPtr tree = treeOf({{"/dev1234/demods/0/sample", 1.0}, {"/dev1234/demods/1/sample", 2.0}});
  const mxArray* dev = field(tree.get(), "dev1234");
  ASSERT_EQ(sizeOf(dev), (Size{1, 1}));
  const mxArray* demods = field(dev, "demods");
  EXPECT_EQ(sizeOf(demods), (Size{1, 2}));
  EXPECT_EQ(scalarOf<double>(field(demods, "sample", 0)), 1.0);
  EXPECT_EQ(scalarOf<double>(field(demods, "sample", 1)), 2.0);
}

TEST(ResultTree, MissingEntriesAreEmptyDoubles) {
  const MxArrayPtr tree = treeOf({{"/dev1234/sigouts/0/enables/3", 5.0}});
  const mxArray* enables = field(field(field(tree.get(), "dev1234"), "sigouts"), "enables");
  ASSERT_EQ(sizeOf(enables), (Size{1, 4}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(classOf(field(enables, "value", i)), "double");
    EXPECT_EQ(sizeOf(field(enables, "value", i)), (Size{0, 0}));
  }
  EXPECT_EQ(scalarOf<double>(field(enables, "value", 3)), 5.0);

  const MxArrayPtr single = treeOf({{"/dev1234/demods/1/sample", 2.0}});
  const mxArray* demods = field(field(single.get(), "dev1234"), "demods");
  ASSERT_EQ(sizeOf(demods), (Size{1, 2}));
  EXPECT_EQ(sizeOf(field(demods, "sample", 0)), (Size{0, 0}));
}

TEST(ResultTree, FieldOrderAndMerging) {
  const MxArrayPtr ordered = treeOf({{"/dev10/x", 1.0}, {"/dev2/x", 2.0}, {"/a.b", 3.0}});
  EXPECT_EQ(fieldsOf(ordered.get()), (Names{"a_b", "dev2", "dev10"}));

  // A node that has children is converted from its children.
  const MxArrayPtr nested = treeOf({{"/a/b", 1.0}, {"/a/b/c", 2.0}});
  const mxArray* b = field(field(nested.get(), "a"), "b");
  EXPECT_EQ(fieldsOf(b), (Names{"c"}));
  EXPECT_EQ(scalarOf<double>(field(b, "c")), 2.0);

  // Two paths whose field names come out the same: both are converted, the later under a name
  // of its own.
  const MxArrayPtr same = treeOf({{"/a.b", 1.0}, {"/a_b", 2.0}});
  EXPECT_EQ(fieldsOf(same.get()), (Names{"a_b", "a_b_1"}));
  EXPECT_EQ(scalarOf<double>(field(same.get(), "a_b")), 1.0);
  EXPECT_EQ(scalarOf<double>(field(same.get(), "a_b_1")), 2.0);
}

TEST(ResultTree, ListFormAndEmptyLeaf) {
  std::vector<std::unique_ptr<QvNode>> list;
  auto empty = std::make_unique<qvData<CoreDouble>>(true);
  empty->setName("/dev1/empty");
  list.push_back(std::move(empty));
  auto value = std::make_unique<qvData<CoreDouble>>(false);
  value->setName("/dev1/value");
  value->growBy(1);
  value->lastChunk().samples = {CoreDouble(1, 4.5)};
  list.push_back(std::move(value));
  const MxArrayPtr tree = nodeListToMatlab(std::move(list));
  const mxArray* dev = field(tree.get(), "dev1");
  EXPECT_EQ(sizeOf(field(dev, "empty")), (Size{0, 0}));
  EXPECT_EQ(scalarOf<double>(field(dev, "value")), 4.5);
}

// ---- The node rule ---------------------------------------------------------------------------

TEST(MatlabVisitor, NodeRule) {
  auto none = nodeOf<CoreDouble>(true, {});
  EXPECT_EQ(classOf(convert(*none).get()), "double");
  EXPECT_EQ(sizeOf(convert(*none).get()), (Size{0, 0}));

  auto oneEmpty = nodeOf<CoreDouble>(true, {{}});
  oneEmpty->setChunked(true);
  const MxArrayPtr emptyCell = convert(*oneEmpty);
  EXPECT_EQ(classOf(emptyCell.get()), "cell");
  EXPECT_EQ(sizeOf(emptyCell.get()), (Size{0, 0}));

  auto three = nodeOf<CoreDouble>(true, {doubles(2), {}, doubles(1)});
  three->setChunked(true);
  EXPECT_EQ(sizeOf(convert(*three).get()), (Size{1, 3}));

  three->setChunked(false);
  const MxArrayPtr last = convert(*three);
  EXPECT_EQ(sizeOf(field(last.get(), "value")), (Size{1, 1}));
}

TEST(MatlabVisitor, DoublesByConstructionFlag) {
  auto compact = nodeOf<CoreDouble>(false, {doubles(3)});
  setGrid(*compact, 3, 1, true);
  const MxArrayPtr row = convert(*compact);
  EXPECT_EQ(classOf(row.get()), "double");
  EXPECT_EQ(valuesOf<double>(row.get()), (std::vector<double>{0, 1, 2}));

  auto timed = nodeOf<CoreDouble>(true, {doubles(3)});
  const MxArrayPtr s = convert(*timed);
  EXPECT_EQ(fieldsOf(s.get()), (Names{"timestamp", "value"}));
  EXPECT_EQ(classOf(field(s.get(), "timestamp")), "uint64");
  EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "timestamp")), (std::vector<uint64_t>{100, 101, 102}));
}

TEST(MatlabVisitor, IntegersByConstructionFlag) {
  auto timed = nodeOf<CoreInteger>(true, {{CoreInteger(7, -1)}});
  EXPECT_EQ(scalarOf<uint64_t>(field(convert(*timed).get(), "value")), std::numeric_limits<uint64_t>::max());
  auto compact = nodeOf<CoreInteger>(false, {{CoreInteger(7, -1)}});
  const MxArrayPtr row = convert(*compact);
  EXPECT_EQ(classOf(row.get()), "int64");
  EXPECT_EQ(scalarOf<int64_t>(row.get()), -1);
}

TEST(MatlabVisitor, ValidHeaderLeadsEveryStruct) {
  auto node = nodeOf<CoreDouble>(true, {doubles(2)});
  setGrid(*node, 0, 0, true);
  node->lastChunkHeader()->history_name = "x&#x41;&#66;y";
  const MxArrayPtr s = convert(*node);
  ASSERT_EQ(fieldsOf(s.get()), (Names{"header", "timestamp", "value"}));
  const mxArray* header = field(s.get(), "header");
  EXPECT_EQ(mxGetNumberOfFields(header), 25);
  EXPECT_EQ(fieldsOf(header).front(), "systemtime");
  EXPECT_EQ(fieldsOf(header).back(), "nenbw");
  EXPECT_EQ(test::textOf(field(header, "name")), "xABy");
  EXPECT_EQ(node->lastChunkHeader()->history_name, "x&#x41;&#66;y");
}

// Each field by name, its class and its (first) value; a text field is checked for its class only.
struct ExpectedField {
  const char* name;
  const char* cls;
  double value;
};

void expectFields(const mxArray* s, size_t index, const std::vector<ExpectedField>& expected, const char* what) {
  Names names;
  for (const ExpectedField& f : expected) names.emplace_back(f.name);
  ASSERT_EQ(fieldsOf(s), names) << what;
  for (const ExpectedField& f : expected) {
    const mxArray* value = field(s, f.name, index);
    ASSERT_NE(value, nullptr) << what << "." << f.name;
    EXPECT_EQ(classOf(value), f.cls) << what << "." << f.name;
    if (!std::isnan(f.value)) {
      EXPECT_EQ(mxGetScalar(value), f.value) << what << "." << f.name;
    }
  }
}

TEST(MatlabVisitor, EveryRecordFieldHoldsItsOwnValue) {
  constexpr double kText = std::numeric_limits<double>::quiet_NaN();
  CorePwaWave pwa;
  pwa.timestamp = 1;
  pwa.samplecount = 2;
  pwa.inputselect = 3;
  pwa.oscselect = 4;
  pwa.harmonic = 5;
  pwa.frequency = 6.5;
  pwa.type = 7;
  pwa.mode = 8;
  pwa.overflow = 9;
  pwa.commensurable = 10;
  CorePwaBin bin;
  bin.binphase = 11.5;
  bin.x = 12.5;
  bin.y = 13.5;
  bin.countbin = 14;
  pwa.bins = {bin};
  CoreAsyncReply reply;
  reply.timestamp = 1;
  reply.sampletimestamp = 2;
  reply.command = 3;
  reply.resultcode = 4;
  reply.tag = 5;
  CoreTriggerSample trigger;
  trigger.timestamp = 1;
  trigger.sampletick = 2;
  trigger.trigger = 3;
  trigger.missedtrigger = 4;
  trigger.awgtrigger = 5;
  trigger.dio = 6;
  trigger.sequenceindex = 7;
  CoreImpedanceSample impedance;
  impedance.timestamp = 1;
  impedance.realz = 2.5;
  impedance.imagz = -2.5;
  impedance.frequency = 3.5;
  impedance.phase = 4.5;
  impedance.flags = 5;
  impedance.trigger = 6;
  impedance.param0 = 7.5;
  impedance.param1 = 8.5;
  impedance.drive = 9.5;
  impedance.bias = 10.5;
  CoreCounterSample counter;
  counter.timestamp = 1;
  counter.counter = -2;
  counter.trigger = 3;

  struct Case {
    const char* what;
    std::shared_ptr<QvNode> node;
    std::vector<ExpectedField> fields;
  };
  const std::vector<Case> cases = {
      {"pwa", nodeOf<CorePwaWave>(true, {{pwa}}),
       {{"timestamp", "uint64", 1}, {"samplecount", "uint64", 2}, {"inputselect", "uint32", 3},
        {"oscselect", "uint32", 4}, {"harmonic", "uint32", 5}, {"frequency", "double", 6.5}, {"type", "uint8", 7},
        {"mode", "uint8", 8}, {"overflow", "uint8", 9}, {"commensurable", "uint8", 10},
        {"binphase", "double", 11.5}, {"x", "double", 12.5}, {"y", "double", 13.5}, {"countbin", "uint32", 14}}},
      {"async reply", nodeOf<CoreAsyncReply>(true, {{reply}}),
       {{"timestamp", "uint64", 1}, {"sampletimestamp", "uint64", 2}, {"command", "uint64", 3},
        {"resultcode", "uint64", 4}, {"tag", "uint32", 5}}},
      {"tree change", nodeOf<CoreTreeChange>(true, {{CoreTreeChange(1, 2, "/dev1/x")}}),
       {{"action", "uint32", 2}, {"name", "char", kText}}},
      {"trigger", nodeOf<CoreTriggerSample>(true, {{trigger}}),
       {{"timestamp", "uint64", 1}, {"sampletick", "uint64", 2}, {"trigger", "uint32", 3},
        {"missedtrigger", "uint32", 4}, {"awgtrigger", "uint32", 5}, {"dio", "uint32", 6},
        {"sequenceindex", "uint32", 7}}},
      {"impedance", nodeOf<CoreImpedanceSample>(true, {{impedance}}),
       {{"timestamp", "uint64", 1}, {"z", "double", 2.5}, {"frequency", "double", 3.5}, {"phase", "double", 4.5},
        {"flags", "uint32", 5}, {"trigger", "uint32", 6}, {"param0", "double", 7.5}, {"param1", "double", 8.5},
        {"drive", "double", 9.5}, {"bias", "double", 10.5}, {"time", "struct", kText}}},
      {"counter", nodeOf<CoreCounterSample>(true, {{counter}}),
       {{"timestamp", "uint64", 1}, {"counter", "int32", -2}, {"trigger", "uint32", 3}}},
  };
  for (const Case& c : cases) {
    const MxArrayPtr s = convert(*c.node);
    expectFields(s.get(), 0, c.fields, c.what);
  }
  const MxArrayPtr z = convert(*cases[4].node);
  EXPECT_EQ(*mxGetPi(field(z.get(), "z")), -2.5);
  EXPECT_EQ(test::textOf(field(convert(*cases[2].node).get(), "name")), "/dev1/x");
}

TEST(MatlabVisitor, HeaderFieldsHoldTheirOwnValues) {
  auto node = nodeOf<CoreDouble>(true, {doubles(1)});
  setGrid(*node, 0, 0, true);
  ChunkHeader& h = *node->lastChunkHeader();
  h.system_time = 1;
  h.created_timestamp = 2;
  h.changed_timestamp = 3;
  h.module_flags = 5;
  h.chunk_size_bytes = 6;
  h.history_name = "n";
  h.history_status = 8;
  h.history_group_ndex = 9;
  h.history_color = 10;
  h.history_active_row = 11;
  h.sw_trigger_number = 12;
  h.grid_mode = 15;
  h.grid_operation = 16;
  h.grid_direction = 17;
  h.grid_repetitions = 18;
  h.grid_col_delta = 19.5;
  h.grid_col_offset = 20.5;
  h.grid_row_delta = 21.5;
  h.grid_row_offset = 22.5;
  h.grid_bandwidth = 23.5;
  h.grid_center = 24.5;
  h.grid_nenbw = 25.5;
  const MxArrayPtr s = convert(*node);
  expectFields(field(s.get(), "header"), 0,
               {{"systemtime", "uint64", 1}, {"createdtimestamp", "uint64", 2}, {"changedtimestamp", "uint64", 3},
                {"flags", "uint32", static_cast<double>(h.flags)}, {"moduleflags", "uint32", 5},
                {"chunksizebytes", "uint64", 6}, {"name", "char", std::numeric_limits<double>::quiet_NaN()},
                {"status", "uint32", 8}, {"groupindex", "uint32", 9}, {"color", "uint32", 10},
                {"activerow", "uint32", 11}, {"triggernumber", "uint64", 12}, {"gridrows", "uint32", 0},
                {"gridcols", "uint32", 0}, {"gridmode", "uint32", 15}, {"gridoperation", "uint32", 16},
                {"griddirection", "uint32", 17}, {"gridrepetitions", "uint32", 18}, {"gridcoldelta", "double", 19.5},
                {"gridcoloffset", "double", 20.5}, {"gridrowdelta", "double", 21.5},
                {"gridrowoffset", "double", 22.5}, {"bandwidth", "double", 23.5}, {"center", "double", 24.5},
                {"nenbw", "double", 25.5}},
               "header");
}

// Grid chunks are written row by row (cell r x C + c); a user reads value(r, c) as grid row r,
// column c, whatever the sample type.
template <typename T>
std::shared_ptr<QvNode> gridOf(size_t rows, size_t columns, void (*set)(T&, size_t)) {
  std::vector<T> samples(rows * columns);
  for (size_t k = 0; k < samples.size(); ++k) {
    samples[k].timestamp = 1000 + k;
    set(samples[k], k);
  }
  auto node = nodeOf<T>(true, {samples});
  setGrid(*node, static_cast<uint32_t>(rows), static_cast<uint32_t>(columns));
  return node;
}

TEST(MatlabVisitor, GridRowsAreArrayRowsForEverySampleType) {
  struct Case {
    const char* what;
    std::shared_ptr<QvNode> node;
    const char* field;
  };
  const auto d = [](size_t k) { return static_cast<double>(k); };
  const std::vector<Case> cases = {
      {"double", gridOf<CoreDouble>(3, 4, [](CoreDouble& s, size_t k) { s.value = static_cast<double>(k); }), "value"},
      {"demod", gridOf<CoreDemodSample>(3, 4, [](CoreDemodSample& s, size_t k) { s.x = static_cast<double>(k); }), "x"},
      {"auxin", gridOf<CoreAuxInSample>(3, 4, [](CoreAuxInSample& s, size_t k) { s.ch0 = static_cast<double>(k); }),
       "ch0"},
      {"double 2 x 16", gridOf<CoreDouble>(2, 16, [](CoreDouble& s, size_t k) { s.value = static_cast<double>(k); }),
       "value"},
  };
  for (const Case& c : cases) {
    const MxArrayPtr s = convert(*c.node);
    const size_t rows = c.node->lastChunkHeader()->grid_rows;
    const size_t columns = c.node->lastChunkHeader()->grid_columns;
    const mxArray* array = field(s.get(), c.field);
    ASSERT_EQ(sizeOf(array), (Size{rows, columns})) << c.what;
    const auto values = valuesOf<double>(array);
    const auto stamps = valuesOf<uint64_t>(field(s.get(), "timestamp"));
    for (size_t r = 0; r < rows; ++r) {
      for (size_t col = 0; col < columns; ++col) {
        // MATLAB stores (r, col) at col x rows + r.
        EXPECT_EQ(values[col * rows + r], d(r * columns + col)) << c.what << " (" << r << ", " << col << ")";
        EXPECT_EQ(stamps[col * rows + r], 1000 + r * columns + col) << c.what;
      }
    }
  }

  auto half = nodeOf<CoreDouble>(true, {doubles(5)});
  setGrid(*half, 3, 0);
  EXPECT_EQ(sizeOf(field(convert(*half).get(), "value")), (Size{1, 5}));
}

TEST(MatlabVisitor, GridThatDoesNotMatchTheSamplesIsClippedOrPadded) {
  auto fewer = nodeOf<CoreDouble>(true, {doubles(4)});
  setGrid(*fewer, 2, 3);
  const MxArrayPtr padded = convert(*fewer);
  const auto values = valuesOf<double>(field(padded.get(), "value"));
  ASSERT_EQ(values.size(), 6u);
  // Row 0 holds samples 0 to 2, row 1 sample 3 and two pads; stored column by column.
  EXPECT_EQ((std::vector<double>{values[0], values[1], values[2], values[4]}), (std::vector<double>{0, 3, 1, 2}));
  EXPECT_TRUE(std::isnan(values[3]) && std::isnan(values[5]));
  EXPECT_EQ(valuesOf<uint64_t>(field(padded.get(), "timestamp")), (std::vector<uint64_t>{100, 103, 101, 0, 102, 0}));

  std::vector<CoreDemodSample> demod(9);
  auto more = nodeOf<CoreDemodSample>(true, {demod});
  setGrid(*more, 2, 2);
  EXPECT_EQ(sizeOf(field(convert(*more).get(), "x")), (Size{2, 2}));
}

TEST(MatlabVisitor, DemodulatorSamplesAndTimeStruct) {
  CoreDemodSample sample;
  sample.timestamp = 42;
  sample.x = 1.5;
  sample.bits = 3;
  auto node = nodeOf<CoreDemodSample>(true, {{sample}});
  node->lastChunk().continuousTime.data_loss = true;
  node->lastChunk().continuousTime.min_delta = 16;
  const MxArrayPtr s = convert(*node);
  EXPECT_EQ(fieldsOf(s.get()), (Names{"timestamp", "x", "y", "frequency", "phase", "bits", "trigger", "auxin0",
                                       "auxin1", "time"}));
  EXPECT_EQ(classOf(field(s.get(), "bits")), "uint32");
  const mxArray* time = field(s.get(), "time");
  EXPECT_EQ(fieldsOf(time),
            (Names{"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"}));
  EXPECT_EQ(classOf(field(time, "dataloss")), "logical");
  EXPECT_TRUE(mxIsLogicalScalarTrue(field(time, "dataloss")));
  EXPECT_EQ(scalarOf<uint64_t>(field(time, "mindelta")), 16u);

  auto empty = nodeOf<CoreDemodSample>(true, {{}});
  const MxArrayPtr e = convert(*empty);
  EXPECT_EQ(sizeOf(field(e.get(), "x")), (Size{0, 0}));
  // Empty and non-empty results give every field the same class.
  const std::pair<const char*, const char*> classes[] = {
      {"timestamp", "uint64"}, {"x", "double"},       {"y", "double"},      {"frequency", "double"},
      {"phase", "double"},     {"bits", "uint32"},    {"trigger", "uint32"}, {"auxin0", "double"},
      {"auxin1", "double"},    {"time", "struct"}};
  for (const auto& [name, expected] : classes) {
    EXPECT_EQ(classOf(field(s.get(), name)), expected) << name;
    EXPECT_EQ(classOf(field(e.get(), name)), expected) << name << " (empty)";
  }
}

// The demodulator columns are copied in blocks of records: every count around a block's edge, a
// grid that pads or clips a row or a column, and values of every bit pattern (NaN payloads, the
// top bits of the integers) come out as a field-by-field copy gives them.
TEST(MatlabVisitor, DemodulatorColumnsHoldEveryBitOfEverySample) {
  struct Case {
    size_t samples;
    uint32_t gridRows;
    uint32_t gridColumns;
  };
  const Case cases[] = {{0, 0, 0},   {1, 0, 0},   {2, 0, 0},  {3, 0, 0},   {4, 0, 0},  {5, 0, 0},
                        {7, 0, 0},   {8, 0, 0},   {9, 0, 0},  {15, 0, 0},  {16, 0, 0}, {17, 0, 0},
                        {100'003, 0, 0}, {9, 1, 12}, {7, 10, 1}, {9, 1, 4}, {10, 1, 10}, {6, 6, 1}};
  std::mt19937_64 random(47);
  const auto bits = [&random] {
    const uint64_t word = random();
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
  };
  for (const Case& c : cases) {
    std::vector<CoreDemodSample> samples(c.samples);
    for (CoreDemodSample& s : samples) {
      s.timestamp = random();
      s.x = bits();
      s.y = bits();
      s.frequency = bits();
      s.phase = bits();
      s.bits = static_cast<uint32_t>(random());
      s.trigger = static_cast<uint32_t>(random());
      s.auxin0 = bits();
      s.auxin1 = bits();
    }
    auto node = nodeOf<CoreDemodSample>(true, {samples});
    if (c.gridRows != 0) {
      setGrid(*node, c.gridRows, c.gridColumns);
    }
    const size_t cells = c.gridRows != 0 ? size_t{c.gridRows} * c.gridColumns : c.samples;
    const MxArrayPtr s = convert(*node);
    const std::string what = std::to_string(c.samples) + " samples, grid " + std::to_string(c.gridRows) + " x " +
                             std::to_string(c.gridColumns);
    ASSERT_EQ(mxGetNumberOfElements(field(s.get(), "x")), cells) << what;
    using S = CoreDemodSample;
    // The bit patterns a field-by-field copy gives: the sample's, or the pad of a cell without one.
    const auto expected = [&]<typename T>(T S::*member, T pad) {
      using Word = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
      std::vector<Word> words(cells);
      for (size_t k = 0; k < cells; ++k) {
        const T value = k < samples.size() ? samples[k].*member : pad;
        std::memcpy(&words[k], &value, sizeof(Word));
      }
      return words;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "timestamp")), expected(&S::timestamp, uint64_t{0})) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "x")), expected(&S::x, nan)) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "y")), expected(&S::y, nan)) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "frequency")), expected(&S::frequency, nan)) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "phase")), expected(&S::phase, nan)) << what;
    EXPECT_EQ(valuesOf<uint32_t>(field(s.get(), "bits")), expected(&S::bits, uint32_t{0})) << what;
    EXPECT_EQ(valuesOf<uint32_t>(field(s.get(), "trigger")), expected(&S::trigger, uint32_t{0})) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "auxin0")), expected(&S::auxin0, nan)) << what;
    EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "auxin1")), expected(&S::auxin1, nan)) << what;
  }
}

TEST(MatlabVisitor, StringsAndByteStrings) {
  auto texts = nodeOf<CoreString>(true, {{CoreString(5, "ab"), CoreString(6, "")}});
  const MxArrayPtr s = convert(*texts);
  const mxArray* values = field(s.get(), "value");
  EXPECT_EQ(classOf(values), "cell");
  EXPECT_EQ(classOf(test::cell(values, 0)), "uint8");
  EXPECT_EQ(classOf(test::cell(values, 1)), "uint64");
  EXPECT_EQ(sizeOf(test::cell(values, 1)), (Size{0, 0}));
  EXPECT_EQ(scalarOf<uint64_t>(test::cell(field(s.get(), "timestamp"), 1)), 6u);

  auto bytes = nodeOf<std::string>(false, {{std::string("A\0B", 3), std::string()}});
  const MxArrayPtr c = convert(*bytes);
  EXPECT_EQ(sizeOf(c.get()), (Size{1, 2}));
  EXPECT_EQ(valuesOf<uint8_t>(test::cell(c.get(), 0)), (std::vector<uint8_t>{'A', 0, 'B'}));
  EXPECT_EQ(classOf(test::cell(c.get(), 1)), "uint8");
}

// ---- Scope waves -----------------------------------------------------------------------------

CoreScopeWave scopeWave(uint32_t channels, uint32_t perChannel, uint8_t format) {
  CoreScopeWave wave;
  wave.channelCount = channels;
  wave.samplecount = perChannel;
  wave.sampleformat = format;
  for (uint32_t i = 0; i < channels * perChannel; ++i) {
    wave.int16Samples.push_back(static_cast<int16_t>(i));
  }
  return wave;
}

TEST(MatlabVisitor, ScopeWaveLayouts) {
  auto blocks = nodeOf<CoreScopeWave>(true, {{scopeWave(2, 1000, 0)}});
  const MxArrayPtr b = convert(*blocks);
  const mxArray* wave = field(b.get(), "wave");
  EXPECT_EQ(classOf(wave), "int16");
  ASSERT_EQ(sizeOf(wave), (Size{1000, 2}));
  EXPECT_EQ(valuesOf<int16_t>(wave)[1000], 1000);

  auto interleaved = nodeOf<CoreScopeWave>(true, {{scopeWave(2, 1000, 4)}});
  const MxArrayPtr rowForm = convert(*interleaved);
  const mxArray* rows = field(rowForm.get(), "wave");
  ASSERT_EQ(sizeOf(rows), (Size{2, 1000}));
  // Row 0 holds samples 0, 2, 4, ... of the interleaved vector.
  EXPECT_EQ(valuesOf<int16_t>(rows)[2], 2);

  CoreScopeWave total = scopeWave(1, 8, 0);
  total.flags = kScopeUsesTotalSamples;
  total.totalsamples = 6;
  auto totals = nodeOf<CoreScopeWave>(true, {{total}});
  EXPECT_EQ(sizeOf(field(convert(*totals).get(), "wave")), (Size{6, 1}));
}

TEST(MatlabVisitor, ScopeWaveFormatsRefused) {
  struct Case {
    uint8_t format;
    std::string message;
  };
  for (const Case& c : {Case{3, "Not supported scope sample format 3"}, Case{7, "Not supported scope sample format 3"},
                        Case{8, "Not supported scope sample format 8"}}) {
    auto node = nodeOf<CoreScopeWave>(true, {{scopeWave(1, 4, c.format)}});
    try {
      convert(*node);
      ADD_FAILURE() << "accepted format " << int(c.format);
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(MatlabVisitor, ScopeWaveShorterThanAnnouncedIsCut) {
  CoreScopeWave wave = scopeWave(2, 10, 0);
  wave.samplecount = 1000000;
  auto blocks = nodeOf<CoreScopeWave>(true, {{wave}});
  EXPECT_EQ(sizeOf(field(convert(*blocks).get(), "wave")), (Size{10, 2}));

  wave.sampleformat = 4;
  wave.flags = kScopeUsesTotalSamples;
  wave.totalsamples = uint64_t{1} << 62;
  auto interleaved = nodeOf<CoreScopeWave>(true, {{wave}});
  EXPECT_EQ(sizeOf(field(convert(*interleaved).get(), "wave")), (Size{2, 10}));
}

TEST(MatlabVisitor, CompactScopeWave) {
  CoreScopeWave wave = scopeWave(1, 3, 2);
  wave.floatSamples = {1.0f, 2.0f, 3.0f};
  auto node = nodeOf<CoreScopeWave>(false, {{wave}});
  setGrid(*node, 0, 0, true);
  const MxArrayPtr s = convert(*node);
  EXPECT_EQ(fieldsOf(s.get()), (Names{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"}));
  EXPECT_EQ(classOf(field(s.get(), "wave")), "int16");
  EXPECT_EQ(sizeOf(field(s.get(), "wave")), (Size{1, 3}));
}

// ---- Vectors ---------------------------------------------------------------------------------

std::span<const uint8_t> bytesOf(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(VectorToMatlab, ElementTypes) {
  const std::string ab("ab\0cd", 5);
  EXPECT_EQ(test::textOf(vectorToMatlab(QV_VECTOR_ELEMENT_TYPE_ASCIIZ, bytesOf(ab)).get()), "ab");
  const std::vector<double> pair = {1.0, 2.0, 3.0};
  const auto pairBytes =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pair.data()), pair.size() * sizeof(double));
  const MxArrayPtr complex = vectorToMatlab(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, pairBytes);
  ASSERT_EQ(sizeOf(complex.get()), (Size{1, 1}));
  EXPECT_EQ(*mxGetPr(complex.get()), 1.0);
  EXPECT_EQ(*mxGetPi(complex.get()), 2.0);
  EXPECT_EQ(sizeOf(vectorToMatlab(QV_VECTOR_ELEMENT_TYPE_UINT16, pairBytes).get()), (Size{1, 12}));
  try {
    vectorToMatlab(static_cast<QVVectorElementType_enum>(9), pairBytes);
    ADD_FAILURE() << "accepted";
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "Unknown vector element type 9");
  }
}

template <typename V>
std::vector<V> vectorRecords(size_t n) {
  std::vector<V> records(n);
  const std::vector<double> values = {1.0, 2.0};
  for (auto& record : records) {
    record.template assign<double>(values);
    record.setTimestamp(9);
  }
  return records;
}

TEST(MatlabVisitor, VectorRecordsAsRowOrColumn) {
  auto generic = nodeOf<CoreVectorData>(true, {vectorRecords<CoreVectorData>(10)});
  const MxArrayPtr row = convert(*generic);
  EXPECT_EQ(sizeOf(row.get()), (Size{1, 10}));
  EXPECT_EQ(fieldsOf(row.get()), (Names{"timestamp", "flags", "vector"}));
  EXPECT_EQ(valuesOf<double>(field(row.get(), "vector", 3)), (std::vector<double>{1.0, 2.0}));

  auto waveforms = nodeOf<FenvikWaveformVectorData>(true, {vectorRecords<FenvikWaveformVectorData>(10)});
  EXPECT_EQ(sizeOf(convert(*waveforms).get()), (Size{10, 1}));
}

// A demodulator vector completed from one block: extra header of version 0.2, then the pairs.
FenvikDemodulatorVectorData demodulatorVector(uint64_t timestamp, double scaling,
                                              const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  std::vector<uint8_t> payload(52, 0);
  std::memcpy(payload.data(), &timestamp, 8);
  const uint32_t dt = 4;
  std::memcpy(payload.data() + 8, &dt, 4);
  std::memcpy(payload.data() + 32, &scaling, 8);
  const double center = 1e6;
  std::memcpy(payload.data() + 40, &center, 8);
  const int16_t oscillator = 3;
  std::memcpy(payload.data() + 48, &oscillator, 2);
  for (const auto& [re, im] : pairs) {
    const size_t at = payload.size();
    payload.resize(at + 16);
    std::memcpy(payload.data() + at, &re, 8);
    std::memcpy(payload.data() + at + 8, &im, 8);
  }
  auto event = std::make_unique<QVEvent>();
  std::memset(event.get(), 0, sizeof(QVEvent));
  event->valueType = QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR;
  event->count = 1;
  event->value = event->data;
  QVVectorBlockHeader header{};
  header.timestamp = timestamp;
  header.sequenceNumber = 1;
  header.totalElements = payload.size();
  header.blockElements = static_cast<uint32_t>(payload.size());
  header.elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  header.extraHeaderInfo = 13u | (2u << 16);
  std::memcpy(event->data, &header, sizeof header);
  std::memcpy(event->data + sizeof header, payload.data(), payload.size());
  FenvikDemodulatorVectorData record;
  record.addTransferBlock(readVectorBlockRecord(*event, 0));
  return record;
}

TEST(MatlabVisitor, FenvikDemodulatorVectors) {
  auto node = nodeOf<FenvikDemodulatorVectorData>(
      true, {{demodulatorVector(500, 0.5, {{2, -4}, {6, 8}}), demodulatorVector(600, 0.5, {{1, 1}})}});
  const MxArrayPtr s = convert(*node);
  EXPECT_EQ(fieldsOf(s.get()), (Names{"vector", "timestamp", "dt", "centerfreq", "oscillatorsource", "signalsource"}));
  EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "timestamp")), (std::vector<uint64_t>{500, 600}));
  EXPECT_EQ(classOf(field(s.get(), "oscillatorsource")), "uint16");
  const mxArray* vectors = field(s.get(), "vector");
  ASSERT_EQ(sizeOf(vectors), (Size{1, 2}));
  const mxArray* segments = field(vectors, "segments", 0);
  EXPECT_EQ(valuesOf<double>(field(segments, "x")), (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(valuesOf<double>(field(segments, "y")), (std::vector<double>{-2.0, 4.0}));

  // Three records on a 1 x 2 grid: the third is not output; on a 2 x 2 grid the fourth cell stays empty.
  auto clipped = nodeOf<FenvikDemodulatorVectorData>(
      true, {{demodulatorVector(1, 1.0, {}), demodulatorVector(2, 1.0, {}), demodulatorVector(3, 1.0, {})}});
  setGrid(*clipped, 1, 2);
  EXPECT_EQ(valuesOf<uint64_t>(field(convert(*clipped).get(), "timestamp")), (std::vector<uint64_t>{1, 2}));
  setGrid(*clipped, 2, 2);
  const MxArrayPtr padded = convert(*clipped);
  // Row by row: the third record starts row 1, stored column by column.
  EXPECT_EQ(valuesOf<uint64_t>(field(padded.get(), "timestamp")), (std::vector<uint64_t>{1, 3, 2, 0}));
  EXPECT_NE(field(field(padded.get(), "vector"), "segments", 1), nullptr);
  EXPECT_EQ(field(field(padded.get(), "vector"), "segments", 3), nullptr);
}

// ---- Sweeper, spectrum and advisor waves -----------------------------------------------------

TEST(MatlabVisitor, ModuleWavesOfAnEmptyChunkAreEmptyUint64) {
  const MxArrayPtr arrays[] = {convert(*nodeOf<CoreSweeperWave>(true, {{}})),
                               convert(*nodeOf<CoreSpectrumWave>(true, {{}})),
                               convert(*nodeOf<CoreAdvisorWave>(true, {{}}))};
  for (const MxArrayPtr& array : arrays) {
    EXPECT_EQ(classOf(array.get()), "uint64");
    EXPECT_EQ(sizeOf(array.get()), (Size{0, 0}));
  }
}

TEST(MatlabVisitor, SweeperWaves) {
  CoreSweeperWave first(0, 2, 5, 1, 2);
  first.setTimestamp(1000);
  first.setSignalValue("grid", 0, 1e3);
  first.setSignalValue("grid", 1, 2e3);
  first.setIntegerSignalValue("count", 17, 1);
  CoreSweeperWave second(0, 3, 0, 0, 0);
  second.setTimestamp(2000);
  auto node = nodeOf<CoreSweeperWave>(true, {{first, second}});
  const MxArrayPtr s = convert(*node);
  ASSERT_EQ(sizeOf(s.get()), (Size{1, 2}));
  // Double signals in name order, then the integer signals.
  EXPECT_EQ(fieldsOf(s.get()), (Names{"timestamp", "samplecount", "flags", "sampleformat", "sweepmode",
                                       "bandwidthmode", "bandwidth", "grid", "pwr", "stddev", "value", "count"}));
  EXPECT_EQ(classOf(field(s.get(), "timestamp")), "uint64");
  EXPECT_EQ(scalarOf<uint64_t>(field(s.get(), "timestamp", 1)), 2000u);
  EXPECT_EQ(scalarOf<uint64_t>(field(s.get(), "samplecount")), 2u);
  for (const char* name : {"flags", "sampleformat", "sweepmode", "bandwidthmode"}) {
    EXPECT_EQ(classOf(field(s.get(), name)), "uint8") << name;
  }
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "flags")), 5u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "sweepmode")), 1u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "bandwidthmode")), 2u);

  const mxArray* grid = field(s.get(), "grid");
  EXPECT_EQ(classOf(grid), "double");
  EXPECT_EQ(sizeOf(grid), (Size{1, 2}));
  EXPECT_EQ(valuesOf<double>(grid), (std::vector<double>{1e3, 2e3}));
  EXPECT_TRUE(std::isnan(valuesOf<double>(field(s.get(), "value"))[0]));
  EXPECT_EQ(classOf(field(s.get(), "count")), "uint64");
  EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "count")), (std::vector<uint64_t>{0, 17}));
  // Each wave's signals have that wave's length.
  EXPECT_EQ(sizeOf(field(s.get(), "grid", 1)), (Size{1, 3}));
}

TEST(MatlabVisitor, SweeperSignalsFollowNameOrder) {
  auto node = nodeOf<CoreSweeperWave>(true, {{CoreSweeperWave(1, 1, 0, 0, 0), CoreSweeperWave(1, 1, 0, 0, 0)}});
  const Names names = fieldsOf(convert(*node).get());
  const auto at = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_EQ(at("bandwidthmode"), 5);
  EXPECT_LT(at("frequency"), at("x"));
  EXPECT_LT(at("x"), at("count"));
  EXPECT_EQ(names.back(), "settimestamp");
}

TEST(MatlabVisitor, ImpedanceSweepKeepsBothFlags) {
  CoreSweeperWave wave(2, 1, 9, 0, 0);
  wave.setIntegerSignalValue("flags", 0x40, 0);
  auto node = nodeOf<CoreSweeperWave>(true, {{wave}});
  const MxArrayPtr s = convert(*node);
  const Names names = fieldsOf(s.get());
  EXPECT_EQ(std::count(names.begin(), names.end(), "flags"), 1);
  EXPECT_EQ(names.at(2), "flags");
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "flags")), 9u);
  // The integer signals in name order: count, flags, nexttimestamp, settimestamp.
  const Names integers(names.end() - 4, names.end());
  EXPECT_EQ(integers, (Names{"count", "flags_1", "nexttimestamp", "settimestamp"}));
  EXPECT_EQ(classOf(field(s.get(), "flags_1")), "uint64");
  EXPECT_EQ(valuesOf<uint64_t>(field(s.get(), "flags_1")), (std::vector<uint64_t>{0x40}));
}

TEST(MatlabVisitor, ValidHeaderLeadsEveryModuleWave) {
  auto node = nodeOf<CoreSweeperWave>(true, {{CoreSweeperWave(0, 1, 0, 0, 0), CoreSweeperWave(0, 1, 0, 0, 0)}});
  setGrid(*node, 0, 0, true);
  const MxArrayPtr s = convert(*node);
  EXPECT_EQ(fieldsOf(s.get()).front(), "header");
  EXPECT_EQ(fieldsOf(s.get()).at(1), "timestamp");
  EXPECT_EQ(classOf(field(s.get(), "header", 1)), "struct");
  EXPECT_NE(field(s.get(), "header", 0), field(s.get(), "header", 1));

  auto chunked = nodeOf<CoreAdvisorWave>(true, {{CoreAdvisorWave()}, {}});
  chunked->setChunked(true);
  const MxArrayPtr cells = convert(*chunked);
  ASSERT_EQ(sizeOf(cells.get()), (Size{1, 2}));
  EXPECT_EQ(classOf(test::cell(cells.get(), 0)), "struct");
  EXPECT_EQ(classOf(test::cell(cells.get(), 1)), "uint64");
}

TEST(MatlabVisitor, SpectrumWaves) {
  CoreSpectrumWave wave(1, 2);
  CoreSpectrumWaveHeader& header = wave.getHeader();
  header.timestamp = 77;
  header.flags = 1;
  header.spectrummode = 2;
  header.window = 3;
  header.bandwidth = 10.0;
  header.rate = 20.0;
  header.center = 30.0;
  header.resolution = 40.0;
  header.aliasingreject = 50.0;
  header.nenbw = 1.5;
  header.overlap = 0.25;
  wave.getSignal("r") = {0.5, 0.75};
  auto node = nodeOf<CoreSpectrumWave>(true, {{wave}});
  const MxArrayPtr s = convert(*node);
  ASSERT_EQ(sizeOf(s.get()), (Size{1, 1}));
  EXPECT_EQ(fieldsOf(s.get()),
            (Names{"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window", "bandwidth", "rate",
                   "center", "resolution", "aliasingreject", "nenbw", "overlap", "filter", "grid", "r", "x", "y"}));
  EXPECT_EQ(scalarOf<uint64_t>(field(s.get(), "timestamp")), 77u);
  EXPECT_EQ(scalarOf<uint64_t>(field(s.get(), "samplecount")), 2u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "sampleformat")), 1u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "window")), 3u);
  EXPECT_EQ(classOf(field(s.get(), "spectrummode")), "uint8");
  EXPECT_EQ(classOf(field(s.get(), "overlap")), "double");
  EXPECT_EQ(scalarOf<double>(field(s.get(), "aliasingreject")), 50.0);
  EXPECT_EQ(scalarOf<double>(field(s.get(), "nenbw")), 1.5);
  EXPECT_EQ(scalarOf<double>(field(s.get(), "overlap")), 0.25);
  EXPECT_EQ(valuesOf<double>(field(s.get(), "r")), (std::vector<double>{0.5, 0.75}));
  EXPECT_EQ(sizeOf(field(s.get(), "filter")), (Size{1, 2}));
}

TEST(MatlabVisitor, AdvisorWaves) {
  auto node = nodeOf<CoreAdvisorWave>(
      true, {{CoreAdvisorWave(2, 4, {1.0, 10.0, 100.0}, {0.1, 0.2, 0.3}, {-1.0, -2.0, -3.0}), CoreAdvisorWave()}});
  const MxArrayPtr s = convert(*node);
  ASSERT_EQ(sizeOf(s.get()), (Size{1, 2}));
  EXPECT_EQ(fieldsOf(s.get()), (Names{"timestamp", "samplecount", "flags", "sampleformat", "grid", "x", "y"}));
  EXPECT_EQ(scalarOf<uint64_t>(field(s.get(), "samplecount")), 3u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "flags")), 4u);
  EXPECT_EQ(scalarOf<uint8_t>(field(s.get(), "sampleformat")), 2u);
  EXPECT_EQ(classOf(field(s.get(), "sampleformat")), "uint8");
  EXPECT_EQ(valuesOf<double>(field(s.get(), "y")), (std::vector<double>{-1.0, -2.0, -3.0}));
  EXPECT_EQ(sizeOf(field(s.get(), "grid", 1)), (Size{1, 0}));
}

// ---- Single values -------------------------------------------------------------------------

TEST(MatlabValues, ScalarsAndCells) {
  EXPECT_EQ(classOf(toMatlabInt64(-3).get()), "int64");
  EXPECT_EQ(classOf(toMatlabUint64(3).get()), "uint64");
  EXPECT_EQ(classOf(toMatlabLogical(true).get()), "logical");
  const MxArrayPtr empty = toMatlabStringCell({});
  EXPECT_EQ(sizeOf(empty.get()), (Size{1, 0}));
  const MxArrayPtr two = toMatlabStringCell({"a", "bc"});
  EXPECT_EQ(test::textOf(test::cell(two.get(), 1)), "bc");
  const MxArrayPtr complex = toMatlabComplex(1.0, -2.0);
  EXPECT_TRUE(mxIsComplex(complex.get()));
  EXPECT_EQ(*mxGetPi(complex.get()), -2.0);
}

TEST(ArgumentConversion, VectorsKeepTheirBits) {
  MxArrayPtr int16s = createNumeric(1, 2, mxINT16_CLASS);
  dataOf<int16_t>(int16s.get())[0] = 1;
  dataOf<int16_t>(int16s.get())[1] = -1;
  const MatlabVector v = matlabToQVVector(int16s.get());
  EXPECT_EQ(v.elementType, QV_VECTOR_ELEMENT_TYPE_UINT16);
  EXPECT_EQ(v.count, 2u);
  EXPECT_EQ(static_cast<const uint16_t*>(v.data)[1], 0xFFFFu);
  EXPECT_FALSE(v.buffer);

  MxArrayPtr complex = createNumeric(1, 2, mxDOUBLE_CLASS, mxCOMPLEX);
  mxGetPr(complex.get())[0] = 1;
  mxGetPi(complex.get())[0] = 2;
  mxGetPr(complex.get())[1] = 3;
  mxGetPi(complex.get())[1] = 4;
  const MatlabVector c = matlabToQVVector(complex.get());
  EXPECT_EQ(c.elementType, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  const auto* d = static_cast<const double*>(c.data);
  EXPECT_EQ((std::vector<double>(d, d + 4)), (std::vector<double>{1, 2, 3, 4}));
}

TEST(ArgumentConversion, TruncationSaturates) {
  EXPECT_EQ(truncateToInt64(2.9), 2);
  EXPECT_EQ(truncateToInt64(-2.9), -2);
  EXPECT_EQ(truncateToInt64(std::nan("")), 0);
  EXPECT_EQ(truncateToInt64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(truncateToInt64(-1e300), std::numeric_limits<int64_t>::min());
}

// A long poll's columns are hundreds of MB written right after they are made; in ordinary pages
// each 4 KiB of them costs a fault of its own.
TEST(MxArrays, ALargeArrayForWritingAsksForHugePages) {
  if (!test::hugePagesAvailable()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  const size_t rows = (64u << 20) / sizeof(double);
  const MxArrayPtr array = createUninitNumeric(rows, 1, mxDOUBLE_CLASS);
  const auto* data = static_cast<const double*>(mxGetData(array.get()));
  EXPECT_NE(test::mappingFlags(data + rows / 2).find(" hg "), std::string::npos);
}

}  // namespace
}  // namespace quvane
