// The MAT writer on a full disk: a small file system of the test's own (QUVANE_SMALL_DISK, see
// tests/support/small_disk.sh). The values of large chunks are written after the rest of the file;
// when there is no room for them, the write is an error in the user's words, the file is not
// counted, and what is left of it is no file that Octave loads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/test/command_output.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

// What octave-cli says when it loads the file: "loaded" and the status 0, or its error.
test::CommandOutput octaveLoad(const std::string& file) {
  return test::commandOutput("'" QUVANE_OCTAVE_CLI "' --norc --no-history --no-window-system --quiet --eval \"try, load('" +
                             file + "'); disp('loaded'); catch e, disp(e.message); exit(3); end\" 2>&1");
}

CoreNodeTree demodulatorSamples(uint64_t n) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  for (uint64_t i = 0; i < n; ++i) {
    CoreDemodSample s;
    s.timestamp = i;
    s.x = static_cast<double>(i) + 0.5;
    node->lastChunk().samples.push_back(s);
  }
  return CoreNodeTree{{"/dev2345/demods/0/sample", node}};
}

TEST(MatFullDisk, ValuesWithoutRoomAreAnErrorAndTheFileIsNotCounted) {
  const char* disk = std::getenv("QUVANE_SMALL_DISK");
  ASSERT_TRUE(disk != nullptr && *disk != '\0') << "run this group through tests/support/small_disk.sh";
  const fs::path folder = fs::path(disk) / "saves";
  // 300000 samples hold about 19 MB of values, 2 MB of disk a few hundred thousand bytes.
  MATInterface writer(folder.string(), "full", 0, 0, nodeToMAT);
  const std::string file = writer.nextFilePath();
  try {
    writer.write(demodulatorSamples(300000));
    ADD_FAILURE() << "no error";
  } catch (const QVIOException& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("Writing the MAT file " + file + " failed: No space left on device"), std::string::npos)
        << text;
    // The file held its full length, its values holes that read as zeros; it is cut before them.
    ASSERT_TRUE(fs::exists(file)) << text;
    EXPECT_NE(text.find("; the file is cut to the " + std::to_string(fs::file_size(file)) +
                        " bytes before its first missing value"),
              std::string::npos)
        << text;
    EXPECT_LT(fs::file_size(file), 1000000u);
  }
  const test::CommandOutput loaded = octaveLoad(file);
  EXPECT_NE(loaded.status, 0) << loaded.output;
  EXPECT_EQ(loaded.output.find("loaded"), std::string::npos) << loaded.output;
  EXPECT_EQ(writer.bytesWritten(), 0u);
  EXPECT_EQ(writer.nextFilePath(), file);
  fs::remove_all(folder);
  // With room for them, the same writer writes the file, and Octave loads it.
  EXPECT_EQ(writer.write(demodulatorSamples(1000)), 1u);
  EXPECT_EQ(writer.bytesWritten(), fs::file_size(file));
  EXPECT_EQ(octaveLoad(file).status, 0);
  fs::remove_all(folder);
}

TEST(MatFullDisk, ADiskFilledBeforeTheValuesIsTheSystemsReasonForTheFile) {
  const char* disk = std::getenv("QUVANE_SMALL_DISK");
  ASSERT_TRUE(disk != nullptr && *disk != '\0') << "run this group through tests/support/small_disk.sh";
  const fs::path folder = fs::path(disk) / "texts";
  // Texts are written in place: 3 MB of them fill the disk before the samples' values are placed.
  CoreNodeTree tree = demodulatorSamples(1000);
  auto texts = std::make_shared<qvData<CoreString>>(true);
  texts->growBy(1);
  for (int i = 0; i < 3; ++i) texts->lastChunk().samples.push_back(CoreString{1, std::string(1000000, 'a')});
  tree["/dev2345/a_texts"] = texts;
  MATInterface writer(folder.string(), "texts", 0, 0, nodeToMAT);
  const std::string file = writer.nextFilePath();
  try {
    writer.write(tree);
    ADD_FAILURE() << "no error";
  } catch (const QVIOException& e) {
    EXPECT_EQ(std::string(e.what()).find("Writing the MAT file " + file + " failed: No space left on device"), 0u)
        << e.what();
  }
  const test::CommandOutput loaded = octaveLoad(file);
  EXPECT_NE(loaded.status, 0) << loaded.output;
  EXPECT_EQ(writer.bytesWritten(), 0u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quvane
