// The MAT writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format MAT into numbered folders and files; octave-cli
// loads each file.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "octave_check.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "save_road_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(MatSaveRoad, AModuleSavesItsResultsAsMatFilesIntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installMatSaveWriter(nodeToMAT);
  SaveRoadSession session;
  session.module.addResultChunk(100);
  session.saveAs("road", SaveFileFormat::Mat);
  for (const std::string folder : {"road_000", "road_001"}) {
    const fs::path file = session.dir.path() / folder / "road_00000.mat";
    ASSERT_TRUE(session.save(file)) << folder;
    EXPECT_EQ(runOctaveCheck("check_mat_road('" + file.string() + "')"), 0) << file;
  }
}

}  // namespace
}  // namespace quvane::test
