// The MAT export of every node type, read back by octave-cli: check_mat_export.m checks each node
// of the saved fixture tree and compares it with the same tree converted by the front end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "mat_fixture_tree.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"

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

  // Exit status of octave-cli running `call` with the fixture MEX and the check scripts on its path.
  static int octave(const std::string& call) {
    std::string command;
    const std::string preload = QUVANE_SANITIZER_PRELOAD;
    if (!preload.empty()) {
      command = "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ";
    }
    command += "'" QUVANE_OCTAVE_CLI "' --norc --no-history --no-window-system --eval \"addpath('" QUVANE_MAT_FIXTURE_MEX_DIR
               "'); addpath('" QUVANE_MAT_CHECK_DIR "'); " + call + "\"";
    return std::system(command.c_str());
  }

  fs::path folder_;
};

TEST_F(MatExportTest, EveryNodeTypeLoadsInOctaveAsTheFrontEndShowsIt) {
  MATInterface writer(folder_.string(), "fixture", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(test::matFixtureTree()), 1u);
  const std::string file = (folder_ / "fixture_000" / "fixture_00000.mat").string();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(octave("check_mat_export('" + file + "')"), 0);
}

}  // namespace
}  // namespace quvane
