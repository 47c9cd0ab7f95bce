#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_common/save_file_template.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/home_folder.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;
using test::readFile;

TEST(SaveFileTemplate, SplitsTheLastLineFromTheHeader) {
  struct Case {
    std::string text, header, row;
  };
  for (const Case& c : std::initializer_list<Case>{{"A\nB\nC\n", "A\nB\n", "C\n"},
                                                   {"A\nB\nC", "A\nB\n", "C\n"},
                                                   {"C\n", "", "C\n"},
                                                   {"", "", ""},
                                                   {"A\r\nC\r\n", "A\r\n", "C\r\n"}}) {
    SaveFileTemplate t(c.text);
    EXPECT_EQ(t.header, c.header) << c.text;
    EXPECT_EQ(t.row, c.row) << c.text;
  }
}

using test::HomeFolder;

TEST_F(HomeFolder, TheDefaultTemplateIsCreatedOnceWithExactlyItsBytesAndNeverRewritten) {
  const fs::path folder = dir.path() / "Quvane" / "Tessora" / "WebServer";
  EXPECT_EQ(fs::path(defaultSaveDirectory()), folder);
  const fs::path path = folder / "savefile_template.txt";
  {
    test::LogCapture log;
    SaveFileTemplate t(defaultZViewSaveTemplateText(), path, false);
    EXPECT_NE(log.text().find("Creating default save template in " + path.string()), std::string::npos);
    EXPECT_EQ(std::count(t.header.begin(), t.header.end(), '\n'), 24);
    EXPECT_EQ(t.header.substr(0, 14), "ZPLOT2 ASCII\r\n");
    EXPECT_EQ(t.row, "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n");
  }
  const std::string bytes = readFile(path);
  EXPECT_EQ(bytes.size(), 1000u);
  EXPECT_EQ(bytes, defaultZViewSaveTemplateText());

  std::ofstream(path.string(), std::ios::trunc) << "edited\nrow ${frequency}\n";
  test::LogCapture log;
  SaveFileTemplate again(defaultZViewSaveTemplateText(), path, false);
  EXPECT_EQ(log.text().find("Creating default save template"), std::string::npos);
  EXPECT_EQ(again.header, "edited\n");
  EXPECT_EQ(again.row, "row ${frequency}\n");
  EXPECT_EQ(readFile(path), "edited\nrow ${frequency}\n");
}

TEST_F(HomeFolder, ATemplateThatCannotBeCreatedIsAnError) {
  // A folder in place of the file's parent cannot be made: a file blocks it.
  std::ofstream((dir.path() / "blocked").string()) << "x";
  EXPECT_THROW(SaveFileTemplate(defaultZViewSaveTemplateText(), dir.path() / "blocked" / "t.txt", false), QVException);
  // The path itself names something that is not a file but exists: used unchanged, not rewritten.
  fs::create_directories(dir.path() / "adir");
  SaveFileTemplate fromFolder(defaultZViewSaveTemplateText(), dir.path() / "adir", false);
  EXPECT_TRUE(fromFolder.row.empty());
  // A folder where no file can be made, not even by root.
  try {
    createDefaultSaveTemplate("/proc/quvane-save-template.txt", "a", false);
    ADD_FAILURE() << "no error";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Could not create default save template /proc/quvane-save-template.txt");
  }
}

}  // namespace
}  // namespace quvane
