// The CSV writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format CSV; the files are read back by Python's csv module.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "csv_test_support.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/modules/save_writer.hpp"
#include "quvane/test/eventually.hpp"
#include "save_road_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(CsvSaveRoad, AModuleSavesItsResultsAsCsvIntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installCsvSaveWriter();
  SaveRoadSession session;
  const TempDir& dir = session.dir;
  ApiSession& api = session.api;
  const uint64_t handle = session.handle;
  SavingTestModule& module = session.module;

  module.addResultChunk(100);
  api.setModuleParameter<std::string>(handle, "save/filename", "road");
  api.setModuleParameter<int64_t>(handle, "save/fileformat", static_cast<int64_t>(SaveFileFormat::Csv));
  for (const std::string folder : {"road_000", "road_001"}) {
    api.setModuleParameter<int64_t>(handle, "save/save", 1);
    ASSERT_TRUE(eventually([&] {
      return api.moduleGetInt(handle, "save/save") == 0 && fs::exists(dir.path() / folder / "structure.xml");
    })) << folder;
    EXPECT_EQ(xmllint(dir.path() / folder / "structure.xml"), 0);
  }
  CsvExpectations expected;
  for (const std::string folder : {"road_000", "road_001"}) {
    expected.add(dir.path() / folder / "dev2345_demods_0_sample_00000.csv",
                 {{"chunk", "timestamp", "value"}, {"0", "100", "100"}});
  }
  EXPECT_EQ(expected.check(dir.path()), 0);
}

}  // namespace
}  // namespace quvane::test
