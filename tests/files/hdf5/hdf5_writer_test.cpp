// The HDF5 writer's files, read back by h5py and h5dump.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "h5_check.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

class Hdf5WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / fs::unique_path("hdf5-writer-%%%%-%%%%");
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string file(uint64_t sequence = 0, uint64_t index = 0) const {
    char name[64];
    std::snprintf(name, sizeof name, "run_%03llu/run_%05llu.h5", static_cast<unsigned long long>(sequence),
                  static_cast<unsigned long long>(index));
    return (folder_ / name).string();
  }

  HDF5Interface makeInterface(uint64_t groupOffset = 0, int32_t fileMode = 0) {
    return HDF5Interface(folder_.string(), "run", 0, "daq", DeviceType(), groupOffset, false, fileMode);
  }

  int checkWithH5py(const std::string& path, const std::string& json) const {
    return test::checkWithH5py(folder_, path, json);
  }

  fs::path folder_;
};

template <typename S>
std::shared_ptr<qvData<S>> chunked(uint64_t created, std::vector<S> samples, uint32_t gridRows = 0) {
  auto node = std::make_shared<qvData<S>>(true);
  node->setChunked(true);
  node->growBy(1);
  node->lastChunk().header->created_timestamp = created;
  node->lastChunk().header->grid_rows = gridRows;
  node->lastChunk().header->history_name = "history entry";
  node->lastChunk().samples = std::move(samples);
  return node;
}

CoreDemodSample demod(uint64_t t) {
  CoreDemodSample s;
  s.timestamp = t;
  s.x = static_cast<double>(t);
  s.y = -static_cast<double>(t);
  s.frequency = 1e3;
  s.phase = 0.5;
  s.bits = 0xffffffffu;
  s.trigger = 2;
  s.auxin0 = 0.25;
  s.auxin1 = 0.75;
  return s;
}

