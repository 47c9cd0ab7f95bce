// The relay's random change of one message: the same seed makes the same change, the seeds reach
// every kind and place, each change does what it says, and a place of a kind lies where that kind
// of bytes lies in a streamed value's message.
#include "quvane/dataserver_sim/message_scrambler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "quvane/capnp/session_schema.hpp"

namespace quvane::sim {
namespace {

using Bytes = std::vector<uint8_t>;

const std::string kPath = "/dev2345/demods/0/sample";

/// A streamed value as it travels: header, then its one segment.
Bytes streamedValue() {
  capnp::MallocMessageBuilder message;
  auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
  value.initMetadata().setPath(kPath);
  value.getMetadata().setTimestamp(123456789);
  auto vector = value.initValue().initVectorData();
  vector.setElementType(0);
  Bytes records(640);
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i * 7);
  vector.setData(kj::arrayPtr(records.data(), records.size()));
  const auto words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  return Bytes(bytes.begin(), bytes.end());
}

std::size_t pathOffset(const Bytes& message) {
  return static_cast<std::size_t>(std::search(message.begin(), message.end(), kPath.begin(), kPath.end()) -
                                  message.begin());
}

TEST(MessageScramblerTest, TheSameSeedMakesTheSameChange) {
  for (uint64_t seed : {1u, 17u, 200u}) {
    Bytes first = streamedValue();
    Bytes second = streamedValue();
    MessageScrambler a(seed);
    MessageScrambler b(seed);
    EXPECT_EQ(a.apply(first, true).describe(), b.apply(second, true).describe()) << seed;
    EXPECT_EQ(first, second) << seed;
  }
}

TEST(MessageScramblerTest, EachChangeDoesWhatItSaysWhereItsPlaceIs) {
  const Bytes original = streamedValue();
  const std::size_t path = pathOffset(original);
  ASSERT_LT(path, original.size());
  std::set<std::pair<ScrambleKind, ScrambleRegion>> seen;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    Bytes message = original;
    const Scramble change = MessageScrambler(seed).apply(message, true);
    ASSERT_FALSE(change.anywhere) << change.describe();
    seen.emplace(change.kind, change.region);
    switch (change.region) {
      case ScrambleRegion::framing: EXPECT_LT(change.at, 8u); break;  // one segment: an 8-byte table
      case ScrambleRegion::pointers: EXPECT_EQ((change.at - 8) % 8, 0u); break;
      case ScrambleRegion::text:
        EXPECT_GE(change.at, path);
        EXPECT_LT(change.at, path + kPath.size());
        break;
      case ScrambleRegion::values:
        EXPECT_GE(change.at, 8u);
        EXPECT_TRUE(change.at < path || change.at >= path + kPath.size());
        break;
    }
    Bytes expected = original;
    switch (change.kind) {
      case ScrambleKind::flip: {
        ASSERT_EQ(message.size(), original.size());
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < message.size(); ++i) {
          if (message[i] != original[i]) changed.push_back(i);
        }
        std::vector<std::size_t> said;
        for (std::size_t k = 0; k < change.length; ++k) said.push_back(change.at + k * std::max<std::size_t>(change.stride, 1));
        EXPECT_EQ(changed, said) << change.describe();
        continue;
      }
      case ScrambleKind::drop:
        expected.erase(expected.begin() + static_cast<long>(change.at),
                       expected.begin() + static_cast<long>(change.at + change.length));
        break;
      case ScrambleKind::repeat:
        expected.insert(expected.begin() + static_cast<long>(change.at + change.length),
                        original.begin() + static_cast<long>(change.at),
                        original.begin() + static_cast<long>(change.at + change.length));
        break;
      case ScrambleKind::truncate: expected.resize(change.at); break;
    }
    EXPECT_GT(change.length, 0u) << change.describe();
    EXPECT_EQ(message, expected) << change.describe();
  }
  EXPECT_EQ(seen.size(), 16u) << "every kind at every place";
}

TEST(MessageScramblerTest, AMessageWithoutThePlaceIsChangedAnywhere) {
  // Framed as a message of one segment whose words read as no pointer and hold no text.
  Bytes message(8 + 16, 0);
  message[4] = 2;  // two words
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    Bytes changed = message;
    const Scramble change = MessageScrambler(seed).apply(changed, true);
    if (change.region == ScrambleRegion::pointers || change.region == ScrambleRegion::text) {
      EXPECT_TRUE(change.anywhere) << change.describe();
      EXPECT_NE(change.describe().find("(none in it: anywhere)"), std::string::npos);
    }
    EXPECT_LT(change.at, message.size());
  }
}

}  // namespace
}  // namespace quvane::sim
