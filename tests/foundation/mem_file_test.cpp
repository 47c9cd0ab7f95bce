#include "quvane/foundation/mem_file.hpp"

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "quvane/foundation/qv_result.h"

namespace quvane {
namespace {

namespace fs = boost::filesystem;

class MemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "memfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string writeFile(const std::string& content) {
    const fs::path path = dir_ / ("input" + std::to_string(files_++) + ".mem");
    std::ofstream(path.string(), std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
  int files_ = 0;
};

constexpr uint8_t kGuard = 0xEE;
constexpr std::size_t kGuardBytes = 16;

struct Stored {
  std::size_t position;
  uint8_t value;
};

struct MemCase {
  const char* name;
  std::string content;
  uint32_t size;
  int32_t result;
  int32_t used;
  std::vector<Stored> bytes;  // every other byte of the buffer must be 0
};

// Reads `content` into a buffer of `size` bytes followed by guard bytes that must stay intact.
void expectRead(const std::string& path, const MemCase& c) {
  SCOPED_TRACE(c.name);
  std::vector<uint8_t> memory(c.size + kGuardBytes, kGuard);
  int32_t used = -1;
  EXPECT_EQ(readMemFile(path.c_str(), memory.data(), c.size, &used), c.result);
  EXPECT_EQ(used, c.used);
  std::vector<uint8_t> expected(c.size, 0);
  for (const Stored& s : c.bytes) {
    expected.at(s.position) = s.value;
  }
  EXPECT_EQ(std::vector<uint8_t>(memory.begin(), memory.begin() + c.size), expected);
  for (std::size_t i = c.size; i < memory.size(); ++i) {
    ASSERT_EQ(memory[i], kGuard) << "byte written past the buffer at " << i;
  }
}

TEST_F(MemFileTest, FormatCases) {
  const MemCase cases[] = {
      {"empty file", "", 32, QV_SUCCESS, 0, {}},
      {"separators and comments only", " \t\r\n// AB\n/* CD\n */ \n", 32, QV_SUCCESS, 0, {}},
      {"address and two words", "@10 AB CD\n", 32, QV_SUCCESS, 18, {{16, 0xAB}, {17, 0xCD}}},
      {"odd digit count", "ABC ", 32, QV_SUCCESS, 2, {{0, 0x0A}, {1, 0xBC}}},
      {"lower-case digits", "ab\n", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"long word", "0102030405\n", 32, QV_SUCCESS, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
      {"word before line comment", "AB// CD\nEF\n", 32, QV_SUCCESS, 2, {{0, 0xAB}, {1, 0xEF}}},
      {"word before block comment", "AB/* CD */EF\n", 32, QV_SUCCESS, 2, {{0, 0xAB}, {1, 0xEF}}},
      {"slash star slash is a whole comment", "/*/AB\n", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"stars inside a block comment", "/* ** **/AB\n", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"carriage return does not end a line comment", "// x\rAB\nCD\n", 32, QV_SUCCESS, 1, {{0, 0xCD}}},
      {"last word without separator is dropped", "AB CD", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"open address at the end is dropped", "AB @4", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"empty address means 0", "@8 AB @ CD\n", 32, QV_SUCCESS, 9, {{8, 0xAB}, {0, 0xCD}}},
      {"address ended by a comment", "@4/* x */AB\n", 32, QV_SUCCESS, 5, {{4, 0xAB}}},
      {"count is the highest position", "@8 AB @2 CD\n", 32, QV_SUCCESS, 9, {{8, 0xAB}, {2, 0xCD}}},
      {"address at the buffer size is accepted", "AB @20\n", 32, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"byte at the buffer size", "AB @20 CD\n", 32, QV_ERROR_LENGTH, 1, {{0, 0xAB}}},
      {"byte beyond the buffer size", "@FF CD\n", 32, QV_ERROR_LENGTH, 0, {}},
      {"word running past the end", "@1E 010203\n", 32, QV_ERROR_LENGTH, 32, {{30, 1}, {31, 2}}},
      {"slash followed by a letter", "/x", 32, QV_ERROR_COMMAND, 0, {}},
      {"G between words", "AB G", 32, QV_ERROR_COMMAND, 1, {{0, 0xAB}}},
      {"G inside a word", "AG ", 32, QV_ERROR_COMMAND, 0, {}},
      {"G inside an address", "@1G ", 32, QV_ERROR_COMMAND, 0, {}},
      {"at sign inside a word", "AB@ ", 32, QV_ERROR_COMMAND, 0, {}},
      {"word ending in a bad comment", "AB/x", 32, QV_ERROR_COMMAND, 1, {{0, 0xAB}}},
  };
  for (const MemCase& c : cases) {
    expectRead(writeFile(c.content), c);
  }
}

TEST_F(MemFileTest, DigitRunLimits) {
  const std::string digits4095(4095, 'F');
  const std::string digits4096(4096, 'F');
  const std::string digits4097(4097, 'F');
  std::vector<Stored> full;
  full.push_back({0, 0x0F});
  for (std::size_t i = 1; i < 2048; ++i) {
    full.push_back({i, 0xFF});
  }
  const MemCase cases[] = {
      {"4095 digits are a word", digits4095 + " ", 2048, QV_SUCCESS, 2048, full},
      {"4096 digits fail when the word ends", digits4096 + " ", 4096, QV_ERROR_LENGTH, 0, {}},
      // The G would be a syntax error, but the 4097th digit fails first.
      {"the 4097th digit fails when it arrives", digits4097 + "G", 4096, QV_ERROR_LENGTH, 0, {}},
      {"4096 digits then G", digits4096 + "G", 4096, QV_ERROR_COMMAND, 0, {}},
      {"address of 4095 digits", "@" + std::string(4095, '0') + " AB\n", 4, QV_SUCCESS, 1, {{0, 0xAB}}},
      {"address of 4096 digits", "@" + std::string(4096, '0') + " AB\n", 4, QV_ERROR_LENGTH, 0, {}},
  };
  for (const MemCase& c : cases) {
    expectRead(writeFile(c.content), c);
  }
}

TEST_F(MemFileTest, FarAddressesNeverWrap) {
  const MemCase cases[] = {
      {"largest 32-bit address", "@FFFFFFFF AB\n", 16, QV_ERROR_LENGTH, 0, {}},
      {"largest address with a long word", "@FFFFFFFF ABCDEF\n", 16, QV_ERROR_LENGTH, 0, {}},
      // 0x100000004 cut to 32 bits would land on position 4 inside the buffer.
      {"address above 32 bits", "@100000004 AB\n", 16, QV_ERROR_LENGTH, 0, {}},
      {"address above 64 bits", "@1000000000000000000000004 AB\n", 16, QV_ERROR_LENGTH, 0, {}},
  };
  for (const MemCase& c : cases) {
    expectRead(writeFile(c.content), c);
  }
}

TEST_F(MemFileTest, WordsRunOverReadBlocks) {
  // The word starts 3 bytes before the first 4096-byte block ends.
  const MemCase c{"word across a block boundary", std::string(4093, ' ') + "0102030405 \n", 8, QV_SUCCESS,
                  5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}};
  expectRead(writeFile(c.content), c);
  // A comment opened at the end of one block and closed in the next.
  const MemCase comment{"comment across a block boundary", std::string(4095, ' ') + "/* AB */CD\n", 8,
                        QV_SUCCESS, 1, {{0, 0xCD}}};
  expectRead(writeFile(comment.content), comment);
}

TEST_F(MemFileTest, BufferIsZeroedBeforeReading) {
  const std::string path = writeFile("@2 AB\n");
  std::vector<uint8_t> buffer(8, 0x55);
  EXPECT_EQ(readMemFile(path.c_str(), buffer.data(), 8, nullptr), QV_SUCCESS);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0, 0, 0xAB, 0, 0, 0, 0, 0}));
}

