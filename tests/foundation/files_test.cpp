#include "quvane/foundation/files.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/xml_file.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~TempDir() {
    boost::system::error_code ignored;
    fs::permissions(path_, fs::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// Sets or unsets HOME for one test and restores it afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("HOME"); old != nullptr) {
      old_ = old;
    }
    apply(value);
  }
  ~ScopedHome() { apply(old_); }

 private:
  static void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("HOME", value->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  std::optional<std::string> old_;
};

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path.string()) << text; }

std::string readText(const fs::path& path) {
  std::ifstream stream(path.string());
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

/// A directory in which no file can be created. Permission bits do not stop root, so root
/// gets /proc, whose top level accepts no new files.
std::optional<fs::path> readOnlyDirectory(const TempDir& temp) {
  if (::geteuid() != 0) {
    const fs::path dir = temp.path() / "readonly";
    fs::create_directory(dir);
    fs::permissions(dir, fs::owner_read | fs::owner_exe);
    return dir;
  }
  if (fs::is_directory("/proc") && !isWritableDirectory("/proc")) {
    return fs::path("/proc");
  }
  return std::nullopt;
}

TEST(CanCreateFile, NewFileIsCreatedAndRemoved) {
  TempDir temp;
  EXPECT_TRUE(canCreateFile(temp.path() / "new.txt"));
  EXPECT_TRUE(entries(temp.path()).empty());
}

TEST(CanCreateFile, MissingDirectory) {
  TempDir temp;
  EXPECT_FALSE(canCreateFile(temp.path() / "missing" / "new.txt"));
  EXPECT_TRUE(entries(temp.path()).empty());
}

TEST(CanCreateFile, ReadOnlyDirectory) {
  TempDir temp;
  const auto dir = readOnlyDirectory(temp);
  if (!dir) {
    GTEST_SKIP() << "no directory without write access available";
  }
  const fs::path probe = *dir / "qv-can-create-test.txt";
  EXPECT_FALSE(canCreateFile(probe));
  EXPECT_FALSE(fs::exists(probe));
}

TEST(CanCreateFile, ExistingFileIsLeftUntouched) {
  TempDir temp;
  const fs::path file = temp.path() / "kept.txt";
  writeText(file, "precious");
  EXPECT_TRUE(canCreateFile(file));
  EXPECT_EQ(readText(file), "precious");
}

TEST(CanCreateFile, DirectoryIsNotAFile) {
  TempDir temp;
  EXPECT_FALSE(canCreateFile(temp.path()));
  EXPECT_TRUE(fs::is_directory(temp.path()));
}

TEST(IsWritableDirectory, LeavesExistingFilesAlone) {
  TempDir temp;
  writeText(temp.path() / "Info.txt", "user notes");
  EXPECT_TRUE(isWritableDirectory(temp.path()));
  EXPECT_EQ(entries(temp.path()), std::set<std::string>{"Info.txt"});
  EXPECT_EQ(readText(temp.path() / "Info.txt"), "user notes");
}

TEST(IsWritableDirectory, NotADirectory) {
  TempDir temp;
  writeText(temp.path() / "plain", "x");
  EXPECT_FALSE(isWritableDirectory(temp.path() / "missing"));
  EXPECT_FALSE(isWritableDirectory(temp.path() / "plain"));
  EXPECT_EQ(entries(temp.path()), std::set<std::string>{"plain"});
}

TEST(IsWritableDirectory, ReadOnlyDirectory) {
  TempDir temp;
  const auto dir = readOnlyDirectory(temp);
  if (!dir) {
    GTEST_SKIP() << "no directory without write access available";
  }
  EXPECT_FALSE(isWritableDirectory(*dir));
}

TEST(MakeDirectories, CreatesMissingParents) {
  TempDir temp;
  const fs::path dir = temp.path() / "a" / "b" / "c";
  makeDirectories(dir);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(entries(dir).empty());
}

TEST(MakeDirectories, ExistingDirectoryKeepsItsInfoFile) {
  TempDir temp;
  writeText(temp.path() / "Info.txt", "user notes");
  makeDirectories(temp.path());
  EXPECT_EQ(entries(temp.path()), std::set<std::string>{"Info.txt"});
  EXPECT_EQ(readText(temp.path() / "Info.txt"), "user notes");
}

TEST(MakeDirectories, PathBelowARegularFile) {
  TempDir temp;
  writeText(temp.path() / "plain", "x");
  // The second name shows that the path is quoted once, as it is.
  for (const std::string name : {"sub", "we\"ird&name"}) {
    SCOPED_TRACE(name);
    const fs::path dir = temp.path() / "plain" / name;
    std::string reason;
    try {
      fs::create_directories(dir);
    } catch (const fs::filesystem_error& e) {
      reason = e.code().message();
    }
    ASSERT_FALSE(reason.empty());
    try {
      makeDirectories(dir);
      ADD_FAILURE() << "no exception";
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), 0x8011);
      EXPECT_EQ(std::string(e.what()), "Could not create directory '" + dir.string() + "'. " + reason);
    }
  }
  EXPECT_EQ(readText(temp.path() / "plain"), "x");
}

