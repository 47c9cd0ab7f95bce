#include "quvane/kadrel_waves/cached_parser.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "quvane/kadrel_waves/digest.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

namespace fs = std::filesystem;

class CachedParserTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path cache = fs::path(dir.path().string()) / "cache";
  DeviceConstants constants = getDeviceConstants(1);

  std::string writeCsv(const std::string& name, const std::string& text) {
    const std::string path = (fs::path(dir.path().string()) / name).string();
    std::ofstream(path) << text;
    return path;
  }
  WaveformPtr waveformOf(const std::string& path) {
    auto w = std::make_shared<Waveform>("w", Waveform::originFileOnDemand, constants);
    w->file = std::make_shared<Waveform::File>();
    w->file->path = path;
    return w;
  }
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(CachedParserTest, DigestHexIsEightDigitsPerWord) {
  EXPECT_EQ(digestToHex({1, 10}), "000000010000000a");
  CachedParser parser(1000, cache.string());
  EXPECT_EQ(parser.cacheFilePath({1, 10, 0, 0, 0}),
            (cache / "csv000000010000000a000000000000000000000000.wave").string());
  const std::string empty = writeCsv("empty.csv", "");
  EXPECT_EQ(digestToHex(fileDigest(empty)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_THROW(fileDigest((cache / "missing").string()), std::system_error);
}

TEST_F(CachedParserTest, AStoredEntryIsAnElfFileThatOtherReadersRead) {
  const std::string csv = writeCsv("a.csv", "1 2\n3 0\n");
  {
    CachedParser parser(1 << 20, cache.string());
    auto w = waveformOf(csv);
    w->playConfig = 0xFFFFFFFF;
    parser.parse(w, 1);
    ASSERT_EQ(w->file->digest.size(), 5u);
  }
  const std::string entry = "csv" + digestToHex(fileDigest(csv)) + ".wave";
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{entry, "index", "index.lock"}));
  auto read = test::commandOutput("/usr/bin/python3 " QUVANE_WAVES_TEST_DIR "/read_cache_entry.py " +
                                  (cache / entry).string());
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output,
            "sections .shstrtab .format .file_name .channels .marker_bits .data .marker .config\n"
            "format 3\nfile " + csv + "\nchannels 2\nmarker_bits 3 2\n"
            "samples 0.0 0.0 0.0 0.0\nmarkers 1 2 3 0\nconfig -1\n");
}