TEST_F(Hdf5WriterTest, EveryNodeTypeIsReadBackWithItsLayout) {
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = chunked<CoreDemodSample>(10, {demod(1), demod(2), demod(3)});
  tree["/dev1/double"] = chunked<CoreDouble>(10, {CoreDouble(5, 1.5), CoreDouble(6, 2.5)});
  tree["/dev1/integer"] = chunked<CoreInteger>(10, {CoreInteger{7, -1}});
  tree["/dev1/string"] = chunked<CoreString>(10, {CoreString{8, ""}, CoreString{9, "abc"}});
  CoreImpedanceSample z;
  z.timestamp = 11;
  z.flags = 0xffffffffu;
  z.realz = 3.0;
  tree["/dev1/imps/0/sample"] = chunked<CoreImpedanceSample>(10, {z});
  CoreScopeWave wave;
  wave.timestamp = 12;
  wave.sampleformat = kScopeFormatFloat;
  wave.floatSamples = {1.f, 2.f, 3.f};
  wave.flags = 8;
  tree["/dev1/scopes/0/wave"] = chunked<CoreScopeWave>(10, {wave});
  CoreSweeperWave sweep(0, 4, 1, 2, 3);
  sweep.setTimestamp(13);
  tree["/sweep/sample"] = chunked<CoreSweeperWave>(10, {sweep});
  CoreAuxInSample aux;
  aux.timestamp = 14;
  aux.ch0 = 0.5;
  aux.ch1 = -0.5;
  tree["/dev1/auxins/0/sample"] = chunked<CoreAuxInSample>(10, {aux});

  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);

  const std::string json = R"({
    "datasets": {
      "/000/dev1/demods/0/sample/x": [[3], "float64", [1.0, 2.0, 3.0]],
      "/000/dev1/demods/0/sample/dio": [[3], "uint64", [4294967295, 4294967295, 4294967295]],
      "/000/dev1/demods/0/sample/timestamp": [[3], "uint64", [1, 2, 3]],
      "/000/dev1/demods/0/sample/auxin1": [[3], "float64", [0.75, 0.75, 0.75]],
      "/000/dev1/double/value": [[2], "float64", [1.5, 2.5]],
      "/000/dev1/double/timestamp": [[2], "uint64", [5, 6]],
      "/000/dev1/integer/value": [[1], "int64", [-1]],
      "/000/dev1/string/value": [[2], "str", ["", "abc"]],
      "/000/dev1/imps/0/sample/flags": [[1], "uint32", [4294967295]],
      "/000/dev1/imps/0/sample/realz": [[1], "float64", [3.0]],
      "/000/dev1/scopes/0/wave/wave": [[3], "float32", [1.0, 2.0, 3.0]],
      "/000/dev1/scopes/0/wave/channelenable": [[4], "uint8", [0, 0, 0, 0]],
      "/000/dev1/scopes/0/wave/flags": [[1], "uint8", [8]],
      "/000/dev1/scopes/0/wave/samplecount": [[1], "uint32", null],
      "/000/sweep/sample/timestamp": [[1], "uint64", [13]],
      "/000/sweep/sample/grid": [[4], "float64", null],
      "/000/dev1/double/chunkheader": [[1], null, null],
      "/000/dev1/auxins/0/sample/timestamp": [[1], "uint64", [14]],
      "/000/dev1/auxins/0/sample/ch0": [[1], "float64", [0.5]],
      "/000/dev1/auxins/0/sample/ch1": [[1], "float64", [-0.5]]
    },
    "attrs": {
      "/": {"module": "daq", "author": "file created by Tessora, Quvane", "Tessora HDF5 Version": "1.0",
            "Tessora Release": "23.02", "Tessora Version": "23.02.41338", "devicetype": null,
            "file creation date": null},
      "/000/dev1/demods/0/sample": {"nodetype": "CoreDemodSample", "timebase": null},
      "/000/dev1/scopes/0/wave": {"nodetype": "qvScopeWave"},
      "/000/sweep/sample": {"nodetype": "CoreSweeperWave"}
    },
    "compound": {
      "/000/dev1/double/chunkheader": {"activerow": 0, "bandwidth": 8, "center": 24, "changedtimestamp": 32,
        "chunksizebytes": 40, "color": 48, "createdtimestamp": 56, "dataloss": 64, "flags": 68, "gridcoldelta": 72,
        "gridcoloffset": 80, "gridcols": 88, "griddirection": 92, "gridmode": 96, "gridoperation": 100,
        "gridrepetitions": 104, "gridrowdelta": 112, "gridrowoffset": 120, "gridrows": 128, "groupindex": 132,
        "mindelta": 136, "moduleflags": 144, "name": 152, "nenbw": 160, "ratechange": 168, "status": 172,
        "systemtime": 176, "trigger": 184, "triggernumber": 192},
      "/000/sweep/sample/sweeperheader": {"samplecount": 0, "flags": 8, "sampleformat": 9, "sweepmode": 10,
        "bandwidthmode": 11}
    },
    "size": {"/000/dev1/double/chunkheader": 200, "/000/sweep/sample/sweeperheader": 16}
  })";
  EXPECT_EQ(checkWithH5py(file(), json), 0);
  // A second, independent reader.
  const std::string dump = "h5dump -H '" + file() + "' > /dev/null";
  EXPECT_EQ(std::system(dump.c_str()), 0);
}