TEST(MakeDirectories, ReadOnlyDirectory) {
  TempDir temp;
  const auto dir = readOnlyDirectory(temp);
  if (!dir) {
    GTEST_SKIP() << "no directory without write access available";
  }
  try {
    makeDirectories(*dir);
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), 0x8011);
    EXPECT_EQ(std::string(e.what()), "Could not access directory '" + dir->string() + "'.");
  }
}

TEST(QvFolder, HomeFromTheEnvironment) {
  const char* homes[] = {"/Users/a", "", "relative/home"};
  for (const char* home : homes) {
    ScopedHome scoped(std::string{home});
    EXPECT_EQ(qvFolder("WebServer", 0), home);
    EXPECT_EQ(qvFolder("WebServer", 1), home);
    EXPECT_EQ(qvFolder("other", 0), home);
  }
}

TEST(QvFolder, SettingsFolderOfTheWebServer) {
  ScopedHome scoped(std::string{"/Users/a"});
  EXPECT_EQ(appFolderPath("WebServer", qvFolder("WebServer", 0), "setting"),
            "/Users/a/Quvane/Tessora/WebServer/setting");
}

TEST(QvFolder, HomeFromTheUserDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string expected = entry->pw_dir;
  ScopedHome scoped(std::nullopt);
  EXPECT_EQ(qvFolder("WebServer", 0), expected);
  EXPECT_EQ(qvFolder("WebServer", 1), expected);
}

TEST(QvFolder, FolderAboveTheExecutable) {
  ScopedHome scoped(std::string{"/Users/a"});
  const fs::path executable = fs::canonical(fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(qvFolder("WebServer", 2), executable.parent_path().parent_path().string());
}

TEST(QvFolder, UnknownType) {
  for (const uint32_t type : {3u, 4u, 0xFFFFFFFFu}) {
    try {
      qvFolder("WebServer", type);
      ADD_FAILURE() << "no exception for " << type;
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Unknown directory type.");
      EXPECT_EQ(e.code(), 0x8000);
    }
  }
}

TEST(AppFolderPath, Layout) {
  struct Case {
    const char* base;
    const char* subfolder;
    const char* expected;
  };
  const Case cases[] = {
      {"/Users/a", "setting", "/Users/a/Quvane/Tessora/WebServer/setting"},
      {"/Users/a", "", "/Users/a/Quvane/Tessora/WebServer"},
      {"/Users/a/", "setting", "/Users/a/Quvane/Tessora/WebServer/setting"},
      {"/data", "", "/data/Tessora/WebServer"},
      {"/data", "setting", "/data/Tessora/WebServer/setting"},
      {"/settings", "", "/settings/Tessora/WebServer"},
      {"/data/", "", "/data/Quvane/Tessora/WebServer"},
      {"/DATA", "", "/DATA/Quvane/Tessora/WebServer"},
      {"", "", "Quvane/Tessora/WebServer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appFolderPath("WebServer", c.base, c.subfolder), c.expected) << c.base << " " << c.subfolder;
  }
}

TEST(ReadXml, MissingFile) {
  TempDir temp;
  const fs::path path = temp.path() / "missing.xml";
  try {
    readXml(path, boost::property_tree::xml_parser::trim_whitespace, 10);
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file '" + path.string() + "' for reading.");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST(ReadXml, EmptyOrMalformedFile) {
  TempDir temp;
  const std::string contents[] = {"", " \n", "<?xml version=\"1.0\"?>\n", "<a><b>text</a>", "<a>",
                                  "not xml at all <"};
  for (const std::string& content : contents) {
    SCOPED_TRACE(content);
    writeText(temp.path() / "bad.xml", content);
    EXPECT_THROW(readXml(temp.path() / "bad.xml", boost::property_tree::xml_parser::trim_whitespace, 10),
                 boost::property_tree::xml_parser::xml_parser_error);
  }
}

TEST(ReadXml, RefusesFilesNestedDeeperThanTheLimit) {
  TempDir temp;
  const fs::path path = temp.path() / "deep.xml";
  for (const std::size_t levels : {std::size_t{10}, std::size_t{11}, std::size_t{100000}}) {
    SCOPED_TRACE(levels);
    std::string text = "<?xml version=\"1.0\"?>\n";
    for (std::size_t i = 0; i < levels; ++i) text += "<a>";
    for (std::size_t i = 0; i < levels; ++i) text += "</a>";
    writeText(path, text);
    if (levels <= 10) {
      EXPECT_EQ(readXml(path, 0, 10).size(), 1U);
      continue;
    }
    try {
      readXml(path, 0, 10);
      ADD_FAILURE() << "no exception";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()),
                "File '" + path.string() + "' nests its elements more than 10 levels deep; it is not read.");
    }
  }
}

// What a refusal says, or "" for a text that is taken.
template <typename Check>
std::string refusal(Check check, const std::string& text) {
  try {
    check(text, "The folder");
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_LENGTH) << e.what();
    return e.what();
  }
  return "";
}