TEST_F(MemFileTest, FilesThatCannotBeRead) {
  const std::pair<const char*, std::string> paths[] = {
      {"missing file", (dir_ / "missing.mem").string()},
      // Opening a directory works on this platform; reading it fails and is not success.
      {"directory", dir_.string()},
  };
  for (const auto& [name, path] : paths) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> buffer(8, 0x55);
    int32_t used = -1;
    EXPECT_EQ(readMemFile(path.c_str(), buffer.data(), 8, &used), QV_ERROR_FILE);
    EXPECT_EQ(buffer, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(used, 0);
  }
  int32_t used = -1;
  EXPECT_EQ(readMemFile(nullptr, nullptr, 0, &used), QV_ERROR_FILE);
  EXPECT_EQ(used, 0);
}

TEST_F(MemFileTest, NullBufferHoldsNothing) {
  const std::string data = writeFile("AB\n");
  const std::string blank = writeFile("// nothing\n");
  int32_t used = -1;
  EXPECT_EQ(readMemFile(data.c_str(), nullptr, 0, &used), QV_ERROR_LENGTH);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(readMemFile(blank.c_str(), nullptr, 0, &used), QV_SUCCESS);
  EXPECT_EQ(used, 0);
  // A size given with no buffer cannot be trusted: nothing is written.
  EXPECT_EQ(readMemFile(data.c_str(), nullptr, 64, &used), QV_ERROR_LENGTH);
  EXPECT_EQ(readMemFile(data.c_str(), nullptr, 64, nullptr), QV_ERROR_LENGTH);
}

}  // namespace
}  // namespace quvane