TEST_F(Hdf5WriterTest, TheOtherNodeTypesAreDatasetsNamedAsInTheCsvAndMatFiles) {
  CoreNodeTree tree;
  const auto dio = [](uint64_t t, uint32_t bits) {
    CoreDioSample s;
    s.timestamp = t;
    s.bits = bits;
    return s;
  };
  tree["/dev1/dios/0/input"] = chunked<CoreDioSample>(10, {dio(1, 0xff), dio(2, 7)});
  CoreComplex complex;
  complex.timestamp = 3;
  complex.value = {1.5, -2.5};
  tree["/dev1/complex"] = chunked<CoreComplex>(10, {complex});
  CoreCounterSample counter;
  counter.timestamp = 4;
  counter.counter = -3;
  counter.trigger = 1;
  tree["/dev1/cnts/0/sample"] = chunked<CoreCounterSample>(10, {counter});
  CoreTriggerSample trigger;
  trigger.timestamp = 5;
  trigger.sampletick = 50;
  trigger.missedtrigger = 2;
  trigger.sequenceindex = 9;
  tree["/dev1/triggers/in"] = chunked<CoreTriggerSample>(10, {trigger});
  CoreTreeChange change;
  change.timestamp = 6;
  change.action = 1;
  change.name = "/dev1/added";
  tree["/dev1/tree"] = chunked<CoreTreeChange>(10, {change});
  CoreAsyncReply reply;
  reply.timestamp = 7;
  reply.sampletimestamp = 70;
  reply.command = 3;
  reply.tag = 11;
  tree["/dev1/reply"] = chunked<CoreAsyncReply>(10, {reply});
  tree["/dev1/text"] = chunked<std::string>(10, {std::string("hello")});
  CorePwaWave pwa;
  pwa.timestamp = 8;
  pwa.frequency = 1e3;
  pwa.harmonic = 2;
  pwa.bins.resize(2);
  pwa.bins[0].x = 0.25;
  pwa.bins[1].countbin = 4;
  tree["/dev1/pwas/0/wave"] = chunked<CorePwaWave>(10, {pwa});
  CoreSpectrumWave spectrum(1, 3);
  spectrum.setTimestamp(9);
  spectrum.getHeader().center = 1e6;
  spectrum.getSignal("x") = {1.0, 2.0, 3.0};
  tree["/zoom/sample"] = chunked<CoreSpectrumWave>(10, {spectrum});
  CoreAdvisorWave advisor(0, 0, {1.0, 2.0}, {0.5, 0.5}, {-0.5, -0.5});
  advisor.setTimestamp(12);
  tree["/advisor/bode"] = chunked<CoreAdvisorWave>(10, {advisor});
  const auto vector = [](uint64_t t, QVVectorElementType_enum type, std::vector<uint8_t> bytes) {
    CoreVectorData v;
    v.setTimestamp(t);
    v.assignBytes(type, bytes);
    return v;
  };
  tree["/dev1/vector/u16"] = chunked<CoreVectorData>(10, {vector(13, QV_VECTOR_ELEMENT_TYPE_UINT16, {1, 0, 2, 1})});
  tree["/dev1/vector/text"] = chunked<CoreVectorData>(10, {vector(14, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, {'a', 'b', 0})});
  const double iq[] = {1.0, -1.0, 2.0, -2.0};
  std::vector<uint8_t> iqBytes(sizeof iq);
  std::memcpy(iqBytes.data(), iq, sizeof iq);
  tree["/dev1/vector/iq"] = chunked<CoreVectorData>(10, {vector(15, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, iqBytes)});

  test::LogCapture log;
  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_FALSE(log.contains("left out")) << log.text();

  EXPECT_EQ(checkWithH5py(file(), R"({
    "datasets": {
      "/000/dev1/dios/0/input/bits": [[2], "uint32", [255, 7]],
      "/000/dev1/dios/0/input/timestamp": [[2], "uint64", [1, 2]],
      "/000/dev1/complex/real": [[1], "float64", [1.5]],
      "/000/dev1/complex/imag": [[1], "float64", [-2.5]],
      "/000/dev1/cnts/0/sample/counter": [[1], "int32", [-3]],
      "/000/dev1/cnts/0/sample/trigger": [[1], "uint32", [1]],
      "/000/dev1/triggers/in/sampletick": [[1], "uint64", [50]],
      "/000/dev1/triggers/in/missedtrigger": [[1], "uint32", [2]],
      "/000/dev1/triggers/in/sequenceindex": [[1], "uint32", [9]],
      "/000/dev1/tree/action": [[1], "uint32", [1]],
      "/000/dev1/tree/name": [[1], "str", ["/dev1/added"]],
      "/000/dev1/reply/command": [[1], "uint16", [3]],
      "/000/dev1/reply/sampletimestamp": [[1], "uint64", [70]],
      "/000/dev1/reply/tag": [[1], "uint32", [11]],
      "/000/dev1/text/value": [[1], "str", ["hello"]],
      "/000/dev1/pwas/0/wave/frequency": [[1], "float64", [1000.0]],
      "/000/dev1/pwas/0/wave/harmonic": [[1], "uint32", [2]],
      "/000/dev1/pwas/0/wave/x": [[2], "float64", null],
      "/000/dev1/pwas/0/wave/countbin": [[2], "uint32", [0, 4]],
      "/000/zoom/sample/x": [[3], "float64", [1.0, 2.0, 3.0]],
      "/000/zoom/sample/center": [[1], "float64", [1000000.0]],
      "/000/zoom/sample/timestamp": [[1], "uint64", [9]],
      "/000/advisor/bode/grid": [[2], "float64", [1.0, 2.0]],
      "/000/advisor/bode/y": [[2], "float64", [-0.5, -0.5]],
      "/000/dev1/vector/u16/vector": [[2], "uint16", [1, 258]],
      "/000/dev1/vector/u16/timestamp": [[1], "uint64", [13]],
      "/000/dev1/vector/text/vector": [[1], "str", ["ab"]],
      "/000/dev1/vector/iq/real": [[2], "float64", [1.0, 2.0]],
      "/000/dev1/vector/iq/imag": [[2], "float64", [-1.0, -2.0]]
    },
    "attrs": {"/000/zoom/sample": {"nodetype": "CoreSpectrumWave"}, "/000/dev1/pwas/0/wave": {"nodetype": "qvPwaWave"}}
  })"),
            0);
}

