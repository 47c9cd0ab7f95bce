#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_common/save_file_base.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
using test::readFile;

/// Exposes the stream so a test can write like a writer does.
class TestFile : public SaveFileBase {
 public:
  using SaveFileBase::SaveFileBase;
  std::ostream& out() { return stream_; }
};

class SaveFileBaseTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  TestFile file{"/dev1/demods/0/sample", dir.path().string(), "sweep", "csv"};
};

TEST_F(SaveFileBaseTest, NamesTheFileBySequenceNodeAndIndex) {
  EXPECT_EQ(file.subFolderName(), "sweep_000");
  EXPECT_EQ(fs::path(file.filePath("")), dir.path() / "sweep_000" / "dev1_demods_0_sample_00000.csv");
  EXPECT_EQ(file.makeFileName("_header"), "dev1_demods_0_sample_header_00000.csv");
}

TEST_F(SaveFileBaseTest, StartSequenceMovesToANewFolderOnlyForANewNumber) {
  file.open(false);
  file.out() << "abc";
  file.startSequence(0);
  file.updateFileSize();
  EXPECT_EQ(file.bytesWritten(), 3u) << "the same sequence keeps the open file";
  file.startSequence(4);
  EXPECT_EQ(file.subFolderName(), "sweep_004");
  EXPECT_EQ(file.fileIndex(), 0u);
  EXPECT_EQ(file.bytesWritten(), 0u);
  EXPECT_EQ(readFile(dir.path() / "sweep_000" / "dev1_demods_0_sample_00000.csv"), "abc") << "closed and flushed";
  file.open(false);
  file.close();
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "sweep_004" / "dev1_demods_0_sample_00000.csv"));
}

TEST_F(SaveFileBaseTest, NextFileKeepsTheSequencesByteTotal) {
  file.open(false);
  file.out() << std::string(300, 'x');
  file.nextFile();
  EXPECT_EQ(file.fileIndex(), 1u);
  EXPECT_EQ(file.bytesWritten(), 300u);
  file.open(false);
  file.out() << std::string(20, 'y');
  EXPECT_EQ(file.bytesWritten(), 300u) << "until the next size recording";
  file.updateFileSize();
  EXPECT_EQ(file.bytesWritten(), 320u);
  file.resetBytesWritten();
  EXPECT_EQ(file.bytesWritten(), 0u);
  file.close();
  EXPECT_EQ(readFile(dir.path() / "sweep_000" / "dev1_demods_0_sample_00001.csv"), std::string(20, 'y'));
}

TEST_F(SaveFileBaseTest, TruncateChoosesBetweenAppendingAndStartingAnew) {
  const fs::path path = dir.path() / "sweep_000" / "dev1_demods_0_sample_00000.csv";
  for (const auto& [truncate, expected] : {std::pair{false, "oldnew"}, std::pair{true, "new"}}) {
    fs::create_directories(path.parent_path());
    std::ofstream(path.string()) << "old";
    TestFile f{"/dev1/demods/0/sample", dir.path().string(), "sweep", "csv"};
    f.setTruncate(truncate);
    f.open(false);
    f.out() << "new";
    f.open(false);  // no effect while open
    f.close();
    EXPECT_EQ(readFile(path), expected) << "truncate " << truncate;
  }
}

TEST_F(SaveFileBaseTest, AFailedOpenLeavesAFailedStreamAndTheLargestSize) {
  // A folder where the file should be: no process, not even root's, can open it for writing.
  fs::create_directories(dir.path() / "sweep_000" / "dev1_demods_0_sample_00000.csv");
  file.open(false);
  EXPECT_FALSE(file.out());
  file.close();
  EXPECT_EQ(file.bytesWritten(), 0u) << "a file that never opened records nothing";
}

TEST_F(SaveFileBaseTest, AFolderThatCannotBeMadeIsTheFileSystemsErrorAndIsTriedAgain) {
  std::ofstream((dir.path() / "blocker").string()) << "x";
  TestFile blocked{"/a", (dir.path() / "blocker").string(), "run", "csv"};
  EXPECT_THROW(blocked.createDirectory(), fs::filesystem_error);
  fs::remove(dir.path() / "blocker");
  EXPECT_NO_THROW(blocked.createDirectory());
  EXPECT_TRUE(fs::is_directory(dir.path() / "blocker" / "run_000"));
}

}  // namespace
}  // namespace quvane
