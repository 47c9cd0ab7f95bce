#include "quvane/files_writer_interface/save_naming.hpp"

#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

TEST(SaveNaming, PathFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1234/demods/0/sample", "dev1234_demods_0_sample"},
      {"//dev1/demods/0/sample/", "dev1_demods_0_sample"},
      {"/dev1234/scopes/0/wave.x", "dev1234_scopes_0_wave_x"},
      {"sample", "sample"},
      {"/", ""},
      {"", ""},
      {"/a/../b", "a____b"},
  };
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(makePathFileName(path), name) << path;
  }
}

TEST(SaveNaming, SequenceFolderNames) {
  struct Case {
    const char* name;
    uint64_t sequence;
    const char* expected;
  };
  const Case cases[] = {
      {"sweep", 0, "sweep_000"},
      {"sweep", 42, "sweep_042"},
      {"sweep", 999, "sweep_999"},
      {"sweep", 1000, "sweep_1000"},
      {"sweep", std::numeric_limits<uint64_t>::max(), "sweep_18446744073709551615"},
      {"a&b", 1, "a&amp;b_001"},
      {"&#65;&lt;", 1, "A&lt;_001"},
      {"x<y>", 2, "x&lt;y&gt;_002"},
      {"", 3, "_003"},
      // Separators that only decoding produces are removed after it.
      {"&#47;etc&#47;x", 4, "etcx_004"},
      {"..&#47;..&#47;up", 5, "up_005"},
      // Decoded once only: the reference that decoding produces stays text.
      {"&#38;#47;x", 6, "&#47;x_006"},
      {"a&#92;b", 7, "ab_007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(appendSequenceSuffix(c.name, c.sequence), c.expected) << c.name;
  }
}

TEST(SaveNaming, NumberedFileNames) {
  struct Case {
    const char* name;
    uint64_t index;
    const char* extension;
    const char* expected;
  };
  const Case cases[] = {
      {"dev1_demods_0_sample", 5, "h5", "dev1_demods_0_sample_00005.h5"},
      {"dev1_demods_0_sample_header", 0, "csv", "dev1_demods_0_sample_header_00000.csv"},
      {"sweep", 123456, "mat", "sweep_123456.mat"},
      {"a&b", 1, "csv", "a&amp;b_00001.csv"},
      {"&#47;x", 2, "csv", "x_00002.csv"},
      {"x", 3, "/csv", "x_00003.csv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(makeNumberedFileName(c.name, c.index, c.extension), c.expected) << c.name;
  }
}

class SequenceFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / fs::unique_path("save_naming_%%%%-%%%%-%%%%");
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  void makeFolders(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      fs::create_directory(folder_ / name);
    }
  }
  void makeFile(const char* name) { std::ofstream(folder_ / name) << "x"; }

  fs::path folder_;
};

TEST_F(SequenceFolders, NextNumberFromTheFolderNames) {
  struct Case {
    const char* what;
    std::vector<const char*> folders;
    std::vector<const char*> files;
    const char* baseName;
    uint64_t expected;
  };
  const Case cases[] = {
      {"empty folder", {}, {}, "sweep", 0},
      {"gap kept, files ignored", {"sweep_000", "sweep_007"}, {"sweep_050"}, "sweep", 8},
      {"four digits", {"sweep_999"}, {}, "sweep", 1000},
      {"read in full", {"sweep_1000"}, {}, "sweep", 1001},
      {"found inside a name", {"mysweep_3"}, {}, "sweep", 4},
      {"no digit after the stem", {"sweep_autosave_002"}, {}, "sweep", 0},
      {"automatic stem", {"sweep_autosave_002", "sweep_010"}, {}, "sweep_autosave", 3},
      {"no digits at the end", {"sweep_3a"}, {}, "sweep", 0},
      // Regex syntax in the name is plain text: "." does not match "x", nor "+" repeat.
      {"dot is literal", {"axb_005", "a.b_002"}, {}, "a.b", 3},
      {"plus is literal", {"aab_005", "a+b_001"}, {}, "a+b", 2},
      {"brackets are literal", {"a[b_004"}, {}, "a[b", 5},
      // The stem is the normalised name, as the writers create the folders.
      {"normalised stem", {"a&amp;b_006", "a&b_009"}, {}, "a&b", 7},
      {"saturating digits", {"sweep_99999999999999999999999"}, {}, "x", 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const char* name : c.folders) {
      makeFolders({name});
    }
    for (const char* name : c.files) {
      makeFile(name);
    }
    EXPECT_EQ(nextSequenceNumber(folder_, c.baseName), c.expected) << c.what;
  }
  EXPECT_EQ(nextSequenceNumber(folder_ / "missing", "sweep"), 0u);
}