// A scope shot keeps its samples in the type of its sample format, as the recorder and the poll
// hand them over (raw units for the integer formats); those held in the event are written too.
TEST_F(Hdf5WriterTest, ScopeShotsOfEverySampleFormatKeepTheirSamples) {
  static const int16_t shorts[] = {-32768, 1, 32767, 2};
  struct Case {
    const char* path;
    uint8_t format;
    std::function<void(CoreScopeWave&)> fill;
    const char* dataset;  // shape, dtype and values as h5py reads them
  };
  const Case cases[] = {
      {"/dev1/scopes/0/wave", kScopeFormatInt16, [](CoreScopeWave& w) { w.int16Samples = {-32768, 0, 32767, 5}; },
       R"([[4], "int16", [-32768, 0, 32767, 5]])"},
      {"/dev1/scopes/1/wave", kScopeFormatInt16 | kScopeInterleaved,
       [](CoreScopeWave& w) { w.int16View = std::span<const int16_t>(shorts); }, R"([[4], "int16", [-32768, 1, 32767, 2]])"},
      {"/dev1/scopes/2/wave", kScopeFormatInt32,
       [](CoreScopeWave& w) { w.int32Samples = {-2147483647 - 1, 2147483647, 7}; },
       R"([[3], "int32", [-2147483648, 2147483647, 7]])"},
      {"/dev1/scopes/3/wave", kScopeFormatFloat, [](CoreScopeWave& w) { w.floatSamples = {0.5f, -1.25f}; },
       R"([[2], "float32", [0.5, -1.25]])"},
  };
  CoreNodeTree tree;
  std::string json;
  for (const Case& c : cases) {
    CoreScopeWave wave;
    wave.timestamp = 40;
    wave.sampleformat = c.format;
    c.fill(wave);
    tree[c.path] = chunked<CoreScopeWave>(10, {wave});
    json += std::string(json.empty() ? "" : ", ") + "\"/000" + c.path + "/wave\": " + c.dataset;
  }
  test::LogCapture log;
  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_FALSE(log.contains("left out")) << log.text();
  EXPECT_EQ(checkWithH5py(file(), "{\"datasets\": {" + json + "}}"), 0);
}

TEST_F(Hdf5WriterTest, DataWithoutAnHdf5FormIsNamedInAWarning) {
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = chunked<CoreDemodSample>(10, {demod(1)});
  CoreVectorData odd;
  odd.setTimestamp(2);
  odd.assignBytes(static_cast<QVVectorElementType_enum>(42), std::vector<uint8_t>{1, 2});
  tree["/dev1/vector/odd"] = chunked<CoreVectorData>(10, {odd});
  CoreScopeWave first;
  first.timestamp = 3;
  first.sampleformat = kScopeFormatFloat;
  first.floatSamples = {1.f};
  CoreScopeWave second = first;
  second.timestamp = 4;
  tree["/dev1/scopes/0/wave"] = chunked<CoreScopeWave>(10, {first, second});
  CoreScopeWave unknown;
  unknown.sampleformat = 3;  // no layout of samples: nothing to read
  tree["/dev1/scopes/1/wave"] = chunked<CoreScopeWave>(10, {unknown});

  installHdf5SaveWriter();
  const auto hdf5 = static_cast<uint32_t>(SaveFileFormat::Hdf5);
  test::LogCapture log;
  std::string leftOut;
  EXPECT_NO_THROW(leftOut = checkSaveWriterTakes(hdf5, tree));
  EXPECT_EQ(leftOut, "File format HDF5 holds only data of known kinds; these nodes are left out of the file: "
                     "/dev1/scopes/1/wave: scope waves, /dev1/vector/odd: vectors.");
  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_TRUE(log.contains("HDF5 holds one wave per chunk: the first of the 2 waves of a chunk of /dev1/scopes/0/wave is in "
                           "the file, 1 is left out."))
      << log.text();
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {"/000/dev1/demods/0/sample/x": [[1], "float64", [1.0]],
      "/000/dev1/scopes/0/wave/timestamp": [[1], "uint64", [3]],
      "/000/dev1/scopes/0/wave/wave": [[1], "float32", [1.0]]}, "absent": ["/000/dev1/vector", "/000/dev1/scopes/1"]})"),
            0);

  // On the save road, results of which no node has an HDF5 form are refused.
  CoreNodeTree none{{"/dev1/vector/odd", tree["/dev1/vector/odd"]}};
  try {
    checkSaveWriterTakes(hdf5, none);
    ADD_FAILURE() << "no refusal";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()),
              "File format HDF5 holds only data of known kinds, and these results have none "
              "(/dev1/vector/odd: vectors).");
  }
}

