#include "quvane/kadrel_waves/digest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

std::string digestOfFile(const test::TempDir& dir, const std::string& bytes) {
  const auto path = (dir.path() / "wave.csv").string();
  std::ofstream(path, std::ios::binary) << bytes;
  return digestToHex(fileDigest(path));
}

// Reference digests from Python's hashlib; the sizes straddle the 1024-byte read blocks.
TEST(FileDigest, DigestsOfFiles) {
  test::TempDir dir;
  std::string pattern;
  for (int i = 0; i < 2500; ++i) {
    pattern += static_cast<char>((i * 7 + 3) % 256);
  }
  const std::pair<std::string, std::string> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(1024, '\0'), "60cacbf3d72e1e7834203da608037b1bf83b40e8"},
      {pattern, "9487d1e31cf022f6e2919dd65589810bd88e75bd"},
  };
  for (const auto& [bytes, hex] : cases) {
    EXPECT_EQ(digestOfFile(dir, bytes), hex) << bytes.size() << " bytes";
  }
}

// A file that cannot be read is an error, never the digest of no data: a cache keyed by that
// digest would otherwise hand out another empty file's entry.
TEST(FileDigest, MissingFileIsAnError) {
  test::TempDir dir;
  EXPECT_THROW(fileDigest((dir.path() / "missing.csv").string()), std::system_error);
}

TEST(FileDigest, HexPadsEveryWordToEightDigits) {
  EXPECT_EQ(digestToHex({0, 0xAu, 0xFFFFFFFFu}), "000000000000000affffffff");
  EXPECT_EQ(digestToHex({}), "");
}

}  // namespace
}  // namespace quvane::kadrel
