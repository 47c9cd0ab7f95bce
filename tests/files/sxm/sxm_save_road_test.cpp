// The SXM writer on the module save road: a saving test module made by an API session against the
// simulated data server saves its gridded results with file format SXM; the files are read back by
// the Python reader.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/json.hpp>

#include "quvane/files_sxm/sxm_interface.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/eventually.hpp"
#include "save_road_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

/// The forward image of the file's only channel, as the Python reader finds it.
std::vector<double> forwardImage(const fs::path& path) {
  const CommandOutput out = commandOutput("/usr/bin/python3 '" QUVANE_READ_SXM "' '" + path.string() + "'");
  EXPECT_EQ(out.status, 0) << path;
  if (out.status != 0) return {};
  std::vector<double> values;
  const boost::json::value file = boost::json::parse(out.output);
  const auto& images = file.at("images").as_array();
  EXPECT_EQ(images.size(), 1u) << path;
  for (const auto& v : images.at(0).at("forward").as_array()) values.push_back(v.to_number<double>());
  return values;
}

TEST(SxmSaveRoad, AModuleSavesEachGriddedChunkAsANumberedScanFile) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installSxmSaveWriter();
  SaveRoadSession session;
  const TempDir& dir = session.dir;
  SavingTestModule& module = session.module;

  module.setGriddedResults(true);
  session.saveAs("road", SaveFileFormat::Sxm);
  const std::string file0 = "dev2345_demods_0_sample_00000.sxm";
  const std::string file1 = "dev2345_demods_0_sample_00001.sxm";
  struct Save {
    uint64_t created;
    const char* folder;
    const std::string& lastFile;
  };
  for (const Save& save : {Save{100, "road_000", file0}, Save{200, "road_001", file1}}) {
    module.addResultChunk(save.created);
    ASSERT_TRUE(session.save(dir.path() / save.folder / save.lastFile)) << save.folder;
  }
  EXPECT_EQ(forwardImage(dir.path() / "road_000" / file0), std::vector<double>{100});
  EXPECT_EQ(forwardImage(dir.path() / "road_001" / file0), std::vector<double>{100});
  EXPECT_EQ(forwardImage(dir.path() / "road_001" / file1), std::vector<double>{200});
  // The module's own node holds no grid: no file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "road_001"), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quvane::test