TEST_F(Hdf5WriterTest, ExtendibleDatasetsGrowAcrossSaves) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->growBy(1);
  node->lastChunk().samples = {CoreDouble(1, 1.0), CoreDouble(2, 2.0)};
  CoreNodeTree tree{{"/dev1/value", node}};
  HDF5Interface writer = makeInterface(0, 2);
  EXPECT_EQ(writer.write(tree), 1u);
  node->lastChunk().samples = {CoreDouble(3, 3.0)};
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {"/000/dev1/value/value": [[3], "float64", [1.0, 2.0, 3.0]],
      "/000/dev1/value/timestamp": [[3], "uint64", [1, 2, 3]]}, "absent": ["/000/dev1/value/chunkheader"]})"),
            0);
}

TEST_F(Hdf5WriterTest, ContinuousDemodulatorFieldsAreAppendedInPlaceWithTheirBitsWidened) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  node->lastChunk().samples = {demod(1), demod(2)};
  node->growBy(1);  // a second chunk of the continuous history is appended, not dropped
  node->lastChunk().samples = {demod(3)};
  CoreNodeTree tree{{"/dev1/demods/0/sample", node}};
  HDF5Interface writer = makeInterface(0, 2);
  EXPECT_EQ(writer.write(tree), 1u);
  auto next = std::make_shared<qvData<CoreDemodSample>>(true);
  next->growBy(1);
  next->lastChunk().samples = {demod(4)};
  tree["/dev1/demods/0/sample"] = next;
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {
      "/000/dev1/demods/0/sample/x": [[4], "float64", [1.0, 2.0, 3.0, 4.0]],
      "/000/dev1/demods/0/sample/y": [[4], "float64", [-1.0, -2.0, -3.0, -4.0]],
      "/000/dev1/demods/0/sample/timestamp": [[4], "uint64", [1, 2, 3, 4]],
      "/000/dev1/demods/0/sample/dio": [[4], "uint64", [4294967295, 4294967295, 4294967295, 4294967295]],
      "/000/dev1/demods/0/sample/trigger": [[4], "uint64", [2, 2, 2, 2]]}})"),
            0);
}

