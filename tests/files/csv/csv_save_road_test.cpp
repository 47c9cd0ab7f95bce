// The CSV writer on the module save road: a saving test module made by an API session against the
// simulated data server saves with file format CSV; the files are read back by Python's csv module.

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "csv_test_support.hpp"
#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/module_base/core_module.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/test/eventually.hpp"
#include "save_road_session.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

TEST(CsvSaveRoad, AModuleSavesItsResultsAsCsvIntoNumberedFolders) {
  // The factory installs the writer before it makes a module; this module is made outside it.
  installCsvSaveWriter();
  SaveRoadSession session;
  const fs::path root = session.dir.path();
  session.module.addResultChunk(100);
  session.saveAs("road", SaveFileFormat::Csv);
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