TEST_F(CachedParserTest, ASecondRunReadsTheCacheNotTheText) {
  const std::string text = "0.5\n0.25\n";
  const std::string original = writeCsv("a.csv", text);
  const std::string copy = writeCsv("b.csv", text);
  {
    CachedParser parser(1 << 20, cache.string());
    parser.parse(waveformOf(original), 1);
  }
  CachedParser parser(1 << 20, cache.string());
  ASSERT_EQ(parser.entries().size(), 1u);
  EXPECT_EQ(parser.totalSize(), 4u);
  // Read as text, the pair format would refuse this file: a hit never looks at it.
  auto w = waveformOf(copy);
  w->file->timeColumnFormat = 1;
  parser.parse(w, 1);
  EXPECT_EQ(w->signal.samples, (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(w->signal.channels, 1);
  EXPECT_EQ(parser.entries().begin()->second.inUse, 1);
}

TEST_F(CachedParserTest, AChangedSourceInvalidatesItsEntry) {
  const std::string original = writeCsv("a.csv", "0.5\n");
  const std::string copy = writeCsv("b.csv", "0.5\n");
  CachedParser parser(1 << 20, cache.string());
  parser.parse(waveformOf(original), 1);
  const auto digest = fileDigest(copy);
  fs::last_write_time(original, fs::last_write_time(parser.cacheFilePath(digest)) + std::chrono::seconds(5));
  EXPECT_TRUE(parser.lookup(digest).samples.empty());
  EXPECT_FALSE(fs::exists(parser.cacheFilePath(digest)));
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_EQ(parser.totalSize(), 0u);
}

TEST_F(CachedParserTest, SizeLimitZeroCachesNothing) {
  CachedParser parser(0, cache.string());
  EXPECT_FALSE(parser.enabled());
  auto w = waveformOf(writeCsv("a.csv", "0.5\n"));
  parser.parse(w, 1);
  EXPECT_TRUE(w->file->digest.empty());
  EXPECT_EQ(w->signal.samples, std::vector<double>{0.5});
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(CachedParserTest, EvictionKeepsEntriesInUseAndRefusesWhatDoesNotFit) {
  const std::string a = writeCsv("a.csv", "0.1\n0.2\n");
  const std::string b = writeCsv("b.csv", "0.3\n0.4\n0.5\n");
  {
    CachedParser parser(4, cache.string());
    parser.parse(waveformOf(a), 1);
    EXPECT_EQ(parser.totalSize(), 4u);
    parser.parse(waveformOf(b), 1);  // needs 6: a is in use, so b is not stored
    EXPECT_EQ(parser.entries().size(), 1u);
    EXPECT_EQ(parser.totalSize(), 4u);
  }
  CachedParser parser(6, cache.string());
  parser.parse(waveformOf(b), 1);  // a is from an earlier run: evicted
  EXPECT_EQ(parser.entries().size(), 1u);
  EXPECT_EQ(parser.totalSize(), 6u);
  EXPECT_FALSE(fs::exists(parser.cacheFilePath(fileDigest(a))));
  CachedParser tooSmall(1, (cache / "small").string());
  tooSmall.parse(waveformOf(a), 1);
  EXPECT_TRUE(tooSmall.entries().empty());
}

TEST_F(CachedParserTest, AnEmptyIndexIsWrittenToo) {
  const std::string a = writeCsv("a.csv", "0.1\n0.2\n");
  {
    CachedParser parser(4, cache.string());
    parser.parse(waveformOf(a), 1);
  }
  {
    CachedParser parser(1, cache.string());  // over the limit at load: everything goes
    EXPECT_TRUE(parser.entries().empty());
  }
  CachedParser parser(4, cache.string());
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_EQ(parser.totalSize(), 0u);
}

TEST_F(CachedParserTest, ADamagedIndexRemovesOnlyTheCachesOwnFiles) {
  const std::string a = writeCsv("a.csv", "0.1\n");
  {
    CachedParser parser(100, cache.string());
    parser.parse(waveformOf(a), 1);
  }
  std::ofstream(cache / "index") << "not an archive";
  std::ofstream(cache / "keep.txt") << "someone else's";
  fs::create_directory(cache / "sub");
  CachedParser parser(100, cache.string());
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"index.lock", "keep.txt", "sub"}));
}

TEST_F(CachedParserTest, DamagedEntriesMissAndAreDeleted) {
  const std::string a = writeCsv("a.csv", "0.1\n0.2\n");
  CachedParser parser(100, cache.string());
  parser.parse(waveformOf(a), 1);
  const auto digest = fileDigest(a);
  std::ofstream(parser.cacheFilePath(digest), std::ios::trunc) << "\x7F" "ELF garbage";
  EXPECT_TRUE(parser.lookup(digest).samples.empty());
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_FALSE(fs::exists(parser.cacheFilePath(digest)));
}

TEST_F(CachedParserTest, AnUncreatableDirectorySwitchesTheCacheOff) {
  test::LogCapture log;
  std::ofstream(cache) << "a file, not a directory";
  CachedParser parser(100, (cache / "below").string());
  EXPECT_FALSE(parser.enabled());
  EXPECT_TRUE(log.contains("Couldn't create waveform cache directory: "));
}

TEST_F(CachedParserTest, AnUnreadableFileIsAnErrorNotAnEmptyDigest) {
  CachedParser parser(100, cache.string());
  auto w = waveformOf((cache / "missing.csv").string());
  EXPECT_THROW(parser.parse(w, 1), CsvException);
  EXPECT_TRUE(parser.entries().empty());
}

}  // namespace
}  // namespace quvane::kadrel
