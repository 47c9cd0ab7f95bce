// The MAT export of every node type, read back by octave-cli: check_mat_export.m checks each node
// of the saved fixture tree and compares it with the same tree converted by the front end.

#include <gtest/gtest.h>

#include <string>

#include <boost/filesystem/operations.hpp>

#include "mat_fixture_tree.hpp"
#include "octave_check.hpp"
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

  fs::path folder_;
};

TEST_F(MatExportTest, EveryNodeTypeLoadsInOctaveAsTheFrontEndShowsIt) {
  MATInterface writer(folder_.string(), "fixture", 0, 0, nodeToMAT);
  EXPECT_EQ(writer.write(test::matFixtureTree()), 1u);
  const std::string file = (folder_ / "fixture_000" / "fixture_00000.mat").string();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(test::runOctaveCheck("check_mat_export('" + file + "')"), 0);
}

}  // namespace
}  // namespace quvane