TEST(NameBounds, AFileNameAndAPathTakeWhatTheFileSystemTakes) {
  const std::string name(maxFileNameBytes, 'n');
  const std::string start = "The folder '" + std::string(50, 'n');
  EXPECT_EQ(refusal(refuseOverlongFileName, name), "");
  EXPECT_EQ(refusal(refuseOverlongFileName, name + "n"),
            start + "... (256 bytes)' is too long: a name in a folder takes at most 255 bytes.");
  EXPECT_EQ(refusal(refuseOverlongFileName, std::string(200000, 'n')),
            start + "... (200000 bytes)' is too long: a name in a folder takes at most 255 bytes.");

  const std::string folder = "/tmp/" + name + "/" + name;
  EXPECT_EQ(refusal(refuseOverlongPath, folder), "");
  EXPECT_EQ(refusal(refuseOverlongPath, ""), "");
  std::string longest;
  while (longest.size() + 1 + name.size() <= maxPathBytes) longest += "/" + name;
  longest += "/" + std::string(maxPathBytes - longest.size() - 1, 'n');
  ASSERT_EQ(longest.size(), maxPathBytes);
  EXPECT_EQ(refusal(refuseOverlongPath, longest), "");
  EXPECT_EQ(refusal(refuseOverlongPath, longest + "n"),
            "The folder '" + longest.substr(0, 50) + "... (4096 bytes)' is too long: a path takes at most 4095 bytes.");
  EXPECT_EQ(refusal(refuseOverlongPath, "/tmp/" + name + "n/x"),
            "The folder '/tmp/" + std::string(45, 'n') +
                "... (263 bytes)' is too long: it holds a name of 256 bytes, and a name in a folder takes at most "
                "255 bytes.");
}

TEST(ReadXml, ParsesWithTheGivenFlags) {
  TempDir temp;
  const fs::path path = temp.path() / "settings.xml";
  writeText(path, "<?xml version=\"1.0\"?>\n<deviceSettings deviceType=\"X\">\n  <value>  1.5  </value>\n"
                  "</deviceSettings>\n");
  ASSERT_EQ(boost::property_tree::xml_parser::trim_whitespace, 4);
  const auto trimmed = readXml(path, 4, 10);
  EXPECT_EQ(trimmed.get<std::string>("deviceSettings.value"), "1.5");
  EXPECT_EQ(trimmed.get<std::string>("deviceSettings.<xmlattr>.deviceType"), "X");
  const auto untrimmed = readXml(path, 0, 10);
  EXPECT_EQ(untrimmed.get<std::string>("deviceSettings.value"), "  1.5  ");
}

}  // namespace
}  // namespace quvane
