// The HDF5 writer on a full disk: a small file system of the test's own (QUVANE_SMALL_DISK, see
// tests/support/small_disk.sh) is filled up to a few bytes, so that the library fails wherever it
// happens to write: creating the file, writing a dataset, flushing, closing. Every case must end
// in an error that names the file and the system's reason, and leave the library nothing open; the
// library's own shutdown (which Octave runs at exit) then finds nothing half-closed to trip over.

#include <gtest/gtest.h>

#include <hdf5.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "h5_check.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

fs::path smallDisk() {
  const char* folder = std::getenv("QUVANE_SMALL_DISK");
  if (folder == nullptr || *folder == '\0') {
    ADD_FAILURE() << "QUVANE_SMALL_DISK is not set: run this group through tests/support/small_disk.sh";
    return {};
  }
  return folder;
}

// Fills the disk with 4 KiB files, then removes enough of them to leave `free` bytes.
class Filler {
 public:
  Filler(const fs::path& disk, size_t free) : folder_(disk / "filler") {
    fs::create_directories(folder_);
    std::vector<char> page(kPage, 'f');
    for (size_t n = 0;; ++n) {
      const fs::path file = folder_ / std::to_string(n);
      std::ofstream stream(file.string(), std::ios::binary);
      stream.write(page.data(), static_cast<std::streamsize>(page.size()));
      stream.close();
      if (!stream || fs::file_size(file) != kPage) {
        fs::remove(file);
        break;
      }
      files_.push_back(file);
    }
    for (size_t freed = 0; freed < free && !files_.empty(); freed += kPage) {
      fs::remove(files_.back());
      files_.pop_back();
    }
  }
  ~Filler() { fs::remove_all(folder_); }

 private:
  static constexpr size_t kPage = 4096;
  fs::path folder_;
  std::vector<fs::path> files_;
};

// A grid node and a continuous node: fixed and extendible datasets, about 200 KB in all.
// The error names the file it happened in and says why the system refused.
void expectFileAndReason(const std::string& text, const fs::path& folder) {
  EXPECT_NE(text.find((folder / "full_000" / "full_00000.h5").string()), std::string::npos) << text;
  EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
}

CoreNodeTree results() {
  CoreNodeTree tree;
  auto grid = std::make_shared<qvData<CoreDouble>>(true);
  grid->setChunked(true);
  for (uint64_t chunk = 0; chunk < 3; ++chunk) {
    grid->growBy(1);
    grid->lastChunk().header->created_timestamp = 1000 + chunk;
    grid->lastChunk().header->grid_rows = 4;
    for (uint64_t i = 0; i < 2000; ++i) grid->lastChunk().samples.emplace_back(i, 0.5 * static_cast<double>(i));
  }
  tree["/dev2345/demods/0/sample.r"] = grid;
  auto stream = std::make_shared<qvData<CoreDouble>>(true);
  stream->growBy(1);
  for (uint64_t i = 0; i < 4000; ++i) stream->lastChunk().samples.emplace_back(i, -static_cast<double>(i));
  tree["/dev2345/demods/1/sample.x"] = stream;
  return tree;
}

TEST(Hdf5FullDisk, AFailedWriteIsAnErrorAndLeavesTheLibraryNothingOpen) {
  const fs::path disk = smallDisk();
  ASSERT_FALSE(disk.empty());
  const fs::path folder = disk / "saves";
  // From no room at all (the file cannot even be made: the library, left to fail there itself,
  // leaks a block that the sanitized build reports and that its shutdown loops over) to room for
  // all but the last of the file's data and metadata, a page at a time.
  for (size_t free = 0; free <= 196608; free += 8192) {
    SCOPED_TRACE(testing::Message() << free << " bytes free");
    {
      const Filler filler(disk, free);
      CoreNodeTree tree = results();
      HDF5Interface writer(folder.string(), "full", 0, "daq", DeviceType(), 0, false, 0);
      try {
        writer.write(tree);
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        expectFileAndReason(e.what(), folder);
      }
    }
    EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << free << " bytes free";
    EXPECT_GE(H5close(), 0) << free << " bytes free";
    fs::remove_all(folder);
  }
  // With the room back, the same writer road works and the file reads back.
  CoreNodeTree tree = results();
  HDF5Interface writer(folder.string(), "full", 0, "daq", DeviceType(), 0, false, 0);
  EXPECT_EQ(writer.write(tree), 4u);
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  EXPECT_EQ(test::checkWithH5py(disk, (folder / "full_000" / "full_00000.h5").string(), R"({
      "datasets": {"/002/dev2345/demods/0/sample.r/value": [[4, 500], "float64", null],
                   "/000/dev2345/demods/1/sample.x/value": [[4000], "float64", null]}})"),
            0);
  fs::remove_all(folder);
}

// Large demodulator chunks take the road of blocks gathered on a second thread while the library
// writes: a failure there, in a fixed or an extendible dataset, is an error as well and leaves
// the library nothing open.
TEST(Hdf5FullDisk, ALargeChunkThatFailsHalfwayIsAnErrorAndLeavesTheLibraryNothingOpen) {
  const fs::path disk = smallDisk();
  ASSERT_FALSE(disk.empty());
  const fs::path folder = disk / "saves";
  for (const bool continuous : {false, true}) {
    for (const size_t free : {0, 8192, 65536, 262144, 524288}) {
      {
        const Filler filler(disk, free);
        auto node = std::make_shared<qvData<CoreDemodSample>>(true);
        node->setChunked(!continuous);
        node->growBy(1);
        node->lastChunk().header->created_timestamp = 1000;
        for (uint64_t i = 0; i < 300000; ++i) {
          CoreDemodSample s;
          s.timestamp = i;
          s.x = static_cast<double>(i);
          node->lastChunk().samples.push_back(s);
        }
        CoreNodeTree tree{{"/dev2345/demods/0/sample", node}};
        HDF5Interface writer(folder.string(), "full", 0, "daq", DeviceType(), 0, false, continuous ? 2 : 0);
        try {
          writer.write(tree);
          ADD_FAILURE() << "no error with " << free << " bytes free";
        } catch (const std::exception& e) {
          SCOPED_TRACE(testing::Message() << "continuous " << continuous << ", " << free << " bytes free");
          expectFileAndReason(e.what(), folder);
        }
      }
      EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << continuous << ", " << free << " bytes free";
      EXPECT_GE(H5close(), 0) << continuous << ", " << free << " bytes free";
      fs::remove_all(folder);
    }
  }
}

}  // namespace
}  // namespace quvane
