// The HDF5 writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format HDF5, and so does the recorder with the simulator's
// scope shots; the files are read back by h5py.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "h5_check.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"
#include "save_road_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(Hdf5SaveRoad, AModuleSavesItsResultsAsHdf5IntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installHdf5SaveWriter();
  SaveRoadSession session;
  const TempDir& dir = session.dir;
  SavingTestModule& module = session.module;

  session.saveAs("road", SaveFileFormat::Hdf5);
  // Every manual save is a sequence folder of its own, its file numbered from 0, its groups from 000.
  const std::vector<std::pair<uint64_t, std::string>> saves{{100, "road_000"}, {200, "road_001"}};
  for (const auto& [created, folder] : saves) {
    module.addResultChunk(created);
    ASSERT_TRUE(session.save(dir.path() / folder / "road_00000.h5")) << folder;
  }
  // The module's device node is continuous: the first save holds its chunk created at 100, the
  // second its whole history, both chunks appended in one extendible dataset.
  EXPECT_EQ(checkWithH5py(dir.path(), (dir.path() / "road_000" / "road_00000.h5").string(), R"({
      "datasets": {"/000/dev2345/demods/0/sample/value": [[1], "float64", [100.0]],
                   "/000/dev2345/demods/0/sample/timestamp": [[1], "uint64", [100]]},
      "absent": ["/001", "/000/savingtestmodule"],
      "attrs": {"/": {"module": "tester", "author": "file created by Tessora, Quvane", "Tessora HDF5 Version": "1.0"},
                "/000/dev2345/demods/0/sample": {"nodetype": "CoreDouble", "timebase": null}}})"),
            0);
  EXPECT_EQ(checkWithH5py(dir.path(), (dir.path() / "road_001" / "road_00000.h5").string(), R"({
      "datasets": {"/000/dev2345/demods/0/sample/value": [[2], "float64", [100.0, 200.0]],
                   "/000/dev2345/demods/0/sample/timestamp": [[2], "uint64", [100, 200]]},
      "absent": ["/001"]})"),
            0);
  EXPECT_FALSE(fs::exists(dir.path() / "road_002"));
}

// The recorder's continuous recording of the simulator's scope shots (int16 samples), read and then
// saved as HDF5: the first shot of each chunk is in the file with its samples as the read returned
// them, and the warning says how many shots were left out beside it.
TEST(Hdf5SaveRoad, TheRecordersInt16ScopeShotsReadBackEqual) {
  constexpr int64_t kLength = 1024;
  sim::SimOptions options;
  options.timeScale = 10;  // a shot every 10 ms
  sim::DataServerSim server(options);
  server.start();
  TempDir dir;
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  api.setInt("/dev2345/scopes/0/length", kLength);
  const uint64_t handle = api.createModule("record");
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<double>(handle, "buffersize", 0.25);
  api.setModuleParameter<int64_t>(handle, "0/type", 0);
  api.setModuleParameter<std::string>(handle, "save/directory", dir.path().string());
  api.setModuleParameter<std::string>(handle, "save/filename", "shots");
  api.setModuleParameter<int64_t>(handle, "save/fileformat", static_cast<int64_t>(SaveFileFormat::Hdf5));
  const std::string wave = "/dev2345/scopes/0/wave";
  api.moduleSubscribe(handle, wave);
  api.setInt("/dev2345/scopes/0/enable", 1);
  api.moduleExecute(handle);
  // Chunks of shots, as a read hands them over; the save after the read writes what was read.
  std::map<uint64_t, std::vector<CoreScopeWave>> chunks;  // by creation, the order of the file's groups
  ASSERT_TRUE(eventually([&] {
    CoreNodeTree tree;
    api.moduleRead(handle, tree);
    const auto found = tree.find(wave);
    if (found == tree.end()) return false;
    const auto& node = dynamic_cast<qvData<CoreScopeWave>&>(*found->second);
    EXPECT_TRUE(node.chunked());
    for (const auto& chunk : node.chunkList()) chunks[chunk->header->created_timestamp] = chunk->samples;
    return std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.second.size() > 1; });
  }));
  api.moduleFinish(handle);
  api.setInt("/dev2345/scopes/0/enable", 0);

  LogCapture log;
  api.setModuleParameter<int64_t>(handle, "save/save", 1);
  const fs::path file = dir.path() / "shots_000" / "shots_00000.h5";
  ASSERT_TRUE(eventually([&] { return api.moduleGetInt(handle, "save/save") == 0 && fs::exists(file); }));
  std::string datasets;
  int group = 0;
  for (const auto& [created, shots] : chunks) {
    char number[16];
    std::snprintf(number, sizeof number, "/%03d", group++);
    if (shots.empty()) continue;
    const CoreScopeWave& first = shots.front();
    ASSERT_EQ(first.sampleFormat(), kScopeFormatInt16);
    ASSERT_EQ(first.samples<int16_t>().size(), static_cast<size_t>(kLength));
    std::string samples;
    for (const int16_t v : first.samples<int16_t>()) samples += (samples.empty() ? "" : ", ") + std::to_string(v);
    const std::string at = number + wave;
    datasets += std::string(datasets.empty() ? "" : ", ") + "\"" + at + "/wave\": [[" + std::to_string(kLength) +
                "], \"int16\", [" + samples + "]], \"" + at + "/samplecount\": [[1], \"uint32\", [" +
                std::to_string(kLength) + "]], \"" + at + "/timestamp\": [[1], \"uint64\", [" +
                std::to_string(first.timestamp) + "]]";
    if (shots.size() > 1) {
      EXPECT_TRUE(log.contains("the first of the " + std::to_string(shots.size()) + " waves of a chunk of " + wave +
                               " is in the file, " + std::to_string(shots.size() - 1)))
          << log.text();
    }
  }
  EXPECT_EQ(checkWithH5py(dir.path(), file.string(), "{\"datasets\": {" + datasets + "}}"), 0);
}

}  // namespace
}  // namespace quvane::test