TEST_F(SequenceFolders, NoNumberAfterTheLargest) {
  makeFolders({"sweep_18446744073709551615"});
  EXPECT_THROW(nextSequenceNumber(folder_, "sweep"), QVException);
  makeFolders({"other_99999999999999999999999"});
  EXPECT_THROW(nextSequenceNumber(folder_, "other"), QVException);
}

TEST_F(SequenceFolders, CreatedFoldersAreNeverShared) {
  // A file in the way of the next number is stepped over, not taken.
  makeFolders({"sweep_000"});
  makeFile("sweep_001");
  EXPECT_EQ(createSequenceFolder(folder_, "sweep"), 2u);
  EXPECT_TRUE(fs::is_directory(folder_ / "sweep_002"));
  EXPECT_EQ(createSequenceFolder(folder_, "sweep"), 3u);

  const fs::path nested = folder_ / "new" / "deeper";
  EXPECT_EQ(createSequenceFolder(nested, "a&#47;b"), 0u);
  EXPECT_TRUE(fs::is_directory(nested / "ab_000"));

  // Saves racing for the same base name each get a folder of their own.
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  std::vector<std::vector<uint64_t>> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        numbers[t].push_back(createSequenceFolder(folder_, "race"));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<uint64_t> distinct;
  for (const auto& list : numbers) {
    distinct.insert(list.begin(), list.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*distinct.rbegin(), static_cast<uint64_t>(kThreads * kEach - 1));
}

TEST_F(SequenceFolders, AFolderThatCannotBeCreatedIsAnError) {
  makeFile("plain");
  try {
    createSequenceFolder(folder_ / "plain", "sweep");
    ADD_FAILURE() << "no exception";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), 0x8011);
    EXPECT_NE(std::string(e.what()).find("Could not create directory '"), std::string::npos) << e.what();
  }
}

TEST_F(SequenceFolders, AFailedSequenceIsRenamedToSayItIsIncomplete) {
  makeFolders({"sweep_000"});
  makeFile("sweep_000/part.csv");
  EXPECT_EQ(markSequenceIncomplete(folder_ / "sweep_000"), folder_ / "incomplete_sweep_000");
  EXPECT_FALSE(fs::exists(folder_ / "sweep_000"));
  EXPECT_TRUE(fs::is_regular_file(folder_ / "incomplete_sweep_000" / "part.csv"));
  // The renamed folder keeps its number: a later save does not take it again.
  EXPECT_EQ(nextSequenceNumber(folder_, "sweep"), 1u);

  // An automatic sequence that fails again under the same name is never merged into the first.
  makeFolders({"sweep_000"});
  makeFile("sweep_000/second.csv");
  EXPECT_EQ(markSequenceIncomplete(folder_ / "sweep_000"), folder_ / "incomplete_2_sweep_000");
  EXPECT_TRUE(fs::is_regular_file(folder_ / "incomplete_2_sweep_000" / "second.csv"));
  EXPECT_FALSE(fs::exists(folder_ / "incomplete_sweep_000" / "second.csv"));

  // Nothing to rename: a folder that was never made, or a plain file.
  EXPECT_EQ(markSequenceIncomplete(folder_ / "sweep_005"), fs::path());
  makeFile("sweep_006");
  EXPECT_EQ(markSequenceIncomplete(folder_ / "sweep_006"), fs::path());
  EXPECT_TRUE(fs::is_regular_file(folder_ / "sweep_006"));
}

}  // namespace
}  // namespace quvane