// Large chunks are written in blocks, all fields of a block together, and the storage chunks of a
// new extendible dataset whole: sizes around those boundaries, and an append after them.
TEST_F(Hdf5WriterTest, LargeDemodulatorChunksAreReadBackWhole) {
  struct Case {
    bool continuous;
    uint64_t first;
    uint64_t appended;
  };
  for (const Case c : {Case{false, 300001, 0}, Case{false, 131072, 0}, Case{true, 250001, 1000}, Case{true, 200000, 0},
                       Case{true, 50, 300000}}) {
    SCOPED_TRACE(testing::Message() << "continuous " << c.continuous << ", " << c.first << " + " << c.appended);
    const std::string sequence = std::to_string(c.first) + "_" + std::to_string(c.appended);
    auto samplesFrom = [](uint64_t from, uint64_t n) {
      std::vector<CoreDemodSample> samples;
      for (uint64_t t = from; t < from + n; ++t) samples.push_back(demod(t));
      return samples;
    };
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    node->setChunked(!c.continuous);
    node->growBy(1);
    node->lastChunk().header->created_timestamp = 7;
    node->lastChunk().samples = samplesFrom(0, c.first);
    CoreNodeTree tree{{"/dev1/demods/0/sample", node}};
    HDF5Interface writer(folder_.string(), sequence, 0, "daq", DeviceType(), 0, false, c.continuous ? 2 : 0);
    EXPECT_EQ(writer.write(tree), 1u);
    if (c.appended != 0) {
      node->lastChunk().samples = samplesFrom(c.first, c.appended);
      EXPECT_EQ(writer.write(tree), 1u);
    }
    const uint64_t n = c.first + c.appended;
    const std::string group = "\"/000/dev1/demods/0/sample/";
    const std::string json = "{\"ramps\": {" + group + "timestamp\": [" + std::to_string(n) + ", \"uint64\", 0, 1], " +
                             group + "x\": [" + std::to_string(n) + ", \"float64\", 0, 1], " + group + "y\": [" +
                             std::to_string(n) + ", \"float64\", 0, -1], " + group + "dio\": [" + std::to_string(n) +
                             ", \"uint64\", 4294967295, 0], " + group + "trigger\": [" + std::to_string(n) +
                             ", \"uint64\", 2, 0], " + group + "frequency\": [" + std::to_string(n) +
                             ", \"float64\", 1000, 0], " + group + "auxin1\": [" + std::to_string(n) +
                             ", \"float64\", 0.75, 0]}}";
    EXPECT_EQ(checkWithH5py((folder_ / (sequence + "_000") / (sequence + "_00000.h5")).string(), json), 0);
  }
}

// Fields of 4 and 8 bytes side by side: with an odd count, a dataset that starts where a 4-byte
// one ends lies at 4 modulo 8 in the file, and its values are gathered straight into the file's
// pages (the sanitized build checks every store there).
TEST_F(Hdf5WriterTest, LargeChunksOfNarrowAndWideFieldsWithOddCountsAreReadBackWhole) {
  struct Case {
    const char* path;
    std::function<std::shared_ptr<QvNode>(uint64_t n)> node;
    std::vector<std::tuple<const char*, const char*, int64_t, int64_t>> ramps;  // dataset, dtype, first, step
  };
  auto samplesOf = []<typename S>(uint64_t n, void (*fill)(S&, uint64_t)) {
    std::vector<S> samples(n);
    for (uint64_t k = 0; k < n; ++k) fill(samples[k], k);
    return chunked<S>(7, std::move(samples));
  };
  const Case cases[] = {
      {"/dev1/dios/0/input",
       [&](uint64_t n) {
         return samplesOf(n, +[](CoreDioSample& s, uint64_t k) {
           s.timestamp = 10 + k;
           s.bits = static_cast<uint32_t>(3 * k);
         });
       },
       {{"bits", "uint32", 0, 3}, {"timestamp", "uint64", 10, 1}}},
      {"/dev1/cnts/0/sample",
       [&](uint64_t n) {
         return samplesOf(n, +[](CoreCounterSample& s, uint64_t k) {
           s.timestamp = 20 + 2 * k;
           s.counter = -static_cast<int32_t>(k);
           s.trigger = static_cast<uint32_t>(k);
         });
       },
       {{"counter", "int32", 0, -1}, {"trigger", "uint32", 0, 1}, {"timestamp", "uint64", 20, 2}}},
      {"/dev1/triggers/0/sample",
       [&](uint64_t n) {
         return samplesOf(n, +[](CoreTriggerSample& s, uint64_t k) {
           s.timestamp = 30 + k;
           s.sampletick = 5 * k;
           s.trigger = static_cast<uint32_t>(k);
           s.sequenceindex = static_cast<uint32_t>(k + 1);
         });
       },
       {{"trigger", "uint32", 0, 1}, {"sequenceindex", "uint32", 1, 1}, {"timestamp", "uint64", 30, 1},
        {"sampletick", "uint64", 0, 5}}},
  };
  for (const uint64_t n : {uint64_t{131073}, uint64_t{262147}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.path << ", " << n << " samples");
      const std::string sequence = "odd" + std::to_string(n);
      CoreNodeTree tree{{c.path, c.node(n)}};
      HDF5Interface writer(folder_.string(), sequence, 0, "daq", DeviceType(), 0, false, 0);
      EXPECT_EQ(writer.write(tree), 1u);
      std::string json;
      for (const auto& [name, dtype, first, step] : c.ramps) {
        json += std::string(json.empty() ? "" : ", ") + "\"/000" + c.path + "/" + name + "\": [" + std::to_string(n) +
                ", \"" + dtype + "\", " + std::to_string(first) + ", " + std::to_string(step) + "]";
      }
      EXPECT_EQ(checkWithH5py((folder_ / (sequence + "_000") / (sequence + "_00000.h5")).string(),
                              "{\"ramps\": {" + json + "}}"),
                0);
      fs::remove_all(folder_ / (sequence + "_000"));
    }
  }
}

