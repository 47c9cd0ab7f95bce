// The HDF5 writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format HDF5; the files are read back by h5py.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "h5_check.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/test/eventually.hpp"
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

}  // namespace
}  // namespace quvane::test
