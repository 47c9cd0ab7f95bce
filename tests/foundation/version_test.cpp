#include "quvane/foundation/version.hpp"

#include <regex>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>

namespace quvane {
namespace {

std::tuple<uint64_t, uint64_t, uint64_t> fields(const Version& v) { return {v.major(), v.minor(), v.build()}; }

TEST(Version, Current) {
  const Version& v = Version::current();
  EXPECT_EQ(fields(v), std::make_tuple(23u, 2u, 41338u));
  EXPECT_EQ(v.toRevision(), 230241338u);
  EXPECT_EQ(v.toPacked(), 0x1702A17Au);
  EXPECT_EQ(v.toString(), "23.2.41338");
  std::ostringstream out;
  out << v;
  EXPECT_EQ(out.str(), "23.2.41338");
}

TEST(Version, Conversions) {
  EXPECT_EQ(fields(Version::fromRevision(230241338)), std::make_tuple(23u, 2u, 41338u));
  EXPECT_EQ(fields(Version::fromRevision(0)), std::make_tuple(0u, 0u, 0u));
  EXPECT_EQ(fields(Version::fromRevision(4294967295u)), std::make_tuple(29u, 49u, 67295u));
  EXPECT_EQ(Version(123, 4, 123456).toRevision(), 230423456u);
  EXPECT_EQ(fields(Version::fromPacked(0x1702A17A)), std::make_tuple(23u, 2u, 41338u));
  EXPECT_EQ(Version(300, 2, 70000).toPacked(), 0x2C021170u);
  EXPECT_EQ(Version(7, 0, 5).toString(), "7.0.5");
}

TEST(Version, Order) {
  EXPECT_FALSE(Version(23, 2, 41338) < Version(23, 2, 41338));
  EXPECT_TRUE(Version(23, 1, 99999) < Version(23, 2, 0));
  EXPECT_TRUE(Version(22, 99, 99999) < Version(23, 0, 0));
  EXPECT_FALSE(Version(23, 0, 0) < Version(22, 99, 99999));
}

TEST(Version, RevisionStringShowsTwoDigitMinorAndTwelveHexDigits) {
  EXPECT_TRUE(std::regex_match(revisionString(), std::regex(R"(23\.02\.41338 \([0-9a-f]{12}\))")))
      << revisionString();
}

}  // namespace
}  // namespace quvane
