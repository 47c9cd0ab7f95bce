#include "quvane/files_writer_interface/save_options.hpp"

#include <gtest/gtest.h>

namespace quvane {
namespace {

TEST(SaveOptions, DefaultsAndModes) {
  const SaveOptions options;
  EXPECT_EQ(options.fileFormat, 0u);
  EXPECT_EQ(options.mode, 0);
  EXPECT_EQ(options.hdf5FileMode, 0);
  EXPECT_TRUE(options.csvSeparator.empty() && options.csvLocale.empty() && options.directory.empty());

  struct Case {
    int32_t mode;
    SaveMode effective;
    bool automatic;
  };
  const Case cases[] = {
      {0, SaveMode::All, false},      {1, SaveMode::Selected, false},   {2, SaveMode::AutoSaveNew, true},
      {3, SaveMode::AutoSaveAll, true}, {4, SaveMode::All, false},      {-1, SaveMode::All, false},
      {INT32_MIN, SaveMode::All, false}, {INT32_MAX, SaveMode::All, false},
  };
  for (const Case& c : cases) {
    SaveOptions carried;
    carried.mode = c.mode;
    // A value outside the modes is carried unchanged.
    const SaveOptions copy = carried;
    EXPECT_EQ(copy.mode, c.mode);
    EXPECT_EQ(effectiveSaveMode(copy.mode), c.effective) << c.mode;
    EXPECT_EQ(isAutomaticSave(copy.mode), c.automatic) << c.mode;
  }
  EXPECT_EQ(static_cast<uint32_t>(SaveFileFormat::Hdf5), 4u);
  EXPECT_EQ(static_cast<uint32_t>(SaveFileFormat::Sxm), 3u);
}

}  // namespace
}  // namespace quvane