TEST_F(Hdf5WriterTest, NodeWithoutChunksDoesNotHideTheOthers) {
  auto empty = std::make_shared<qvData<CoreDouble>>(true);
  empty->setChunked(true);
  CoreNodeTree tree{{"/a/empty", empty}, {"/b/value", chunked<CoreDouble>(4, {CoreDouble(1, 9.0)})}};
  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {"/000/b/value/value": [[1], "float64", [9.0]]}})"), 0);
}

TEST_F(Hdf5WriterTest, ChunksWithTheSameTimestampLandInDistinctGroups) {
  auto node = chunked<CoreDouble>(4, {CoreDouble(1, 1.0)});
  node->growBy(1);
  node->lastChunk().header->created_timestamp = 4;
  node->lastChunk().samples = {CoreDouble(2, 2.0)};
  CoreNodeTree tree{{"/a/value", node}, {"/b/value", chunked<CoreDouble>(4, {CoreDouble(1, 5.0)})}};
  HDF5Interface writer = makeInterface(5);
  EXPECT_EQ(writer.write(tree), 2u);
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {"/005/a/value/value": [[1], "float64", [1.0]],
      "/006/a/value/value": [[1], "float64", [2.0]], "/005/b/value/value": [[1], "float64", [5.0]]},
      "absent": ["/006/b"]})"),
            0);
}

TEST_F(Hdf5WriterTest, GridRowsShapeTheDatasetsAndAnIncompleteGridKeepsItsTail) {
  std::vector<CoreDouble> twelve, ten;
  for (uint64_t i = 0; i < 12; ++i) twelve.emplace_back(i, static_cast<double>(i));
  for (uint64_t i = 0; i < 10; ++i) ten.emplace_back(i, static_cast<double>(i));
  CoreNodeTree tree{{"/grid/full", chunked<CoreDouble>(4, twelve, 4)}, {"/grid/partial", chunked<CoreDouble>(4, ten, 3)}};
  HDF5Interface writer = makeInterface();
  EXPECT_EQ(writer.write(tree), 1u);
  EXPECT_EQ(checkWithH5py(file(), R"({"datasets": {
      "/000/grid/full/value": [[4, 3], "float64", [[0,1,2],[3,4,5],[6,7,8],[9,10,11]]],
      "/000/grid/partial/value": [[10], "float64", [0,1,2,3,4,5,6,7,8,9]]}})"),
            0);
}

TEST_F(Hdf5WriterTest, AFileThatCannotBeOpenedIsAnError) {
  fs::create_directories(fs::path(file()).parent_path());
  {
    std::ofstream garbage(file());
    garbage << "not an HDF5 file";
  }
  CoreNodeTree tree{{"/a/value", chunked<CoreDouble>(4, {CoreDouble(1, 1.0)})}};
  HDF5Interface writer = makeInterface();
  try {
    writer.write(tree);
    FAIL() << "no error";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("Unable to create file " + file()), std::string::npos) << e.what();
  }
}

TEST_F(Hdf5WriterTest, ASequenceFolderThatCannotBeMadeIsAnErrorNamingIt) {
  std::ofstream(folder_ / "plain") << "a file where a folder should be";
  CoreNodeTree tree{{"/a/value", chunked<CoreDouble>(4, {CoreDouble(1, 1.0)})}};
  HDF5Interface writer((folder_ / "plain" / "saves").string(), "run", 0, "daq", DeviceType(), 0, false, 0);
  try {
    writer.write(tree);
    FAIL() << "no error";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
    // With the system's reason.
    const std::string text = e.what();
    const std::string named = "Cannot create the folder " + (folder_ / "plain" / "saves" / "run_000").string() + ": ";
    EXPECT_EQ(text.find(named), 0u) << text;
    EXPECT_GT(text.size(), named.size()) << text;
  }
}

}  // namespace
}  // namespace quvane
