// The CSV writer on a full disk: a small file system of the test's own (QUVANE_SMALL_DISK, see
// tests/support/small_disk.sh). The save stops at the first write that fails, names that file in
// the folder the failed save was kept in, with the system's reason, and leaves no empty file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/files_writer_interface/save_options.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_support/save_dispatch.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

TEST(CsvFullDisk, TheFileThatFailedIsNamedInTheKeptFolderAndNoEmptyFileIsLeft) {
  const char* disk = std::getenv("QUVANE_SMALL_DISK");
  ASSERT_TRUE(disk != nullptr && *disk != '\0') << "run this group through tests/support/small_disk.sh";
  installCsvSaveWriter();
  // Twenty nodes of about 3 MB of lines each; the disk holds 1 MB.
  CoreNodeTree tree;
  for (int n = 0; n < 20; ++n) {
    auto node = std::make_shared<qvData<CoreDouble>>(true);
    node->growBy(1);
    for (uint64_t i = 0; i < 100000; ++i) node->lastChunk().samples.emplace_back(i, 0.123456789 * i);
    tree["/dev1/n" + std::to_string(10 + n)] = node;
  }
  SaveOptions options;
  options.fileFormat = static_cast<uint32_t>(SaveFileFormat::Csv);
  options.csvSeparator = ";";
  options.csvLocale = "C";
  options.directory = disk;
  SaveInterface dispatch("");
  const std::exception_ptr failure = dispatch.save(tree, disk, "full", options, "daq", DeviceType());
  ASSERT_NE(failure, nullptr);
  const fs::path kept = fs::path(disk) / "incomplete_full_000";
  EXPECT_EQ(dispatch.incompleteFolder(), kept.string());
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not write file '" + (kept / "dev1_n10_00000.csv").string() + "': No space left on device.");
    EXPECT_EQ(e.code(), QV_ERROR_FILE);
  }
  ASSERT_TRUE(fs::is_directory(kept));
  EXPECT_FALSE(fs::exists(fs::path(disk) / "full_000"));
  size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kept)) {
    ++files;
    EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
  }
  EXPECT_LE(files, 1u);
  fs::remove_all(kept);
}

}  // namespace
}  // namespace quvane
