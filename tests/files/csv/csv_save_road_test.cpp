// The CSV writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format CSV; the files are read back by Python's csv module.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "csv_test_support.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "saving_module_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(CsvSaveRoad, AModuleSavesItsResultsAsCsvIntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installCsvSaveWriter();
  SavingModuleSession session("road", SaveFileFormat::Csv);
  const fs::path& root = session.dir.path();
  for (const std::string folder : {"road_000", "road_001"}) {
    ASSERT_TRUE(session.save(root / folder / "structure.xml")) << folder;
    EXPECT_EQ(xmllint(root / folder / "structure.xml"), 0);
  }
  CsvExpectations expected;
  for (const std::string folder : {"road_000", "road_001"}) {
    expected.add(root / folder / "dev2345_demods_0_sample_00000.csv",
                 {{"chunk", "timestamp", "value"}, {"0", "100", "100"}});
  }
  EXPECT_EQ(expected.check(root), 0);
}

}  // namespace
}  // namespace quvane::test
