// The MAT writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format MAT into numbered folders and files; octave-cli
// loads each file.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "octave_check.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/modules/save_writer.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/temp_dir.hpp"
#include "saving_test_module.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(MatSaveRoad, AModuleSavesItsResultsAsMatFilesIntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installMatSaveWriter(nodeToMAT);
  TempDir dir;
  sim::DataServerSim server;
  server.start();
  SavingTestModuleMaker maker{dir.path().string()};
  ApiSession api{maker};
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule(SavingTestModule::kName);
  auto& module = dynamic_cast<SavingTestModule&>(api.getModuleByHandle(handle));

  module.addResultChunk(100);
  api.setModuleParameter<std::string>(handle, "save/filename", "road");
  api.setModuleParameter<int64_t>(handle, "save/fileformat", static_cast<int64_t>(SaveFileFormat::Mat));
  for (const std::string folder : {"road_000", "road_001"}) {
    const fs::path file = dir.path() / folder / "road_00000.mat";
    api.setModuleParameter<int64_t>(handle, "save/save", 1);
    ASSERT_TRUE(eventually([&] { return api.moduleGetInt(handle, "save/save") == 0 && fs::exists(file); })) << folder;
    EXPECT_EQ(runOctaveCheck("check_mat_road('" + file.string() + "')"), 0) << file;
  }
}

}  // namespace
}  // namespace quvane::test
